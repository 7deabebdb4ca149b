// The floor for the start-up benchmark: an empty top-level widget the size of the main
// window in pixels (its 702 x 353 dialog units at the default 9-point font), built with
// the same flags as calyx.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.resize(1229, 618);
    window.show();
    return QApplication::exec();
}
