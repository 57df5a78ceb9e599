// Splitting synthetic scans: which pages split, and whether the layers hold
// what they should (the marks in the mask, paper in the background, the
// marks' colours in the foreground or as the one flat colour).
#include <gtest/gtest.h>

#include <string>

#include "layer_encode.h"
#include "scan_fixture.h"
#include "scan_layers.h"

namespace {

using mrctest::MakeScan;
using mrctest::Rect;
using mrctest::Rgb;
using mrctest::Scan;
using mrctest::ScanSpec;

constexpr Rgb kBlack{25, 25, 30};
constexpr Rgb kRed{200, 30, 30};

bool MaskBit(const ScanLayers &l, int x, int y) {
    const size_t rowBytes = (size_t(l.maskWidth) + 7) / 8;
    return (l.mask[rowBytes * y + x / 8] >> (7 - x % 8)) & 1;
}

ScanImage ImageOf(const Scan &s, double dpi = 300) {
    ScanImage im;
    im.width = s.width;
    im.height = s.height;
    im.components = s.components;
    im.samples = s.samples.data();
    im.dpi = dpi;
    return im;
}

struct SplitCase {
    const char *what;
    ScanSpec spec;
    bool splits;
    const char *reason; // part of the refusal text when it does not split
    bool flat;
};

std::vector<SplitCase> Cases() {
    std::vector<SplitCase> cases;
    ScanSpec mixed;
    mixed.inks = {kBlack, kBlack, kRed};
    mixed.photo = true;
    cases.push_back({"black and red text with a photo", mixed, true, "", false});
    ScanSpec black;
    black.inks = {kBlack};
    cases.push_back({"black text only", black, true, "", true});
    ScanSpec grayText = black;
    grayText.components = 1;
    cases.push_back({"gray scan of black text", grayText, true, "", true});
    ScanSpec photo;
    photo.photo = true;
    photo.photoArea = Rect{0, 0, 1200, 1500};
    cases.push_back({"photo only", photo, false, "photo", false});
    ScanSpec blank;
    cases.push_back({"blank paper", blank, false, "too little", false});
    ScanSpec heavy = black;
    heavy.block = Rect{0, 0, 1200, 1500};
    cases.push_back({"a dense pattern over the page", heavy, false, "too much", false});
    ScanSpec tiny = black;
    tiny.width = 60;
    tiny.height = 60;
    cases.push_back({"too small", tiny, false, "too small", false});
    return cases;
}

TEST(SplitScan, DecidesWhichPagesSplit) {
    for (const SplitCase &c : Cases()) {
        SCOPED_TRACE(c.what);
        const Scan scan = MakeScan(c.spec);
        ScanLayers layers;
        std::string why;
        const bool split = SplitScan(ImageOf(scan), 288, 360, &layers, &why);
        EXPECT_EQ(split, c.splits) << why << " (coverage " << layers.coverage << ", kept " << layers.keptShare << ")";
        if (!c.splits) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            continue;
        }
        if (!split)
            continue;
        EXPECT_EQ(layers.flat, c.flat);
        EXPECT_EQ(layers.maskWidth, scan.width);
        EXPECT_EQ(layers.maskHeight, scan.height);
        EXPECT_EQ(layers.background.width, 288);
        EXPECT_EQ(layers.background.height, 360);
        EXPECT_EQ(layers.background.components, scan.components);
        if (!c.flat) {
            EXPECT_EQ(layers.foreground.width, 288 / kForegroundDivisor);
            EXPECT_EQ(layers.foreground.height, 360 / kForegroundDivisor);
        }
    }
}

// The mask holds the strokes and little else; the photo stays out of it.
TEST(SplitScan, MaskFollowsTheStrokes) {
    ScanSpec spec;
    spec.inks = {kBlack, kRed};
    spec.photo = true;
    const Scan scan = MakeScan(spec);
    ScanLayers layers;
    std::string why;
    ASSERT_TRUE(SplitScan(ImageOf(scan), 288, 360, &layers, &why)) << why;
    long strokes = 0, strokesMasked = 0, paper = 0, paperMasked = 0, photo = 0, photoMasked = 0;
    for (int y = 0; y < scan.height; ++y)
        for (int x = 0; x < scan.width; ++x) {
            const bool ink = scan.ink[size_t(y) * scan.width + x];
            const bool masked = MaskBit(layers, x, y);
            if (ink) {
                ++strokes;
                strokesMasked += masked;
            } else if (spec.photoArea.Contains(x, y)) {
                ++photo;
                photoMasked += masked;
            } else {
                ++paper;
                paperMasked += masked;
            }
        }
    ASSERT_GT(strokes, 0);
    EXPECT_GT(double(strokesMasked) / strokes, 0.95) << "strokes in the mask";
    EXPECT_LT(double(paperMasked) / paper, 0.02) << "paper in the mask";
    EXPECT_LT(double(photoMasked) / photo, 0.01) << "photo texture in the mask";
}

