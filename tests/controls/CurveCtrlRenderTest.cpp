// What the strip chart paints: axis label texts, marker read-outs, and the colours of
// known pixels of a rendered 1200 x 700 chart (plot area 30,30 .. 1150,660).

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <algorithm>
#include <vector>

#include "controls/CurveCtrl.h"

namespace {

// Used both as the clock's current time and as the chart's start time, so label texts can be
// written out as constants.
constexpr std::int64_t START = 1709629623;  // 2024-03-05 09:07:03 UTC
constexpr QRgb GREEN = qRgb(0, 128, 0);
constexpr QRgb RED = qRgb(255, 0, 0);

// Builds the two functions the chart takes its time from: the current second and the split into
// calendar fields. UTC instead of local time keeps the labels the same in every time zone.
CurveClock UtcClock(bool conversionWorks = true) {
    return {[] { return START; },
            [conversionWorks](std::int64_t seconds, std::tm& out) {
                const auto t = static_cast<std::time_t>(seconds);
                // With conversionWorks false the && stops before gmtime_r, so out is left
                // untouched and the chart sees a failed conversion.
                return conversionWorks && gmtime_r(&t, &out) != nullptr;
            }};
}

class CurveCtrlRenderTest : public testing::Test {
protected:
    explicit CurveCtrlRenderTest(bool conversionWorks = true)
        : chart(nullptr, UtcClock(conversionWorks)) {
        chart.resize(1200, 700);
        // Qt holds back the resize event of a hidden widget until it is shown, so it is sent by
        // hand here. The button and plot rectangles the tests use depend on the size.
        QResizeEvent resized(chart.size(), QSize());
        QApplication::sendEvent(&chart, &resized);
        chart.SetYRange(-41, 110);
        chart.SetSamplePeriod(100);
        chart.Restart(START);
        chart.ShowCurve(0, QColor(GREEN));
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        // A move event names no changed button. The button held during a drag travels only in the
        // held set, which for a press includes the new button and for a release no longer does.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, chart.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(&chart, &event);
    }
    void ClickButton(CCurveCtrl::Button b) {
        const CurveRect& r = chart.ButtonRect(b);
        const QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // The press has to land within four pixels of a marker line with "Test" switched on, otherwise
    // nothing is picked and the move drags no marker.
    void DragMarker(QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // Fills the window exactly, 4096 / 8 = 512 calls, so it never shifts if it was empty before.
    // Every curve shown at that point receives the value, not just curve c.
    void FillCurve(int c, double value) {
        chart.ShowCurve(c, c == 0 ? QColor(GREEN) : QColor(RED));
        for (int j = 0; j < CCurveCtrl::CURVE_CAPACITY; j += 8)
            chart.AppendSamples(8, value, START);
    }
    // Draws the chart anew on each call, so a changed toggle or setting shows up without waiting
    // for the repaint timer.
    QRgb PixelAt(int x, int y) { return chart.RenderChart().pixel(x, y); }

    CCurveCtrl chart;
};

TEST_F(CurveCtrlRenderTest, TimeLabelsAreUnpaddedAndFortyPointNineSixSecondsApart) {
    EXPECT_EQ(chart.TimeAxisLabel(0), "2024-3-5\r\n9:7:3(0)");
    EXPECT_EQ(chart.TimeAxisLabel(1), "2024-3-5\r\n9:7:43(96)");
    // Ten labels divide 4096 samples of 100 ms, so label 9 lies 368.64 s after the start: 9:07:03
    // plus 6 min 8 s is 9:13:11, with the hundredths in brackets.
    EXPECT_EQ(chart.TimeAxisLabel(9), "2024-3-5\r\n9:13:11(64)");
    EXPECT_EQ(chart.TimeLabel(1960), "2024-3-5\r\n9:7:4(96)");

    chart.SetSamplePeriod(10);  // 4.096 s apart
    // Label 3 is 12.288 s after the start. The 288 ms are cut to 28 hundredths, not rounded to 29.
    EXPECT_EQ(chart.TimeAxisLabel(3), "2024-3-5\r\n9:7:15(28)");
}

class CurveCtrlNoLocalTimeTest : public CurveCtrlRenderTest {
protected:
    CurveCtrlNoLocalTimeTest() : CurveCtrlRenderTest(false) {}
};

TEST_F(CurveCtrlNoLocalTimeTest, FailedTimeConversionPrintsZeroDateAndMinusOneTime) {
    // The hundredths come from the millisecond offset and not from the calendar conversion, so 96
    // is still right when the date and time are not.
    EXPECT_EQ(chart.TimeAxisLabel(1), "0-0-0\r\n-1:-1:-1(96)");
}

TEST_F(CurveCtrlRenderTest, ValueLabelsStepATenthOfTheRangeFromTheBottom) {
    // The step is 151 / 10 = 15.1 and the result is cut towards zero: -41 + 15.1 = -25.9 gives -25
    // where rounding down would give -26. The top value 110 gets no label.
    const int expected[] = {-41, -25, -10, 4, 19, 34, 49, 64, 79, 94};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(chart.ValueAxisLabel(i), expected[i]) << i;
}

TEST_F(CurveCtrlRenderTest, MarkerSpanPicksItsFormatByLength) {
    // Each format's upper limit still belongs to it: 1000 ms stays in milliseconds, 60000 in
    // seconds and 3600000 in minutes, while one millisecond more than that gives hours. Fractions
    // are dropped, so 1500 ms reads 1s.
    const std::pair<int, const char*> cases[] = {
        {0, "dt=0ms"},     {1000, "dt=1000ms"},  {1500, "dt=1s"},       {60000, "dt=60s"},
        {61000, "dt=1:1"}, {3600000, "dt=60:0"}, {3600001, "dt=1:0:0"}, {3723000, "dt=1:2:3"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(CCurveCtrl::MarkerSpanText(ms), text) << ms;
}

TEST_F(CurveCtrlRenderTest, MarkerReadOutsFollowTheDraggedLines) {
    ClickButton(CCurveCtrl::BTN_TEST);
    // Rendering puts the lines in place; the drags below need them at x 1150 and y 30 to hit them.
    chart.RenderChart();  // all four lines on the top and right edges
    EXPECT_EQ(chart.MarkerSpanMs(), 0);
    DragMarker({1148, 400}, {142, 400});  // x1: 1008 pixels left of x2
    DragMarker({400, 33}, {400, 345});    // y2: half the plot down
    // 1120 columns stand for 409600 ms, so 1008 columns are 1008 * 409600 / 1120 = 368640 ms.
    EXPECT_EQ(chart.MarkerSpanMs(), 368640);
    // Line y2 moves 315 of 630 rows, half of the 151 range. The difference is y2 minus y1, 34.5 -
    // 110, hence the minus sign.
    EXPECT_DOUBLE_EQ(chart.MarkerDy(), -75.5);
}

TEST_F(CurveCtrlRenderTest, MarginsGridAndCurveHaveTheirColours) {
    FillCurve(0, 30.0);  // row 660 - trunc(71 * 630 / 151) = 363
    const QImage& image = chart.RenderChart();
    EXPECT_EQ(image.pixel(5, 5), CCurveCtrl::MARGIN_COLOR);
    EXPECT_EQ(image.pixel(2, 400), CCurveCtrl::MARGIN_COLOR);
    EXPECT_EQ(image.pixel(1175, 400), CCurveCtrl::MARGIN_COLOR);
    EXPECT_EQ(image.pixel(1150, 400), CCurveCtrl::MARGIN_COLOR);  // right is exclusive
    EXPECT_EQ(image.pixel(600, 500), CCurveCtrl::PLOT_COLOR);
    // first major grid line above the bottom: 660 - 63; dash-dot-dot from x = 30
    EXPECT_EQ(image.pixel(31, 597), CCurveCtrl::GRID_COLOR);
    EXPECT_EQ(image.pixel(34, 597), CCurveCtrl::PLOT_COLOR);
    // first dotted line: 660 - trunc(12.6); on, off, off from x = 30
    EXPECT_EQ(image.pixel(33, 648), CCurveCtrl::GRID_COLOR);
    EXPECT_EQ(image.pixel(32, 648), CCurveCtrl::PLOT_COLOR);
    // 71 * 630 / 151 is 296.2, and 660 - 296.2 = 363.8 is cut to row 363. The cut comes after the
    // subtraction.
    EXPECT_EQ(image.pixel(600, 363), GREEN);
    EXPECT_EQ(image.pixel(1148, 363), GREEN);
    // Slot 4095 maps to 1149.7 and so to column 1149, the curve's end point.
    EXPECT_EQ(image.pixel(1149, 363), CCurveCtrl::PLOT_COLOR);  // the last point is left out
    // The row above the curve stays black, which pins the line width to one pixel.
    EXPECT_EQ(image.pixel(600, 362), CCurveCtrl::PLOT_COLOR);
    // axes over the margin
    EXPECT_EQ(image.pixel(600, 660), CCurveCtrl::AXIS_COLOR);
    // The axes run just outside the plot, in row 660 and column 29, so they never hide a curve
    // pixel on the plot's border.
    EXPECT_EQ(image.pixel(29, 400), CCurveCtrl::AXIS_COLOR);

    ClickButton(CCurveCtrl::BTN_GRID);
    EXPECT_EQ(PixelAt(31, 597), CCurveCtrl::PLOT_COLOR);
}

TEST_F(CurveCtrlRenderTest, ValuesAboveTheRangeAreCutOffByTheTopMargin) {
    // (113 + 41) * 630 / 151 is 642.5, which puts the curve 13 rows above the plot's top edge at
    // 30.
    FillCurve(1, 113.0);  // row 17: inside the top margin
    // The stored point keeps its true row outside the plot. The cut happens only in the picture,
    // where the margin covers the curve.
    EXPECT_EQ(chart.Point(1, 2048).y(), 17);
    const QImage& image = chart.RenderChart();
    EXPECT_EQ(image.pixel(600, 17), CCurveCtrl::MARGIN_COLOR);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_NE(image.pixel(x, y), RED) << x << "," << y;
}

// Where the plain polyline and the chart should agree (horizontal runs and vertical
// jumps), they do; only the final point, which the chart's lines leave out, differs.
TEST_F(CurveCtrlRenderTest, CurveMatchesThePlainPolylineOfItsPoints) {
    // jumps between slots 256m and 256m + 1, which map to the same column
    for (int j = 0; j < CCurveCtrl::CURVE_CAPACITY; ++j)
        chart.AppendSamples(1, ((j - 1) / 256) % 2 ? 60.0 : 20.0, START);
    // With the grid and the box switched off, neither can add to or cover the green pixels that
    // are compared.
    ClickButton(CCurveCtrl::BTN_GRID);
    ClickButton(CCurveCtrl::BTN_INFO);
    const QImage& image = chart.RenderChart();

    std::vector<QPoint> polyline;
    for (int j = 0; j < chart.SampleCount(); ++j) polyline.push_back(chart.Point(0, j));
    QImage reference(image.size(), QImage::Format_RGB32);
    reference.fill(CCurveCtrl::PLOT_COLOR);
    {
        // The painter lives in a scope of its own so that it has finished with the image before
        // the pixels are read.
        QPainter painter(&reference);
        painter.setPen(QPen(QColor(GREEN), 1));
        painter.drawPolyline(polyline.data(), static_cast<int>(polyline.size()));
    }
    const QPoint last = polyline.back();
    int curvePixels = 0;
    for (int y = 31; y < 659; ++y)
        for (int x = 31; x < 1150; ++x) {
            if (QPoint(x, y) == last) continue;
            const bool drawn = image.pixel(x, y) == GREEN;
            ASSERT_EQ(drawn, reference.pixel(x, y) == GREEN) << x << "," << y;
            curvePixels += drawn;
        }
    // At least 1100 columns of horizontal runs plus 15 jumps. Each jump goes from row 405 (value
    // 20) to row 238 (value 60), more than 160 rows. This rules out two empty pictures passing as
    // equal.
    EXPECT_GT(curvePixels, 1100 + 15 * 160);
    EXPECT_EQ(image.pixel(last), CCurveCtrl::PLOT_COLOR);
}

TEST_F(CurveCtrlRenderTest, InfoBoxBlendsOverTheChartByItsTransparency) {
    // box pixel (2, 2) lies over black plot: 128 + (-128 * t >> 8)
    EXPECT_EQ(PixelAt(32, 32), qRgb(83, 83, 83));  // 35 %: t = 89
    chart.SetInfoTransparency(0);
    EXPECT_EQ(PixelAt(32, 32), CCurveCtrl::INFO_BACK_COLOR);
    chart.SetInfoTransparency(100);
    EXPECT_EQ(PixelAt(32, 32), CCurveCtrl::PLOT_COLOR);
    // -128 * 102 >> 8 is exactly -51, giving 77. At 35 % the product divided by 256 is -44.5, and
    // the shift rounds it down to -45, giving 83 and not 84.
    chart.SetInfoTransparency(40);
    EXPECT_EQ(PixelAt(32, 32), qRgb(77, 77, 77));  // t = 102

    ClickButton(CCurveCtrl::BTN_INFO);
    EXPECT_EQ(PixelAt(32, 32), CCurveCtrl::PLOT_COLOR);
}

TEST_F(CurveCtrlRenderTest, InfoBoxGrowsForTrackMarkersAndCurveList) {
    chart.ShowCurve(3, QColor(RED));
    // An opaque box shows its line and background colours unmixed, so the pixels can be compared
    // with the constants.
    chart.SetInfoTransparency(0);
    ClickButton(CCurveCtrl::BTN_TRACK);
    ClickButton(CCurveCtrl::BTN_TEST);
    ClickButton(CCurveCtrl::BTN_CURVE);
    // The box gets its size while the chart is drawn, so its rectangle is read only after a
    // render.
    chart.RenderChart();
    const CurveRect box = chart.InfoRect();
    EXPECT_EQ(chart.ShownCount(), 2);
    // With only its first row the box is 16 high; the track rows, the markers and two listed
    // curves bring it to 96.
    EXPECT_EQ(box.bottom - box.top, 16 * 3 + 32 + 16);
    EXPECT_EQ(box.right - box.left, 200);
    const QRgb white = CCurveCtrl::INFO_LINE_COLOR;
    const QRgb grey = CCurveCtrl::INFO_BACK_COLOR;
    // separator lines under "View" (15), the track rows (45), the markers (60) and each
    // curve (75, 90), from x 5 up to 194; the track's divider at x 100, rows 15..44
    for (int row : {15, 45, 60, 75, 90}) {
        EXPECT_EQ(PixelAt(box.left + 5, box.top + row), white) << row;
        EXPECT_EQ(PixelAt(box.left + 194, box.top + row), white) << row;
        EXPECT_EQ(PixelAt(box.left + 195, box.top + row), grey) << row;
        EXPECT_EQ(PixelAt(box.left + 3, box.top + row), grey) << row;
    }
    EXPECT_EQ(PixelAt(box.left + 100, box.top + 16), white);
    EXPECT_EQ(PixelAt(box.left + 100, box.top + 44), white);
    EXPECT_EQ(PixelAt(box.left + 100, box.top + 55), grey);
}

TEST_F(CurveCtrlRenderTest, ButtonsShowRaisedAndPressedLooks) {
    const QImage& image = chart.RenderChart();
    // "Grid" is on: black frame, dark inner frame, white inside
    EXPECT_EQ(image.pixel(1151, 30), qRgb(0, 0, 0));
    // The pressed frame ends inside the button's rectangle, whose right 1199 and bottom 60 are
    // exclusive.
    EXPECT_EQ(image.pixel(1198, 59), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1152, 31), CCurveCtrl::EDGE_OUTER_DARK);
    EXPECT_EQ(image.pixel(1154, 33), qRgb(255, 255, 255));
    // "Test" is off: light edges top and left, dark edges bottom and right
    EXPECT_EQ(image.pixel(1151, 65), CCurveCtrl::EDGE_OUTER_LIGHT);
    EXPECT_EQ(image.pixel(1152, 66), CCurveCtrl::EDGE_INNER_LIGHT);
    // The raised look reaches one pixel further than the pressed one: the outer dark edge lies on
    // the exclusive bottom 95 and right 1199 themselves, the inner one just inside.
    EXPECT_EQ(image.pixel(1160, 95), CCurveCtrl::EDGE_OUTER_DARK);
    EXPECT_EQ(image.pixel(1199, 80), CCurveCtrl::EDGE_OUTER_DARK);
    EXPECT_EQ(image.pixel(1160, 94), CCurveCtrl::EDGE_INNER_DARK);
    EXPECT_EQ(image.pixel(1198, 80), CCurveCtrl::EDGE_INNER_DARK);
    EXPECT_EQ(image.pixel(1154, 68), CCurveCtrl::BUTTON_FACE_COLOR);
}

TEST_F(CurveCtrlRenderTest, MarkersStartOnTheTopAndRightEdges) {
    ClickButton(CCurveCtrl::BTN_TEST);
    ClickButton(CCurveCtrl::BTN_INFO);
    const QImage& image = chart.RenderChart();
    // Column 1150 is already margin, yet the marker shows there, so the markers are drawn after
    // the margin.
    EXPECT_EQ(image.pixel(1150, 400), CCurveCtrl::MARKER_COLOR);
    EXPECT_EQ(image.pixel(600, 30), CCurveCtrl::MARKER_COLOR);
    EXPECT_EQ(image.pixel(600, 31), CCurveCtrl::PLOT_COLOR);
}

TEST_F(CurveCtrlRenderTest, TitleIsDrawnInItsColourAtTheTop) {
    auto titlePixels = [&] {
        const QImage& image = chart.RenderChart();
        int count = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 1200; ++x) count += image.pixel(x, y) == CCurveCtrl::TITLE_COLOR;
        return count;
    };
    // Zero without a title also proves that nothing else in the top margin uses the title colour,
    // which makes the second count meaningful.
    EXPECT_EQ(titlePixels(), 0);
    chart.SetTitle(QStringLiteral("Return air temperature"));
    EXPECT_GT(titlePixels(), 100);
}

// Arial bold 24 pixels high with characters 12 pixels wide on average: narrower than
// the face's own width, and the painted title keeps that width.
TEST_F(CurveCtrlRenderTest, TitleFontHasItsTwelvePixelAverageWidth) {
    const QFont& font = chart.TitleFont();
    EXPECT_EQ(font.pixelSize(), 24);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_EQ(QFontMetrics(font).averageCharWidth(), 12);

    const QString text = QStringLiteral("Return air temperature");
    chart.SetTitle(text);
    const QImage& image = chart.RenderChart();
    // Starting values beyond both ends let the first title pixel set both. With no title pixel at
    // all the width comes out negative and the check below fails.
    int first = image.width();
    int last = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == CCurveCtrl::TITLE_COLOR) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    // The inked width and the advance differ by the blank space beside the first and last letters,
    // hence the tolerance.
    EXPECT_NEAR(last - first + 1, advance, 4);
    EXPECT_LT(advance, 12.5 * static_cast<double>(text.size()));
}

TEST_F(CurveCtrlRenderTest, TinyChartStillPaints) {
    FillCurve(0, 30.0);
    // In the large chart the margins take 80 columns and 70 rows, more than any of these sizes
    // has, so no room is left for the plot.
    for (const QSize size : {QSize(60, 50), QSize(1, 1), QSize(0, 0)}) {
        chart.resize(size);
        const QImage& image = chart.RenderChart();
        // A QImage of size 0 x 0 is null and cannot be painted on, so the picture is never smaller
        // than one pixel.
        EXPECT_EQ(image.size(), size.expandedTo(QSize(1, 1)));
    }
}

TEST_F(CurveCtrlRenderTest, PaintCopiesThePictureToTheWindow) {
    FillCurve(0, 30.0);
    // QImage comparison needs equal formats, and grab() returns a pixmap whose format depends on
    // the platform.
    const QImage painted = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage rendered = chart.RenderChart();
    EXPECT_EQ(painted, rendered);
}

}  // namespace
