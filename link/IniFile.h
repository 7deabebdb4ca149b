#pragma once
// Small INI reader/writer with the private-profile rules: section and key names compared
// without case, values trimmed, reads cut at 255 characters, a missing file reads as
// empty, and a write changes one key while keeping every other line of the file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr std::size_t INI_VALUE_MAX = 255;

std::string IniRead(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view fallback = {});
// The trimmed value uncut, as raw bytes (callers that decode text cut it themselves).
std::string IniReadRaw(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback = {});
// Every key=value of a section in file order (keys as written), e.g. [Ports].
std::vector<std::pair<std::string, std::string>> IniReadSection(const std::string& path,
                                                                std::string_view section);
// Written through a temporary file and rename; false when the file cannot be written.
bool IniWrite(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value);
