// The direct label on a real X server (run under xvfb-run with the xcb platform): what
// the server shows must be what the toolkit would have painted there, and repainting it
// must not wait for the server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "controls/DirectLabel.h"

namespace {

// A parent whose background differs from pixel to pixel, so a label that fills its
// area with anything but the parent's own pixels shows.
class GradientWindow : public QWidget {
public:
    QColor far{230, 230, 200};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(200, 220, 255));
        gradient.setColorAt(1, far);
        painter.fillRect(rect(), gradient);
    }
};

// The sequence number of a request sent now: the difference of two counts the requests
// sent in between.
unsigned RequestsSoFar() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return xcb_no_operation(x11->connection()).sequence;
}

class DirectLabelX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform (run under xvfb-run)";
        window.resize(360, 80);
        window.setFont(QFont(QStringLiteral("Liberation Sans"), 11));
        direct = new CDirectLabel(QStringLiteral("2026-12-18 01:34:08"), &window);
        firstPaint.label = direct;
        direct->setGeometry(20, 10, 200, 20);
        direct->setAlignment(Qt::AlignCenter);
        ordinary = new QLabel(QStringLiteral("2026-12-18 01:34:08"), &window);
        ordinary->setGeometry(20, 45, 200, 20);
        ordinary->setAlignment(Qt::AlignCenter);
        window.installEventFilter(&firstPaint);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([this] { return direct->DrawsDirectly(); }, 2000));
    }

    // Whether the label drew directly when the window's first frame was painted.
    struct FirstPaintWatch : QObject {
        const CDirectLabel* label = nullptr;
        int paints = 0;
        bool directAtFirstPaint = true;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && paints++ == 0)
                directAtFirstPaint = label->DrawsDirectly();
            return false;
        }
    } firstPaint;

    // What the server shows in the label's area.
    QImage OnScreen() {
        QCoreApplication::processEvents();
        QTest::qWait(100);
        const QRect area = direct->geometry();
        return window.screen()
            ->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The toolkit's own painting of the label's area, into an image.
    QImage Grabbed() {
        return window.grab(direct->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // What an ordinary label with the same text shows in the direct label's place.
    QImage OrdinaryInItsPlace() {
        const QRect home = ordinary->geometry();
        ordinary->setText(direct->text());
        ordinary->setGeometry(direct->geometry());
        direct->hide();
        const QImage shown = OnScreen();
        direct->show();
        ordinary->setGeometry(home);
        return shown;
    }

    // The requests sent to the server while a label gets new text `times` times, each
    // painted before the next.
    template <typename SetText>
    unsigned RequestsWhileRepainting(SetText setText, int times) {
        const unsigned before = RequestsSoFar();
        for (int i = 0; i < times; ++i) {
            setText(QStringLiteral("2026-12-18 01:34:%1").arg(i, 2, 10, QLatin1Char('0')));
            QCoreApplication::processEvents();
        }
        return RequestsSoFar() - before - 1;
    }

    GradientWindow window;
    CDirectLabel* direct = nullptr;
    QLabel* ordinary = nullptr;
};

TEST_F(DirectLabelX11, ShowsWhatAnOrdinaryLabelShows) {
    ASSERT_TRUE(direct->DrawsDirectly());
    for (const QString& text :
         {QStringLiteral("2026-12-18 01:34:08"), QStringLiteral("1999-01-02 03:04:05")}) {
        direct->SetText(text);
        const QImage shown = OnScreen();
        EXPECT_EQ(shown, OrdinaryInItsPlace()) << text.toStdString();
        EXPECT_EQ(Grabbed(), shown) << text.toStdString();
    }
}

// The parent's pixels are kept between paints; an owner that paints a new background
// says so.
TEST_F(DirectLabelX11, TakesANewBackgroundWhenTold) {
    ASSERT_TRUE(direct->DrawsDirectly());
    const QImage before = OnScreen();
    window.far = QColor(40, 90, 160);
    window.update();
    direct->RefreshBackdrop();
    const QImage after = OnScreen();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, OrdinaryInItsPlace());
}

// Uncovered by another window, the server has lost the label's pixels: they are sent
// again.
TEST_F(DirectLabelX11, ShowsItsTextAgainWhenUncovered) {
    ASSERT_TRUE(direct->DrawsDirectly());
    const QImage shown = OnScreen();
    QWidget cover;
    cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    cover.setGeometry(QRect(direct->mapToGlobal(QPoint(-5, -5)), direct->size() + QSize(10, 10)));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_NE(OnScreen(), shown) << "the cover hides the label";
    cover.hide();
    EXPECT_EQ(OnScreen(), shown);
}

// The first frame does not wait for the native window's round trips: the window is made
// just after it.
TEST_F(DirectLabelX11, MakesItsWindowAfterTheFirstFrame) {
    EXPECT_GT(firstPaint.paints, 0);
    EXPECT_FALSE(firstPaint.directAtFirstPaint);
    EXPECT_TRUE(direct->DrawsDirectly());
}

// A native widget makes the toolkit give its siblings native windows too, and showing or
// hiding a native window waits for the server.
TEST_F(DirectLabelX11, LeavesTheWindowsOtherWidgetsAlien) {
    ASSERT_TRUE(direct->DrawsDirectly());
    auto* later = new QLabel(QStringLiteral("shown later"), &window);
    later->setGeometry(240, 45, 100, 20);
    later->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(direct->internalWinId(), 0u);
    EXPECT_EQ(ordinary->internalWinId(), 0u);
    EXPECT_EQ(later->internalWinId(), 0u);
}

// A repaint through the backing store sends the pixels and, before the next one over
// them, a request whose reply it waits for; the direct label sends one image a text.
TEST_F(DirectLabelX11, RepaintsWithoutWaitingForTheServer) {
    ASSERT_TRUE(direct->DrawsDirectly());
    constexpr int kRepaints = 20;
    EXPECT_GE(
        RequestsWhileRepainting([this](const QString& t) { ordinary->setText(t); }, kRepaints),
        2u * kRepaints);
    EXPECT_EQ(RequestsWhileRepainting([this](const QString& t) { direct->SetText(t); }, kRepaints),
              static_cast<unsigned>(kRepaints));
    EXPECT_EQ(OnScreen(), OrdinaryInItsPlace());
}

}  // namespace
