// A unit that answers later than the engine waits, or twice: every list that ends
// "done" decoded the unit's own values and wrote what it was asked to; anything else
// ends "failed". Late answers must never be taken for a later command's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "link/FrameCodec.h"
#include "link/LinkEngine.h"
#include "link/RequestBuilder.h"
#include "tests/link/EngineFixture.h"
#include "tests/link/EngineTruth.h"
#include "tests/link/ScriptedPeer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The pace of a real line: 9600 baud, the unit's readings frozen so the truth holds still.
SimHostOptions SlowUnit(std::uint32_t latencyMs) {
    SimHostOptions options = QuickUnit("engine-late");
    options.baudRate = 9600;
    options.faults.latencyMs = latencyMs;
    return options;
}

class EngineLatencyTest : public EngineFixture,
                          public ::testing::WithParamInterface<std::uint32_t> {
protected:
    const WindowHandle mainWindow = Window(1);
    const WindowHandle paramPage = Window(2);

    // Waits for the list's outcome; a list may take a few seconds on a slow unit.
    std::uintptr_t OutcomeOf(WindowHandle target) {
        const Note outcome = Notes().NextOutcome(target, seconds(60));
        EXPECT_TRUE(outcome.IsOutcome()) << "no outcome";
        return outcome.Code();
    }
};

TEST_P(EngineLatencyTest, FullPollIsTheUnitsTruthOrFails) {
    CPtyHost& unit = StartUnit(SlowUnit(GetParam()));
    for (int run = 0; run < 2; ++run) {
        QueueOneShot(FULL_POLL, mainWindow, LIST_FULL_POLL);
        const std::uintptr_t outcome = OutcomeOf(mainWindow);
        if (outcome == OUTCOME_DONE) {
            ExpectPollMatches(DeviceSnapshot(), unit.Snapshot().Record(), run);
        } else {
            EXPECT_EQ(outcome, OUTCOME_FAILED);
        }
        // A unit that starts its answers within the 300 ms the engine waits is polled.
        if (GetParam() < 300) {
            EXPECT_EQ(outcome, OUTCOME_DONE) << "latency " << GetParam();
        }
    }
}

TEST_P(EngineLatencyTest, ParameterWriteDoneMeansTheUnitHoldsTheValues) {
    CPtyHost& unit = StartUnit(SlowUnit(GetParam()));
    const std::uint16_t write[] = {0x6049, 0x6049, 0x6049, 0};
    static const std::uint8_t codes[] = {0x8F, 0x90, 0x91};
    const std::uint16_t values[] = {2612, 3145, 1789};
    {
        std::lock_guard<std::mutex> lock(stateLock);
        for (int i = 0; i < 3; ++i) {
            *ParameterWord(codes[i]) = values[i];
        }
    }
    QueueOneShot(write, paramPage, LIST_PARAM_WRITE, codes);
    const std::uintptr_t outcome = OutcomeOf(paramPage);
    if (outcome == OUTCOME_DONE) {
        const DeviceState truth = unit.Snapshot().Record();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(WordOf(truth, codes[i]), values[i]) << "parameter " << i;
        }
    } else {
        EXPECT_EQ(outcome, OUTCOME_FAILED);
    }
    // Whatever the write left on the line, the poll after it reads the unit's values.
    QueueOneShot(FULL_POLL, mainWindow, LIST_FULL_POLL);
    if (OutcomeOf(mainWindow) == OUTCOME_DONE) {
        ExpectPollMatches(DeviceSnapshot(), unit.Snapshot().Record(), 0);
    }
}

