// The strip chart's data and mouse handling: the shifting sample window, the wheel
// zoom and pan, marker and box dragging, the toggles and the repaint timer. Mouse
// input goes in as real events.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <cstring>
#include <string>
#include <vector>

#include "controls/CurveCtrl.h"

namespace {

constexpr std::int64_t START = 1709629623;  // 2024-03-05 09:07:03 UTC

// Gives a time that never advances, split in UTC, so start times and labels depend neither on the
// machine's clock nor on its time zone.
CurveClock FixedClock() {
    return {[] { return START; },
            [](std::int64_t seconds, std::tm& out) {
                const auto t = static_cast<std::time_t>(seconds);
                return gmtime_r(&t, &out) != nullptr;
            }};
}

class CurveCtrlTest : public testing::Test {
protected:
    // Unlike a freshly constructed chart, this one has a value range, a 100 ms period and one
    // visible curve. The whole window then covers 4096 * 100 ms = 409.6 s.
    CurveCtrlTest() : chart(nullptr, FixedClock()) {
        chart.resize(1200, 700);                      // plot area 30,30 .. 1150,660
        QResizeEvent resized(chart.size(), QSize());  // as showing the chart would deliver it
        QApplication::sendEvent(&chart, &resized);
        chart.SetYRange(-41, 110);
        chart.SetSamplePeriod(100);
        chart.ShowCurve(0, QColor(0, 128, 0));
    }

