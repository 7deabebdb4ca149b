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
