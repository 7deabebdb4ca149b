#pragma once
// termios helpers of the POSIX serial backend, kept apart so their flag arithmetic can
// be checked without a serial device.

#include <termios.h>

#include <cstdint>

#include "link/CommPortBackend.h"

// The termios speed constant of a rate, or B0 when the rate needs a custom divisor.
speed_t StandardSpeed(std::uint32_t baudRate);

enum class RateChange { Kept, Standard, Custom };

// Turns `line` into a raw line (no echo, no character handling, no flow control) with
// the given settings. An unknown setting keeps the line's value; a rate of 0 is never
// applied (it would hang up the line). Custom means the rate must still be set with
// SetCustomBaudRate after the termios settings are written.
RateChange MakeRawLine(termios& line, const LineSettings& settings);

// Sets an arbitrary rate through termios2 (BOTHER); false when the driver refuses it.
bool SetCustomBaudRate(int handle, std::uint32_t baudRate);
// The line's output rate in bits per second, custom or standard; 0 when unknown.
std::uint32_t CurrentBaudRate(int handle);
