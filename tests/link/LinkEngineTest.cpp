// The communication engine against the simulated unit on a pseudo-terminal.

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/FrameCodec.h"
#include "link/LinkEngine.h"
#include "tests/link/EngineFixture.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::uint8_t Cid2Of(const std::string& frame) {
    return HexByte(frame.c_str() + 7);
}

std::vector<std::uint8_t> Cid2s(const std::vector<std::string>& frames) {
    std::vector<std::uint8_t> codes;
    for (const std::string& frame : frames) {
        codes.push_back(Cid2Of(frame));
    }
    return codes;
}

}  // namespace

class LinkEngineTest : public EngineFixture {
protected:
    // A full poll on a unit that never answers: the caller waits for its first frame.
    CPtyHost& StartFullPollOnSilentUnit(WindowHandle window) {
        SimHostOptions options = QuickUnit();
        options.faults.silent = true;
        CPtyHost& unit = StartUnit(options);
        QueueOneShot(FULL_POLL, window, LIST_FULL_POLL);
        return unit;
    }
};

// A 134-character parameter answer at 9600 baud arrives one character at a time over
// more than one 100 ms turn and must still be taken whole.
TEST_F(LinkEngineTest, SixAnsweredCommandsReportEachStepThenDoneAndDecode) {
    SimHostOptions options = QuickUnit();
    options.baudRate = 9600;
    CPtyHost& unit = StartUnit(options);
    unit.WithUnit([](CSimulatedUnit& u) { u.SetTemperatures(2345, 4012); });
    const WindowHandle window = Window(1);

    QueueOneShot(FULL_POLL, window, LIST_FULL_POLL);

    EXPECT_THAT(
        Notes().UntilOutcome(window),
        ElementsAre(Progress(window, 166, 2), Progress(window, 333, 2), Progress(window, 500, 2),
                    Progress(window, 666, 2), Progress(window, 833, 2), Progress(window, 1000, 2),
                    Outcome(window, LIST_FULL_POLL, OUTCOME_DONE)));
    EXPECT_EQ(unit.ReceivedCount(), 6u);
    const DeviceState truth = unit.Snapshot().Record();
    const DeviceState seen = DeviceSnapshot();
    EXPECT_EQ(seen.returnAirTemp, truth.returnAirTemp);
    EXPECT_EQ(seen.hotSideTemp, truth.hotSideTemp);
    EXPECT_EQ(seen.supplyVoltage, truth.supplyVoltage);
    EXPECT_EQ(seen.statusBits, truth.statusBits);
    EXPECT_EQ(seen.alarmBits, truth.alarmBits);
    EXPECT_EQ(seen.overCurrent, truth.overCurrent);
    EXPECT_EQ(seen.lowTempAlarm, truth.lowTempAlarm);
    EXPECT_STREQ(seen.serialNumber, truth.serialNumber);
    EXPECT_STREQ(seen.manufacturerName, truth.manufacturerName);
}

// A request of another device type gets no answer from the unit.
TEST_F(LinkEngineTest, UnansweredCommandFailsTheListAfterThreeAttemptsAndStopsIt) {
    CPtyHost& unit = StartUnit(QuickUnit());
    const std::uint16_t list[] = {0x6042, 0x6142, 0x6044, 0};
    const WindowHandle window = Window(1);

    QueueOneShot(list, window, LIST_DEVICE_CMD);

    const std::optional<Note> first = Notes().Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, Progress(window, 333, LIST_DEVICE_CMD));
    // The step is reported while the next command waits for its answer, not held back
    // until the list ends: its retries follow only after a few silent turns.
    EXPECT_LE(unit.ReceivedCount(), 2u);
    EXPECT_THAT(Notes().UntilOutcome(window),
                ElementsAre(Outcome(window, LIST_DEVICE_CMD, OUTCOME_FAILED)));
    const std::vector<std::string> frames = unit.ReceivedFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], frames[2]);
    EXPECT_EQ(frames[2], frames[3]);
    EXPECT_THAT(Cid2s(frames), ElementsAre(0x42, 0x42, 0x42, 0x42));
    EXPECT_THAT(frames[1], HasSubstr("~210161420000"));
}

