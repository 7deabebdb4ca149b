#pragma once
// What a completed poll must have decoded: the simulated unit's own record.

#include <gtest/gtest.h>

#include <cstring>

#include "link/DeviceState.h"
#include "link/RequestBuilder.h"

// The word of parameter `code` in any DeviceState, found where the builder finds it in
// the process-wide one.
inline std::uint16_t WordOf(const DeviceState& state, std::uint8_t code) {
    const auto offset = reinterpret_cast<const char*>(ParameterWord(code)) -
                        reinterpret_cast<const char*>(&deviceState);
    std::uint16_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&state) + offset, sizeof word);
    return word;
}

// The fields a full poll decodes, compared one by one so a failure names the field.
inline void ExpectPollMatches(const DeviceState& seen, const DeviceState& truth, int round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_EQ(seen.supplyVoltage, truth.supplyVoltage);
    EXPECT_EQ(seen.tecCurrent, truth.tecCurrent);
    EXPECT_EQ(seen.returnAirTemp, truth.returnAirTemp);
    EXPECT_EQ(seen.hotSideTemp, truth.hotSideTemp);
    EXPECT_EQ(seen.innerFanSpeed, truth.innerFanSpeed);
    EXPECT_EQ(seen.outerFanSpeed, truth.outerFanSpeed);
    EXPECT_EQ(seen.tecPercent, truth.tecPercent);
    EXPECT_EQ(seen.actualTemp, truth.actualTemp);
    EXPECT_EQ(seen.simulationRemaining, truth.simulationRemaining);
    EXPECT_EQ(seen.simulationActive, truth.simulationActive);
    EXPECT_EQ(seen.statusBits, truth.statusBits);
    EXPECT_EQ(seen.alarmBits, truth.alarmBits);
    EXPECT_EQ(seen.paramFlags, truth.paramFlags);
    EXPECT_EQ(seen.fanPoles, truth.fanPoles);
    EXPECT_EQ(seen.switchTime, truth.switchTime);
    EXPECT_EQ(seen.returnAirOffset, truth.returnAirOffset);
    EXPECT_EQ(seen.protectSensorOffset, truth.protectSensorOffset);
    if ((truth.paramFlags & PF_PID_MODE) != 0) {
        EXPECT_EQ(seen.pidSetPoint, truth.pidSetPoint);
    } else {
        EXPECT_EQ(seen.coolOnPoint, truth.coolOnPoint);
    }
    for (std::uint8_t code = 0x8F; code <= 0xA3; ++code) {
        EXPECT_EQ(WordOf(seen, code), WordOf(truth, code))
            << "parameter 0x" << std::hex << int{code};
    }
    EXPECT_STREQ(seen.deviceName, truth.deviceName);
    EXPECT_STREQ(seen.manufacturerName, truth.manufacturerName);
    EXPECT_STREQ(seen.softwareName, truth.softwareName);
    EXPECT_STREQ(seen.serialNumber, truth.serialNumber);
    EXPECT_EQ(seen.softwareVersion, truth.softwareVersion);
    EXPECT_EQ(seen.hardwareVersion, truth.hardwareVersion);
}
