#include "image_compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dct_encoder.h"
#include "jpx_encode.h"
#include "pdf_writer.h"
#include "tiff_stream_encoder.h"
#include "compression_codes.h"

namespace {

// Largest block handed to StreamData at once (the codecs' output
// buffer size).
constexpr size_t kChunkBytes = 65536;

// Bounds checked before anything is allocated. An image beyond them is not
// a real page image but a damaged or hostile dictionary.
constexpr uint64_t kMaxSamples = uint64_t(1) << 32;   // width x height x n
constexpr uint64_t kMaxRowBytes = uint64_t(1) << 28;  // one row of samples
constexpr uint64_t kMaxJpxBuffer = uint64_t(1) << 30; // whole-image buffer
constexpr int kMaxComponents = 32;

// TIFF predictor 2 on 8-bit interleaved samples: every sample minus the
// same component of the pixel to its left (the first pixel is kept).
void HorizontalDifference(unsigned char *row, size_t bytes, int n) {
    const size_t step = static_cast<size_t>(n);
    for (size_t i = bytes; i > step; --i) {
        row[i - 1] = static_cast<unsigned char>(row[i - 1] - row[i - 1 - step]);
    }
}

} // namespace

struct ImageCompress::Impl {
    // Working copy of a row (Flate, and LZW with the predictor).
    std::vector<unsigned char> row;
    // Flate.
    z_stream zs{};
    bool zsOpen = false;
    bool zsStarted = false;
    std::vector<unsigned char> zout;
    // JPX: the whole image, 1 or 4 bytes per pixel.
    std::vector<unsigned char> jpx;
    // RunLength, CCITT, LZW.
    std::unique_ptr<TiffStreamEncoder> tiff;
    // DCT.
    std::unique_ptr<DctEncoder> dct;
    // Block passed to StreamData (which encrypts it in place).
    std::vector<unsigned char> scratch;
    bool predictor = false;

    ~Impl() {
        if (zsOpen) {
            deflateEnd(&zs);
        }
    }
};

ImageCompress::ImageCompress() = default;
ImageCompress::~ImageCompress() = default;

void ImageCompress::Deliver(const unsigned char *bytes, size_t n) {
    if (memory_) {
        memory_->insert(memory_->end(), bytes, bytes + n);
        delivered_ += n;
        return;
    }
    while (n > 0) {
        const size_t take = std::min(n, kChunkBytes);
        impl_->scratch.assign(bytes, bytes + take);
        writer_->StreamData(impl_->scratch.data(), take);
        delivered_ += take;
        bytes += take;
        n -= take;
    }
}

void ImageCompress::EndData() {
    if (writer_) {
        writer_->EndStreamData();
    }
}

bool ImageCompress::Init(PDFWriter *writer, int32_t objNum, int32_t objGen, int code, int width, int height, int bits,
                         int n, bool predictor, bool colorTransform) {
    return InitForWriter(writer, objNum, objGen, code, width, height, bits, n, predictor, colorTransform, true);
}

bool ImageCompress::InitForWriter(PDFWriter *writer, int32_t objNum, int32_t objGen, int code, int width, int height,
                                  int bits, int n, bool predictor, bool colorTransform, bool codec) {
    // The sink is set first: a codec may deliver a header while it is set up.
    memory_ = nullptr;
    writer_ = writer;
    objNum_ = objNum;
    objGen_ = objGen;
    if (!writer || !Setup(code, width, height, bits, n, predictor, colorTransform, codec)) {
        return false;
    }
    writer_->BeginStreamData(objNum_, objGen_);
    return true;
}

bool ImageCompress::InitToMemory(std::vector<unsigned char> *out, int code, int width, int height, int bits, int n,
                                 bool predictor, bool colorTransform) {
    writer_ = nullptr;
    memory_ = out;
    return out && Setup(code, width, height, bits, n, predictor, colorTransform, true);
}

bool ImageCompress::InitEncoded(PDFWriter *writer, int32_t objNum, int32_t objGen, int code, int width, int height,
                                int bits, int n) {
    return InitForWriter(writer, objNum, objGen, code, width, height, bits, n, false, false, false);
}

