/*
 * Checks how an answer frame is turned into device state. Exchange plays a whole round: it builds
 * a request, feeds the answer through ReceiveChars and calls DecodeResponse, with linkState and
 * deviceState as shared globals. An answer has RTN where the request has CID2, so the layout has
 * to come from the request held in linkState, which must therefore be built before its answer
 * arrives. The tests compose INFO texts with the helpers, then compare single fields, or a byte
 * snapshot of the whole state where nothing may change.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"
#include "link/ResponseDecoder.h"

namespace {

std::string Hex2(int b) {
    char text[3] = {};
    PutHexByte(static_cast<std::uint8_t>(b), text);
    return text;
}

std::string Hex4(int w) {
    char text[5] = {};
    PutHexWord(static_cast<std::uint16_t>(w), text);
    return text;
}

// A complete answer frame from address adr with the given RTN and INFO.
std::string Answer(const std::string& info, int rtn = 0, int adr = 1, int cid1 = 0x60) {
    std::string frame = "~21" + Hex2(adr) + Hex2(cid1) + Hex2(rtn) +
                        Hex4(LengthField(static_cast<std::uint16_t>(info.size()))) + info;
    // The checksum is appended last because it covers what precedes it except the tilde, which is
    // what size minus one and data plus one select.
    frame += Hex4(FrameChecksum(static_cast<std::uint16_t>(frame.size() - 1), frame.data() + 1));
    return frame + '\r';
}

using Snapshot = std::array<unsigned char, sizeof(DeviceState)>;

Snapshot Take() {
    Snapshot bytes;
    // Comparing raw bytes catches a change in any field, including text behind a terminator.
    std::memcpy(bytes.data(), &deviceState, sizeof deviceState);
    return bytes;
}

class ResponseDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkState();
        ResetDeviceState();
    }

    // One exchange as the worker runs it: request, answer, decode when valid.
    static void Exchange(std::uint8_t cid2, const std::string& answer, std::uint8_t cid1 = 0x60) {
        // Static because activeCursor still points here after the call returns. Commands 0x45 and
        // 0x49 need a byte to take; without one their frames are rejected.
        static const std::uint8_t argument = 0x80;
        linkState.activeCursor = &argument;
        BuildRequest(cid1, cid2);
        FinaliseFrame();
        // A failed assertion leaves only this function, so the calling test goes on and its own
        // checks run against the old state.
        ASSERT_EQ(linkState.txState, 1);
        ReceiveChars(answer.data(), static_cast<std::uint32_t>(answer.size()));
        ASSERT_EQ(linkState.rxResult, 1) << "answer must pass validation: " << answer;
        DecodeResponse();
    }

    // Switch or alarm INFO with every byte at value and chosen bytes overridden. The
    // alarm layout has an unread character at 9 as well as at 0.
    static std::string Bytes(int characters, int value,
                             std::initializer_list<std::pair<int, int>> overrides = {}) {
        std::string info = "X";
        while (static_cast<int>(info.size()) < characters) {
            // Adding Z at length 9 moves the later bytes of the 22-character alarm layout to the
            // even offsets 10 to 20.
            info += info.size() == 9 && characters == 22 ? "Z" : Hex2(value);
        }
        // Cuts any overshoot: pairs from offset 1 reach 39 when 38 is asked for, so the last
        // character is then half a byte.
        info.resize(static_cast<std::size_t>(characters));
        for (const auto& [offset, byte] : overrides) {
            info.replace(static_cast<std::size_t>(offset), 2, Hex2(byte));
        }
        return info;
    }
};

TEST_F(ResponseDecoderTest, AnalogValues) {
    // X and Y stand at 0 and 17, which are not read, so the words start at 1 and 18. Words can be
    // negative: FF38 is -200, and the lower-case f830 must work as well, giving -2000.
    const std::string info =
        "X"
        "1388"
        "FF38"
        "09C4"
        "f830"
        "Y"
        "0400"
        "0578"
        "FC18"
        "0A28"
        "012C";
    ASSERT_EQ(info.size(), 38u);
    Exchange(0x42, Answer(info));
    const DeviceState& s = deviceState;
    EXPECT_EQ(s.supplyVoltage, 5000);
    EXPECT_EQ(s.tecCurrent, -200);
    EXPECT_EQ(s.returnAirTemp, 2500);
    EXPECT_EQ(s.hotSideTemp, -2000);
    EXPECT_EQ(s.innerFanSpeed, 1024);
    EXPECT_EQ(s.outerFanSpeed, 1400);
    EXPECT_EQ(s.tecPercent, -1000);
    EXPECT_EQ(s.actualTemp, 2600);
    EXPECT_EQ(s.simulationRemaining, 300);
}

TEST_F(ResponseDecoderTest, SwitchStatesRebuildStatusBits) {
    // All 00 gives 0x57. Byte 9 at 01 clears bit 4, giving 0x47. Byte 15 at 01 sets bit 3 and lets
    // byte 7 drive bit 4 instead: byte 7 at 01 then gives 0x4F, while byte 9 at 01 leaves 0x5F.
    // Bit 2 falls when byte 11 is 01 but survives 02 and FF, which is why FF throughout gives
    // 0x2C. Byte 17 turns simulationActive on at 05 and FF as well as at 01.
    const struct {
        const char* name;
        std::string info;
        int statusBits;
        int simulationActive;
    } cases[] = {
        {"all 00", Bytes(19, 0x00), 0x57, 0},
        {"all 01", Bytes(19, 0x01), 0x28, 1},
        {"hydrogen mode takes the fan from byte 7", Bytes(19, 0x00, {{15, 0x01}, {7, 0x01}}), 0x4F,
         0},
        {"hydrogen mode, fan on", Bytes(19, 0x00, {{15, 0x01}, {9, 0x01}}), 0x5F, 0},
        {"normal mode takes the fan from byte 9", Bytes(19, 0x00, {{9, 0x01}}), 0x47, 0},
        {"TEC off only at 01", Bytes(19, 0x00, {{11, 0x02}, {17, 0x05}}), 0x57, 1},
        {"all FF", Bytes(19, 0xFF), 0x2C, 1},
    };
    for (const auto& c : cases) {
        // Starting with all bits set shows that decoding replaces the word: bits without a source
        // in the layout must come out 0 instead of keeping their old value.
        deviceState.statusBits = 0xFFFF;
        Exchange(0x43, Answer(c.info));
        EXPECT_EQ(deviceState.statusBits, c.statusBits) << c.name;
        EXPECT_EQ(deviceState.simulationActive, c.simulationActive) << c.name;
    }
}

TEST_F(ResponseDecoderTest, AlarmStatesRebuildAlarmBits) {
    // In the two uniform rows, bits 1 and 5 appear only for 01 and bits 0, 2, 3, 4 and 6 only for
    // 02, while 7 to 11 appear for both. In the voltage and temperature bytes an unlisted value
    // counts as the high side, so 07 gives AL_OVER_VOLTAGE and 09 gives AL_HIGH_TEMP.
    const struct {
        const char* name;
        std::string info;
        int alarmBits;
    } cases[] = {
        {"all 00", Bytes(22, 0x00), 0},
        {"all 02", Bytes(22, 0x02), 0xFDD},
        {"all 01", Bytes(22, 0x01), 0xFA2},
        {"voltage fault counts as over-voltage", Bytes(22, 0x00, {{1, 0x07}}), AL_OVER_VOLTAGE},
        {"temperature fault counts as high", Bytes(22, 0x00, {{5, 0x09}}), AL_HIGH_TEMP},
        {"current below limit is no alarm", Bytes(22, 0x00, {{3, 0x01}}), 0},
        {"hardware over-temperature only at 02", Bytes(22, 0x00, {{20, 0x01}, {7, 0x03}}), 0},
        {"return sensor fault", Bytes(22, 0x00, {{16, 0x80}}), AL_RETURN_SENSOR_FAULT},
    };
    for (const auto& c : cases) {
        deviceState.alarmBits = 0xFFFF;
        Exchange(0x44, Answer(c.info));
        EXPECT_EQ(deviceState.alarmBits, c.alarmBits) << c.name;
    }
}

// A 0x47 INFO: byte parameters 0x80..0x8D, then the words 0x8E..0xA3.
std::string ParameterInfo(const std::array<int, 14>& bytes, int firstWord) {
    // Fourteen bytes take 28 digits and 22 words take 88, together 116 characters. Each word is
    // one higher than the last, so fields stored in swapped places show up.
    std::string info;
    for (int b : bytes) {
        info += Hex2(b);
    }
    for (int k = 0; k < 22; ++k) {
        info += Hex4(firstWord + k);
    }
    return info;
}

TEST_F(ResponseDecoderTest, ParametersInWireOrder) {
    deviceState.fanPoles = 0b1000;  // outer code 2
    const std::string info = ParameterInfo(
        {0x0A, 0x07, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF1, 0x05},
        0x1000);
    ASSERT_EQ(info.size(), 116u);
    Exchange(0x47, Answer(info));
    const DeviceState& s = deviceState;
    EXPECT_EQ(s.switchTime, 10);
    EXPECT_EQ(s.fanPoles, 0b0011) << "inner code 3 from 07, outer from byte 4";
    // A 00 switches a flag on and 01 switches it off, so the bytes at index 3, 5, 7, 8, 9 and 10
    // yield these six.
    EXPECT_EQ(s.paramFlags, PF_COOLING | PF_INNER_FAN_ALARM | PF_HIGH_TEMP_ALARM |
                                PF_LOW_TEMP_ALARM | PF_TEC_ALARM | PF_THERMAL_PROTECT);
    // The wire carries a tenth of the stored value: F1 is -15 as a signed byte, and times ten that
    // is -150.
    EXPECT_EQ(s.returnAirOffset, -150);
    EXPECT_EQ(s.protectSensorOffset, 50);
    // The byte at index 11 is 01, so PID mode is off and the first word goes to coolOnPoint.
    EXPECT_EQ(s.coolOnPoint, 0x1000);
    EXPECT_EQ(s.pidSetPoint, 1500) << "the other cooling point keeps its value";
    const std::int16_t words[] = {
        s.coolOffPoint,
        s.heatOnPoint,
        s.heatOffPoint,
        s.innerFanMidPower,
        s.innerFanFullPower,
        s.outerFanLowPower,
        s.outerFanHighPower,
        s.outerFanLowTemp,
        s.outerFanHighTemp,
        s.emergencyOnPoint,
        s.emergencyOffPoint,
        static_cast<std::int16_t>(s.h2ExhaustWork),
        static_cast<std::int16_t>(s.h2ExhaustInterval),
        s.highTempAlarm,
        s.lowTempAlarm,
        s.overTempProtect,
        s.overVoltage,
        s.overVoltageRelease,
        s.underVoltage,
        s.underVoltageRelease,
        s.overCurrent,
    };
    for (int k = 0; k < 21; ++k) {
        EXPECT_EQ(words[k], 0x1001 + k) << "code 0x" << std::hex << 0x8F + k;
    }
}

TEST_F(ResponseDecoderTest, ParameterFlagsAndPidSetPoint) {
    std::array<int, 14> bytes{};
    bytes[0] = 5;
    // The byte at index 11 is 00 and turns PID mode on in this same answer, so F830 lands in
    // pidSetPoint although the state before it was in on/off mode.
    Exchange(0x47, Answer(ParameterInfo(bytes, 0xF830)));
    EXPECT_EQ(deviceState.paramFlags, 0x03BF) << "bits 10 and 11 of the default are gone";
    EXPECT_EQ(deviceState.pidSetPoint, -2000);
    EXPECT_EQ(deviceState.coolOnPoint, 2500);
    EXPECT_EQ(deviceState.fanPoles, 0);

    // FF counts as off for the flags, so the first word goes to coolOnPoint again. The switch time
    // reads FF as unsigned 255, while an offset reads it as signed -1, hence -10.
    bytes.fill(0xFF);
    Exchange(0x47, Answer(ParameterInfo(bytes, 0x0100)));
    EXPECT_EQ(deviceState.paramFlags, 0);
    EXPECT_EQ(deviceState.coolOnPoint, 0x0100);
    EXPECT_EQ(deviceState.pidSetPoint, -2000);
    EXPECT_EQ(deviceState.fanPoles, 0b1111);
    EXPECT_EQ(deviceState.switchTime, 0xFF);
    EXPECT_EQ(deviceState.returnAirOffset, -10);
}

TEST_F(ResponseDecoderTest, IdentityTextsKeepAtMostTheirWidth) {
    // The filler shows how far a copy writes: nine or 19 characters plus the NUL, with the next
    // byte left alone.
    std::memset(deviceState.deviceName, '#', sizeof deviceState.deviceName);
    std::memset(deviceState.manufacturerName, '#', sizeof deviceState.manufacturerName);
    const std::string info =
        "ABCDEFGHIJ"
        "0203"
        "Maker of units 12345678";
    Exchange(0x51, Answer(info));
    EXPECT_STREQ(deviceState.deviceName, "ABCDEFGHI");
    EXPECT_EQ(deviceState.deviceName[10], '#');
    EXPECT_EQ(deviceState.softwareVersion, 0x0203);
    EXPECT_STREQ(deviceState.manufacturerName, "Maker of units 1234");
    EXPECT_EQ(deviceState.manufacturerName[20], '#');

    // 0x4F and 0x50 share the layout; a NUL inside simply ends the text.
    Exchange(0x4F, Answer(std::string("ab\0defghi", 9) + "_0105" + std::string(19, 'm')));
    EXPECT_STREQ(deviceState.deviceName, "ab");
    // The copy takes nine characters whether or not a NUL is among them; the underscore at offset
    // 9 is dropped.
    EXPECT_EQ(std::string(deviceState.deviceName + 3, 6), "defghi");
    EXPECT_EQ(deviceState.softwareVersion, 0x0105);
    Exchange(0x50, Answer("short    _0001" + std::string(19, 'n') + "extra"));
    EXPECT_STREQ(deviceState.deviceName, "short    ");
    EXPECT_EQ(std::string(deviceState.manufacturerName), std::string(19, 'n'));
}

TEST_F(ResponseDecoderTest, SoftwareNameHardwareVersionAndSerial) {
    Exchange(0x81, Answer("TEC-CTRL1 0110SN-0042-7781-ABCDEFGH"));
    // The offsets match the identity layout above, but the texts go to softwareName and
    // serialNumber, so deviceName stays empty.
    EXPECT_STREQ(deviceState.softwareName, "TEC-CTRL1");
    EXPECT_EQ(deviceState.hardwareVersion, 0x0110);
    EXPECT_STREQ(deviceState.serialNumber, "SN-0042-7781-ABCDEF");
    EXPECT_STREQ(deviceState.deviceName, "");
}

TEST_F(ResponseDecoderTest, AnswersWithoutALayoutChangeNothing) {
    const Snapshot before = Take();
    Exchange(0x49, Answer(Bytes(38, 0x11)));
    Exchange(0x45, Answer(Bytes(38, 0x11)));
    Exchange(0x82, Answer(""));
    Exchange(0x83, Answer(Bytes(116, 0x22)));
    Exchange(0x42, Answer(Bytes(38, 0x11), 0, 1, 0x61), 0x61);  // a foreign device type
    EXPECT_EQ(Take(), before);
}

TEST_F(ResponseDecoderTest, ErrorAnswersAndShortInfoAreNotDecoded) {
    // Leave a full parameter answer in the receive buffer first.
    std::array<int, 14> bytes{};
    Exchange(0x47, Answer(ParameterInfo(bytes, 0x0777)));
    const Snapshot before = Take();

    // The layouts need 19, 22, 33 and 116 characters. One character less means that nothing is
    // decoded, not even the fields that arrived whole.
    const struct {
        const char* name;
        std::uint8_t cid2;
        std::string answer;
    } cases[] = {
        {"RTN 04 with a full layout", 0x42, Answer(Bytes(38, 0x33), 0x04)},
        {"RTN 02 without INFO", 0x47, Answer("", 0x02)},
        {"no INFO, leftovers behind it", 0x47, Answer("")},
        {"switch INFO one short", 0x43, Answer(Bytes(18, 0x01))},
        {"alarm INFO one short", 0x44, Answer(Bytes(21, 0x01))},
        {"identity INFO one short", 0x81, Answer(std::string(32, 'q'))},
        {"parameter INFO one short", 0x47, Answer(ParameterInfo(bytes, 0x0111).substr(0, 115))},
    };
    for (const auto& c : cases) {
        Exchange(c.cid2, c.answer);
        EXPECT_EQ(Take(), before) << c.name;
    }

    // Other addresses may answer RTN 00; such an answer is decoded like any other.
    Exchange(0x43, Answer(Bytes(19, 0x01), 0x00, 0x02));
    EXPECT_EQ(deviceState.statusBits, 0x28);
}

// An answer counts only in the request's shape: an acknowledgement carries no INFO, and
// every character where a layout has a number is a hex digit. Nothing of a frame that
// does not fit reaches the device state.
TEST_F(ResponseDecoderTest, AnswerFitsOnlyInTheRequestsShape) {
    // Overwrites as many characters as the text has, so the length stays right and only the digit
    // check can object. Taking info by value leaves the shared base text unchanged.
    auto with = [](std::string info, std::size_t at, const char* text) {
        return info.replace(at, std::strlen(text), text);
    };
    const std::string analog = Bytes(38, 0x11);
    // This layout has a digit at offset 0, so the X that Bytes puts there must go.
    const std::string parameters = Bytes(116, 0x22).replace(0, 1, "0");
    const std::string identity = "Unit-9 ~ X0102Maker (c) 2026 \"!#.";
    const struct {
        const char* name;
        std::uint8_t cid2;
        std::string info;
        AnswerFit fit;
    } cases[] = {
        {"acknowledgement", 0x49, "", AnswerFit::Fits},
        {"readings for a parameter write", 0x49, analog, AnswerFit::WrongLength},
        {"parameter block for a remote control", 0x45, parameters, AnswerFit::WrongLength},
        {"two characters for a factory reset", 0x82, "00", AnswerFit::WrongLength},
        {"identity for a serial number", 0x83, identity, AnswerFit::WrongLength},
        {"readings", 0x42, analog, AnswerFit::Fits},
        {"lower-case readings", 0x42, with(analog, 1, "fe0c"), AnswerFit::Fits},
        {"unread characters are free", 0x42, with(with(analog, 0, "G"), 17, "Z"), AnswerFit::Fits},
        {"GGGG for the supply voltage", 0x42, with(analog, 1, "GGGG"), AnswerFit::BadDigit},
        {"space in the last reading", 0x42, with(analog, 37, " "), AnswerFit::BadDigit},
        {"switch byte", 0x43, with(Bytes(19, 0), 18, "x"), AnswerFit::BadDigit},
        {"alarm gap at 9 is free", 0x44, Bytes(22, 0), AnswerFit::Fits},
        {"alarm byte at 10", 0x44, with(Bytes(22, 0), 10, "Z"), AnswerFit::BadDigit},
        {"parameter word", 0x47, with(parameters, 112, "12:4"), AnswerFit::BadDigit},
        {"first parameter byte", 0x47, with(parameters, 0, "-"), AnswerFit::BadDigit},
        {"identity texts are raw", 0x81, identity, AnswerFit::Fits},
        {"identity version", 0x81, with(identity, 12, "G"), AnswerFit::BadDigit},
        {"device information version", 0x51, with(identity, 10, "+"), AnswerFit::BadDigit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDeviceState();
        const Snapshot before = Take();
        Exchange(c.cid2, Answer(c.info));
        EXPECT_EQ(JudgeAnswer(linkState), c.fit);
        EXPECT_EQ(AnswerFitsRequest(), c.fit == AnswerFit::Fits);
        if (c.fit != AnswerFit::Fits) {
            EXPECT_EQ(Take(), before);
        }
    }
}

TEST_F(ResponseDecoderTest, DecoderNeverReadsPastTheReceivedInfo) {
    std::memset(linkState.rxFrame, '7', sizeof linkState.rxFrame);  // decodes to non-zero values
    const Snapshot before = Take();
    // Built by hand, as a stale count would leave it: LENID says 38 but only 0 arrived.
    BuildRequest(0x60, 0x42);
    std::memcpy(linkState.rxFrame, "~21016000D026", 13);
    // A count of 18 is a frame without INFO, and 300 errs the other way. Neither equals the 56
    // that a LENID of 38 calls for, so both decodes must leave the state alone.
    linkState.rxCount = 18;
    DecodeResponse();
    linkState.rxCount = 300;
    DecodeResponse();
    EXPECT_EQ(Take(), before);
}

}  // namespace
