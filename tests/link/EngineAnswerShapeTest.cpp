// Hostile far ends on a real pseudo-terminal: answers from other addresses, frames that
// pass every check of the codec but do not have the request's shape, numbers that are
// not hex, and a unit whose two identity answers are alike. Only the polled unit's
// answer in the request's shape counts; an honest unit is polled.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/LinkEngine.h"
#include "tests/link/EngineFixture.h"
#include "tests/link/ScriptedPeer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string ANALOG = "0" + std::string("1234") + std::string(33, '0');  // 0x1234 V
const std::string SWITCHES = "0" + std::string(18, '0');
const std::string ALARMS = "0" + std::string(21, '0');
const std::string PARAMETERS(116, '0');
// 9 characters of name, one unread, the version, 19 characters of maker.
const std::string IDENTITY = "BLANK    -0100                   ";

// A unit that answers every poll command in shape, from `address`.
std::string PollAnswer(std::uint8_t cid2, std::uint8_t address = 1) {
    switch (cid2) {
        case 0x42:
            return AnswerFrame(address, 0, ANALOG);
        case 0x43:
            return AnswerFrame(address, 0, SWITCHES);
        case 0x44:
            return AnswerFrame(address, 0, ALARMS);
        case 0x47:
            return AnswerFrame(address, 0, PARAMETERS);
        case 0x51:
        case 0x81:
            return AnswerFrame(address, 0, IDENTITY);
        default:
            return AnswerFrame(address, 0, "");
    }
}

class EngineAnswerShapeTest : public EngineFixture {
protected:
    const WindowHandle window = Window(1);

    void UsePeer(const ScriptedPeer& peer) {
        ASSERT_FALSE(peer.SlavePath().empty());
        overrides_.push_back(PortMapEntry{UNIT_PORT, peer.SlavePath()});
        commPort.SetPortOverrides(overrides_);
        SelectPort(UNIT_PORT);
        StartWorker();
    }

    // Runs `list` against a fresh line to `peer`, polling `address`; returns the outcome
    // code.
    std::uintptr_t Run(const ScriptedPeer& peer, const std::uint16_t* list, std::int32_t listId,
                       const std::uint8_t* args = nullptr, std::uint8_t address = 1,
                       bool sharedLine = false) {
        StopWorker();
        ResetDeviceState();
        ResetLinkState();
        DefaultLink().SetDeviceAddress(address);
        DefaultLink().SetSharedLine(sharedLine);
        overrides_.clear();
        UsePeer(peer);
        QueueOneShot(list, window, listId, args);
        const Note outcome = Notes().NextOutcome(window, seconds(30));
        EXPECT_TRUE(outcome.IsOutcome());
        return outcome.Code();
    }
};

// Whose readings count: on a line with one unit at address 1, a normal answer from any
// address (the unit may have been renumbered); at another address, or on a line that
// several units share, only the polled unit's.
TEST_F(EngineAnswerShapeTest, ReadingsCountOnlyFromTheAddressTheLineAllows) {
    struct Case {
        bool sharedLine;
        std::uint8_t polled;
        std::uint8_t answering;
        std::uint8_t rtn;
        bool taken;
    };
    const Case cases[] = {
        {false, 1, 1, 0x00, true}, {false, 1, 2, 0x00, true},  {false, 1, 2, 0x04, false},
        {false, 2, 2, 0x00, true}, {false, 2, 1, 0x00, false}, {false, 2, 3, 0x00, false},
        {true, 1, 1, 0x00, true},  {true, 1, 2, 0x00, false},  {true, 2, 1, 0x00, false},
        {true, 2, 2, 0x00, true},
    };
    const std::uint16_t list[] = {0x6042, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shared " << c.sharedLine << ", polled " << int(c.polled) << ", answering "
                     << int(c.answering) << ", RTN " << int(c.rtn));
        ScriptedPeer peer(AnswerFrame(c.answering, c.rtn, c.rtn == 0 ? ANALOG : ""));
        EXPECT_EQ(Run(peer, list, LIST_SHORT_POLL, nullptr, c.polled, c.sharedLine),
                  c.taken ? OUTCOME_DONE : OUTCOME_FAILED);
        EXPECT_EQ(DeviceSnapshot().supplyVoltage, c.taken ? 0x1234 : 0);
        EXPECT_EQ(peer.Requests(), c.taken ? 1 : ATTEMPTS);
        for (const std::string& request : peer.Received()) {
            EXPECT_EQ(RequestAddress(request), c.polled);
        }
    }
}

