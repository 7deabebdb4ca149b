/*
 * Pins down how request frames are completed and how received characters become a checked answer.
 * The tests work on the global linkState: PrepareRequest places the variable fields and calls
 * FinaliseFrame, which also resets the receive side, then Feed passes characters to ReceiveChars.
 * A closed frame leaves rxState 2 and a verdict in rxResult, and FirstFailedCheck tells which
 * check stopped it. Because the state is shared, a case must prepare a new request before it feeds
 * an unrelated answer. The hex, length and checksum helpers are tested alone first, as the frame
 * tests build on them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "link/FrameCodec.h"
#include "link/LinkState.h"

namespace {

// Writes what the request builder would (CID1, CID2, INFO) and completes the frame.
void PrepareRequest(const std::string& cids, const std::string& info) {
    // CID1 and CID2 are two hex digits each and fill positions 5 to 8, so cids must hold at least
    // four characters.
    std::memcpy(linkState.txFrame + 5, cids.data(), 4);
    std::memcpy(linkState.txFrame + 13, info.data(), info.size());
    // 18 is the frame without INFO: 13 characters before it, four of checksum and the carriage
    // return. With 238 characters of INFO the frame reaches 256.
    linkState.txLength = static_cast<std::uint16_t>(18 + info.size());
    FinaliseFrame();
}

std::string SentFrame() {
    return {linkState.txFrame, linkState.txLength};
}

std::string ReceivedFrame() {
    // Built from the count and not up to a terminator, so zero bytes in a frame are kept.
    return {linkState.rxFrame, linkState.rxCount};
}

void Feed(const std::string& chunk) {
    ReceiveChars(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
}

class FrameCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        // linkState outlives each test, so it is reset first; the finalised request then leaves
        // the receive side waiting for an SOI.
        ResetLinkState();
        PrepareRequest("6042", "");
    }
};

TEST(HexRoutines, ReadUpperLowerAndBadDigits) {
    // A character that is no hex digit reads as 0 and reports no error, so callers cannot tell it
    // from a real zero.
    const std::array<std::pair<char, int>, 10> nibbles{{
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'F', 15},
        {'a', 10},
        {'f', 15},
        {'G', 0},
        {'g', 0},
        {' ', 0},
        {'\xFF', 0},
    }};
    for (const auto& [c, value] : nibbles) {
        EXPECT_EQ(HexNibble(c), value) << "digit " << int(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(HexByte("7e"), 0x7E);
    EXPECT_EQ(HexByte("Z1"), 0x01);
    EXPECT_EQ(HexWord("F830"), 0xF830);
    EXPECT_EQ(HexWord("fdB0"), 0xFDB0);
    // The bad digit counts as 0 but keeps its place: 1, 2, 0, 4.
    EXPECT_EQ(HexWord("12\r4"), 0x1204);
}

TEST(HexRoutines, WriteUpperCaseDigitsInPlace) {
    char text[7] = "......";
    PutHexByte(0xAF, text);
    PutHexWord(0xF830, text + 2);
    EXPECT_STREQ(text, "AFF830");
    // Overwrites just characters 1 and 2, turning AFF830 into A05830; no terminator is written, or
    // the string would end there.
    PutHexByte(0x05, text + 1);
    EXPECT_STREQ(text, "A05830");
}

TEST(LengthFieldTest, WorkedLengths) {
    // The low 12 bits are LENID and the top digit is the negated sum of its three hex digits,
    // modulo 16. For 20, which is 0x014, the sum is 5 and 16 - 5 gives 0xB, hence 0xB014. For 238,
    // 0x0EE, 28 leaves 12 and the digit is 4.
    const std::array<std::pair<int, std::uint16_t>, 6> cases{{
        {0, 0x0000},
        {6, 0xA006},
        {13, 0x300D},
        {20, 0xB014},
        {116, 0x5074},
        {238, 0x40EE},
    }};
    for (const auto& [lenid, field] : cases) {
        EXPECT_EQ(LengthField(static_cast<std::uint16_t>(lenid)), field) << "LENID " << lenid;
    }
}

TEST(FrameChecksumTest, NegatedSumOfUnsignedBytes) {
    // The twelve character codes add up to 0x250, and 0x10000 - 0x250 is 0xFDB0.
    EXPECT_EQ(FrameChecksum(12, "210160420000") & 0xFFFF, 0xFDB0);
    EXPECT_EQ(FrameChecksum(0, "") & 0xFFFF, 0);
    // Bytes above 0x7F count as unsigned.
    EXPECT_EQ(FrameChecksum(2, "\xFF\x01") & 0xFFFF, 0xFF00);
}

// Captured frames of other devices: LENGTH and CHKSUM must agree with the "checks" column.
TEST(FrameChecksumTest, AgreesWithCapturedFrames) {
    const auto path = std::filesystem::path(CALYX_LINK_TEST_DATA) / "ydt1363-frames.tsv";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::string line;
    std::getline(file, line);  // header
    int rows = 0;
    int passing = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string frame, direction, source, checks;
        std::getline(fields, frame, '\t');
        std::getline(fields, direction, '\t');
        std::getline(fields, source, '\t');
        std::getline(fields, checks, '\t');
        // The rows hold frames without the carriage return, so the shortest has 17 characters.
        // Checked first, because the subtractions below would wrap on a shorter one.
        ASSERT_GE(frame.size(), 17u) << line;
        ASSERT_EQ(frame[0], '~');

        const auto lenid = static_cast<std::uint16_t>(frame.size() - 17);
        const bool lengthOk = LengthField(lenid) == HexWord(frame.data() + 9);
        // Leaves out the SOI and the four checksum digits: a 17-character frame sums 12 characters
        // from position 1.
        const auto summed = static_cast<std::uint16_t>(frame.size() - 5);
        const bool sumOk = (FrameChecksum(summed, frame.data() + 1) & 0xFFFF) ==
                           HexWord(frame.data() + frame.size() - 4);
        // Rows marked as failing must fail too, so a check that accepts everything does not pass.
        EXPECT_EQ(lengthOk && sumOk, checks == "yes") << frame;
        ++rows;
        passing += checks == "yes";
    }
    // A file cut short would otherwise let the loop succeed with little or nothing compared.
    EXPECT_GE(rows, 19);
    EXPECT_LT(passing, rows);  // the file holds failing rows too
}

struct WorkedRequest {
    const char* cids;
    const char* info;
    const char* frame;
};

TEST_F(FrameCodecTest, FinaliseCompletesWorkedRequests) {
    const WorkedRequest cases[] = {
        {"6042", "", "~210160420000FDB0\r"},
        {"6043", "", "~210160430000FDAF\r"},
        {"6047", "", "~210160470000FDAB\r"},
        {"6045", "10", "~21016045E00210FD35\r"},
        {"6049", "850100", "~21016049A006850100FC64\r"},
    };
    for (const auto& c : cases) {
        // Leftovers of an earlier answer, planted so that the zeros expected below prove the
        // reset.
        linkState.rxState = 2;
        linkState.rxCount = 40;
        linkState.rxResult = 1;
        PrepareRequest(c.cids, c.info);
        EXPECT_EQ(SentFrame(), c.frame);
        EXPECT_EQ(linkState.txState, 1);
        EXPECT_EQ(linkState.rxState, 0);
        EXPECT_EQ(linkState.rxCount, 0);
        EXPECT_EQ(linkState.rxResult, 0);
    }
}

TEST_F(FrameCodecTest, FinaliseUsesDeviceAddressAndLongestInfo) {
    linkState.deviceAddress = 0x2A;
    // The longest INFO that fits: 18 + 238 is 256. LENID 0x0EE has check digit 4, which gives the
    // 40EE in the header.
    PrepareRequest("6049", std::string(238, '0'));
    EXPECT_EQ(linkState.txState, 1);
    const std::string frame = SentFrame();
    ASSERT_EQ(frame.size(), 256u);
    EXPECT_EQ(frame.substr(0, 13), "~212A604940EE");
    EXPECT_EQ(frame.back(), '\r');
    // The checksum starts at 256 - 5 = 251 and covers the 250 characters between the SOI and
    // itself.
    EXPECT_EQ(HexWord(frame.data() + 251), FrameChecksum(250, frame.data() + 1) & 0xFFFF);
}

TEST_F(FrameCodecTest, FinaliseRejectsLengthsOutsideTheFrameAndStillResetsReceive) {
    // 17 is one below the shortest frame and 257 one above the longest; 0 and 0xFFFF are the ends
    // of the type's range.
    for (const std::uint16_t length :
         {std::uint16_t{0}, std::uint16_t{17}, std::uint16_t{257}, std::uint16_t{0xFFFF}}) {
        std::memset(linkState.txFrame, 'x', sizeof linkState.txFrame);
        linkState.txLength = length;
        linkState.rxState = 2;
        linkState.rxCount = 30;
        linkState.rxResult = 3;
        FinaliseFrame();
        // txState 2 marks a rejected request, where a completed one has 1.
        EXPECT_EQ(linkState.txState, 2) << length;
        EXPECT_EQ(linkState.txFrame[0], 'x') << "a rejected frame is left untouched";
        EXPECT_EQ(linkState.rxState, 0);
        EXPECT_EQ(linkState.rxCount, 0);
        EXPECT_EQ(linkState.rxResult, 0);
    }
}

struct ReceiveCase {
    const char* name;
    std::string bytes;
    // Checks are numbered in the order they run: 1 frame length, 2 SOI, 3 EOI, 4 CID1, 5 address,
    // 6 VER, 7 LENID against the real length, 8 the check digit of LENGTH, 9 CHKSUM. A frame with
    // several faults reports the lowest number, so reordering the checks changes the expected
    // values.
    int failedCheck;  // 0 = valid
};

// Answers to the 0x42 request to address 1; checksums worked out independently.
const ReceiveCase RECEIVE_CASES[] = {
    {"plain answer", "~210160000000FDB6\r", 0},
    {"answer with INFO", "~21016000A006850100FC71\r", 0},
    {"lower-case digits", "~21016000A006abcdeffb4a\r", 0},
    {"other address, RTN 00", "~210260000000FDB5\r", 0},
    {"polled address, RTN 04", "~210160040000FDB2\r", 0},
    {"17 characters", "~210160000000FDB\r", 1},
    {"two SOI", "~~210160000000FDB6\r", 4},
    {"other CID1", "~210161000000FDB5\r", 4},
    {"other address, RTN 04", "~210260040000FDB1\r", 5},
    {"VER 20", "~200160000000FDB7\r", 6},
    {"LENID one too many", "~21016000A007850100FC70\r", 7},
    {"bad LCHKSUM", "~21016000B006850100FC70\r", 8},
    {"bad CHKSUM", "~210160000000FDB7\r", 9},
    {"CHKSUM case matters", "~21016000A006ABCDEFfb4a\r", 9},
    {"several faults report the first", "~200161000000FDB5\r", 4},
};

TEST_F(FrameCodecTest, ValidatesClosedFramesInCheckOrder) {
    // Some rows rely on the order: wrong VER together with wrong CID1 gives 4, not 6. A doubled
    // SOI shifts the fields, so "16" stands where CID1 belongs and check 4 fails. CHKSUM sums the
    // characters as sent, so the sum made for abcdef does not fit ABCDEF.
    for (const auto& c : RECEIVE_CASES) {
        PrepareRequest("6042", "");
        Feed(c.bytes);
        EXPECT_EQ(linkState.rxState, 2) << c.name;
        EXPECT_EQ(ReceivedFrame(), c.bytes) << c.name;
        EXPECT_EQ(FirstFailedCheck(), c.failedCheck) << c.name;
        EXPECT_EQ(linkState.rxResult, c.failedCheck == 0 ? 1 : 2) << c.name;
    }
}

// An empty answer from `address` with `rtn`, its check fields right.
std::string AnswerFrom(std::uint8_t address, std::uint8_t rtn) {
    // The dots are places to fill: address at 3, RTN at 7, where a request has CID2, and checksum
    // at 13.
    char frame[19] = "~21..60..0000....\r";
    PutHexByte(address, frame + 3);
    PutHexByte(rtn, frame + 7);
    // Written last, because the sum covers the address and RTN digits put in above.
    PutHexWord(static_cast<std::uint16_t>(FrameChecksum(12, frame + 1)), frame + 13);
    return {frame, 18};
}

// Whose normal answer counts: any address only for a lone unit at address 1.
TEST_F(FrameCodecTest, AnswerCountsOnlyFromTheAddressTheLineAllows) {
    struct Case {
        bool sharedLine;
        std::uint8_t polled;
        std::uint8_t answering;
        std::uint8_t rtn;
        int failedCheck;
    };
    // An answer with RTN 04 must come from the polled address even on a lone line. Polled 1 and
    // answered by 2, RTN 00 passes when the line is not shared and fails check 5 when it is.
    const Case cases[] = {
        {false, 1, 1, 0x00, 0}, {false, 1, 2, 0x00, 0},    {false, 1, 2, 0x04, 5},
        {false, 1, 1, 0x04, 0}, {false, 2, 2, 0x00, 0},    {false, 2, 1, 0x00, 5},
        {false, 2, 3, 0x00, 5}, {false, 2, 2, 0x04, 0},    {true, 1, 1, 0x00, 0},
        {true, 1, 2, 0x00, 5},  {true, 2, 1, 0x00, 5},     {true, 2, 2, 0x00, 0},
        {true, 2, 1, 0x04, 5},  {true, 254, 254, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shared " << c.sharedLine << ", polled " << int(c.polled) << ", answering "
                     << int(c.answering) << ", RTN " << int(c.rtn));
        // Both fields are set before the request is finalised and the answer fed, since the frame
        // carries the address and the verdict is reached as the frame closes.
        linkState.sharedLine = c.sharedLine;
        linkState.deviceAddress = c.polled;
        PrepareRequest("6042", "");
        Feed(AnswerFrom(c.answering, c.rtn));
        ASSERT_EQ(linkState.rxState, 2);
        EXPECT_EQ(FirstFailedCheck(), c.failedCheck);
        EXPECT_EQ(linkState.rxResult, c.failedCheck == 0 ? 1 : 2);
    }
}

TEST_F(FrameCodecTest, SoiAndEoiChecksOnAFrameSetByHand) {
    // Set by hand because ReceiveChars drops everything before an SOI, so a frame starting with
    // another character cannot arrive through Feed.
    std::memcpy(linkState.rxFrame, "#210160000000FDB6\r", 18);
    linkState.rxCount = 18;
    EXPECT_EQ(FirstFailedCheck(), 2);
    linkState.rxFrame[0] = '~';
    linkState.rxFrame[17] = '\n';
    EXPECT_EQ(FirstFailedCheck(), 3);
    // Counts of 0 and 257 must stop at check 1, before any position in the frame is looked at.
    linkState.rxCount = 0;
    EXPECT_EQ(FirstFailedCheck(), 1);
    linkState.rxCount = 257;
    EXPECT_EQ(FirstFailedCheck(), 1);
}

TEST_F(FrameCodecTest, SplitAtAnyPositionGivesTheSameResult) {
    for (const auto& c : RECEIVE_CASES) {
        // The length of 10 keeps the leading zero byte and takes in the literal's own terminator.
        // The carriage return in the junk must not close a frame that has not begun.
        const std::string stream = std::string("\x00\x7F\xFE junk\r", 10) + c.bytes;
        for (std::size_t first = 0; first <= stream.size(); ++first) {
            // The first cut visits each position, the second moves in steps of five to limit the
            // runs. Equal cuts give an empty middle chunk, which must change nothing.
            for (std::size_t second = first; second <= stream.size(); second += 5) {
                PrepareRequest("6042", "");
                Feed(stream.substr(0, first));
                Feed(stream.substr(first, second - first));
                Feed(stream.substr(second));
                // This includes the doubled SOI split between its two characters: while a frame is
                // open, a further SOI is stored and does not start a new one.
                ASSERT_EQ(ReceivedFrame(), c.bytes)
                    << c.name << " split " << first << "/" << second;
                ASSERT_EQ(linkState.rxResult, c.failedCheck == 0 ? 1 : 2) << c.name;
            }
        }
        PrepareRequest("6042", "");
        for (char ch : stream) {
            ReceiveChars(&ch, 1);
        }
        EXPECT_EQ(ReceivedFrame(), c.bytes) << c.name << " one by one";
    }
}

TEST_F(FrameCodecTest, GarbageBeforeSoiIsDroppedAndAnOpenFrameWaitsForMore) {
    Feed(std::string("\x00\x80\xFF\r\n", 5) + "abc~2101");
    EXPECT_EQ(linkState.rxState, 1);
    EXPECT_EQ(ReceivedFrame(), "~2101");
    // No verdict until the carriage return arrives; 0 means the frame is still open.
    EXPECT_EQ(linkState.rxResult, 0);
    Feed("60000000FDB6\r");
    EXPECT_EQ(linkState.rxResult, 1);
}

TEST_F(FrameCodecTest, CharactersAfterTheCarriageReturnChangeNothing) {
    // The second frame has a wrong checksum, so taking it would show as result 2. What follows the
    // carriage return in the same chunk is dropped, SOI included.
    Feed("~210160000000FDB6\r~210160000000FDB7\rXYZ");
    EXPECT_EQ(ReceivedFrame(), "~210160000000FDB6\r");
    EXPECT_EQ(linkState.rxResult, 1);
    EXPECT_EQ(linkState.rxFrame[18], '\0');
}

TEST_F(FrameCodecTest, SoiInALaterChunkOpensANewFrame) {
    Feed("~210160000000FDB7\r");
    EXPECT_EQ(linkState.rxResult, 2);
    // Without an SOI a later chunk leaves the closed frame and its count as they are.
    Feed("noise");
    EXPECT_EQ(linkState.rxState, 2);
    EXPECT_EQ(linkState.rxCount, 18);
    Feed("~210160000000FDB6\r");
    EXPECT_EQ(linkState.rxState, 2);
    // Only bit 0, the mark of a valid frame, is required; the test leaves open whether bit 1 from
    // the bad frame before it is cleared.
    EXPECT_EQ(linkState.rxResult & 1, 1);
}

TEST_F(FrameCodecTest, OverlongFrameAcrossChunksClosesAtTheBufferEnd) {
    Feed("~");
    for (int i = 0; i < 3; ++i) {
        Feed(std::string(85, 'A'));  // 1 + 255 characters stored so far
    }
    // A full buffer alone does not close the frame; that takes the next character.
    EXPECT_EQ(linkState.rxState, 1);
    EXPECT_EQ(linkState.rxCount, 256);
    Feed("Zrest");
    EXPECT_EQ(linkState.rxState, 2);
    EXPECT_EQ(linkState.rxCount, 256);
    // The extra character replaces the last stored one instead of going past the end, and "rest"
    // is dropped.
    EXPECT_EQ(linkState.rxFrame[255], 'Z');
    EXPECT_EQ(linkState.rxResult, 2);  // no carriage return at the end
    // The overlong frame must not spill into other fields of linkState.
    EXPECT_EQ(linkState.deviceAddress, 1);
}

TEST_F(FrameCodecTest, OneChunkContributesAtMost256Characters) {
    Feed(std::string(300, 'x'));
    // 300 characters without an SOI end as a closed frame with nothing stored and result 2.
    EXPECT_EQ(linkState.rxState, 2);
    EXPECT_EQ(linkState.rxCount, 0);
    EXPECT_EQ(linkState.rxResult, 2);

    PrepareRequest("6042", "");
    Feed(std::string(100, 'x') + "~" + std::string(1000, '~'));
    EXPECT_EQ(linkState.rxState, 2);
    // The 100 characters before the SOI count towards the limit too: 256 - 100 leaves 156 to
    // store.
    EXPECT_EQ(linkState.rxCount, 156);
    EXPECT_EQ(linkState.rxResult, 2);
}

// Any bytes in any chunking: the codec stays inside its buffers and its own fields.
TEST_F(FrameCodecTest, RandomBytesStayInsideTheBuffers) {
    std::mt19937 random(1363);
    const std::string request = SentFrame();
    // Larger than 256, so many chunks exceed what one call takes in.
    std::vector<char> chunk(700);
    for (int round = 0; round < 3000; ++round) {
        // Six of seven rounds continue from whatever state the previous chunk left, so open and
        // closed frames both meet new input.
        if (round % 7 == 0) {
            PrepareRequest("6042", "");
        }
        const auto size = random() % chunk.size();
        for (std::size_t i = 0; i < size; ++i) {
            // SOI and carriage return each get at least one draw in eight; evenly random bytes
            // would seldom open or close a frame.
            const auto r = random() % 8;
            chunk[i] = r == 0 ? '~' : r == 1 ? '\r' : static_cast<char>(random());
        }
        ReceiveChars(chunk.data(), static_cast<std::uint32_t>(size));
        ASSERT_LE(linkState.rxCount, 256);
        ASSERT_LE(linkState.rxState, 2);
        ASSERT_LE(linkState.rxResult, 3);
        ASSERT_EQ(linkState.deviceAddress, 1);
        // Receiving must leave the transmit side alone, and preparing the same request again gives
        // the same characters.
        ASSERT_EQ(SentFrame(), request);
    }
}

}  // namespace
