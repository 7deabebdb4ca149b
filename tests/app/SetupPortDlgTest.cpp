// The port dialog against the real worker: a pseudo-terminal mapped in [Ports] is
// listed with its COM number, double-click fills the combo, OK parses and bounds, the
// corrections of the dialog's start hold even on Cancel, and the permission hint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <mutex>
#include <utility>

#include "app/PortErrorText.h"
#include "app/PortSettings.h"
#include "app/SetupPortDlg.h"
#include "link/CommPort.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/LinkBridge.h"
#include "tests/shell/support/AppTestSupport.h"

namespace {

// Builds the surroundings before the worker: first the terminal, then the configuration naming it,
// then language, search roots, settings and link state. The worker starts last, so it finds all of
// this in place. Tests that change the configuration have to load the settings again themselves.
class SetupPortDlg : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // The other end can be opened just after grantpt and unlockpt, and it exists as long as
        // this descriptor stays open.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        folder.CopyShippedLanguages();
        // The configured COM7 is deliberately not the mapped COM5, so tests can tell the stored
        // setting from a found device. The name from ptsname lies in a buffer that later calls may
        // overwrite; the concatenation copies it at once.
        folder.WriteConfig(QByteArray("[Language]\nLANGUAGE=English\n[Configure]\nPORT=COM7\n"
                                      "BAUDRATE=19200\n[Ports]\nCOM5=") +
                           ptsname(master) + "\n");
        LoadLanguageFile(nullptr);
        commPort.SetEnumerationRoots({"", "/dev"});  // only the [Ports] entries
        LoadPortSettings(DefaultLink());
        ResetLinkState();
        InstallLinkBridge();
        StartWorker();
    }
    void TearDown() override {
        // The worker has to stop first, since it may still be scanning the terminal that is closed
        // below.
        StopWorker();
        // The access check is static and would stay in force for the following tests; null removes
        // the replacement.
        CSetupPortDlg::SetAccessCheck(nullptr);
        // GoogleTest runs TearDown even after a failed SetUp, so the descriptor may still be -1.
        if (master >= 0) close(master);
    }

    // Shows the dialog and waits for the scan to fill the device list.
    void OpenAndWaitForScan(CSetupPortDlg& dialog, int entries = 1) {
        dialog.show();
        auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
        // qWaitFor keeps the event loop running, without which results from the worker could not
        // reach the dialog. It waits for at least the given number of entries, up to five seconds.
        // A failed ASSERT leaves just this helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= entries; }, 5000));
    }

    ProgramFolder folder;
    int master = -1;
};

QComboBox* Combo(QWidget* dialog, int id) {
    return ControlById<QComboBox>(dialog, id);
}

// Keeps order and duplicates, so a comparison with an expected list also finds wrong sorting and
// entries added twice.
QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

TEST_F(SetupPortDlg, ListsTheMappedPseudoTerminalWithItsComNumber) {
    CSetupPortDlg dialog(DefaultLink());
    OpenAndWaitForScan(dialog);
    auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    ASSERT_EQ(list->count(), 1);
    const QString entry = list->item(0)->text();
    EXPECT_TRUE(entry.endsWith("(COM5)")) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QString::fromLocal8Bit(ptsname(master)))) << entry.toStdString();
    auto* port = Combo(&dialog, CSetupPortDlg::IDC_COMBO_PORT);
    // The drop-down list and the edit field are independent: the list holds the found ports, while
    // the field shows the configured one.
    EXPECT_EQ(Items(port), QStringList{"COM5"});
    EXPECT_EQ(port->currentText(), "COM7");  // the setting, even though not found
    EXPECT_EQ(ControlById<QLabel>(&dialog, 1101)->text(), "Port:");
    EXPECT_EQ(dialog.windowTitle(), "Port Settings");
    EXPECT_FALSE(ControlById(&dialog, CSetupPortDlg::IDC_STATIC_PORT_ERROR)->isVisible());
}

