// Writes screenshots of the language and port dialogs, in Chinese and in English, to
// the folder given as the first argument. Run under Xvfb (QT_QPA_PLATFORM=xcb).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "AppGlobals.h"
#include "CommPort.h"
#include "DialogLayout.h"
#include "IniFile.h"
#include "LanguageDlg.h"
#include "LanguageTables.h"
#include "LinkBridge.h"
#include "LinkState.h"
#include "PortSettings.h"
#include "SetupPortDlg.h"

namespace {

void Save(QWidget* dialog, const QString& path) {
    dialog->show();
    QApplication::processEvents();
    dialog->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    QTemporaryDir work;
    programDir = QStringLiteral(CALYX_BIN_DIR);
    configFile = QFile::encodeName(work.path() + QStringLiteral("/Config.ini")).toStdString();

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    IniWrite(configFile, "Ports", "COM5", ptsname(master));
    IniWrite(configFile, "Configure", "PORT", "COM5");
    IniWrite(configFile, "Configure", "BAUDRATE", "9600");
    commPort.SetEnumerationRoots({"", "/dev"});
    LoadPortSettings();
    InstallLinkBridge();
    StartWorker();

    for (const char* language : {"Chinese", "English"}) {
        IniWrite(configFile, "Language", "LANGUAGE", language);
        LoadLanguageFile(nullptr);
        const QString name = QString::fromLatin1(language).toLower();
        {
            CLanguageDlg dialog;
            Save(&dialog, out + QStringLiteral("/language-dialog-%1.png").arg(name));
        }
        CSetupPortDlg dialog;
        dialog.show();
        auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
        QElapsedTimer waited;
        waited.start();
        while (list->count() == 0 && waited.elapsed() < 5000) QApplication::processEvents();
        Save(&dialog, out + QStringLiteral("/port-dialog-%1.png").arg(name));
    }
    StopWorker();
    close(master);
    return 0;
}
