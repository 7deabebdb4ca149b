#pragma once
// The engine against the simulated unit on a real pseudo-terminal: the unit is mapped to
// a COM number of its own, the worker runs on its thread and every notification lands in
// NoteQueue.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "sim/PtyHost.h"
#include "tests/link/EngineNotes.h"

inline constexpr std::uint16_t UNIT_PORT = 200;  // COM200, mapped to the simulated unit

inline const std::uint16_t FULL_POLL[] = {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0};
inline const std::uint16_t SHORT_POLL[] = {0x6042, 0x6043, 0x6044, 0};
inline const std::uint16_t PARAM_READ[] = {0x6047, 0};

// Distinct non-null notification targets (windows in the GUI).
inline WindowHandle Window(std::uintptr_t n) {
    return reinterpret_cast<WindowHandle>(n * 0x100);
}

inline std::string LinkPathFor(const char* tag) {
    return "/tmp/calyx-" + std::string(tag) + "-" + std::to_string(::getpid());
}

// A frozen unit answering at once unless the test asks for pacing or latency.
inline SimHostOptions QuickUnit(const char* tag = "engine") {
    SimHostOptions options;
    options.baudRate = 0;
    options.timeScale = 0.0;
    options.linkPath = LinkPathFor(tag);
    return options;
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        NoteQueue::Instance().Clear();
        ResetDeviceState();
        ResetLinkState();
        SetPostFunction(&NoteQueue::Post);
        commPort.SetEnumerationRoots(EnumerationRoots{"", "/dev"});
    }

    void TearDown() override {
        StopWorker();
        for (auto& host : hosts_) {
            host->Stop();
        }
        SetPostFunction(nullptr);
        commPort.SetPortOverrides({});
    }

    // Starts a unit as COM`number` and, with the first unit, the worker.
    // The port is set to the unit's pace (9600 for a unit that answers at once).
    CPtyHost& StartUnit(SimHostOptions options, std::uint16_t number = UNIT_PORT) {
        const std::uint32_t baudRate = options.baudRate != 0 ? options.baudRate : 9600;
        hosts_.push_back(std::make_unique<CPtyHost>(std::move(options)));
        CPtyHost& host = *hosts_.back();
        EXPECT_TRUE(host.Start()) << host.Error();
        overrides_.push_back(PortMapEntry{number, host.PortPath()});
        commPort.SetPortOverrides(overrides_);
        if (hosts_.size() == 1) {
            SelectPort(number, baudRate);
            StartWorker();
        }
        return host;
    }

    // As the port dialog does: settings under queueLock, then close and abort.
    static void SelectPort(std::uint16_t number, std::uint32_t baudRate = 9600) {
        PortChoice choice = DefaultLink().PortSettings();
        choice.portNumber = number;
        choice.baudRate = baudRate;
        DefaultLink().SetPortSettings(choice);
    }

    static void RequestPortClose() { DefaultLink().ReopenPort(); }

    // With `args`, the list carries them (one byte for each 0x45 and 0x49 in `codes`)
    // and DeviceState as it is now.
    static void QueueOneShot(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                             const std::uint8_t* args = nullptr) {
        if (args == nullptr) {
            EnqueueOneShot(codes, target, listId);
        } else {
            ListArguments arguments = ArgumentsOf(codes, args);
            arguments.values = DeviceSnapshot();
            EnqueueOneShot(codes, target, listId, &arguments);
        }
        WakeWorker();
    }

    static ListArguments ArgumentsOf(const std::uint16_t* codes, const std::uint8_t* args) {
        ListArguments arguments{};
        int taken = 0;
        for (const std::uint16_t* code = codes; *code != 0; ++code) {
            if (*code == 0x6045 || *code == 0x6049) {
                arguments.bytes[taken] = args[taken];
                ++taken;
            }
        }
        return arguments;
    }

    static void InstallCyclic(const std::uint16_t* codes, WindowHandle target, std::int32_t listId,
                              std::int32_t intervalMs) {
        EnqueueCyclic(codes, target, listId, intervalMs);
        WakeWorker();
    }

    static NoteQueue& Notes() { return NoteQueue::Instance(); }

    static std::vector<Note> NotesFor(const std::vector<Note>& notes, WindowHandle target) {
        std::vector<Note> mine;
        for (const Note& note : notes) {
            if (note.target == target) {
                mine.push_back(note);
            }
        }
        return mine;
    }

    static DeviceState DeviceSnapshot() {
        std::lock_guard<std::mutex> lock(stateLock);
        return deviceState;
    }

    std::vector<std::unique_ptr<CPtyHost>> hosts_;
    std::vector<PortMapEntry> overrides_;
};
