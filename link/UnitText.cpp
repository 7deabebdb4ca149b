#include "link/UnitText.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* UNIT_CODE_PAGE = "GB18030";
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t CHARACTER_MAX = 4;             // the longest character in either

// One conversion descriptor for the length of a call: iconv_t keeps shift state, so it
// is never shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (Ok()) {
            ::iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts exactly `length` bytes of `in` (one character) into `out`; the bytes
    // written, or -1 when they are not one whole convertible character.
    long One(const char* in, std::size_t length, char* out, std::size_t room) {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* source = const_cast<char*>(in);
        std::size_t left = length;
        char* target = out;
        std::size_t space = room;
        if (::iconv(cd_, &source, &left, &target, &space) == static_cast<std::size_t>(-1) ||
            left != 0) {
            return -1;
        }
        return static_cast<long>(room - space);
    }

private:
    iconv_t cd_;
};

// The length of the UTF-8 character that `lead` starts, 0 for a byte that starts none.
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The lengths GB18030 characters have: one byte below 0x80, two with a second byte
// outside 0x30..0x39, four otherwise.
std::size_t Gb18030Length(const unsigned char* bytes, std::size_t left) {
    if (bytes[0] < 0x80) {
        return 1;
    }
    if (left >= 2 && (bytes[1] < 0x30 || bytes[1] > 0x39)) {
        return 2;
    }
    return 4;
}

}  // namespace

std::string UnitTextToUtf8(const char* bytes, std::size_t size) {
    const std::size_t length = ::strnlen(bytes, size);
    std::string text;
    Converter decoder("UTF-8", UNIT_CODE_PAGE);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length;) {
        const std::size_t width = Gb18030Length(data + i, length - i);
        char utf8[CHARACTER_MAX];
        const long n = width <= length - i && decoder.Ok()
                           ? decoder.One(bytes + i, width, utf8, sizeof utf8)
                           : -1;
        if (n > 0) {
            text.append(utf8, static_cast<std::size_t>(n));
            i += width;
        } else {
            text += REPLACEMENT;
            ++i;  // resynchronise on the next byte
        }
    }
    return text;
}

UnitTextEncoding Utf8ToUnitText(std::string_view text, char* out, std::size_t maxBytes) {
    UnitTextEncoding result;
    Converter encoder(UNIT_CODE_PAGE, "UTF-8");
    for (std::size_t i = 0; i < text.size();) {
        std::size_t width = Utf8Length(static_cast<unsigned char>(text[i]));
        if (width == 0 || width > text.size() - i) {
            width = 1;
        }
        char bytes[CHARACTER_MAX];
        const long n = encoder.Ok() ? encoder.One(text.data() + i, width, bytes, sizeof bytes) : -1;
        i += width;
        if (n <= 0) {
            result.skipped = true;
            continue;
        }
        const auto size = static_cast<std::size_t>(n);
        if (result.written + size > maxBytes) {
            result.cut = true;
            break;
        }
        std::memcpy(out + result.written, bytes, size);
        result.written += size;
    }
    out[result.written] = '\0';
    return result;
}
