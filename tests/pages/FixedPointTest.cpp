#include "FixedPoint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Case {
    const char* text;
    int scale;
    int expected;
};

TEST(DecimalToFixed, ConvertsTypedTextExactly) {
    const Case cases[] = {
        {"2.30", 100, 230},      // binary rounding would give 229
        {"-3.456", 100, -345},   // extra digits cut toward zero
        {"25.5", 100, 2550},
        {"1.27", 100, 127},
        {"400", 100, -25536},    // 40000 wraps like the 16-bit register
        {"-0.5", 100, -50},
        {".5", 100, 50},
        {" 12abc", 100, 1200},   // number ends where atof would stop
        {"abc", 100, 0},
        {"", 100, 0},
        {"-", 100, 0},
        {"24.02", 60, 1441},     // hours to minutes
        {"0.1", 60, 6},
        {"-0.01", 60, 0},
        {"1e2", 100, 100},       // no exponent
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