    // One notch of a usual wheel is 120. It is passed as the angle delta, with the pixel delta
    // left empty, at a point inside the plot.
    void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier,
               Qt::MouseButtons buttons = Qt::NoButton) {
        const QPointF at(300, 300);
        QWheelEvent event(at, chart.mapToGlobal(at), QPoint(), QPoint(0, delta), buttons, mods,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &event);
    }
    // The held set describes the state after the event: a left press includes the left button, its
    // release does not, and a drag is a move that still carries it.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, chart.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(&chart, &event);
    }
    void Press(QPoint at) { Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void Release(QPoint at) { Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void Drag(QPoint at) { Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void Hover(QPoint at) { Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    void Click(QPoint at) {
        Press(at);
        Release(at);
    }
    void ClickButton(CCurveCtrl::Button b) {
        const CurveRect& r = chart.ButtonRect(b);
        Click(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    // Appends one sample per call with rising values, so in an unshifted window slot j holds first
    // + j and a later shift can be read off the values.
    void Fill(int count, double first) {
        for (int j = 0; j < count; ++j) chart.AppendSamples(1, first + j, START);
    }

    CCurveCtrl chart;
};

TEST_F(CurveCtrlTest, StartsAsConstructed) {
    CCurveCtrl fresh(nullptr, FixedClock());
    EXPECT_EQ(fresh.SampleCount(), 0);
    EXPECT_EQ(fresh.YMin(), 0);
    EXPECT_EQ(fresh.YMax(), 0);
    EXPECT_EQ(fresh.StartTime(), START);
    EXPECT_EQ(fresh.SamplePeriodMs(), 10);
    EXPECT_EQ(fresh.InfoTransparency(), 35);
    for (int c = 0; c < CCurveCtrl::CURVE_COUNT; ++c) {
        EXPECT_EQ(fresh.CurveState(c), 0);
        EXPECT_EQ(fresh.CurveName(c), QString());
        EXPECT_EQ(fresh.CurveColor(c), QColor(0, 0, 0));
    }
    // Indexed by the Button enumerators: "Grid" and "Info" start switched on, the other three off.
    const bool on[] = {true, false, false, true, false};
    for (int b = 0; b < CCurveCtrl::BUTTON_COUNT; ++b)
        EXPECT_EQ(fresh.ButtonOn(CCurveCtrl::Button(b)), on[b]);
    // The information box has no rectangle until the chart has been rendered for the first time.
    EXPECT_EQ(fresh.InfoRect(), CurveRect{});
    EXPECT_EQ(fresh.CurrentDragMode(), CCurveCtrl::DRAG_NONE);
    EXPECT_FALSE(fresh.InfoDragging());
}

TEST_F(CurveCtrlTest, PlotAndButtonRectanglesFollowTheClientSize) {
    EXPECT_EQ(chart.PlotRect(), (CurveRect{30, 30, 1150, 660}));
    // The first three buttons are 30 high and the last two 35, with gaps of 5 between them. They
    // start at 1151, one column right of the plot's exclusive edge.
    const CurveRect expected[] = {{1151, 30, 1199, 60},
                                  {1151, 65, 1199, 95},
                                  {1151, 100, 1199, 130},
                                  {1151, 135, 1199, 170},
                                  {1151, 175, 1199, 210}};
    for (int b = 0; b < CCurveCtrl::BUTTON_COUNT; ++b)
        EXPECT_EQ(chart.ButtonRect(CCurveCtrl::Button(b)), expected[b]);
}

TEST_F(CurveCtrlTest, MapsSlotsAndPixelsWithTruncation) {
    // x = trunc(j / 4096 * 1120 + 30); y = trunc(660 - (v + 41) * 630 / 151)
    EXPECT_EQ(chart.MapSample(0, -41), QPoint(30, 660));
    EXPECT_EQ(chart.MapSample(4095, 110), QPoint(1149, 30));
    EXPECT_EQ(chart.MapSample(2048, 25.5), QPoint(590, 382));
    // (200 + 41) * 630 / 151 is 1005.5, and 660 - 1005.5 = -345.5 is cut towards zero to -345.
    // Nothing is clamped here; hiding such points is left to the painting.
    EXPECT_EQ(chart.MapSample(10, 200), QPoint(32, -345));  // outside the range maps outside
    EXPECT_EQ(chart.SlotTimeMs(30), 0);
    // Column 142 is 112 pixels into the plot, a tenth of its 1120, and so a tenth of 409600 ms.
    EXPECT_EQ(chart.SlotTimeMs(142), 40960);
    EXPECT_EQ(chart.SlotTimeMs(31), 365);  // 409600 / 1120 = 365.7
    EXPECT_DOUBLE_EQ(chart.ValueAtRow(660), -41.0);
    EXPECT_DOUBLE_EQ(chart.ValueAtRow(30), 110.0);
}

TEST_F(CurveCtrlTest, AppendingToAnEmptyChartKeepsTheStartTime) {
    // The time passed in lies 500 s after the start, but it is not used as long as the samples fit
    // into the window.
    chart.AppendSamples(10, 21.5, START + 500);
    EXPECT_EQ(chart.SampleCount(), 10);
    EXPECT_EQ(chart.StartTime(), START);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(chart.Value(0, j), 21.5);
        EXPECT_EQ(chart.Point(0, j), chart.MapSample(j, 21.5));
    }
    EXPECT_EQ(chart.Value(0, 10), 0.0);
    EXPECT_EQ(chart.Value(1, 0), 0.0);  // hidden curves receive nothing
    EXPECT_TRUE(chart.IsDirty());
}

TEST_F(CurveCtrlTest, AppendingPastTheEndShiftsTheWindowAndMovesTheStartTime) {
    chart.ShowCurve(2, QColor(255, 0, 0));
    Fill(4090, 0.0);  // slot j holds j
    ASSERT_EQ(chart.SampleCount(), 4090);
    ASSERT_EQ(chart.StartTime(), START);

    // 4090 + 10 is 4 more than the window holds, so everything moves 4 slots to the left and the
    // first 4 values drop out.
    chart.AppendSamples(10, -7.0, START + 1000);
    EXPECT_EQ(chart.SampleCount(), 4096);
    // The passed time belongs to the right end of the window. The start lies 409.6 s earlier,
    // counted in whole seconds as 409.
    EXPECT_EQ(chart.StartTime(), START + 1000 - 409);
    for (int c : {0, 2}) {
        EXPECT_EQ(chart.Value(c, 0), 4.0);
        EXPECT_EQ(chart.Value(c, 4085), 4089.0);
        EXPECT_EQ(chart.Value(c, 4086), -7.0);
        EXPECT_EQ(chart.Value(c, 4095), -7.0);
        // A shifted point keeps its value but needs the column of its new slot, so the cached
        // points are compared with a fresh mapping.
        EXPECT_EQ(chart.Point(c, 0), chart.MapSample(0, 4.0));
        EXPECT_EQ(chart.Point(c, 4085), chart.MapSample(4085, 4089.0));
        EXPECT_EQ(chart.Point(c, 4095), chart.MapSample(4095, -7.0));
    }

    chart.AppendSamples(10, 3.0, START + 2000);  // full: shifts by 10
    EXPECT_EQ(chart.SampleCount(), 4096);
    EXPECT_EQ(chart.StartTime(), START + 2000 - 409);
    // Slot 0 held 4 after the first shift; ten slots further on was the value 14.
    EXPECT_EQ(chart.Value(0, 0), 14.0);
    EXPECT_EQ(chart.Value(0, 4075), 4089.0);
    // The ten samples of -7 moved from slots 4086..4095 to 4076..4085, which frees the end for the
    // new ones.
    EXPECT_EQ(chart.Value(0, 4076), -7.0);
    EXPECT_EQ(chart.Value(0, 4085), -7.0);
    EXPECT_EQ(chart.Value(0, 4086), 3.0);
    EXPECT_EQ(chart.Point(0, 4075), chart.MapSample(4075, 4089.0));
    EXPECT_EQ(chart.Value(1, 0), 0.0);  // hidden: neither shifted nor extended
}

TEST_F(CurveCtrlTest, MoreThanAWindowOfSamplesFillsEverySlot) {
    Fill(100, 0.0);
    // Only 4096 of the 5000 samples can be kept. None of the 100 old values may survive, and no
    // write may go past the last slot.
    chart.AppendSamples(5000, 9.0, START + 10);
    EXPECT_EQ(chart.SampleCount(), 4096);
    EXPECT_EQ(chart.Value(0, 0), 9.0);
    EXPECT_EQ(chart.Value(0, 4095), 9.0);
    EXPECT_EQ(chart.Point(0, 0), chart.MapSample(0, 9.0));
}

TEST_F(CurveCtrlTest, RestartAndClearDropTheSamplesWithoutRepaint) {
    Fill(20, 1.0);
    // The dirty flag is cleared by the chart's timer, which runs only while events are processed;
    // qWaitFor does that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
    chart.Restart(START + 77);
    EXPECT_EQ(chart.SampleCount(), 0);
    EXPECT_EQ(chart.StartTime(), START + 77);
    Fill(5, 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
    // The flag is clean at this point, so if clearing the samples or setting the period asked for
    // a repaint, the last check would see it.
    chart.ClearSamples();
    chart.SetSamplePeriod(250);
    EXPECT_EQ(chart.SampleCount(), 0);
    EXPECT_EQ(chart.SamplePeriodMs(), 250);
    EXPECT_FALSE(chart.IsDirty());
}

TEST_F(CurveCtrlTest, CurveNamesAreFormattedAndCutOnACharacterBoundary) {
    chart.SetCurveName(3, "%s %d", "Return air", 2);
    EXPECT_EQ(chart.CurveName(3), "Return air 2");

    const std::string exact(31, 'a');
    // 31 bytes is the longest name kept; the two characters added below are cut off.
    chart.SetCurveName(0, "%s", exact.c_str());
    EXPECT_EQ(chart.CurveName(0).toStdString(), exact);
    chart.SetCurveName(0, "%s", (exact + "bc").c_str());
    EXPECT_EQ(chart.CurveName(0).toStdString(), exact);

    // ten three-byte characters plus "x": 31 bytes fit; one more character does not
    const std::string wen = "\xE6\x96\x87";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += wen;
    // Eleven characters take 33 bytes. A cut at 31 would leave one byte of the eleventh, so the
    // name goes back to the end of the tenth, at 30.
    chart.SetCurveName(1, "%s%s", ten.c_str(), wen.c_str());
    EXPECT_EQ(chart.CurveName(1).toStdString(), ten);  // 30 bytes, not a broken 31st
    // The one-byte "x" moves the character boundary to exactly 31, so this time the full length is
    // used.
    chart.SetCurveName(1, "x%s%s", ten.c_str(), wen.c_str());
    EXPECT_EQ(chart.CurveName(1).toStdString(), "x" + ten);

    const char* format = "%s";
    // Only the format string is interpreted. Percent signs inside an argument are copied as they
    // are.
    chart.SetCurveName(2, format, "%n%s%d");  // user text stays text
    EXPECT_EQ(chart.CurveName(2), "%n%s%d");
}

TEST_F(CurveCtrlTest, OutOfRangeCurveIndexChangesNothing) {
    // The setup has already marked the chart dirty. The flag has to be clean first, or the check
    // below could not tell whether the refused calls touched it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
    chart.SetCurveName(8, "%s", "nobody");
    chart.ShowCurve(8, Qt::red);
    chart.SetCurveName(-1, "%s", "nobody");
    EXPECT_FALSE(chart.IsDirty());
    for (int c = 0; c < CCurveCtrl::CURVE_COUNT; ++c) EXPECT_EQ(chart.CurveName(c), QString());
}

// One turn of the wheel from the range -41..110 and the range expected afterwards; what names the
// case in a failure message.
struct WheelCase {
    const char* what;
    int delta;
    Qt::KeyboardModifiers mods;
    Qt::MouseButtons buttons;
    int expectMin;
    int expectMax;
};

TEST_F(CurveCtrlTest, WheelZoomsAboutZeroWithCtrlAndPansWithoutKeys) {
    // Zooming halves or doubles both ends with integer division, so -41 / 2 gives -20 and 110 / 2
    // gives 55. Panning moves both ends by 3 and keeps the span of 151.
    const WheelCase cases[] = {
        {"ctrl forward zooms in", 120, Qt::ControlModifier, Qt::NoButton, -20, 55},
        {"ctrl back zooms out", -120, Qt::ControlModifier, Qt::NoButton, -82, 220},
        {"ctrl with shift and a button still zooms", -120, Qt::ControlModifier | Qt::ShiftModifier,
         Qt::RightButton, -82, 220},
        {"plain forward pans up", 120, Qt::NoModifier, Qt::NoButton, -38, 113},
        {"plain back pans down", -120, Qt::NoModifier, Qt::NoButton, -44, 107},
        {"shift alone does nothing", 120, Qt::ShiftModifier, Qt::NoButton, -41, 110},
        {"a held button does nothing", 120, Qt::NoModifier, Qt::LeftButton, -41, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chart.SetYRange(-41, 110);
        // Carries out the rescale left over from the previous case, so that RescalePending() below
        // speaks only for this wheel turn.
        chart.RenderChart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
        Wheel(c.delta, c.mods, c.buttons);
        EXPECT_EQ(chart.YMin(), c.expectMin);
        EXPECT_EQ(chart.YMax(), c.expectMax);
        // Every case that changes the range also moves its lower end, so comparing that one value
        // is enough.
        const bool changed = c.expectMin != -41;
        EXPECT_EQ(chart.IsDirty(), changed);
        EXPECT_EQ(chart.RescalePending(), changed);
    }
}

TEST_F(CurveCtrlTest, ZoomStopsAtTenTimesTheSetRangeAndAtAnEmptyRange) {
    // Three doublings give -41 * 8 = -328 and 110 * 8 = 880. The span of 1208 is still below ten
    // times the set span, 1510.
    for (int i = 0; i < 3; ++i) Wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(chart.YMin(), -328);
    EXPECT_EQ(chart.YMax(), 880);
    Wheel(-120, Qt::ControlModifier);  // span 2416 >= 1510: refused
    EXPECT_EQ(chart.YMin(), -328);
    EXPECT_EQ(chart.YMax(), 880);

    chart.SetYRange(-41, 110);
    // Halving with truncation runs -41, -20, -10, -5, -2, -1, 0 at the bottom and 110, 55, 27, 13,
    // 6, 3, 1 at the top.
    for (int i = 0; i < 6; ++i) Wheel(120, Qt::ControlModifier);
    EXPECT_EQ(chart.YMin(), 0);
    EXPECT_EQ(chart.YMax(), 1);
    Wheel(120, Qt::ControlModifier);  // 0..0 would divide by zero: refused
    EXPECT_EQ(chart.YMin(), 0);
    EXPECT_EQ(chart.YMax(), 1);
}

TEST_F(CurveCtrlTest, ZoomRemapsTheCachedPointsAtTheNextPaint) {
    Fill(50, 10.0);
    Wheel(120, Qt::ControlModifier);
    // The wheel changes the range at once but leaves the cached points on the old scale; the next
    // render maps them again and clears the flag.
    ASSERT_TRUE(chart.RescalePending());
    chart.RenderChart();
    EXPECT_FALSE(chart.RescalePending());
    // Slot 40 holds 10 + 40 = 50, mapped with the halved range -20..55.
    EXPECT_EQ(chart.Point(0, 40), chart.MapSample(40, 50.0));
}

TEST_F(CurveCtrlTest, TogglesFlipOnClicksAndOnlyThere) {
    ClickButton(CCurveCtrl::BTN_INFO);
    EXPECT_FALSE(chart.ButtonOn(CCurveCtrl::BTN_INFO));
    ClickButton(CCurveCtrl::BTN_INFO);
    EXPECT_TRUE(chart.ButtonOn(CCurveCtrl::BTN_INFO));
    for (auto b : {CCurveCtrl::BTN_GRID, CCurveCtrl::BTN_TEST, CCurveCtrl::BTN_TRACK,
                   CCurveCtrl::BTN_CURVE}) {
        const bool before = chart.ButtonOn(b);
        ClickButton(b);
        EXPECT_NE(chart.ButtonOn(b), before) << b;
    }
    // the gap between "Grid" and "Test", and the right mouse button, flip nothing
    Click(QPoint(1170, 62));
    // The point lies on "Grid", so only the button used can keep it from toggling.
    Mouse(QEvent::MouseButtonPress, QPoint(1170, 45), Qt::RightButton, Qt::RightButton);
    // Both were clicked exactly once above, so "Grid" has gone from on to off and "Test" from off
    // to on. Another flip from the last two inputs would show here.
    EXPECT_FALSE(chart.ButtonOn(CCurveCtrl::BTN_GRID));
    EXPECT_TRUE(chart.ButtonOn(CCurveCtrl::BTN_TEST));
}

TEST_F(CurveCtrlTest, MarkerLinesArePickedWithinFourPixelsOnlyWithTestOn) {
    chart.RenderChart();  // markers start on the plot's top and right edges
    ClickButton(CCurveCtrl::BTN_TEST);
    chart.RenderChart();
    EXPECT_EQ(chart.MarkerX1(), 1150);
    EXPECT_EQ(chart.MarkerY1(), 30);

    Hover(QPoint(600, 400));
    // 1150 - 1145 = 5, one pixel beyond the reach of four.
    Press(QPoint(1145, 400));  // 5 pixels left of both vertical lines
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_NONE);
    Release(QPoint(1145, 400));

    // Both vertical lines still lie on column 1150, so the order in which they are tested decides
    // which one is picked.
    Press(QPoint(1147, 400));  // 3 pixels: marker line 1 comes first
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_X1);
    // A vertical line takes only the x of the mouse. The change in y from 400 to 380 moves
    // nothing.
    Drag(QPoint(700, 380));
    EXPECT_EQ(chart.MarkerX1(), 700);
    EXPECT_EQ(chart.MarkerX2(), 1150);
    Release(QPoint(700, 380));
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_NONE);

    // 34 - 30 = 4 is the largest distance that still picks. Both horizontal lines are in reach,
    // and here the second one wins.
    Press(QPoint(400, 34));  // horizontal lines: markerY2 before markerY1
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_Y2);
    Drag(QPoint(420, 300));
    EXPECT_EQ(chart.MarkerY2(), 300);
    EXPECT_EQ(chart.MarkerY1(), 30);
    Release(QPoint(420, 300));

    ClickButton(CCurveCtrl::BTN_TEST);  // off: the same click picks nothing
    // Two pixels from the x1 line at 700 and right on the y2 line at 300, so this press would pick
    // a line if "Test" were on.
    Press(QPoint(702, 300));
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_NONE);
    Drag(QPoint(800, 300));
    EXPECT_EQ(chart.MarkerX1(), 700);
}

TEST_F(CurveCtrlTest, ReleaseOutsideTheChartKeepsTheDragGoing) {
    ClickButton(CCurveCtrl::BTN_TEST);
    chart.RenderChart();
    Press(QPoint(1148, 300));
    ASSERT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_X1);
    // x 1300 lies beyond the 1200 pixel wide control. Such a release is ignored, and the line
    // stays attached to the mouse.
    Release(QPoint(1300, 300));  // outside the control
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_X1);
    Drag(QPoint(500, 300));
    EXPECT_EQ(chart.MarkerX1(), 500);
    // x 1160 is still inside the control but right of the plot's edge at 1150, so the drag goes on
    // without moving the line.
    Drag(QPoint(1160, 300));  // outside the plot: nothing moves
    EXPECT_EQ(chart.MarkerX1(), 500);
    Release(QPoint(500, 300));
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_NONE);
}