TEST_F(SetupPortDlg, DeviceListShowsScrollBarsOnlyWhenItsEntriesNeedThem) {
    CSetupPortDlg dialog(DefaultLink());
    OpenAndWaitForScan(dialog);
    auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    // Pending events are handled first, because the view may update its layout and scroll bars
    // later than the items are added. The pair is vertical, then horizontal.
    const auto bars = [list] {
        QCoreApplication::processEvents();
        return std::pair(list->verticalScrollBar()->isVisible(),
                         list->horizontalScrollBar()->isVisible());
    };
    // Replaces the scanned entry with made-up ones, so the outcome does not depend on the
    // terminal's name.
    list->clear();
    list->addItem(QStringLiteral("ttyS0 (COM1)"));
    EXPECT_EQ(bars(), std::pair(false, false));
    // Adds 39 short entries to the first, from ttyS1 (COM2) to ttyS39 (COM40). That is too many
    // for the height but not too wide.
    for (int i = 2; i <= 40; ++i) list->addItem(QStringLiteral("ttyS%1 (COM%2)").arg(i - 1).arg(i));
    EXPECT_EQ(bars(), std::pair(true, false));
    list->addItem(QStringLiteral("a device with a very long friendly name - /dev/ttyUSB0 (COM33)"));
    EXPECT_EQ(bars(), std::pair(true, true));
}

// Refresh pressed again while a scan's list is shown: every press refills the lists
// from a whole scan, and the dialog never reads a list the worker is still making.
TEST_F(SetupPortDlg, RefreshPressedRepeatedlyRefillsTheListsEachTime) {
    CSetupPortDlg dialog(DefaultLink());
    OpenAndWaitForScan(dialog);
    auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    auto* refresh = ControlById<QPushButton>(&dialog, CSetupPortDlg::IDC_BUTTON_REFRESH);
    for (int press = 0; press < 20; ++press) {
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTest::mouseClick(refresh, Qt::LeftButton);  // again while the worker scans
        QCoreApplication::processEvents();
        // The list may be empty for a moment between press and result, so 0 is allowed. Two
        // entries would mean that one scan was added to another instead of replacing it.
        ASSERT_LE(list->count(), 1) << press;
        if (list->count() == 1) {
            EXPECT_TRUE(list->item(0)->text().endsWith("(COM5)")) << press;
        }
    }
    // Emptied before the last press, so the entry awaited below has to come from a new filling and
    // cannot be the old one.
    list->clear();
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 5000));
    EXPECT_TRUE(list->item(0)->text().endsWith("(COM5)"));
    // After more than forty presses the port list still holds COM5 once; refills replace here as
    // well.
    EXPECT_EQ(Items(Combo(&dialog, CSetupPortDlg::IDC_COMBO_PORT)), QStringList{"COM5"});
}

TEST_F(SetupPortDlg, FixedListsInTheirOrder) {
    CSetupPortDlg dialog(DefaultLink());
    // The dialog is not shown and no scan is awaited: the fixed lists are filled by the
    // constructor.
    const QStringList bauds = Items(Combo(&dialog, CSetupPortDlg::IDC_COMBO_BAUD));
    ASSERT_EQ(bauds.size(), 15);
    EXPECT_EQ(bauds.first(), "110");
    EXPECT_EQ(bauds.at(10), "43000");
    EXPECT_EQ(bauds.at(11), "56000");
    EXPECT_EQ(bauds.last(), "256000");
    // 57600 is not offered, yet it may be typed, as the first case of
    // OkParsesPortAndBoundsTheBaudRate does.
    EXPECT_FALSE(bauds.contains("57600"));
    EXPECT_EQ(Items(Combo(&dialog, CSetupPortDlg::IDC_COMBO_PARITY)),
              (QStringList{"NONE", "ODD", "EVEN", "MARK", "SPACE"}));
    EXPECT_EQ(Items(Combo(&dialog, CSetupPortDlg::IDC_COMBO_DATABITS)),
              (QStringList{"8", "7", "6", "5"}));
    EXPECT_EQ(Items(Combo(&dialog, CSetupPortDlg::IDC_COMBO_STOPBITS)),
              (QStringList{"1", "1.5", "2"}));
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_BAUD)->currentText(), "19200");
}

TEST_F(SetupPortDlg, DoubleClickPutsTheComNameIntoThePortCombo) {
    CSetupPortDlg dialog(DefaultLink());
    OpenAndWaitForScan(dialog);
    auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    // The rectangle is in viewport coordinates, which is why the clicks below go to the viewport
    // and not to the list widget itself.
    const QPoint centre = list->visualItemRect(list->item(0)).center();
    // A real double click begins with a single one, so both are sent. The field showed COM7 before
    // and has to show COM5 afterwards.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_PORT)->currentText(), "COM5");
}