struct RtnCase {
    std::uint32_t refusals;
    std::uintptr_t outcome;
    std::size_t frames;
    bool decoded;
};

void PrintTo(const RtnCase& c, std::ostream* out) {
    *out << c.refusals << " refusals";
}

class EngineRtnTest : public EngineFixture, public ::testing::WithParamInterface<RtnCase> {};

// A refused command comes back as a valid frame with RTN other than 00: it is retried
// like a missing answer and never decoded or reported as done.
TEST_P(EngineRtnTest, RefusalIsAFailedAttempt) {
    const RtnCase c = GetParam();
    CPtyHost& unit = StartUnit(QuickUnit());
    unit.ForceFault(SimFault::RtnError, c.refusals);
    const std::uint16_t list[] = {0x6042, 0};
    const WindowHandle window = Window(1);

    QueueOneShot(list, window, LIST_SHORT_POLL);

    const std::vector<Note> notes = Notes().UntilOutcome(window);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), Outcome(window, LIST_SHORT_POLL, c.outcome));
    EXPECT_EQ(notes.size(), c.decoded ? 2u : 1u);
    EXPECT_EQ(unit.ReceivedCount(), c.frames);
    EXPECT_EQ(DeviceSnapshot().supplyVoltage != 0, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Refusals, EngineRtnTest,
                         ::testing::Values(RtnCase{3, OUTCOME_FAILED, 3, false},
                                           RtnCase{2, OUTCOME_DONE, 3, true}));

// All attempts of one command take the same argument byte; a command queued meanwhile
// waits for the running write and leaves the write's own arguments alone.
TEST_F(LinkEngineTest, RetriesResendIdenticalFramesAndKeepTheListsArguments) {
    CPtyHost& unit = StartUnit(QuickUnit());
    {
        std::lock_guard<std::mutex> lock(stateLock);
        deviceState.h2ExhaustWork = 17;
        deviceState.h2ExhaustInterval = 240;
    }
    unit.ForceFault(SimFault::Drop, 2);
    const std::uint16_t write[] = {0x6049, 0x6049, 0};
    const std::uint8_t writeArgs[] = {0x9A, 0x9B};
    const std::uint16_t power[] = {0x6045, 0};
    const std::uint8_t powerArgs[] = {0x1F};
    const WindowHandle paramPage = Window(1);
    const WindowHandle devicePage = Window(2);

    QueueOneShot(write, paramPage, LIST_PARAM_WRITE, writeArgs);
    ASSERT_TRUE(unit.WaitForFrames(1, 5000));
    QueueOneShot(power, devicePage, LIST_DEVICE_CMD, powerArgs);

    EXPECT_THAT(NotesFor(Notes().UntilOutcome(paramPage), paramPage),
                ElementsAre(Progress(paramPage, 500, 4), Progress(paramPage, 1000, 4),
                            Outcome(paramPage, LIST_PARAM_WRITE, OUTCOME_DONE)));
    EXPECT_THAT(Notes().UntilOutcome(devicePage),
                ElementsAre(Progress(devicePage, 1000, 5),
                            Outcome(devicePage, LIST_DEVICE_CMD, OUTCOME_DONE)));
    const std::vector<std::string> frames = unit.ReceivedFrames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_THAT(frames[0], HasSubstr("A0069A0011"));
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
    EXPECT_THAT(frames[3], HasSubstr("A0069B00F0"));
    EXPECT_EQ(Cid2Of(frames[4]), 0x45);
    EXPECT_THAT(frames[4], HasSubstr("E0021F"));
    unit.WithUnit([](CSimulatedUnit& u) {
        EXPECT_EQ(u.Record().h2ExhaustWork, 17);
        EXPECT_EQ(u.Record().h2ExhaustInterval, 240);
        EXPECT_FALSE(u.PoweredOn());
    });
}

