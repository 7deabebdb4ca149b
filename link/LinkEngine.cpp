// The communication worker: takes one-shot and cyclic command lists, runs each command
// with up to three attempts against the unit and posts progress and one outcome per list.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "CommPort.h"
#include "DeviceState.h"
#include "FrameCodec.h"
#include "LinkState.h"
#include "RequestBuilder.h"
#include "ResponseDecoder.h"

CCommPort commPort;

namespace {

std::atomic<PostFunction> postFunction{nullptr};
std::thread workerThread;

// The port hands characters over in whatever chunks the driver chooses; Read needs room
// for a full driver burst.
constexpr std::uint32_t READ_BUFFER = 1000;
constexpr std::uint16_t IDLE_PAUSE_MS = 65535;
constexpr std::uint16_t PENDING_PAUSE_MS = 100;

void Post(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam) {
    PostFunction post = postFunction.load(std::memory_order_acquire);
    if (target != nullptr && post != nullptr) {
        post(target, wParam, lParam);
    }
}

void PostOutcome(std::uintptr_t code) {
    const auto listId =
        static_cast<std::uintptr_t>(static_cast<std::uint32_t>(linkState.activeListId));
    Post(linkState.activeTarget, (listId << 16) | code, OUTCOME_LPARAM);
}

// Copies a 0-terminated list of at most MAX_LIST codes, the terminator included.
void CopyList(std::uint16_t* dest, const std::uint16_t* codes) {
    for (int i = 0; i < MAX_LIST; ++i) {
        dest[i] = codes[i];
        if (codes[i] == 0) {
            break;
        }
    }
}

std::uint8_t CopyToActive(std::uint16_t* source, bool consume) {
    int count = 0;
    while (count < MAX_LIST && source[count] != 0) {
        linkState.activeList[count] = source[count];
        if (consume) {
            source[count] = 0;
        }
        ++count;
    }
    if (count < MAX_LIST) {
        linkState.activeList[count] = 0;
    }
    // activeCount is a byte: a full list of 128 still fits.
    return static_cast<std::uint8_t>(count);
}

// One-shot before cyclic. Caller holds queueLock.
bool TakeList() {
    if (linkState.oneShotListId != 0 && linkState.oneShotList[0] != 0) {
        linkState.activeCount = CopyToActive(linkState.oneShotList, true);
        linkState.activeListId = linkState.oneShotListId;
        linkState.oneShotListId = 0;
        linkState.activeTarget = linkState.oneShotTarget;
        linkState.activeCursor = linkState.oneShotArgs;
        linkState.abortRequest.store(0);
        return true;
    }
    if (linkState.cyclicListId != 0 && linkState.cyclicList[0] != 0) {
        linkState.activeCount = CopyToActive(linkState.cyclicList, false);
        linkState.activeListId = linkState.cyclicListId;
        linkState.activeTarget = linkState.cyclicTarget;
        // A cyclic list has no argument bytes; the last one-shot's array may be gone.
        linkState.activeCursor = nullptr;
        linkState.abortRequest.store(0);
        return true;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

// Line time of one character at the configured settings (start, data, parity, stop
// bits); zero when no rate is known.
Clock::duration CharacterTime() {
    std::lock_guard<std::mutex> lock(queueLock);
    if (commPort.baudRate == 0) {
        return Clock::duration::zero();
    }
    const unsigned bits = 1u + commPort.dataBits + (commPort.parity != 0 ? 1u : 0u) +
                          (commPort.stopBits == 0 ? 1u : 2u);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000ull * bits / commPort.baudRate));
}

// Once LENGTH is in, the rest of the frame cannot arrive sooner than its line time. A
// line that hands characters over one at a time (a pseudo-terminal, a UART, an adapter
// with a short latency timer) is then read when the frame is nearly complete instead of
// once per character; the last character is waited for as it comes.
Clock::duration RestOfFrame(Clock::duration characterTime) {
    constexpr int HEADER = 13;  // SOI to LENGTH
    if (linkState.rxState != 1 || linkState.rxCount < HEADER) {
        return Clock::duration::zero();
    }
    int total = FRAME_MIN + (HexWord(linkState.rxFrame + 9) & 0x0FFF);
    if (total > FRAME_MAX) {
        total = FRAME_MAX;
    }
    const int ahead = total - linkState.rxCount - 1;
    return ahead > 0 ? characterTime * ahead : Clock::duration::zero();
}

// Turns are periods of time, not reads: a line that hands characters over one at a
// time must not run out of turns before a long answer is complete. A closed frame ends
// the turn at once.
void RunTurn(char* buffer, Clock::duration characterTime) {
    const auto turnEnd = Clock::now() + std::chrono::milliseconds(TURN_MS);
    while (linkState.rxState != 2) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(turnEnd - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        std::uint32_t count = 0;
        if (commPort.WaitReceive(static_cast<std::uint32_t>(left.count())) &&
            commPort.Read(buffer, &count) && count > 0) {
            ReceiveChars(buffer, count);
            const auto rest = RestOfFrame(characterTime);
            if (rest > Clock::duration::zero()) {
                std::this_thread::sleep_until(std::min(Clock::now() + rest, turnEnd));
            }
        }
    }
}

// Sends txFrame and collects the answer into rxFrame.
void RunAttempt(Clock::duration characterTime) {
    char buffer[READ_BUFFER];
    commPort.Write(linkState.txFrame, linkState.txLength);
    int turn = 0;
    for (;;) {
        RunTurn(buffer, characterTime);
        if (linkState.rxCount == 0 && turn >= SOI_TURNS - 1) {
            break;
        }
        if (linkState.rxState == 2) {
            break;
        }
        ++turn;
        if (linkState.abortRequest.load() != 0 || turn >= REPLY_TURNS) {
            break;
        }
    }
}

// A unit that refuses a command still sends a valid frame, with RTN other than 00: that
// is no success and must be retried like a missing answer.
bool AnsweredNormally() {
    return (linkState.rxResult & 1u) != 0 && HexByte(linkState.rxFrame + 7) == 0;
}

void PrepareRequest(std::uint16_t code) {
    {
        std::lock_guard<std::mutex> lock(stateLock);
        BuildRequest(static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF));
    }
    FinaliseFrame();
}

