#include "controls/DirectLabel.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <cstring>

#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
// The pixel layout QImage::Format_RGB32 has in memory on this host.
constexpr std::uint8_t kDepth = 24;
constexpr std::uint8_t kBitsPerPixel = 32;
constexpr std::uint8_t kHostByteOrder = QSysInfo::ByteOrder == QSysInfo::LittleEndian
                                            ? XCB_IMAGE_ORDER_LSB_FIRST
                                            : XCB_IMAGE_ORDER_MSB_FIRST;

xcb_connection_t* X11Connection() {
    // Other platforms (offscreen among them) may offer the interface without a server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

// Whether the server takes RGB32 pixels of depth 24 as they lie in a QImage.
bool ServerTakesRgb32(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != kHostByteOrder) return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
        if (it.data->depth == kDepth)
            return it.data->bits_per_pixel == kBitsPerPixel && it.data->scanline_pad == 32;
    return false;
}
#endif

}  // namespace

// The native window over the label. Painting on screen with no paint engine leaves its
// pixels to the label; it counts as opaque, so the label under it is never repainted
// through the backing store.
class CDirectLabel::Surface : public QWidget {
public:
    explicit Surface(CDirectLabel* label) : QWidget(label), owner(label) {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(label->rect());
    }

protected:
    QPaintEngine* paintEngine() const override { return nullptr; }
    void paintEvent(QPaintEvent*) override {
        // Redirected: drawn into an image (grab, render) rather than on screen.
        owner->PaintSurface(redirected(nullptr) != nullptr);
    }

private:
    CDirectLabel* owner;
};

CDirectLabel::CDirectLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
    xcb_connection_t* connection = X11Connection();
    canDrawDirectly = connection != nullptr && ServerTakesRgb32(connection);
#endif
}

CDirectLabel::~CDirectLabel() {
#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
    if (graphicsContext != 0)
        if (xcb_connection_t* connection = X11Connection())
            xcb_free_gc(connection, graphicsContext);
#endif
}

void CDirectLabel::SetText(const QString& text) {
    setText(text);
    if (surface != nullptr) surface->update();
}

// Painted through the toolkit until the native window covers it. That window is made
// just after the first frame rather than with the label: making and showing it costs
// round trips to the server, which the first frame need not wait for.
void CDirectLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (canDrawDirectly && surface == nullptr && !surfaceQueued) {
        surfaceQueued = true;
        QMetaObject::invokeMethod(this, &CDirectLabel::MakeSurface, Qt::QueuedConnection);
    }
}

void CDirectLabel::MakeSurface() {
    surfaceQueued = false;
    if (!canDrawDirectly || surface != nullptr || !isVisible()) return;
    surface = new Surface(this);
    surface->show();
}

void CDirectLabel::RefreshBackdrop() {
    backdrop = QImage();
    if (surface != nullptr) surface->update();
}

void CDirectLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    RefreshBackdrop();
}

void CDirectLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (surface != nullptr) surface->setGeometry(rect());
}

void CDirectLabel::PaintSurface(bool intoImage) {
    // The surface is opaque: when the window is drawn into an image the label under it
    // is left out, so the surface paints the whole label there too.
    if (intoImage) {
        RenderFrame();
        QPainter(surface).drawImage(0, 0, frame);
        return;
    }
    if (!PrepareWindow()) return;
    RenderFrame();
    PutFrame();
}

#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
// Once, before the first direct paint: the native window must have the depth the
// pixels are made for (a window with an alpha channel would not).
bool CDirectLabel::PrepareWindow() {
    if (graphicsContext != 0) return true;
    xcb_connection_t* connection = X11Connection();
    const auto window = static_cast<xcb_window_t>(surface->winId());
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const bool fits = geometry != nullptr && geometry->depth == kDepth;
    std::free(geometry);
    if (!fits) {
        StopDrawingDirectly();
        return false;
    }
    graphicsContext = xcb_generate_id(connection);
    xcb_create_gc(connection, graphicsContext, window, 0, nullptr);
    return true;
}

void CDirectLabel::PutFrame() {
    xcb_connection_t* connection = X11Connection();
    const auto bytes = static_cast<std::uint32_t>(frame.sizeInBytes());
    // A label too big for one request (never the clock) paints through the toolkit.
    const std::uint32_t maxRequestBytes = xcb_get_maximum_request_length(connection) * 4u;
    if (bytes + sizeof(xcb_put_image_request_t) > maxRequestBytes) {
        StopDrawingDirectly();
        return;
    }
    xcb_put_image(
        connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(surface->winId()),
        graphicsContext, static_cast<std::uint16_t>(frame.width()),
        static_cast<std::uint16_t>(frame.height()), 0, 0, 0, kDepth, bytes, frame.constBits());
    xcb_flush(connection);
}
#else
bool CDirectLabel::PrepareWindow() {
    return false;
}
void CDirectLabel::PutFrame() {}
#endif

// What the window would show there: the parent's background, then the label's text.
void CDirectLabel::RenderFrame() {
    const qreal ratio = devicePixelRatio();
    const QSize pixels = size() * ratio;
    if (backdrop.size() != pixels || backdropPlace != geometry()) {
        backdrop = QImage(pixels, QImage::Format_RGB32);
        backdrop.setDevicePixelRatio(ratio);
        backdrop.fill(palette().color(QPalette::Window));
        if (QWidget* parent = parentWidget())
            parent->render(&backdrop, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        backdropPlace = geometry();
        frame = QImage(pixels, QImage::Format_RGB32);
        frame.setDevicePixelRatio(ratio);
    }
    std::memcpy(frame.bits(), backdrop.constBits(), static_cast<std::size_t>(frame.sizeInBytes()));
    // As QLabel paints plain text (no pixmap, rich text, indent or shortcut).
    QPainter painter(&frame);
    painter.setFont(font());
    drawFrame(&painter);
    const int inset = margin();
    const QRect textRect = contentsRect().adjusted(inset, inset, -inset, -inset);
    const bool rightToLeft = text().isRightToLeft();
    const Qt::Alignment align =
        QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, alignment());
    const int flags = static_cast<int>(align.toInt()) |
                      (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    style()->drawItemText(&painter, textRect, flags, palette(), isEnabled(), text(),
                          foregroundRole());
}

void CDirectLabel::StopDrawingDirectly() {
    canDrawDirectly = false;
    if (surface == nullptr) return;
    surface->hide();
    surface->deleteLater();  // may be in its own paint event
    surface = nullptr;
    update();
}
