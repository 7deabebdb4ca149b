// The simulator on a real pseudo-terminal: what reaches the line in both directions,
// pacing, faults, hang-up, clean stop, and a soak of faulty exchanges.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "sim/PtyHost.h"
#include "tests/sim/SimTestTool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Checks the predicate before the deadline, so it runs at least once even with a timeout of 0.
// After that it is asked about every 5 ms, and a slow predicate can push the return past the
// deadline.
template <class Predicate>
bool WaitUntil(Predicate predicate, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PtyHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetToolSide();
        char dir[] = "/tmp/calyx-sim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder = dir;
    }
    // Stop comes before rmdir because a host started with a link keeps it in this folder, and
    // rmdir removes only an empty one. A host the test has already stopped is stopped a second
    // time here.
    void TearDown() override {
        if (host) {
            host->Stop();
        }
        ::rmdir(folder.c_str());
    }

    // A rate of 0 sends answers unpaced. The link is made only on request; the other tests open
    // the terminal through SlavePath().
    void StartHost(std::uint32_t baudRate, bool withLink = false) {
        SimHostOptions options;
        options.baudRate = baudRate;
        options.timeScale = 0.0;
        if (withLink) {
            options.linkPath = folder + "/unit";
        }
        host = std::make_unique<CPtyHost>(options);
        ASSERT_TRUE(host->Start()) << host->Error();
    }

    std::string folder;
    std::unique_ptr<CPtyHost> host;
};

TEST_F(PtyHostTest, AnswersOnTheLineAndRecordsWhatArrived) {
    StartHost(0);
    LineClient client(host->SlavePath());
    ASSERT_TRUE(client.IsOpen());
    const std::string request = BuildToolRequest(0x47);
    // The cut at 7 falls after '~' and three two-digit fields, just before the command code, so
    // the host must join both writes into one frame.
    ASSERT_TRUE(
        client.Send("\x01\r" + request.substr(0, 7)));  // line noise, then a frame in two pieces
    ASSERT_TRUE(client.Send(request.substr(7)));
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(AcceptAnswer(answer), 0) << answer;
    EXPECT_EQ(FrameLenid(answer), 116);
    ASSERT_TRUE(host->WaitForHandled(1, 2000));
    // The record holds the request alone: the two noise bytes before '~' are not part of it, and
    // the two pieces count as one frame.
    EXPECT_EQ(host->ReceivedFrames(), std::vector<std::string>{request});
    EXPECT_EQ(host->AnswersSent(), 1u);
}

TEST_F(PtyHostTest, PacedAnswerLeavesOneCharacterAtATime) {
    StartHost(9600);
    LineClient client(host->SlavePath());
    ASSERT_TRUE(client.Send(BuildToolRequest(0x47)));
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(AcceptAnswer(answer), 0);
    // The client counts the read calls that returned bytes. This answer has 134 characters, so
    // paced sending needs many reads where one or two would do otherwise.
    EXPECT_GT(client.reads, 10);  // an unpaced answer arrives in one or two reads
}

TEST_F(PtyHostTest, EachFaultShowsOnTheLine) {
    StartHost(0);
    LineClient client(host->SlavePath());
    struct Case {
        SimFault fault;
        bool answered;
        // Uses the result of AcceptAnswer: 0 is accepted, 9 is the failed checksum check. Not
        // looked at when answered is false.
        int failedCheck;  // of the answer that arrived
    };
    const Case cases[] = {
        {SimFault::Drop, false, 0},        {SimFault::CorruptChecksum, true, 9},
        {SimFault::Garbage, true, 0},      {SimFault::RtnError, true, 0},
        {SimFault::WrongAddress, true, 0}, {SimFault::Chunking, true, 0},
    };
    // Runs on across the cases, because the host's handled count is not reset between them. A
    // dropped answer still counts as handled.
    std::uint32_t handled = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        host->ForceFault(c.fault, 1);
        const std::string request = BuildToolRequest(0x42);
        ASSERT_TRUE(client.Send(request));
        ASSERT_TRUE(host->WaitForHandled(++handled, 2000));
        // The request has been handled by now, so for Drop a short quiet time is enough to show
        // that nothing comes.
        const std::string answer = client.ReadAnswer(c.answered ? 2000 : 100);
        if (!c.answered) {
            EXPECT_TRUE(answer.empty());
            continue;
        }
        EXPECT_EQ(AcceptAnswer(answer), c.failedCheck);
        // A clean frame has '~' at position 0; only garbage moves it further back.
        EXPECT_EQ(answer.find('~') > 0, c.fault == SimFault::Garbage);
        // FrameRtn reads at a fixed offset from '~', so any garbage in front has to be cut off
        // first.
        EXPECT_EQ(FrameRtn(answer.substr(answer.find('~'))) != 0, c.fault == SimFault::RtnError);
    }
    // The faults were one-shot: the next exchange is clean again.
    ASSERT_TRUE(client.Send(BuildToolRequest(0x42)));
    EXPECT_EQ(AcceptAnswer(client.ReadAnswer()), 0);
}

