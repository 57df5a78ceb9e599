/*
 * Turns values from an image's dictionary into decisions for the image path. ClassifyColorSpace is
 * the only part that reads the reading core's objects; it gives the component count and indexed
 * and DeviceN flags. Those values are among the inputs of ChooseImageClass, whose class options
 * then drive the size, compression and filter choices. The choosers and decode checks touch
 * nothing but their arguments, share no state and need no call order.
 */
#include "image_choice.h"
#include "compression_codes.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>

#include <cmath>

namespace {

// Colour components of a DeviceN space are bounded by the PDF limit.
constexpr int kMaxDeviceNComponents = 32;

bool Is(const std::string &name, const char *what) { return name == what; }

} // namespace

ColorSpaceVerdict ClassifyColorSpace(Dict *dict, bool imageMask, ImageColorSpace *out) {
    *out = ImageColorSpace{};
    if (imageMask) {
        out->name = "DeviceGray";
        out->components = 1;
        return ColorSpaceVerdict::usable;
    }
    Object cs = dict->lookup("ColorSpace");
    Object first;
    if (cs.isName()) {
        out->name = cs.getName();
    } else if (cs.isArray() && cs.arrayGetLength() >= 1) {
        first = cs.arrayGet(0);
        if (!first.isName())
            return ColorSpaceVerdict::unusable;
        out->name = first.getName();
    } else {
        return ColorSpaceVerdict::unusable;
    }
    const std::string &name = out->name;
    if (Is(name, "DeviceGray") || Is(name, "CalGray")) {
        out->components = 1;
    } else if (Is(name, "DeviceRGB") || Is(name, "CalRGB") || Is(name, "Lab")) {
        out->components = 3;
    } else if (Is(name, "DeviceCMYK")) {
        out->components = 4;
    } else if (Is(name, "Indexed")) {
        out->components = 1;
        out->indexed = true;
    } else if (Is(name, "ICCBased")) {
        if (!cs.isArray() || cs.arrayGetLength() < 2)
            return ColorSpaceVerdict::unusable;
        Object profile = cs.arrayGet(1);
        if (!profile.isStream() || !profile.streamGetDict())
            return ColorSpaceVerdict::unusable;
        // The count comes only from the profile's /N; any value but 1, 3 or 4 is refused rather
        // than guessed.
        Object nObj = profile.streamGetDict()->lookup("N");
        if (!nObj.isInt())
            return ColorSpaceVerdict::unusable;
        const int n = nObj.getInt();
        if (n != 1 && n != 3 && n != 4)
            return ColorSpaceVerdict::unusable;
        out->components = n;
    } else if (Is(name, "Separation")) {
        if (!cs.isArray())
            return ColorSpaceVerdict::unsupported;
        out->components = 1;
    } else if (Is(name, "DeviceN")) {
        if (!cs.isArray())
            return ColorSpaceVerdict::badDeviceN;
        Object names = cs.arrayGetLength() >= 2 ? cs.arrayGet(1) : Object(objNull);
        // The count is the length of the colourant names array, 1 to 32; 33 names give badDeviceN.
        if (!names.isArray() || names.arrayGetLength() < 1 || names.arrayGetLength() > kMaxDeviceNComponents)
            return ColorSpaceVerdict::badDeviceN;
        out->components = names.arrayGetLength();
        out->deviceN = true;
    } else {
        return ColorSpaceVerdict::unsupported;
    }
    return ColorSpaceVerdict::usable;
}

const ImageClassOptions &ChooseImageClass(const RunSettings &settings, int bits, int components, bool indexed) {
    // Bits are tested first, so a 1-bit indexed or colour image still takes the mono settings.
    if (bits == 1)
        return settings.mono;
    if (components == 1 && !indexed)
        return settings.gray;
    return settings.color;
}

bool ChooseTargetSize(const ImageClassOptions &cls, int width, int height, double hd, double vd, int64_t *newWidth,
                      int64_t *newHeight) {
    *newWidth = width;
    *newHeight = height;
    const double r = cls.resolution;
    // With resolution 150 and threshold 1.5, k = 225.5: drawn at 300 dpi on either axis it is
    // resampled, at 225 it is not; NaN on both axes fails both tests.
    const double k = cls.downsampleThreshold * r + 0.5;
    if (!cls.downsample || !(hd > k || vd > k))
        return false;
    // An axis drawn at no known resolution (or a damaged value) keeps its size.
    auto scaled = [r](int size, double dpi) -> int64_t {
        if (size == 1 || !(dpi > 0) || !std::isfinite(dpi))
            return size;
        // Truncated: 1000 pixels at 300 dpi with r = 150 give 500, 1001 give 500.5 and so 500;
        // below 1 gives 1, above 9e15 gives INT64_MAX.
        const double v = static_cast<double>(size) / dpi * r;
        if (!(v >= 1))
            return 1;
        if (v > 9e15)
            return INT64_MAX;
        return static_cast<int64_t>(v);
    };
    *newWidth = scaled(width, hd);
    *newHeight = scaled(height, vd);
    return true;
}

int ChooseCompression(const ImageClassOptions &cls, const CompressionInputs &in) {
    // Later steps override earlier ones: a non-indexed 3-component 100 x 50 image whose class asks
    // for JPEG 2000 becomes DCT for its height, then Flate if it has a colour-key mask.
    int code = cls.encode ? cls.compression : kCompressionNone;
    if ((in.indexed || in.maskTarget) && code != kCompressionNone)
        code = kCompressionDeflate;
    if (in.bits == 1 && (code == kCompressionCcittFax3 || code == kCompressionCcittFax4) && in.width > 32000) {
        code = kCompressionDeflate;
    } else if ((code == kCompressionJpeg && in.components > 4) ||
               (code == kCompressionJpeg2000 && (in.components == 2 || in.components > 4))) {
        code = kCompressionDeflate;
    }
    if (in.width < 10 && in.height < 10)
        code = kCompressionNone;
    if (code == kCompressionJpeg2000 && (in.width < 64 || in.height < 64))
        code = kCompressionJpeg;
    if (in.colorKeyMask && code != kCompressionNone && code != kCompressionCcittRle && code != kCompressionLzw &&
        code != kCompressionDeflate)
        code = kCompressionDeflate;
    return code;
}

const char *ChooseResampleFilter(const ImageClassOptions &cls, int bits, bool indexed, bool colorKeyMask) {
    if (bits == 1 || indexed || colorKeyMask || !cls.resampleFilter)
        return "point";
    return cls.resampleFilter;
}

bool DecodeIsDefault(const std::vector<double> &decode, int components) {
    // at() makes a vector shorter than 2 x components throw std::out_of_range; with 0 components
    // both functions return true; for 3, [0 1 0 1 0 1] is default, [1 0 1 0 1 0] an inversion.
    for (int k = 0; k < components; ++k)
        if (!(decode.at(2 * k) == 0 && decode.at(2 * k + 1) == 1.0))
            return false;
    return true;
}

bool DecodeIsInversion(const std::vector<double> &decode, int components) {
    for (int k = 0; k < components; ++k)
        if (!(decode.at(2 * k) == 1.0 && decode.at(2 * k + 1) == 0))
            return false;
    return true;
}
