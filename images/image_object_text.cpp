/*
 * Builds two pieces of an image object's text. One is a width for a /Length number that is
 * reserved before the stream size is known, together with a check that the final size fits that
 * width. The other is a /Decode array whose numbers read back as the same doubles.
 */
#include "image_object_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "compression_codes.h"

int LengthPlaceholderWidth(int64_t width, int64_t height, int components, int bits) {
    // The sizes are bounded by the caller; long double keeps the product
    // exact enough and free of overflow either way.
    const long double samples = static_cast<long double>(width) * static_cast<long double>(height) * components;
    long double raw = bits == 1 ? std::floor(samples / 8) : samples;
    // For example, an 8x8 image with one component at 1 bit has 64 samples, so raw is 8, the
    // estimate is 4 + 180 = 184, that is three digits, and the width is 4.
    long double estimate = std::floor(raw / 2) + 180;
    int digits = 1;
    while (estimate >= 10) {
        estimate = std::floor(estimate / 10);
        ++digits;
    }
    const int result = digits + 1;
    return result < 2 ? 2 : result;
}

bool LengthFitsPlaceholder(uint64_t length, int width) {
    uint64_t limit = 1;
    for (int i = 0; i < width; ++i) {
        // The next multiplication would overflow, so limit already exceeds any uint64_t length and
        // every length fits.
        if (limit > UINT64_MAX / 10)
            return true;
        limit *= 10;
    }
    return length < limit;
}

std::string DecodeNumberText(double value) {
    char text[64];
    if (std::isfinite(value) && value == std::ceil(value) && std::fabs(value) < 9e15) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    // For example, 0.125 does not read back as the same value with one or two decimals, but it
    // does with three.
    for (int decimals = 1; decimals <= 6; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (std::strtod(text, nullptr) == value)
            return text;
    }
    std::string s = text;
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    return s;
}

std::string DecodeArrayText(const std::vector<double> &decode, int components) {
    std::string text = "/Decode[";
    for (int i = 0; i < 2 * components; ++i) {
        if (i > 0)
            text += ' ';
        text += DecodeNumberText(decode.at(i));
    }
    text += ']';
    return text;
}
