#pragma once
// The communication engine: one worker thread runs command lists against the unit; the
// user interface only queues lists and receives posted notifications.

#include <cstddef>
#include <cstdint>

#include "link/LinkState.h"

class CCommPort;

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

extern CCommPort commPort;  // the one serial port, used only by the worker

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
    Check,        // the frame failed validation (detail: FirstFailedCheck, 1-9)
    Refused,      // a valid frame with an RTN other than 00 (detail: RTN)
    WrongLength,  // a valid frame whose INFO does not fit the request
    Repeat,       // the last answer word for word while the request changed
    NotSent,      // the request could not be built
};
struct AttemptResult {
    AttemptFailure failure = AttemptFailure::None;
    std::uint8_t detail = 0;
};
// The reason of the last failed attempt of the last list; read it once the outcome came.
AttemptResult LastAttemptFailure();
// The reason in words, e.g. "validation failed: CHKSUM", 0-terminated; returns its length.
std::size_t DescribeAttemptFailure(AttemptResult result, char* text, std::size_t size);

void SetPostFunction(PostFunction post);  // nullptr: notifications are dropped

void EnqueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId);
void EnqueueCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId);
void StopCyclic();  // first cyclic code 0, cyclicListId 0, abortRequest 1
void WakeWorker();  // signals wakeEvent

// Worker thread routine; returns when workerRunning is cleared.
int WorkerMain();
// Starts WorkerMain on its own thread / stops it in order (clear, wake, join, close port).
void StartWorker();
void StopWorker();
