// The simulated unit's protocol and model, driven through the link layer's own request
// builder, codec and decoder.

#include <gtest/gtest.h>

#include <cstring>

#include "link/DeviceState.h"
#include "link/RequestBuilder.h"
#include "sim/SimulatedUnit.h"
#include "tests/sim/SimTestTool.h"

namespace {

// Handed to the fixture's unit as its authorisation text. A test that wants a reset accepted
// copies the same text into deviceState.factoryResetCode.
constexpr const char* TEST_RESET_CODE = "k3y4testonly";

// Pairs the tool's global deviceState with a simulated unit. A test sets deviceState, sends it
// with Exchange, then compares the unit's Record() or the decoded deviceState with what it
// expects. GoogleTest builds a new fixture object per test, so the unit starts over by itself;
// deviceState is global and needs SetUp for that.
class SimulatedUnitTest : public ::testing::Test {
protected:
    void SetUp() override { ResetToolSide(); }

    // One exchange as the engine would run it; returns the failing check (0 = valid).
    int Exchange(std::uint8_t cid2, std::uint8_t argument = 0) {
        // Keeps an owned copy, so the Frame helpers can still read the answer once the unit has
        // handled other requests.
        last = std::string(unit.HandleRequest(BuildToolRequest(cid2, argument)));
        return AcceptAnswer(last);
    }

    // Reads the values, status, alarms, parameters and identity texts, which together refill the
    // fields the record comparison looks at. The loop variable is an int because std::hex would
    // print a std::uint8_t as a character.
    void FullPoll() {
        for (const int cid2 : {0x42, 0x43, 0x44, 0x47, 0x51, 0x81}) {
            ASSERT_EQ(Exchange(static_cast<std::uint8_t>(cid2)), 0) << std::hex << cid2;
        }
    }

    // Lets the unit run, then reads what the short poll reads: values, then status.
    void RunThenPoll(double seconds) {
        unit.Tick(seconds);
        // A fatal assertion leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to end the test as well.
        for (const int cid2 : {0x42, 0x43}) {
            ASSERT_EQ(Exchange(static_cast<std::uint8_t>(cid2)), 0) << std::hex << cid2;
        }
    }

    CSimulatedUnit unit{TEST_RESET_CODE};
    std::string last;
};

struct CatalogueCase {
    std::uint8_t cid2;
    std::uint8_t argument;
    // Expected LENID, which counts INFO characters rather than decoded bytes: the one argument
    // byte 0x10 travels as "10" and has LENID 2.
    std::uint16_t infoLength;
};

TEST_F(SimulatedUnitTest, EveryCatalogueRequestGetsAValidNormalAnswer) {
    // Without the matching text the 0x82 request would be answered with RTN_INVALID_DATA, and the
    // RTN check below would fail.
    std::strcpy(deviceState.factoryResetCode, TEST_RESET_CODE);
    std::strcpy(deviceState.serialNumber, "SN-1");
    const CatalogueCase cases[] = {
        {0x42, 0, 38},   {0x43, 0, 19},   {0x44, 0, 22},   {0x47, 0, 116},  {0x51, 0, 34},
        {0x81, 0, 34},   {0x4F, 0, 34},   {0x50, 0, 34},   {0x45, 0x10, 0}, {0x45, 0xA0, 0},
        {0x45, 0xAF, 0}, {0x45, 0x1F, 0}, {0x49, 0x80, 0}, {0x49, 0xF9, 0}, {0x49, 0xFA, 0},
        {0x82, 0, 0},    {0x83, 0, 0},
    };
    // Code 0xF9 writes this number to the unit. Keeping it at 1 lets the address check hold for
    // the requests that follow.
    deviceState.newDeviceAddress = 1;
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "cid2 " << int{c.cid2} << " arg " << int{c.argument});
        EXPECT_EQ(Exchange(c.cid2, c.argument), 0);
        // Exchange returning 0 does not show that the command was accepted, because an error
        // answer from the polled unit validates too. The RTN has to be checked separately.
        EXPECT_EQ(FrameRtn(last), RTN_NORMAL);
        EXPECT_EQ(FrameLenid(last), c.infoLength);
        EXPECT_EQ(FrameAddress(last), 1);
    }
}

