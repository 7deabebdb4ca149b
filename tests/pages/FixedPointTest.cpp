#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pages/FixedPoint.h"

namespace {

struct Case {
    const char* text;
    int scale;
    int expected;
};

TEST(DecimalToFixed, ConvertsTypedTextExactly) {
    const Case cases[] = {
        {"2.30", 100, 230},     // binary rounding would give 229
        {"-3.456", 100, -345},  // extra digits cut toward zero
        {"25.5", 100, 2550},   {"1.27", 100, 127},
        {"400", 100, -25536},  // 40000 wraps like the 16-bit register
        {"-0.5", 100, -50},    {".5", 100, 50},
        {" 12abc", 100, 1200},  // number ends where atof would stop
        {"abc", 100, 0},       {"", 100, 0},
        {"-", 100, 0},         {"24.02", 60, 1441},  // hours to minutes
        {"0.1", 60, 6},        {"-0.01", 60, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecimalToFixed(c.text, c.scale), c.expected) << c.text << " x" << c.scale;
    }
}

TEST(DecimalToFixed, ReadsTheExponentExactly) {
    const Case cases[] = {
        {"1e2", 100, 10000},
        {"2.5E-1", 100, 25},
        {"-3e+1", 100, -3000},
        {"2.3e0", 100, 230},  // still exact: binary would give 229
        {"123e-2", 100, 123},
        {"-1.999e-2", 100, -1},  // cut toward zero after the shift
        {"1e-40", 100, 0},
        {"4e2", 100, -25536},  // 40000 wraps like the register
        {"1e30", 100, 0},      // a multiple of 2^16 leaves nothing in 16 bits
        {"0.4e1", 60, 240},
        {"1e", 100, 100},  // no digits: the exponent is not part of the number
        {"1e+", 100, 100},
        {"1ex5", 100, 100},
        {"e5", 100, 0},
        {".e5", 100, 0},
        {"5.e1", 100, 5000},
        {" +1E1C", 100, 1000},  // the number ends at the first other character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecimalToFixed(c.text, c.scale), c.expected) << c.text << " x" << c.scale;
    }
}

TEST(DecimalToFixed, EveryHundredthSurvivesShowThenStore) {
    char text[32];
    for (int v = -32768; v <= 32767; ++v) {
        std::snprintf(text, sizeof text, "%.2f", v / 100.0);
        ASSERT_EQ(DecimalToFixed(text, 100), v) << text;
    }
}

}  // namespace