// The main window's cyclic poll: full poll, then the short poll after a completed one,
// back to the full poll after a failed one. Every state seen after a "done" is the truth.
TEST_P(EngineLatencyTest, CyclicPollNeverShowsAWrongValueAsDone) {
    CPtyHost& unit = StartUnit(SlowUnit(GetParam()));
    const DeviceState truth = unit.Snapshot().Record();
    InstallCyclic(FULL_POLL, mainWindow, LIST_FULL_POLL, 800);
    std::int32_t listId = LIST_FULL_POLL;
    int done = 0;
    const auto end = std::chrono::steady_clock::now() + seconds(12);
    while (std::chrono::steady_clock::now() < end && !HasFailure()) {
        const Note outcome = Notes().NextOutcome(mainWindow, seconds(30));
        ASSERT_TRUE(outcome.IsOutcome());
        if (outcome.Code() == OUTCOME_DONE) {
            ++done;
            const DeviceState seen = DeviceSnapshot();
            if (outcome.ListId() == LIST_FULL_POLL) {
                ExpectPollMatches(seen, truth, done);
            }
            EXPECT_EQ(seen.supplyVoltage, truth.supplyVoltage);
            EXPECT_EQ(seen.statusBits, truth.statusBits);
            EXPECT_EQ(seen.alarmBits, truth.alarmBits);
        }
        const std::int32_t next = outcome.Code() == OUTCOME_DONE ? LIST_SHORT_POLL : LIST_FULL_POLL;
        if (next != listId) {
            listId = next;
            EnqueueCyclic(next == LIST_SHORT_POLL ? SHORT_POLL : FULL_POLL, mainWindow, next);
        }
    }
    StopCyclic();
    if (GetParam() < 300) {
        EXPECT_GT(done, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Latencies, EngineLatencyTest,
                         ::testing::Values(0u, 250u, 320u, 450u, 700u, 1000u),
                         [](const auto& latency) { return "ms" + std::to_string(latency.param); });

class EngineAnswerMatchTest : public EngineFixture {
protected:
    void UsePeer(const ScriptedPeer& peer) {
        overrides_.push_back(PortMapEntry{UNIT_PORT, peer.SlavePath()});
        commPort.SetPortOverrides(overrides_);
        SelectPort(UNIT_PORT);
        StartWorker();
    }
};

// Frames that pass every check of the codec, RTN 00, but cannot be this request's
// answer: each is a failed attempt, and nothing of it reaches the device state.
TEST_F(EngineAnswerMatchTest, AnswerOfTheWrongLengthIsAFailedAttempt) {
    struct Case {
        const char* name;
        std::uint16_t code;
        std::string info;
    };
    const Case cases[] = {
        {"empty INFO", 0x6042, ""},
        {"ten characters", 0x6042, "0102030405"},
        {"analog INFO one too long", 0x6042, std::string(39, '1')},
        {"a switch answer for the analog request", 0x6042, std::string(19, '1')},
        {"an analog answer for the switch request", 0x6043, std::string(38, '1')},
        {"identity INFO one short", 0x6081, std::string(32, '1')},
    };
    const WindowHandle mainWindow = Window(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopWorker();
        ResetDeviceState();
        ResetLinkState();
        overrides_.clear();
        ScriptedPeer peer(AnswerFrame(c.info));
        ASSERT_FALSE(peer.SlavePath().empty());
        UsePeer(peer);
        const std::uint16_t list[] = {c.code, 0};
        QueueOneShot(list, mainWindow, LIST_SHORT_POLL);
        const std::vector<Note> notes = Notes().UntilOutcome(mainWindow, seconds(30));
        ASSERT_EQ(notes.size(), 1u) << "no progress for an answer that does not fit";
        EXPECT_EQ(notes.back().Code(), OUTCOME_FAILED);
        EXPECT_EQ(peer.Requests(), ATTEMPTS);
        const DeviceState seen = DeviceSnapshot();
        EXPECT_EQ(seen.supplyVoltage, 0);
        EXPECT_EQ(seen.statusBits, 0);
        EXPECT_EQ(seen.serialNumber[0], '\0');
        StopWorker();
    }
}

// The same peer with the exact layout is answered: the rule is the length, not the peer.
TEST_F(EngineAnswerMatchTest, AnswerOfTheExactLengthIsTaken) {
    ScriptedPeer peer(AnswerFrame("0" + std::string(37, '1')));
    UsePeer(peer);
    const WindowHandle mainWindow = Window(1);
    const std::uint16_t list[] = {0x6042, 0};
    QueueOneShot(list, mainWindow, LIST_SHORT_POLL);
    EXPECT_EQ(Notes().NextOutcome(mainWindow).Code(), OUTCOME_DONE);
    EXPECT_EQ(DeviceSnapshot().supplyVoltage, 0x1111);
}

// A unit that repeats each answer: the repeat arrives while the next request is on its
// way and must not be read as its answer.
TEST_F(EngineAnswerMatchTest, RepeatedAnswersNeverPassForTheNextCommands) {
    SimHostOptions options = QuickUnit();
    options.baudRate = 9600;
    options.faults.rate[static_cast<int>(SimFault::Duplicate)] = 1.0;
    CPtyHost& unit = StartUnit(options);
    const WindowHandle mainWindow = Window(1);
    for (int run = 0; run < 4; ++run) {
        QueueOneShot(FULL_POLL, mainWindow, LIST_FULL_POLL);
        const Note outcome = Notes().NextOutcome(mainWindow, seconds(60));
        ASSERT_TRUE(outcome.IsOutcome());
        if (outcome.Code() == OUTCOME_DONE) {
            ExpectPollMatches(DeviceSnapshot(), unit.Snapshot().Record(), run);
        }
    }
}

// A healthy unit pays nothing: no request is held back, each command is sent once.
TEST_F(EngineAnswerMatchTest, HealthyUnitSendsEachCommandOnce) {
    CPtyHost& unit = StartUnit(QuickUnit());
    const WindowHandle mainWindow = Window(1);
    QueueOneShot(FULL_POLL, mainWindow, LIST_FULL_POLL);
    EXPECT_EQ(Notes().NextOutcome(mainWindow).Code(), OUTCOME_DONE);
    EXPECT_EQ(unit.ReceivedCount(), 6u);
}

}  // namespace
