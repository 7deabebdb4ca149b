#pragma once
// A Unix datagram socket standing in for the system logger: the change record's lines
// arrive here instead of in the machine's journal. A thread keeps the socket's queue
// empty, so a writer never waits on a test that does not look.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace export_test {

class LogListener {
public:
    explicit LogListener(std::string path) : path_(std::move(path)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) {
            return;
        }
        path_.copy(address.sun_path, path_.size());
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) {
            drain_ = std::thread([this] { Drain(); });
        }
    }
    ~LogListener() {
        StopDraining();
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }
    LogListener(const LogListener&) = delete;
    LogListener& operator=(const LogListener&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Ends the thread, e.g. before a fork: a child of a process with threads may not
    // start its own. The socket then holds what comes (a few lines) until Take.
    void StopDraining() {
        stop_.store(true);
        if (drain_.joinable()) {
            drain_.join();
        }
    }
    const std::string& Path() const { return path_; }

    // Every line that arrived since the last call. The writer sends before its command
    // returns: what the thread has not taken yet is still in the socket.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        ReceiveWaiting();
        std::vector<std::string> lines;
        lines.swap(lines_);
        return lines;
    }

private:
    void Drain() {
        while (!stop_.load()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) {
                std::lock_guard<std::mutex> guard(lock_);
                ReceiveWaiting();
            }
        }
    }
    void ReceiveWaiting() {
        char buffer[8192];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
            lines_.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string path_;
    int fd_ = -1;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

}  // namespace export_test
