/*
 * Encodes an image as JPEG through a DCT encoder or as JPEG 2000 at a given quality, decodes the
 * stream back and scores it against the source with SSIM. EncodeLossy first encodes at the
 * requested quality, then bisects downward for the lowest quality that still meets the SSIM
 * target. If the kept result is under the SSIM floor, it then raises the quality in a bounded
 * number of steps. Each trial goes through EncodeOnce, and each kept trial is swapped into the
 * caller's LossyResult with its score, its quality, the encode count and a note.
 */
#include "image_quality.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "dct_encoder.h"
#include "jpx_encode.h"
#include "compression_codes.h"

namespace {

// Rows are fed top to bottom, and the encoder's sink appends each chunk to the stream, so the
// stream holds the whole file only after Finish succeeds.
bool EncodeDct(const LossyImage &im, int quality, std::vector<unsigned char> &stream) {
    stream.clear();
    DctEncoder enc;
    if (!enc.Open(im.width, im.height, im.components, im.colorTransform,
                  [&stream](const unsigned char *bytes, size_t n) { stream.insert(stream.end(), bytes, bytes + n); })) {
        return false;
    }
    enc.SetQuality(quality);
    // Samples are packed with no row padding: width times components bytes per row.
    const size_t stride = static_cast<size_t>(im.width) * im.components;
    for (int y = 0; y < im.height; ++y) {
        if (!enc.WriteRow(im.samples + stride * y)) {
            return false;
        }
    }
    return enc.Finish();
}

bool EncodeJpx(const LossyImage &im, int quality, std::vector<unsigned char> &stream) {
    const int n = im.components;
    const size_t pixels = static_cast<size_t>(im.width) * im.height;
    const unsigned char *input = im.samples;
    std::vector<unsigned char> wide;
    if (n == 3) {
        // The encoder takes 4 bytes a pixel for three components.
        wide.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            wide[4 * i] = im.samples[3 * i];
            wide[4 * i + 1] = im.samples[3 * i + 1];
            wide[4 * i + 2] = im.samples[3 * i + 2];
            wide[4 * i + 3] = 255;
        }
        input = wide.data();
    }
    // Quality in percent becomes a fraction, so 50 is passed as 0.5.
    return JpxEncode(n, im.width, im.height, input, static_cast<float>(quality) / 100.0f, im.colorSpaceName, stream);
}

// The next quality of a floor retry, or 0 when there is none higher.
int RaiseQuality(int code, int quality, int retry) {
    if (code == kCompressionJpeg) {
        if (quality >= kFloorHighestJpegQuality) {
            return 0;
        }
        // Three even steps from the setting up to the highest quality.
        const int left = kFloorMaxRetries - retry;
        // This is a ceiling division over the retries left, so the last retry lands exactly on the
        // highest quality. For example, with 40 below the highest and two retries left, the step
        // is 20.
        return quality + std::max(1, (kFloorHighestJpegQuality - quality + left - 1) / left);
    }
    if (quality >= kFloorHighestJpxQuality) {
        return 0;
    }
    // Doubling, by at least 1, so quality 0 becomes 1 and 30 becomes 60, capped at the highest.
    return std::min(kFloorHighestJpxQuality, std::max(quality + 1, quality * 2));
}

} // namespace

// A false result means no usable stream. A decode failure still returns true, but leaves the SSIM
// at -1, which is below any positive target or floor.
bool EncodeOnce(const LossyImage &im, int quality, std::vector<unsigned char> &stream, double *ssim) {
    *ssim = -1;
    const bool encoded = im.code == kCompressionJpeg ? EncodeDct(im, quality, stream) : EncodeJpx(im, quality, stream);
    if (!encoded || stream.empty()) {
        return false;
    }
    std::vector<unsigned char> decoded;
    const bool back = im.code == kCompressionJpeg
                          ? DecodeDctSamples(stream, im.width, im.height, im.components, decoded)
                          : DecodeJpxSamples(stream, im.width, im.height, im.components, decoded);
    if (back) {
        *ssim = ImageSsim(im.samples, decoded.data(), im.width, im.height, im.components, im.compare);
    }
    return true;
}

bool EncodeLossy(const LossyImage &im, const QualityGoal &goal, LossyResult *result) {
    // Only the two lossy codes are handled. Any other code fails before the result is touched.
    if (!result || !im.samples || (im.code != kCompressionJpeg && im.code != kCompressionJpeg2000)) {
        return false;
    }
    *result = LossyResult{};
    std::vector<unsigned char> stream;
    double ssim = -1;
    auto encode = [&](int q) {
        ++result->encodes;
        return EncodeOnce(im, q, stream, &ssim);
    };
    // Swapping avoids a copy. The scratch stream then holds the previously kept bytes until the
    // next encode replaces them.
    auto keep = [&](int q) {
        result->stream.swap(stream);
        result->ssim = ssim;
        result->quality = q;
    };
    char text[160];
    try {
        if (!encode(goal.quality)) {
            return false;
        }
        keep(goal.quality);
        // The search runs only when the requested quality already meets the target, which makes it
        // a valid upper bound.
        if (goal.target > 0 && result->ssim >= goal.target && goal.quality > kTargetLowestQuality) {
            // Bisection on [lo, hi]: hi is known to reach the target.
            int lo = kTargetLowestQuality;
            int hi = goal.quality;
            while (lo < hi && result->encodes < kTargetMaxEncodes) {
                // The midpoint rounds down, and lo rises past a miss, so the loop ends with lo
                // equal to hi unless the encode cap cuts it short. Only passing trials are kept.
                const int mid = lo + (hi - lo) / 2;
                if (!encode(mid)) {
                    return false;
                }
                if (ssim >= goal.target) {
                    hi = mid;
                    keep(mid);
                } else {
                    lo = mid + 1;
                }
            }
            if (result->quality != goal.quality) {
                std::snprintf(text, sizeof text, "quality %d reaches the SSIM target %.3f", result->quality,
                              goal.target);
                result->note = text;
            }
        } else if (goal.target > 0) {
            std::snprintf(text, sizeof text, "the SSIM target %.3f is not reached at the quality setting %d",
                          goal.target, goal.quality);
            result->note = text;
        }
        // The floor check applies to the kept result, which may be the lowered quality from the
        // search. Its note replaces any target note.
        if (goal.floor > 0 && result->ssim < goal.floor) {
            const int start = result->quality;
            int q = start;
            for (int retry = 0; retry < kFloorMaxRetries && result->ssim < goal.floor; ++retry) {
                q = RaiseQuality(im.code, q, retry);
                if (q == 0) {
                    break;
                }
                if (!encode(q)) {
                    return false;
                }
                // Every raised trial is kept even while it is still under the floor, so the result
                // ends at the highest quality tried.
                keep(q);
            }
            result->underFloor = result->ssim < goal.floor;
            if (result->underFloor) {
                std::snprintf(text, sizeof text, "SSIM %.4f under the floor %.3f up to quality %d", result->ssim,
                              goal.floor, result->quality);
            } else {
                std::snprintf(text, sizeof text, "raised from quality %d to %d to reach the SSIM floor %.3f", start,
                              result->quality, goal.floor);
            }
            result->note = text;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}
