// EEPROM dump: the file holds DeviceState with the edits typed on both pages, the save
// dialog offers today's name, and a file that cannot be written is reported and left out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <mutex>
#include <vector>

#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "pages/DeviceInfoDlg.h"
#include "pages/EepromDump.h"
#include "pages/ParamDlg.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"

namespace {

// An Intel HEX record: count 20 (32 bytes), address 4000, type 00, the data, then a checksum that
// brings the sum to zero modulo 256. These bytes sum to 0x37E, and 0x100 - 0x7E gives the closing
// 82.
constexpr const char* kWorkedExampleFirstLine =
    ":20400000002AF8F060000000000000000000000000000000000D9F00000000000000000082";

// Gives a test a scratch folder and the two pages whose edits go into the dump. The pages are
// built after the state is reset, so they start from the same values each time.
class EepromDump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        engineerMode = 0;
        factoryMode = 0;
        eepromButtonEnabled = 1;
        ResetDeviceState();
        device = std::make_unique<CDeviceInfoDlg>(DefaultLink());
        params = std::make_unique<CParamDlg>(DefaultLink());
    }

    QString PathOf(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Uses EXPECT because ASSERT needs a void function. The text must end in CR LF, so the split
    // leaves an empty last piece, which is dropped: 33 terminated lines give 34 pieces.
    static QStringList Lines(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromLatin1(file.readAll());
        EXPECT_TRUE(text.endsWith("\r\n"));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // The image bytes of the data records, by offset.
    static std::vector<int> Image(const QString& path) {
        std::vector<int> image;
        for (const QString& line : Lines(path)) {
            if (!line.startsWith(":20")) continue;
            // Data starts at column 9, after the colon, two digits of count, four of address and
            // two of type. The address is not read, so an index is an image offset only while the
            // records stand in ascending order.
            for (int i = 0; i < 32; ++i) image.push_back(line.mid(9 + 2 * i, 2).toInt(nullptr, 16));
        }
        return image;
    }

    // Key clicks reach the edit as a user's typing would. The ASSERT returns from this helper, not
    // from the calling test.
    static void Type(QWidget* page, int id, const char* text) {
        auto* edit = ControlById<QLineEdit>(page, id);
        ASSERT_NE(edit, nullptr) << id;
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    QTemporaryDir dir;
    std::unique_ptr<CDeviceInfoDlg> device;
    std::unique_ptr<CParamDlg> params;
};

TEST_F(EepromDump, StartUpStateGivesTheKnownFirstAndLastLines) {
    const QString path = PathOf("start.hex");
    ASSERT_TRUE(WriteEepromImage(path, device.get(), params.get()).Ok());
    const QStringList lines = Lines(path);
    ASSERT_EQ(lines.size(), 33);
    EXPECT_EQ(lines.first(), kWorkedExampleFirstLine);
    // Record 31 starts at 0x4000 + 31 * 32 = 0x43E0. Its header sums to 0x143 and the bytes 55 AA
    // A5 5A to 0x1FE, together 0x341, so BF holds when the other 28 bytes sum to zero modulo 256.
    EXPECT_TRUE(lines[31].startsWith(":2043E000"));
    EXPECT_TRUE(lines[31].endsWith("55AAA55ABF"));
    EXPECT_EQ(lines.last(), ":00000001FF");
}

TEST_F(EepromDump, EditsTypedOnBothPagesButNotSentAreInTheImage) {
    Type(device.get(), IDC_DEVICE_NAME, "CABINET-7X");
    Type(device.get(), IDC_HARDWARE_VERSION, "2.10");
    Type(params.get(), 1136, "-12.5");  // low-temperature alarm
    const QString path = PathOf("edits.hex");
    ASSERT_TRUE(WriteEepromImage(path, device.get(), params.get()).Ok());

    const std::vector<int> image = Image(path);
    ASSERT_EQ(image.size(), 1024u);
    const QByteArray name = "CABINET-7X";
    for (int i = 0; i < name.size(); ++i)
        EXPECT_EQ(image[977 + static_cast<std::size_t>(i)], name[i]) << i;
    // The version is stored as two whole numbers, not as a decimal: "2.10" becomes 2 and 10, right
    // behind the ten name bytes.
    EXPECT_EQ(image[987], 0x02);
    EXPECT_EQ(image[988], 0x0A);
    // -12.5 is -1250 in hundredths, 0xFB1E as 16 bits, stored high byte first. The value stands
    // twice, 512 bytes apart.
    for (std::size_t offset : {162u, 674u}) {
        EXPECT_EQ(image[offset], 0xFB) << offset;
        EXPECT_EQ(image[offset + 1], 0x1E) << offset;
    }
    // Writing the image also stores the typed edits in the shared state.
    std::lock_guard<std::mutex> lock(stateLock);
    EXPECT_STREQ(deviceState.deviceName, "CABINET-7X");
    EXPECT_EQ(deviceState.lowTempAlarm, -1250);
}

TEST_F(EepromDump, SaveDialogOffersTodaysNameAndWritesTheChosenFile) {
    EXPECT_EQ(DefaultEepromFileName(QDate(2024, 3, 7)), "Vost-20240307.hex");
    const QString path = PathOf("chosen.hex");
    QString offered;
    // Queued before the call because OnEeprom() blocks in the dialog's own event loop. The
    // callback runs in that loop, while the locals it captures by reference are still alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        offered = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    OnEeprom(nullptr, device.get(), params.get());
    EXPECT_EQ(offered, DefaultEepromFileName(QDate::currentDate()));
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(Lines(path).first(), kWorkedExampleFirstLine);
}

// Through the dialog's own widgets, as a user picks the filter and presses Save.
TEST_F(EepromDump, ChoosingAllFilesKeepsTheNameAndListsFilesWithoutADot) {
    const QString name = DefaultEepromFileName(QDate::currentDate());
    // Read as a plain glob, *.* needs a dot in the name, so README shows whether the second filter
    // really lists all files.
    QFile plain(PathOf("README"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QStringList captions;
    QString nameAfterFilter;
    QStringList listed;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (types == nullptr || nameBox == nullptr) return;
        for (int i = 0; i < types->count(); ++i) captions << types->itemText(i);
        dialog->setDirectory(dir.path());
        nameBox->setText(name);
        types->setFocus();
        // A key press emits activated() as a user's choice does; setCurrentIndex() would not.
        QTest::keyClick(types, Qt::Key_Down);
        nameAfterFilter = nameBox->text();
        auto* files = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QTest::qWait(200);  // the folder is read in the background
        if (files != nullptr) {
            for (int row = 0; row < files->model()->rowCount(files->rootIndex()); ++row)
                listed << files->model()->index(row, 0, files->rootIndex()).data().toString();
        }
        QTest::keyClick(nameBox, Qt::Key_Return);
    });
    OnEeprom(nullptr, device.get(), params.get());
    EXPECT_EQ(captions, QStringList({"Data files(*.hex)", "All files(*.*)"}));
    EXPECT_EQ(nameAfterFilter, name);
    EXPECT_TRUE(listed.contains("README")) << listed.join(",").toStdString();
    // entryList() sorts by name, which puts README first. The exact match also rules out a file
    // saved under a name changed by the filter.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"README", name}));
}

TEST(EepromPath, AWildcardSuffixFromAFilterBecomesHex) {
    // A suffix of * or ? becomes .hex, since Linux allows these characters in file names and would
    // keep them; an ordinary suffix such as .bin stays.
    EXPECT_EQ(EepromPathFromDialog("/tmp/Vost-20261215.*"), "/tmp/Vost-20261215.hex");
    EXPECT_EQ(EepromPathFromDialog("/tmp/a.?"), "/tmp/a.hex");
    EXPECT_EQ(EepromPathFromDialog("/tmp/dump.hex"), "/tmp/dump.hex");
    EXPECT_EQ(EepromPathFromDialog("/tmp/dump.bin"), "/tmp/dump.bin");
}

TEST_F(EepromDump, CancelledDialogWritesNothing) {
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    OnEeprom(nullptr, device.get(), params.get());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(EepromDump, ReplacingAnExistingFileAsksFirst) {
    const QString path = PathOf("old.hex");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("keep");
    old.close();
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->selectFile(path);
        // Has to be queued before accept(), which blocks in the question box until No is clicked.
        // The file dialog is still open after that, so reject() is what lets OnEeprom() return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            asked = true;
            box->button(QMessageBox::No)->click();
        });
        QMetaObject::invokeMethod(dialog, "accept");
        dialog->reject();
    });
    OnEeprom(nullptr, device.get(), params.get());
    EXPECT_TRUE(asked);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "keep");
}

