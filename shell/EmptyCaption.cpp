/*
 * Blanks the X11 caption of untitled top-level windows through one event filter on the application
 * object. The filter watches Show and title changes and hands matching windows to
 * ClearWindowManagerCaption, which writes zero-length properties over Qt's own connection. Without
 * xcb support that function does nothing.
 */
#include "shell/EmptyCaption.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

constexpr const char* kFilterName = "calyx-empty-captions";

#if defined(CALYX_HAVE_XCB) && QT_CONFIG(xcb)
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    // Waits for the server's answer; the reply is the caller's to free, and a failure becomes
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

void ClearWindowManagerCaption(QWidget* window) {
    // Other platforms (offscreen among them) may offer the interface without a server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmName = InternAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, nullptr);
    // WM_NAME and STRING are predefined atoms, so this write goes out even when the lookups above
    // failed.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    // xcb buffers requests; unflushed, the old caption could stay on screen.
    xcb_flush(connection);
}
#else
void ClearWindowManagerCaption(QWidget*) {}
#endif

// Qt has set its own caption by the time a window's Show or WindowTitleChange arrives.
class EmptyCaptionFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange) &&
            watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // winId() would create a missing native window, so only widgets that already have one
            // pass.
            if (widget->isWindow() && widget->windowTitle().isEmpty() &&
                widget->testAttribute(Qt::WA_WState_Created))
                ClearWindowManagerCaption(widget);
        }
        // The event is only observed; returning true would stop the window from receiving it.
        return false;
    }
};

}  // namespace

void KeepEmptyCaptionsEmpty() {
    QCoreApplication* app = QCoreApplication::instance();
    // The named child marks an earlier call, keeping it to one filter.
    if (app == nullptr ||
        app->findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly) != nullptr)
        return;
    auto* filter = new EmptyCaptionFilter(app);
    filter->setObjectName(kFilterName);
    app->installEventFilter(filter);
}
