// The curve page's chart menu, its file dialogs and the recording, through the window
// system: Xvfb, the xcb platform and the real pointer and keyboard of xdotool, with the
// main window polling the simulated unit.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "link/DeviceFields.h"
#include "link/MonitorRow.h"
#include "pages/CurveDlg.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

// Each test gets a live main window polling a simulated unit whose readings stand still, so one
// expected value fits every saved row. Control runs in a fixed order: start polling, arm the
// answer for the dialog to come, trigger that dialog with a real click or key, then wait for a
// visible effect such as a file, a label or a message. What was written to disk is split back into
// lines and cells and compared with the unit's own state. The count of finished polls, kept by the
// recorder, is the yardstick for how many rows a recording should hold.
std::vector<std::string> Lines(const QString& path) {
    QFile file(path);
    std::vector<std::string> lines;
    // A file that cannot be opened reads as no lines, so a wait on the line count just goes on
    // until the recording has created it.
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    return lines;
}

// Splits at every comma and knows no quoting, so it suits only rows whose values hold no comma.
// The text after the last comma is added outside the loop: "a,b," gives three cells, the last one
// empty.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
        cells.push_back(line.substr(start, comma - start));
    cells.push_back(line.substr(start));
    return cells;
}

class CurveX11 : public CalyxDlgFixture {
protected:
    void SetUp() override {
        // xdotool talks to the X server, so its clicks and keys would not reach a window on
        // another platform such as offscreen.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "xdotool is not installed (scripts/setup installs it)";
        CalyxDlgFixture::SetUp();
        // A failed ASSERT returns only from the function it stands in, so each nested setup step
        // has to be checked here before going on.
        if (HasFatalFailure()) return;
        StartUnit(0.0);  // readings hold still
        if (HasFatalFailure()) return;
        window = std::make_unique<CCalyxDlg>(DefaultLink());
        ASSERT_TRUE(window->OnInitDialog());
        window->StopClockTimer();
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        window->SelectPage(IDC_PAGE_CURVE);
        page = window->CurvePage();
        chart = page->Chart();
        recorder = std::make_unique<NotificationRecorder>(window.get());
    }
    void TearDown() override {
        // The recorder was built on the window, so it goes before the base fixture's teardown
        // runs.
        recorder.reset();
        CalyxDlgFixture::TearDown();
    }

    // Blocks without running the event loop, so the window handles the input only in the caller's
    // next wait. A failure here marks the test failed but returns only from this helper.
    void Xdo(const QStringList& arguments) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << arguments.join(' ').toStdString();
    }
    // Buttons carry their X numbers: 1 is the left one, 3 the right one.
    void ClickAt(QPoint global, int button = 1) {
        // --sync waits for the pointer to move: it must not be there already.
        Xdo({QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y())});
        // Runs the event loop, so that the pointer's arrival can be handled before the button goes
        // down.
        QTest::qWait(50);
        Xdo({QStringLiteral("click"), QString::number(button)});
    }
    void ClickWidget(QWidget* widget) { ClickAt(widget->mapToGlobal(widget->rect().center())); }
    QMenu* WaitForMenu() {
        QMenu* menu = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                // The cast gives null for a popup that is not a menu, and the wait then goes on.
                // After five seconds the caller gets null and must check for it.
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr && menu->isVisible();
            },
            5000);
        return shown ? menu : nullptr;
    }
    // The next file dialog is answered with `path`.
    static void AnswerFileDialog(const QString& path) {
        // The path is captured by copy because the dialog opens after this function has returned.
        // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs
        // the file dialog's own version.
        WhenModal<QFileDialog>([path](QFileDialog* dialog) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
    }
    int Runs() const {
        return recorder->Outcomes(OUTCOME_DONE, LIST_FULL_POLL) +
               recorder->Outcomes(OUTCOME_DONE, LIST_SHORT_POLL);
    }
    // Read from the simulated unit itself, so the expected values do not pass through the window
    // being tested.
    DeviceState Truth() const { return unit->Snapshot().Record(); }
    QLabel* RecordingLabel() const { return Control<QLabel>(IDC_RECORDING); }

    CCurveDlg* page = nullptr;
    CCurveCtrl* chart = nullptr;
    std::unique_ptr<NotificationRecorder> recorder;
};

