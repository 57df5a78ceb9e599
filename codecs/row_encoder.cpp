/*
 * Picks and runs the image encoder for a compression code. MakeRowEncoder limits the predictor
 * request to 8-bit layouts with 3 or 4 components. Open then builds a plain, Flate, libtiff,
 * libjpeg or JPEG 2000 encoder and opens it, and returns null on any failure, so the caller never
 * gets an encoder that is only half set up. Callers tune the encoder, pass rows in order and end
 * with Finish. The first four kinds hand data to the sink as they go, while the JPEG 2000 one
 * keeps every pixel and codes the image only in Finish.
 */
#include "row_encoder.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "compression_codes.h"
#include "dct_encoder.h"
#include "flate_row_encoder.h"
#include "jpx_encode.h"
#include "tiff_stream_encoder.h"

namespace {

// The JPEG 2000 encoder codes the whole image at once; its buffer stays
// within this many bytes.
constexpr uint64_t kMaxJpxBuffer = uint64_t(1) << 30;

// The rows as they come.
class PlainRowEncoder final : public RowEncoder {
public:
    PlainRowEncoder(size_t rowBytes, Sink sink) : rowBytes_(rowBytes), sink_(std::move(sink)) {}
    // Nothing is buffered, so each row reaches the sink at once and Finish has nothing left to
    // write.
    bool WriteRow(const unsigned char *row, int) override {
        sink_(row, rowBytes_);
        return true;
    }
    bool Finish(bool complete) override { return complete; }

private:
    size_t rowBytes_;
    Sink sink_;
};

// PackBits, the fax codes and LZW through libtiff; LZW may difference the
// rows first.
class TiffRowEncoder final : public RowEncoder {
public:
    bool Open(int code, const RowLayout &layout, bool predictor, Sink sink) {
        // Only LZW differences its rows; for PackBits and the fax codes the flag is dropped.
        predictor_ = predictor && code == kCompressionLzw;
        row_.resize(layout.rowBytes);
        n_ = layout.n;
        return tiff_.Open(code, static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height),
                          layout.bits, layout.n, std::move(sink));
    }
    bool WriteRow(const unsigned char *row, int y) override {
        const unsigned char *src = row;
        if (predictor_) {
            // The caller's row is const, so the differencing runs on a copy, with n_ as the number
            // of samples per pixel.
            std::memcpy(row_.data(), row, row_.size());
            HorizontalDifference(row_.data(), row_.size(), n_);
            src = row_.data();
        }
        return tiff_.WriteRow(src, row_.size(), static_cast<uint32_t>(y));
    }
    // The codec is finished whether or not every row came.
    bool Finish(bool complete) override { return tiff_.Finish() && complete; }

private:
    TiffStreamEncoder tiff_;
    bool predictor_ = false;
    int n_ = 1;
    std::vector<unsigned char> row_;
};

// Baseline JPEG through libjpeg.
class DctRowEncoder final : public RowEncoder {
public:
    bool Open(const RowLayout &layout, bool colorTransform, Sink sink) {
        return dct_.Open(layout.width, layout.height, layout.n, colorTransform, std::move(sink));
    }
    void Tune(const RowEncoderTuning &tuning) override { dct_.SetQuality(tuning.jpegQuality); }
    bool WriteRow(const unsigned char *row, int) override { return dct_.WriteRow(row); }
    // An image with rows missing is not finished: libjpeg would complain
    // of the missing scanlines.
    bool Finish(bool complete) override { return complete && dct_.Finish(); }

private:
    DctEncoder dct_;
};

// JPEG 2000: the rows are gathered, 1 byte a pixel for gray and 4 for
// colour, and the image is coded at Finish.
class JpxRowEncoder final : public RowEncoder {
public:
    JpxRowEncoder(const RowLayout &layout, size_t bytes, Sink sink)
        : layout_(layout), pixels_(bytes), sink_(std::move(sink)) {}

    void Tune(const RowEncoderTuning &tuning) override {
        quality_ = tuning.jpxQuality;
        colorSpaceName_ = tuning.colorSpaceName;
    }

