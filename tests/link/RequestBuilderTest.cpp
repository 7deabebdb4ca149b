/*
 * Checks how requests become wire frames: the command bytes, the LENGTH field, the INFO characters
 * and the checksum. Builder and tests share two globals, linkState for the frame and argument
 * cursor and deviceState for the values to write, so the fixture resets both before a test starts.
 * A test sets values and points the cursor at argument bytes, then BuildRequest lays out the frame
 * and FinaliseFrame completes it, leaving txState 1 for a usable frame or 2 for a rejected one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"

namespace {

class RequestBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinkState();
        ResetDeviceState();
    }

    // Builds and completes one request; returns the whole frame.
    static std::string Build(std::uint16_t code) {
        BuildRequest(static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF));
        FinaliseFrame();
        // A rejected frame comes back as an empty string, so a comparison with an expected frame
        // fails. The explicit length keeps NUL characters inside INFO.
        return linkState.txState == 1 ? std::string(linkState.txFrame, linkState.txLength) : "";
    }

    static std::string Info() {
        // INFO starts after 13 header characters; the 18 also counts four checksum digits and the
        // CR. Call this only after a completed frame, since a txLength below 18 would turn into a
        // huge size.
        return {linkState.txFrame + 13, static_cast<std::size_t>(linkState.txLength - 18)};
    }

    static std::string BuildWithArgument(std::uint16_t code, std::uint8_t argument) {
        linkState.activeCursor = &argument;
        Build(code);
        EXPECT_EQ(linkState.activeCursor, &argument + 1) << "cursor advances by one";
        // The argument dies with this call, so the cursor must not keep pointing at it.
        linkState.activeCursor = nullptr;
        return Info();
    }
};

TEST_F(RequestBuilderTest, WorkedFrames) {
    // The ASCII sum of 210160420000 is 0x250, and its 16-bit two's complement is FDB0.
    EXPECT_EQ(Build(0x6042), "~210160420000FDB0\r");
    EXPECT_EQ(Build(0x6043), "~210160430000FDAF\r");
    EXPECT_EQ(Build(0x6047), "~210160470000FDAB\r");

    const std::uint8_t powerOn = 0x10;
    linkState.activeCursor = &powerOn;
    EXPECT_EQ(Build(0x6045), "~21016045E00210FD35\r");

    // A set flag is sent as 00 and a cleared one as 01, hence 850100. LENGTH is A006: six
    // characters, with A bringing the digit sum 0+0+6 up to 16.
    deviceState.paramFlags &= static_cast<std::uint16_t>(~PF_INNER_FAN_ALARM);
    const std::uint8_t innerFanAlarm = 0x85;
    linkState.activeCursor = &innerFanAlarm;
    EXPECT_EQ(Build(0x6049), "~21016049A006850100FC64\r");
}

TEST_F(RequestBuilderTest, ReadCommandsAndForeignCodesCarryNoInfo) {
    const std::uint8_t argument = 0x10;
    // The last three have a CID2 that takes data under CID1 0x60, but their CID1 differs, so they
    // carry nothing.
    for (const int code : {0x6042, 0x6043, 0x6044, 0x6047, 0x6051, 0x6081, 0x604F, 0x6050, 0x6099,
                           0x6145, 0x2049, 0x4A83}) {
        linkState.activeCursor = &argument;
        std::memset(linkState.txFrame + 13, 'x', 40);
        const std::string frame = Build(static_cast<std::uint16_t>(code));
        EXPECT_EQ(frame.size(), 18u) << std::hex << code;
        EXPECT_EQ(HexWord(frame.data() + 5), code);
        EXPECT_EQ(linkState.activeCursor, &argument) << "no argument taken by " << std::hex << code;
    }
}

struct SetParameterCase {
    const char* name;
    std::function<void(DeviceState&)> store;
    std::uint8_t code;
    const char* info;
};

TEST_F(RequestBuilderTest, SetParameterValues) {
    // Expected INFO is the code byte and four digits: a byte value is followed by 00, a word fills
    // all four. Fan poles 0b1110 give 2 for the inner fan from the low two bits and 3 for the
    // outer fan from the next two. Offsets are divided by ten toward zero, so -159 becomes -15,
    // sent as F1.
    const SetParameterCase cases[] = {
        {"switch time", [](DeviceState& s) { s.switchTime = 12; }, 0x80, "800C00"},
        {"inner poles", [](DeviceState& s) { s.fanPoles = 0b1110; }, 0x81, "810200"},
        {"outer poles", [](DeviceState& s) { s.fanPoles = 0b1110; }, 0x82, "820300"},
        {"cooling on", [](DeviceState&) {}, 0x83, "830000"},
        {"inner fan alarm on", [](DeviceState&) {}, 0x85, "850000"},
        {"thermal protect off", [](DeviceState&) {}, 0x8A, "8A0100"},
        {"PID mode on", [](DeviceState& s) { s.paramFlags |= PF_PID_MODE; }, 0x8B, "8B0000"},
        {"negative offset", [](DeviceState& s) { s.returnAirOffset = -150; }, 0x8C, "8CF100"},
        {"offset truncates", [](DeviceState& s) { s.returnAirOffset = 155; }, 0x8C, "8C0F00"},
        {"negative offset truncates toward zero",
         [](DeviceState& s) { s.protectSensorOffset = -159; }, 0x8D, "8DF100"},
        {"on/off mode sends cooling point",
         [](DeviceState& s) {
             s.pidSetPoint = 1800;
             s.coolOnPoint = 2600;
         },
         0x8E, "8E0A28"},
        {"PID mode sends set point",
         [](DeviceState& s) {
             s.pidSetPoint = 1800;
             s.coolOnPoint = 2600;
             s.paramFlags |= PF_PID_MODE;
         },
         0x8E, "8E0708"},
        {"first word", [](DeviceState&) {}, 0x8F, "8F05DC"},
        {"negative word", [](DeviceState& s) { s.lowTempAlarm = -2000; }, 0x9D, "9DF830"},
        {"over-temperature code", [](DeviceState&) {}, 0x9E, "9E1F40"},
        {"last word", [](DeviceState&) {}, 0xA3, "A307D0"},
        {"device number", [](DeviceState& s) { s.newDeviceAddress = 2; }, 0xF9, "F90200"},
        {"simulated temperature", [](DeviceState& s) { s.simulatedTemperature = -550; }, 0xFA,
         "FAFDDA"},
        {"unknown code", [](DeviceState&) {}, 0xA4, "A40000"},
        {"another unknown code", [](DeviceState&) {}, 0x00, "000000"},
    };
    for (const auto& c : cases) {
        // SetUp runs once for the whole table, so without this a flag such as PF_PID_MODE would
        // leak into later cases.
        ResetDeviceState();
        c.store(deviceState);
        EXPECT_EQ(BuildWithArgument(0x6049, c.code), c.info) << c.name;
        EXPECT_EQ(linkState.txLength, 24) << c.name;
    }
}

TEST_F(RequestBuilderTest, CursorWalksThroughTheArgumentsInListOrder) {
    deviceState.h2ExhaustWork = 0x0123;
    deviceState.h2ExhaustInterval = 0x0456;
    const std::uint8_t arguments[] = {0xA0, 0x9A, 0x9B};
    linkState.activeCursor = arguments;
    Build(0x6045);
    EXPECT_EQ(Info(), "A0");
    // The read in between must leave the cursor on 0x9A for the write that follows.
    Build(0x6042);
    Build(0x6049);
    EXPECT_EQ(Info(), "9A0123");
    Build(0x6049);
    EXPECT_EQ(Info(), "9B0456");
    EXPECT_EQ(linkState.activeCursor, arguments + 3);
}

TEST_F(RequestBuilderTest, MissingArgumentArrayRejectsTheFrame) {
    linkState.activeCursor = nullptr;
    for (const int code : {0x6045, 0x6049}) {
        BuildRequest(0x60, static_cast<std::uint8_t>(code & 0xFF));
        FinaliseFrame();
        EXPECT_EQ(linkState.txState, 2) << std::hex << code;
    }
}

// A list without its own values (a cyclic one) cannot write what DeviceState holds.
TEST_F(RequestBuilderTest, WritesWithoutTheListsValuesRejectTheFrame) {
    const std::uint8_t argument = 0x8F;
    for (const int cid2 : {0x49, 0x82, 0x83}) {
        linkState.activeCursor = &argument;
        BuildRequest(linkState, nullptr, 0x60, static_cast<std::uint8_t>(cid2));
        FinaliseFrame();
        EXPECT_EQ(linkState.txState, 2) << std::hex << cid2;
        EXPECT_EQ(linkState.activeCursor, &argument) << "no argument taken";
    }
    // The loop left the cursor on 0x8F, and this command sends that byte itself instead of looking
    // up a value.
    BuildRequest(linkState, nullptr, 0x60, 0x45);
    FinaliseFrame();
    EXPECT_EQ(linkState.txState, 1) << "a remote control needs its byte only";
}

TEST_F(RequestBuilderTest, FactoryResetSendsTheTextAndOneNul) {
    // A longer request first leaves characters where the NUL belongs.
    std::memset(deviceState.serialNumber, 'S', sizeof deviceState.serialNumber);
    Build(0x6083);

    std::strcpy(deviceState.factoryResetCode, "a1b2c3d4e5f6");
    const std::string frame = Build(0x6082);
    EXPECT_EQ(frame.substr(9, 4), "300D");
    EXPECT_EQ(Info(), std::string("a1b2c3d4e5f6\0", 13));
    ASSERT_EQ(frame.size(), 31u);
    // The checksum starts at 26, after 13 header and 13 INFO characters, and covers the 25
    // characters between the tilde and itself.
    EXPECT_EQ(HexWord(frame.data() + 26), FrameChecksum(25, frame.data() + 1) & 0xFFFF);

    deviceState.factoryResetCode[0] = '\0';
    Build(0x6082);
    EXPECT_EQ(Info(), std::string(1, '\0'));
}

TEST_F(RequestBuilderTest, FactoryResetCutsLongTextsTo31Characters) {
    const std::string thirty(30, 'k');
    std::strcpy(deviceState.factoryResetCode, thirty.c_str());
    Build(0x6082);
    EXPECT_EQ(Info(), thirty + '\0');

    // With no terminator in the field, the copy stops at 31 characters and adds no NUL.
    std::memset(deviceState.factoryResetCode, 'z', sizeof deviceState.factoryResetCode);
    Build(0x6082);
    EXPECT_EQ(Info(), std::string(31, 'z'));
    EXPECT_EQ(linkState.txLength, 49);
}

TEST_F(RequestBuilderTest, SerialNumberSendsTwentyRawBytes) {
    std::memset(deviceState.serialNumber, '#', sizeof deviceState.serialNumber);
    std::strcpy(deviceState.serialNumber, "SN42");
    const std::string frame = Build(0x6083);
    EXPECT_EQ(frame.substr(9, 4), "B014");
    // Bytes behind the terminator are sent too: four characters, the NUL and 15 leftovers make 20.
    EXPECT_EQ(Info(), std::string("SN42\0###############", 20));
    EXPECT_EQ(frame.size(), 38u);
}

}  // namespace