TEST_F(CurveX11, ChartMenuFromThePointerAndTheKeyboardSavesPictureAndData) {
    ClickButton(window.get(), IDC_START_STOP);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->SampleCount() >= 10; }, 15000));
    ClickButton(window.get(), IDC_START_STOP);  // the chart holds still from here on
    // The picture and the line count below are compared with the chart as it stands, so no sample
    // may arrive after this wait.
    QTest::qWait(300);

    ClickAt(chart->mapToGlobal(chart->rect().center()), 3);
    QMenu* menu = WaitForMenu();
    ASSERT_NE(menu, nullptr) << "a right click on the chart opens its menu";
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Save picture…"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Save data…"));

    const QString picture = workFolder.filePath(QStringLiteral("chart.png"));
    // QImage equality also compares the pixel format, so both pictures are brought to RGB32 first.
    const QImage shown = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
    AnswerFileDialog(picture);
    ClickAt(menu->mapToGlobal(menu->actionGeometry(menu->actions()[0]).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(picture); }, 10000));
    const QImage saved(picture);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), chart->size());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), shown);

    // From the keyboard: the chart takes the focus, Shift+F10 opens the same menu.
    chart->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->hasFocus(); }, 5000));
    Xdo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("shift+F10")});
    menu = WaitForMenu();
    ASSERT_NE(menu, nullptr) << "Shift+F10 on the chart opens its menu";
    const QString data = workFolder.filePath(QStringLiteral("chart.csv"));
    AnswerFileDialog(data);
    // The first Down lands on the picture entry, the second on the data entry, and Return triggers
    // it.
    Xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
         QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(data); }, 10000));
    const std::vector<std::string> lines = Lines(data);
    // One header line plus one line per sample: 10 samples make 11 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(chart->SampleCount()) + 1);
    EXPECT_EQ(lines[0], "time,returnAirTemp (degC)");
    char expected[32];
    // The unit keeps the temperature in hundredths of a degree: 2350 is written as 23.50.
    std::snprintf(expected, sizeof expected, "%.2f", Truth().returnAirTemp / 100.0);
    EXPECT_EQ(lines[1], IsoLocalTime(chart->StartTime() * 1000) + "," + expected);
    EXPECT_EQ(Cells(lines.back())[1], expected);
}

TEST_F(CurveX11, RecordingAppendsOneRowPerPollWhileOnAndTheStatusBarSaysSo) {
    const QString path = workFolder.filePath(QStringLiteral("record.csv"));
    ClickButton(window.get(), IDC_START_STOP);
    AnswerFileDialog(path);
    ClickWidget(page->RecordButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecordingLabel()->isVisible(); }, 10000));
    EXPECT_EQ(RecordingLabel()->text(), QStringLiteral("● Recording"));
    EXPECT_EQ(page->RecordButton()->text(), QStringLiteral("Stop recording"));
    // Taken only after the label has appeared, so a poll finishing around the switch may be
    // missing from this count.
    const int runsBefore = Runs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(path).size() >= 4; }, 20000));

    ClickWidget(page->RecordButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !RecordingLabel()->isVisible(); }, 10000));
    EXPECT_EQ(page->RecordButton()->text(), QStringLiteral("Record…"));
    const int runsDuring = Runs() - runsBefore;
    const std::vector<std::string> lines = Lines(path);
    // Two more polls must finish before the file is read again; otherwise an unchanged file would
    // prove nothing.
    const int runsAfter = Runs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Runs() >= runsAfter + 2; }, 10000));
    EXPECT_EQ(Lines(path), lines) << "nothing is added once recording is off";
    // A poll that ends while recording is switched on or off may count on one side only, hence the
    // slack of one. With 5 polls counted, 4 to 6 rows pass, which is 5 to 7 lines with the header.
    EXPECT_GE(static_cast<int>(lines.size()) - 1, runsDuring - 1);
    EXPECT_LE(static_cast<int>(lines.size()) - 1, runsDuring + 1);

    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], MonitorHeader(','));
    const std::vector<std::string> names = Cells(lines[0]);
    const DeviceState truth = Truth();
    char returnAir[32];
    std::snprintf(returnAir, sizeof returnAir, "%.2f", truth.returnAirTemp / 100.0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> cells = Cells(lines[i]);
        ASSERT_EQ(cells.size(), names.size());
        // Cells are looked up by column name, so column order does not matter. A name missing from
        // the header yields an empty string, which fails the comparison.
        std::map<std::string, std::string> value;
        for (std::size_t c = 0; c < names.size(); ++c) value[names[c]] = cells[c];
        EXPECT_EQ(value["result"], "done");
        EXPECT_EQ(value["returnAirTemp (degC)"], returnAir);
        for (const BitName& bit : SwitchNames())
            EXPECT_EQ(value[bit.name], (truth.statusBits & bit.bit) != 0 ? "1" : "0");
        for (const BitName& bit : AlarmNames())
            EXPECT_EQ(value[bit.name], (truth.alarmBits & bit.bit) != 0 ? "1" : "0");
    }
}

