/*
 * Checks the memory layout of DeviceState at compile time and fills a record with its default
 * values. Each of three runs of words has a member-by-member chain of checks and a total, so a
 * struct change that would shift the copied image stops the build. Both reset functions write the
 * same defaults, one to a given record and the other to deviceState.
 */
#include "link/DeviceState.h"

#include <cstddef>
#include <type_traits>

static_assert(std::is_standard_layout_v<DeviceState> && std::is_trivially_copyable_v<DeviceState>);

// The EEPROM image copies three runs of 16-bit words straight out of the record, so
// each run must stay gap-free and in this member order.
#define CALYX_NEXT_WORD(prev, next)              \
    static_assert(offsetof(DeviceState, next) == \
                  offsetof(DeviceState, prev) + sizeof(DeviceState::prev))

static_assert(sizeof(DeviceState::imageWordA) == 2 && sizeof(DeviceState::switchTime) == 2);
CALYX_NEXT_WORD(imageWordA, imageWordB);
CALYX_NEXT_WORD(imageWordB, returnAirOffset);
CALYX_NEXT_WORD(returnAirOffset, protectSensorOffset);
CALYX_NEXT_WORD(protectSensorOffset, imageSpare);
CALYX_NEXT_WORD(imageSpare, paramFlags);
CALYX_NEXT_WORD(paramFlags, fanPoles);
// The chain measures each step by the member's own size, so it would still pass if a member grew;
// this total catches that. fanPoles must start 22 bytes in, as the twelfth word of its run.
static_assert(offsetof(DeviceState, fanPoles) - offsetof(DeviceState, imageWordA) == 11 * 2);

CALYX_NEXT_WORD(pidSetPoint, coolOnPoint);
CALYX_NEXT_WORD(coolOnPoint, coolOffPoint);
CALYX_NEXT_WORD(coolOffPoint, heatOnPoint);
CALYX_NEXT_WORD(heatOnPoint, heatOffPoint);
CALYX_NEXT_WORD(heatOffPoint, innerFanMidPower);
CALYX_NEXT_WORD(innerFanMidPower, innerFanFullPower);
CALYX_NEXT_WORD(innerFanFullPower, imageSpare2);
CALYX_NEXT_WORD(imageSpare2, outerFanLowPower);
CALYX_NEXT_WORD(outerFanLowPower, outerFanHighPower);
CALYX_NEXT_WORD(outerFanHighPower, outerFanLowTemp);
CALYX_NEXT_WORD(outerFanLowTemp, outerFanHighTemp);
CALYX_NEXT_WORD(outerFanHighTemp, emergencyOnPoint);
CALYX_NEXT_WORD(emergencyOnPoint, emergencyOffPoint);
CALYX_NEXT_WORD(emergencyOffPoint, h2ExhaustWork);
CALYX_NEXT_WORD(h2ExhaustWork, h2ExhaustInterval);
CALYX_NEXT_WORD(h2ExhaustInterval, imageWordsC);
CALYX_NEXT_WORD(imageWordsC, switchTime);
// switchTime ends this run as its twenty-first word, 40 bytes after pidSetPoint.
static_assert(offsetof(DeviceState, switchTime) - offsetof(DeviceState, pidSetPoint) == 20 * 2);

CALYX_NEXT_WORD(highTempAlarm, lowTempAlarm);
CALYX_NEXT_WORD(lowTempAlarm, overVoltage);
CALYX_NEXT_WORD(overVoltage, overVoltageRelease);
CALYX_NEXT_WORD(overVoltageRelease, underVoltage);
CALYX_NEXT_WORD(underVoltage, underVoltageRelease);
CALYX_NEXT_WORD(underVoltageRelease, overCurrent);
CALYX_NEXT_WORD(overCurrent, overTempProtect);
static_assert(offsetof(DeviceState, overTempProtect) - offsetof(DeviceState, highTempAlarm) ==
              7 * 2);

#undef CALYX_NEXT_WORD

void ResetDeviceState(DeviceState& state) {
    // Measurements, derived words, texts and argument slots all start at 0.
    state = DeviceState{};

    // Has to come after the clearing above, which would wipe these values.
    state.imageWordA = 11000;
    state.imageWordB = -4000;
    state.imageWordsC[0] = 400;
    state.imageWordsC[1] = 4;
    state.imageWordsC[2] = 20;

    state.switchTime = 5;
    state.fanPoles = 0;
    state.paramFlags = DEFAULT_PARAM_FLAGS;
    state.returnAirOffset = 0;
    state.protectSensorOffset = 0;
    // Temperatures, powers, voltages and currents are held in hundredths, matching the 2 decimals
    // in DeviceFields.cpp: coolOnPoint 2500 is 25.00 degC and innerFanMidPower 5500 is 55.00 %.
    state.pidSetPoint = 1500;
    state.coolOnPoint = 2500;
    state.coolOffPoint = 1500;
    state.heatOnPoint = 500;
    state.heatOffPoint = 1500;
    state.innerFanMidPower = 5500;
    state.innerFanFullPower = 9000;
    state.outerFanLowPower = 5000;
    state.outerFanHighPower = 9000;
    state.outerFanLowTemp = 2500;
    state.outerFanHighTemp = 2900;
    state.emergencyOnPoint = 3500;
    state.emergencyOffPoint = 3200;
    state.h2ExhaustWork = 1441;  // as the units ship, deliberately not 1440
    state.h2ExhaustInterval = 5;
    state.highTempAlarm = 5500;
    state.lowTempAlarm = -2000;
    state.overTempProtect = 8000;
    // Each release value sits inside its limit, 56.00 V under 58.00 V and 43.00 V over 39.00 V,
    // leaving gaps of 2.00 V and 4.00 V.
    state.overVoltage = 5800;
    state.overVoltageRelease = 5600;
    state.underVoltage = 3900;
    state.underVoltageRelease = 4300;
    state.overCurrent = 2000;
}

void ResetDeviceState() {
    // The argument selects the overload above, so this does not recurse.
    ResetDeviceState(deviceState);
}
