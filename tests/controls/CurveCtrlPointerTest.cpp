// Marker drags through the window system: a private X server (Xvfb) on a free display,
// the xcb platform, and the real pointer moved and pressed with xdotool. Events posted
// straight to the chart cannot show how the window system routes them after a press.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "controls/CurveCtrl.h"

namespace {

// Why no X server could be started; empty when one runs.
std::string noServerReason;

// Xvfb on the first free display; it reports the display it took on its standard output.
class PrivateXServer {
public:
    bool Start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) return Fail("Xvfb is not installed");
        server.setProgram(program);
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start();
        if (!server.waitForStarted(10000)) return Fail("Xvfb did not start");
        while (!server.canReadLine())
            if (!server.waitForReadyRead(15000)) return Fail("Xvfb reported no display");
        const QByteArray number = server.readLine().trimmed();
        bool ok = false;
        number.toInt(&ok);
        if (!ok) return Fail("Xvfb reported no display");
        display = ":" + number.toStdString();
        return true;
    }

    ~PrivateXServer() {
        if (server.state() == QProcess::NotRunning) return;
        server.terminate();
        if (!server.waitForFinished(5000)) server.kill();
        server.waitForFinished(5000);
    }

    std::string display;

private:
    bool Fail(const char* why) {
        noServerReason = why;
        return false;
    }

    QProcess server;
};

// The last mouse event the application's windows received, before the widgets see it.
class PointerWatcher : public QObject {
public:
    PointerWatcher() { qApp->installEventFilter(this); }

    QEvent::Type lastType = QEvent::None;
    QPoint lastPos;
    int events = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched->isWindowType() &&
            (type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
             type == QEvent::MouseButtonRelease)) {
            lastType = type;
            lastPos = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            ++events;
        }
        return false;
    }
};

// A page with the chart and a trackbar above it, at a fixed place on the screen (there
// is no window manager to move it).
class CurvePointer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!noServerReason.empty())
            GTEST_SKIP() << "no X server could be started: " << noServerReason;
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is not installed (scripts/setup installs it)";
        page.setGeometry(40, 40, 800, 520);
        page.setAutoFillBackground(true);
        trackbar = new QSlider(Qt::Horizontal, &page);
        trackbar->setGeometry(20, 10, 200, 30);
        chart = new CCurveCtrl(&page);
        chart->setGeometry(20, 60, 600, 400);  // plot area 30,30 .. 550,360
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    void Run(const QStringList& arguments) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << arguments.join(' ').toStdString();
    }

    void MoveTo(QPoint global) {
        Run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y())});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return watcher.lastPos == global && watcher.events > 0; }, 5000))
            << "pointer never reached " << global.x() << "," << global.y();
    }
    void Button(const char* action, QEvent::Type expected) {
        const int before = watcher.events;
        Run({QString::fromLatin1(action), QStringLiteral("1")});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return watcher.events > before && watcher.lastType == expected; }, 5000))
            << action << " never arrived";
    }
    void Down() { Button("mousedown", QEvent::MouseButtonPress); }
    void Up() { Button("mouseup", QEvent::MouseButtonRelease); }

    QPoint OnChart(int x, int y) const { return chart->mapToGlobal(QPoint(x, y)); }
    QPoint OnPage(int x, int y) const { return page.mapToGlobal(QPoint(x, y)); }

    // "Test" on, the markers on the plot's edges, then marker line 1 grabbed at x 547,
    // dragged to x 300 and let go outside the chart: the drag stays on.
    void GrabMarkerAndReleaseOutside() {
        MoveTo(OnChart(575, 80));  // the "Test" button
        Down();
        Up();
        ASSERT_TRUE(chart->ButtonOn(CCurveCtrl::BTN_TEST));
        ASSERT_TRUE(QTest::qWaitFor([&] { return chart->MarkerX1() == 550; }, 5000));
        MoveTo(OnChart(547, 200));
        Down();
        ASSERT_EQ(chart->CurrentDragMode(), CCurveCtrl::DRAG_X1);
        MoveTo(OnChart(300, 200));
        ASSERT_EQ(chart->MarkerX1(), 300);
        MoveTo(OnPage(700, 300));  // off the chart
        Up();
        ASSERT_EQ(chart->CurrentDragMode(), CCurveCtrl::DRAG_X1);
        ASSERT_EQ(chart->MarkerX1(), 300);
    }

    QWidget page;
    QSlider* trackbar = nullptr;
    CCurveCtrl* chart = nullptr;
    PointerWatcher watcher;
};

// After a release outside, a drag that starts on the page's background moves the same
// marker line once the pointer is over the plot, and the release over the chart ends it.
TEST_F(CurvePointer, DragFromThePageBackgroundMovesTheMarkerAndReleaseOverTheChartEndsIt) {
    ASSERT_NO_FATAL_FAILURE(GrabMarkerAndReleaseOutside());
    Down();  // still at 700,300 of the page: its background
    MoveTo(OnChart(400, 200));
    EXPECT_EQ(chart->MarkerX1(), 400);
    EXPECT_EQ(chart->CursorPos(), QPoint(400, 200));
    MoveTo(OnChart(420, 210));
    EXPECT_EQ(chart->MarkerX1(), 420);
    Up();
    EXPECT_EQ(chart->CurrentDragMode(), CCurveCtrl::DRAG_NONE);
    MoveTo(OnPage(700, 300));
    Down();
    MoveTo(OnChart(250, 200));
    EXPECT_EQ(chart->MarkerX1(), 420);  // no drag any more: the line stays
    Up();
}

// A trackbar that was pressed keeps the mouse: dragging from it over the chart moves
// nothing there and its release leaves the chart's drag as it was.
TEST_F(CurvePointer, DragFromTheTrackbarLeavesTheChartAlone) {
    ASSERT_NO_FATAL_FAILURE(GrabMarkerAndReleaseOutside());
    MoveTo(trackbar->mapToGlobal(trackbar->rect().center()));
    Down();
    MoveTo(OnChart(250, 200));
    EXPECT_EQ(chart->MarkerX1(), 300);
    Up();
    EXPECT_EQ(chart->CurrentDragMode(), CCurveCtrl::DRAG_X1);
}

}  // namespace

int main(int argc, char** argv) {
    // A QCoreApplication-free QProcess is enough to start the server before the GUI.
    auto server = std::make_unique<PrivateXServer>();
    if (server->Start()) {
        setenv("DISPLAY", server->display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    server.reset();
    return result;
}
