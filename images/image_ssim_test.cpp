// SSIM calibration: known distortions of a photo-like image fall under the
// stated floor, a quality-95 JPEG and lossless JPEG 2000 stay above it;
// the decoders give back what the encoders took.
#include "image_ssim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image_quality.h"
#include "compression_codes.h"

namespace {

// The floor below which an encode is taken as visibly damaged.
constexpr double kStatedFloor = 0.90;

// A 128x96 plane gives 31 x 23 = 713 windows of 8x8 stepped by 4.
constexpr int kW = 128;
constexpr int kH = 96;

// A photo-like RGB image: smooth colour gradients, a few hard edges and a
// fixed pseudo-random texture, so that channels differ in structure.
std::vector<unsigned char> PhotoLike(int n) {
    std::vector<unsigned char> p(static_cast<size_t>(kW) * kH * n);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Fixed-seed linear congruential step; noise = (seed >> 16) % 25 − 12, so it lies in
            // −12..12 and is the same on every run.
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 25) - 12;
            // Points within radius 20 of (40, 50), since 20² = 400.
            const bool disc = (x - 40) * (x - 40) + (y - 50) * (y - 50) < 400;
            // A vertical bar over columns 91 to 99 darkens channel 1 by 120.
            const bool bar = x > 90 && x < 100;
            // Each channel has its own structure (column ramp, row ramp, sine pattern, plain
            // ramp), so swapping channels changes what each plane holds; the fourth one is only
            // used when n is 4.
            int v[4] = {
                static_cast<int>(40 + 1.5 * x) + noise + (disc ? 60 : 0),
                static_cast<int>(200 - 1.6 * y) + noise / 2 - (bar ? 120 : 0),
                static_cast<int>(128 + 127 * std::sin(x * 0.15) * std::cos(y * 0.1)) + noise,
                static_cast<int>(30 + y + x / 4) + (disc ? -20 : 20),
            };
            for (int c = 0; c < n; ++c) {
                p[(static_cast<size_t>(y) * kW + x) * n + c] = static_cast<unsigned char>(std::clamp(v[c], 0, 255));
            }
        }
    }
    return p;
}

using Distortion = std::function<std::vector<unsigned char>(const std::vector<unsigned char> &, int n)>;

std::vector<unsigned char> SwapChannels(const std::vector<unsigned char> &p, int n) {
    std::vector<unsigned char> q = p;
    // Swaps the first and last sample of each pixel (R and B for n = 3); with n = 1 both indices
    // are equal and nothing changes, which is why that case is skipped below.
    for (size_t i = 0; i + n <= q.size(); i += n) {
        std::swap(q[i], q[i + n - 1]);
    }
    return q;
}

std::vector<unsigned char> Invert(const std::vector<unsigned char> &p, int) {
    std::vector<unsigned char> q = p;
    for (unsigned char &b : q) {
        b = static_cast<unsigned char>(255 - b);
    }
    return q;
}

std::vector<unsigned char> ShiftRight4(const std::vector<unsigned char> &p, int n) {
    std::vector<unsigned char> q = p;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Every column takes the one four to its left; the first four columns all repeat
            // column 0.
            const int from = std::max(0, x - 4);
            for (int c = 0; c < n; ++c) {
                q[(static_cast<size_t>(y) * kW + x) * n + c] = p[(static_cast<size_t>(y) * kW + from) * n + c];
            }
        }
    }
    return q;
}

std::vector<unsigned char> Blank(const std::vector<unsigned char> &p, int) {
    return std::vector<unsigned char>(p.size(), 255);
}

// What a codec gives back at one quality.
Distortion Codec(int code, int quality) {
    // Runs the whole encode and the matching library decoder, so the score reflects exactly what a
    // reader would get back.
    return [code, quality](const std::vector<unsigned char> &p, int n) {
        LossyImage im;
        im.code = code;
        im.width = kW;
        im.height = kH;
        im.components = n;
        im.samples = p.data();
        im.colorTransform = n == 3;
        // Four components are named DeviceCMYK and are compared per channel by the loop below.
        im.colorSpaceName = n == 1 ? "DeviceGray" : (n == 3 ? "DeviceRGB" : "DeviceCMYK");
        std::vector<unsigned char> stream, decoded;
        double ssim = 0;
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void,
        // and this lambda returns the decoded samples.
        EXPECT_TRUE(EncodeOnce(im, quality, stream, &ssim));
        const bool back = code == kCompressionJpeg ? DecodeDctSamples(stream, kW, kH, n, decoded)
                                                   : DecodeJpxSamples(stream, kW, kH, n, decoded);
        EXPECT_TRUE(back);
        return decoded;
    };
}

struct Calibration {
    const char *name;
    Distortion distort;
    bool aboveFloor;
};

// Only the quality-95 JPEG and the lossless JPEG 2000 must stay at or above kStatedFloor;
// everything else must fall under it.
const Calibration kCases[] = {
    {"channel swap", SwapChannels, false},
    {"inversion", Invert, false},
    {"4-pixel shift", ShiftRight4, false},
    {"blank", Blank, false},
    {"JPEG quality 5", Codec(kCompressionJpeg, 5), false},
    {"JPEG 2000 at 2% of its budget", Codec(kCompressionJpeg2000, 2), false},
    {"JPEG quality 95", Codec(kCompressionJpeg, 95), true},
    {"JPEG 2000 lossless", Codec(kCompressionJpeg2000, 100), true},
};

