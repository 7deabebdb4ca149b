// The communication worker: takes one-shot and cyclic command lists, runs each command
// with up to three attempts against the unit and posts progress and one outcome per list.

#include "link/LinkEngine.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"
#include "link/ResponseDecoder.h"

namespace {

// The port hands characters over in whatever chunks the driver chooses; Read needs room
// for a full driver burst.
constexpr std::uint32_t READ_BUFFER = 1000;
constexpr std::uint16_t IDLE_PAUSE_MS = 65535;
constexpr std::uint16_t PENDING_PAUSE_MS = 100;

// How long the line must stay quiet, after the last request or character, before a new
// command while an answer is still owed. An answer that starts later than this after
// everything else is taken for lost; a unit that slow fails its lists instead of having
// its answers taken for the next command's.
constexpr std::chrono::milliseconds LATE_ANSWER_QUIET{1500};
// Quiet enough after stray characters when no answer is owed.
constexpr std::chrono::milliseconds STRAY_QUIET{10};
constexpr int STRAY_QUIET_CHARACTERS = 3;
// A line that never falls quiet (a babbling peer) holds the next command no longer than this.
constexpr std::chrono::milliseconds SETTLE_LIMIT{5000};

constexpr std::size_t TRACE_LINE = 24 + 4 * FRAME_MAX;  // time, tag, every byte escaped

using Clock = std::chrono::steady_clock;

// Set from a signal handler: must be lock-free.
std::atomic<bool> lineDrainsCancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Copies a 0-terminated list of at most MAX_LIST codes, the terminator included.
void CopyList(std::uint16_t* dest, const std::uint16_t* codes) {
    for (int i = 0; i < MAX_LIST; ++i) {
        dest[i] = codes[i];
        if (codes[i] == 0) {
            break;
        }
    }
}

// "HH:MM:SS.mmm " of the local time; returns the characters written.
std::size_t PutTraceTime(char* line) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const int written = std::snprintf(line, 16, "%02d:%02d:%02d.%03ld ", local.tm_hour,
                                      local.tm_min, local.tm_sec, now.tv_nsec / 1'000'000L);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CLinkEngine::Post(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam) {
    PostFunction post = postFunction_.load(std::memory_order_acquire);
    if (target != nullptr && post != nullptr) {
        post(target, wParam, lParam);
    }
}

void CLinkEngine::PostOutcome(std::uintptr_t code) {
    PostOwedProgress();
    const auto listId =
        static_cast<std::uintptr_t>(static_cast<std::uint32_t>(linkState.activeListId));
    Post(linkState.activeTarget, (listId << 16) | code, OUTCOME_LPARAM);
}

std::uint8_t CLinkEngine::CopyToActive(std::uint16_t* source, bool consume) {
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
bool CLinkEngine::TakeList() {
    if (linkState.oneShotListId != 0 && linkState.oneShotList[0] != 0) {
        linkState.activeCount = CopyToActive(linkState.oneShotList, true);
        linkState.activeListId = linkState.oneShotListId;
        linkState.oneShotListId = 0;
        linkState.activeTarget = linkState.oneShotTarget;
        linkState.activeCursor = nullptr;
        if (linkState.oneShotHasArgs) {
            linkState.activeArgs = linkState.oneShotArgs;
            linkState.activeCursor = linkState.activeArgs.bytes;
        }
        linkState.abortRequest.store(0);
        return true;
    }
    if (linkState.cyclicListId != 0 && linkState.cyclicList[0] != 0) {
        linkState.activeCount = CopyToActive(linkState.cyclicList, false);
        linkState.activeListId = linkState.cyclicListId;
        linkState.activeTarget = linkState.cyclicTarget;
        // A cyclic list carries no arguments; the last one-shot's are not its own.
        linkState.activeCursor = nullptr;
        linkState.abortRequest.store(0);
        return true;
    }
    return false;
}

// --- Trace --------------------------------------------------------------------------

// A frame as text: printable ASCII as it is, other bytes (the closing CR among them)
// as \xNN.
void CLinkEngine::TraceFrame(const char* tag, const char* frame, std::size_t length) {
    const TraceFunction trace = traceFunction_.load(std::memory_order_acquire);
    if (trace == nullptr) {
        return;
    }
    char line[TRACE_LINE];
    std::size_t used = PutTraceTime(line);
    used += static_cast<std::size_t>(std::snprintf(line + used, 32, "%s ", tag));
    for (std::size_t i = 0; i < length && used + 5 < sizeof line; ++i) {
        const auto byte = static_cast<unsigned char>(frame[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            line[used++] = static_cast<char>(byte);
        } else {
            used += static_cast<std::size_t>(std::snprintf(line + used, 5, "\\x%02X", byte));
        }
    }
    line[used] = '\0';
    trace(line, used);
}

void CLinkEngine::TraceFailure(int attempt, std::uint16_t code, AttemptResult result) {
    const TraceFunction trace = traceFunction_.load(std::memory_order_acquire);
    if (trace == nullptr) {
        return;
    }
    char reason[96];
    DescribeAttemptFailure(result, reason, sizeof reason);
    char line[TRACE_LINE];
    std::size_t used = PutTraceTime(line);
    const int written =
        std::snprintf(line + used, sizeof line - used, "attempt %d of %d for %02X failed: %s",
                      attempt, ATTEMPTS, code & 0xFFu, reason);
    used += written > 0 ? static_cast<std::size_t>(written) : 0;
    trace(line, std::min(used, sizeof line - 1));
}

// Why the answer in rxFrame (or its absence) does not count for `code`.
AttemptResult CLinkEngine::WhyNotAnswered() {
    if (linkState.txState != 1) {
        return {AttemptFailure::NotSent, 0};
    }
    if (linkState.rxCount == 0) {
        return {AttemptFailure::Silence, 0};
    }
    if (linkState.rxState != 2) {
        return {AttemptFailure::Incomplete,
                static_cast<std::uint8_t>(std::min<std::uint16_t>(linkState.rxCount, 255))};
    }
    if ((linkState.rxResult & 1u) == 0) {
        return {AttemptFailure::Check, static_cast<std::uint8_t>(FirstFailedCheck(linkState))};
    }
    if (const std::uint8_t rtn = HexByte(linkState.rxFrame + 7); rtn != 0) {
        return {AttemptFailure::Refused, rtn};
    }
    switch (JudgeAnswer(linkState)) {
        case AnswerFit::WrongLength:
            return {AttemptFailure::WrongLength, 0};
        case AnswerFit::BadDigit:
            return {AttemptFailure::Check, INFO_CHECK};
        default:
            return {AttemptFailure::Repeat, 0};
    }
}

void CLinkEngine::NoteFailure(int attempt, std::uint16_t code) {
    const AttemptResult result = WhyNotAnswered();
    lastFailure_.store(
        static_cast<std::uint16_t>(static_cast<unsigned>(result.failure) << 8 | result.detail));
    TraceFailure(attempt, code, result);
}

// Line time of one character at the configured settings (start, data, parity, stop
// bits); zero when no rate is known.
Clock::duration CLinkEngine::CharacterTime() {
    std::lock_guard<std::mutex> lock(queueLock);
    if (commPort.baudRate == 0) {
        return Clock::duration::zero();
    }
    const unsigned bits = 1u + commPort.dataBits + (commPort.parity != 0 ? 1u : 0u) +
                          (commPort.stopBits == 0 ? 1u : 2u);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000ull * bits / commPort.baudRate));
}

// A line that sends a frame's characters back to back cannot have begun it later than
// `arrived` less the line time of the characters read by then: the earliest such time
// over the frame's reads is the closest to its true start. A read that comes late (the
// thread woke late, a device server held characters back) never moves it later.
void CLinkEngine::NoteFrameBegun(Clock::time_point arrived, Clock::duration characterTime) {
    if (linkState.rxState != 1) {
        return;
    }
    const auto begun = arrived - characterTime * linkState.rxCount;
    if (frameBegun_ == Clock::time_point{} || begun < frameBegun_) {
        frameBegun_ = begun;
    }
}

// The frame's length as far as it is known: as LENGTH announces once the header is in,
// before that the shortest answer that fits the request (a refusal may be shorter: it
// is then read a little later, never lost).
int CLinkEngine::ExpectedFrameLength() const {
    constexpr int HEADER = 13;  // SOI to LENGTH
    if (linkState.rxCount < HEADER) {
        return ShortestFittingAnswer(linkState);
    }
    return std::min(FRAME_MIN + (HexWord(linkState.rxFrame + 9) & 0x0FFF), FRAME_MAX);
}

// A line that hands characters over one at a time (a pseudo-terminal, a UART, an adapter
// with a short latency timer) is read when the frame is nearly complete instead of once
// per character: one sleep to a character before its end, then the last character is
// waited for as it comes. A line that delivers later than that (a device server
// forwarding in segments) is waited for as it delivers, not slept on again.
// True when it slept: characters came meanwhile.
bool CLinkEngine::WaitForRestOfFrame(Clock::duration characterTime, Clock::time_point turnEnd) {
    if (frameBegun_ == Clock::time_point{} || linkState.rxState != 1) {
        return false;
    }
    const auto frameEnd = frameBegun_ + characterTime * ExpectedFrameLength();
    const auto wakeAt = std::min(frameEnd - characterTime, turnEnd);
    if (Clock::now() >= wakeAt) {
        return false;
    }
    std::this_thread::sleep_until(wakeAt);
    return true;
}

void CLinkEngine::NoteLineActivity() {
    linkState.lineActivityNs = NowNs();
}

// One answer frame came, whatever became of it.
void CLinkEngine::NoteAnswerFrame() {
    if (linkState.answersOwed > 0) {
        --linkState.answersOwed;
    }
}

// Turns are periods of time, not reads: a line that hands characters over one at a
// time must not run out of turns before a long answer is complete. A closed frame ends
// the turn at once.
void CLinkEngine::RunTurn(char* buffer, Clock::duration characterTime) {
    const auto turnEnd = Clock::now() + std::chrono::milliseconds(TURN_MS);
    bool slept = false;  // after a sleep within a frame the characters are there: no wait
    while (linkState.rxState != 2) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(turnEnd - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        const bool readAtOnce = slept;
        slept = false;
        if (!readAtOnce && !commPort.WaitReceive(static_cast<std::uint32_t>(left.count()))) {
            continue;
        }
        const auto arrived = Clock::now();
        std::uint32_t count = 0;
        const bool read =
            readAtOnce ? commPort.ReadQueued(buffer, &count) : commPort.Read(buffer, &count);
        if (read && count > 0) {
            NoteLineActivity();
            if (ReceiveChars(linkState, buffer, count) < count) {
                linkState.lineUnsettled = true;  // more came after the answer
            }
            NoteFrameBegun(arrived, characterTime);
            PostOwedProgress();
            slept = WaitForRestOfFrame(characterTime, turnEnd);
        }
    }
    PostOwedProgress();
}

// Sends txFrame and collects the answer into rxFrame.
void CLinkEngine::RunAttempt(Clock::duration characterTime) {
    char buffer[READ_BUFFER];
    TraceFrame("TX", linkState.txFrame, linkState.txLength);
    if (commPort.Write(linkState.txFrame, linkState.txLength) > 0 && linkState.answersOwed < 255) {
        ++linkState.answersOwed;
    }
    NoteLineActivity();
    frameBegun_ = {};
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
    if (linkState.rxState == 2) {
        NoteAnswerFrame();
    }
    if (linkState.rxCount > 0) {
        TraceFrame(linkState.rxState == 2 ? "RX" : "RX (incomplete)", linkState.rxFrame,
                   linkState.rxCount);
    }
}

// Takes discarded characters through the codec only to count the frames among them.
void CLinkEngine::DiscardChars(const char* chunk, std::uint32_t n) {
    while (n > 0) {
        const std::uint32_t used = ReceiveChars(linkState, chunk, n);
        if (linkState.rxState == 2) {
            NoteAnswerFrame();
            TraceFrame("RX (late, discarded)", linkState.rxFrame, linkState.rxCount);
            linkState.rxState = 0;
            linkState.rxCount = 0;
            linkState.rxResult = 0;
        }
        chunk += used;
        n -= used;
    }
}

Clock::duration CLinkEngine::QuietNeeded(Clock::duration characterTime) {
    if (linkState.answersOwed > 0) {
        return LATE_ANSWER_QUIET;
    }
    return std::max<Clock::duration>(STRAY_QUIET, characterTime * STRAY_QUIET_CHARACTERS);
}

// Reads and throws away what comes until the line has been quiet for as long as an
// answer still owed may take, at most SETTLE_LIMIT. False when `stop` ended it first.
bool CLinkEngine::LetLineFallQuiet(Clock::duration characterTime, QuietUntil stop) {
    char buffer[READ_BUFFER];
    linkState.rxState = 0;
    linkState.rxCount = 0;
    const auto limit = Clock::now() + SETTLE_LIMIT;
    for (;;) {
        if (QuietEndedBy(stop)) {
            return false;
        }
        const auto lastActivity =
            Clock::time_point(std::chrono::nanoseconds(linkState.lineActivityNs));
        const auto quietAt = std::min(lastActivity + QuietNeeded(characterTime), limit);
        const auto now = Clock::now();
        if (now >= quietAt) {
            break;
        }
        const auto wait =
            std::min<Clock::duration>(quietAt - now, std::chrono::milliseconds(TURN_MS));
        std::uint32_t count = 0;
        if (commPort.WaitReceive(static_cast<std::uint32_t>(
                std::chrono::ceil<std::chrono::milliseconds>(wait).count())) &&
            commPort.Read(buffer, &count) && count > 0) {
            NoteLineActivity();
            DiscardChars(buffer, count);
        }
    }
    linkState.answersOwed = 0;
    linkState.lineUnsettled = false;
    return true;
}

bool CLinkEngine::QuietEndedBy(QuietUntil stop) const {
    switch (stop) {
        case QuietUntil::Abort:
            return linkState.abortRequest.load() != 0;
        case QuietUntil::WorkerStops:
            return lineDrainsCancelled.load() || linkState.workerRunning.load() == 0;
        case QuietUntil::Cancel:
            return lineDrainsCancelled.load();
    }
    return true;
}

// Before a new command: when the last one needed a retry or characters came unasked,
// every answer still owed is let in and thrown away, so that none can pass for the
// answer to the next request. A healthy line pays one look at the input queue.
// False when the list was aborted meanwhile.
bool CLinkEngine::SettleLine(Clock::duration characterTime) {
    if (!linkState.lineUnsettled && !commPort.WaitReceive(0)) {
        return true;
    }
    PostOwedProgress();
    return LetLineFallQuiet(characterTime, QuietUntil::Abort);
}

// A unit that answers late would hand its answer to whoever opens the line next (the
// next calyx-cli, the next Start, a device server's next client), where it passes for
// the answer to their first request: the port is closed only once the answers still
// owed came or were given up for lost. A healthy line pays nothing.
void CLinkEngine::ClosePort(QuietUntil stop) {
    if (commPort.isOpen != 0 && linkState.answersOwed > 0 &&
        !LetLineFallQuiet(CharacterTime(), stop) && !lineDrainsCancelled.load() &&
        stop == QuietUntil::WorkerStops) {
        return;  // the worker is ending: StopWorker waits out the rest and closes
    }
    commPort.Close();
}

// A frame that repeats the last answer word for word while the request changed may be
// that answer once more (a duplicated frame), not the new one's.
bool CLinkEngine::AnswerRepeatsTheLast(std::uint16_t code) const {
    return RequestHasLayout(linkState) && code != linkState.lastAnswerCode &&
           linkState.rxCount == linkState.lastAnswerCount &&
           std::memcmp(linkState.rxFrame, linkState.lastAnswer, linkState.rxCount) == 0;
}

// Only an answer that fits the request counts: a unit that refuses a command still
// sends a valid frame (RTN other than 00), and a late answer to another command is a
// valid frame too. A repeat of the last answer counts only once the unit gave it again
// to a retry sent on a quiet line: then no earlier frame can still have been on its way,
// and it is the unit's own (two commands of an unprogrammed board answer alike).
bool CLinkEngine::AnswerIsTheRequests(std::uint16_t code, bool repeatAskedAgain) const {
    return AnswerFitsRequest(linkState) && (repeatAskedAgain || !AnswerRepeatsTheLast(code));
}

void CLinkEngine::RememberAnswer(std::uint16_t code) {
    std::memcpy(linkState.lastAnswer, linkState.rxFrame, linkState.rxCount);
    linkState.lastAnswerCount = linkState.rxCount;
    linkState.lastAnswerCode = code;
}

// Built from the running list's own copy of its arguments: DeviceState may meanwhile
// hold what an earlier read decoded.
void CLinkEngine::PrepareRequest(std::uint16_t code) {
    const DeviceState* values =
        linkState.activeCursor != nullptr ? &linkState.activeArgs.values : nullptr;
    BuildRequest(linkState, values, static_cast<std::uint8_t>(code >> 8),
                 static_cast<std::uint8_t>(code & 0xFF));
    FinaliseFrame(linkState);
}

// Waking whoever receives a notification costs tens of microseconds, and the thread it
// wakes competes with the unit's answer for the processor: a command's progress is posted
// while the next command's answer comes in (or its first turn ends in silence), and
// before any longer wait and the outcome.
void CLinkEngine::NoteProgress(int done) {
    progressOwed_ = done;
}

void CLinkEngine::PostOwedProgress() {
    if (progressOwed_ == 0) {
        return;
    }
    const int perMille = progressOwed_ * 1000 / linkState.activeCount;
    progressOwed_ = 0;
    Post(linkState.activeTarget, static_cast<std::uintptr_t>(perMille), linkState.activeListId);
}

void CLinkEngine::RunCommands() {
    lastFailure_.store(0);
    int done = 0;
    int failures = 0;
    bool lastAnswered = false;
    bool askAgain = false;  // the last attempt was answered with a repeat
    const std::uint8_t* cursorAtStart = linkState.activeCursor;
    const Clock::duration characterTime = CharacterTime();
    while (done < linkState.activeCount) {
        // All attempts of a command take the same argument byte. A retry may take the
        // late answer to an earlier attempt: it is the same command's. A retry after a
        // repeat goes out on a quiet line, so that the repeat it gets is the unit's.
        if (failures == 0 || askAgain) {
            if (failures == 0) {
                cursorAtStart = linkState.activeCursor;
            }
            if (!SettleLine(characterTime)) {
                break;
            }
        }
        linkState.activeCursor = cursorAtStart;
        const std::uint16_t code = linkState.activeList[done];
        PrepareRequest(code);
        lastAnswered = false;
        const bool repeatAskedAgain = askAgain;
        askAgain = false;
        if (linkState.txState == 1) {
            RunAttempt(characterTime);
            lastAnswered = AnswerIsTheRequests(code, repeatAskedAgain);
            askAgain = !lastAnswered && AnswerFitsRequest(linkState);
            linkState.lineUnsettled = linkState.lineUnsettled || !lastAnswered;
        }
        if (lastAnswered) {
            RememberAnswer(code);
            ++done;
            failures = 0;
            {
                std::lock_guard<std::mutex> lock(stateLock);
                DecodeResponse(linkState, deviceState);
            }
            NoteProgress(done);
        } else {
            NoteFailure(failures + 1, code);
            if (++failures >= ATTEMPTS) {
                break;
            }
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
bool CLinkEngine::OpenConfiguredPort() {
    commPort.Open();
    return commPort.isOpen != 0;
}

void CLinkEngine::RunList() {
    bool present = commPort.Probe();
    if (present && !OpenConfiguredPort()) {
        // The line can vanish between the probe and the open (Open drops a kept handle
        // whose line hung up and takes the port afresh): then it is missing, not refusing.
        present = commPort.Probe();
    }
    if (!present) {
        commPort.Close();
        lastPortError_.store(commPort.LastError());
        Post(linkState.activeTarget, OUTCOME_NO_PORT, OUTCOME_LPARAM);
    } else if (commPort.isOpen == 0) {
        lastPortError_.store(commPort.LastError());
        if (linkState.abortRequest.load() != 0) {
            PostOutcome(OUTCOME_ABORTED);  // an abort or Stop ended connecting
        } else {
            Post(linkState.activeTarget, OUTCOME_OPEN_FAILED, OUTCOME_LPARAM);
        }
    } else {
        RunCommands();
    }
    linkState.activeListId = 0;
}

// The request is taken before the scan: one made while it runs (Refresh pressed again)
// gets a scan of its own.
void CLinkEngine::ScanPorts() {
    linkState.workerMode.store(1);
    ClosePort(QuietUntil::WorkerStops);
    const bool listed = commPort.ScanPorts();
    Post(linkState.portScanTarget.load(), SCAN_FINISHED, listed ? 1 : 0);
}

void CLinkEngine::WaitStep() {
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
        ClosePort(QuietUntil::WorkerStops);
    }
    if (linkState.closePortRequest.exchange(0) != 0) {
        ClosePort(QuietUntil::WorkerStops);
    }
    // A wait of no time still costs a trip through the scheduler.
    if (pause != 0) {
        linkState.wakeEvent.Wait(pause);
    }
    linkState.wakeEvent.Reset();
}

void CLinkEngine::WorkerLoop() {
    // The sleep to a frame's end leaves one character's margin, 87 us at 115200: the
    // default 50 us timer slack would eat most of it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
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

std::size_t DescribeAttemptFailure(AttemptResult result, char* text, std::size_t size) {
    static constexpr const char* CHECKS[] = {"",        "frame length", "SOI", "EOI",
                                             "CID1",    "ADR",          "VER", "LENGTH",
                                             "LCHKSUM", "CHKSUM",       "INFO"};
    int written = 0;
    switch (result.failure) {
        case AttemptFailure::None:
            written = std::snprintf(text, size, "none");
            break;
        case AttemptFailure::Silence:
            written = std::snprintf(text, size, "no answer (silence)");
            break;
        case AttemptFailure::Incomplete:
            written = std::snprintf(text, size, "answer incomplete after %u characters",
                                    static_cast<unsigned>(result.detail));
            break;
        case AttemptFailure::Check:
            written = std::snprintf(text, size, "validation failed: %s",
                                    result.detail <= INFO_CHECK ? CHECKS[result.detail] : "?");
            break;
        case AttemptFailure::Refused:
            written = std::snprintf(text, size, "the unit refused the command: RTN %02X",
                                    static_cast<unsigned>(result.detail));
            break;
        case AttemptFailure::WrongLength:
            written = std::snprintf(text, size, "answer of the wrong length for the command");
            break;
        case AttemptFailure::Repeat:
            written = std::snprintf(text, size, "repeat of the previous answer");
            break;
        case AttemptFailure::NotSent:
            written = std::snprintf(text, size, "request not built");
            break;
    }
    return written > 0 ? std::min(static_cast<std::size_t>(written), size - 1) : 0;
}

CLinkEngine::CLinkEngine() : commPort(queueLock) {
    commPort.SetCancelFlag(&linkState.abortRequest);
    ResetLinkState();
    ResetDeviceState();
}

CLinkEngine::~CLinkEngine() {
    StopWorker();
}

void CLinkEngine::ResetLinkState() {
    ::ResetLinkState(linkState, queueLock);
}

void CLinkEngine::ResetDeviceState() {
    ::ResetDeviceState(deviceState);
}

void CLinkEngine::SetTraceFunction(TraceFunction trace) {
    traceFunction_.store(trace, std::memory_order_release);
}

void CLinkEngine::SetPostFunction(PostFunction post) {
    postFunction_.store(post, std::memory_order_release);
}

PortError CLinkEngine::LastPortError() const {
    return lastPortError_.load();
}

AttemptResult CLinkEngine::LastAttemptFailure() const {
    const std::uint16_t packed = lastFailure_.load();
    return {static_cast<AttemptFailure>(packed >> 8), static_cast<std::uint8_t>(packed & 0xFF)};
}

void CLinkEngine::EnqueueOneShot(const std::uint16_t* codes, WindowHandle target,
                                 std::int32_t listId, const ListArguments* arguments) {
    std::lock_guard<std::mutex> lock(queueLock);
    CopyList(linkState.oneShotList, codes);
    linkState.oneShotTarget = target;
    linkState.oneShotListId = listId;
    linkState.oneShotHasArgs = arguments != nullptr;
    if (arguments != nullptr) {
        linkState.oneShotArgs = *arguments;
    }
    linkState.linkStatusShown.store(5);
}

void CLinkEngine::EnqueueCyclic(const std::uint16_t* codes, WindowHandle target,
                                std::int32_t listId, std::int32_t intervalMs) {
    std::lock_guard<std::mutex> lock(queueLock);
    CopyList(linkState.cyclicList, codes);
    linkState.cyclicTarget = target;
    linkState.cyclicListId = listId;
    if (intervalMs != KEEP_INTERVAL) {
        linkState.cyclicInterval = intervalMs;
    }
    linkState.linkStatusShown.store(LINK_SHOWN_REFRESH);
}

void CLinkEngine::SetCyclicInterval(std::int32_t intervalMs) {
    std::lock_guard<std::mutex> lock(queueLock);
    linkState.cyclicInterval = intervalMs;
}

void CLinkEngine::AbortList() {
    linkState.abortRequest.store(1);
}

void CLinkEngine::ReopenPort() {
    linkState.closePortRequest.store(1);
    linkState.abortRequest.store(1);
}

PortChoice CLinkEngine::PortSettings() {
    std::lock_guard<std::mutex> lock(queueLock);
    return {commPort.portNumber, commPort.baudRate, commPort.parity, commPort.dataBits,
            commPort.stopBits};
}

void CLinkEngine::SetPortSettings(const PortChoice& choice) {
    std::lock_guard<std::mutex> lock(queueLock);
    commPort.portNumber = choice.portNumber;
    commPort.baudRate = choice.baudRate;
    commPort.parity = choice.parity;
    commPort.dataBits = choice.dataBits;
    commPort.stopBits = choice.stopBits;
}

void CLinkEngine::SetPortOverrides(std::vector<PortMapEntry> overrides) {
    commPort.SetPortOverrides(std::move(overrides));
}

void CLinkEngine::SetDeviceAddress(std::uint8_t address) {
    std::lock_guard<std::mutex> lock(queueLock);
    linkState.deviceAddress = address;
}

void CLinkEngine::SetSharedLine(bool shared) {
    std::lock_guard<std::mutex> lock(queueLock);
    linkState.sharedLine = shared;
}

void CLinkEngine::RequestPortScan(WindowHandle target) {
    linkState.portScanTarget.store(target);
    linkState.workerMode.store(2);
    WakeWorker();
}

void CLinkEngine::CancelPortScan(WindowHandle target) {
    linkState.portScanTarget.compare_exchange_strong(target, nullptr);
}

std::vector<char> CLinkEngine::TakeScanResult() {
    std::lock_guard<std::mutex> lock(queueLock);
    std::vector<char> list;
    list.swap(commPort.portList);
    return list;
}

int CLinkEngine::LinkStatusShown() const {
    return linkState.linkStatusShown.load();
}

void CLinkEngine::SetLinkStatusShown(int shown) {
    linkState.linkStatusShown.store(shown);
}

void CLinkEngine::StopCyclic() {
    {
        std::lock_guard<std::mutex> lock(queueLock);
        linkState.cyclicList[0] = 0;
        linkState.cyclicListId = 0;
    }
    linkState.abortRequest.store(1);
}

void CLinkEngine::WakeWorker() {
    linkState.wakeEvent.Set();
}

int CLinkEngine::WorkerMain() {
    linkState.wakeEvent.Reset();
    linkState.workerMode.store(1);
    linkState.workerRunning.store(1);
    WorkerLoop();
    return 0;
}

void CLinkEngine::StartWorker() {
    if (workerThread_.joinable()) {
        return;
    }
    if (this == &DefaultLink()) {
        // A process that ends through exit() with the worker running (Qt's display plugin
        // exits when the X server goes away) must not destroy a joinable thread: that
        // aborts. Registered after the default link exists, so it runs before it is gone.
        static std::once_flag stopAtExit;
        std::call_once(stopAtExit, [] { std::atexit(::StopWorker); });
    }
    // Set here, not on the new thread, so that a StopWorker right after cannot be undone.
    linkState.wakeEvent.Reset();
    linkState.workerMode.store(1);
    linkState.workerRunning.store(1);
    workerThread_ = std::thread([this] { WorkerLoop(); });
}

void CLinkEngine::StopWorker() {
    if (!workerThread_.joinable()) {
        return;
    }
    linkState.workerRunning.store(0);
    // Ends a running list within one turn instead of letting it finish its retries.
    linkState.abortRequest.store(1);
    WakeWorker();
    workerThread_.join();
    ClosePort(QuietUntil::Cancel);
}

void CancelLineDrains() {
    lineDrainsCancelled.store(true);
}

void AllowLineDrains() {
    lineDrainsCancelled.store(false);
}

// --- The process's default link ---------------------------------------------------

namespace {
CLinkEngine defaultLink;
}  // namespace

LinkState& linkState = defaultLink.linkState;
std::mutex& queueLock = defaultLink.queueLock;
DeviceState& deviceState = defaultLink.deviceState;
std::mutex& stateLock = defaultLink.stateLock;
CCommPort& commPort = defaultLink.commPort;

CLinkEngine& DefaultLink() {
    return defaultLink;
}

void SetTraceFunction(TraceFunction trace) {
    defaultLink.SetTraceFunction(trace);
}

AttemptResult LastAttemptFailure() {
    return defaultLink.LastAttemptFailure();
}

PortError LastPortError() {
    return defaultLink.LastPortError();
}

void SetPostFunction(PostFunction post) {
    defaultLink.SetPostFunction(post);
}

void EnqueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                    const ListArguments* arguments) {
    defaultLink.EnqueueOneShot(codes, target, listId, arguments);
}

void EnqueueCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                   std::int32_t intervalMs) {
    defaultLink.EnqueueCyclic(codes, target, listId, intervalMs);
}

void StopCyclic() {
    defaultLink.StopCyclic();
}

void WakeWorker() {
    defaultLink.WakeWorker();
}

int WorkerMain() {
    return defaultLink.WorkerMain();
}

void StartWorker() {
    defaultLink.StartWorker();
}

void StopWorker() {
    defaultLink.StopWorker();
}