void PostProgress(int done) {
    const int perMille = done * 1000 / linkState.activeCount;
    Post(linkState.activeTarget, static_cast<std::uintptr_t>(perMille), linkState.activeListId);
}

void RunCommands() {
    int done = 0;
    int failures = 0;
    bool lastAnswered = false;
    const std::uint8_t* cursorAtStart = linkState.activeCursor;
    const Clock::duration characterTime = CharacterTime();
    while (done < linkState.activeCount) {
        // All attempts of a command take the same argument byte.
        if (failures == 0) {
            cursorAtStart = linkState.activeCursor;
        } else {
            linkState.activeCursor = cursorAtStart;
        }
        PrepareRequest(linkState.activeList[done]);
        lastAnswered = false;
        if (linkState.txState == 1) {
            RunAttempt(characterTime);
            lastAnswered = AnsweredNormally();
        }
        if (lastAnswered) {
            ++done;
            failures = 0;
            {
                std::lock_guard<std::mutex> lock(stateLock);
                DecodeResponse();
            }
            PostProgress(done);
        } else if (++failures >= ATTEMPTS) {
            break;
        }
        if (linkState.abortRequest.load() != 0) {
            break;
        }
    }
    if (linkState.abortRequest.load() != 0) {
        PostOutcome(OUTCOME_ABORTED);
    } else {
        PostOutcome(lastAnswered ? OUTCOME_DONE : OUTCOME_FAILED);
    }
}

// Probe and Open read the settings under queueLock themselves; an open port keeps the
// settings it was opened with.
bool OpenConfiguredPort() {
    commPort.Open();
    return commPort.isOpen != 0;
}