TEST(SsimCalibration, KnownDistortionsFallUnderTheFloor) {
    // Three components are compared on luma, four and one per channel.
    for (const auto &[n, mode] : {std::pair{3, SsimComponents::luma}, std::pair{4, SsimComponents::perChannel},
                                  std::pair{1, SsimComponents::perChannel}}) {
        const std::vector<unsigned char> original = PhotoLike(n);
        // With both images the same, each window's numerator and denominator are the same product,
        // so the mean is 1.
        EXPECT_DOUBLE_EQ(1.0, ImageSsim(original.data(), original.data(), kW, kH, n, mode));
        for (const Calibration &c : kCases) {
            if (n == 1 && std::string(c.name) == "channel swap") {
                continue; // one channel has nothing to swap
            }
            const std::vector<unsigned char> changed = c.distort(original, n);
            // Sizes must match before ImageSsim reads both buffers as kW x kH x n bytes.
            ASSERT_EQ(original.size(), changed.size()) << c.name;
            const double s = ImageSsim(original.data(), changed.data(), kW, kH, n, mode);
            // Prints every score so the margin to the floor can be read from the test output.
            std::printf("%-32s n=%d  SSIM %.4f\n", c.name, n, s);
            if (c.aboveFloor) {
                EXPECT_GE(s, kStatedFloor) << c.name << ", " << n << " components";
            } else {
                EXPECT_LT(s, kStatedFloor) << c.name << ", " << n << " components";
            }
        }
    }
}

// A channel swap that leaves luma alone is invisible to a luma comparison
// but not to a per-channel one: CMYK and DeviceN are compared per channel.
TEST(SsimCalibration, PerChannelSeesWhatLumaCannot) {
    const std::vector<unsigned char> original = PhotoLike(3);
    std::vector<unsigned char> swapped = original;
    // Swaps the second and third sample of each pixel.
    for (size_t i = 0; i < swapped.size(); i += 3) {
        std::swap(swapped[i + 1], swapped[i + 2]);
    }
    const double luma = ImageSsim(original.data(), swapped.data(), kW, kH, 3, SsimComponents::luma);
    // Per channel, the green plane is scored against blue content and the reverse, and the lower
    // score is kept.
    const double each = ImageSsim(original.data(), swapped.data(), kW, kH, 3, SsimComponents::perChannel);
    EXPECT_LT(each, luma);
    EXPECT_LT(each, kStatedFloor);
}

TEST(SsimCalibration, SmallAndBadInput) {
    const unsigned char a[6] = {10, 20, 30, 40, 50, 60};
    const unsigned char b[6] = {60, 50, 40, 30, 20, 10};
    // A 3x2 image is smaller than a window, so it is scored as one window.
    EXPECT_DOUBLE_EQ(1.0, ImageSsim(a, a, 3, 2, 1, SsimComponents::perChannel));
    // Worked out at WindowSsim: about −0.818.
    EXPECT_LT(ImageSsim(a, b, 3, 2, 1, SsimComponents::perChannel), 0.0); // anticorrelated
    // Width 0 fails the dimension check and returns −1.
    EXPECT_EQ(-1.0, ImageSsim(a, b, 0, 2, 1, SsimComponents::perChannel));
    EXPECT_EQ(-1.0, ImageSsim(nullptr, b, 3, 2, 1, SsimComponents::perChannel));
}

TEST(SsimDecoders, RefuseWhatDoesNotMatch) {
    const std::vector<unsigned char> gray = PhotoLike(1);
    LossyImage im;
    im.code = kCompressionJpeg;
    im.width = kW;
    im.height = kH;
    im.components = 1;
    im.samples = gray.data();
    std::vector<unsigned char> stream, out;
    double ssim = 0;
    // A one-component stream at quality 75, decoded below against several wrong layouts.
    ASSERT_TRUE(EncodeOnce(im, 75, stream, &ssim));
    EXPECT_TRUE(DecodeDctSamples(stream, kW, kH, 1, out));
    EXPECT_FALSE(DecodeDctSamples(stream, kW + 1, kH, 1, out)) << "wrong width";
    // A grey stream is not YCbCr, so it decodes to one component, which does not match 3.
    EXPECT_FALSE(DecodeDctSamples(stream, kW, kH, 3, out)) << "wrong component count";
    std::vector<unsigned char> cut(stream.begin(), stream.begin() + 20);
    // Only the first 20 bytes of the stream, which cannot decode to a 128x96 image.
    EXPECT_FALSE(DecodeDctSamples(cut, kW, kH, 1, out)) << "truncated";
    // The JPEG bytes are handed to the JP2 decoder, which fails to read them.
    EXPECT_FALSE(DecodeJpxSamples(stream, kW, kH, 1, out)) << "JPEG is no JP2";
}

} // namespace
