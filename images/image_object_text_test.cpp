/*
 * Checks the /Length placeholder width against estimates worked by hand and the fit boundary at a
 * power of ten. It also checks that decode numbers print as integers or with only the decimals
 * they need, and that arrays are cut to 2n values.
 */
#include "image_object_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageObjectText, PlaceholderWidth) {
    const struct {
        int64_t w, h;
        int n, bits;
        int width;
    } cases[] = {
        {8, 8, 1, 1, 4},              // 64 / 8 / 2 + 180 = 184: 3 digits + 1
        {1, 1, 1, 8, 4},              // 180
        {100, 100, 3, 8, 6},          // 15180
        {1000, 1000, 4, 8, 8},        // 2000180
        {40000, 10, 1, 1, 6},         // 25180
        {1 << 24, 1 << 24, 4, 8, 16}, // 2^49 + 180: no overflow
    };
    for (const auto &c : cases)
        EXPECT_EQ(LengthPlaceholderWidth(c.w, c.h, c.n, c.bits), c.width) << c.w << "x" << c.h;
    // Width 4 allows lengths up to 9999, since the limit is 10^4.
    EXPECT_TRUE(LengthFitsPlaceholder(9999, 4));
    EXPECT_FALSE(LengthFitsPlaceholder(10000, 4));
    // Zero fits any width, and width 2 allows lengths below 100.
    EXPECT_TRUE(LengthFitsPlaceholder(0, 2));
}

TEST(ImageObjectText, DecodeNumbers) {
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {100, "100"},
        {-128, "-128"},
        {127, "127"},
        {0.5, "0.5"},
        {-0.5, "-0.5"},
        // One decimal would change the value: as many as it needs.
        {0.25, "0.25"},
        {0.125, "0.125"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeNumberText(c.v), c.text) << c.v;
    // Three components take six numbers, and integral values print without decimals.
    EXPECT_EQ(DecodeArrayText({0, 100, -128, 127, -128, 127}, 3), "/Decode[0 100 -128 127 -128 127]");
    EXPECT_EQ(DecodeArrayText({1, 0, 9, 9}, 1), "/Decode[1 0]") << "only the first 2n numbers";
}

} // namespace
