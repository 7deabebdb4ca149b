/*
 * Renders an SVG file into pixmaps for QIcon, with two stores shared by all engines: parsed
 * renderers by path, and finished pixmaps by path, pixel size and mode. paint() converts its
 * rectangle to device pixels and asks pixmap(), which fits the size through actualSize(), looks in
 * QPixmapCache and renders on a miss.
 */
#include "controls/SvgIconEngine.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <memory>

namespace {

// The parsed images, by path; icons live on the GUI thread.
QSvgRenderer& Renderer(const QString& path) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> parsed;
    // A file that fails to load keeps its invalid renderer here and is not read again. The
    // returned reference survives a rehash, because the table holds pointers.
    std::shared_ptr<QSvgRenderer>& renderer = parsed[path];
    if (!renderer) renderer = std::make_shared<QSvgRenderer>(path);
    return *renderer;
}

// The size is in device pixels, so the scale needs no part in the key. The icon state has none
// either: On and Off share one pixmap.
QString PixmapKey(const QString& path, QSize size, QIcon::Mode mode) {
    return QStringLiteral("calyx-svg:%1:%2x%3:%4")
        .arg(path)
        .arg(size.width())
        .arg(size.height())
        .arg(static_cast<int>(mode));
}

}  // namespace

CSvgIconEngine::CSvgIconEngine(const QString& path) : path_(path) {}

void CSvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                           QIcon::State state) {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // A 16x16 rectangle at a ratio of 1.5 asks for 24x24 pixels.
    QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
    drawn.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, drawn);
}

QSize CSvgIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    const QSize natural = Renderer(path_).defaultSize();
    // A 24x12 image asked for at 48x48 gives 48x24; one without a usable default size takes the
    // size as asked.
    return natural.isEmpty() ? size : natural.scaled(size, Qt::KeepAspectRatio);
}

QPixmap CSvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    const QSize pixels = actualSize(size, mode, state);
    if (pixels.isEmpty()) return {};
    const QString key = PixmapKey(path_, pixels, mode);
    QPixmap drawn;
    if (QPixmapCache::find(key, &drawn)) return drawn;
    drawn = QPixmap(pixels);
    drawn.fill(Qt::transparent);
    {
        // This scope ends the painter before the style reads the pixmap or the cache stores it.
        QPainter painter(&drawn);
        Renderer(path_).render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // Disabled and selected looks as the style makes them for any icon.
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyleOption option;
        option.palette = QApplication::palette();
        drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }
    QPixmapCache::insert(key, drawn);
    return drawn;
}

QIconEngine* CSvgIconEngine::clone() const {
    return new CSvgIconEngine(path_);
}

QString CSvgIconEngine::key() const {
    return QStringLiteral("CSvgIconEngine");
}

bool CSvgIconEngine::isNull() {
    return !Renderer(path_).isValid();
}
