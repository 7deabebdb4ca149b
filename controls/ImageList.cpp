/*
 * Keeps icons in an indexed list and loads the built-in SVG images. Lamp and application icons
 * carry an SVG engine, while the bullet is rasterised at once for one pixel ratio. The compiled-in
 * resources are registered before a path into them is used.
 */
#include "controls/ImageList.h"

#include <QPainter>
#include <QSvgRenderer>
#include <array>

#include "controls/SvgIconEngine.h"

namespace {

QPixmap RenderSvg(const QString& path, QSize size, qreal devicePixelRatio) {
    QPixmap pixmap(size * devicePixelRatio);
    // Lets the painter work in logical units: 20 x 17 at ratio 2 fills all 40 x 34 pixels, not
    // just a quarter of them.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap starts with undefined content.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

constexpr std::array<const char*, 4> LAMP_FILES = {
    ":/calyx/icons/lamp-grey.svg", ":/calyx/icons/lamp-green.svg", ":/calyx/icons/lamp-red.svg",
    ":/calyx/icons/lamp-yellow.svg"};

}  // namespace

// Outside any namespace: the resource initialiser is a global symbol.
static void InitResources() {
    static const bool once = [] {
        Q_INIT_RESOURCE(calyx_images);
        return true;
    }();
    (void)once;
}

CImageList::CImageList(QSize imageSize) : imageSize_(imageSize) {}

int CImageList::Add(const QIcon& icon) {
    images_.push_back(icon);
    return Count() - 1;
}

void CImageList::Draw(QPainter& painter, int index, QPoint topLeft) const {
    if (!Has(index)) return;
    // On a ratio 2 device a 16 x 16 icon is requested at 32 x 32 pixels.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = images_[static_cast<std::size_t>(index)].pixmap(imageSize_, ratio);
    painter.drawPixmap(QRect(topLeft, imageSize_), pixmap);
}

QIcon CImageList::Icon(int index) const {
    return Has(index) ? images_[static_cast<std::size_t>(index)] : QIcon();
}

QIcon LampIcon(int index) {
    InitResources();
    if (index < 0 || index >= static_cast<int>(LAMP_FILES.size())) return {};
    // QIcon takes ownership of the engine.
    return QIcon(
        new CSvgIconEngine(QString::fromLatin1(LAMP_FILES[static_cast<std::size_t>(index)])));
}

CImageList LoadLampImages() {
    CImageList list(QSize(16, 16));
    // Filling an empty list in file order gives lamp i index i, matching the LAMP_ constants.
    for (int i = 0; i < static_cast<int>(LAMP_FILES.size()); ++i) list.Add(LampIcon(i));
    return list;
}

QPixmap LoadBulletBitmap(qreal devicePixelRatio) {
    InitResources();
    return RenderSvg(QStringLiteral(":/calyx/icons/bullet.svg"), QSize(20, 17), devicePixelRatio);
}

QIcon LoadAppIcon() {
    InitResources();
    return QIcon(new CSvgIconEngine(QStringLiteral(":/calyx/icons/app.svg")));
}
