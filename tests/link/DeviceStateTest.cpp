/*
 * Fills the global deviceState with the byte 0x5A, resets it and then reads back what the reset
 * left. Without the fill, a field the reset skipped could still hold zero from static storage, or
 * a value from an earlier test, and pass unnoticed. One test compares parameters with their
 * defaults, the other expects measurements, status words and texts to be cleared.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link/DeviceState.h"

namespace {

TEST(DeviceStateTest, ResetGivesTheParameterDefaults) {
    std::memset(&deviceState, 0x5A, sizeof deviceState);
    ResetDeviceState();
    const DeviceState& s = deviceState;

    // Each row widens its field to int, so signed defaults such as -2000 and -4000 compare with
    // their sign. Brace initialisation rejects a field whose type might not fit an int.
    const struct {
        const char* name;
        int value;
        int expected;
    } fields[] = {
        {"switchTime", s.switchTime, 5},
        {"fanPoles", s.fanPoles, 0},
        {"paramFlags", s.paramFlags, 0x0D9F},
        {"returnAirOffset", s.returnAirOffset, 0},
        {"protectSensorOffset", s.protectSensorOffset, 0},
        {"pidSetPoint", s.pidSetPoint, 1500},
        {"coolOnPoint", s.coolOnPoint, 2500},
        {"coolOffPoint", s.coolOffPoint, 1500},
        {"heatOnPoint", s.heatOnPoint, 500},
        {"heatOffPoint", s.heatOffPoint, 1500},
        {"innerFanMidPower", s.innerFanMidPower, 5500},
        {"innerFanFullPower", s.innerFanFullPower, 9000},
        {"outerFanLowPower", s.outerFanLowPower, 5000},
        {"outerFanHighPower", s.outerFanHighPower, 9000},
        {"outerFanLowTemp", s.outerFanLowTemp, 2500},
        {"outerFanHighTemp", s.outerFanHighTemp, 2900},
        {"emergencyOnPoint", s.emergencyOnPoint, 3500},
        {"emergencyOffPoint", s.emergencyOffPoint, 3200},
        {"h2ExhaustWork", s.h2ExhaustWork, 1441},
        {"h2ExhaustInterval", s.h2ExhaustInterval, 5},
        {"highTempAlarm", s.highTempAlarm, 5500},
        {"lowTempAlarm", s.lowTempAlarm, -2000},
        {"overTempProtect", s.overTempProtect, 8000},
        {"overVoltage", s.overVoltage, 5800},
        {"overVoltageRelease", s.overVoltageRelease, 5600},
        {"underVoltage", s.underVoltage, 3900},
        {"underVoltageRelease", s.underVoltageRelease, 4300},
        {"overCurrent", s.overCurrent, 2000},
        {"imageWordA", s.imageWordA, 11000},
        {"imageWordB", s.imageWordB, -4000},
        {"imageWordsC[0]", s.imageWordsC[0], 400},
        {"imageWordsC[1]", s.imageWordsC[1], 4},
        {"imageWordsC[2]", s.imageWordsC[2], 20},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run names each wrong default.
    for (const auto& f : fields) {
        EXPECT_EQ(f.value, f.expected) << f.name;
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.imageSpare[i], 0);
    }
    EXPECT_EQ(s.imageSpare2[0] | s.imageSpare2[1], 0);
}

TEST(DeviceStateTest, ResetClearsMeasurementsTextsAndSlots) {
    std::memset(&deviceState, 0x5A, sizeof deviceState);
    ResetDeviceState();
    const DeviceState& s = deviceState;

    // An OR is zero only if each operand is zero: a single field left at 0x5A5A would make the
    // whole result nonzero.
    EXPECT_EQ(s.supplyVoltage | s.tecCurrent | s.returnAirTemp | s.hotSideTemp | s.tecPercent |
                  s.actualTemp,
              0);
    EXPECT_EQ(s.innerFanSpeed | s.outerFanSpeed | s.simulationRemaining | s.simulationActive, 0);
    EXPECT_EQ(s.statusBits | s.alarmBits, 0);
    EXPECT_EQ(s.softwareVersion | s.hardwareVersion, 0);
    EXPECT_EQ(s.newDeviceAddress, 0);
    EXPECT_EQ(s.simulatedTemperature, 0);
    const char* texts[] = {s.softwareName, s.deviceName, s.serialNumber, s.factoryResetCode};
    for (const char* text : texts) {
        // Searches past the terminator as well. Storing just a leading NUL would make the text
        // empty but leave 0x5A behind it, which fails here.
        EXPECT_EQ(std::memchr(text, 0x5A, 32), nullptr);
    }
    EXPECT_EQ(std::memchr(s.manufacturerName, 0x5A, sizeof s.manufacturerName), nullptr);
}

}  // namespace