// A write or a control command is acknowledged by an empty answer only: a late reading,
// a parameter block or another unit's frame is not the unit taking the command.
TEST_F(EngineAnswerShapeTest, OnlyAnEmptyAnswerAcknowledgesACommand) {
    const std::uint16_t write[] = {0x6049, 0};
    const std::uint16_t control[] = {0x6045, 0};
    static const std::uint8_t args[] = {0x8F};
    const struct {
        const char* name;
        const std::uint16_t* list;
        std::string answer;
        std::uintptr_t outcome;
    } cases[] = {
        {"write, empty", write, AnswerFrame(""), OUTCOME_DONE},
        {"write, parameter block", write, AnswerFrame(PARAMETERS), OUTCOME_FAILED},
        {"write, readings of another unit", write, AnswerFrame(2, 0, ANALOG), OUTCOME_FAILED},
        {"control, empty", control, AnswerFrame(""), OUTCOME_DONE},
        {"control, readings", control, AnswerFrame(ANALOG), OUTCOME_FAILED},
        {"control, two characters", control, AnswerFrame("00"), OUTCOME_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.answer);
        EXPECT_EQ(Run(peer, c.list, LIST_DEVICE_CMD, args), c.outcome);
        EXPECT_EQ(peer.Requests(), c.outcome == OUTCOME_DONE ? 1 : ATTEMPTS);
    }
}

// A number that is not written in hex would read as 0 and pass for a measurement.
TEST_F(EngineAnswerShapeTest, ReadingsThatAreNotHexFailTheAttempt) {
    std::string info = ANALOG;
    info.replace(1, 4, "GGGG");
    ScriptedPeer peer(AnswerFrame(info));
    const std::uint16_t list[] = {0x6042, 0};
    EXPECT_EQ(Run(peer, list, LIST_SHORT_POLL), OUTCOME_FAILED);
    EXPECT_EQ(DeviceSnapshot().supplyVoltage, 0);
    const AttemptResult last = DefaultLink().LastAttemptFailure();
    char reason[64];
    DescribeAttemptFailure(last, reason, sizeof reason);
    EXPECT_STREQ(reason, "validation failed: INFO");
}

// An unprogrammed board answers 0x51 and 0x81 alike: the second is asked again on a quiet
// line and then taken, so the full poll completes.
TEST_F(EngineAnswerShapeTest, UnitWhoseIdentityAnswersAreAlikeIsPolled) {
    ScriptedPeer peer([](const std::string& request, int) {
        return std::vector<ScriptedPeer::Reply>{{PollAnswer(RequestCommand(request))}};
    });
    EXPECT_EQ(Run(peer, FULL_POLL, LIST_FULL_POLL), OUTCOME_DONE);
    const DeviceState seen = DeviceSnapshot();
    EXPECT_STREQ(seen.softwareName, "BLANK    ");
    EXPECT_EQ(seen.hardwareVersion, 0x0100);
    EXPECT_EQ(peer.Requests(), 7) << "0x81 asked once more";
}

// A copy of the 0x51 answer that arrives while 0x81 is on its way, whose own answer is
// lost, is still not 0x81's answer: the retry's answer is.
TEST_F(EngineAnswerShapeTest, RepeatBeforeALostAnswerIsNotTaken) {
    const std::string serial = "SOFTWARE -0203SN-0042            ";
    bool lost = false;  // the peer's thread only
    ScriptedPeer peer([&](const std::string& request, int) {
        std::vector<ScriptedPeer::Reply> replies;
        const std::uint8_t cid2 = RequestCommand(request);
        if (cid2 == 0x51) {
            replies.push_back({PollAnswer(cid2)});
            replies.push_back({PollAnswer(cid2), milliseconds(40)});  // the copy, late
        } else if (cid2 == 0x81 && !lost) {
            lost = true;
        } else {
            replies.push_back({cid2 == 0x81 ? AnswerFrame(serial) : PollAnswer(cid2)});
        }
        return replies;
    });
    EXPECT_EQ(Run(peer, FULL_POLL, LIST_FULL_POLL), OUTCOME_DONE);
    const DeviceState seen = DeviceSnapshot();
    EXPECT_STREQ(seen.softwareName, "SOFTWARE ");
    EXPECT_EQ(seen.hardwareVersion, 0x0203);
    EXPECT_STREQ(seen.serialNumber, "SN-0042            ");
}

}  // namespace
