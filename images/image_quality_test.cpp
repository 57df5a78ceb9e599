// The quality search: a target picks the lowest quality that reaches it
// within the encode budget, a floor raises the quality of an encode under it
// and says when that was not enough.
#include "image_quality.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compression_codes.h"

namespace {

// With 8x8 windows stepped by 4, a 96x80 plane gives 23 x 19 = 437 SSIM windows, and no extra edge
// window is needed on either side.
constexpr int kW = 96;
constexpr int kH = 80;

// Smooth content (gradients) with `noise` levels of pseudo-random texture.
std::vector<unsigned char> Picture(int n, int noise) {
    std::vector<unsigned char> p(static_cast<size_t>(kW) * kH * n);
    uint32_t seed = 777;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < n; ++c) {
                // Linear congruential step from a fixed seed, so every run builds the same samples
                // and the case bounds stay meaningful.
                seed = seed * 1664525u + 1013904223u;
                // Noise of 2 gives (seed >> 8) % 5 − 2, one of −2..2; noise 0 adds nothing.
                const int r = noise > 0 ? static_cast<int>((seed >> 8) % (2 * noise + 1)) - noise : 0;
                // Channel 0 rises 2 per column, channel 1 by 3 per row, channel 2 along the
                // diagonal; at y = 79 channel 1 reaches 257 before noise and is clamped to 255.
                const int v = (c == 0 ? 2 * x : c == 1 ? 3 * y : x + y) + 20 + r;
                p[(static_cast<size_t>(y) * kW + x) * n + c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
            }
        }
    }
    return p;
}

LossyImage Image(int code, int n, const std::vector<unsigned char> &p) {
    LossyImage im;
    im.code = code;
    im.width = kW;
    im.height = kH;
    im.components = n;
    // im only points at p's bytes, so p must outlive every encode of im.
    im.samples = p.data();
    // Three components are coded as YCbCr and compared on luma; one component is compared on its
    // own channel.
    im.colorTransform = n == 3;
    im.colorSpaceName = n == 1 ? "DeviceGray" : "DeviceRGB";
    im.compare = n == 3 ? SsimComponents::luma : SsimComponents::perChannel;
    return im;
}

struct SearchCase {
    const char *name;
    int code;
    int noise;
    QualityGoal goal;
    // Expectations.
    int lowestQuality, highestQuality; // the chosen quality lies in between
    int maxEncodes;
    bool underFloor;
    const char *noteHas; // "" for no note
};

// Each case runs for both 1 and 3 components, so quality bounds are ranges; floor cases allow 4
// encodes, one plus kFloorMaxRetries, and target cases allow kTargetMaxEncodes.
const SearchCase kCases[] = {
    {"no goals: one encode at the setting", kCompressionJpeg, 10, {60, 0, 0}, 60, 60, 1, false, ""},
    {"reachable target lowers the quality",
     kCompressionJpeg,
     2,
     {75, 0, 0.90},
     5,
     74,
     5,
     false,
     "reaches the SSIM target"},
    {"unreachable target keeps the setting", kCompressionJpeg, 60, {40, 0, 0.999}, 40, 40, 1, false, "is not reached"},
    {"floor met at the setting: no retry", kCompressionJpeg, 2, {75, 0.5, 0}, 75, 75, 1, false, ""},
    {"floor raises the quality", kCompressionJpeg, 40, {10, 0.80, 0}, 11, 95, 4, false, "raised from quality 10"},
    {"floor out of reach: stops at 95", kCompressionJpeg, 60, {60, 0.9999, 0}, 95, 95, 4, true, "under the floor"},
    {"target and floor together", kCompressionJpeg, 2, {80, 0.85, 0.92}, 5, 80, 5, false, ""},
    {"JPEG 2000 target", kCompressionJpeg2000, 2, {90, 0, 0.5}, 5, 90, 5, false, ""},
    {"JPEG 2000 floor doubles the budget up to 99",
     kCompressionJpeg2000,
     60,
     {20, 0.9999, 0},
     99,
     99,
     4,
     true,
     "under the floor"},
};