TEST_F(PtyHostTest, SilentUnitTakesRequestsButNeverAnswers) {
    StartHost(0);
    SimFaultSettings silent;
    silent.silent = true;
    host->SetFaults(silent);
    LineClient client(host->SlavePath());
    ASSERT_TRUE(client.Send(BuildToolRequest(0x42)));
    ASSERT_TRUE(host->WaitForHandled(1, 2000));
    EXPECT_TRUE(client.ReadAnswer(100).empty());
    // Silence affects only the answer: the request is still received, recorded and handled.
    EXPECT_EQ(host->ReceivedCount(), 1u);

    // Default settings end the silence while the host and the client's open line stay as they are.
    host->SetFaults(SimFaultSettings{});
    ASSERT_TRUE(client.Send(BuildToolRequest(0x42)));
    EXPECT_EQ(AcceptAnswer(client.ReadAnswer()), 0);
}

TEST_F(PtyHostTest, HangUpDropsTheLineAndTheLinkThenBothReturn) {
    StartHost(0, true);
    const std::string link = host->PortPath();
    {
        // The scope closes the first client's descriptor, which has seen the hang-up, before the
        // line is opened afresh by its link name.
        LineClient client(link);
        ASSERT_TRUE(client.IsOpen());
        host->HangUp(400);
        EXPECT_TRUE(client.WaitHangUp(2000));
    }
    struct stat info {};
    // Waits for both signs, since the line being up and the link existing are separate facts.
    // lstat looks at the link itself and not at the terminal it points to.
    ASSERT_TRUE(
        WaitUntil([&] { return !host->HungUp() && ::lstat(link.c_str(), &info) == 0; }, 3000));
    LineClient again(link);
    ASSERT_TRUE(again.IsOpen());
    ASSERT_TRUE(again.Send(BuildToolRequest(0x43)));
    EXPECT_EQ(AcceptAnswer(again.ReadAnswer()), 0);

    host->Stop();
    EXPECT_NE(::lstat(link.c_str(), &info), 0);  // the link goes with the host
}

// A unit that runs for days keeps a fixed number of requests, the newest, and counts all.
TEST_F(PtyHostTest, RecordKeepsTheLastRequestsAndCountsAll) {
    SimHostOptions options;
    options.baudRate = 0;
    options.timeScale = 0.0;
    options.recordedFrames = 4;
    host = std::make_unique<CPtyHost>(options);
    ASSERT_TRUE(host->Start()) << host->Error();
    LineClient client(host->SlavePath());
    const std::uint8_t codes[] = {0x42, 0x43, 0x44, 0x47, 0x51, 0x81};
    std::vector<std::string> sent;
    // Eleven rounds over six codes overfill a record of four. Rounds 7 to 10 remain, which carry
    // the codes 0x43, 0x44, 0x47 and 0x51, while ReceivedCount still says 11.
    for (std::uint32_t round = 0; round < 11; ++round) {
        sent.push_back(BuildToolRequest(codes[round % 6]));
        ASSERT_TRUE(client.Send(sent.back()));
        ASSERT_EQ(AcceptAnswer(client.ReadAnswer()), 0);
    }
    ASSERT_TRUE(host->WaitForHandled(11, 2000));
    EXPECT_EQ(host->ReceivedCount(), 11u);
    EXPECT_EQ(host->ReceivedFrames(), std::vector<std::string>(sent.end() - 4, sent.end()));

    // Clearing resets the count as well as the stored frames, so the next request is number 1
    // again.
    host->ClearReceivedFrames();
    EXPECT_EQ(host->ReceivedCount(), 0u);
    EXPECT_TRUE(host->ReceivedFrames().empty());
    ASSERT_TRUE(client.Send(sent.front()));
    ASSERT_TRUE(host->WaitForFrames(1, 2000));
    EXPECT_EQ(host->ReceivedFrames(), std::vector<std::string>{sent.front()});
}