// Under the text the background shows paper, not ink; the foreground
// carries red where the red line is and dark where the black line is.
TEST(SplitScan, LayersCarryPaperAndInkColours) {
    ScanSpec spec;
    spec.inks = {kBlack, kRed};
    const Scan scan = MakeScan(spec);
    ScanLayers layers;
    std::string why;
    ASSERT_TRUE(SplitScan(ImageOf(scan), 288, 360, &layers, &why)) << why;
    ASSERT_FALSE(layers.flat);
    // Background cells over the text area: all close to the paper.
    const LayerRaster &bg = layers.background;
    int darkCells = 0, cells = 0;
    for (int y = spec.text.y * bg.height / scan.height; y < (spec.text.y + spec.text.h) * bg.height / scan.height; ++y)
        for (int x = spec.text.x * bg.width / scan.width; x < (spec.text.x + spec.text.w) * bg.width / scan.width;
             ++x) {
            const unsigned char *p = &bg.samples[(size_t(y) * bg.width + x) * 3];
            ++cells;
            darkCells += (p[0] < 180 || p[1] < 170 || p[2] < 150);
        }
    EXPECT_LT(darkCells, cells / 100) << "ink left in the background";
    // Lines alternate black and red, 48 px apart from the text's top: the
    // middle of line 0 is black, of line 1 red.
    const LayerRaster &fg = layers.foreground;
    auto colourAt = [&](int sy) {
        const int y = (sy + 14) * fg.height / scan.height;
        const int x = fg.width / 2;
        const unsigned char *p = &fg.samples[(size_t(y) * fg.width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    const Rgb blackLine = colourAt(spec.text.y);
    const Rgb redLine = colourAt(spec.text.y + 48 * 2 + 48); // line 3 is red
    EXPECT_LT(blackLine.r, 110);
    EXPECT_LT(blackLine.g, 110);
    EXPECT_GT(redLine.r, 140);
    EXPECT_LT(redLine.g, 110);
}

TEST(SplitScan, FlatColourIsTheInk) {
    ScanSpec spec;
    spec.inks = {kBlack};
    const Scan scan = MakeScan(spec);
    ScanLayers layers;
    std::string why;
    ASSERT_TRUE(SplitScan(ImageOf(scan), 288, 360, &layers, &why)) << why;
    ASSERT_TRUE(layers.flat);
    EXPECT_TRUE(layers.foreground.samples.empty());
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(layers.flatColor[c], 110) << "channel " << c;
}

// A scan finer than kMaxMaskDpi gets a coarser mask: 1250 dpi halves it.
TEST(SplitScan, FineScanGetsAMaskOfAtMostTheReducedResolutionTimesTwo) {
    ScanSpec spec;
    spec.inks = {kBlack};
    const Scan scan = MakeScan(spec);
    ScanLayers layers;
    std::string why;
    ASSERT_TRUE(SplitScan(ImageOf(scan, 1250), 288, 360, &layers, &why)) << why;
    EXPECT_EQ(layers.maskWidth, scan.width / 2);
    EXPECT_EQ(layers.maskHeight, scan.height / 2);
    EXPECT_EQ(layers.mask.size(), size_t((scan.width / 2 + 7) / 8) * (scan.height / 2));
    ASSERT_TRUE(SplitScan(ImageOf(scan, 1200), 288, 360, &layers, &why)) << why;
    EXPECT_EQ(layers.maskWidth, scan.width) << "at kMaxMaskDpi the mask keeps the scan's resolution";
}

// The mask codes with the image path's Group 4 encoder into far fewer
// bytes than it has pixels; every layer codes with the class's filter.
TEST(LayerEncode, CodesMaskAndLayersWithTheClassFilter) {
    ScanSpec spec;
    spec.inks = {kBlack, kRed};
    const Scan scan = MakeScan(spec);
    ScanLayers layers;
    std::string why;
    ASSERT_TRUE(SplitScan(ImageOf(scan), 288, 360, &layers, &why)) << why;
    EncodedLayer mask;
    ASSERT_TRUE(EncodeMask(layers, &mask));
    EXPECT_EQ(LayerFilterName(mask), "CCITTFaxDecode");
    EXPECT_LT(mask.bytes.size(), layers.mask.size() / 4);
    RunSettings settings{}; // no colour transform, no SSIM floor or target
    struct Case {
        int compression;
        const char *filter;
    };
    for (const Case c : {Case{kCompressionJpeg, "DCTDecode"}, Case{kCompressionJpeg2000, "JPXDecode"},
                         Case{kCompressionDeflate, "FlateDecode"}, Case{kCompressionLzw, "FlateDecode"}}) {
        SCOPED_TRACE(c.filter);
        ImageClassOptions cls{};
        cls.encode = true;
        cls.compression = c.compression;
        cls.jpegQuality = 60;
        cls.jpxQuality = 30;
        cls.flateLevel = 9;
        EncodedLayer out;
        ASSERT_TRUE(EncodeLayer(layers.background, cls, settings, "DeviceRGB", &out));
        EXPECT_EQ(LayerFilterName(out), c.filter);
        EXPECT_FALSE(out.bytes.empty());
        EXPECT_LT(out.bytes.size(), layers.background.samples.size());
    }
}

} // namespace
