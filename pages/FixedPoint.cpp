#include "pages/FixedPoint.h"

namespace {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

// Enough digits for any register value; further digits cannot change a 16-bit result
// beyond what the wrap already makes arbitrary, and they must not overflow Wide.
constexpr int kMaxDigits = 30;
// 10^38 still fits UWide; a larger divisor leaves nothing of 30 digits times the scale.
constexpr int kMaxDivisorPower = 38;
// Beyond this an exponent changes nothing: 10^16 is a multiple of 2^16.
constexpr int kExponentCap = 100000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text's number as digits x 10^exponent.
struct Decimal {
    Wide digits = 0;
    int exponent = 0;
    bool negative = false;
};

// Reads "e", an optional sign and at least one digit, as strtod does; anything less
// leaves the exponent out and the position where it was.
int ReadExponent(std::string_view text, std::size_t& i) {
    std::size_t j = i;
    if (j >= text.size() || (text[j] != 'e' && text[j] != 'E')) return 0;
    ++j;
    bool negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
    if (j >= text.size() || !IsDigit(text[j])) return 0;
    int value = 0;
    for (; j < text.size() && IsDigit(text[j]); ++j) {
        if (value < kExponentCap) value = value * 10 + (text[j] - '0');
    }
    i = j;
    return negative ? -value : value;
}

Decimal ReadDecimal(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';

    int used = 0;
    bool anyDigit = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        anyDigit = true;
        if (used < kMaxDigits) {
            d.digits = d.digits * 10 + (text[i] - '0');
            if (d.digits != 0) ++used;
        } else {
            ++d.exponent;  // a dropped whole digit still counts for the magnitude
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            anyDigit = true;
            if (used < kMaxDigits) {
                d.digits = d.digits * 10 + (text[i] - '0');
                --d.exponent;
                if (d.digits != 0) ++used;
            }
        }
    }
    if (anyDigit) d.exponent += ReadExponent(text, i);
    return d;
}

}  // namespace

std::int16_t DecimalToFixed(std::string_view text, int scale) {
    const Decimal d = ReadDecimal(text);
    UWide scaled = static_cast<UWide>(d.digits) * static_cast<UWide>(scale);
    if (d.exponent >= 0) {
        // Unsigned products wrap, and the low 16 bits they keep are exact.
        for (int k = 0; k < d.exponent && k < 2 * kMaxDivisorPower; ++k) scaled *= 10;
    } else if (-d.exponent > kMaxDivisorPower) {
        scaled = 0;
    } else {
        UWide divisor = 1;
        for (int k = 0; k < -d.exponent; ++k) divisor *= 10;
        scaled /= divisor;  // integer division cuts toward zero
    }
    if (d.negative) scaled = UWide{0} - scaled;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(scaled & 0xFFFFu));
}
