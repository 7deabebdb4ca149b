// The floor for the start-up benchmark: an empty top-level widget the size of the main
// window, built with the same flags as calyx.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.resize(702, 353);
    window.show();
    return QApplication::exec();
}
