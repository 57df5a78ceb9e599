// Splitting a page scan into mixed raster content layers: a 1-bit mask at
// the scan's own resolution that carries the text and line art, a
// low-resolution background (the scan with the marks lifted out and filled
// from their surroundings) and the marks' colours, either one flat colour or
// a foreground image at a lower resolution still.
//
// Pure raster work on 8-bit gray or RGB samples; Leptonica does the adaptive
// thresholding, the connected components and the morphology.
#pragma once

#include <string>
#include <vector>

// The scan as decoded: height rows of width pixels of `components` (1 or 3)
// interleaved 8-bit samples, drawn at dpi (the lower of its two axes).
struct ScanImage {
    int width = 0;
    int height = 0;
    int components = 0;
    const unsigned char *samples = nullptr;
    double dpi = 0;
};

// A continuous-tone layer: rows of width pixels of `components` samples.
struct LayerRaster {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> samples;
};

struct ScanLayers {
    // Rows of ceil(width / 8) bytes, most significant bit first; 1 = mark.
    int maskWidth = 0;
    int maskHeight = 0;
    std::vector<unsigned char> mask;
    LayerRaster background;
    // The marks are one colour (flatColor, `components` samples) and no
    // foreground image is needed; else foreground holds their colours.
    bool flat = false;
    unsigned char flatColor[3] = {0, 0, 0};
    LayerRaster foreground;
    double coverage = 0;  // share of the scan's pixels in the mask
    double keptShare = 0; // share of the thresholded marks that had the contrast of text
    // Mean squared sample error against the scan, at its resolution, of the
    // layers composed and of the scan downsampled to the background's size.
    double layeredError = 0;
    double plainError = 0;
};

// Thresholds of the page decision.
constexpr int kMinScanSide = 64;           // pixels; smaller images are no page scans
constexpr double kMinMaskCoverage = 0.002; // below: too little text to be worth a mask
constexpr double kMaxMaskCoverage = 0.35;  // above: not text on a background
constexpr double kMinKeptShare = 0.5;      // below: most marks are photo texture
constexpr int kMinMarkContrast = 48;       // luma levels a mark must lie under its surroundings
constexpr float kMaxPaperSpread = 12.0f;   // median luma deviation of the paper around a mark
constexpr float kMinPaperLuma = 100.0f;    // the paper around a mark is at least this light
constexpr double kMaxMaskDpi = 1200;       // a finer scan is first reduced to about kReducedMaskDpi
constexpr double kReducedMaskDpi = 600;
constexpr int kForegroundDivisor = 2; // foreground resolution = background's / this

// Splits scan into layers (the mask at the scan's resolution; above
// kMaxMaskDpi, at that resolution divided by the largest whole factor that
// keeps it at least kReducedMaskDpi) with a background of backgroundWidth x
// backgroundHeight pixels (the foreground, when there is one, is
// kForegroundDivisor times smaller on each side). Returns false, with the
// reason in *why, when the scan is not text on a background (too small, a
// photo, too little or too much of it marked), when the composed layers
// would not be closer to the scan than the scan downsampled to the
// background's size, or when Leptonica fails.
bool SplitScan(const ScanImage &scan, int backgroundWidth, int backgroundHeight, ScanLayers *out, std::string *why);
