#pragma once
// A list of equally sized icons addressed by index, and the program's own images:
// the four 16 x 16 lamps (grey, green, red, yellow: image indexes 0 to 3), the 20 x 17
// bullet and the application icon. All are drawn from SVG, so they stay crisp at any
// device pixel ratio.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <vector>

class QPainter;

inline constexpr int LAMP_GREY = 0;
inline constexpr int LAMP_GREEN = 1;
inline constexpr int LAMP_RED = 2;
inline constexpr int LAMP_YELLOW = 3;

class CImageList {
public:
    explicit CImageList(QSize imageSize = QSize(16, 16));

    int Add(const QIcon& icon);  // returns the index
    int Count() const { return static_cast<int>(images_.size()); }
    bool Has(int index) const { return index >= 0 && index < Count(); }
    QSize ImageSize() const { return imageSize_; }
    // Draws image `index` with its transparency at `topLeft`; nothing for a bad index.
    void Draw(QPainter& painter, int index, QPoint topLeft) const;
    QIcon Icon(int index) const;

private:
    QSize imageSize_;
    std::vector<QIcon> images_;
};

// The four lamps in the order grey, green, red, yellow.
CImageList LoadLampImages();
QIcon LampIcon(int index);
// The 20 x 17 bullet shown by the device page's bullet statics.
QPixmap LoadBulletBitmap(qreal devicePixelRatio = 1.0);
// The application icon (window and task bar).
QIcon LoadAppIcon();