TEST_F(CurveCtrlTest, InfoBoxIsDraggedAndClampedToThePlot) {
    chart.RenderChart();
    ASSERT_EQ(chart.InfoRect(), (CurveRect{30, 30, 230, 46}));

    Hover(QPoint(100, 40));
    // The grab point is kept relative to the box: 70 right of and 10 below its corner at 30,30.
    // Later moves place the corner by these offsets.
    Press(QPoint(100, 40));
    EXPECT_TRUE(chart.InfoDragging());
    Drag(QPoint(400, 600));
    // The corner would be at 450 - 70 = 380 and 655 - 10 = 645. The 16 high box would end at 661,
    // so its top is set back to 644.
    Drag(QPoint(450, 655));  // box top at 645: its bottom would pass the plot's bottom
    Release(QPoint(450, 655));
    EXPECT_FALSE(chart.InfoDragging());
    chart.RenderChart();
    EXPECT_EQ(chart.InfoRect(), (CurveRect{380, 644, 580, 660}));

    Hover(QPoint(500, 650));
    Press(QPoint(500, 650));
    // Grabbed 120 right of and 6 below the corner, the box would start at 1029 and end at 1229. It
    // is pushed back to 950..1150, while its top follows to 40 - 6 = 34.
    Drag(QPoint(1149, 40));  // right edge would pass the plot's right
    Release(QPoint(1149, 40));
    chart.RenderChart();
    EXPECT_EQ(chart.InfoRect(), (CurveRect{950, 34, 1150, 50}));

    Hover(QPoint(1000, 40));
    Press(QPoint(1000, 40));
    // The offsets are now 50 and 6, so the top would be at 25, above the plot's 30, while the left
    // edge moves freely to 850.
    Drag(QPoint(900, 31));  // top above the plot: it jumps back to the top edge
    Release(QPoint(900, 31));
    chart.RenderChart();
    EXPECT_EQ(chart.InfoRect(), (CurveRect{850, 30, 1050, 46}));
}