TEST_F(SimulatedUnitTest, FullPollDecodesToTheUnitsOwnRecord) {
    unit.Tick(90.0);  // cooling has started, fans are up to speed
    FullPoll();
    // The unit keeps its model in a DeviceState as well, so fields compare directly without
    // conversion. No Tick runs between the poll and the comparisons, so the model's time stands
    // still meanwhile.
    const DeviceState& truth = unit.Record();
    EXPECT_EQ(deviceState.supplyVoltage, truth.supplyVoltage);
    EXPECT_EQ(deviceState.tecCurrent, truth.tecCurrent);
    EXPECT_EQ(deviceState.returnAirTemp, truth.returnAirTemp);
    EXPECT_EQ(deviceState.hotSideTemp, truth.hotSideTemp);
    EXPECT_EQ(deviceState.innerFanSpeed, truth.innerFanSpeed);
    EXPECT_EQ(deviceState.outerFanSpeed, truth.outerFanSpeed);
    EXPECT_EQ(deviceState.tecPercent, truth.tecPercent);
    EXPECT_EQ(deviceState.actualTemp, truth.actualTemp);
    EXPECT_EQ(deviceState.simulationRemaining, truth.simulationRemaining);
    EXPECT_EQ(deviceState.statusBits, truth.statusBits);
    EXPECT_EQ(deviceState.alarmBits, truth.alarmBits);
    EXPECT_STREQ(deviceState.deviceName, truth.deviceName);
    EXPECT_STREQ(deviceState.manufacturerName, truth.manufacturerName);
    EXPECT_STREQ(deviceState.softwareName, truth.softwareName);
    EXPECT_STREQ(deviceState.serialNumber, truth.serialNumber);
    EXPECT_EQ(deviceState.softwareVersion, truth.softwareVersion);
    EXPECT_EQ(deviceState.hardwareVersion, truth.hardwareVersion);
    EXPECT_EQ(deviceState.paramFlags, truth.paramFlags);
    EXPECT_EQ(deviceState.fanPoles, truth.fanPoles);
    EXPECT_EQ(deviceState.coolOnPoint, truth.coolOnPoint);
    EXPECT_EQ(deviceState.overCurrent, truth.overCurrent);
    // A running TEC with both fans on, and the unit not switched off.
    EXPECT_EQ(deviceState.statusBits & (ST_TEC | ST_INNER_FAN | ST_OUTER_FAN | ST_SYSTEM_OFF),
              ST_TEC | ST_INNER_FAN | ST_OUTER_FAN);
    EXPECT_GT(deviceState.innerFanSpeed, 0);
    EXPECT_LT(deviceState.tecPercent, 0);  // cooling
}

TEST_F(SimulatedUnitTest, WrittenParametersReadBack) {
    // Every parameter gets a value unlike its default, in the parameter page's order.
    DeviceState& s = deviceState;
    s.switchTime = 9;
    // The shift binds tighter than the or, so the value is 3 | 4 = 7.
    s.fanPoles = 3 | 1 << 2;
    // Assigns the whole word, so flags not named here are cleared. With PF_PID_MODE off, code 0x8E
    // carries the cool-on point, which is why pidSetPoint is not part of this test.
    s.paramFlags = PF_HEATING | PF_OUTER_FAN_ALARM | PF_LOW_TEMP_ALARM | PF_THERMAL_PROTECT;
    s.returnAirOffset = -150;
    s.protectSensorOffset = 120;
    s.coolOnPoint = 2700;
    // One slot per code from 0x8F to 0xA3, 21 in total, indexed by code - 0x8F.
    std::uint16_t expected[0xA3 - 0x8F + 1];
    for (std::uint8_t code = 0x8F; code <= 0xA3; ++code) {
        // Steps of 111 give distinct values from 1000 to 3220, so two swapped parameters cannot
        // pass unnoticed.
        expected[code - 0x8F] = static_cast<std::uint16_t>(1000 + 111 * (code - 0x8F));
        *ParameterWord(code) = expected[code - 0x8F];
    }
    // Must follow the loop, which fills the word of code 0x9D with 2554. A negative value shows
    // that the sign survives the 16-bit word: -2500 travels as 63036.
    s.lowTempAlarm = -2500;
    expected[0x9D - 0x8F] = static_cast<std::uint16_t>(-2500);
    // A copy by value, since s refers to deviceState, which is cleared before the read-back.
    const DeviceState written = s;

    // Ascending order matters: the mode flag of 0x8B reaches the unit before 0x8E, whose meaning
    // depends on it.
    for (unsigned code = 0x80; code <= 0xA3; ++code) {
        ASSERT_EQ(Exchange(0x49, static_cast<std::uint8_t>(code)), 0);
        ASSERT_EQ(FrameRtn(last), RTN_NORMAL) << std::hex << code;
    }
    // Without this the checks below would pass on the values the test itself stored, even if the
    // 0x47 answer decoded nothing.
    ResetDeviceState();
    ASSERT_EQ(Exchange(0x47), 0);

    EXPECT_EQ(s.switchTime, written.switchTime);
    EXPECT_EQ(s.fanPoles, written.fanPoles);
    EXPECT_EQ(s.paramFlags, written.paramFlags);
    EXPECT_EQ(s.returnAirOffset, -150);
    EXPECT_EQ(s.protectSensorOffset, 120);
    EXPECT_EQ(s.coolOnPoint, 2700);
    for (std::uint8_t code = 0x8F; code <= 0xA3; ++code) {
        EXPECT_EQ(*ParameterWord(code), expected[code - 0x8F]) << std::hex << int{code};
    }
    EXPECT_EQ(s.lowTempAlarm, -2500);
}

