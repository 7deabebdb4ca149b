// The unit's GB18030 texts to and from UTF-8, as the pages and calyx-cli show and take them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/UnitText.h"

namespace {

TEST(UnitText, DecodesGb18030AndMarksBytesThatAreNotText) {
    struct Case {
        std::string bytes;
        std::size_t size;
        std::string utf8;
    };
    const Case cases[] = {
        {"\xBF\xD5\xB5\xF7"
         "A1",
         32, "空调A1"},
        {"\x94\x39\xFC\x36x", 32, "😀x"},        // a four-byte character
        {std::string("SN\0junk", 7), 7, "SN"},  // ends at the NUL
        {"ABCDEF", 3, "ABC"},                   // or at the field's end
        {"\xBF\xD5\xB5", 3, "空\xEF\xBF\xBD"},  // half a character at the end
        {"a\x80"
         "b\xFF",
         32,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},  // bytes that start none
        {"\x81\x30\x81", 32, "\xEF\xBF\xBD\x30\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnitTextToUtf8(c.bytes.c_str(), c.size), c.utf8) << c.utf8;
    }
}

TEST(UnitText, EncodesWholeCharactersWithinTheLimitAndLeavesOutWhatItCannotHold) {
    struct Case {
        std::string utf8;
        std::size_t maxBytes;
        const char* bytes;
        bool cut;
        bool skipped;
    };
    const Case cases[] = {
        {"空调A1", 19,
         "\xBF\xD5\xB5\xF7"
         "A1",
         false, false},
        {"设备", 3, "\xC9\xE8", true, false},  // the second would be split
        {"😀x", 5, "\x94\x39\xFC\x36x", false, false},
        {"😀x", 3, "", true, false},
        {"a\xED\xA0\x80"
         "b",
         8, "ab", false, true},  // a surrogate is no character
        {"a\xC0\xAF"
         "b\xF0\x9F",
         8, "ab", false, true},  // overlong form, cut sequence
    };
    for (const Case& c : cases) {
        char out[32];
        std::memset(out, 0x55, sizeof out);
        const UnitTextEncoding result = Utf8ToUnitText(c.utf8, out, c.maxBytes);
        EXPECT_STREQ(out, c.bytes) << c.utf8;
        EXPECT_EQ(result.written, std::strlen(c.bytes)) << c.utf8;
        EXPECT_EQ(result.cut, c.cut) << c.utf8;
        EXPECT_EQ(result.skipped, c.skipped) << c.utf8;
    }
}

}  // namespace