// Rates from 1200 to 256000 in the table are taken as typed, while 300000, 0 and -1200 become
// 9600. A port text without digits where the number should be, like serial, gives port 0. NULL
// takes over nothing at all, so the loaded COM7 and 19200 remain.
TEST_F(SetupPortDlg, OkParsesPortAndBoundsTheBaudRate) {
    const struct {
        const char *port, *baud;
        int expectedPort, expectedBaud;
    } cases[] = {
        {"COM12", "57600", 12, 57600}, {"COM3", "300000", 3, 9600},   {"COM3", "0", 3, 9600},
        {"COM3", "-1200", 3, 9600},    {"COM3", "256000", 3, 256000}, {"serial", "1200", 0, 1200},
        {"NULL", "57600", 7, 19200},  // NULL takes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // OK in the previous round changed commPort, so each round starts again from the file,
        // which still says COM7 and 19200. The NULL case depends on that.
        LoadPortSettings(DefaultLink());
        CSetupPortDlg dialog(DefaultLink());
        dialog.show();
        auto* port = Combo(&dialog, CSetupPortDlg::IDC_COMBO_PORT);
        auto* baud = Combo(&dialog, CSetupPortDlg::IDC_COMBO_BAUD);
        // The field already shows the configured port; without clearing, the typed text would be
        // added to it.
        port->lineEdit()->clear();
        QTest::keyClicks(port->lineEdit(), c.port);
        baud->lineEdit()->clear();
        QTest::keyClicks(baud->lineEdit(), c.baud);
        // These are list positions. Parity 2 is EVEN with code 2, data bits 1 is the second entry,
        // 7, and stop bits 1 is 1.5 with code 1. All three differ from the loaded values, so
        // taking them over is visible.
        Combo(&dialog, CSetupPortDlg::IDC_COMBO_PARITY)->setCurrentIndex(2);
        Combo(&dialog, CSetupPortDlg::IDC_COMBO_DATABITS)->setCurrentIndex(1);
        Combo(&dialog, CSetupPortDlg::IDC_COMBO_STOPBITS)->setCurrentIndex(1);
        QTest::mouseClick(ControlById<QPushButton>(&dialog, IDOK), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), IDOK);
        const std::lock_guard<std::mutex> lock(queueLock);
        EXPECT_EQ(commPort.portNumber, c.expectedPort);
        EXPECT_EQ(static_cast<int>(commPort.baudRate), c.expectedBaud);
        // For NULL the choices in the other lists have to be dropped too, which leaves no parity,
        // 8 data bits and stop bit code 0.
        const bool takenOver = std::string(c.port) != "NULL";
        EXPECT_EQ(commPort.parity, takenOver ? 2 : 0);
        EXPECT_EQ(commPort.dataBits, takenOver ? 7 : 8);
        EXPECT_EQ(commPort.stopBits, takenOver ? 1 : 0);
    }
}

// The combo's list names each port by its whole friendly name, however long; choosing
// one still puts the bare COM name into the field that OK reads.
TEST_F(SetupPortDlg, PortListShowsLongNamesWholeAndChoosingOneGivesTheComName) {
    const QString longName = folder.Path() + "/" + QString(60, QLatin1Char('p')) + "-unit";
    // A link with a name of more than sixty characters leads to the same terminal, so the device
    // can still be opened while its displayed name is too wide for the combo.
    ASSERT_TRUE(QFile::link(QString::fromLatin1(ptsname(master)), longName));
    IniWrite(folder.ConfigPath(), "Ports", "COM5", longName.toStdString());
    // The mapping in the file has just changed, so the settings are read again before the dialog
    // starts its scan.
    LoadPortSettings(DefaultLink());
    CSetupPortDlg dialog(DefaultLink());
    OpenAndWaitForScan(dialog);
    QComboBox* port = Combo(&dialog, CSetupPortDlg::IDC_COMBO_PORT);
    ASSERT_EQ(Items(port), QStringList{"COM5"});
    const QString friendly =
        ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES)->item(0)->text();
    // A precondition: if the name were shortened in the text itself, the width checks below would
    // pass without proving anything.
    ASSERT_TRUE(friendly.contains(longName)) << friendly.toStdString();

    port->showPopup();
    QAbstractItemView* list = port->view();
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 5000));
    const QRect item = list->visualRect(list->model()->index(0, 0));
    // The width the full text needs in the list's own font. Both the visible area and the row have
    // to reach it, because a wide row in a narrow popup would still be cut off.
    const int needed = list->fontMetrics().horizontalAdvance(friendly);
    EXPECT_GE(list->viewport()->width(), needed);
    EXPECT_GE(item.width(), needed);
    // Return in the open popup chooses the current row. The field then has to hold COM5 and not
    // the long text shown in the list.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(port->currentText(), "COM5");
}

