/*
 * Exercises the image choice functions on small hand-built inputs, each test driving one function
 * through a table of cases or a short list of calls: target size after downsampling, which
 * settings class an image falls in, which compression code is written, which resample filter is
 * used, how Decode arrays are read, and how a /ColorSpace entry is classified. Every options value
 * starts from Class, and a case then overrides the one field it is about. The colour space cases
 * build their objects in memory with the reading core's types, so no file is read.
 */
#include "image_choice.h"
#include "compression_codes.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>
#include <XRef.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Every field the choice functions read is set here: downsampling and encoding switched on, box
// filter, quality 50 for JPEG and JPX, Flate level 9. Only compression, resolution and threshold
// vary with the arguments.
ImageClassOptions Class(int compression, double resolution = 72, double threshold = 1.5) {
    ImageClassOptions c{};
    c.downsample = true;
    c.resampleFilter = "box";
    c.encode = true;
    c.compression = compression;
    c.resolution = resolution;
    c.downsampleThreshold = threshold;
    c.jpegQuality = 50;
    c.jpxQuality = 50;
    c.flateLevel = 9;
    return c;
}

// hd and vd are the resolutions the image is drawn at on each axis, with -1 for an image that is
// never drawn; resampled, newWidth and newHeight are the expected result.
struct SizeCase {
    const char *what;
    bool downsample;
    double threshold;
    int width, height;
    double hd, vd;
    bool resampled;
    int64_t newWidth, newHeight;
};

TEST(ImageChoice, TargetSize) {
    const SizeCase cases[] = {
        {"300 dpi goes to 72 dpi, truncated", true, 1.5, 1000, 500, 300, 300, true, 240, 120},
        {"108 dpi is not above 108.5", true, 1.5, 1000, 500, 108, 108, false, 1000, 500},
        {"108.6 dpi is above 108.5", true, 1.5, 1000, 500, 108.6, 108.6, true, 662, 331},
        {"each axis its own factor: narrower and taller", true, 1.5, 600, 100, 300, 50, true, 144, 144},
        {"one pixel wide stays one pixel wide", true, 1.5, 1, 900, 300, 300, true, 1, 216},
        {"tiny result becomes one pixel", true, 1.5, 3, 3, 3000, 3000, true, 1, 1},
        {"never drawn is never resampled", true, 1.5, 1000, 500, -1, -1, false, 1000, 500},
        {"downsampling switched off", false, 1.5, 1000, 500, 300, 300, false, 1000, 500},
        {"threshold below 1 enlarges", true, 0.5, 100, 100, 60, 60, true, 120, 120},
    };
    for (const SizeCase &c : cases) {
        ImageClassOptions cls = Class(kCompressionDeflate, 72, c.threshold);
        cls.downsample = c.downsample;
        // w and h start at 0, so the cases that are not resampled show that the original width and
        // height are still written out.
        int64_t w = 0, h = 0;
        EXPECT_EQ(ChooseTargetSize(cls, c.width, c.height, c.hd, c.vd, &w, &h), c.resampled) << c.what;
        EXPECT_EQ(w, c.newWidth) << c.what;
        EXPECT_EQ(h, c.newHeight) << c.what;
    }
}

TEST(ImageChoice, SettingsClass) {
    RunSettings s{};
    s.mono = Class(kCompressionCcittFax4);
    s.gray = Class(kCompressionJpeg);
    s.color = Class(kCompressionJpeg2000);
    // ChooseImageClass returns a reference to one of the three members, so identity is checked by
    // address: 1-bit images are mono even when indexed, 8-bit single-component non-indexed images
    // are gray, and everything else here is colour.
    EXPECT_EQ(&ChooseImageClass(s, 1, 1, false), &s.mono);
    EXPECT_EQ(&ChooseImageClass(s, 1, 1, true), &s.mono) << "1-bit indexed is mono";
    EXPECT_EQ(&ChooseImageClass(s, 8, 1, false), &s.gray);
    EXPECT_EQ(&ChooseImageClass(s, 8, 1, true), &s.color) << "8-bit indexed is color";
    EXPECT_EQ(&ChooseImageClass(s, 8, 3, false), &s.color);
    EXPECT_EQ(&ChooseImageClass(s, 8, 4, false), &s.color);
}

struct CodeCase {
    const char *what;
    int classCode;
    bool encode;
    CompressionInputs in;
    int expected;
};

// Optional arguments default to a plain image that has no palette, is not the target of a soft
// mask and has no colour key mask.
CompressionInputs In(int bits, int n, int64_t w, int64_t h, bool indexed = false, bool maskTarget = false,
                     bool colorKey = false) {
    CompressionInputs in;
    in.bits = bits;
    in.components = n;
    in.width = w;
    in.height = h;
    in.indexed = indexed;
    in.maskTarget = maskTarget;
    in.colorKeyMask = colorKey;
    return in;
}

