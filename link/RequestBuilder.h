#pragma once
// Command catalogue: fills CID1, CID2 and INFO of a link's txFrame and txLength from
// the command code and the unit's DeviceState; FinaliseFrame completes the frame. The
// forms without a link work on the process's default link.

#include <cstdint>

struct LinkState;
struct DeviceState;

// For 0x45 and 0x49 takes the next argument byte at link.activeCursor and advances it;
// 0x49, 0x82 and 0x83 send from `values`. Without a cursor, or without values for the
// commands that need them, the frame is left too short, so FinaliseFrame rejects it.
void BuildRequest(LinkState& link, const DeviceState* values, std::uint8_t cid1, std::uint8_t cid2);
// A single request by hand (tools and tests): values from deviceState, under stateLock.
void BuildRequest(std::uint8_t cid1, std::uint8_t cid2);

// The 16-bit value that 0x49 sends for a parameter code, read from DeviceState.
std::uint16_t ParameterValue(const DeviceState& state, std::uint8_t code);
std::uint16_t ParameterValue(std::uint8_t code);

// The DeviceState word of a parameter code 0x8F..0xA3, nullptr for any other code.
// (int16 fields are reached through their unsigned type.)
std::uint16_t* ParameterWord(DeviceState& state, std::uint8_t code);
std::uint16_t* ParameterWord(std::uint8_t code);

// The paramFlags bit of a parameter code 0x83..0x8B, 0 for any other code.
std::uint16_t ParameterFlag(std::uint8_t code);

// The device page's control commands, as calyx-cli sends them too: 0x45 arguments and
// 0x49 codes, and the highest device number a unit can be given.
inline constexpr std::uint8_t ARG_POWER_ON = 0x10;
inline constexpr std::uint8_t ARG_POWER_OFF = 0x1F;
inline constexpr std::uint8_t ARG_START_TEST = 0xA0;
inline constexpr std::uint8_t ARG_STOP_TEST = 0xAF;
inline constexpr std::uint8_t CODE_DEVICE_ADDRESS = 0xF9;
inline constexpr std::uint8_t CODE_SIMULATED_TEMP = 0xFA;
inline constexpr int DEVICE_NUMBER_MAX = 99;

// The order in which a parameter block is written with 0x49, as the unit expects it:
// the flags first, the mode before the set points it selects (0x8E carries the set
// point of the mode the unit is in), the factory codes, then the rest.
inline constexpr std::uint8_t PARAMETER_WRITE_ORDER[] = {
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8B, 0x81, 0x82, 0x8C, 0x8D,
    0x8A, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0x8E, 0x8F, 0x90, 0x91, 0x80,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D,
};
