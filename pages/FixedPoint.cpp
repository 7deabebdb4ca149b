#include "FixedPoint.h"

namespace {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

// Enough digits for any register value; further digits cannot change a 16-bit result
// beyond what the wrap already makes arbitrary, and they must not overflow Wide.
constexpr int kMaxDigits = 30;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int16_t DecimalToFixed(std::string_view text, int scale) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    Wide digits = 0;
    Wide divisor = 1;
    int used = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        if (used < kMaxDigits) {
            digits = digits * 10 + (text[i] - '0');
            if (digits != 0) ++used;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]) && used < kMaxDigits; ++i) {
            digits = digits * 10 + (text[i] - '0');
            divisor *= 10;
            ++used;
        }
    }
    Wide scaled = digits * scale / divisor;  // integer division cuts toward zero
    if (negative) scaled = -scaled;
    auto low = static_cast<std::uint16_t>(static_cast<UWide>(scaled) & 0xFFFFu);
    return static_cast<std::int16_t>(low);
}
