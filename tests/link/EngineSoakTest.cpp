// Thousands of commands against a unit that drops, corrupts, refuses, chunks, delays
// and repeats its answers: every list ends in exactly one outcome, and whatever a completed poll
// decoded equals what the unit holds.

#include <gmock/gmock.h>

#include <cstring>
#include <random>

#include "link/LinkEngine.h"
#include "link/RequestBuilder.h"
#include "tests/link/EngineFixture.h"
#include "tests/link/EngineTruth.h"

namespace {

constexpr int ROUNDS = 300;        // one parameter write and one full poll each: 2100 commands
// 300 / 20 gives 15 refused polls, the least number of failed lists the test accepts.
constexpr int REFUSED_EVERY = 20;  // rounds whose poll the unit refuses outright

SimHostOptions FaultyUnit() {
    SimHostOptions options = QuickUnit("engine-soak");
    options.baudRate = 460800;
    options.faults.latencyMs = 1;
    options.faults.seed = 7;
    auto rate = [&](SimFault fault, double p) { options.faults.rate[static_cast<int>(fault)] = p; };
    rate(SimFault::Drop, 0.01);
    rate(SimFault::CorruptChecksum, 0.05);
    rate(SimFault::Garbage, 0.05);
    rate(SimFault::RtnError, 0.03);
    rate(SimFault::WrongAddress, 0.02);
    rate(SimFault::Chunking, 0.2);
    rate(SimFault::Late, 0.01);
    rate(SimFault::Duplicate, 0.03);
    return options;
}

// Exactly one outcome, after the progress of every command that was answered in order.
std::uintptr_t ExpectOneReportedOutcome(const std::vector<Note>& notes, WindowHandle target,
                                        std::int32_t listId, int commands) {
    // EXPECT does not leave the function, so the empty case returns by itself before back() is
    // called.
    EXPECT_FALSE(notes.empty());
    if (notes.empty()) {
        return OUTCOME_FAILED;
    }
    const Note last = notes.back();
    EXPECT_TRUE(last.IsOutcome()) << "no outcome";
    // All notes but the last should be progress, one for each answered command.
    const auto answered = static_cast<int>(notes.size()) - 1;
    for (int i = 0; i < answered; ++i) {
        // Integer division fixes the steps: six commands report 166, 333, 500, 666, 833 and 1000,
        // a single command 1000. A skipped or repeated progress note shifts the rest and shows
        // here.
        EXPECT_EQ(notes[static_cast<std::size_t>(i)],
                  Progress(target, static_cast<std::uintptr_t>((i + 1) * 1000 / commands), listId));
    }
    const std::uintptr_t code = last.Code();
    if (code == OUTCOME_DONE) {
        EXPECT_EQ(answered, commands);
    } else {
        EXPECT_EQ(code, OUTCOME_FAILED);
        // A failed list must lack at least one answer; full progress followed by a failure would
        // contradict itself.
        EXPECT_LT(answered, commands);
    }
    EXPECT_EQ(last.ListId(), listId);
    return code;
}

}  // namespace

using EngineSoakTest = EngineFixture;

TEST_F(EngineSoakTest, FaultyLineNeverYieldsAWrongValueOrALostOutcome) {
    CPtyHost& unit = StartUnit(FaultyUnit());
    // The fixed seed repeats the same temperatures, parameter codes and words on each run with the
    // same library.
    std::mt19937 random(11);
    const WindowHandle mainWindow = Window(1);
    const WindowHandle paramPage = Window(2);
    const std::uint16_t write[] = {0x6049, 0};
    std::uint8_t writeArgs[1] = {};
    int polled = 0;
    int failed = 0;

    for (int round = 0; round < ROUNDS; ++round) {
        // New temperatures each round, so values left from an earlier poll are unlikely to pass
        // for fresh ones.
        unit.WithUnit([&](CSimulatedUnit& u) {
            u.SetTemperatures(
                static_cast<std::int16_t>(std::uniform_int_distribution<int>(-2000, 6000)(random)),
                static_cast<std::int16_t>(std::uniform_int_distribution<int>(-2000, 8000)(random)));
        });
        // 0x8F to 0xA3 is the range of 21 parameter words that ExpectPollMatches compares, so the
        // written word is checked by this round's poll.
        writeArgs[0] =
            static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0x8F, 0xA3)(random));
        {
            // The lock covers just the store and is released before the list is queued and waited
            // for. If the write fails, the unit may still hold its old word; a completed poll must
            // then replace the one stored here.
            std::lock_guard<std::mutex> lock(stateLock);
            *ParameterWord(writeArgs[0]) = static_cast<std::uint16_t>(random());
        }
        QueueOneShot(write, paramPage, LIST_PARAM_WRITE, writeArgs);
        const std::vector<Note> writeNotes = Notes().UntilOutcome(paramPage);
        failed +=
            ExpectOneReportedOutcome(writeNotes, paramPage, LIST_PARAM_WRITE, 1) != OUTCOME_DONE;

        // True in rounds 19, 39 and so on up to 299. The fault is armed after the write has ended,
        // so the write cannot use it up, and it is requested ATTEMPTS times to cover each try of
        // one command.
        if (round % REFUSED_EVERY == REFUSED_EVERY - 1) {
            unit.ForceFault(SimFault::RtnError, ATTEMPTS);
        }
        QueueOneShot(FULL_POLL, mainWindow, LIST_FULL_POLL);
        const std::vector<Note> pollNotes = Notes().UntilOutcome(mainWindow);
        if (ExpectOneReportedOutcome(pollNotes, mainWindow, LIST_FULL_POLL, 6) == OUTCOME_DONE) {
            // Compared before the next round changes the temperatures, so the unit's record still
            // is what the poll read.
            ExpectPollMatches(DeviceSnapshot(), unit.Snapshot().Record(), round);
            ++polled;
        } else {
            ++failed;
        }
        // Stops at the first bad round, so the report is not buried under follow-up failures.
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GE(failed, ROUNDS / REFUSED_EVERY);
    // More than 150 of the 300 polls must complete, or the comparisons above would prove little.
    EXPECT_GT(polled, ROUNDS / 2);
    RecordProperty("failed_lists", failed);
}
