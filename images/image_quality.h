// Lossy encoding with a stated fidelity: encodes a whole image with DCT or
// JPEG 2000 in memory, measures the SSIM of every encode against the samples
// that went in, and picks the quality by a target (the lowest quality that
// reaches it) and a floor (retries at higher quality when under it).
#pragma once

#include <string>
#include <vector>

#include "image_ssim.h"
#include "compression_codes.h"

// The image as the encoder takes it: h rows of w pixels of n interleaved
// 8-bit samples (after resampling and any inversion).
struct LossyImage {
    int code = 0; // kCompressionJpeg or kCompressionJpeg2000
    int width = 0;
    int height = 0;
    int components = 0;
    const unsigned char *samples = nullptr;
    bool colorTransform = false; // DCT, n = 3: coded as YCbCr
    std::string colorSpaceName;  // JPEG 2000: selects the colour box
    SsimComponents compare = SsimComponents::perChannel;
};

// The quality settings of one encode. quality is the class's setting (JPEG:
// 1..100; JPEG 2000: percent of the byte budget). floor and target are SSIM
// values; 0 turns each off.
struct QualityGoal {
    int quality = 75;
    double floor = 0;
    double target = 0;
};

struct LossyResult {
    std::vector<unsigned char> stream; // the chosen encode
    double ssim = -1;                  // of the chosen encode; -1 unmeasured
    int quality = 0;                   // of the chosen encode
    int encodes = 0;                   // encodes made
    bool underFloor = false;           // still under the floor after the retries
    std::string note;                  // how the quality was chosen ("" when the setting was used as it is)
};

// Bounds of the search.
constexpr int kTargetLowestQuality = 5;
constexpr int kTargetMaxEncodes = 5;
constexpr int kFloorMaxRetries = 3;
constexpr int kFloorHighestJpegQuality = 95;
constexpr int kFloorHighestJpxQuality = 99; // 100 would be lossless

// Encodes image as goal asks. With a target: the lowest quality in
// [kTargetLowestQuality, goal.quality] whose SSIM reaches it, by bisection
// in at most kTargetMaxEncodes encodes (goal.quality when none does). With
// a floor: an encode under it is redone at higher quality (JPEG towards
// kFloorHighestJpegQuality, JPEG 2000 with a doubled budget up to
// kFloorHighestJpxQuality) at most kFloorMaxRetries times; result.underFloor
// says when that was not enough (result then holds the last encode).
// Returns false when an encode fails.
bool EncodeLossy(const LossyImage &image, const QualityGoal &goal, LossyResult *result);

// One encode at one quality, with its SSIM (-1 when the stream could not be
// decoded back). False when the encoder fails.
bool EncodeOnce(const LossyImage &image, int quality, std::vector<unsigned char> &stream, double *ssim);
