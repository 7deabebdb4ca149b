#pragma once
// The far end of a pseudo-terminal played by the test: every request frame that arrives
// is handed to a script, which answers with frames to send at once or later. For hostile
// peers that the simulated unit does not play: foreign addresses, answers of the wrong
// shape, twins, answers that outlive the process that asked.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/FrameCodec.h"

// An answer frame with correct LENGTH and CHKSUM.
inline std::string AnswerFrame(std::uint8_t address, std::uint8_t rtn, const std::string& info) {
    char head[14] = "~21..60..LLLL";
    PutHexByte(address, head + 3);
    PutHexByte(rtn, head + 7);
    PutHexWord(LengthField(static_cast<std::uint16_t>(info.size())), head + 9);
    std::string frame = std::string(head, 13) + info;
    char checksum[5] = {};
    PutHexWord(static_cast<std::uint16_t>(
                   FrameChecksum(static_cast<std::uint16_t>(frame.size() - 1), frame.data() + 1)),
               checksum);
    return frame + checksum + '\r';
}

inline std::string AnswerFrame(const std::string& info) {
    return AnswerFrame(1, 0, info);
}

// What a request frame asks: its ADR and CID2.
inline std::uint8_t RequestAddress(const std::string& request) {
    return request.size() >= 5 ? HexByte(request.data() + 3) : 0;
}
inline std::uint8_t RequestCommand(const std::string& request) {
    return request.size() >= 9 ? HexByte(request.data() + 7) : 0;
}

class ScriptedPeer {
public:
    struct Reply {
        Reply(std::string frame, std::chrono::milliseconds after = {}, bool kept = false,
              std::function<bool(const std::string&)> release = {})
            : bytes(std::move(frame)),
              delay(after),
              keptWhileClosed(kept),
              afterRequest(std::move(release)) {}

        std::string bytes;
        std::chrono::milliseconds delay{0};
        // When it falls due while nobody has the line open, it leaves right after the
        // next request instead, as a device server or an adapter that kept it would.
        bool keptWhileClosed = false;
        // Once due it waits for a request that this accepts and leaves right after it:
        // a late answer that lands in a chosen exchange.
        std::function<bool(const std::string& request)> afterRequest;
    };
    // Called on the peer's thread with each request frame (CR included) and its number
    // from 0.
    using Script = std::function<std::vector<Reply>(const std::string& request, int index)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)) { Open(); }
    // The same answer to every request, at once.
    explicit ScriptedPeer(std::string answer)
        : ScriptedPeer([answer](const std::string&, int) { return std::vector<Reply>{{answer}}; }) {
    }
    ~ScriptedPeer() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // Characters on the line now, unasked; false when they could not be written.
    bool Send(const std::string& bytes) const {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    int Requests() const { return requests_.load(); }
    std::vector<std::string> Received() const {
        std::lock_guard<std::mutex> lock(lock_);
        return received_;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        std::string bytes;
        bool keptWhileClosed;
        std::function<bool(const std::string&)> afterRequest;
        bool held = false;
    };

    void Open() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof name) == 0) {
            slavePath_ = name;
            thread_ = std::thread([this] { Run(); });
        }
    }

    // A pseudo-terminal drops what is written while no one has its slave open.
    bool LineClosed() const {
        pollfd entry{master_, 0, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0;
    }

    // A reply kept while the line was closed leaves after the next request: past the
    // purge that the request's sender makes before writing.
    void SendDue(const std::string* request) {
        const auto now = Clock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            if (it->keptWhileClosed && !it->held && LineClosed()) {
                it->held = true;
            }
            const bool released =
                request != nullptr && (!it->afterRequest || it->afterRequest(*request));
            if ((it->held || it->afterRequest) && !released) {
                ++it;
                continue;
            }
            if (::write(master_, it->bytes.data(), it->bytes.size()) < 0) {
                // The line is gone; the test sees the missing answer.
            }
            it = pending_.erase(it);
        }
    }

    void Take(const char* chunk, ssize_t n) {
        for (ssize_t i = 0; i < n; ++i) {
            partial_ += chunk[i];
            if (chunk[i] != '\r') {
                continue;
            }
            const int index = requests_++;
            {
                std::lock_guard<std::mutex> lock(lock_);
                received_.push_back(partial_);
            }
            for (Reply& reply : script_(partial_, index)) {
                pending_.push_back(Pending{Clock::now() + reply.delay, std::move(reply.bytes),
                                           reply.keptWhileClosed, std::move(reply.afterRequest)});
            }
            SendDue(&partial_);
            partial_.clear();
        }
    }

    void Run() {
        char chunk[512];
        while (!stopping_) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, 5) > 0 && (entry.revents & POLLIN) != 0) {
                const ssize_t n = ::read(master_, chunk, sizeof chunk);
                if (n > 0) {
                    Take(chunk, n);
                }
            } else if ((entry.revents & POLLHUP) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            SendDue(nullptr);
        }
    }

    Script script_;
    int master_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::string partial_;
    std::vector<Pending> pending_;  // peer thread only
    mutable std::mutex lock_;
    std::vector<std::string> received_;
};