// A silent unit keeps the attempt waiting in its turns; the abort ends it at the next one.
TEST_F(LinkEngineTest, AbortEndsTheRunningListAtItsNextTurn) {
    const WindowHandle window = Window(1);
    CPtyHost& unit = StartFullPollOnSilentUnit(window);
    ASSERT_TRUE(unit.WaitForFrames(1, 5000));
    linkState.abortRequest.store(1);

    EXPECT_THAT(Notes().UntilOutcome(window),
                ElementsAre(Outcome(window, LIST_FULL_POLL, OUTCOME_ABORTED)));
    EXPECT_EQ(unit.ReceivedCount(), 1u);
}

TEST_F(LinkEngineTest, CyclicStopAbortsTheRunAndNoFurtherRunFollows) {
    SimHostOptions options = QuickUnit();
    options.faults.latencyMs = 40;
    CPtyHost& unit = StartUnit(options);
    const WindowHandle mainWindow = Window(1);

    InstallCyclic(SHORT_POLL, mainWindow, LIST_SHORT_POLL, 20);
    EXPECT_EQ(Notes().NextOutcome(mainWindow), Outcome(mainWindow, LIST_SHORT_POLL, OUTCOME_DONE));
    ASSERT_TRUE(unit.WaitForFrames(4, 5000));  // the second run has begun
    StopCyclic();

    const std::vector<Note> notes = Notes().UntilOutcome(mainWindow);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), Outcome(mainWindow, LIST_SHORT_POLL, OUTCOME_ABORTED));
    const std::size_t sent = unit.ReceivedCount();
    EXPECT_LT(sent, 6u);
    // Twenty intervals pass without another request.
    EXPECT_FALSE(unit.WaitForFrames(sent + 1, 400));
    EXPECT_FALSE(Notes().Next(std::chrono::milliseconds(0)).has_value());
}

// The one-shot list runs between two cyclic runs, however long the cyclic interval, and
// only its own target hears of it.
TEST_F(LinkEngineTest, OneShotQueuedDuringCyclicRunRunsNextAndReportsToItsOwnTarget) {
    SimHostOptions options = QuickUnit();
    options.faults.latencyMs = 30;
    CPtyHost& unit = StartUnit(options);
    const WindowHandle mainWindow = Window(1);
    const WindowHandle paramPage = Window(2);

    InstallCyclic(SHORT_POLL, mainWindow, LIST_SHORT_POLL, 60000);
    ASSERT_TRUE(unit.WaitForFrames(1, 5000));
    QueueOneShot(PARAM_READ, paramPage, LIST_PARAM_READ);

    const std::vector<Note> notes = Notes().UntilOutcome(paramPage);
    EXPECT_THAT(NotesFor(notes, mainWindow),
                ElementsAre(Progress(mainWindow, 333, 1), Progress(mainWindow, 666, 1),
                            Progress(mainWindow, 1000, 1),
                            Outcome(mainWindow, LIST_SHORT_POLL, OUTCOME_DONE)));
    EXPECT_THAT(NotesFor(notes, paramPage),
                ElementsAre(Progress(paramPage, 1000, 3),
                            Outcome(paramPage, LIST_PARAM_READ, OUTCOME_DONE)));
    EXPECT_THAT(Cid2s(unit.ReceivedFrames()), ElementsAre(0x42, 0x43, 0x44, 0x47));
    EXPECT_EQ(DeviceSnapshot().highTempAlarm, unit.Snapshot().Record().highTempAlarm);
}