// Root may write into read-only folders, so the failures come from a missing folder and
// from a "folder" that is a regular file.
TEST_F(EepromDump, UnwritablePathIsReportedWithPathAndReasonAndLeavesNoFile) {
    QFile plain(PathOf("plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString paths[] = {PathOf("missing/dump.hex"), PathOf("plain.txt/dump.hex")};
    for (const QString& path : paths) {
        QString shown;
        // The message box blocks SaveEepromFile(), so the callback copies its text and closes it
        // before the call can return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            shown = box->text();
            box->accept();
        });
        EXPECT_FALSE(SaveEepromFile(device.get(), path, device.get(), params.get()));
        EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(path))) << shown.toStdString();
        EXPECT_TRUE(shown.contains("cannot create the file")) << shown.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    // Folders are listed too, which shows that the missing folder was not created on the way.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"plain.txt"});
}

TEST_F(EepromDump, FolderInTheWayIsNamedAsNotAFile) {
    // A folder with the chosen name gets its own reason, and must still be a folder afterwards.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.hex"));
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown = box->text();
        box->accept();
    });
    EXPECT_FALSE(SaveEepromFile(device.get(), PathOf("taken.hex"), device.get(), params.get()));
    EXPECT_TRUE(shown.contains("it is a folder, not a file")) << shown.toStdString();
    EXPECT_TRUE(QFileInfo(PathOf("taken.hex")).isDir());
}

}  // namespace