// The link message for a local port: the reason, with the group to join or the owner as
// the device node says, then the port as the dialog lists it.
TEST_F(SetupPortDlg, LinkMessageNamesTheReasonAndThePort) {
    const QString node = folder.Path() + "/ttyUSB-unit";
    // An ordinary file is enough, since just its owner and group are looked up. The temporary
    // QFile closes it again at the end of the statement.
    QFile(node).open(QIODevice::WriteOnly);
    const QFileInfo info(node);
    const std::vector<PortMapEntry> ports = {{5, node.toStdString()}};
    const QString port = node + " (COM5)";
    const struct {
        // The reason decides which details appear: NotInGroup gives the group and the command to
        // join it, PermissionDenied gives owner and group without a command, and Busy needs
        // nothing from the node.
        PortError error;
        QString said;
    } cases[] = {
        {PortError::NotInGroup, "No permission to open the port: add your user to the " +
                                    info.group() + " group (sudo usermod -aG " + info.group() +
                                    " $USER), then log in again."},
        {PortError::PermissionDenied, "No permission to open the port: the device belongs to " +
                                          info.owner() + ":" + info.group() + " "},
        {PortError::Busy, "The port is in use by another program."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        // The detail is checked at both ends: it begins with the reason, and its last line names
        // the port. What stands between them is left open.
        const QString detail = LocalPortDetail(c.error, 5, ports);
        EXPECT_TRUE(detail.startsWith(c.said)) << detail.toStdString();
        // The port as the dialog lists it: a description, the node and the COM number.
        EXPECT_TRUE(detail.section(QLatin1Char('\n'), -1).endsWith(" – " + port))
            << detail.toStdString();
    }
    // COM9 is not in the map, so there is no node to describe and the last line is the bare COM
    // name.
    EXPECT_EQ(LocalPortDetail(PortError::NotPresent, 9, ports), "The port does not exist.\nCOM9");
}

TEST_F(SetupPortDlg, FreshInstallShowsAndKeepsTheDefaultRateAfterCancel) {
    // Replaces the fixture's file with one that has no Configure section, as if the port had never
    // been set.
    folder.WriteConfig("[Language]\nLANGUAGE=English\n");
    LoadPortSettings(DefaultLink());
    CSetupPortDlg dialog(DefaultLink());
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_BAUD)->currentText(), "9600");
    dialog.reject();
    // Saving after the cancelled dialog has to write 9600; a missing rate must not reach the file
    // as 0 through the combo's start value.
    ASSERT_TRUE(SavePortSettings(DefaultLink()).Ok());
    EXPECT_EQ(IniRead(folder.ConfigPath(), "Configure", "BAUDRATE"), "9600");
}

TEST_F(SetupPortDlg, NegativeBaudRateFromTheFileIsShownAsWritten) {
    folder.WriteConfig("[Language]\nLANGUAGE=English\n[Configure]\nBAUDRATE=-1200\n");
    LoadPortSettings(DefaultLink());
    CSetupPortDlg dialog(DefaultLink());
    // The combo has to show the sign; a rate printed as an unsigned number would appear as a huge
    // positive one.
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_BAUD)->currentText(), "-1200");
}

