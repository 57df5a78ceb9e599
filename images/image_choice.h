// What the image path does with one image: how many colour components its
// colour space has, which settings class (mono, gray, color) applies, the
// size it is resampled to, and the compression code it is written with.
// Pure decisions on values already read from the image's dictionary; the
// image processor reads the values and acts on the answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_settings.h"

class Dict;

// The colour space as the new object needs it.
struct ImageColorSpace {
    std::string name;     // "DeviceGray" for an image mask
    int components = 0;   // samples per pixel
    bool indexed = false; // samples are palette indices
    bool deviceN = false; // the colour transform is not applied to DeviceN
};

enum class ColorSpaceVerdict {
    usable,
    unsupported, // a name outside the known spaces (Pattern, ...)
    badDeviceN,  // DeviceN given as a bare name
    unusable,    // no name at all, or an ICCBased profile without a usable /N
};

// Classifies the image's colour space from its stream dictionary. For an
// image mask the answer is one-component DeviceGray whatever the dictionary
// says. Only the first element of an array and the element needed for the
// component count are looked at; references are resolved.
ColorSpaceVerdict ClassifyColorSpace(Dict *dict, bool imageMask, ImageColorSpace *out);

// The settings class: mono for 1-bit images, gray for one non-indexed
// component, color otherwise.
const ImageClassOptions &ChooseImageClass(const RunSettings &settings, int bits, int components, bool indexed);

// Resampling decision for an image drawn at (at least) hd x vd dpi. Returns
// true when the image is resampled, with the new size in *newWidth and
// *newHeight; false leaves the source size there. An image never drawn
// (dpi -1) is not resampled.
bool ChooseTargetSize(const ImageClassOptions &cls, int width, int height, double hd, double vd, int64_t *newWidth,
                      int64_t *newHeight);

// Inputs of the compression choice.
struct CompressionInputs {
    bool indexed = false;
    bool maskTarget = false;   // the soft mask or stencil mask of a drawn image
    bool colorKeyMask = false; // a /Mask array: key colours must stay exact
    int bits = 8;
    int components = 1;
    int64_t width = 0; // of the written image
    int64_t height = 0;
};

// The compression code the image is written with (kCompression*).
// Indexed images and masks are written losslessly (Flate unless no
// compression is asked); CCITT is not used beyond 32000 pixels a row; DCT
// takes at most 4 components and JPEG 2000 1, 3 or 4; tiny images (both
// sides below 10) are written uncompressed; JPEG 2000 becomes DCT below 64
// pixels a side. An image with a colour-key mask is written with a code
// that keeps every sample exact (none, RunLength, LZW or Flate).
int ChooseCompression(const ImageClassOptions &cls, const CompressionInputs &in);

// The resampling filter: "point" for 1-bit and indexed images and for
// images with a colour-key mask (new colours would break the key match),
// else the class's filter.
const char *ChooseResampleFilter(const ImageClassOptions &cls, int bits, bool indexed, bool colorKeyMask);

// Whether every decode pair (k = 0..n-1) is the default [0 1], and whether
// every pair is exactly [1 0]. decode holds at least 2n numbers.
bool DecodeIsDefault(const std::vector<double> &decode, int components);
bool DecodeIsInversion(const std::vector<double> &decode, int components);
