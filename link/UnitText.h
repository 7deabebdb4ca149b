#pragma once
// The unit's text fields (device name, serial number, ...) are bytes in the Chinese code
// page, GB18030 (ASCII unchanged); the programs show and take them as UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

// Decodes up to the first NUL or `size` bytes. A byte sequence that is not GB18030
// becomes U+FFFD.
std::string UnitTextToUtf8(const char* bytes, std::size_t size);

struct UnitTextEncoding {
    std::size_t written = 0;  // bytes before the NUL
    bool cut = false;         // a character did not fit and ended the text
    bool skipped = false;     // a character GB18030 cannot hold, or bytes that are not UTF-8
};

// Encodes UTF-8 `text` into `out` as at most `maxBytes` bytes followed by a NUL (`out`
// holds maxBytes + 1). A character that does not fit whole ends the text, so none is
// split; one that cannot be encoded is left out, never replaced by '?'.
UnitTextEncoding Utf8ToUnitText(std::string_view text, char* out, std::size_t maxBytes);