TEST_F(CurveCtrlTest, CursorFollowsTheMouseInsideThePlotOnly) {
    Hover(QPoint(200, 300));
    EXPECT_EQ(chart.CursorPos(), QPoint(200, 300));
    // Column 10 is in the left margin and row 665 below the plot. Both moves leave the last
    // position inside the plot in place.
    Hover(QPoint(10, 300));
    Hover(QPoint(200, 665));
    EXPECT_EQ(chart.CursorPos(), QPoint(200, 300));
}

// Through the window system: press, move with the button held, release.
TEST_F(CurveCtrlTest, DragsWorkThroughTheWindowSystem) {
    chart.show();
    // Input sent before the window is exposed may get lost, so the clicks wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    const CurveRect& test = chart.ButtonRect(CCurveCtrl::BTN_TEST);
    QTest::mouseClick(&chart, Qt::LeftButton, Qt::NoModifier,
                      QPoint(test.left + 10, test.top + 10));
    ASSERT_TRUE(chart.ButtonOn(CCurveCtrl::BTN_TEST));
    chart.RenderChart();
    // Three pixels left of the x1 line, which the render has just placed on the plot's right edge.
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(1147, 300));
    QTest::mouseMove(&chart, QPoint(600, 320));
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(600, 320));
    EXPECT_EQ(chart.MarkerX1(), 600);
    EXPECT_EQ(chart.CurrentDragMode(), CCurveCtrl::DRAG_NONE);
    EXPECT_EQ(chart.CursorPos(), QPoint(600, 320));
}