// A one-shot list queued while another is pending replaces it without an outcome.
TEST_F(LinkEngineTest, PendingOneShotIsReplacedSilently) {
    SimHostOptions options = QuickUnit();
    options.faults.latencyMs = 30;
    CPtyHost& unit = StartUnit(options);
    const WindowHandle first = Window(1);
    const WindowHandle second = Window(2);
    const WindowHandle third = Window(3);

    QueueOneShot(SHORT_POLL, first, LIST_SHORT_POLL);
    ASSERT_TRUE(unit.WaitForFrames(1, 5000));
    QueueOneShot(FULL_POLL, second, LIST_FULL_POLL);
    QueueOneShot(PARAM_READ, third, LIST_PARAM_READ);

    const std::vector<Note> notes = Notes().UntilOutcome(third);
    EXPECT_TRUE(NotesFor(notes, second).empty());
    EXPECT_THAT(Cid2s(unit.ReceivedFrames()), ElementsAre(0x42, 0x43, 0x44, 0x47));
}

// The argument array of a finished one-shot list belongs to its caller again; a cyclic
// list that asks for arguments gets none and sends nothing.
TEST_F(LinkEngineTest, CyclicListNeverTakesTheLastOneShotsArguments) {
    CPtyHost& unit = StartUnit(QuickUnit());
    const std::uint16_t power[] = {0x6045, 0};
    const std::uint8_t powerArgs[] = {0x1F};
    const WindowHandle window = Window(1);
    QueueOneShot(power, window, LIST_DEVICE_CMD, powerArgs);
    EXPECT_EQ(Notes().NextOutcome(window), Outcome(window, LIST_DEVICE_CMD, OUTCOME_DONE));

    InstallCyclic(power, window, LIST_DEVICE_CMD, 60000);

    EXPECT_THAT(Notes().UntilOutcome(window),
                ElementsAre(Outcome(window, LIST_DEVICE_CMD, OUTCOME_FAILED)));
    EXPECT_EQ(unit.ReceivedCount(), 1u);
}

TEST_F(LinkEngineTest, MissingPortGivesNoPortAndNothingIsSent) {
    CPtyHost& unit = StartUnit(QuickUnit());
    SelectPort(UNIT_PORT + 1);
    const WindowHandle window = Window(1);

    QueueOneShot(SHORT_POLL, window, LIST_SHORT_POLL);

    EXPECT_THAT(Notes().UntilOutcome(window), ElementsAre(Outcome(window, 0, OUTCOME_NO_PORT)));
    EXPECT_EQ(unit.ReceivedCount(), 0u);
}

// Held open by another program: open-failed, repeated by the cyclic poll until the port
// is free again.
TEST_F(LinkEngineTest, PortHeldElsewhereGivesOpenFailedUntilReleased) {
    CPtyHost& unit = StartUnit(QuickUnit());
    auto other = std::make_unique<CCommPort>();
    other->SetEnumerationRoots(EnumerationRoots{"", "/dev"});
    other->SetPortOverrides({PortMapEntry{UNIT_PORT, unit.PortPath()}});
    {
        std::lock_guard<std::mutex> lock(queueLock);
        other->portNumber = UNIT_PORT;
    }
    other->Open();
    ASSERT_EQ(other->isOpen, 1);
    const WindowHandle window = Window(1);

    InstallCyclic(SHORT_POLL, window, LIST_SHORT_POLL, 50);
    EXPECT_THAT(Notes().UntilOutcome(window), ElementsAre(Outcome(window, 0, OUTCOME_OPEN_FAILED)));
    EXPECT_THAT(Notes().UntilOutcome(window), ElementsAre(Outcome(window, 0, OUTCOME_OPEN_FAILED)));
    other->Close();

    std::vector<Note> notes;
    do {
        notes = Notes().UntilOutcome(window);
        ASSERT_FALSE(notes.empty());
    } while (notes.back() == Outcome(window, 0, OUTCOME_OPEN_FAILED));
    EXPECT_EQ(notes.back(), Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE));
}

