#include "controls/CGL.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

__extension__ using Wide = __int128;

int Trunc(std::int64_t value) {
    return static_cast<int>(value);
}

}  // namespace

void CGL::Create(int newWidth, int newHeight) {
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (image.isNull() || newWidth != width || newHeight != height) {
        image = QImage(newWidth, newHeight, QImage::Format_RGB32);
        width = newWidth;
        height = newHeight;
        stride = static_cast<int>(image.bytesPerLine() / 4);
    }
    ClearClip();
    // bits() detaches from any copy handed out since the last time, so the pixel
    // writes and a painter opened on the image afterwards share one buffer.
    rows = reinterpret_cast<QRgb*>(image.bits());
}

void CGL::SetClip(const QRect& area) {
    clipLeft = std::clamp(area.left(), 0, width);
    clipTop = std::clamp(area.top(), 0, height);
    clipRight = std::clamp(area.left() + area.width(), clipLeft, width);
    clipBottom = std::clamp(area.top() + area.height(), clipTop, height);
}

void CGL::ClearClip() {
    clipLeft = 0;
    clipTop = 0;
    clipRight = width;
    clipBottom = height;
}

void CGL::FillAll(QRgb colour) {
    if (clipLeft == 0 && clipTop == 0 && clipRight == width && clipBottom == height)
        image.fill(colour);
    else
        FillRect(clipLeft, clipTop, clipRight, clipBottom, colour);
}

void CGL::FillRect(int left, int top, int right, int bottom, QRgb colour) {
    left = std::clamp(left, clipLeft, clipRight);
    right = std::clamp(right, clipLeft, clipRight);
    top = std::clamp(top, clipTop, clipBottom);
    bottom = std::clamp(bottom, clipTop, clipBottom);
    for (int y = top; y < bottom; ++y) {
        QRgb* row = rows + static_cast<std::ptrdiff_t>(y) * stride;
        std::fill(row + left, row + right, colour);
    }
}

void CGL::SetPixel(int x, int y) {
    if (Inside(x, y)) rows[static_cast<std::ptrdiff_t>(y) * stride + x] = lineColor;
}

QRgb CGL::Pixel(int x, int y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) return 0;
    return rows[static_cast<std::ptrdiff_t>(y) * stride + x];
}

// Bresenham with the error term starting at 0 and stepping the minor axis when twice
// the error reaches the major distance. Only the part of the major axis that lies in
// the writable area is walked: the minor position at step i is round-half-up(i * d / D),
// so a segment to a point far outside costs no more than one across it, and the pixels
// walked are exactly those the whole walk would set there.
// plot.Start(i) receives the first step walked, then plot(x, y, writable) each pixel
// in order, or plot(pixel) when the whole line lies in the writable area.
template <typename Plot>
void CGL::Walk(int x, int y, Plot& plot) {
    const int x0 = penPos.x();
    const int y0 = penPos.y();
    penPos = QPoint(x, y);
    if (Inside(x0, y0) && Inside(x, y)) {
        WalkInside(x0, y0, x, y, plot);
        return;
    }
    if ((x0 < clipLeft && x < clipLeft) || (y0 < clipTop && y < clipTop) ||
        (x0 >= clipRight && x >= clipRight) || (y0 >= clipBottom && y >= clipBottom))
        return;

    const std::int64_t dx = std::llabs(std::int64_t{x} - x0);
    const std::int64_t dy = std::llabs(std::int64_t{y} - y0);
    const bool xMajor = dx > dy;
    const std::int64_t major = xMajor ? dx : dy;
    const std::int64_t minor = xMajor ? dy : dx;
    if (major == 0) return;
    const std::int64_t a0 = xMajor ? x0 : y0;
    const std::int64_t b0 = xMajor ? y0 : x0;
    const int sa = (xMajor ? x >= x0 : y >= y0) ? 1 : -1;
    const int sb = (xMajor ? y >= y0 : x >= x0) ? 1 : -1;
    const std::int64_t low = xMajor ? clipLeft : clipTop;
    const std::int64_t limit = xMajor ? clipRight : clipBottom;

    std::int64_t first = 0;
    std::int64_t last = major;  // exclusive
    if (sa > 0) {
        first = std::max(first, low - a0);
        last = std::min(last, limit - a0);
    } else {
        first = std::max(first, a0 - limit + 1);
        last = std::min(last, a0 - low + 1);
    }
    if (first >= last) return;

    std::int64_t steps = 0;
    if (first > 0)
        steps = static_cast<std::int64_t>((Wide{2} * first * minor + major) / (Wide{2} * major));
    std::int64_t err = first * minor - steps * major;
    std::int64_t a = a0 + sa * first;
    std::int64_t b = b0 + sb * steps;
    plot.Start(first);
    for (std::int64_t i = first; i < last; ++i) {
        if (xMajor)
            plot(Trunc(a), Trunc(b), Inside(Trunc(a), Trunc(b)));
        else
            plot(Trunc(b), Trunc(a), Inside(Trunc(b), Trunc(a)));
        a += sa;
        err += minor;
        if (2 * err >= major) {
            b += sb;
            err -= major;
        }
    }
}