// Counts the paints and timer ticks a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    int ticks = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        if (event->type() == QEvent::Timer) ++ticks;
        // Returning false passes the event on, so the chart paints and ticks as it does without
        // the filter.
        return false;
    }
};

TEST_F(CurveCtrlTest, TimerRepaintsOnlyWhenDirtyAndCoalescesBursts) {
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    PaintCounter counter;
    chart.installEventFilter(&counter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
    // Gives paints caused by showing the window time to arrive before the counter is set to zero.
    QTest::qWait(40);
    counter.paints = 0;

    // No events are processed inside the loop, so the timer cannot fire between the calls and all
    // 50 changes wait for a single repaint.
    for (int i = 0; i < 50; ++i) chart.AppendSamples(1, i, START);
    EXPECT_EQ(counter.paints, 0);  // setters never paint
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 1; }, 2000));
    EXPECT_EQ(counter.paints, 1);
    EXPECT_FALSE(chart.IsDirty());
    // Counting starts only after the repaint. From here on not even one tick is allowed, so the
    // timer has to stop once nothing is dirty.
    counter.ticks = 0;
    QTest::qWait(100);  // ten periods with nothing to paint
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(counter.ticks, 0) << "an idle chart must not wake the program";
    chart.removeEventFilter(&counter);
}

