// The list progress bar: a new value is painted once with the next update, not at once
// and not again while unchanged; its picture is the style's own, drawn by the style
// once per value.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "controls/ListProgressBar.h"

namespace {

// Watches a progress bar in two ways. The first test puts it on screen and counts paint events
// through an event filter, so its result depends on when the event loop runs. The second never
// shows a window: it renders a plain QProgressBar and a CListProgressBar over the same colour and
// compares the pixels, while a style shared by both counts the bars drawn through it.
const QColor UNDERNEATH(192, 192, 255);

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The application's style, counting the bars it draws.
class CountingStyle : public QProxyStyle {
public:
    int bars = 0;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // CE_ProgressBar is the whole bar; its groove, contents and label are elements of their
        // own and do not count. The cast is valid because the style object is not created const.
        if (element == CE_ProgressBar) ++const_cast<CountingStyle*>(this)->bars;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(UNDERNEATH);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

void Configure(QProgressBar& bar, int value) {
    bar.resize(110, 20);
    bar.setTextVisible(false);
    // QProgressBar ignores a value outside its range, which starts as 0 to 100: 333 set before the
    // range would be lost.
    bar.setRange(0, 1000);
    bar.setValue(value);
}

TEST(ListProgressBar, ANewValueIsPaintedOnceWithTheNextUpdate) {
    CListProgressBar bar;
    Configure(bar, 0);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Lets paints left over from showing the bar pass before counting starts.
    QTest::qWait(20);
    PaintCounter counter;
    bar.installEventFilter(&counter);

    bar.ShowValue(333);
    bar.ShowValue(666);
    EXPECT_EQ(counter.paints, 0) << "setValue would have painted twice by now";
    EXPECT_EQ(bar.value(), 666);
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
    // Gives a second paint time to arrive, so the count of 1 proves the two values were merged.
    QTest::qWait(20);
    EXPECT_EQ(counter.paints, 1);

    bar.ShowValue(666);
    QTest::qWait(20);
    EXPECT_EQ(counter.paints, 1) << "an unchanged value paints nothing";
    bar.removeEventFilter(&counter);
}

TEST(ListProgressBar, LooksAsTheStyleDrawsAPlainBarAndDrawsEachValueOnce) {
    auto* style = new CountingStyle;  // the widgets do not own their style
    QProgressBar plain;
    CListProgressBar kept;
    for (QProgressBar* bar :
         {static_cast<QProgressBar*>(&plain), static_cast<QProgressBar*>(&kept)})
        bar->setStyle(style);
    for (int value : {0, 333, 1000}) {
        SCOPED_TRACE(value);
        Configure(plain, value);
        Configure(kept, value);
        const QImage expected = Render(plain);
        // The plain bar was just drawn through the same style; from here the count belongs to the
        // kept bar.
        style->bars = 0;
        const QImage first = Render(kept);
        const QImage again = Render(kept);
        EXPECT_EQ(style->bars, 1) << "drawn by the style once, then copied";
        EXPECT_EQ(again, first);
        // Composited in two steps: a channel may round one unit apart.
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = expected.pixel(x, y);
                const QRgb b = first.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_LE(worst, 2);
    }
    // Both bars outlive the style deleted below, so they must let go of it first.
    plain.setStyle(nullptr);
    kept.setStyle(nullptr);
    delete style;
}

}  // namespace
