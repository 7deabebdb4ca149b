#pragma once
// Command catalogue: fills CID1, CID2 and INFO of linkState.txFrame and txLength from
// the command code and DeviceState; FinaliseFrame completes the frame.

#include <cstdint>

// Caller holds stateLock. For 0x45 and 0x49 takes the next argument byte at
// linkState.activeCursor and advances it.
void BuildRequest(std::uint8_t cid1, std::uint8_t cid2);

// The 16-bit value that 0x49 sends for a parameter code, read from DeviceState.
std::uint16_t ParameterValue(std::uint8_t code);

// The DeviceState word of a parameter code 0x8F..0xA3, nullptr for any other code.
// (int16 fields are reached through their unsigned type.)
std::uint16_t* ParameterWord(std::uint8_t code);

// The paramFlags bit of a parameter code 0x83..0x8B, 0 for any other code.
std::uint16_t ParameterFlag(std::uint8_t code);
