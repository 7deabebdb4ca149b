// The text progress bar: bar length from its own range, the centred percentage in two
// colours, repaint only when the bar length in pixels changes.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include "controls/TextProgressCtrl.h"

namespace {

// Checks the control's painting pixel by pixel and its repaints by counting paint events. Each
// picture is rendered over magenta, a colour that marks what the control left alone, and compared
// with the bar and track colours taken from its palette. The fixture's bar is 200 pixels wide with
// a range of 0 to 1000, so five steps of position make one pixel of bar.
const QColor UNPAINTED(255, 0, 255);

// Only what the control paints itself, over magenta.
QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(UNPAINTED);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

int CountColour(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    // QRect's bottom and right are the last row and column inside it, hence the <=. Blended glyph
    // edges match neither plain colour and are not counted.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) ++count;
    return count;
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

class TextProgress : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(200, 20);
        QFont font = bar.font();
        // A size in pixels keeps the text equally large at any screen resolution.
        font.setPixelSize(16);
        font.setBold(true);
        bar.setFont(font);
        bar.SetRange(0, 1000);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        // Installed after the window is exposed, so that the first paint on showing is not
        // counted.
        bar.installEventFilter(&counter);
    }

    CTextProgressCtrl bar;
    PaintCounter counter;
    // Initialised from bar, which must therefore stay declared above the colours.
    const QColor barColour = bar.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor trackColour = bar.palette().color(QPalette::Active, QPalette::Base);
};

TEST_F(TextProgress, HalfBarAtHalfRangeWithACentredTwoColourPercentage) {
    // SetPos returns the position it replaces. 500 of 1000 fills 100 of the 200 pixels: columns 0
    // to 99 are bar, and the track starts at 100.
    EXPECT_EQ(bar.SetPos(500), 0);
    EXPECT_EQ(bar.Text(), "50%");
    const QImage image = Render(bar);
    EXPECT_EQ(image.pixelColor(2, 2), barColour);
    EXPECT_EQ(image.pixelColor(99, 2), barColour);
    EXPECT_EQ(image.pixelColor(100, 2), trackColour);
    EXPECT_EQ(image.pixelColor(197, 17), trackColour);
    // The text straddles the split: glyph pixels on both sides near the centre, drawn
    // towards the other side's colour, and plain fills away from it.
    const QRect leftOfSplit(70, 0, 30, 20), rightOfSplit(100, 0, 30, 20);
    const int area = 30 * 20;
    // What is not plain fill must be glyph pixels. Track colour left of the split and bar colour
    // right of it, checked below, show that the text changes colour at the split, even within a
    // character.
    EXPECT_GT(area - CountColour(image, leftOfSplit, barColour), 10);
    EXPECT_GT(area - CountColour(image, rightOfSplit, trackColour), 10);
    EXPECT_GT(CountColour(image, leftOfSplit, trackColour), 0);
    EXPECT_GT(CountColour(image, rightOfSplit, barColour), 0);
    EXPECT_EQ(CountColour(image, QRect(0, 0, 60, 20), barColour), 60 * 20);
    EXPECT_EQ(CountColour(image, QRect(140, 0, 60, 20), trackColour), 60 * 20);
}

// The window border is drawn around the client area; the bar's length is taken from the
// client width inside it.
TEST_F(TextProgress, BorderFramesTheClientAreaThatTheBarFills) {
    bar.SetBorder(true);
    bar.SetPos(500);
    const QImage image = Render(bar);
    const QColor frame = bar.palette().color(QPalette::WindowText);
    // If the frame shared a colour with a fill, the counts below could not tell them apart.
    ASSERT_NE(frame, barColour);
    ASSERT_NE(frame, trackColour);
    EXPECT_EQ(CountColour(image, QRect(0, 0, 200, 1), frame), 200);
    EXPECT_EQ(CountColour(image, QRect(0, 19, 200, 1), frame), 200);
    EXPECT_EQ(CountColour(image, QRect(0, 0, 1, 20), frame), 20);
    EXPECT_EQ(CountColour(image, QRect(199, 0, 1, 20), frame), 20);
    EXPECT_EQ(bar.LastBarWidth(), 99);  // half of the 198 client pixels
    // The client area starts at (1, 1), so the 99 bar pixels are columns 1 to 99.
    EXPECT_EQ(image.pixelColor(1, 1), barColour);
    EXPECT_EQ(image.pixelColor(99, 1), barColour);
    EXPECT_EQ(image.pixelColor(100, 1), trackColour);
    EXPECT_EQ(image.pixelColor(198, 18), trackColour);
}

TEST_F(TextProgress, PercentageRoundsToTheNearestWholeNumber) {
    const struct {
        int pos;
        const char* text;
    } cases[] = {{0, "0%"}, {333, "33%"}, {335, "34%"}, {999, "100%"}, {1500, "150%"}};
    for (const auto& c : cases) {
        bar.SetPos(c.pos);
        EXPECT_EQ(bar.Text(), c.text) << c.pos;
    }
}

TEST_F(TextProgress, RepaintsOnlyWhenTheBarLengthChanges) {
    EXPECT_EQ(bar.SetPos(500), 0);
    // No event loop has run since SetPos, so the paint happened inside the call.
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(bar.SetPos(502), 500);  // still 100 pixels
    EXPECT_EQ(counter.paints, 1);
    bar.SetPos(505);  // 101 pixels
    EXPECT_EQ(counter.paints, 2);
    EXPECT_EQ(bar.LastBarWidth(), 101);
    bar.resize(300, 20);
    // Lets the resize's own paint pass, so that the next one counted comes from SetPos.
    QTest::qWait(1);
    const int afterResize = counter.paints;
    bar.SetPos(505);  // same position, but the resize forgot the length
    EXPECT_EQ(counter.paints, afterResize + 1);
    // 505 of 1000 on 300 pixels is 151.5: the length is cut down, not rounded.
    EXPECT_EQ(bar.LastBarWidth(), 151);
}

TEST_F(TextProgress, EmptyRangeDrawsNothing) {
    bar.SetRange(10, 10);
    bar.SetPos(10);
    const QImage image = Render(bar);
    // Magenta everywhere: with a span of zero, not even the track is painted.
    EXPECT_EQ(CountColour(image, image.rect(), UNPAINTED), image.width() * image.height());
}

TEST_F(TextProgress, VerticalBarGrowsUpward) {
    CTextProgressCtrl vertical;
    vertical.setOrientation(Qt::Vertical);
    vertical.resize(20, 200);
    vertical.SetRange(0, 1000);
    vertical.SetPos(250);
    const QImage image = Render(vertical);
    // 250 of 1000 fills 50 of the 200 rows, counted from the bottom: rows 150 to 199.
    EXPECT_EQ(image.pixelColor(2, 199), barColour);
    EXPECT_EQ(image.pixelColor(2, 150), barColour);
    EXPECT_EQ(image.pixelColor(2, 149), trackColour);
    EXPECT_EQ(image.pixelColor(2, 2), trackColour);
}

}  // namespace
