// Screenshots of the main window for the documentation: the first screen (stopped,
// nothing measured yet), polling the simulated unit, the curve page with its chart menu
// and a recording, a link failure with its message, and the password dialog, in each
// language.
// Run under Xvfb with QT_QPA_PLATFORM=xcb:  calyx_main_screens <output folder>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/AboutDlg.h"
#include "app/PasswordDlg.h"
#include "link/LinkEngine.h"
#include "pages/CurveDlg.h"
#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

QString outputFolder;

void Save(CCalyxDlg* window, const QString& name) {
    QApplication::processEvents();
    QTest::qWait(150);
    const QRect frame = window->frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = outputFolder + QLatin1Char('/') + name;
    if (!shot.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// COMn mapped to `path` in Config.ini and taken as the program's port at 9600 baud.
void UsePort(const std::string& com, const std::string& path) {
    IniWrite(configFile, "Ports", com, path);
    IniWrite(configFile, "Configure", "PORT", com);
    IniWrite(configFile, "Configure", "BAUDRATE", "9600");
    LoadPortSettings(DefaultLink());
}

// The main window shown at the screen's corner with its clock set; false when it could
// not be shown.
bool ShowAtOrigin(CCalyxDlg& window) {
    if (!window.OnInitDialog()) return false;
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.OnClockTick();
    return true;
}

bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 20000);
}

