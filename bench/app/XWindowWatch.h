#pragma once

#include <chrono>
#include <map>
#include <string>

struct xcb_connection_t;

// Watches an X server, as a client of its own, for the first top-level window another
// client maps and for the first pixels drawn into it (DAMAGE extension), so that a
// program's start can be timed without the program logging anything. Open it before the
// program starts: windows made before that are not seen.
class XWindowWatch {
public:
    using Clock = std::chrono::steady_clock;

    struct FirstFrame {
        Clock::time_point mapped;
        Clock::time_point drawn;
        bool seen = false;  // both happened before the deadline
    };

    XWindowWatch() = default;
    XWindowWatch(const XWindowWatch&) = delete;
    XWindowWatch& operator=(const XWindowWatch&) = delete;
    ~XWindowWatch();

    // False when the display cannot be reached or has no DAMAGE extension.
    bool Open(const std::string& display);
    FirstFrame WaitForFirstFrame(Clock::time_point deadline);

private:
    void Track(unsigned window);
    bool WaitForEvents(Clock::time_point deadline) const;

    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
    unsigned damageEvent_ = 0;         // the DamageNotify event code on this connection
    std::map<unsigned, bool> mapped_;  // top-level windows made since Open()
};
