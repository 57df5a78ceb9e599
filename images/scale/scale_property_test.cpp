// The streaming resampler against a direct evaluation of the same fixed-point
// formulas over random images, sizes, filters, depths and layouts.
//
// The reference below evaluates every destination sample on its own: the
// weights of its column and of its row from the filter definitions, every
// source row of its window filtered horizontally, the weighted sum rounded.
// It has no ring, no pre-loading, no copies, no shared weight runs and no
// unrolled sums, so it checks that the streaming machinery reproduces the
// plain arithmetic exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scale.h"
#include "scale_test_support.h"

namespace {

using scale_test::Layout;
using scale_test::Output;

// Fixed-point 1.0 for weights, the same value as kWeightOne, so reference taps and resampler taps
// are on one scale and can be compared exactly.
constexpr int64_t kOne = 16384;

// Kernel value at x in destination-pixel units. The triangle is a tent of half-width 1. The
// Mitchell cubic is 8/9 at 0 and negative for 1 < |x| < 2, which is where ringing comes from. All
// other filters use the box, 1 on (-0.5, 0.5]; the 1e-7 margin lets a tap that lands on either
// edge only by float rounding still count.
double RefKernel(const std::string &filter, double x) {
    const double a = std::fabs(x);
    if (filter == "triangle") {
        return a < 1 ? 1 - a : 0;
    }
    if (filter == "mitchell") {
        if (a < 1) {
            return (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6;
        }
        if (a < 2) {
            return (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6;
        }
        return 0;
    }
    // box, LWbox, point and ptbox
    return (x + 1e-7 > -0.5 && x - 1e-7 <= 0.5) ? 1 : 0;
}

// Half-widths of the windows in destination pixels; RefTaps divides them by the scale to get
// source pixels. With "point" at 0, the window is just the source pixel under the centre, or the
// single-tap fallback when that pixel's kernel value is 0.
float RefSupport(const std::string &filter) {
    if (filter == "triangle")
        return 1.5f;
    if (filter == "mitchell")
        return 2.0f;
    if (filter == "LWbox")
        return 0.25f;
    if (filter == "point")
        return 0.0f;
    return 0.5f; // box, ptbox
}

// Taps of one destination pixel: source index -> weight.
struct Taps {
    // First source index of the window; w[m] belongs to source index first + m.
    int64_t first = 0;
    std::vector<int64_t> w;
    // Only set on the early return, where w stays empty.
    bool beyond = false; // centre beyond the source: no resampler
};

// Fallback window: the whole weight kOne on one source pixel, used whenever the filtered window is
// unusable.
Taps OneTap(int64_t at) {
    Taps t;
    t.first = at;
    t.w = {kOne};
    return t;
}

// Weights of destination pixel i, derived from the filter definitions. Example: triangle, n=8,
// s=0.5, i=1 gives c=3 and r=3, so the window is [0, 7). Kernel values at j=0..6 are 0, .25, .75,
// .75, .25, 0, 0, so f=2 and g=8192. Trimming the zero ends leaves first=1 and {2048, 6144, 6144,
// 2048}, which already sums to kOne.
Taps RefTaps(const std::string &filter, bool threePoints, int64_t n, float s, int64_t i) {
    Taps t;
    const double sd = s;
    const double c = (double(i) + 0.5) / sd;
    // A centre exactly on the far edge (c == n) is allowed and is clamped to pixel n-1 below. Only
    // centres past the edge are refused.
    if (c > double(n)) {
        t.beyond = true;
        return t;
    }
    const int64_t centre = std::min<int64_t>(int64_t(c), n - 1);
    // The support is converted to source pixels and clipped to [0, n-1]; last is exclusive. The
    // window can come out empty only when c == n and r == 0, as with "point" on the far edge, and
    // then the last pixel is taken.
    const double r = double(RefSupport(filter)) / sd;
    const double low = std::max(c - r, 0.0);
    const double high = c + r >= double(n) ? double(n - 1) : c + r;
    const int64_t first = int64_t(low);
    const int64_t last = int64_t(high + 1);
    if (first >= last) {
        return OneTap(centre);
    }
    // The "ptbox" rule for strong reductions: three points at c and c ± 1/(3s), each clamped into
    // the window, each worth kOne/3 = 5461. The leftover 1 goes to the middle point. Coinciding
    // points add their weights in one slot.
    if (threePoints) {
        const double third = 1 / (3 * sd);
        int64_t p[3];
        const double at[3] = {c - third, c, c + third};
        for (int m = 0; m < 3; ++m) {
            p[m] = std::min(std::max(int64_t(std::max(at[m], 0.0)), first), last - 1);
        }
        t.first = std::min({p[0], p[1], p[2]});
        t.w.assign(size_t(std::max({p[0], p[1], p[2]}) - t.first + 1), 0);
        for (int m = 0; m < 3; ++m) {
            t.w[size_t(p[m] - t.first)] += kOne / 3;
        }
        t.w[size_t(p[1] - t.first)] += kOne - 3 * (kOne / 3);
        return t;
    }
    // f normalises the kernel values so the weights sum to about kOne. When f is 0 every value is
    // 0, and the all-zero check below falls back to one tap.
    double f = 0;
    for (int64_t j = first; j < last; ++j) {
        f += RefKernel(filter, sd * (double(j) + 0.5 - c));
    }
    const double g = f == 0 ? double(kOne) : kOne / f;
    std::vector<int64_t> w;
    double magnitude = 0;
    for (int64_t j = first; j < last; ++j) {
        const double v = g * RefKernel(filter, sd * (double(j) + 0.5 - c));
        magnitude += std::fabs(v);
        // Truncation toward zero, so negative Mitchell lobes lose magnitude just as positive taps
        // do.
        w.push_back(int64_t(std::trunc(v)));
    }
    // When the absolute weights add up to more than twice kOne, the lobes are too large to trust
    // and a single tap is used.
    if (magnitude > 2.0 * kOne) {
        return OneTap(centre);
    }
    // Zero taps are trimmed at both ends, so first can move inward. A window that is all zeros
    // falls back to the centre pixel.
    int64_t a = 0;
    int64_t b = int64_t(w.size());
    while (a < b && w[size_t(a)] == 0)
        ++a;
    while (b > a && w[size_t(b - 1)] == 0)
        --b;
    if (a == b) {
        return OneTap(centre);
    }
    t.first = first + a;
    t.w.assign(w.begin() + a, w.begin() + b);
    int64_t sum = 0;
    for (int64_t v : t.w)
        sum += v;
    // The truncation loss goes to tap k, the centre pixel clamped into the window. Example: box
    // 3→1 gives three taps of 5461 with rest 1 on the middle tap, so {5461, 5462, 5461}. For an
    // even count the rest is split between k-1 and k, with the odd unit on k. When k is the first
    // tap, the k-1 half is dropped.
    const int64_t rest = kOne - sum;
    if (rest != 0) {
        const int64_t count = int64_t(t.w.size());
        const int64_t k = std::min(std::max(int64_t(c), t.first), t.first + count - 1);
        if (count % 2) {
            t.w[size_t(k - t.first)] += rest;
        } else {
            const int64_t half = rest / 2;
            if (k > t.first)
                t.w[size_t(k - 1 - t.first)] += half; // else lost
            t.w[size_t(k - t.first)] += rest - half;
        }
    }
    return t;
}

// dstWidth and dstHeight are the sizes expected from the resampler. The layout's own sizes can be
// 0 when scales give them.
struct Case {
    Layout layout;
    // The size the resampler must produce, whether the layout gave it or it follows from a scale.
    int dstWidth = 0; // the size the resampler must arrive at
    int dstHeight = 0;
    bool expectRefused = false;
};

// Everything that defines the case on one line, so a failure in the trace can be rebuilt by hand.
std::string Describe(const Case &c) {
    const Layout &l = c.layout;
    std::ostringstream o;
    o << l.filter << " " << l.srcWidth << "x" << l.srcHeight << " -> " << c.dstWidth << "x" << c.dstHeight << " (given "
      << l.dstWidth << "x" << l.dstHeight << ", scales " << l.xScale << "," << l.yScale << ") bits " << l.bitsPerSample
      << " comps " << l.components << " bpp " << l.InBpp() << "/" << l.OutBpp() << " rowbits " << l.InRowBits() << "/"
      << l.OutRowBits(c.dstWidth) << (l.callerBlock ? " caller block" : "");
    return o.str();
}

// Reads component k of pixel x in a source row. The bit position is x * InBpp + k * Offset. For
// 1-bit data bits are taken most significant first; for example, bit 10 is bit 5 from the bottom
// of byte 1.
int Sample(const Layout &l, const std::vector<uint8_t> &src, int64_t row, int k, int64_t x) {
    const uint8_t *p = src.data() + size_t(row) * l.InRowBytes();
    const int64_t bit = x * l.InBpp() + int64_t(k) * l.Offset();
    if (l.bitsPerSample == 8) {
        return p[bit / 8];
    }
    return (p[bit / 8] >> (7 - bit % 8)) & 1;
}

// The destination image by direct evaluation, rows packed like the
// resampler's, unused bits 0.
std::vector<std::vector<uint8_t>> Reference(const Case &c, const std::vector<uint8_t> &src) {
    const Layout &l = c.layout;
    // The scales are kept in float, the type ComputeWeights takes, so the reference windows are
    // built from the same value.
    const float sx = l.xScale > 0 ? float(l.xScale) : float(c.dstWidth) / float(l.srcWidth);
    const float sy = l.yScale > 0 ? float(l.yScale) : float(c.dstHeight) / float(l.srcHeight);
    std::string filter = l.filter;
    bool threePoints = false;
    // "ptbox" uses the three-point rule only when both axes reduce by 0.2 or more. Otherwise both
    // axes use the box; for example, sx=0.1 with sy=0.3 gives the box on both.
    if (filter == "ptbox") {
        if (sx > 0.2f || sy > 0.2f) {
            filter = "box";
        } else {
            threePoints = true;
        }
    }
    std::vector<Taps> cols;
    std::vector<Taps> rows;
    for (int x = 0; x < c.dstWidth; ++x)
        cols.push_back(RefTaps(filter, threePoints, l.srcWidth, sx, x));
    for (int y = 0; y < c.dstHeight; ++y)
        rows.push_back(RefTaps(filter, threePoints, l.srcHeight, sy, y));

    // The horizontal pass shifts by b and the vertical pass by 28 - b, 28 bits in all for the two
    // kOne factors. Where the split falls decides where truncation happens, so it affects the low
    // bit.
    const int b = l.bitsPerSample;
    // Horizontally filtered value of source row j, component k, column x.
    auto filtered = [&](int64_t j, int k, int x) {
        const Taps &t = cols[size_t(x)];
        int64_t sum = 0;
        // Ten-tap box windows add the samples first and scale the total by the first tap's weight
        // only.
        if (filter == "box" && t.w.size() == 10) {
            int64_t samples = 0;
            for (int64_t i = 0; i < 10; ++i)
                samples += Sample(l, src, j, k, t.first + i);
            sum = t.w[0] * samples;
        } else {
            for (size_t i = 0; i < t.w.size(); ++i)
                sum += t.w[i] * Sample(l, src, j, k, t.first + int64_t(i));
        }
        // Negative Mitchell sums clamp to 0 before the shift, so they cannot wrap.
        return std::max<int64_t>(sum, 0) >> b;
    };
    // Each row is zeroed to the output stride, rounded up to whole bytes, so padding and pixel
    // bits outside the components stay 0.
    const size_t stride = size_t(l.OutRowBits(c.dstWidth) + 7) / 8;
    std::vector<std::vector<uint8_t>> out;
    for (int y = 0; y < c.dstHeight; ++y) {
        std::vector<uint8_t> row(stride, 0);
        const Taps &v = rows[size_t(y)];
        for (int k = 0; k < l.components; ++k) {
            for (int x = 0; x < c.dstWidth; ++x) {
                int64_t acc = 0;
                for (size_t i = 0; i < v.w.size(); ++i)
                    acc += v.w[i] * filtered(v.first + int64_t(i), k, x);
                // Rounding is half up. Box 4→1 of {0,0,1,1}: the horizontal sum is 8192, >>8 gives
                // 32; acc = 16384*32, >>6 gives 8192; adding 8192 and shifting by 14 gives 1.
                // Mitchell overshoot is capped at (1 << b) - 1.
                int64_t value = acc <= 0 ? 0 : ((acc >> (14 - b)) + 8192) >> 14;
                value = std::min<int64_t>(value, (1 << b) - 1);
                const int64_t bit = int64_t(x) * l.OutBpp() + int64_t(k) * l.Offset();
                if (b == 8) {
                    row[size_t(bit / 8)] = uint8_t(value);
                } else if (value) {
                    row[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
                }
            }
        }
        out.push_back(row);
    }
    return out;
}

// Only the last pixel of each axis needs checking, because the centre grows with the index. The
// filter does not affect the check, so "point" serves.
bool AnyBeyond(const Case &c) {
    const Layout &l = c.layout;
    const float sx = l.xScale > 0 ? float(l.xScale) : float(c.dstWidth) / float(l.srcWidth);
    const float sy = l.yScale > 0 ? float(l.yScale) : float(c.dstHeight) / float(l.srcHeight);
    return (c.dstWidth > 0 && RefTaps("point", false, l.srcWidth, sx, c.dstWidth - 1).beyond) ||
           (c.dstHeight > 0 && RefTaps("point", false, l.srcHeight, sy, c.dstHeight - 1).beyond);
}

Case RandomCase(std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const char *const kFilters[] = {"box", "triangle", "mitchell", "LWbox", "point", "ptbox"};
    Case c;
    Layout &l = c.layout;
    l.filter = kFilters[pick(0, 5)];
    // A quarter of the cases are 1-bit, and those have a single component, since the resampler
    // refuses 1-bit with more.
    l.bitsPerSample = pick(0, 3) == 0 ? 1 : 8;
    l.components = l.bitsPerSample == 1 ? 1 : pick(1, 4);

    // Sizes: small reductions and enlargements each way, plus strong
    // reductions (long windows, ten-tap boxes, "ptbox" sampling).
    const int mode = pick(0, 3);
    auto size = [&](int src) {
        switch (mode) {
        case 0:
            return pick(1, src); // reduce
        case 1:
            return pick(src, 3 * src + 4); // enlarge
        case 2:
            return pick(1, std::max(1, src / 5)); // strong reduction
        default:
            return pick(1, 2 * src + 2); // anything
        }
    };
    // Strong reductions use sources of 30 to 140, so that dst ≤ src/5 still leaves room for long
    // windows.
    l.srcWidth = mode == 2 ? pick(30, 140) : pick(1, 40);
    l.srcHeight = mode == 2 ? pick(30, 140) : pick(1, 40);
    c.dstWidth = size(l.srcWidth);
    c.dstHeight = size(l.srcHeight);
    l.dstWidth = c.dstWidth;
    l.dstHeight = c.dstHeight;
    // One case in five derives its sizes from scales as round(s * src). A yScale of 0 means xScale
    // serves both axes, and it is then written into the layout so that Reference sees the scale
    // actually used.
    if (pick(0, 4) == 0) {
        // Sizes derived from scales, sometimes one scale for both axes.
        l.xScale = std::uniform_real_distribution<double>(0.05, 3.0)(rng);
        l.yScale = pick(0, 1) ? 0.0 : std::uniform_real_distribution<double>(0.05, 3.0)(rng);
        const float sx = float(l.xScale);
        const float sy = l.yScale > 0 ? float(l.yScale) : sx;
        c.dstWidth = int(double(sx) * l.srcWidth + 0.5);
        c.dstHeight = int(double(sy) * l.srcHeight + 0.5);
        if (l.yScale == 0)
            l.yScale = l.xScale; // what the resampler will use
        l.dstWidth = 0;
        l.dstHeight = 0;
        c.expectRefused = c.dstWidth < 1 || c.dstHeight < 1;
    }
    // Pixels and rows with room to spare; 8-bit components interleaved.
    const int unit = l.bitsPerSample == 8 ? 8 : 1;
    l.inBitsPerPixel = l.bitsPerSample * l.components + unit * pick(0, 2);
    l.outBitsPerPixel = l.bitsPerSample * l.components + unit * pick(0, 2);
    l.inRowBits = l.srcWidth * l.inBitsPerPixel + pick(0, 12);
    // dstWidth can be 0 in a refused case; max keeps the row size from going negative.
    l.outRowBits = std::max(c.dstWidth, 0) * l.outBitsPerPixel + pick(0, 12);
    // A caller's block of dstHeight / srcHeight + 1 rows is enough for
    // every filter but "mitchell" when the scales follow from the sizes.
    l.callerBlock = l.filter != "mitchell" && l.xScale == 0 && pick(0, 1) == 1;
    // A derived size that rounds up can put the last centre past the source, and the resampler
    // must refuse that too.
    if (!c.expectRefused) {
        c.expectRefused = AnyBeyond(c);
    }
    return c;
}

TEST(ScaleProperty, StreamingMatchesDirectEvaluation) {
    std::mt19937 rng(20261211);
    int compared = 0;
    // The seed is fixed, so all 500 cases are the same on every run.
    for (int n = 0; n < 500; ++n) {
        Case c = RandomCase(rng);
        const Layout &l = c.layout;
        std::vector<uint8_t> src(l.InRowBytes() * size_t(l.srcHeight));
        // Mostly smooth content with some noise and hard edges, so that the
        // sums land both on and off rounding boundaries.
        const int pattern = std::uniform_int_distribution<int>(0, 2)(rng);
        for (size_t i = 0; i < src.size(); ++i) {
            const uint32_t r = rng();
            // Three contents: random bytes, a ramp of i*7 mod 256, or black-and-white noise.
            src[i] = pattern == 0 ? uint8_t(r) : pattern == 1 ? uint8_t((i * 7) & 0xff) : uint8_t((r & 1) ? 255 : 0);
        }
        SCOPED_TRACE("case " + std::to_string(n) + ": " + Describe(c));
        // Refused cases call scale_init directly. A row size of at least one pixel keeps the
        // destination row argument valid, so only the case itself causes the refusal.
        if (c.expectRefused) {
            scale_state *s = scale_init(l.srcWidth, l.srcHeight, l.dstWidth, l.dstHeight, l.xScale, l.yScale,
                                        l.filter.c_str(), l.bitsPerSample, l.InBpp(), l.InRowBits(), l.bitsPerSample,
                                        l.OutBpp(), l.OutRowBits(std::max(c.dstWidth, 1)), l.components);
            EXPECT_EQ(s, nullptr);
            scale_free(s);
            continue;
        }
        // The rows must match byte for byte, padding bits included. The ASSERT stops at the first
        // row that differs.
        const Output got = scale_test::Resample(l, src, c.dstWidth, c.dstHeight);
        ASSERT_TRUE(got.created);
        const std::vector<std::vector<uint8_t>> want = Reference(c, src);
        ASSERT_EQ(got.rows.size(), want.size());
        for (size_t y = 0; y < want.size(); ++y) {
            ASSERT_EQ(got.rows[y], want[y]) << "destination row " << y;
        }
        ++compared;
    }
    // Guards against the generator drifting into mostly refused cases, which would leave little to
    // compare.
    EXPECT_GT(compared, 400) << "most random cases make a resampler";
}

} // namespace