// The scan closes the port (the unit's own port then lists as free) and the next
// cyclic run opens it again.
TEST_F(LinkEngineTest, ScanDuringPollingListsThePortFreeAndPollingResumes) {
    CPtyHost& unit = StartUnit(QuickUnit());
    const WindowHandle mainWindow = Window(1);
    const WindowHandle dialog = Window(7);

    InstallCyclic(SHORT_POLL, mainWindow, LIST_SHORT_POLL, 30);
    EXPECT_EQ(Notes().NextOutcome(mainWindow), Outcome(mainWindow, LIST_SHORT_POLL, OUTCOME_DONE));
    // Taken before the scan: the next cyclic run may finish before the scan's note is read.
    const std::size_t before = unit.ReceivedCount();
    DefaultLink().RequestPortScan(dialog);

    const std::vector<Note> notes =
        Notes().Until([dialog](const Note& note) { return note.target == dialog; });
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), (Note{dialog, SCAN_FINISHED, 1}));
    char entry[256] = {};
    std::uint16_t position = 0;
    ASSERT_TRUE(commPort.NextPortEntry(entry, &position));
    EXPECT_THAT(std::string(entry), ::testing::EndsWith("(COM200)1"));

    EXPECT_EQ(Notes().NextOutcome(mainWindow), Outcome(mainWindow, LIST_SHORT_POLL, OUTCOME_DONE));
    EXPECT_GT(unit.ReceivedCount(), before);
}

// The port dialog shows one scan's list while Refresh has the worker make the next:
// each list is taken out whole under the lock, never while the worker writes it.
TEST_F(LinkEngineTest, ScanResultsAreTakenWhileTheNextScanRuns) {
    StartUnit(QuickUnit());
    CLinkEngine& link = DefaultLink();
    const WindowHandle dialog = Window(7);
    int whole = 0;
    for (int round = 0; round < 20; ++round) {
        link.RequestPortScan(dialog);
        // Taken again and again while the worker scans, as a dialog pressed twice does.
        for (;;) {
            const std::vector<char> list = link.TakeScanResult();
            char entry[256] = {};
            std::uint16_t position = 0;
            if (NextScanEntry(list, entry, &position)) {
                EXPECT_THAT(std::string(entry), ::testing::EndsWith("(COM200)1"));
                EXPECT_EQ(position, list.size()) << "one entry, whole";
                ++whole;
            }
            const std::optional<Note> note = Notes().Next(std::chrono::milliseconds(1));
            if (note && note->target == dialog) {
                EXPECT_EQ(*note, (Note{dialog, SCAN_FINISHED, 1}));
                break;
            }
        }
    }
    EXPECT_GT(whole, 0);
}

// The unit's line goes away and comes back on a new pseudo-terminal behind the same
// path: the poll reports the loss, then reopens the port by itself.
TEST_F(LinkEngineTest, HangUpIsReportedAndPollingRecovers) {
    CPtyHost& unit = StartUnit(QuickUnit());
    const WindowHandle window = Window(1);

    InstallCyclic(SHORT_POLL, window, LIST_SHORT_POLL, 30);
    EXPECT_EQ(Notes().NextOutcome(window), Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE));
    unit.HangUp(600);

    const Note done = Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE);
    Note outcome = done;
    for (int run = 0; run < 100 && outcome == done; ++run) {
        outcome = Notes().NextOutcome(window);
    }
    EXPECT_THAT(outcome, ::testing::AnyOf(Outcome(window, LIST_SHORT_POLL, OUTCOME_FAILED),
                                          Outcome(window, 0, OUTCOME_NO_PORT)));
    for (int run = 0; run < 100 && outcome != done && outcome.target != nullptr; ++run) {
        outcome = Notes().NextOutcome(window);
    }
    EXPECT_EQ(outcome, done);
    EXPECT_FALSE(unit.HungUp());
}

// An outage that is over before the next cyclic run leaves no trace: that run finds the
// kept handle hung up and takes the line afresh instead of failing on it once.
TEST_F(LinkEngineTest, OutageWithinThePauseCostsNoRun) {
    CPtyHost& unit = StartUnit(QuickUnit());
    const WindowHandle window = Window(1);
    const Note done = Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE);

    InstallCyclic(SHORT_POLL, window, LIST_SHORT_POLL, 700);
    // The wake that installed the poll may start a second run at once; the pause after
    // that one is the full interval.
    ASSERT_EQ(Notes().NextOutcome(window), done);
    ASSERT_EQ(Notes().NextOutcome(window), done);
    unit.HangUp(100);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(Notes().NextOutcome(window), done) << run;
    }
}