TEST_F(SetupPortDlg, OutOfRangeSettingsAreCorrectedEvenOnCancel) {
    {
        // Written straight into commPort, because the reading rules would already replace such
        // values if they came from the file. The lock ends with the braces, before the dialog is
        // constructed.
        const std::lock_guard<std::mutex> lock(queueLock);
        commPort.parity = 7;
        commPort.dataBits = 9;
        commPort.stopBits = 3;
    }
    CSetupPortDlg dialog(DefaultLink());
    dialog.show();
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_PARITY)->currentText(), "NONE");
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_DATABITS)->currentText(), "8");
    EXPECT_EQ(Combo(&dialog, CSetupPortDlg::IDC_COMBO_STOPBITS)->currentText(), "1");
    QTest::mouseClick(ControlById<QPushButton>(&dialog, IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    // Cancel drops the user's choices but not these corrections: 7, 9 and 3 have become 0, 8 and
    // 0. The port number was valid and stays 7.
    const std::lock_guard<std::mutex> lock(queueLock);
    EXPECT_EQ(commPort.parity, 0);
    EXPECT_EQ(commPort.dataBits, 8);
    EXPECT_EQ(commPort.stopBits, 0);
    EXPECT_EQ(commPort.portNumber, 7);
}

TEST_F(SetupPortDlg, EscapeAndEnterDoNotCloseIt) {
    CSetupPortDlg dialog(DefaultLink());
    OpenAndWaitForScan(dialog);
    // Each key goes to the rate field, the device list and the dialog itself, because a key
    // ignored by a child may be passed on to its parent, and a child may also handle it on its
    // own.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(Combo(&dialog, CSetupPortDlg::IDC_COMBO_BAUD)->lineEdit(), key);
        QTest::keyClick(ControlById(&dialog, CSetupPortDlg::IDC_LIST_DEVICES), key);
        QTest::keyClick(&dialog, key);
        EXPECT_TRUE(dialog.isVisible());
    }
    // Closing with OK or Cancel would leave IDOK or IDCANCEL here.
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(SetupPortDlg, RefusedPortShowsHowToFixThePermissions) {
    // A node that exists but is not a terminal: the scan lists it with flag "0".
    const QString plain = folder.Path() + "/not-a-tty";
    QFile(plain).open(QIODevice::WriteOnly);
    // Adds COM6 beside the fixture's COM5, so the scan now gives two entries.
    IniWrite(folder.ConfigPath(), "Ports", "COM6", plain.toStdString());
    LoadPortSettings(DefaultLink());
    // The replacement decides by path, so the refusal does not depend on the rights of the user
    // running the tests. It is set before the dialog exists, so the first scan already uses it.
    CSetupPortDlg::SetAccessCheck([](const std::string& path) {
        return path.find("not-a-tty") != std::string::npos ? PortError::NotInGroup
                                                           : PortError::None;
    });
    CSetupPortDlg dialog(DefaultLink());
    // The height without the hint, needed twice: the dialog has to grow beyond it and later return
    // to exactly this value.
    const int height = dialog.height();
    OpenAndWaitForScan(dialog, 2);
    auto* hint = ControlById<QLabel>(&dialog, CSetupPortDlg::IDC_STATIC_PORT_ERROR);
    EXPECT_TRUE(hint->isVisible());
    const QFileInfo node(plain);
    EXPECT_TRUE(hint->text().contains("usermod -aG " + node.group() + " $USER"))
        << hint->text().toStdString();
    EXPECT_GT(dialog.height(), height);
    // The hint takes up new space below the list instead of covering it.
    EXPECT_GE(hint->geometry().top(),
              ControlById(&dialog, CSetupPortDlg::IDC_LIST_DEVICES)->geometry().bottom());
    // Only the openable port goes into the port combo.
    EXPECT_EQ(Items(Combo(&dialog, CSetupPortDlg::IDC_COMBO_PORT)), QStringList{"COM5"});

    // A device no group of this user could open: its owner is named, and no group.
    CSetupPortDlg::SetAccessCheck([](const std::string& path) {
        return path.find("not-a-tty") != std::string::npos ? PortError::PermissionDenied
                                                           : PortError::None;
    });
    auto* devices = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    // Emptied so that the wait for two entries can end just after the refresh has filled the list
    // again under the new check.
    devices->clear();
    QTest::mouseClick(ControlById<QPushButton>(&dialog, CSetupPortDlg::IDC_BUTTON_REFRESH),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->count() == 2; }, 5000));
    EXPECT_TRUE(hint->text().contains(node.owner() + ":" + node.group()))
        << hint->text().toStdString();
    // Joining a group would not help in this case, so the command from the previous hint must be
    // gone.
    EXPECT_FALSE(hint->text().contains("usermod"));

    // A scan without the problem takes the line away again.
    CSetupPortDlg::SetAccessCheck([](const std::string&) { return PortError::Busy; });
    // Every device now reports Busy, which is no matter of permissions and has to hide the hint
    // even though the ports are still refused.
    auto* list = ControlById<QListWidget>(&dialog, CSetupPortDlg::IDC_LIST_DEVICES);
    list->clear();
    QTest::mouseClick(ControlById<QPushButton>(&dialog, CSetupPortDlg::IDC_BUTTON_REFRESH),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 5000));
    EXPECT_FALSE(hint->isVisible());
    // Exact equality: the room made for the hint is given back in full, so repeated refreshes
    // cannot make the dialog creep.
    EXPECT_EQ(dialog.height(), height);
}

}  // namespace
