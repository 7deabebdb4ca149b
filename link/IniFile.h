#pragma once
// Small INI reader/writer with the private-profile rules: section and key names compared
// without case, values trimmed, reads cut at 255 characters, a missing file reads as
// empty, and a write changes one key while keeping every other line of the file.
// Only regular files are read; writes go through ReplaceFileContent.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/SafeFile.h"

inline constexpr std::size_t INI_VALUE_MAX = 255;

// One file read and indexed once, then asked for as many keys as needed. A missing,
// unreadable, oversized or non-regular file is an empty document.
class IniDocument {
public:
    IniDocument() = default;
    static IniDocument Load(const std::string& path);

    // The value cut at INI_VALUE_MAX, or fallback when the key is missing.
    std::string Read(std::string_view section, std::string_view key,
                     std::string_view fallback = {}) const;
    // The trimmed value uncut, as raw bytes (callers that decode text cut it themselves).
    std::string ReadRaw(std::string_view section, std::string_view key,
                        std::string_view fallback = {}) const;
    // Every key=value of a section in file order (keys as written), e.g. [Ports].
    std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

private:
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct Entry {
        Span key;
        Span value;
    };
    struct SectionIndex {
        Span name;
        std::size_t firstEntry = 0;
        std::size_t endEntry = 0;
    };

    std::string_view Text(Span span) const {
        return std::string_view(content_).substr(span.at, span.size);
    }
    const SectionIndex* Find(std::string_view section) const;
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::string content_;
    std::vector<SectionIndex> sections_;  // the first of each name; later ones are ignored
    std::vector<Entry> entries_;
};

// One-key conveniences; each reads the file once. Loaders that need several keys of a
// file use one IniDocument instead.
std::string IniRead(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view fallback = {});
std::string IniReadRaw(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback = {});
std::vector<std::pair<std::string, std::string>> IniReadSection(const std::string& path,
                                                                std::string_view section);

struct IniSetting {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// Sets every key in one read of the file and one replacement of it. Nothing is written
// when a name or value would not read back as given, or when the file cannot be kept
// (unreadable, oversized, not a regular file).
FileResult IniWriteValues(const std::string& path, const std::vector<IniSetting>& settings);
// One key; false when the file cannot be written.
bool IniWrite(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value);
