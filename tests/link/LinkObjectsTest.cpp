// Several links in one process, each with its own port, worker and unit record, against
// simulated units on pseudo-terminals of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "link/CommPort.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "sim/PtyHost.h"
#include "tests/link/EngineFixture.h"
#include "tests/link/EngineNotes.h"

namespace {

// Runs up to three link engines at once, with one pseudo-terminal unit behind each, and checks
// that readings, failures and port ownership stay with the link they belong to. AddUnit starts a
// unit, maps a COM number to its terminal and starts a worker on it; Poll then queues a request
// and returns. Outcomes arrive through the process-wide NoteQueue, where the window handle given
// to Poll tells the links apart. Tests therefore wait on that queue before reading a link's state,
// and links must be destroyed before the units they talk to.
constexpr std::uint16_t FIRST_PORT = 210;

class LinkObjectsTest : public ::testing::Test {
protected:
    // The note queue and the default link's state outlive a single test, so leftovers from an
    // earlier one would be counted as outcomes or readings here.
    void SetUp() override {
        NoteQueue::Instance().Clear();
        ResetDeviceState();
        ResetLinkState();
    }

    void TearDown() override {
        links_.clear();  // each stops its worker before its unit goes
        for (auto& host : hosts_) {
            host->Stop();
        }
    }

    // A unit paced at 9600 baud with the given return-air temperature, and a link of its
    // own on COM`number`.
    CLinkEngine& AddUnit(std::int16_t returnAir, bool silent = false) {
        // Taken before the push, so it is also the new unit's position in hosts_ and links_: the
        // third unit is named "objects2" and sits on COM212.
        const auto index = hosts_.size();
        SimHostOptions options = QuickUnit(("objects" + std::to_string(index)).c_str());
        options.baudRate = 9600;
        if (silent) {
            options.faults.rate[static_cast<int>(SimFault::Drop)] = 1.0;
        }
        hosts_.push_back(std::make_unique<CPtyHost>(std::move(options)));
        CPtyHost& host = *hosts_.back();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value; setup goes on after a failed start.
        EXPECT_TRUE(host.Start()) << host.Error();
        host.WithUnit([&](CSimulatedUnit& unit) { unit.SetTemperatures(returnAir, 3000); });

        // The engine is held by pointer, so the returned reference survives later AddUnit calls
        // that grow the vector. It dangles once links_ is cleared.
        links_.push_back(std::make_unique<CLinkEngine>());
        CLinkEngine& link = *links_.back();
        const auto number = static_cast<std::uint16_t>(FIRST_PORT + index);
        link.commPort.SetEnumerationRoots(EnumerationRoots{"", "/dev"});
        link.commPort.SetPortOverrides({PortMapEntry{number, host.PortPath()}});
        {
            std::lock_guard<std::mutex> lock(link.queueLock);
            link.commPort.portNumber = number;
            link.commPort.baudRate = 9600;
        }
        link.SetPostFunction(&NoteQueue::Post);
        link.StartWorker();
        return link;
    }

    // Queues the request before waking the worker, so the worker finds it when it looks. Returns
    // without waiting for the exchange.
    static void Poll(CLinkEngine& link, WindowHandle target) {
        link.EnqueueOneShot(FULL_POLL, target, LIST_FULL_POLL);
        link.WakeWorker();
    }

    // Copies the value under the link's own stateLock, as its worker may be storing a reading at
    // the same time.
    static std::int16_t ReturnAir(CLinkEngine& link) {
        std::lock_guard<std::mutex> lock(link.stateLock);
        return link.deviceState.returnAirTemp;
    }