// New settings take effect through the close request: the run after it opens the newly
// chosen port, while without it the open port would have been kept.
TEST_F(LinkEngineTest, ClosePortRequestReopensWithTheNewSettings) {
    CPtyHost& first = StartUnit(QuickUnit("engine-a"));
    CPtyHost& second = StartUnit(QuickUnit("engine-b"), UNIT_PORT + 1);
    const WindowHandle window = Window(1);

    InstallCyclic(SHORT_POLL, window, LIST_SHORT_POLL, 30);
    EXPECT_EQ(Notes().NextOutcome(window), Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE));
    SelectPort(UNIT_PORT + 1, 19200);
    EXPECT_EQ(Notes().NextOutcome(window), Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE));
    EXPECT_EQ(second.ReceivedCount(), 0u);
    RequestPortClose();

    ASSERT_TRUE(second.WaitForFrames(3, 5000));
    Notes().NextOutcome(window);
    const std::size_t onFirst = first.ReceivedCount();
    EXPECT_EQ(Notes().NextOutcome(window), Outcome(window, LIST_SHORT_POLL, OUTCOME_DONE));
    EXPECT_EQ(first.ReceivedCount(), onFirst);
}

TEST_F(LinkEngineTest, StopWorkerEndsARunningListPromptlyAndClosesThePort) {
    const WindowHandle window = Window(1);
    CPtyHost& unit = StartFullPollOnSilentUnit(window);
    ASSERT_TRUE(unit.WaitForFrames(1, 5000));
    StopWorker();

    EXPECT_THAT(Notes().UntilOutcome(window),
                ElementsAre(Outcome(window, LIST_FULL_POLL, OUTCOME_ABORTED)));
    CCommPort other;
    other.SetEnumerationRoots(EnumerationRoots{"", "/dev"});
    other.SetPortOverrides({PortMapEntry{UNIT_PORT, unit.PortPath()}});
    {
        std::lock_guard<std::mutex> lock(queueLock);
        other.portNumber = UNIT_PORT;
    }
    other.Open();
    EXPECT_EQ(other.isOpen, 1);
    other.Close();
}

TEST_F(LinkEngineTest, NullTargetHearsNothing) {
    CPtyHost& unit = StartUnit(QuickUnit());
    QueueOneShot(SHORT_POLL, nullptr, LIST_SHORT_POLL);
    ASSERT_TRUE(unit.WaitForHandled(3, 5000));
    QueueOneShot(PARAM_READ, Window(2), LIST_PARAM_READ);

    EXPECT_THAT(Notes().UntilOutcome(Window(2)),
                ElementsAre(Progress(Window(2), 1000, 3),
                            Outcome(Window(2), LIST_PARAM_READ, OUTCOME_DONE)));
}

TEST(EngineQueueTest, ListsAreCopiedUpToTheirEndOrTheLimit) {
    ResetLinkState();
    std::uint16_t full[MAX_LIST + 5];
    for (std::uint16_t& code : full) {
        code = 0x6042;
    }
    EnqueueCyclic(full, Window(1), LIST_FULL_POLL);
    EnqueueOneShot(SHORT_POLL, Window(2), LIST_SHORT_POLL);
    std::lock_guard<std::mutex> lock(queueLock);
    EXPECT_EQ(linkState.cyclicList[MAX_LIST - 1], 0x6042);
    EXPECT_THAT(std::vector<std::uint16_t>(linkState.oneShotList, linkState.oneShotList + 4),
                ElementsAre(0x6042, 0x6043, 0x6044, 0));
    EXPECT_EQ(linkState.linkStatusShown.load(), 5);
}

// exit() with the worker running (a display plugin giving up, say) ends the process
// normally instead of aborting on a joinable thread.
TEST(LinkEngineExit, ExitWithTheWorkerRunningIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ResetLinkState();
            StartWorker();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
