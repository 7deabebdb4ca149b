#pragma once
// The communication engine's record: the frame buffers, the command lists handed over
// between the user interface and the worker, and the request flags. Each link (see
// CLinkEngine in LinkEngine.h) has one; linkState names the process's default link's.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "link/DeviceState.h"

using WindowHandle = void*;  // opaque notification target (a window in the GUI)

inline constexpr int MAX_LIST = 128;
inline constexpr int FRAME_MIN = 18;
inline constexpr int FRAME_MAX = 256;
inline constexpr int INFO_MAX = 238;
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

// What a one-shot list sends besides its codes: the argument bytes its 0x45 and 0x49
// commands take in turn, and the values its 0x49, 0x82 and 0x83 commands send. The link
// keeps its own copy from the moment the list is queued, so that neither its caller nor a
// read that decodes into DeviceState meanwhile can change what goes out.
struct ListArguments {
    std::uint8_t bytes[MAX_LIST];
    DeviceState values;
};

struct LinkState {
    // Codec fields.
    char txFrame[FRAME_MAX];
    std::uint16_t txLength;
    std::uint8_t txState;  // 1 ready to send, 2 rejected
    char rxFrame[FRAME_MAX];
    std::uint16_t rxCount;
    std::uint8_t rxState;   // 0 hunting, 1 inside a frame, 2 closed
    std::uint8_t rxResult;  // bit 0 valid, bit 1 failed validation
    std::uint8_t deviceAddress;
    // Several units are polled on this line. A lone unit at address 1 may answer a
    // normal frame from another address (a renumbered unit answers from its new one);
    // on a shared line, or at any other address, that frame is another unit's.
    bool sharedLine;

    // Engine fields.
    ManualResetEvent wakeEvent;
    std::atomic<std::int32_t> workerRunning;
    std::atomic<std::int32_t> workerMode;  // 1 run lists, 2 scan ports once

    std::uint16_t oneShotList[MAX_LIST];  // guarded by queueLock
    WindowHandle oneShotTarget;
    std::int32_t oneShotListId;
    ListArguments oneShotArgs;
    bool oneShotHasArgs;

    std::uint16_t cyclicList[MAX_LIST];  // guarded by queueLock
    WindowHandle cyclicTarget;
    std::int32_t cyclicListId;
    std::int32_t cyclicInterval;  // ms, low 16 bits used

    std::uint16_t activeList[MAX_LIST];  // worker only
    std::uint8_t activeCount;
    WindowHandle activeTarget;
    std::int32_t activeListId;

    ListArguments activeArgs;          // worker only: the running list's copy
    const std::uint8_t* activeCursor;  // next byte of activeArgs; nullptr: the list has none

    std::atomic<std::int32_t> abortRequest;
    std::atomic<std::int32_t> closePortRequest;
    std::atomic<WindowHandle> portScanTarget;
    std::atomic<std::int32_t> linkStatusShown;  // LINK_SHOWN_*, what the main window shows

    // Matching answers to requests (worker only). The frames carry no sequence number,
    // so the worker keeps count of the answers still owed and lets the line fall quiet
    // before a new command whenever one may still be on its way.
    std::uint8_t answersOwed;  // requests sent whose answer frame has not come
    bool lineUnsettled;        // a failed attempt or stray characters since the line was last quiet
    std::int64_t lineActivityNs;  // steady clock: last request sent or character received
    char lastAnswer[FRAME_MAX];   // the last answer taken, to tell a repeat of it
    std::uint16_t lastAnswerCount;
    std::uint16_t lastAnswerCode;
};

extern LinkState& linkState;
extern std::mutex& queueLock;

// Clears lists and frame fields and sets txState 2, deviceAddress 1, linkStatusShown 3.
// The lists are cleared under queueLock.
void ResetLinkState(LinkState& link, std::mutex& lists);
void ResetLinkState();
