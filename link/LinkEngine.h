#pragma once
// The communication engine: one worker thread runs command lists against the unit; the
// user interface only queues lists and receives posted notifications. Each CLinkEngine
// drives one port; the free functions below drive the process's default link (the
// GUI's), whose record the names linkState, deviceState, commPort, ... refer to.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/LinkState.h"

// Notifications: (target, wParam, lParam), always posted, never waited for.
using PostFunction = void (*)(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam);

inline constexpr int SOI_TURNS = 3;
inline constexpr int REPLY_TURNS = 30;
inline constexpr int ATTEMPTS = 3;
inline constexpr int TURN_MS = 100;

// List ids (the engine passes them through without interpreting them).
inline constexpr std::int32_t LIST_SHORT_POLL = 1;
inline constexpr std::int32_t LIST_FULL_POLL = 2;
inline constexpr std::int32_t LIST_PARAM_READ = 3;
inline constexpr std::int32_t LIST_PARAM_WRITE = 4;
inline constexpr std::int32_t LIST_DEVICE_CMD = 5;

// Outcome codes in the low 16 bits of wParam when lParam is OUTCOME_LPARAM.
inline constexpr std::intptr_t OUTCOME_LPARAM = 255;
inline constexpr std::uintptr_t OUTCOME_NO_PORT = 0;
inline constexpr std::uintptr_t OUTCOME_OPEN_FAILED = 1;
inline constexpr std::uintptr_t OUTCOME_ABORTED = 2;
inline constexpr std::uintptr_t OUTCOME_DONE = 3;
inline constexpr std::uintptr_t OUTCOME_FAILED = 4;
inline constexpr std::uintptr_t SCAN_FINISHED = 2;    // wParam to portScanTarget; lParam 1/0
inline constexpr std::uint32_t MESSAGE_LINK = 0x400;  // the notification's message number

// What the user interface shows of the link (LinkStatusShown); a newly queued list
// asks for a refresh of the display.
inline constexpr int LINK_SHOWN_NO_PORT = 0;
inline constexpr int LINK_SHOWN_OPEN_FAILED = 1;
inline constexpr int LINK_SHOWN_ANSWERED = 3;
inline constexpr int LINK_SHOWN_NO_ANSWER = 4;
inline constexpr int LINK_SHOWN_REFRESH = 5;

inline constexpr std::int32_t KEEP_INTERVAL = -1;

// The port a link opens and its line settings.
struct PortChoice {
    std::uint16_t portNumber = 1;
    std::uint32_t baudRate = 9600;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t dataBits = 8;  // 5..8
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

extern CCommPort& commPort;  // the default link's port, used only by its worker

// The link trace: one line per frame sent or received and per failed attempt, with the
// local time to the millisecond ("08:12:03.417 TX ~2001604200...", "... attempt 1 of 3
// for 42 failed: no answer (silence)"). Called on the worker thread with the line in a
// fixed buffer, valid only during the call, without a newline. Set it before the worker
// starts; nullptr (the default) costs nothing.
using TraceFunction = void (*)(const char* line, std::size_t length);
void SetTraceFunction(TraceFunction trace);

// Why an attempt got no answer that counts.
enum class AttemptFailure : std::uint8_t {
    None,
    Silence,      // not a character came
    Incomplete,   // a frame began and did not end in time (detail: characters, at most 255)
    Check,        // the frame failed validation (detail: FirstFailedCheck, 1-9, or
                  // INFO_CHECK: a number in its INFO is not written in hex digits)
    Refused,      // a valid frame with an RTN other than 00 (detail: RTN)
    WrongLength,  // a valid frame whose INFO does not fit the request
    Repeat,       // the last answer word for word while the request changed
    NotSent,      // the request could not be built
};
inline constexpr std::uint8_t INFO_CHECK = 10;
struct AttemptResult {
    AttemptFailure failure = AttemptFailure::None;
    std::uint8_t detail = 0;
};
// The reason of the last failed attempt of the last list; read it once the outcome came.
AttemptResult LastAttemptFailure();
// The default link's port error behind its last "no port" or "cannot be opened" outcome.
PortError LastPortError();
// The reason in words, e.g. "validation failed: CHKSUM", 0-terminated; returns its length.
std::size_t DescribeAttemptFailure(AttemptResult result, char* text, std::size_t size);

// One link: its record, what it knows of its unit, its port and its worker thread.
// Links are independent of each other: several can run at once in one process.
class CLinkEngine {
public:
    CLinkEngine();   // records reset, no worker yet
    ~CLinkEngine();  // stops the worker and closes the port
    CLinkEngine(const CLinkEngine&) = delete;
    CLinkEngine& operator=(const CLinkEngine&) = delete;

    void SetPostFunction(PostFunction post);  // nullptr: notifications are dropped
    void SetTraceFunction(TraceFunction trace);
    // The reason of the last failed attempt of the last list; read it once the outcome came.
    AttemptResult LastAttemptFailure() const;
    // Why the port could not be taken, as of the last "no port" or "cannot be opened".
    PortError LastPortError() const;

