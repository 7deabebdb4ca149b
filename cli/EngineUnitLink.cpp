/*
 * Makes the engine's asynchronous lists look like blocking calls. Run queues a list and waits; the
 * engine's notification stores the outcome under lock_ and wakes it. There is one outcome slot, so
 * calls to Run must not overlap.
 */
#include "cli/EngineUnitLink.h"

#include <chrono>

namespace {

constexpr auto WAIT_TURN = std::chrono::milliseconds(100);

}  // namespace

std::string LastAttemptReason(const CLinkEngine& engine) {
    const AttemptResult last = engine.LastAttemptFailure();
    if (last.failure == AttemptFailure::None) {
        return {};
    }
    char reason[96];
    DescribeAttemptFailure(last, reason, sizeof reason);
    return std::string(" (last attempt: ") + reason + ")";
}

CEngineUnitLink::CEngineUnitLink(CLinkEngine& engine, std::string portName,
                                 const std::atomic<int>& interrupted)
    : engine_(engine), portName_(std::move(portName)), interrupted_(interrupted) {
    // Run passes this object as the target of each list, which is how the static callback finds it
    // again.
    engine_.SetPostFunction(OnNotification);
}

void CEngineUnitLink::OnNotification(WindowHandle target, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    if (lParam != OUTCOME_LPARAM) {
        return;  // progress within a list
    }
    auto* link = static_cast<CEngineUnitLink*>(target);
    {
        std::lock_guard<std::mutex> guard(link->lock_);
        link->hasOutcome_ = true;
        link->outcome_ = wParam & 0xFFFF;
    }
    link->arrived_.notify_one();
}

std::uintptr_t CEngineUnitLink::Run(const std::uint16_t* codes, std::int32_t listId,
                                    const ListArguments* arguments) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Cleared before the list is queued; clearing afterwards could erase an outcome that had
        // already arrived.
        hasOutcome_ = false;
    }
    engine_.EnqueueOneShot(codes, this, listId, arguments);
    // The worker takes the list queued before it starts on its first pass.
    if (workerRunning_) {
        engine_.WakeWorker();
    } else {
        engine_.StartWorker();
        workerRunning_ = true;
    }
    std::unique_lock<std::mutex> lock(lock_);
    while (!hasOutcome_) {
        if (interrupted_.load() != 0) {
            return OUTCOME_ABORTED;
        }
        // The interrupt flag does not signal the condition, so the wait ends every 100 ms to look
        // at it again.
        arrived_.wait_for(lock, WAIT_TURN);
    }
    return outcome_;
}

DeviceState CEngineUnitLink::State() {
    std::lock_guard<std::mutex> guard(engine_.stateLock);
    return engine_.deviceState;
}

void CEngineUnitLink::Stop() {
    if (workerRunning_) {
        engine_.StopCyclic();
        engine_.StopWorker();
        workerRunning_ = false;
    }
}

CEngineUnitLink::~CEngineUnitLink() {
    // The worker ends before the callback is removed and the members it uses are destroyed.
    Stop();
    engine_.SetPostFunction(nullptr);
}