void Shoot(const char* language, const char* suffix) {
    QTemporaryDir work;
    configFile = work.filePath(QStringLiteral("Config.ini")).toStdString();
    programDir = QStringLiteral(CALYX_BIN_DIR);
    SetProgramSettingsPath(TestSettingsFile());
    IniWrite(configFile, "Language", "LANGUAGE", language);

    SimHostOptions options;
    options.baudRate = 0;
    CPtyHost unit(options);
    if (!unit.Start()) return;
    UsePort("COM1", unit.PortPath());

    CCalyxDlg window(DefaultLink());
    if (!ShowAtOrigin(window)) return;
    NotificationRecorder recorder(&window);
    const QString tag = QString::fromLatin1(suffix);

    Save(&window, QStringLiteral("main-stopped-%1.png").arg(tag));

    ClickButton(&window, IDC_START_STOP);
    WaitFor([&] { return recorder.Outcomes(OUTCOME_DONE, LIST_SHORT_POLL) >= 2; });
    window.OnClockTick();
    Save(&window, QStringLiteral("main-polling-%1.png").arg(tag));
    // A third of a run done: the list's progress bar in the lamp's place.
    const int answered = recorder.Outcomes(OUTCOME_DONE, LIST_SHORT_POLL);
    WaitFor([&] { return recorder.Outcomes(OUTCOME_DONE, LIST_SHORT_POLL) > answered; });
    window.OnLinkNotification(333, LIST_SHORT_POLL);
    Save(&window, QStringLiteral("main-progress-%1.png").arg(tag));

    // The curve page after some seconds of polling, with markers, track and curve list.
    ClickButton(&window, IDC_PAGE_CURVE);
    WaitFor([&] { return recorder.Outcomes(OUTCOME_DONE, LIST_SHORT_POLL) >= 10; });
    CCurveCtrl* chart = window.CurvePage()->Chart();
    for (CCurveCtrl::Button b :
         {CCurveCtrl::BTN_TEST, CCurveCtrl::BTN_TRACK, CCurveCtrl::BTN_CURVE}) {
        const CurveRect& r = chart->ButtonRect(b);
        QTest::mouseClick(chart, Qt::LeftButton, {},
                          QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    QTest::qWait(100);
    const CurveRect plot = chart->PlotRect();
    const int y = (plot.top + plot.bottom) / 2;
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(plot.right - 2, y));
    QTest::mouseMove(chart, QPoint(plot.left + (plot.right - plot.left) * 3 / 5, y));
    QTest::mouseRelease(chart, Qt::LeftButton, {},
                        QPoint(plot.left + (plot.right - plot.left) * 3 / 5, y));
    QTest::mouseMove(chart, QPoint(plot.left + (plot.right - plot.left) / 3, y));
    window.OnClockTick();
    Save(&window, QStringLiteral("curve-%1.png").arg(tag));

    // The chart's menu, then a recording under way.
    CCurveDlg* page = window.CurvePage();
    page->ShowChartMenu(QPoint(chart->width() / 2, chart->height() / 2));
    QTest::qWait(200);
    Save(&window, QStringLiteral("curve-menu-%1.png").arg(tag));
    page->LastChartMenu()->hide();
    const QString record = work.filePath(QStringLiteral("record.csv"));
    WhenModal<QFileDialog>([record](QFileDialog* dialog) {
        dialog->selectFile(record);
        static_cast<QDialog*>(dialog)->accept();
    });
    page->OnRecord();
    const int recorded = recorder.Outcomes(OUTCOME_DONE, LIST_SHORT_POLL);
    WaitFor([&] { return recorder.Outcomes(OUTCOME_DONE, LIST_SHORT_POLL) >= recorded + 2; });
    window.OnClockTick();
    Save(&window, QStringLiteral("curve-recording-%1.png").arg(tag));
    page->OnRecord();
    ClickButton(&window, IDC_PAGE_DEVICE);

    // The message is shot from inside its own modal loop, then closed.
    bool shotTaken = false;
    WhenModal<CMessageBoxDlg>(
        [&](CMessageBoxDlg* box) {
            Save(&window, QStringLiteral("main-failure-%1.png").arg(tag));
            shotTaken = true;
            ClickButton(box, IDOK);
        },
        20000);
    SimFaultSettings silent;
    silent.silent = true;
    unit.SetFaults(silent);
    WaitFor([&] { return shotTaken; });

    ClickButton(&window, IDC_START_STOP);
    WhenModal<CPasswordDlg>([&](CPasswordDlg* dialog) {
        QTest::keyClicks(qobject_cast<QLineEdit*>(ControlById(dialog, 1115)),
                         QStringLiteral("secret"));
        Save(&window, QStringLiteral("main-password-%1.png").arg(tag));
        ClickButton(dialog, IDCANCEL);
    });
    ClickButton(&window, IDC_ENGINEER);

    window.StopWorkerThread();
    unit.Stop();
}

// A port on a device server that turns the connection away (nothing listens on port 1).
void ShootRefusedServer(const char* language, const char* tag) {
    QTemporaryDir work;
    configFile = work.filePath(QStringLiteral("Config.ini")).toStdString();
    IniWrite(configFile, "Language", "LANGUAGE", language);
    UsePort("COM9", "tcp://127.0.0.1:1");

    CCalyxDlg window(DefaultLink());
    if (!ShowAtOrigin(window)) return;
    bool shotTaken = false;
    WhenModal<CMessageBoxDlg>(
        [&](CMessageBoxDlg* box) {
            Save(&window, QStringLiteral("main-server-refused-%1.png").arg(tag));
            shotTaken = true;
            ClickButton(box, IDOK);
        },
        20000);
    ClickButton(&window, IDC_START_STOP);
    WaitFor([&] { return shotTaken; });
    ClickButton(&window, IDC_START_STOP);
    window.StopWorkerThread();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    outputFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(outputFolder);
    Shoot("English", "en");
    Shoot("Chinese", "zh");
    ShootRefusedServer("English", "en");
    ShootRefusedServer("Chinese", "zh");

    // The about box (its own texts, no language): reachable only through the disabled
    // help button, shot on its own.
    CAboutDlg about;
    about.move(0, 0);
    about.show();
    if (QTest::qWaitForWindowExposed(&about)) {
        QTest::qWait(150);
        const QRect frame = about.frameGeometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(outputFolder + QStringLiteral("/main-about.png"));
    }
    return 0;
}