    // Row y lands at y * width * pixel bytes: with width 10 in colour, row 2 starts at byte 80.
    bool WriteRow(const unsigned char *row, int y) override {
        const size_t w = static_cast<size_t>(layout_.width);
        const size_t pixel = layout_.n == 1 ? 1 : 4;
        unsigned char *dst = pixels_.data() + static_cast<size_t>(y) * w * pixel;
        if (layout_.bits == 1) {
            // One gray component: the encoder takes 8-bit samples.
            for (size_t x = 0; x < w; ++x) {
                // Bit x is stored MSB first in byte x / 8, so x = 10 tests byte 1 with mask 0x20;
                // a set bit becomes 255 and a clear bit 0.
                dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
        } else if (layout_.n == 1) {
            std::memcpy(dst, row, w);
        } else if (layout_.n == 3) {
            for (size_t x = 0; x < w; ++x) {
                dst[4 * x] = row[3 * x];
                dst[4 * x + 1] = row[3 * x + 1];
                dst[4 * x + 2] = row[3 * x + 2];
                // Three components are padded to the 4-byte colour pixel with a fourth sample of
                // 255.
                dst[4 * x + 3] = 255;
            }
        } else {
            std::memcpy(dst, row, w * 4);
        }
        return true;
    }

    bool Finish(bool complete) override {
        std::vector<unsigned char> file;
        // Quality is passed as a fraction, so 80 becomes 0.8f; when rows are missing, nothing is
        // coded.
        const bool encoded = complete && JpxEncode(layout_.n, layout_.width, layout_.height, pixels_.data(),
                                                   static_cast<float>(quality_) / 100.0f, colorSpaceName_, file);
        // The pixel buffer, which can be up to 1 GiB, is freed whether or not coding worked.
        pixels_.clear();
        pixels_.shrink_to_fit();
        if (!encoded || file.empty()) {
            return false;
        }
        // The whole file goes out in one call, and only after coding succeeded, which is what
        // CodesAtFinish promises.
        sink_(file.data(), file.size());
        return true;
    }

    bool CodesAtFinish() const override { return true; }

private:
    RowLayout layout_;
    std::vector<unsigned char> pixels_;
    Sink sink_;
    // Starts at the tuning's default, so an encoder that is never tuned codes at the same quality
    // as one tuned with default values.
    int quality_ = RowEncoderTuning{}.jpxQuality;
    std::string colorSpaceName_;
};

std::unique_ptr<RowEncoder> Open(int code, const RowLayout &layout, bool predictor, bool colorTransform,
                                 RowEncoder::Sink sink) {
    switch (code) {
    case kCompressionNone:
        return std::make_unique<PlainRowEncoder>(layout.rowBytes, std::move(sink));
    case kCompressionDeflate: {
        auto flate = std::make_unique<FlateRowEncoder>();
        if (!flate->Open(layout, predictor, std::move(sink))) {
            return nullptr;
        }
        return flate;
    }
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
    case kCompressionLzw: {
        auto tiff = std::make_unique<TiffRowEncoder>();
        // TiffStreamEncoder::Open refuses the fax codes for anything other than 1 bit and 1
        // sample, and it opens code 2 as PackBits.
        if (!tiff->Open(code, layout, predictor, std::move(sink))) {
            return nullptr;
        }
        return tiff;
    }
    case kCompressionJpeg: {
        // DCTDecode data are 8-bit; the bits of a 1-bit image cannot be
        // coded as samples of 8.
        if (layout.bits != 8) {
            return nullptr;
        }
        auto dct = std::make_unique<DctRowEncoder>();
        if (!dct->Open(layout, colorTransform, std::move(sink))) {
            return nullptr;
        }
        return dct;
    }
    case kCompressionJpeg2000: {
        // Only gray, RGB and 4-component images are accepted; JpxRowEncoder has no pixel layout
        // for the others.
        if (layout.n != 1 && layout.n != 3 && layout.n != 4) {
            return nullptr;
        }
        // The size is computed in 64 bits so that it cannot overflow. A 20000 x 20000 gray image
        // needs 400,000,000 bytes and passes, but in colour it needs 1,600,000,000, which is over
        // the 1,073,741,824 bound, so the result is null.
        const uint64_t bytes = uint64_t(layout.width) * uint64_t(layout.height) * (layout.n == 1 ? 1 : 4);
        if (bytes > kMaxJpxBuffer) {
            return nullptr;
        }
        return std::make_unique<JpxRowEncoder>(layout, static_cast<size_t>(bytes), std::move(sink));
    }
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<RowEncoder> MakeRowEncoder(int code, const RowLayout &layout, bool predictor, bool colorTransform,
                                           RowEncoder::Sink sink) {
    // Running out of memory while building any encoder gives null, matching a codec that cannot be
    // set up.
    try {
        return Open(code, layout, predictor && layout.bits == 8 && (layout.n == 3 || layout.n == 4),
                    colorTransform, std::move(sink));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