// The table pins the code each case must get: tiny images (8x8) are written uncompressed while
// 9x10 keeps its code, a 50x500 JPX becomes DCT while 64x64 stays JPX, JPX and DCT fall back to
// Flate for component counts they cannot take, and palettes, soft masks, colour keys and a
// 40000-wide fax row also fall back to Flate.
TEST(ImageChoice, CompressionCode) {
    const CodeCase cases[] = {
        {"class code kept", kCompressionJpeg, true, In(8, 3, 200, 200), kCompressionJpeg},
        {"encode off writes none", kCompressionJpeg, false, In(8, 3, 200, 200), kCompressionNone},
        {"8x8 with Flate is written uncompressed", kCompressionDeflate, true, In(8, 3, 8, 8), kCompressionNone},
        {"9x10 keeps its code", kCompressionDeflate, true, In(8, 3, 9, 10), kCompressionDeflate},
        {"50x500 JPX becomes DCT", kCompressionJpeg2000, true, In(8, 3, 50, 500), kCompressionJpeg},
        {"64x64 JPX stays JPX", kCompressionJpeg2000, true, In(8, 3, 64, 64), kCompressionJpeg2000},
        {"JPX with 2 components is Flate", kCompressionJpeg2000, true, In(8, 2, 100, 100), kCompressionDeflate},
        {"DCT with 5 components is Flate", kCompressionJpeg, true, In(8, 5, 100, 100), kCompressionDeflate},
        {"indexed with DCT is Flate", kCompressionJpeg, true, In(8, 1, 100, 100, true), kCompressionDeflate},
        {"indexed with none stays none", kCompressionNone, true, In(8, 1, 100, 100, true), kCompressionNone},
        {"soft mask with DCT is Flate", kCompressionJpeg, true, In(8, 1, 100, 100, false, true), kCompressionDeflate},
        {"40000-wide CCITT is Flate", kCompressionCcittFax4, true, In(1, 1, 40000, 20), kCompressionDeflate},
        {"32000-wide CCITT stays CCITT", kCompressionCcittFax3, true, In(1, 1, 32000, 20), kCompressionCcittFax3},
        {"colour key with DCT is Flate", kCompressionJpeg, true, In(8, 3, 100, 100, false, false, true),
         kCompressionDeflate},
        {"colour key with G4 is Flate", kCompressionCcittFax4, true, In(1, 1, 100, 100, false, false, true),
         kCompressionDeflate},
        {"colour key with LZW stays LZW", kCompressionLzw, true, In(8, 3, 100, 100, false, false, true),
         kCompressionLzw},
    };
    for (const CodeCase &c : cases) {
        // The class supplies the code and the encode switch; the rest of the decision comes from
        // the CompressionInputs of the case.
        ImageClassOptions cls = Class(c.classCode);
        cls.encode = c.encode;
        EXPECT_EQ(ChooseCompression(cls, c.in), c.expected) << c.what;
    }
}

TEST(ImageChoice, ResampleFilter) {
    const ImageClassOptions cls = Class(kCompressionJpeg);
    // The second argument marks an indexed image and the third a colour key mask; any of these, or
    // 1-bit depth, gives "point", otherwise the class's own "box" filter is returned.
    EXPECT_STREQ(ChooseResampleFilter(cls, 1, false, false), "point");
    EXPECT_STREQ(ChooseResampleFilter(cls, 8, true, false), "point");
    EXPECT_STREQ(ChooseResampleFilter(cls, 8, false, true), "point") << "colour key samples stay exact";
    EXPECT_STREQ(ChooseResampleFilter(cls, 8, false, false), "box");
}

TEST(ImageChoice, DecodePairs) {
    // The second argument is the component count n; DecodeIsDefault wants each of the first n
    // pairs to be 0,1, and DecodeIsInversion wants each to be 1,0.
    EXPECT_TRUE(DecodeIsDefault({0, 1, 0, 1, 0, 1}, 3));
    EXPECT_FALSE(DecodeIsDefault({0, 1, 1, 0, 0, 1}, 3));
    EXPECT_TRUE(DecodeIsDefault({0, 1, 5, 7}, 1)) << "only the first 2n numbers count";
    EXPECT_TRUE(DecodeIsInversion({1, 0, 1, 0, 1, 0, 1, 0}, 4));
    EXPECT_FALSE(DecodeIsInversion({1, 0, 0, 1}, 2));
    // A range that is neither 0,1 nor 1,0 is not an inversion either.
    EXPECT_FALSE(DecodeIsInversion({0, 100, -128, 127, -128, 127}, 3));
}

// Colour space values built in memory, as the reading core gives them.
Object Name(const char *n) { return Object(objName, n); }

// The Array is made with a null XRef and filled by moving each item in, so the vector is left
// holding moved-from objects.
Object ArrayOf(std::vector<Object> items) {
    auto *a = new Array(nullptr);
    for (Object &o : items)
        a->add(std::move(o));
    return Object(a);
}

