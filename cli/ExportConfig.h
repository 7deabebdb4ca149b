#pragma once
// The exporter's own sections of the settings file: [Export] with LISTEN, INTERVAL and
// PARAMS_INTERVAL, and one [Unit NAME] section per unit with PORT and ADDRESS. Other
// sections ([Configure], [Ports]) are left to the readers every command shares.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"

struct ExportConfig {
    std::optional<std::string> listen;
    std::optional<std::uint32_t> intervalMs;
    std::optional<std::uint32_t> paramsIntervalS;
    std::vector<ExportUnit> units;  // in file order
};

// Reads `path` (a missing file or the null device reads as empty). False with
// "PATH:LINE: reason" when a key is unknown, a value or unit name is bad, a unit is named
// twice or has no port.
bool ReadExportConfig(const std::string& path, ExportConfig& config, std::string& error);
