#include "controls/ListProgressBar.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionProgressBar>

CListProgressBar::CListProgressBar(QWidget* parent) : QProgressBar(parent) {}

CListProgressBar::~CListProgressBar() = default;

void CListProgressBar::ShowValue(int value) {
    if (value == this->value()) return;
    // Re-enabling updates schedules the one repaint.
    setUpdatesEnabled(false);
    setValue(value);
    setUpdatesEnabled(true);
}

// Everything the style's picture depends on.
QString CListProgressBar::PictureKey() const {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    return QStringLiteral("calyx-list-progress:%1:%2x%3@%4:%5:%6:%7:%8:%9")
               .arg(reinterpret_cast<quintptr>(style()))
               .arg(width())
               .arg(height())
               .arg(devicePixelRatioF())
               .arg(static_cast<int>(option.state))
               .arg(palette().cacheKey())
               .arg(option.minimum)
               .arg(option.maximum)
               .arg(option.progress) +
           QStringLiteral(":%1:%2").arg(option.textVisible).arg(option.text);
}

// The style's bar is drawn with antialiased lines, each pixel a span of its own, and
// the raster engine hands a batch of that many spans to its thread pool and waits for
// it: drawn once into a picture, the bar is then a plain copy on this thread.
void CListProgressBar::paintEvent(QPaintEvent*) {
    const QString key = PictureKey();
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        const qreal ratio = devicePixelRatioF();
        picture = QPixmap(size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
        painter.end();
        QPixmapCache::insert(key, picture);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}
