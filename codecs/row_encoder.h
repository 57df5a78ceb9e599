// RowEncoder: the one interface of the image encoders. An encoder takes the
// rows of one image top to bottom and hands its stream data to a sink as it
// is produced; Finish ends the stream. MakeRowEncoder picks the encoder for
// a compression code:
//   1 none, 2 RunLength (PackBits), 3 CCITT Group 3 (1-D), 4 CCITT Group 4,
//   5 LZW, 7 DCT, 32946 Flate, 34716 JPEG 2000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The samples an encoder receives: width x height pixels, n samples per
// pixel of `bits` (1 or 8) bits each; a row is rowBytes bytes (1 bit:
// n * ceil(width / 8), MSB first; 8 bit: n * width, interleaved).
struct RowLayout {
    int width = 0;
    int height = 0;
    int bits = 8;
    int n = 1;
    size_t rowBytes = 0;
};

// What an encoder may be tuned by once it is open. Each encoder reads only
// its own fields; a field that an encoder does not use is ignored.
struct RowEncoderTuning {
    int jpegQuality = 75;      // DCT: libjpeg quality, 1..100 (clamped)
    int flateLevel = 6;        // Flate: zlib level; outside 1..9 it becomes 6
    int jpxQuality = 80;       // JPEG 2000: quality in percent
    std::string colorSpaceName; // JPEG 2000: selects the colour box written
};

class RowEncoder {
public:
    using Sink = std::function<void(const unsigned char *bytes, size_t n)>;

    virtual ~RowEncoder() = default;

    // Applies the tuning, as far as the encoder can still use it: DCT and
    // Flate take it only before their first row, JPEG 2000 until Finish.
    virtual void Tune(const RowEncoderTuning &) {}
    // Row y (0 for the first) of the layout's rowBytes; rows come in order.
    virtual bool WriteRow(const unsigned char *row, int y) = 0;
    // Ends the stream and hands out the remaining data. `complete` says
    // whether every row came; false without it.
    virtual bool Finish(bool complete) = 0;
    // True for an encoder that codes the whole image at Finish: when that
    // fails, nothing at all has reached the sink.
    virtual bool CodesAtFinish() const { return false; }
};

// Opens the encoder for code. `predictor` asks Flate and LZW for horizontal
// differencing (it applies to 8 bit, n = 3 or 4 only); `colorTransform` asks
// DCT to code 3 components as YCbCr. The layout's sizes are checked by the
// caller. Null for an unknown code, a layout the code cannot take (the fax
// codes beyond 1 bit and 1 sample, DCT of 1-bit samples or of more than 4
// components, JPEG 2000 of 2 or more than 4 components), a JPEG 2000 buffer
// beyond the memory bound, or a codec that cannot be set up. Nothing reaches
// the sink while the encoder is opened.
std::unique_ptr<RowEncoder> MakeRowEncoder(int code, const RowLayout &layout, bool predictor, bool colorTransform,
                                           RowEncoder::Sink sink);