// Records where the chart is painted.
class PaintRecorder : public QObject {
public:
    QRegion painted;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        ++paints;
        // Adds up the regions of all paints, since the change may reach the window in more than
        // one paint event. The cast relies on the type check above.
        painted |= static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// New samples at the right end repaint their stretch of the curve, and the window then
// shows the whole picture; a shift of a full window repaints everything.
TEST_F(CurveCtrlTest, NewSamplesRepaintOnlyTheirStretchUntilTheWindowShifts) {
    Fill(100, -20.0);  // -20 .. 79
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
    QTest::qWait(40);
    PaintRecorder recorder;
    chart.installEventFilter(&recorder);

    chart.AppendSamples(10, 60.0, START + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.paints > 0; }, 2000));
    const QRect stretch = recorder.painted.boundingRect();
    // The stretch starts at the last old sample, slot 99, because the first new line segment
    // begins there and not at slot 100.
    const QPoint last = chart.Point(0, 99);
    const QPoint newest = chart.Point(0, 109);
    EXPECT_TRUE(stretch.contains(last) && stretch.contains(newest));
    // Slot 99 lies in column 57 and slot 109 in column 59, so at most 7 columns may be repainted;
    // the 5 leaves room for the line width and rounding.
    EXPECT_LE(stretch.width(), newest.x() - last.x() + 5);
    EXPECT_LE(stretch.height(), std::abs(newest.y() - last.y()) + 5);
    // Reads the window's content back from the screen. grab() would make the chart paint again and
    // could hide a wrong partial repaint.
    const QImage shown =
        chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, chart.RenderChart()) << "the window matches a picture drawn in full";

    // Fills the window to its last slot, so the next ten samples cannot be added at the end
    // without shifting all the others.
    Fill(CCurveCtrl::CURVE_CAPACITY, 30.0);
    QTest::qWait(40);
    // Forgets the paints caused by filling; only those of the shifting call are to be measured.
    recorder.painted = QRegion();
    chart.AppendSamples(10, 40.0, START + 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.painted.isEmpty(); }, 2000));
    EXPECT_EQ(recorder.painted.boundingRect(), chart.rect()) << "every point moved left";
    chart.removeEventFilter(&recorder);
}