// A file system that fills up: the recording stops with a message naming the reason,
// and the file holds every row written before, each one whole.
TEST_F(CurveX11, RecordingOnAFullFileSystemStopsWithAMessageAndKeepsEveryRowWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const QString mountPoint = workFolder.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const std::string target = QFile::encodeName(mountPoint).toStdString();
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on every way out, including an early return from a failed ASSERT. MNT_DETACH lets
    // this work even while a file there is still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{target};

    // An earlier recording fills the file system but for one row and a half.
    ClickButton(window.get(), IDC_START_STOP);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Runs() >= 1; }, 15000));
    const DeviceState truth = Truth();
    const std::string row =
        MonitorRow(IsoLocalTimeNow(), RunResultName(OUTCOME_DONE), &truth, ',') + "\n";
    // The loop adds rows while more than two and a half would still fit. With 200-byte rows it
    // stops at 7692 to 7891 bytes, leaving 301 to 500 free: room for at least one whole row but
    // never for three.
    std::string earlier = MonitorHeader(',') + "\n";
    while (earlier.size() + row.size() * 5 / 2 < 8192) earlier += row;
    const QString path = mountPoint + QStringLiteral("/record.csv");
    {
        // The inner scope closes the file, and so flushes it, before the program opens it to
        // append.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(earlier.data(), static_cast<qint64>(earlier.size())),
                  static_cast<qint64>(earlier.size()));
    }

    QString said;
    // Armed before recording starts, since the box appears on its own once a write fails. The box
    // and the file dialog are told apart by type.
    WhenModal<QMessageBox>(
        [&said](QMessageBox* box) {
            said = box->text();
            box->accept();
        },
        30000);
    AnswerFileDialog(path);
    ClickWidget(page->RecordButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.isEmpty(); }, 30000));
    EXPECT_TRUE(said.contains(QStringLiteral("Recording stopped"))) << said.toStdString();
    EXPECT_TRUE(said.contains(path)) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << said.toStdString();
    EXPECT_FALSE(RecordingLabel()->isVisible());
    EXPECT_EQ(page->RecordButton()->text(), QStringLiteral("Record…"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string content = file.readAll().toStdString();
    // rfind from position 0 can match only at the very start, so this tests that the file begins
    // with the earlier rows.
    ASSERT_EQ(content.rfind(earlier, 0), 0u) << "the earlier rows stay as they were";
    const std::string added = content.substr(earlier.size());
    const std::vector<std::string> rows = Lines(path);
    EXPECT_GE(rows.size(), 2u);
    EXPECT_FALSE(added.empty()) << "the row that fitted was written";
    EXPECT_EQ(added.back(), '\n') << "no part of the row that did not fit";
    // A row cut before its last comma has too few cells. A cut inside the last cell keeps the
    // count and is caught by the newline check above.
    const std::size_t columns = Cells(MonitorHeader(',')).size();
    for (const std::string& line : Lines(path)) EXPECT_EQ(Cells(line).size(), columns) << line;
}

}  // namespace
