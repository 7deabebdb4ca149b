#pragma once
// The record of everything known about a link's unit. No heap; guarded as a whole by
// its link's stateLock. deviceState names the process's default link's record.

#include <cstdint>
#include <mutex>

// statusBits, rebuilt from each 0x43 answer.
enum : std::uint16_t {
    ST_OUTER_FAN = 1u << 0,
    ST_INNER_FAN = 1u << 1,
    ST_TEC = 1u << 2,
    ST_H2_MODE = 1u << 3,
    ST_H2_FAN = 1u << 4,
    ST_SYSTEM_OFF = 1u << 5,
    ST_SELF_TEST = 1u << 6,
};

// alarmBits, rebuilt from each 0x44 answer.
enum : std::uint16_t {
    AL_HIGH_TEMP = 1u << 0,
    AL_LOW_TEMP = 1u << 1,
    AL_SOFT_OVERTEMP = 1u << 2,
    AL_HARD_OVERTEMP = 1u << 3,
    AL_OVER_VOLTAGE = 1u << 4,
    AL_UNDER_VOLTAGE = 1u << 5,
    AL_OVER_CURRENT = 1u << 6,
    AL_OUTER_FAN_FAULT = 1u << 7,
    AL_INNER_FAN_FAULT = 1u << 8,
    AL_TEC_FAULT = 1u << 9,
    AL_RETURN_SENSOR_FAULT = 1u << 10,
    AL_PROTECT_SENSOR_FAULT = 1u << 11,
};

// paramFlags. Bit 6 is unused; bits 10 and 11 only matter for the EEPROM image.
enum : std::uint16_t {
    PF_INNER_FAN_ALARM = 1u << 0,
    PF_OUTER_FAN_ALARM = 1u << 1,
    PF_HIGH_TEMP_ALARM = 1u << 2,
    PF_LOW_TEMP_ALARM = 1u << 3,
    PF_TEC_ALARM = 1u << 4,
    PF_THERMAL_PROTECT = 1u << 5,
    PF_COOLING = 1u << 7,
    PF_HEATING = 1u << 8,
    PF_PID_MODE = 1u << 9,
};

inline constexpr std::uint16_t DEFAULT_PARAM_FLAGS = 0x0D9F;

struct DeviceState {
    // Measurements (0x42; simulationActive from 0x43). Fixed point as commented.
    std::int16_t supplyVoltage;         // 0.01 V
    std::int16_t tecCurrent;            // 0.01 A
    std::int16_t returnAirTemp;         // 0.01 degC
    std::int16_t hotSideTemp;           // 0.01 degC
    std::uint16_t innerFanSpeed;        // rpm
    std::uint16_t outerFanSpeed;        // rpm
    std::int16_t tecPercent;            // 0.1 %, sign gives the direction
    std::int16_t actualTemp;            // 0.01 degC, during a simulation test
    std::uint16_t simulationRemaining;  // seconds
    std::uint8_t simulationActive;      // 0/1

    std::uint16_t statusBits;
    std::uint16_t alarmBits;

    // Identification: NUL-terminated single-byte texts.
    char softwareName[32];
    char deviceName[32];
    char manufacturerName[64];
    char serialNumber[32];
    std::uint16_t softwareVersion;  // high byte major, low byte minor
    std::uint16_t hardwareVersion;

    // Parameter block. The three runs below are read in memory order by the EEPROM
    // image, so their members stay contiguous and in this order.
    // Run 1: 12 words.
    std::int16_t imageWordA;
    std::int16_t imageWordB;
    std::int16_t returnAirOffset;      // 0x8C, 0.01 degC (0.1 on the wire)
    std::int16_t protectSensorOffset;  // 0x8D, 0.01 degC (0.1 on the wire)
    std::int16_t imageSpare[6];
    std::uint16_t paramFlags;  // 0x83..0x8B
    std::uint16_t fanPoles;    // 0x81 bits 0-1 inner, 0x82 bits 2-3 outer; 0 = unknown

    // Run 2: 21 words.
    std::int16_t pidSetPoint;  // 0x8E when PF_PID_MODE is set
    std::int16_t coolOnPoint;  // 0x8E otherwise
    std::int16_t coolOffPoint;
    std::int16_t heatOnPoint;
    std::int16_t heatOffPoint;
    std::int16_t innerFanMidPower;   // 0.01 %
    std::int16_t innerFanFullPower;  // 0.01 %
    std::int16_t imageSpare2[2];
    std::int16_t outerFanLowPower;
    std::int16_t outerFanHighPower;
    std::int16_t outerFanLowTemp;
    std::int16_t outerFanHighTemp;
    std::int16_t emergencyOnPoint;
    std::int16_t emergencyOffPoint;
    std::uint16_t h2ExhaustWork;      // minutes
    std::uint16_t h2ExhaustInterval;  // minutes
    std::int16_t imageWordsC[3];
    std::uint16_t switchTime;  // 0x80, minutes; one byte on the wire, high byte stays 0

    // Run 3: 8 words.
    std::int16_t highTempAlarm;
    std::int16_t lowTempAlarm;
    std::int16_t overVoltage;  // 0.01 V
    std::int16_t overVoltageRelease;
    std::int16_t underVoltage;
    std::int16_t underVoltageRelease;
    std::int16_t overCurrent;      // 0.01 A
    std::int16_t overTempProtect;  // 0.01 degC

    // Command-argument slots: filled by a page just before it queues the command.
    std::uint8_t newDeviceAddress;      // 0x49 code 0xF9, 1..99
    std::int16_t simulatedTemperature;  // 0x49 code 0xFA, 0.01 degC; no answer writes it
    char factoryResetCode[32];          // sent raw with 0x82
};

extern DeviceState& deviceState;
extern std::mutex& stateLock;

// Parameter defaults, image-only words, paramFlags 0x0D9F, fanPoles 0, texts cleared.
void ResetDeviceState(DeviceState& state);
void ResetDeviceState();