// The usual case, a segment wholly on the surface: one pointer walks the pixels.
template <typename Plot>
void CGL::WalkInside(int x0, int y0, int x1, int y1, Plot& plot) {
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const std::ptrdiff_t sx = x1 >= x0 ? 1 : -1;
    const std::ptrdiff_t sy = y1 >= y0 ? stride : -stride;
    const bool xMajor = dx > dy;
    const int major = xMajor ? dx : dy;
    const int minor = xMajor ? dy : dx;
    const std::ptrdiff_t stepMajor = xMajor ? sx : sy;
    const std::ptrdiff_t stepMinor = xMajor ? sy : sx;
    QRgb* pixel = rows + static_cast<std::ptrdiff_t>(y0) * stride + x0;
    int err = 0;
    plot.Start(0);
    for (int i = 0; i < major; ++i) {
        plot(pixel);
        pixel += stepMajor;
        err += minor;
        if (2 * err >= major) {
            pixel += stepMinor;
            err -= major;
        }
    }
}

void CGL::PixelLineTo(int x, int y) {
    struct Solid {
        CGL& gl;
        QRgb colour;
        void Start(std::int64_t) {}
        void operator()(QRgb* pixel) { *pixel = colour; }
        void operator()(int px, int py, bool inside) {
            if (inside) gl.rows[static_cast<std::ptrdiff_t>(py) * gl.stride + px] = colour;
        }
    } solid{*this, lineColor};
    Walk(x, y, solid);
}

void CGL::PatternLineTo(int x, int y, std::span<const std::uint8_t> pattern) {
    struct Dashed {
        CGL& gl;
        std::array<bool, 64> on{};
        std::size_t period = 0;
        std::size_t phase = 0;
        void Start(std::int64_t first) {
            phase = static_cast<std::size_t>(first % static_cast<std::int64_t>(period));
        }
        void operator()(QRgb* pixel) {
            if (on[phase]) *pixel = gl.lineColor;
            if (++phase == period) phase = 0;
        }
        void operator()(int px, int py, bool inside) {
            if (on[phase] && inside)
                gl.rows[static_cast<std::ptrdiff_t>(py) * gl.stride + px] = gl.lineColor;
            if (++phase == period) phase = 0;
        }
    } dashed{*this};
    bool draw = true;
    for (std::uint8_t run : pattern) {
        for (std::uint8_t k = 0; k < run && dashed.period < dashed.on.size(); ++k)
            dashed.on[dashed.period++] = draw;
        draw = !draw;
    }
    if (dashed.period == 0) {
        MoveTo(x, y);
        return;
    }
    Walk(x, y, dashed);
}

void CGL::Polyline(std::span<const QPoint> points) {
    if (points.empty()) return;
    MoveTo(points.front().x(), points.front().y());
    for (std::size_t i = 1; i < points.size(); ++i) PixelLineTo(points[i].x(), points[i].y());
}

void CGL::BlendOnto(CGL& dest, int x, int y, int transparency) const {
    const auto t = static_cast<std::uint32_t>(transparency * 256 / 100);
    const int left = std::max(x, dest.clipLeft);
    const int top = std::max(y, dest.clipTop);
    const int right = std::min(x + width, dest.clipRight);
    const int bottom = std::min(y + height, dest.clipBottom);
    if (image.isNull() || t > 256 || left >= right || top >= bottom) return;
    // s + ((d - s) * t >> 8) equals (s * (256 - t) + d * t) >> 8 for whole s, and
    // that never exceeds 16 bits, so red and blue mix side by side in one word.
    const std::uint32_t u = 256 - t;
    for (int row = top; row < bottom; ++row) {
        const QRgb* src = rows + static_cast<std::ptrdiff_t>(row - y) * stride + (left - x);
        QRgb* dst = dest.rows + static_cast<std::ptrdiff_t>(row) * dest.stride + left;
        for (int col = left; col < right; ++col, ++src, ++dst) {
            const std::uint32_t s = *src;
            const std::uint32_t d = *dst;
            const std::uint32_t redBlue =
                (((s & 0xFF00FFu) * u + (d & 0xFF00FFu) * t) >> 8) & 0xFF00FFu;
            const std::uint32_t green = (((s & 0xFF00u) * u + (d & 0xFF00u) * t) >> 8) & 0xFF00u;
            *dst = 0xFF000000u | redBlue | green;
        }
    }
}