    // A one-shot list replaces a pending one. Its arguments (nullptr: none, so 0x45, 0x49,
    // 0x82 and 0x83 are not sent) are copied: the caller may change them at once.
    void EnqueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                        const ListArguments* arguments = nullptr);
    // A cyclic list runs again `intervalMs` (low 16 bits; KEEP_INTERVAL: the last one
    // set) after it ended; it carries no arguments.
    void EnqueueCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                       std::int32_t intervalMs = KEEP_INTERVAL);
    void SetCyclicInterval(std::int32_t intervalMs);
    void StopCyclic();  // first cyclic code 0, cyclicListId 0, abortRequest 1
    void WakeWorker();  // signals wakeEvent
    void AbortList();   // the running list ends within a turn ("aborted")
    // The port is closed before the next list, so that it opens with the settings as they
    // are then; the running list is aborted.
    void ReopenPort();

    // The port and line settings the next open takes; an open port keeps its own.
    PortChoice PortSettings();
    void SetPortSettings(const PortChoice& choice);
    // Config.ini [Ports]: COM numbers mapped to device nodes or network ports.
    void SetPortOverrides(std::vector<PortMapEntry> overrides);
    // The unit's address in the requests (ADR) from the next list on.
    void SetDeviceAddress(std::uint8_t address);
    // Several units answer on this line: a normal answer counts only from the polled
    // address (a lone unit at address 1 may answer from another one).
    void SetSharedLine(bool shared);

    // The worker lists the serial ports once and reports SCAN_FINISHED to `target`.
    void RequestPortScan(WindowHandle target);
    // A scan still running reports to nobody, if it was to report to `target`.
    void CancelPortScan(WindowHandle target);
    // The last scan's list (entries as CCommPort::NextPortEntry reads them), taken out
    // under the lock: the worker may be filling the next one.
    std::vector<char> TakeScanResult();

    // What the user interface shows of the link (LINK_SHOWN_*).
    int LinkStatusShown() const;
    void SetLinkStatusShown(int shown);

    // The worker routine on the calling thread; returns when workerRunning is cleared.
    int WorkerMain();
    // Starts the worker on its own thread (the default link's is also stopped at exit())
    // / stops it in order (clear, wake, join, close port).
    void StartWorker();
    void StopWorker();

    void ResetLinkState();
    void ResetDeviceState();

    LinkState linkState{};
    std::mutex queueLock;  // the lists and commPort's settings members
    DeviceState deviceState{};
    std::mutex stateLock;  // deviceState as a whole
    CCommPort commPort;    // used only by the worker

private:
    using Clock = std::chrono::steady_clock;

    void Post(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam);
    void PostOutcome(std::uintptr_t code);
    void NoteProgress(int done);
    void PostOwedProgress();
    std::uint8_t CopyToActive(std::uint16_t* source, bool consume);
    bool TakeList();
    void TraceFrame(const char* tag, const char* frame, std::size_t length);
    void TraceFailure(int attempt, std::uint16_t code, AttemptResult result);
    AttemptResult WhyNotAnswered();
    void NoteFailure(int attempt, std::uint16_t code);
    Clock::duration CharacterTime();
    void NoteFrameBegun(Clock::time_point arrived, Clock::duration characterTime);
    int ExpectedFrameLength() const;
    bool WaitForRestOfFrame(Clock::duration characterTime, Clock::time_point turnEnd);
    void NoteLineActivity();
    void NoteAnswerFrame();
    void RunTurn(char* buffer, Clock::duration characterTime);
    void RunAttempt(Clock::duration characterTime);
    void DiscardChars(const char* chunk, std::uint32_t n);
    Clock::duration QuietNeeded(Clock::duration characterTime);
    // What ends a wait for the line to fall quiet before it does.
    enum class QuietUntil : std::uint8_t {
        Abort,        // the running list is aborted
        WorkerStops,  // the worker is asked to end, or CancelLineDrains
        Cancel,       // CancelLineDrains only
    };
    bool QuietEndedBy(QuietUntil stop) const;
    bool LetLineFallQuiet(Clock::duration characterTime, QuietUntil stop);
    bool SettleLine(Clock::duration characterTime);
    void ClosePort(QuietUntil stop);
    bool AnswerRepeatsTheLast(std::uint16_t code) const;
    bool AnswerIsTheRequests(std::uint16_t code, bool repeatAskedAgain) const;
    void RememberAnswer(std::uint16_t code);
    void PrepareRequest(std::uint16_t code);
    void RunCommands();
    bool OpenConfiguredPort();
    void RunList();
    void ScanPorts();
    void WaitStep();
    void WorkerLoop();

    std::atomic<PostFunction> postFunction_{nullptr};
    std::atomic<TraceFunction> traceFunction_{nullptr};
    std::atomic<std::uint16_t> lastFailure_{0};  // AttemptFailure << 8 | detail
    std::atomic<PortError> lastPortError_{PortError::None};
    std::thread workerThread_;
    // The latest time the frame being received can have begun on the line.
    Clock::time_point frameBegun_{};
    int progressOwed_ = 0;  // commands done whose progress is not posted yet
};

// A link closes its port only once the answers it still owes have come or are given up
// for lost (at most a few seconds). CancelLineDrains ends those waits in every link at
// once and for good: for a second termination signal; async-signal-safe.
void CancelLineDrains();
void AllowLineDrains();

// The GUI's link; calyx-cli drives one unit through it too.
CLinkEngine& DefaultLink();

// The default link's operations, as CLinkEngine's.
void SetPostFunction(PostFunction post);
void EnqueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                    const ListArguments* arguments = nullptr);
void EnqueueCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                   std::int32_t intervalMs = KEEP_INTERVAL);
void StopCyclic();
void WakeWorker();
int WorkerMain();
void StartWorker();
void StopWorker();
