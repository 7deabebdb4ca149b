#pragma once
// Typed decimal text to the unit's fixed-point words, computed on the decimal digits
// themselves: binary doubles would turn "2.30" x 100 into 229.

#include <cstdint>
#include <string_view>

// The value the text spells times `scale`, cut toward zero, wrapped to 16 bits as the
// unit's registers wrap (400.00 -> -25536). Like atof, leading blanks are skipped, an
// exponent ("1e2", "2.5E-1") is read exactly too, the number ends at the first character
// that cannot continue it, and text that does not start with a number gives 0.
std::int16_t DecimalToFixed(std::string_view text, int scale);