TEST_F(PtyHostTest, StopEndsAnAnswerInFlight) {
    // The answer is 13 characters of header, 116 of info, 4 of checksum and a closing '\r', 134 in
    // all. At ten bits each that is 1340 bits, or about 4.5 s at 300 baud.
    StartHost(300);  // about 4.5 s for a parameter answer
    LineClient client(host->SlavePath());
    ASSERT_TRUE(client.Send(BuildToolRequest(0x47)));
    // ReadSome returns with the first bytes instead of waiting for the whole frame, so Stop is
    // sure to fall after the answer has begun.
    const std::string start = client.ReadSome(2000);
    ASSERT_FALSE(start.empty());
    host->Stop();
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(host->AnswersSent(), 0u);  // the answer never completed
}

TEST_F(PtyHostTest, SoakOfFaultyExchangesStaysInStep) {
    StartHost(0);
    SimFaultSettings faults;
    faults.rate[static_cast<int>(SimFault::Drop)] = 0.1;
    faults.rate[static_cast<int>(SimFault::CorruptChecksum)] = 0.1;
    faults.rate[static_cast<int>(SimFault::Garbage)] = 0.2;
    faults.rate[static_cast<int>(SimFault::Chunking)] = 0.3;
    faults.rate[static_cast<int>(SimFault::RtnError)] = 0.05;
    // A fixed seed keeps the draws the same from run to run, which the count checks at the end
    // rely on.
    faults.seed = 11;
    host->SetFaults(faults);
    LineClient client(host->SlavePath());

    constexpr std::uint32_t ROUNDS = 300;
    const std::uint8_t codes[] = {0x42, 0x43, 0x44, 0x47, 0x51, 0x81};
    std::vector<std::string> sent;
    int valid = 0, corrupted = 0, dropped = 0;
    for (std::uint32_t round = 0; round < ROUNDS; ++round) {
        // Must be read before sending. If the count has not moved once the request is handled, the
        // answer was dropped and there is nothing to read.
        const std::uint32_t answeredBefore = host->AnswersSent();
        sent.push_back(BuildToolRequest(codes[round % 6]));
        ASSERT_TRUE(client.Send(sent.back()));
        ASSERT_TRUE(host->WaitForHandled(round + 1, 5000));
        if (host->AnswersSent() == answeredBefore) {
            ++dropped;
            continue;
        }
        const int check = AcceptAnswer(client.ReadAnswer());
        // Garbage, chunking and an error code still give 0, and a bad checksum gives 9. Anything
        // else, such as -1 for an incomplete frame, means client and host have lost step.
        ASSERT_TRUE(check == 0 || check == 9) << "round " << round << " check " << check;
        ++(check == 0 ? valid : corrupted);
    }
    EXPECT_EQ(valid + corrupted + dropped, static_cast<int>(ROUNDS));
    EXPECT_GT(dropped, 0);
    EXPECT_GT(corrupted, 0);
    // Drops and bad checksums, at 0.1 each, leave about 240 of 300 rounds valid, so the bound of
    // 150 has a wide margin.
    EXPECT_GT(valid, static_cast<int>(ROUNDS) / 2);
    // Compares all 300 requests in order, so the default recordedFrames must be no smaller than
    // ROUNDS.
    EXPECT_EQ(host->ReceivedFrames(), sent);
}

}  // namespace
