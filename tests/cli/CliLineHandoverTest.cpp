// One calyx-cli process after another on the same line: an answer the unit still owes
// the first must not be read by the second, and waiting for it must not hold a process
// that is told twice to end.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ExportHarness.h"
#include "tests/link/ScriptedPeer.h"

namespace {

using namespace export_test;

std::string Analog(const char* voltage) {
    return "0" + std::string(voltage) + std::string(33, '0');
}

// Every poll command answered at once in shape, the readings with `voltage`.
std::string PollAnswer(std::uint8_t cid2, const char* voltage) {
    switch (cid2) {
        case 0x42:
            return AnswerFrame(Analog(voltage));
        case 0x43:
            return AnswerFrame(std::string(19, '0'));
        case 0x44:
            return AnswerFrame(std::string(22, '0'));
        case 0x47:
            return AnswerFrame(std::string(116, '0'));
        default:
            return AnswerFrame("NAME     -0100MAKER              ");
    }
}

std::vector<std::string> PollArgs(const std::string& port) {
    return {CALYX_CLI_PROGRAM, "--config", "/dev/null", "--port", port, "poll", "--json"};
}

// The unit takes 1.1 s over its first answer and hears nothing meanwhile; a device server
// or an adapter keeps that answer for the next one who opens the line. The first poll
// fails; the second, started at once, reads the unit's present readings.
TEST(CliLineHandover, AnswerOwedToOneProcessIsNotReadByTheNext) {
    std::atomic<bool> busy{false};
    std::atomic<bool> lateAnswered{false};
    ScriptedPeer unit([&](const std::string& request, int index) {
        std::vector<ScriptedPeer::Reply> replies;
        const std::uint8_t cid2 = RequestCommand(request);
        if (index == 0) {
            busy = true;
            replies.push_back({AnswerFrame(Analog("1111")), std::chrono::milliseconds(1100), true});
        } else if (busy && !lateAnswered) {
            // Still working on the first request.
        } else {
            replies.push_back({PollAnswer(cid2, "2222")});
        }
        return replies;
    });
    ASSERT_FALSE(unit.SlavePath().empty());

    std::thread watch([&] {
        // The late answer leaves 1.1 s after the first request, or after the next request
        // when nobody had the line open then.
        for (int i = 0; i < 10000 && unit.Requests() == 0; ++i) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(1100ms);
        lateAnswered = true;
    });
    Program first(PollArgs(unit.SlavePath()));
    ASSERT_TRUE(first.Started());
    EXPECT_EQ(first.Wait(), 1);
    Program second(PollArgs(unit.SlavePath()));
    ASSERT_TRUE(second.Started());
    const std::string json = second.Rest();
    EXPECT_EQ(second.Wait(), 0) << json;
    EXPECT_NE(json.find("\"supplyVoltage\": 8738"), std::string::npos) << json;
    EXPECT_EQ(json.find("4369"), std::string::npos) << "the first process's answer\n" << json;
    watch.join();
}

// A line that never falls quiet holds a closing process for a few seconds at most; a
// second termination signal ends that wait at once.
TEST(CliLineHandover, SecondSignalEndsTheWaitForOwedAnswers) {
    ScriptedPeer unit([](const std::string&, int) {
        return std::vector<ScriptedPeer::Reply>{};  // never an answer
    });
    ASSERT_FALSE(unit.SlavePath().empty());
    Program monitor({CALYX_CLI_PROGRAM, "--config", "/dev/null", "--port", unit.SlavePath(),
                     "monitor", "--interval", "100"});
    ASSERT_TRUE(monitor.Started());
    for (int i = 0; i < 1000 && unit.Requests() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(unit.Requests(), 2);
    std::atomic<bool> babbling{true};
    std::thread noise([&] {
        while (babbling) {
            unit.Send("....");  // no frame in it: the answers stay owed
            std::this_thread::sleep_for(20ms);
        }
    });
    ASSERT_TRUE(monitor.Signal(SIGINT));
    EXPECT_FALSE(monitor.WaitFor(500ms).has_value()) << "the first signal lets the owed answers in";
    monitor.Signal(SIGINT);
    // The noise would hold the line for seconds more; the second signal ends the wait.
    const std::optional<int> status = monitor.WaitFor(2500ms);
    babbling = false;
    noise.join();
    EXPECT_EQ(status, std::optional<int>(1)) << "ended, the unit never answered";
}

}  // namespace