// Only the profile stream's dictionary matters to the classifier; the data is zero bytes long. The
// static array keeps the pointer handed to MemStream valid beyond the call, and n of 0 leaves /N
// out.
Object Profile(int n) {
    auto *d = new Dict(static_cast<XRef *>(nullptr));
    if (n > 0)
        d->add("N", Object(n));
    static const char kNoData[] = "";
    return Object(static_cast<Stream *>(new MemStream(kNoData, 0, 0, Object(d))));
}

struct SpaceCase {
    const char *what;
    // The entry is created fresh by each call, so every loop pass adds its own objects to its own
    // dictionary.
    std::function<Object()> make; // null: no /ColorSpace
    bool imageMask;
    ColorSpaceVerdict verdict;
    int n;
    bool indexed;
    bool deviceN;
};

TEST(ImageChoice, ColorSpaceClassification) {
    const SpaceCase cases[] = {
        {"DeviceGray", [] { return Name("DeviceGray"); }, false, ColorSpaceVerdict::usable, 1, false, false},
        {"empty array", [] { return ArrayOf({}); }, false, ColorSpaceVerdict::unusable, 0, false, false},
        {"CalRGB array",
         [] {
             std::vector<Object> v;
             v.push_back(Name("CalRGB"));
             // An empty CalRGB parameter dictionary is enough for three components.
             v.push_back(Object(new Dict(static_cast<XRef *>(nullptr))));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::usable, 3, false, false},
        {"Lab", [] { return Name("Lab"); }, false, ColorSpaceVerdict::usable, 3, false, false},
        {"DeviceCMYK", [] { return Name("DeviceCMYK"); }, false, ColorSpaceVerdict::usable, 4, false, false},
        {"Indexed",
         [] {
             std::vector<Object> v;
             v.push_back(Name("Indexed"));
             v.push_back(Name("DeviceRGB"));
             // Base space DeviceRGB with high value 255: the image still has one component per
             // pixel, which is the palette index.
             v.push_back(Object(255));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::usable, 1, true, false},
        {"ICCBased N 1",
         [] {
             std::vector<Object> v;
             v.push_back(Name("ICCBased"));
             v.push_back(Profile(1));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::usable, 1, false, false},
        {"ICCBased N 4",
         [] {
             std::vector<Object> v;
             v.push_back(Name("ICCBased"));
             v.push_back(Profile(4));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::usable, 4, false, false},
        {"ICCBased without N",
         [] {
             std::vector<Object> v;
             v.push_back(Name("ICCBased"));
             v.push_back(Profile(0));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::unusable, 0, false, false},
        {"Separation",
         [] {
             std::vector<Object> v;
             v.push_back(Name("Separation"));
             // A Separation has a single colorant whatever its alternate space, so the expected
             // count is 1.
             v.push_back(Name("Spot"));
             v.push_back(Name("DeviceCMYK"));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::usable, 1, false, false},
        {"DeviceN of 2",
         [] {
             std::vector<Object> names;
             names.push_back(Name("Cyan"));
             names.push_back(Name("Spot"));
             std::vector<Object> v;
             v.push_back(Name("DeviceN"));
             // The count of a DeviceN comes from the length of its colorant array, here 2.
             v.push_back(ArrayOf(std::move(names)));
             v.push_back(Name("DeviceCMYK"));
             return ArrayOf(std::move(v));
         },
         false, ColorSpaceVerdict::usable, 2, false, true},
        {"DeviceN as a name", [] { return Name("DeviceN"); }, false, ColorSpaceVerdict::badDeviceN, 0, false, false},
        {"Pattern", [] { return Name("Pattern"); }, false, ColorSpaceVerdict::unsupported, 0, false, false},
        {"no colour space", nullptr, false, ColorSpaceVerdict::unusable, 0, false, false},
        {"image mask ignores its colour space", nullptr, true, ColorSpaceVerdict::usable, 1, false, false},
    };
    for (const SpaceCase &c : cases) {
        // A new dictionary per case, with no /ColorSpace at all when make is null.
        Dict dict(static_cast<XRef *>(nullptr));
        if (c.make)
            dict.add("ColorSpace", c.make());
        ImageColorSpace cs;
        EXPECT_EQ(ClassifyColorSpace(&dict, c.imageMask, &cs), c.verdict) << c.what;
        // The ImageColorSpace fields are compared only for usable verdicts; nothing is asserted
        // about them otherwise.
        if (c.verdict == ColorSpaceVerdict::usable) {
            EXPECT_EQ(cs.components, c.n) << c.what;
            EXPECT_EQ(cs.indexed, c.indexed) << c.what;
            EXPECT_EQ(cs.deviceN, c.deviceN) << c.what;
        }
    }
    // Even though Pattern is refused, the space's name must still be filled in, as the message
    // that reports the refusal reads it.
    Dict pattern(static_cast<XRef *>(nullptr));
    pattern.add("ColorSpace", Name("Pattern"));
    ImageColorSpace cs;
    ClassifyColorSpace(&pattern, false, &cs);
    EXPECT_EQ(cs.name, "Pattern") << "the refusal message names the space";
}

} // namespace
