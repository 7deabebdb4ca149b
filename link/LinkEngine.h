#pragma once
// The communication engine: one worker thread runs command lists against the unit; the
// user interface only queues lists and receives posted notifications.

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