    // Declared before links_, so that even implicit destruction, which runs in reverse order, ends
    // the links first.
    std::vector<std::unique_ptr<CPtyHost>> hosts_;
    std::vector<std::unique_ptr<CLinkEngine>> links_;
};

TEST_F(LinkObjectsTest, EachLinkKeepsItsOwnUnitsReadings) {
    const std::array<std::int16_t, 3> temperatures = {2150, -1230, 4075};
    for (const std::int16_t temperature : temperatures) {
        AddUnit(temperature);
    }
    for (std::size_t i = 0; i < links_.size(); ++i) {
        Poll(*links_[i], Window(i + 1));
    }
    std::size_t outcomes = 0;
    // The predicate counts outcomes from all links together and ends the wait at the third. They
    // can finish in any order, hence the search per window below.
    const std::vector<Note> notes = NoteQueue::Instance().Until(
        [&](const Note& note) { return note.IsOutcome() && ++outcomes == links_.size(); });
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const Note done = Outcome(Window(i + 1), LIST_FULL_POLL, OUTCOME_DONE);
        EXPECT_NE(std::find(notes.begin(), notes.end(), done), notes.end()) << "link " << i;
    }
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const std::int16_t expected =
            hosts_[i]->WithUnit([](CSimulatedUnit& unit) { return unit.Record().returnAirTemp; });
        EXPECT_EQ(ReturnAir(*links_[i]), expected) << "link " << i;
        // Zero is what an untouched record is expected to hold, so a zero here would let a link
        // that stored nothing pass the comparison.
        EXPECT_NE(expected, 0);
    }
    // The process's default link saw none of it.
    std::lock_guard<std::mutex> lock(stateLock);
    EXPECT_EQ(deviceState.returnAirTemp, 0);
    EXPECT_EQ(deviceState.softwareName[0], '\0');
}

// A link spending its attempts on a silent unit holds up no other link.
TEST_F(LinkObjectsTest, ASilentUnitDelaysNoOtherLink) {
    CLinkEngine& silent = AddUnit(2000, true);
    CLinkEngine& healthy = AddUnit(2500);
    // The silent unit is polled first, so a queue or worker shared between links would make the
    // healthy one wait behind it.
    Poll(silent, Window(1));
    Poll(healthy, Window(2));

    // Waiting ends at the silent link's outcome, which makes it the last note; a healthy outcome
    // found in the list must have come earlier.
    const std::vector<Note> notes = NoteQueue::Instance().Until(
        [](const Note& note) { return note.target == Window(1) && note.IsOutcome(); });
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), Outcome(Window(1), LIST_FULL_POLL, OUTCOME_FAILED));
    bool healthyDoneFirst = false;
    for (const Note& note : notes) {
        healthyDoneFirst =
            healthyDoneFirst || note == Outcome(Window(2), LIST_FULL_POLL, OUTCOME_DONE);
    }
    EXPECT_TRUE(healthyDoneFirst) << "the healthy unit's poll waited for the silent one";
    EXPECT_EQ(silent.LastAttemptFailure().failure, AttemptFailure::Silence);
    EXPECT_EQ(healthy.LastAttemptFailure().failure, AttemptFailure::None);
}

// A link destroyed in the middle of a cyclic poll stops its worker and lets go of its
// port: the next link can take the same unit at once.
TEST_F(LinkObjectsTest, DestroyingARunningLinkFreesItsPort) {
    CLinkEngine& first = AddUnit(1800);
    const std::uint16_t number = FIRST_PORT;
    first.EnqueueCyclic(SHORT_POLL, Window(1), LIST_SHORT_POLL);
    first.WakeWorker();
    // Two frames at the unit prove that the worker has the port open and is polling when the link
    // is destroyed.
    ASSERT_TRUE(hosts_[0]->WaitForFrames(2, 5000));
    // Destroys the engine behind `first`, which must not be used from here on. The unit in hosts_
    // keeps running for the second link.
    links_.clear();

    // A local engine, so it is gone before TearDown stops the unit.
    CLinkEngine second;
    second.commPort.SetEnumerationRoots(EnumerationRoots{"", "/dev"});
    second.commPort.SetPortOverrides({PortMapEntry{number, hosts_[0]->PortPath()}});
    {
        std::lock_guard<std::mutex> lock(second.queueLock);
        second.commPort.portNumber = number;
    }
    second.SetPostFunction(&NoteQueue::Post);
    second.StartWorker();
    // Drops what the first link posted. It has to come before the poll, or it could discard the
    // outcome awaited next.
    NoteQueue::Instance().Clear();
    Poll(second, Window(3));
    EXPECT_EQ(NoteQueue::Instance().NextOutcome(Window(3)),
              Outcome(Window(3), LIST_FULL_POLL, OUTCOME_DONE));
    EXPECT_EQ(ReturnAir(second), hosts_[0]->WithUnit([](CSimulatedUnit& unit) {
        return unit.Record().returnAirTemp;
    }));
}

}  // namespace
