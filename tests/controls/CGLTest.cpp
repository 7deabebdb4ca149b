// The chart's drawing surface: exact Bresenham pixels with the end point left out,
// clipping that agrees with the unclipped walk, and the byte-wise box blend.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "controls/CGL.h"

namespace {

constexpr QRgb INK = qRgb(255, 255, 255);
constexpr QRgb PAPER = qRgb(0, 0, 0);

using Pixels = std::set<std::pair<int, int>>;

Pixels InkedPixels(const CGL& gl, int offsetX = 0, int offsetY = 0) {
    Pixels inked;
    for (int y = 0; y < gl.Height(); ++y)
        for (int x = 0; x < gl.Width(); ++x)
            if (gl.Pixel(x, y) == INK) inked.insert({x - offsetX, y - offsetY});
    return inked;
}

Pixels DrawLine(int width, int height, QPoint from, QPoint to) {
    CGL gl;
    gl.Create(width, height);
    gl.FillAll(PAPER);
    gl.SetLineColor(INK);
    gl.MoveTo(from.x(), from.y());
    gl.PixelLineTo(to.x(), to.y());
    EXPECT_EQ(gl.PenPos(), to);
    return InkedPixels(gl);
}

struct LineCase {
    QPoint from;
    QPoint to;
    Pixels expected;
};

TEST(CGLPixelLineTo, WritesBresenhamPixelsWithoutTheEndPoint) {
    const std::vector<LineCase> cases = {
        // flat: y steps when twice the error reaches dx
        {{1, 1}, {8, 4}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}}},
        // steep: the roles of x and y exchanged
        {{1, 1}, {3, 8}, {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {3, 7}}},
        // steep, drawn upwards and to the left
        {{3, 8}, {1, 1}, {{3, 8}, {3, 7}, {2, 6}, {2, 5}, {2, 4}, {2, 3}, {1, 2}}},
        // diagonal takes the steep branch
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        // horizontal and vertical
        {{5, 2}, {1, 2}, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
        {{4, 0}, {4, 3}, {{4, 0}, {4, 1}, {4, 2}}},
        // zero length draws nothing
        {{2, 2}, {2, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.from.x() << "," << c.from.y() << ")->("
                                        << c.to.x() << "," << c.to.y() << ")");
        EXPECT_EQ(DrawLine(12, 10, c.from, c.to), c.expected);
    }
}

TEST(CGLPixelLineTo, WritesTheColourBytesAndKeepsTheFourthByte) {
    CGL gl;
    gl.Create(4, 2);
    gl.FillAll(PAPER);
    gl.SetLineColor(qRgb(0x12, 0x34, 0x56));
    gl.MoveTo(0, 1);
    gl.PixelLineTo(3, 1);
    const uchar* row = gl.Image().constScanLine(1);
    EXPECT_EQ(row[0], 0x56);  // blue
    EXPECT_EQ(row[1], 0x34);  // green
    EXPECT_EQ(row[2], 0x12);  // red
    EXPECT_EQ(row[3], 0xFF);
    EXPECT_EQ(gl.Pixel(3, 1), PAPER);
    EXPECT_EQ(gl.Pixel(0, 0), PAPER);
}

// A surface that sees only a window of a line must show exactly the pixels the whole
// line has in that window, however far off the surface its ends lie.
TEST(CGLPixelLineTo, ClippingAgreesWithTheWholeLine) {
    constexpr int big = 600;
    constexpr int offset = 250;
    constexpr int windowW = 60;
    constexpr int windowH = 45;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-offset, big - offset - 1);
    for (int trial = 0; trial < 300; ++trial) {
        const QPoint from(coordinate(random), coordinate(random));
        const QPoint to(coordinate(random), coordinate(random));
        Pixels whole;
        for (const auto& [x, y] :
             DrawLine(big, big, from + QPoint(offset, offset), to + QPoint(offset, offset)))
            if (x >= offset && x < offset + windowW && y >= offset && y < offset + windowH)
                whole.insert({x - offset, y - offset});
        EXPECT_EQ(DrawLine(windowW, windowH, from, to), whole)
            << "(" << from.x() << "," << from.y() << ")->(" << to.x() << "," << to.y() << ")";
    }
}

TEST(CGLPixelLineTo, LineToAFarPointDrawsOnlyItsVisiblePart) {
    const Pixels drawn = DrawLine(8, 6, {3, 4}, {3, -2000000000});
    EXPECT_EQ(drawn, (Pixels{{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}}));
    EXPECT_TRUE(DrawLine(8, 6, {-5, -1}, {20, -9}).empty());
}

TEST(CGLPatternLineTo, RepeatsTheOnOffRunsFromTheStart) {
    CGL gl;
    gl.Create(12, 1);
    gl.FillAll(PAPER);
    gl.SetLineColor(INK);
    constexpr std::uint8_t dashDotDot[] = {4, 2, 1, 2, 1, 2};
    gl.MoveTo(0, 0);
    gl.PatternLineTo(12, 0, dashDotDot);
    QString seen;
    for (int x = 0; x < 12; ++x) seen += gl.Pixel(x, 0) == INK ? '#' : '.';
    EXPECT_EQ(seen, "####..#..#..");
}

struct BlendCase {
    int transparency;
    QRgb expected;
};

TEST(CGLBlendOnto, MixesEachColourByteWithTheTruncatedWeight) {
    const QRgb source = qRgb(200, 100, 50);
    const QRgb destination = qRgb(10, 20, 250);
    // 40 % gives t = 102: 200 + (-190 * 102 >> 8) = 124, 100 + (-80 * 102 >> 8) = 68,
    // 50 + (200 * 102 >> 8) = 129; the shift rounds negative products down.
    const std::vector<BlendCase> cases = {
        {0, source}, {40, qRgb(124, 68, 129)}, {100, destination}, {35, qRgb(133, 72, 119)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transparency);
        CGL box;
        box.Create(2, 2);
        box.FillAll(source);
        CGL chart;
        chart.Create(3, 3);
        chart.FillAll(destination);
        box.BlendOnto(chart, 1, 1, c.transparency);
        EXPECT_EQ(chart.Pixel(1, 1), c.expected);
        EXPECT_EQ(chart.Pixel(2, 2), c.expected);
        EXPECT_EQ(chart.Pixel(0, 0), destination);
        EXPECT_EQ(chart.Pixel(0, 2), destination);
    }
}

TEST(CGLBlendOnto, ClipsToTheDestinationAndKeepsRowsTopDown) {
    CGL box;
    box.Create(3, 3);
    box.FillAll(qRgb(1, 1, 1));
    box.SetLineColor(qRgb(9, 9, 9));
    box.SetPixel(2, 2);  // bottom-right corner of the box
    CGL chart;
    chart.Create(4, 4);
    chart.FillAll(PAPER);
    box.BlendOnto(chart, -1, -1, 0);
    EXPECT_EQ(chart.Pixel(0, 0), qRgb(1, 1, 1));
    EXPECT_EQ(chart.Pixel(1, 1), qRgb(9, 9, 9));
    EXPECT_EQ(chart.Pixel(2, 0), PAPER);
    EXPECT_EQ(chart.Pixel(0, 2), PAPER);

    box.BlendOnto(chart, 3, 3, 0);
    EXPECT_EQ(chart.Pixel(3, 3), qRgb(1, 1, 1));
    box.BlendOnto(chart, 4, 0, 0);  // wholly outside: nothing happens
    box.BlendOnto(chart, -3, 0, 0);
    EXPECT_EQ(chart.Pixel(3, 0), PAPER);
}

}  // namespace
