// Each fault does to an answer what its name says, judged by the link's own codec.

#include <gtest/gtest.h>

#include <numeric>

#include "sim/SimFaults.h"
#include "sim/SimulatedUnit.h"
#include "tests/sim/SimTestTool.h"

namespace {

// Holds one good answer to command 0x42 as the reference. Faults are applied to it directly, with
// no terminal involved.
class SimFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetToolSide();
        answer = std::string(unit.HandleRequest(BuildToolRequest(0x42)));
    }

    // Forces the fault for a single answer and uses it up at once through Next, so nothing is left
    // over for a later call in the same test.
    std::string With(SimFault fault) {
        injector.Force(fault, 1);
        return injector.Apply(injector.Next(), answer);
    }

    CSimulatedUnit unit;
    CFaultInjector injector;
    std::string answer;
};

TEST_F(SimFaultsTest, CorruptChecksumFailsOnlyTheChecksumCheck) {
    const std::string bytes = With(SimFault::CorruptChecksum);
    EXPECT_EQ(bytes.size(), answer.size());
    EXPECT_EQ(AcceptAnswer(bytes), 9);
}

TEST_F(SimFaultsTest, RtnErrorCarriesTheCodeAndNoInfo) {
    SimFaultSettings settings;
    settings.rtnCode = 0x05;
    injector.SetSettings(settings);
    const std::string bytes = With(SimFault::RtnError);
    EXPECT_EQ(FrameRtn(bytes), 0x05);
    // A length of 0 shows that the info part was removed, not merely that the code was changed.
    EXPECT_EQ(FrameLenid(bytes), 0);
    EXPECT_EQ(AcceptAnswer(bytes), 0);  // from the polled address it passes validation
}

TEST_F(SimFaultsTest, WrongAddressPassesOnlyWithANormalReturnCode) {
    const std::string normal = With(SimFault::WrongAddress);
    EXPECT_EQ(FrameAddress(normal), 2);
    EXPECT_EQ(FrameLenid(normal), 38);
    EXPECT_EQ(AcceptAnswer(normal), 0);

    // Each Force is good for one answer, and Next is called once, so both faults land in the same
    // plan and are applied together.
    injector.Force(SimFault::WrongAddress, 1);
    injector.Force(SimFault::RtnError, 1);
    const std::string error = injector.Apply(injector.Next(), answer);
    EXPECT_EQ(FrameAddress(error), 2);
    // The error code alone passes with 0 in the test above, and the foreign address alone passes
    // here. Only the two together fail, at check 5.
    EXPECT_EQ(AcceptAnswer(error), 5);
}

TEST_F(SimFaultsTest, GarbageBeforeSoiIsDroppedByTheReceiver) {
    for (int i = 0; i < 50; ++i) {
        const std::string bytes = With(SimFault::Garbage);
        const std::size_t soi = bytes.find('~');
        ASSERT_GT(soi, 0u);
        // The first '~' has to be the answer's own. Garbage containing that character would make
        // the cut start too early and the comparison fail.
        EXPECT_EQ(bytes.substr(soi), answer);
        EXPECT_EQ(AcceptAnswer(bytes), 0);
    }
}

TEST_F(SimFaultsTest, ForcedFaultsHitExactlyTheNextAnswers) {
    injector.Force(SimFault::Drop, 2);
    EXPECT_TRUE(injector.Next().Has(SimFault::Drop));
    EXPECT_TRUE(injector.Next().Has(SimFault::Drop));
    // The third plan must be empty, which shows both that the forced count has run out and that
    // the default settings draw no faults.
    const SimFaultPlan third = injector.Next();
    for (int i = 0; i < SIM_FAULT_KINDS; ++i) {
        EXPECT_FALSE(third.apply[i]);
    }
}

TEST_F(SimFaultsTest, RatesDrawRoughlyTheirShare) {
    SimFaultSettings settings;
    settings.rate[static_cast<int>(SimFault::Drop)] = 0.25;
    settings.rate[static_cast<int>(SimFault::Chunking)] = 1.0;
    settings.seed = 7;
    injector.SetSettings(settings);
    int drops = 0;
    for (int i = 0; i < 1000; ++i) {
        const SimFaultPlan plan = injector.Next();
        drops += plan.Has(SimFault::Drop) ? 1 : 0;
        ASSERT_TRUE(plan.Has(SimFault::Chunking));
        ASSERT_FALSE(plan.Has(SimFault::Garbage));
    }
    // At a rate of 0.25, 1000 draws give 250 drops on average with a standard deviation of about
    // 14. The bounds lie 70 away on either side, some five deviations. A rate of 1.0 must hit on
    // each draw and an unset rate on none.
    EXPECT_GT(drops, 180);
    EXPECT_LT(drops, 320);
}

TEST_F(SimFaultsTest, ChunkSizesCoverTheAnswer) {
    const std::vector<std::size_t> sizes = injector.ChunkSizes(answer.size());
    // More than one chunk is required, or the fault would not split anything. The sizes must add
    // up to the full length so that no byte is lost or repeated.
    EXPECT_GT(sizes.size(), 1u);
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), answer.size());
    EXPECT_TRUE(injector.ChunkSizes(0).empty());
}

// The option names differ from the enumerator names, so the test pins the spelling. An unknown
// name is reported by the return value.
TEST(SimFaultNames, ParseTheOptionNames) {
    SimFault fault{};
    EXPECT_TRUE(ParseFaultName("corrupt", fault));
    EXPECT_EQ(fault, SimFault::CorruptChecksum);
    EXPECT_TRUE(ParseFaultName("chunk", fault));
    EXPECT_EQ(fault, SimFault::Chunking);
    EXPECT_FALSE(ParseFaultName("latency", fault));
}

}  // namespace