// Checks the layout and, when codec is set, sets up the codec for code.
bool ImageCompress::Setup(int code, int width, int height, int bits, int n, bool predictor, bool colorTransform,
                          bool codec) {
    impl_.reset();
    delivered_ = 0;
    nextRow_ = 0;
    encoded_ = false;
    preEncoded_ = !codec;
    if (width < 1 || height < 1 || n < 1 || n > kMaxComponents || (bits != 1 && bits != 8)) {
        return false;
    }
    // The fax codes and a packed row of several 1-bit components have no
    // sound encoding here: refuse them before anything is written.
    if (bits == 1 && n > 1) {
        return false;
    }
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    const uint64_t comps = static_cast<uint64_t>(n);
    if (w * h > kMaxSamples / comps) {
        return false;
    }
    const uint64_t rowBytes = bits == 1 ? comps * ((w + 7) / 8) : comps * w;
    if (rowBytes > kMaxRowBytes) {
        return false;
    }

    code_ = code;
    width_ = width;
    height_ = height;
    bits_ = bits;
    n_ = n;
    rowBytes_ = static_cast<size_t>(rowBytes);

    auto impl = std::make_unique<Impl>();
    impl->predictor = predictor && bits == 8 && (n == 3 || n == 4);
    if (!codec) {
        impl_ = std::move(impl);
        return true;
    }
    try {
        switch (code) {
        case kCompressionNone:
            break;
        case kCompressionDeflate:
            impl->row.resize(rowBytes_);
            impl->zout.resize(kChunkBytes);
            if (deflateInit(&impl->zs, 6) != Z_OK) {
                return false;
            }
            impl->zsOpen = true;
            impl->zs.next_out = impl->zout.data();
            impl->zs.avail_out = static_cast<uInt>(impl->zout.size());
            break;
        case kCompressionCcittRle:
        case kCompressionCcittFax3:
        case kCompressionCcittFax4:
        case kCompressionLzw:
            impl->row.resize(rowBytes_);
            impl->tiff = std::make_unique<TiffStreamEncoder>();
            if (!impl->tiff->Open(code, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits, n,
                                  [this](const unsigned char *bytes, size_t count) { Deliver(bytes, count); })) {
                return false;
            }
            break;
        case kCompressionJpeg:
            // DCTDecode data are 8-bit; the bits of a 1-bit image cannot
            // be coded as samples of 8.
            if (bits != 8) {
                return false;
            }
            impl->dct = std::make_unique<DctEncoder>();
            if (!impl->dct->Open(width, height, n, colorTransform,
                                 [this](const unsigned char *bytes, size_t count) { Deliver(bytes, count); })) {
                return false;
            }
            break;
        case kCompressionJpeg2000: {
            // The encoder takes 1 (n = 1) or 4 (n = 3, 4) bytes per pixel.
            if (n != 1 && n != 3 && n != 4) {
                return false;
            }
            const uint64_t bytes = w * h * (n == 1 ? 1 : 4);
            if (bytes > kMaxJpxBuffer) {
                return false;
            }
            impl->jpx.resize(static_cast<size_t>(bytes));
            break;
        }
        default:
            return false;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

void ImageCompress::SetJpegQuality(int quality) {
    if (impl_ && impl_->dct) {
        impl_->dct->SetQuality(quality);
    }
}

void ImageCompress::SetFlateLevel(int level) {
    if (!impl_ || code_ != kCompressionDeflate || !impl_->zsOpen || impl_->zsStarted) {
        return;
    }
    if (level < 1 || level > 9) {
        level = 6;
    }
    deflateParams(&impl_->zs, level, Z_DEFAULT_STRATEGY);
}

void ImageCompress::SetJpxQuality(int quality) { jpxQuality_ = quality; }

void ImageCompress::SetColorSpaceName(const std::string &name) { colorSpaceName_ = name; }

bool ImageCompress::WriteScanline(const unsigned char *row) {
    if (!impl_ || !row || nextRow_ >= height_ || preEncoded_) {
        return false;
    }
    const int y = nextRow_++;
    switch (code_) {
    case kCompressionNone:
        Deliver(row, rowBytes_);
        return true;
    case kCompressionDeflate: {
        Impl &s = *impl_;
        std::memcpy(s.row.data(), row, rowBytes_);
        if (s.predictor) {
            HorizontalDifference(s.row.data(), rowBytes_, n_);
        }
        s.zsStarted = true;
        s.zs.next_in = s.row.data();
        s.zs.avail_in = static_cast<uInt>(rowBytes_);
        while (s.zs.avail_in > 0) {
            if (deflate(&s.zs, Z_NO_FLUSH) == Z_STREAM_ERROR) {
                return false;
            }
            if (s.zs.avail_out == 0) {
                Deliver(s.zout.data(), s.zout.size());
                s.zs.next_out = s.zout.data();
                s.zs.avail_out = static_cast<uInt>(s.zout.size());
            }
        }
        return true;
    }
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
    case kCompressionLzw: {
        const unsigned char *src = row;
        if (impl_->predictor && code_ == kCompressionLzw) {
            std::memcpy(impl_->row.data(), row, rowBytes_);
            HorizontalDifference(impl_->row.data(), rowBytes_, n_);
            src = impl_->row.data();
        }
        return impl_->tiff->WriteRow(src, rowBytes_, static_cast<uint32_t>(y));
    }
    case kCompressionJpeg:
        return impl_->dct->WriteRow(row);
    case kCompressionJpeg2000: {
        const size_t w = static_cast<size_t>(width_);
        const size_t pixel = n_ == 1 ? 1 : 4;
        unsigned char *dst = impl_->jpx.data() + static_cast<size_t>(y) * w * pixel;
        if (bits_ == 1) {
            // One gray component: the encoder takes 8-bit samples.
            for (size_t x = 0; x < w; ++x) {
                dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
        } else if (n_ == 1) {
            std::memcpy(dst, row, w);
        } else if (n_ == 3) {
            for (size_t x = 0; x < w; ++x) {
                dst[4 * x] = row[3 * x];
                dst[4 * x + 1] = row[3 * x + 1];
                dst[4 * x + 2] = row[3 * x + 2];
                dst[4 * x + 3] = 255;
            }
        } else {
            std::memcpy(dst, row, w * 4);
        }
        return true;
    }
    default:
        return false;
    }
}

bool ImageCompress::WriteEncoded(const unsigned char *bytes, size_t n) {
    if (!impl_ || !bytes || n == 0 || nextRow_ != 0 || encoded_ ||
        (!preEncoded_ && code_ != kCompressionJpeg && code_ != kCompressionJpeg2000)) {
        return false;
    }
    impl_->jpx.clear();
    impl_->jpx.shrink_to_fit();
    Deliver(bytes, n);
    encoded_ = true;
    nextRow_ = height_;
    return true;
}

bool ImageCompress::Close() {
    if (!impl_) {
        return false;
    }
    if (encoded_ || preEncoded_) {
        // Pre-encoded without data: nothing was there to write.
        EndData();
        impl_.reset();
        return encoded_;
    }
    const bool complete = nextRow_ == height_;
    bool ok = complete;
    switch (code_) {
    case kCompressionNone:
        break;
    case kCompressionDeflate: {
        Impl &s = *impl_;
        s.zsStarted = true;
        s.zs.next_in = nullptr;
        s.zs.avail_in = 0;
        for (;;) {
            const int rc = deflate(&s.zs, Z_FINISH);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            if (s.zs.avail_out == 0 || rc == Z_STREAM_END) {
                Deliver(s.zout.data(), s.zout.size() - s.zs.avail_out);
                s.zs.next_out = s.zout.data();
                s.zs.avail_out = static_cast<uInt>(s.zout.size());
            }
            if (rc == Z_STREAM_END) {
                break;
            }
        }
        break;
    }
    case kCompressionCcittRle:
    case kCompressionCcittFax3:
    case kCompressionCcittFax4:
    case kCompressionLzw:
        ok = impl_->tiff->Finish() && ok;
        break;
    case kCompressionJpeg:
        ok = ok && impl_->dct->Finish();
        break;
    case kCompressionJpeg2000: {
        std::vector<unsigned char> file;
        const bool encoded = complete && JpxEncode(n_, width_, height_, impl_->jpx.data(),
                                                   static_cast<float>(jpxQuality_) / 100.0f, colorSpaceName_, file);
        impl_->jpx.clear();
        impl_->jpx.shrink_to_fit();
        if (!encoded || file.empty()) {
            // Nothing reaches the output: the caller keeps the input's object.
            delivered_ = 0;
            impl_.reset();
            return false;
        }
        Deliver(file.data(), file.size());
        delivered_ = file.size();
        break;
    }
    default:
        ok = false;
        break;
    }
    EndData();
    impl_.reset();
    return ok;
}
