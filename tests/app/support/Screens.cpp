// Writes screenshots of the language and port dialogs, in Chinese and in English, to
// the folder given as the first argument. Run under Xvfb (QT_QPA_PLATFORM=xcb).
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>

#include "app/LanguageDlg.h"
#include "app/PortSettings.h"
#include "app/SetupPortDlg.h"
#include "link/CommPort.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"

namespace {

// The dialog with a plain caption band above it (Xvfb has no window manager to draw
// one), so the translated caption shows too.
void Save(QWidget* dialog, const QString& path) {
    dialog->show();
    QApplication::processEvents();
    const QPixmap client = dialog->grab();
    const int band = 24;
    QPixmap shot(client.width(), client.height() + band);
    shot.fill(QColor(60, 80, 120));
    QPainter painter(&shot);
    painter.setPen(Qt::white);
    QFont font = DialogFont(9);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(8, 0, client.width() - 16, band), Qt::AlignVCenter | Qt::AlignLeft,
                     dialog->windowTitle());
    painter.drawText(QRect(8, 0, client.width() - 16, band), Qt::AlignVCenter | Qt::AlignRight,
                     QStringLiteral("\u2715"));
    painter.drawPixmap(0, band, client);
    painter.end();
    shot.save(path);
    std::printf("%s\n", qPrintable(path));
}

PortError RefusedForDemo(const std::string& path) {
    return path.find("ttyUSB-demo") != std::string::npos ? PortError::NotInGroup : PortError::None;
}

void WaitForList(CSetupPortDlg& dialog, int entries) {
    auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    QElapsedTimer waited;
    waited.start();
    while (list->count() < entries && waited.elapsed() < 5000) QApplication::processEvents();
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
    LoadPortSettings(DefaultLink());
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
        {
            CSetupPortDlg dialog(DefaultLink());
            dialog.show();
            WaitForList(dialog, 1);
            Save(&dialog, out + QStringLiteral("/port-dialog-%1.png").arg(name));
            // The port list names each port whole.
            auto* port = ControlById<QComboBox>(&dialog, CSetupPortDlg::IDC_COMBO_PORT);
            port->showPopup();
            QApplication::processEvents();
            port->view()->window()->grab().save(
                out + QStringLiteral("/port-dialog-list-%1.png").arg(name));
            port->hidePopup();
        }
        // A port this user may not open: a node that is not a terminal stands in for a
        // device of the dialout group that this user is not in.
        const QString refused = work.path() + QStringLiteral("/ttyUSB-demo");
        QFile(refused).open(QIODevice::WriteOnly);
        // The hint names the node's group: the demo node belongs to dialout where it may.
        if (const group* dialout = getgrnam("dialout"))
            if (::chown(QFile::encodeName(refused).constData(), static_cast<uid_t>(-1),
                        dialout->gr_gid) != 0)
                std::perror("chown");
        IniWrite(configFile, "Ports", "COM33", QFile::encodeName(refused).toStdString());
        LoadPortSettings(DefaultLink());
        CSetupPortDlg::SetAccessCheck(&RefusedForDemo);
        {
            CSetupPortDlg dialog(DefaultLink());
            dialog.show();
            WaitForList(dialog, 2);
            QApplication::processEvents();
            Save(&dialog, out + QStringLiteral("/port-dialog-permission-%1.png").arg(name));
        }
        CSetupPortDlg::SetAccessCheck(nullptr);
        IniWrite(configFile, "Ports", "COM33", "");
        LoadPortSettings(DefaultLink());
    }
    StopWorker();
    close(master);
    return 0;
}
