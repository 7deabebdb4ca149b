#pragma once
// Runs a CSimulatedUnit on a fresh pseudo-terminal in its own thread: assembles request
// frames from the line, answers them at the configured line rate, injects faults and
// advances the unit's model in real time. Programs open SlavePath() (or the link path)
// as their serial port.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/FrameRecord.h"
#include "sim/SimFaults.h"
#include "sim/SimulatedUnit.h"

struct SimHostOptions {
    std::uint32_t baudRate = 9600;  // answers leave at this line rate; 0 sends them at once
    std::uint8_t bitsPerChar = 10;  // start, 8 data, stop
    std::string linkPath;           // made a symlink to the pseudo-terminal when set
    double timeScale = 1.0;         // unit seconds per real second; 0 freezes the model
    std::string resetCode;          // authorisation text for 0x82; empty refuses resets
    SimFaultSettings faults;
    // Several units sharing the line, one per address, each answering its own only;
    // empty: one unit at address 1 (that also answers where it is renumbered to).
    std::vector<std::uint8_t> busAddresses;
    std::size_t recordedFrames = 1024;  // the last requests kept for ReceivedFrames
};

class CPtyHost {
public:
    explicit CPtyHost(SimHostOptions options = {});
    ~CPtyHost();
    CPtyHost(const CPtyHost&) = delete;
    CPtyHost& operator=(const CPtyHost&) = delete;

    // Creates the pseudo-terminal and starts the thread; false with Error() on failure.
    bool Start();
    // Ends the thread, closes the pseudo-terminal and removes the link. Idempotent.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    std::string Error() const;

    // The slave device of the current pseudo-terminal; changes after a hang-up.
    std::string SlavePath() const;
    // The link path when one was asked for (stable over hang-ups), else SlavePath().
    std::string PortPath() const;

    // The last request frames assembled from the line (options.recordedFrames of them),
    // "~" to carriage return, oldest first.
    std::vector<std::string> ReceivedFrames() const;
    // Request frames received since the start or the last ClearReceivedFrames.
    std::size_t ReceivedCount() const;
    void ClearReceivedFrames();
    // Waits until at least `count` frames were received; false on time-out.
    bool WaitForFrames(std::size_t count, std::uint32_t timeoutMs) const;
    // Answers that went on the line (faulty ones included, dropped ones not).
    std::uint32_t AnswersSent() const;
    // Requests fully dealt with: answered, dropped or ignored.
    std::uint32_t RequestsHandled() const;
    bool WaitForHandled(std::uint32_t count, std::uint32_t timeoutMs) const;

    void SetFaults(const SimFaultSettings& faults);
    void ForceFault(SimFault fault, std::uint32_t count);
    // Closes the pseudo-terminal at once, as if the cable were pulled, and opens a new
    // one after `milliseconds` (the link, if any, follows it).
    void HangUp(std::uint32_t milliseconds);
    bool HungUp() const { return hungUp_.load(); }

    // Runs fn on the unit under the host's lock (the thread answers with it meanwhile
    // waiting); the unit's state may be read or changed.
    template <class Fn>
    auto WithUnit(Fn&& fn) {
        std::lock_guard<std::mutex> guard(mutex_);
        return fn(unit_);
    }
    CSimulatedUnit Snapshot() const;
    // Runs fn on every unit of the line under the host's lock.
    template <class Fn>
    void ForEachUnit(Fn&& fn) {
        std::lock_guard<std::mutex> guard(mutex_);
        fn(unit_);
        for (CSimulatedUnit& unit : busUnits_) fn(unit);
    }

private:
    bool OpenPty();
    void ClosePty();
    void Run();
    void ReadLine();
    void Collect(const char* chunk, std::size_t n);
    void Answer(const std::string& request);
    void SendAnswer(const std::string& request);
    bool Send(const std::string& bytes, bool chunked);  // false when cut short
    bool WriteAll(const char* data, std::size_t n);
    // Sleeps, returning early (false) when the host is stopping or has news.
    bool Pause(std::uint32_t milliseconds);
    void AdvanceModel();
    void UpdateLink(const std::string& target);

    SimHostOptions options_;
    CSimulatedUnit unit_;                   // the first unit of the line
    std::vector<CSimulatedUnit> busUnits_;  // the others on the line
    CFaultInjector faults_;

    mutable std::mutex mutex_;                 // unit_, faults_, frames_, slavePath_, error_
    mutable std::condition_variable changed_;  // a frame arrived or was dealt with
    CFrameRecord frames_;
    std::string slavePath_;
    std::string error_;
    std::uint32_t answersSent_ = 0;
    std::uint32_t requestsHandled_ = 0;

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<std::uint32_t> hangUpMs_{0};
    std::atomic<bool> hangUpRequested_{false};
    int master_ = -1;  // thread only, after Start
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    char request_[SIM_FRAME_MAX]{};  // thread only
    std::size_t requestLength_ = 0;
    bool inFrame_ = false;
    std::int64_t lastTickNs_ = 0;
};
