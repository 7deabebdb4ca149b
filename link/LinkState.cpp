/*
 * Puts a link's record into its starting state and implements its manual-reset event. The queued
 * lists are cleared under the queue lock, as other threads may be filling them; the remaining
 * fields are written without it.
 */
#include "link/LinkState.h"

#include <chrono>
#include <cstring>

// wakeEvent, workerRunning and workerMode are left as they are, so a reset neither starts nor
// stops a worker.
void ResetLinkState(LinkState& link, std::mutex& lists) {
    std::memset(link.txFrame, 0, sizeof link.txFrame);
    link.txLength = 0;
    link.txState = 2;
    std::memset(link.rxFrame, 0, sizeof link.rxFrame);
    link.rxCount = 0;
    link.rxState = 0;
    link.rxResult = 0;
    link.deviceAddress = 1;
    link.sharedLine = false;

    {
        std::lock_guard<std::mutex> guard(lists);
        std::memset(link.oneShotList, 0, sizeof link.oneShotList);
        link.oneShotTarget = nullptr;
        link.oneShotListId = 0;
        link.oneShotArgs = ListArguments{};
        link.oneShotHasArgs = false;
        std::memset(link.cyclicList, 0, sizeof link.cyclicList);
        link.cyclicTarget = nullptr;
        link.cyclicListId = 0;
        link.cyclicInterval = 0;
    }
    std::memset(link.activeList, 0, sizeof link.activeList);
    link.activeCount = 0;
    link.activeTarget = nullptr;
    link.activeListId = 0;
    link.activeArgs = ListArguments{};
    link.activeCursor = nullptr;

    link.abortRequest = 0;
    link.closePortRequest = 0;
    link.portScanTarget = nullptr;
    link.linkStatusShown = 3;  // LINK_SHOWN_ANSWERED

    link.answersOwed = 0;
    link.lineUnsettled = false;
    link.lineActivityNs = 0;
    std::memset(link.lastAnswer, 0, sizeof link.lastAnswer);
    link.lastAnswerCount = 0;
    link.lastAnswerCode = 0;
}

void ResetLinkState() {
    ResetLinkState(linkState, queueLock);
}

void ManualResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    signal_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

// The flag is tested before sleeping, so an event set earlier returns true at once and 0 ms merely
// asks. A spurious wakeup goes back to waiting. The flag is not cleared here: until Reset, further
// waits return at once too.
bool ManualResetEvent::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return signal_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return signalled_; });
}
