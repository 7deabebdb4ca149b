#pragma once
// The platform half of CCommPort. One source file per platform implements these over
// the system's serial interface; CommPort.cpp keeps everything the platforms share.

#include <cstdint>
#include <string>

#include "link/CommPort.h"

struct LineSettings {
    std::uint32_t baudRate = 9600;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t dataBits = 8;  // 5..8
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

enum class WaitResult { Ready, TimedOut, LineLost };

// The one place where a system error number becomes a PortError.
PortError PortErrorFromErrno(int error);

// Opens a device node for this program's exclusive use; -1 and *error on failure.
int OpenPortHandle(const std::string& path, PortError* error);
// Applies the line settings; a setting the driver refuses leaves its old value.
void ConfigurePortHandle(int handle, const LineSettings& settings);
// Releases the handle and its exclusive claim; true once the system let it go.
bool ClosePortHandle(int handle);

// True when the line behind the handle is gone (hung up, unplugged); asks without waiting.
bool PortHandleHungUp(int handle);
// Discards both queues, then writes everything within timeoutMs. The count written, or
// 0 when the time ran out (what was not sent is discarded) or the line failed.
std::uint32_t WritePortHandle(int handle, const char* data, std::uint32_t length,
                              std::uint32_t timeoutMs, bool* lineLost);
// What is queued (at most `capacity`), or what comes first within timeoutMs.
bool ReadPortHandle(int handle, char* buffer, std::uint32_t capacity, std::uint32_t* count,
                    std::uint32_t timeoutMs, bool* lineLost);
// Waits for received characters (a handle of -1 just lets the time pass). A line that is gone (hung
// up, unplugged) reports LineLost only after the full wait, so callers that loop on it keep their
// pace.
WaitResult WaitPortReadable(int handle, std::uint32_t timeoutMs);
