#pragma once
// One line of a monitoring log, the same wherever it is written (calyx-cli monitor's
// output and CSV file, the curve page's recording): the local time, the run's result,
// the measurements in display units, the status and alarm words in hex, then one 0/1
// column per switch state and per alarm under its JSON name. Scripts read these columns
// by position: new ones go at the end.

#include <cstdint>
#include <string>

#include "link/DeviceState.h"

// "done", "no answer", ... for a run's outcome code.
const char* RunResultName(std::uintptr_t outcome);

std::string MonitorHeader(char separator);
// `state` is null for a run without readings: its columns stay empty.
std::string MonitorRow(const std::string& time, const char* result, const DeviceState* state,
                       char separator);

// ISO 8601 local time with milliseconds and the UTC offset, e.g.
// 2026-12-15T06:41:34.123+08:00: unambiguous across a change of daylight saving time.
std::string IsoLocalTime(std::int64_t msSinceEpoch);
std::string IsoLocalTimeNow();
