#pragma once
// A link's port settings in Config.ini [Configure], and the [Ports] mapping of COM
// numbers to device nodes.

#include <cstdint>

#include "link/SafeFile.h"

class CLinkEngine;

// The rate of a configuration that names none (or 0, which no port can run at).
inline constexpr std::uint32_t DEFAULT_BAUD_RATE = 9600;

// Reads [Configure] into the link's port settings and [Ports] into its overrides; a
// missing or zero BAUDRATE gives DEFAULT_BAUD_RATE.
void LoadPortSettings(CLinkEngine& link);
// Writes the link's port settings into [Configure], all in one replacement of the file;
// a rate of 0 is written as DEFAULT_BAUD_RATE.
FileResult SavePortSettings(CLinkEngine& link);