TEST_F(SimulatedUnitTest, Code8ESharesPidSetPointAndCoolOnPointByTheUnitsMode) {
    deviceState.coolOnPoint = 2700;
    deviceState.pidSetPoint = 1800;
    ASSERT_EQ(Exchange(0x49, 0x8E), 0);  // on/off mode: the cool-on point
    EXPECT_EQ(unit.Record().coolOnPoint, 2700);
    // 1500 is the value the unit started with, so the 0x8E write left the PID set point alone.
    EXPECT_EQ(unit.Record().pidSetPoint, 1500);

    deviceState.paramFlags |= PF_PID_MODE;
    ASSERT_EQ(Exchange(0x49, 0x8B), 0);  // the mode first, as the page's order has it
    ASSERT_EQ(Exchange(0x49, 0x8E), 0);
    EXPECT_EQ(unit.Record().pidSetPoint, 1800);
    EXPECT_EQ(unit.Record().coolOnPoint, 2700);

    // This also clears PF_PID_MODE on the tool side. The 0x8E word can still land in pidSetPoint
    // because the 0x47 answer brings the unit's mode with it.
    ResetDeviceState();
    ASSERT_EQ(Exchange(0x47), 0);
    EXPECT_EQ(deviceState.pidSetPoint, 1800);
    EXPECT_EQ(deviceState.coolOnPoint, 2500);  // untouched default: the word went to the PID point
}

TEST_F(SimulatedUnitTest, FactoryResetNeedsTheAuthorisationText) {
    // A value unlike the default of 5, so a refused reset (still 30) and an accepted one (back to
    // 5) can be told apart.
    deviceState.switchTime = 30;
    ASSERT_EQ(Exchange(0x49, 0x80), 0);

    // Differs from the right text in its last character alone, so a comparison that stopped early
    // would be caught.
    std::strcpy(deviceState.factoryResetCode, "k3y4testonlx");
    ASSERT_EQ(Exchange(0x82), 0);  // an error answer from the polled unit still validates
    EXPECT_EQ(FrameRtn(last), RTN_INVALID_DATA);
    EXPECT_EQ(unit.Record().switchTime, 30);

    // Moves the unit to address 4 so that the reset can be seen to restore device number 1.
    deviceState.newDeviceAddress = 4;
    ASSERT_EQ(Exchange(0x49, 0xF9), 0);
    std::strcpy(deviceState.factoryResetCode, TEST_RESET_CODE);
    ASSERT_EQ(Exchange(0x82), 0);
    EXPECT_EQ(FrameRtn(last), RTN_NORMAL);
    EXPECT_EQ(unit.Record().switchTime, 5);
    EXPECT_EQ(unit.DeviceNumber(), 1);
    // The refused attempt is not counted.
    EXPECT_EQ(unit.FactoryResets(), 1u);
}

