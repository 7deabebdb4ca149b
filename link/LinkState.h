#pragma once
// The communication engine's process-wide record and its operations. The worker thread
// runs command lists against the unit; the user interface only queues lists and
// receives posted notifications.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CCommPort;

using WindowHandle = void*;  // opaque notification target (a window in the GUI)

// Notifications: (target, wParam, lParam), always posted, never waited for.
using PostFunction = void (*)(WindowHandle target, std::uintptr_t wParam, std::intptr_t lParam);

inline constexpr int MAX_LIST = 128;
inline constexpr int FRAME_MIN = 18;
inline constexpr int FRAME_MAX = 256;
inline constexpr int INFO_MAX = 238;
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
inline constexpr std::uintptr_t SCAN_FINISHED = 2;  // wParam to portScanTarget; lParam 1/0
inline constexpr std::uint32_t MESSAGE_LINK = 0x400; // the notification's message number

// Manual-reset event: stays signalled until Reset.
class ManualResetEvent {
public:
    void Set();
    void Reset();
    // Waits until signalled or the time is up; true when signalled.
    bool Wait(std::uint32_t milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool signalled_ = false;
};

struct LinkState {
    // Codec fields.
    char txFrame[FRAME_MAX];
    std::uint16_t txLength;
    std::uint8_t txState;   // 1 ready to send, 2 rejected
    char rxFrame[FRAME_MAX];
    std::uint16_t rxCount;
    std::uint8_t rxState;   // 0 hunting, 1 inside a frame, 2 closed
    std::uint8_t rxResult;  // bit 0 valid, bit 1 failed validation
    std::uint8_t deviceAddress;

    // Engine fields.
    ManualResetEvent wakeEvent;
    std::atomic<std::int32_t> workerRunning;
    std::atomic<std::int32_t> workerMode;  // 1 run lists, 2 scan ports once

    std::uint16_t oneShotList[MAX_LIST];   // guarded by queueLock
    WindowHandle oneShotTarget;
    std::int32_t oneShotListId;
    const std::uint8_t* oneShotArgs;

    std::uint16_t cyclicList[MAX_LIST];    // guarded by queueLock
    WindowHandle cyclicTarget;
    std::int32_t cyclicListId;
    std::int32_t cyclicInterval;           // ms, low 16 bits used

    std::uint16_t activeList[MAX_LIST];    // worker only
    std::uint8_t activeCount;
    WindowHandle activeTarget;
    std::int32_t activeListId;

    const std::uint8_t* paramCursor;       // set by the queueing code
    const std::uint8_t* activeCursor;      // next argument byte of the running list

    std::atomic<std::int32_t> abortRequest;
    std::atomic<std::int32_t> closePortRequest;
    std::atomic<WindowHandle> portScanTarget;
    std::atomic<std::int32_t> linkStatusShown;  // owned by the main window

    // Matching answers to requests (worker only). The frames carry no sequence number,
    // so the worker keeps count of the answers still owed and lets the line fall quiet
    // before a new command whenever one may still be on its way.
    std::uint8_t answersOwed;        // requests sent whose answer frame has not come
    bool lineUnsettled;              // a failed attempt or stray characters since the line was last quiet
    std::int64_t lineActivityNs;     // steady clock: last request sent or character received
    char lastAnswer[FRAME_MAX];      // the last answer taken, to tell a repeat of it
    std::uint16_t lastAnswerCount;
    std::uint16_t lastAnswerCode;
};

extern LinkState linkState;
extern std::mutex queueLock;
extern CCommPort commPort;  // the one serial port, used only by the worker

// Clears lists and frame fields and sets txState 2, deviceAddress 1, linkStatusShown 3.
void ResetLinkState();

void SetPostFunction(PostFunction post);  // nullptr: notifications are dropped

void EnqueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId);
void EnqueueCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId);
void StopCyclic();     // first cyclic code 0, cyclicListId 0, abortRequest 1
void WakeWorker();     // signals wakeEvent

// Worker thread routine; returns when workerRunning is cleared.
int WorkerMain();
// Starts WorkerMain on its own thread / stops it in order (clear, wake, join, close port).
void StartWorker();
void StopWorker();
