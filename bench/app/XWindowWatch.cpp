/*
 * Times another program's first window from the server's side. Open connects, checks for DAMAGE
 * and asks for events about the root's children. WaitForFirstFrame then sleeps in WaitForEvents
 * and sorts what arrives: a created window goes through Track into mapped_, the first one mapped
 * is marked there, and the first damage to that window ends the wait. Built without the libraries,
 * Open fails and the wait returns an unseen frame.
 */
#include "bench/app/XWindowWatch.h"

#if defined(CALYX_HAVE_XCB) && defined(CALYX_HAVE_XCB_DAMAGE)

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

XWindowWatch::~XWindowWatch() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

bool XWindowWatch::Open(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even on failure, so the error is asked for separately and the
    // destructor still disconnects it.
    if (xcb_connection_has_error(connection_) != 0) return false;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (damage == nullptr || damage->present == 0) return false;
    // The server assigns extension event codes at run time, so the code is computed from its base.
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    // The extension answers nothing before its version was asked.
    std::unique_ptr<xcb_damage_query_version_reply_t, decltype(&std::free)> version(
        xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1),
                                       nullptr),
        &std::free);
    if (!version) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(connection_, xcb_change_window_attributes_checked(
                                           connection_, root_, XCB_CW_EVENT_MASK, &mask)),
        &std::free);
    return !error;
}

// Every top-level window gets a damage report as soon as it exists: the program maps it
// and draws into it only after several requests of its own, which this one overtakes.
void XWindowWatch::Track(unsigned window) {
    // NON_EMPTY reports only when the damage goes from empty to non-empty, so continued drawing
    // does not flood the queue.
    xcb_damage_create(connection_, xcb_generate_id(connection_), window,
                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // Without the flush the request could stay in xcb's buffer while the loop sleeps in poll.
    xcb_flush(connection_);
    mapped_.emplace(window, false);
}

bool XWindowWatch::WaitForEvents(Clock::time_point deadline) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is cut to whole milliseconds: 0.9 ms becomes 0 and counts as expired.
    if (left <= 0) return false;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(left)) > 0;
}

XWindowWatch::FirstFrame XWindowWatch::WaitForFirstFrame(Clock::time_point deadline) {
    FirstFrame frame;
    bool anyMapped = false;
    while (WaitForEvents(deadline)) {
        // One read can queue several events inside xcb where poll no longer sees them, so the
        // queue is drained before sleeping again.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto now = Clock::now();
            // The top bit only marks events sent by another client; masking it leaves the code.
            const unsigned type = event->response_type & 0x7fu;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (created->parent == root_) Track(created->window);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const auto window = mapped_.find(map->window);
                // Later windows stay false in mapped_, so their damage cannot end the wait.
                if (window != mapped_.end() && !anyMapped) {
                    window->second = true;
                    anyMapped = true;
                    frame.mapped = now;
                }
            } else if (type == damageEvent_) {
                const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                const auto window = mapped_.find(damage->drawable);
                if (window != mapped_.end() && window->second) {
                    frame.drawn = now;
                    frame.seen = true;
                }
            }
            std::free(event);
            if (frame.seen) return frame;
        }
        // A broken connection keeps poll returning at once; without this the loop would spin until
        // the deadline.
        if (xcb_connection_has_error(connection_) != 0) break;
    }
    return frame;
}

#else  // without xcb or its DAMAGE library the watch never opens

XWindowWatch::~XWindowWatch() = default;

bool XWindowWatch::Open(const std::string&) {
    return false;
}

XWindowWatch::FirstFrame XWindowWatch::WaitForFirstFrame(Clock::time_point) {
    return {};
}

#endif
