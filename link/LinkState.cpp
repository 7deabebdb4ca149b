#include "link/LinkState.h"

#include <chrono>
#include <cstring>

LinkState linkState;
std::mutex queueLock;

void ResetLinkState() {
    std::memset(linkState.txFrame, 0, sizeof linkState.txFrame);
    linkState.txLength = 0;
    linkState.txState = 2;
    std::memset(linkState.rxFrame, 0, sizeof linkState.rxFrame);
    linkState.rxCount = 0;
    linkState.rxState = 0;
    linkState.rxResult = 0;
    linkState.deviceAddress = 1;

    {
        std::lock_guard<std::mutex> guard(queueLock);
        std::memset(linkState.oneShotList, 0, sizeof linkState.oneShotList);
        linkState.oneShotTarget = nullptr;
        linkState.oneShotListId = 0;
        linkState.oneShotArgs = nullptr;
        std::memset(linkState.cyclicList, 0, sizeof linkState.cyclicList);
        linkState.cyclicTarget = nullptr;
        linkState.cyclicListId = 0;
        linkState.cyclicInterval = 0;
        linkState.paramCursor = nullptr;
    }
    std::memset(linkState.activeList, 0, sizeof linkState.activeList);
    linkState.activeCount = 0;
    linkState.activeTarget = nullptr;
    linkState.activeListId = 0;
    linkState.activeCursor = nullptr;

    linkState.abortRequest = 0;
    linkState.closePortRequest = 0;
    linkState.portScanTarget = nullptr;
    linkState.linkStatusShown = 3;

    linkState.answersOwed = 0;
    linkState.lineUnsettled = false;
    linkState.lineActivityNs = 0;
    std::memset(linkState.lastAnswer, 0, sizeof linkState.lastAnswer);
    linkState.lastAnswerCount = 0;
    linkState.lastAnswerCode = 0;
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

bool ManualResetEvent::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return signal_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return signalled_; });
}