TEST_F(SimulatedUnitTest, UnitWithoutResetCodeRefusesEveryReset) {
    CSimulatedUnit locked;
    EXPECT_EQ(FrameRtn(locked.HandleRequest(RawRequest(1, 0x60, 0x82, ""))), RTN_INVALID_DATA);
    // Sends a single zero byte as INFO. It is built with a count because a "\0" literal would
    // convert to a view of length zero.
    EXPECT_EQ(FrameRtn(locked.HandleRequest(RawRequest(1, 0x60, 0x82, std::string(1, '\0')))),
              RTN_INVALID_DATA);
    EXPECT_EQ(locked.FactoryResets(), 0u);
}

TEST_F(SimulatedUnitTest, SerialNumberTakesTwentyRawBytes) {
    // Fills the field with x before the text goes in. The copy overwrites 8 bytes, 7 characters
    // and the terminator, leaving x in the 12 after them, which shows that the request carries the
    // full 20 bytes and does not stop at the terminator.
    std::memset(deviceState.serialNumber, 'x', sizeof deviceState.serialNumber);
    std::strcpy(deviceState.serialNumber, "SN-0042");
    ASSERT_EQ(Exchange(0x83), 0);
    // The explicit length is needed because the literal contains a zero byte, where the plain
    // constructor would stop.
    EXPECT_EQ(unit.SerialBytes(), std::string("SN-0042\0xxxxxxxxxxxx", 20));

    // Clears the tool's own copy so that the text compared below must come from the 0x81 answer.
    std::memset(deviceState.serialNumber, 0, sizeof deviceState.serialNumber);
    ASSERT_EQ(Exchange(0x81), 0);
    EXPECT_STREQ(deviceState.serialNumber, "SN-0042");

    // Five characters instead of the required twenty are refused by length.
    EXPECT_EQ(FrameRtn(unit.HandleRequest(RawRequest(1, 0x60, 0x83, "short"))), RTN_FORMAT_ERROR);
}

TEST_F(SimulatedUnitTest, SimulationTestCountsDownOnTheSimulatedTemperature) {
    unit.SetSimulationDuration(120);
    // Temperatures are in hundredths of a degree, so this is 40 degC. Code 0xFA passes it to the
    // unit after 0xA0 has started the test.
    deviceState.simulatedTemperature = 4000;
    ASSERT_EQ(Exchange(0x45, 0xA0), 0);
    ASSERT_EQ(Exchange(0x49, 0xFA), 0);
    EXPECT_EQ(unit.SimulatedTemperature(), 4000);

    ASSERT_NO_FATAL_FAILURE(RunThenPoll(20.0));
    EXPECT_EQ(deviceState.simulationActive, 1);
    // 120 s set minus the 20 s just run.
    EXPECT_EQ(deviceState.simulationRemaining, 100);
    EXPECT_EQ(deviceState.returnAirTemp, 4000);
    // The simulated value replaces the return air reading, while actualTemp goes on reporting the
    // model's temperature.
    EXPECT_NE(deviceState.actualTemp, 4000);
    // 40 degC is past the emergency point: the exhaust fan runs as ventilation.
    EXPECT_NE(deviceState.statusBits & ST_H2_FAN, 0);

    // 20 s and 100 s use up the 120 s, so the test ends by itself and the return air reading goes
    // back to the model.
    ASSERT_NO_FATAL_FAILURE(RunThenPoll(100.0));
    EXPECT_EQ(deviceState.simulationActive, 0);
    EXPECT_EQ(deviceState.simulationRemaining, 0);
    EXPECT_NE(deviceState.returnAirTemp, 4000);

    // Starts a second run to show that 0xAF ends one before its time is up.
    ASSERT_EQ(Exchange(0x45, 0xA0), 0);
    ASSERT_EQ(Exchange(0x45, 0xAF), 0);
    EXPECT_FALSE(unit.SimulationActive());
}

