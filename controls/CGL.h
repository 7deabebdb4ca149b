#pragma once
// Off-screen drawing surface of the strip chart: a 32-bit image with direct pixel
// access for 1-pixel lines and the box blend. QPainter on the same image does text
// and fills; its line drawing is far slower than a plain Bresenham walk.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <cstdint>
#include <span>

class CGL {
public:
    CGL() = default;
    CGL(const CGL&) = delete;
    CGL& operator=(const CGL&) = delete;

    // Reallocates only when the size changes (the pixels are then undefined). Call it
    // before each picture: it also takes the image back from any copy made of it.
    void Create(int width, int height);

    // Limits every write (lines, fills, pixels, blends) to `area` within the surface,
    // so that a part of a picture can be drawn again exactly as a whole drawing would
    // draw it there; ClearClip() makes the whole surface writable again.
    void SetClip(const QRect& area);
    void ClearClip();

    int Width() const { return width; }
    int Height() const { return height; }
    QImage& Image() { return image; }
    const QImage& Image() const { return image; }

    void FillAll(QRgb colour);
    void FillRect(int left, int top, int right, int bottom, QRgb colour);  // right/bottom exclusive
    QRgb Pixel(int x, int y) const;                                        // 0 outside the surface
    void SetPixel(int x, int y);                                           // in lineColor, clipped

    void MoveTo(int x, int y) { penPos = QPoint(x, y); }
    QPoint PenPos() const { return penPos; }
    void SetLineColor(QRgb colour) { lineColor = colour; }

    // Bresenham from penPos to (x, y), end point excluded, clipped to the surface.
    void PixelLineTo(int x, int y);
    // The same walk, writing only where the repeating on/off pattern (pixel counts,
    // starting with "on") is on; the pattern restarts with each line.
    void PatternLineTo(int x, int y, std::span<const std::uint8_t> pattern);
    void Polyline(std::span<const QPoint> points);

    // Mixes this surface onto dest with its top-left corner at (x, y):
    // d = s + ((d - s) * t >> 8) per colour byte, t = transparency * 256 / 100.
    void BlendOnto(CGL& dest, int x, int y, int transparency) const;

private:
    template <typename Plot>
    void Walk(int x, int y, Plot& plot);
    template <typename Plot>
    void WalkInside(int x0, int y0, int x1, int y1, Plot& plot);
    bool Inside(int x, int y) const {
        return x >= clipLeft && x < clipRight && y >= clipTop && y < clipBottom;
    }

    QImage image;
    QRgb* rows = nullptr;  // first pixel of row 0, rows top-down
    int width = 0;
    int height = 0;
    int stride = 0;  // pixels per row
    // The writable area, right and bottom exclusive.
    int clipLeft = 0;
    int clipTop = 0;
    int clipRight = 0;
    int clipBottom = 0;
    QPoint penPos{0, 0};
    QRgb lineColor = qRgb(0, 0, 0);
};