TEST(QualitySearch, TargetAndFloor) {
    for (const SearchCase &c : kCases) {
        for (int n : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " components");
            const std::vector<unsigned char> p = Picture(n, c.noise);
            const LossyImage im = Image(c.code, n, p);
            LossyResult r;
            ASSERT_TRUE(EncodeLossy(im, c.goal, &r));
            EXPECT_GE(r.quality, c.lowestQuality);
            EXPECT_LE(r.quality, c.highestQuality);
            EXPECT_GE(r.encodes, 1);
            EXPECT_LE(r.encodes, c.maxEncodes);
            EXPECT_EQ(r.underFloor, c.underFloor) << "SSIM " << r.ssim;
            // A non-empty noteHas asks for that text somewhere in the note.
            if (*c.noteHas) {
                EXPECT_NE(r.note.find(c.noteHas), std::string::npos) << r.note;
            } else if (c.goal.target == 0 && c.goal.floor == 0) {
                // Only a run with neither goal must leave the note empty; cases with goals and no
                // expected text leave it unchecked.
                EXPECT_EQ(r.note, "");
            }
            // Only a lowered quality must reach the target; when no quality does, the setting is
            // kept and may miss it.
            if (c.goal.target > 0 && r.quality < c.goal.quality) {
                EXPECT_GE(r.ssim, c.goal.target) << "a lowered quality reaches the target";
            }
            if (c.goal.floor > 0 && !r.underFloor) {
                EXPECT_GE(r.ssim, c.goal.floor);
            }
            // The stream kept is the encode at the reported quality, with
            // the SSIM reported.
            std::vector<unsigned char> again;
            double ssim = 0;
            // Re-encoding at the reported quality must give the same bytes and SSIM, which needs
            // the encoder to be deterministic for the same samples and quality.
            ASSERT_TRUE(EncodeOnce(im, r.quality, again, &ssim));
            EXPECT_EQ(again, r.stream);
            EXPECT_DOUBLE_EQ(ssim, r.ssim);
        }
    }
}

// Bisection finds a quality whose next lower one misses the target, when the
// budget allows pinning it down (the range 5..20 needs at most five encodes).
TEST(QualitySearch, TargetIsTheLowestQualityThatReachesIt) {
    const std::vector<unsigned char> p = Picture(1, 8);
    const LossyImage im = Image(kCompressionJpeg, 1, p);
    std::vector<unsigned char> s;
    double at5 = 0, at20 = 0;
    ASSERT_TRUE(EncodeOnce(im, 5, s, &at5));
    ASSERT_TRUE(EncodeOnce(im, 20, s, &at20));
    ASSERT_LT(at5, at20);
    // Halfway between the two scores, so quality 5 misses it and quality 20 reaches it, and the
    // answer lies between.
    const double target = (at5 + at20) / 2;
    LossyResult r;
    ASSERT_TRUE(EncodeLossy(im, QualityGoal{20, 0, target}, &r));
    EXPECT_LE(r.encodes, kTargetMaxEncodes);
    EXPECT_GE(r.ssim, target);
    double below = 0;
    // The quality just below the chosen one must miss the target.
    ASSERT_TRUE(EncodeOnce(im, r.quality - 1, s, &below));
    EXPECT_LT(below, target) << "quality " << r.quality - 1 << " reaches it too";
}

TEST(QualitySearch, RefusesWhatItCannotEncode) {
    const std::vector<unsigned char> p = Picture(1, 0);
    // Deflate is not a lossy code, so the call is refused.
    LossyImage im = Image(kCompressionDeflate, 1, p);
    LossyResult r;
    EXPECT_FALSE(EncodeLossy(im, QualityGoal{}, &r)) << "not a lossy code";
    im = Image(kCompressionJpeg, 1, p);
    im.samples = nullptr;
    EXPECT_FALSE(EncodeLossy(im, QualityGoal{}, &r));
    // Five interleaved components exceed the DCT limit of four.
    im = Image(kCompressionJpeg, 5, p);
    EXPECT_FALSE(EncodeLossy(im, QualityGoal{}, &r)) << "DCT takes at most 4 components";
}

} // namespace