TEST_F(SimulatedUnitTest, PowerOffStopsEverythingAndPowerOnRunsTheSelfTest) {
    unit.Tick(30.0);
    ASSERT_EQ(Exchange(0x45, 0x1F), 0);
    ASSERT_NO_FATAL_FAILURE(RunThenPoll(20.0));
    // Compares the whole status word, so a TEC, fan or self-test bit left on would fail here.
    EXPECT_EQ(deviceState.statusBits, ST_SYSTEM_OFF);
    EXPECT_EQ(deviceState.tecPercent, 0);
    EXPECT_EQ(deviceState.innerFanSpeed, 0);

    ASSERT_EQ(Exchange(0x45, 0x10), 0);
    // Polled without a Tick after power-on, because the self-test is over within the 10 s run
    // below.
    ASSERT_EQ(Exchange(0x43), 0);
    EXPECT_EQ(deviceState.statusBits & (ST_SYSTEM_OFF | ST_SELF_TEST), ST_SELF_TEST);
    unit.Tick(10.0);
    ASSERT_EQ(Exchange(0x43), 0);
    EXPECT_EQ(deviceState.statusBits & ST_SELF_TEST, 0);
    EXPECT_EQ(FrameRtn(unit.HandleRequest(BuildToolRequest(0x45, 0x33))), RTN_INVALID_DATA);
}

TEST_F(SimulatedUnitTest, RenumberedUnitAnswersFromItsNewAddress) {
    deviceState.newDeviceAddress = 7;
    ASSERT_EQ(Exchange(0x49, 0xF9), 0);
    EXPECT_EQ(unit.DeviceNumber(), 7);
    ASSERT_EQ(Exchange(0x42), 0);  // a normal answer passes whatever its ADR
    EXPECT_EQ(FrameAddress(last), 7);
    EXPECT_FALSE(unit.HandleRequest(RawRequest(7, 0x60, 0x42, "")).empty());
    // A request for another address gets silence, not an error answer.
    EXPECT_TRUE(unit.HandleRequest(RawRequest(3, 0x60, 0x42, "")).empty());
}

TEST_F(SimulatedUnitTest, MalformedRequestsGetTheirReturnCodes) {
    std::string badChecksum = RawRequest(1, 0x60, 0x42, "");
    // The last character is EOI, so the one before it is the final CHKSUM digit. Flipping its low
    // bit leaves the frame closed but its sum wrong.
    badChecksum[badChecksum.size() - 2] ^= 1;
    std::string badLength = RawRequest(1, 0x60, 0x45, "10");
    // Index 9 follows "~" and the eight characters of version, ADR, CID1 and CID2. It holds
    // LCHKSUM, which is E for LENID 2; the frame's CHKSUM is left as it was.
    badLength[9] = '0';
    // Frames with a wrong version or LENGTH are closed by WithChecksum, so their sum is right and
    // the intended check gets to answer.
    const struct {
        std::string request;
        std::uint8_t rtn;
    } cases[] = {
        {badChecksum, RTN_CHECKSUM_ERROR},
        {badLength, RTN_CHECKSUM_ERROR},  // the checksum covers LENGTH, so it fails first
        {RawRequest(1, 0x60, 0x45, "1"), RTN_FORMAT_ERROR},
        {RawRequest(1, 0x60, 0x49, "80"), RTN_FORMAT_ERROR},
        {RawRequest(1, 0x60, 0x49, "810500"), RTN_INVALID_DATA},  // pole code 5
        {RawRequest(1, 0x60, 0x4A, ""), RTN_INVALID_CID2},
        {WithChecksum("~20016042"
                      "0000"),
         RTN_VERSION_ERROR},
        {WithChecksum("~21016045"
                      "F002"
                      "10"),
         RTN_LENGTH_ERROR},  // LCHKSUM should be E
        {WithChecksum("~21016045"
                      "E002"
                      "1000"),
         RTN_LENGTH_ERROR},  // LENID 2, INFO 4
    };
    for (const auto& c : cases) {
        const std::string_view answer = unit.HandleRequest(c.request);
        ASSERT_FALSE(answer.empty()) << c.request;
        EXPECT_EQ(FrameRtn(answer), c.rtn) << c.request;
        // An error answer carries no INFO.
        EXPECT_EQ(FrameLenid(answer), 0) << c.request;
    }
    EXPECT_TRUE(unit.HandleRequest(RawRequest(1, 0x46, 0x42, "")).empty());  // another device type
    EXPECT_TRUE(unit.HandleRequest("~2101604200").empty());                  // no EOI
}

