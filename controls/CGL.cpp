#include "CGL.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

__extension__ using Wide = __int128;

int Trunc(std::int64_t value) { return static_cast<int>(value); }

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
    // bits() detaches from any copy handed out since the last time, so the pixel
    // writes and a painter opened on the image afterwards share one buffer.
    rows = reinterpret_cast<QRgb*>(image.bits());
}

void CGL::FillAll(QRgb colour) { image.fill(colour); }

void CGL::FillRect(int left, int top, int right, int bottom, QRgb colour) {
    left = std::clamp(left, 0, width);
    right = std::clamp(right, 0, width);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, 0, height);
    for (int y = top; y < bottom; ++y) {
        QRgb* row = rows + static_cast<std::ptrdiff_t>(y) * stride;
        std::fill(row + left, row + right, colour);
    }
}

void CGL::SetPixel(int x, int y) { PutPixel(x, y); }

QRgb CGL::Pixel(int x, int y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) return 0;
    return rows[static_cast<std::ptrdiff_t>(y) * stride + x];
}

// Bresenham with the error term starting at 0 and stepping the minor axis when twice
// the error reaches the major distance. Only the part of the major axis that lies on
// the surface is walked: the minor position at step i is round-half-up(i * d / D), so
// a segment to a point far off the surface costs no more than one across it.
template <typename Plot>
void CGL::Walk(int x, int y, Plot&& plot) {
    const int x0 = penPos.x();
    const int y0 = penPos.y();
    penPos = QPoint(x, y);
    if ((x0 < 0 && x < 0) || (y0 < 0 && y < 0) || (x0 >= width && x >= width) ||
        (y0 >= height && y >= height))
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
    const std::int64_t limit = xMajor ? width : height;

    std::int64_t first = 0;
    std::int64_t last = major;  // exclusive
    if (sa > 0) {
        first = std::max<std::int64_t>(first, -a0);
        last = std::min(last, limit - a0);
    } else {
        first = std::max(first, a0 - limit + 1);
        last = std::min(last, a0 + 1);
    }
    if (first >= last) return;

    const auto steps = static_cast<std::int64_t>((Wide{2} * first * minor + major) / (Wide{2} * major));
    std::int64_t err = first * minor - steps * major;
    std::int64_t a = a0 + sa * first;
    std::int64_t b = b0 + sb * steps;
    for (std::int64_t i = first; i < last; ++i) {
        if (xMajor)
            plot(Trunc(a), Trunc(b), i);
        else
            plot(Trunc(b), Trunc(a), i);
        a += sa;
        err += minor;
        if (2 * err >= major) {
            b += sb;
            err -= major;
        }
    }
}

void CGL::PixelLineTo(int x, int y) {
    Walk(x, y, [this](int px, int py, std::int64_t) { PutPixel(px, py); });
}

void CGL::PatternLineTo(int x, int y, std::span<const std::uint8_t> pattern) {
    std::array<bool, 64> on{};
    std::size_t period = 0;
    bool draw = true;
    for (std::uint8_t run : pattern) {
        for (std::uint8_t k = 0; k < run && period < on.size(); ++k) on[period++] = draw;
        draw = !draw;
    }
    if (period == 0) {
        MoveTo(x, y);
        return;
    }
    Walk(x, y, [&](int px, int py, std::int64_t i) {
        if (on[static_cast<std::size_t>(i % static_cast<std::int64_t>(period))]) PutPixel(px, py);
    });
}

void CGL::Polyline(std::span<const QPoint> points) {
    if (points.empty()) return;
    MoveTo(points.front().x(), points.front().y());
    for (std::size_t i = 1; i < points.size(); ++i) PixelLineTo(points[i].x(), points[i].y());
}

void CGL::BlendOnto(CGL& dest, int x, int y, int transparency) const {
    const int t = transparency * 256 / 100;
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, dest.width);
    const int bottom = std::min(y + height, dest.height);
    if (image.isNull() || left >= right || top >= bottom) return;
    const auto mix = [t](int s, int d) { return s + (((d - s) * t) >> 8); };
    for (int row = top; row < bottom; ++row) {
        const QRgb* src = rows + static_cast<std::ptrdiff_t>(row - y) * stride + (left - x);
        QRgb* dst = dest.rows + static_cast<std::ptrdiff_t>(row) * dest.stride + left;
        for (int col = left; col < right; ++col, ++src, ++dst) {
            const QRgb s = *src;
            const QRgb d = *dst;
            *dst = qRgb(mix(qRed(s), qRed(d)), mix(qGreen(s), qGreen(d)), mix(qBlue(s), qBlue(d)));
        }
    }
}
