#pragma once

#include <sys/types.h>

#include <string>

// A private X server (Xvfb) for the benchmarks, so they measure the xcb platform with its
// round trips rather than the offscreen one. Started on a free display of its choosing.
class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    // False when Xvfb is not installed or did not come up.
    bool Start();
    void Stop();
    // ":N", valid after a successful Start().
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