TEST_F(SimulatedUnitTest, CoolingPullsTheCabinetDownAndIdleLetsItDrift) {
    unit.SetTemperatures(3000, 3000);
    unit.Tick(300.0);
    // Copied, because the record changes with the next Tick.
    const std::int16_t cooled = unit.Record().returnAirTemp;
    EXPECT_LT(cooled, 2700);
    EXPECT_GT(unit.Record().hotSideTemp, 3500);  // heat pumped out to the hot side
    EXPECT_GT(unit.Record().outerFanSpeed, 1000);

    // The complement is computed as an int, hence the cast back. Code 0x83 then carries the
    // cleared flag to the unit.
    deviceState.paramFlags = static_cast<std::uint16_t>(deviceState.paramFlags & ~PF_COOLING);
    ASSERT_EQ(Exchange(0x49, 0x83), 0);
    unit.Tick(600.0);
    EXPECT_GT(unit.Record().returnAirTemp, cooled);
    EXPECT_EQ(unit.Record().tecPercent, 0);
    EXPECT_EQ(unit.Record().outerFanSpeed, 0);
}

TEST_F(SimulatedUnitTest, PidModeSettlesNearItsSetPoint) {
    deviceState.paramFlags |= PF_PID_MODE;
    deviceState.pidSetPoint = 2200;
    // The mode goes first, so that the unit takes the 0x8E word as the PID set point.
    ASSERT_EQ(Exchange(0x49, 0x8B), 0);
    ASSERT_EQ(Exchange(0x49, 0x8E), 0);
    unit.SetTemperatures(2800, 3000);
    unit.Tick(3600.0);
    // After a simulated hour the air must lie within 0.6 degC of the set point, from 2140 to 2260.
    EXPECT_NEAR(unit.Record().returnAirTemp, 2200, 60);
    EXPECT_LT(unit.Record().tecPercent, 0);  // cooling toward the set point
    // With the check above, the drive must lie strictly between -1000 and 0, so it has not come to
    // rest at either bound.
    EXPECT_GT(unit.Record().tecPercent, -1000);
}

TEST_F(SimulatedUnitTest, LimitsRaiseAlarmsAndProtection) {
    // A reference into the unit, so the assignments below take effect without a further call.
    SimEnvironment& env = unit.Environment();
    env.supplyVoltage = 6000;
    env.innerFanFault = true;
    env.protectSensorFault = true;
    unit.Tick(5.0);
    ASSERT_EQ(Exchange(0x44), 0);
    EXPECT_EQ(deviceState.alarmBits,
              AL_OVER_VOLTAGE | AL_INNER_FAN_FAULT | AL_PROTECT_SENSOR_FAULT);
    EXPECT_EQ(unit.Record().tecPercent, 0);  // over-voltage protection holds the TEC
    EXPECT_EQ(unit.Record().innerFanSpeed, 0);

    // Copies the defaults into the unit's environment, which clears both faults; env still refers
    // to the same object.
    env = SimEnvironment{};
    env.supplyVoltage = 5700;  // between release and limit: still latched
    unit.Tick(1.0);
    EXPECT_NE(unit.Record().alarmBits & AL_OVER_VOLTAGE, 0);
    // Below the release level, so the latched over-voltage alarm must be gone from the exact
    // comparison below.
    env.supplyVoltage = 4800;
    // 60 and 95 degC, enough for the high-temperature and both over-temperature alarms. No Tick
    // follows, so the alarms have to follow the temperatures without time passing.
    unit.SetTemperatures(6000, 9500);
    deviceState.paramFlags |= PF_THERMAL_PROTECT;
    ASSERT_EQ(Exchange(0x49, 0x8A), 0);
    ASSERT_EQ(Exchange(0x44), 0);
    EXPECT_EQ(deviceState.alarmBits, AL_HIGH_TEMP | AL_SOFT_OVERTEMP | AL_HARD_OVERTEMP);

    unit.SetTemperatures(-2500, 3000);
    ASSERT_EQ(Exchange(0x44), 0);
    // The exact match also shows that the three high-side alarms have cleared at -25 degC.
    EXPECT_EQ(deviceState.alarmBits, AL_LOW_TEMP);
}

}  // namespace
