#pragma once
// A device server on the loopback interface whose handshakes finish late, as behind a slow
// or lossy link. Its listening queue is held full by a connection of its own, so the
// kernel drops a client's SYN and the client's TCP sends it again only after its
// retransmission time-out, one second (then three): the connect really takes that long,
// with no rights needed to delay loopback traffic. The queue is freed after `freeAfter`,
// and the next client is accepted and handed to the script on the server's thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class SlowHandshakePeer {
public:
    SlowHandshakePeer(std::chrono::milliseconds freeAfter, std::function<void(int)> script) {
        if (::pipe2(stop_, O_CLOEXEC) != 0 || !Listen() || !FillQueue()) {
            return;
        }
        thread_ = std::thread([this, freeAfter, script = std::move(script)] {
            if (Stopped(static_cast<int>(freeAfter.count()))) return;
            const int queued = ::accept(listen_, nullptr, nullptr);
            if (queued >= 0) ::close(queued);
            pollfd entries[] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(entries, 2, 20000) <= 0 || entries[1].revents != 0) return;
            const int client = ::accept(listen_, nullptr, nullptr);
            if (client < 0) return;
            accepted_.store(true);
            script(client);
            ::close(client);
        });
    }
    ~SlowHandshakePeer() {
        if (stop_[1] >= 0) {
            [[maybe_unused]] const auto written = ::write(stop_[1], "x", 1);
        }
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, filler_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    SlowHandshakePeer(const SlowHandshakePeer&) = delete;
    SlowHandshakePeer& operator=(const SlowHandshakePeer&) = delete;

    bool Ready() const { return thread_.joinable(); }
    std::string Endpoint() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    // Whether a client got through the handshake and was accepted.
    bool Accepted() const { return accepted_.load(); }

private:
    bool Listen() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A backlog of 0 queues one connection: the filler's.
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 0) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        address_ = address;
        port_ = ntohs(address.sin_port);
        return true;
    }

    bool FillQueue() {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return filler_ >= 0 && ::connect(filler_, reinterpret_cast<const sockaddr*>(&address_),
                                         sizeof address_) == 0;
    }

    // Waits up to `milliseconds`; true when the peer is being destroyed meanwhile.
    bool Stopped(int milliseconds) const {
        pollfd entry{stop_[0], POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) != 0;
    }

    int listen_ = -1;
    int filler_ = -1;
    int stop_[2] = {-1, -1};
    sockaddr_in address_{};
    std::uint16_t port_ = 0;
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};