// A stretch drawn on its own must leave the picture exactly as a whole drawing: under
// the information box and the markers, and where a later curve covers an earlier one.
TEST_F(CurveCtrlTest, NewStretchesDrawnAloneMatchAWholeDrawing) {
    chart.ShowCurve(1, QColor(200, 0, 200));
    ClickButton(CCurveCtrl::BTN_TEST);
    ClickButton(CCurveCtrl::BTN_TRACK);
    ClickButton(CCurveCtrl::BTN_CURVE);
    Fill(60, 0.0);  // clear of the value axis, where the axis is drawn again with the curve
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart.IsDirty(); }, 2000));
    // Showing the window has already painted the whole picture, so only whole paints after this
    // point count against the limit.
    const int wholeBefore = chart.WholePaints();
    constexpr int kSamples = 150;
    // The value falls from 95 to -25 and climbs back once every 40 samples. With the 60 already
    // there, 210 samples stay far below 4096, so the window never shifts.
    for (int i = 0; i < kSamples; ++i) {
        // Up and down across the whole range, through the box at the top left.
        const double value = -25.0 + 120.0 * std::abs((i % 40) - 20) / 20.0;
        chart.AppendSamples(1, value, START + 100 * i);
        // Paints at once without waiting for the timer, so each sample is drawn as a stretch of
        // its own and not merged with the next ones.
        chart.repaint();
        // Comparing after every tenth sample makes 15 comparisons and lets ten stretches build up
        // on each other in between.
        if (i % 10 != 9) continue;
        const QImage shown = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown, chart.RenderChart().convertToFormat(QImage::Format_RGB32))
            << "after sample " << i;
    }
    // At least 130 stretch paints are required. Without this check a chart that repaints
    // everything each time would pass the picture comparison as well.
    EXPECT_GE(chart.StretchPaints(), kSamples - 20);
    EXPECT_LE(chart.WholePaints() - wholeBefore, 20);
}

}  // namespace
