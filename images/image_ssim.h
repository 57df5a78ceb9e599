// Image fidelity after a lossy encode: decoding the stream just written
// with the codec library (libjpeg for DCT, OpenJPEG for JPEG 2000) and the
// structural similarity (SSIM) of the decoded samples against the samples
// that went into the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How several components are compared.
enum class SsimComponents {
    luma,       // RGB: one luma plane (BT.601 weights) from each image
    perChannel, // every component on its own; the lowest value counts
};

// Mean SSIM over 8x8 windows stepped by 4 pixels (one window over the whole
// image when a side is below 8), with the usual constants for 8-bit data
// (K1 = 0.01, K2 = 0.03). a and b hold h rows of w pixels of n interleaved
// 8-bit samples. luma needs n = 3 (otherwise it is taken per channel).
// 1 means identical; values fall towards 0 (and below, for anticorrelated
// content) as structure is lost. Returns -1 for empty or mismatched input.
double ImageSsim(const unsigned char *a, const unsigned char *b, int w, int h, int n, SsimComponents mode);

// Decodes a JPEG stream written by DctEncoder into h rows of w pixels of n
// interleaved samples, exactly as the encoder took them (YCbCr converted
// back to RGB, CMYK as coded). False when the stream does not decode to
// that size and component count.
bool DecodeDctSamples(const std::vector<unsigned char> &stream, int w, int h, int n,
                      std::vector<unsigned char> &samples);

// Decodes a JP2 file written by JpxEncode into h rows of w pixels of n
// interleaved samples. False when it does not decode to that layout.
bool DecodeJpxSamples(const std::vector<unsigned char> &stream, int w, int h, int n,
                      std::vector<unsigned char> &samples);
