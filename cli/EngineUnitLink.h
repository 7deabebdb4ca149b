#pragma once
// A unit reached through a link engine of its own line: each list is queued, the worker
// woken, and the caller waits for the list's outcome. Units that share the line use the
// same object in turn, each at its address.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "cli/UnitLink.h"
#include "link/LinkEngine.h"

// " (last attempt: validation failed: CHKSUM)", or nothing when no attempt failed.
std::string LastAttemptReason(const CLinkEngine& engine);

class CEngineUnitLink : public IUnitLink {
public:
    // The engine's line settings are set; this takes over its notifications.
    CEngineUnitLink(CLinkEngine& engine, std::string portName, const std::atomic<int>& interrupted);
    ~CEngineUnitLink() override;
    CEngineUnitLink(const CEngineUnitLink&) = delete;
    CEngineUnitLink& operator=(const CEngineUnitLink&) = delete;

    std::uintptr_t Run(const std::uint16_t* codes, std::int32_t listId,
                       const ListArguments* arguments = nullptr) override;
    DeviceState State() override;
    void PollAddress(std::uint8_t address) override { engine_.SetDeviceAddress(address); }
    std::string PortName() const override { return portName_; }
    std::string LastReason() const override { return LastAttemptReason(engine_); }

    // Ends the worker (a later Run starts it again); the port's last error is read
    // only after this.
    void Stop();

private:
    static void OnNotification(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam);

    CLinkEngine& engine_;
    const std::string portName_;
    const std::atomic<int>& interrupted_;
    bool workerRunning_ = false;
    std::mutex lock_;
    std::condition_variable arrived_;
    bool hasOutcome_ = false;  // under lock_
    std::uintptr_t outcome_ = OUTCOME_ABORTED;
};