void RunList() {
    bool present = commPort.Probe();
    if (present && !OpenConfiguredPort()) {
        // The line can vanish between the probe and the open (Open drops a kept handle
        // whose line hung up and takes the port afresh): then it is missing, not refusing.
        present = commPort.Probe();
    }
    if (!present) {
        commPort.Close();
        Post(linkState.activeTarget, OUTCOME_NO_PORT, OUTCOME_LPARAM);
    } else if (commPort.isOpen == 0) {
        Post(linkState.activeTarget, OUTCOME_OPEN_FAILED, OUTCOME_LPARAM);
    } else {
        RunCommands();
    }
    linkState.activeListId = 0;
}

void ScanPorts() {
    commPort.Close();
    const bool listed = commPort.ScanPorts();
    Post(linkState.portScanTarget.load(), SCAN_FINISHED, listed ? 1 : 0);
    linkState.workerMode.store(1);
}

void WaitStep() {
    std::uint16_t pause = PENDING_PAUSE_MS;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(queueLock);
        if (linkState.cyclicListId != 0) {
            if (linkState.oneShotListId == 0) {
                pause = static_cast<std::uint16_t>(linkState.cyclicInterval & 0xFFFF);
            }
        } else if (linkState.oneShotListId == 0) {
            idle = true;
            pause = IDLE_PAUSE_MS;
        }
    }
    if (idle) {
        commPort.Close();
    }
    if (linkState.closePortRequest.exchange(0) != 0) {
        commPort.Close();
    }
    linkState.wakeEvent.Wait(pause);
    linkState.wakeEvent.Reset();
}

void WorkerLoop() {
    while (linkState.workerRunning.load() != 0) {
        if (linkState.workerMode.load() == 2) {
            ScanPorts();
            continue;
        }
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(queueLock);
            taken = TakeList();
        }
        if (taken) {
            RunList();
        }
        WaitStep();
    }
}

}  // namespace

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

void SetPostFunction(PostFunction post) {
    postFunction.store(post, std::memory_order_release);
}

void EnqueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId) {
    std::lock_guard<std::mutex> lock(queueLock);
    CopyList(linkState.oneShotList, codes);
    linkState.oneShotTarget = target;
    linkState.oneShotListId = listId;
    linkState.oneShotArgs = linkState.paramCursor;
    linkState.linkStatusShown.store(5);
}

void EnqueueCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId) {
    std::lock_guard<std::mutex> lock(queueLock);
    CopyList(linkState.cyclicList, codes);
    linkState.cyclicTarget = target;
    linkState.cyclicListId = listId;
    linkState.linkStatusShown.store(5);
}

void StopCyclic() {
    {
        std::lock_guard<std::mutex> lock(queueLock);
        linkState.cyclicList[0] = 0;
        linkState.cyclicListId = 0;
    }
    linkState.abortRequest.store(1);
}

void WakeWorker() {
    linkState.wakeEvent.Set();
}

int WorkerMain() {
    linkState.wakeEvent.Reset();
    linkState.workerMode.store(1);
    linkState.workerRunning.store(1);
    WorkerLoop();
    return 0;
}

void StartWorker() {
    if (workerThread.joinable()) {
        return;
    }
    // A process that ends through exit() with the worker running (Qt's display plugin
    // exits when the X server goes away) must not destroy a joinable thread: that
    // aborts. Registered after linkState exists, so it runs before linkState is gone.
    static std::once_flag stopAtExit;
    std::call_once(stopAtExit, [] { std::atexit(StopWorker); });
    // Set here, not on the new thread, so that a StopWorker right after cannot be undone.
    linkState.wakeEvent.Reset();
    linkState.workerMode.store(1);
    linkState.workerRunning.store(1);
    workerThread = std::thread(WorkerLoop);
}

void StopWorker() {
    if (!workerThread.joinable()) {
        return;
    }
    linkState.workerRunning.store(0);
    // Ends a running list within one turn instead of letting it finish its retries.
    linkState.abortRequest.store(1);
    WakeWorker();
    workerThread.join();
    commPort.Close();
}
