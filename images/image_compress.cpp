#include "image_compress.h"

#include <algorithm>
#include <vector>

#include "compression_codes.h"
#include "pdf_writer.h"

namespace {

// Largest block handed to StreamData at once (the codecs' output
// buffer size).
constexpr size_t kChunkBytes = 65536;

// Bounds checked before anything is allocated. An image beyond them is not
// a real page image but a damaged or hostile dictionary.
constexpr uint64_t kMaxSamples = uint64_t(1) << 32;  // width x height x n
constexpr uint64_t kMaxRowBytes = uint64_t(1) << 28; // one row of samples
constexpr int kMaxComponents = 32;

} // namespace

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
        scratch_.assign(bytes, bytes + take);
        writer_->StreamData(scratch_.data(), take);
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
    // The sink is set before the encoder opens: the encoder delivers
    // through Deliver, which reads it.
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

// Checks the layout and, when codec is set, opens the encoder for code.
bool ImageCompress::Setup(int code, int width, int height, int bits, int n, bool predictor, bool colorTransform,
                          bool codec) {
    codec_.reset();
    open_ = false;
    delivered_ = 0;
    nextRow_ = 0;
    encoded_ = false;
    preEncoded_ = !codec;
    // Quality and level belong to one encoder and are set after it opens;
    // the JPEG 2000 settings stay from one image to the next.
    tuning_.jpegQuality = RowEncoderTuning{}.jpegQuality;
    tuning_.flateLevel = RowEncoderTuning{}.flateLevel;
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
    height_ = height;
    rowBytes_ = static_cast<size_t>(rowBytes);
    if (codec) {
        const RowLayout layout{width, height, bits, n, rowBytes_};
        codec_ = MakeRowEncoder(code, layout, predictor, colorTransform,
                                [this](const unsigned char *bytes, size_t count) { Deliver(bytes, count); });
        if (!codec_) {
            return false;
        }
        codec_->Tune(tuning_);
    }
    open_ = true;
    return true;
}

void ImageCompress::Retune() {
    if (codec_) {
        codec_->Tune(tuning_);
    }
}

void ImageCompress::SetJpegQuality(int quality) {
    tuning_.jpegQuality = quality;
    Retune();
}

void ImageCompress::SetFlateLevel(int level) {
    tuning_.flateLevel = level;
    Retune();
}

void ImageCompress::SetJpxQuality(int quality) {
    tuning_.jpxQuality = quality;
    Retune();
}

void ImageCompress::SetColorSpaceName(const std::string &name) {
    tuning_.colorSpaceName = name;
    Retune();
}

bool ImageCompress::WriteScanline(const unsigned char *row) {
    if (!open_ || !row || nextRow_ >= height_ || preEncoded_) {
        return false;
    }
    return codec_->WriteRow(row, nextRow_++);
}

bool ImageCompress::WriteEncoded(const unsigned char *bytes, size_t n) {
    if (!open_ || !bytes || n == 0 || nextRow_ != 0 || encoded_ ||
        (!preEncoded_ && code_ != kCompressionJpeg && code_ != kCompressionJpeg2000)) {
        return false;
    }
    // The encoder (and the JPEG 2000 encoder's image buffer) is not needed.
    codec_.reset();
    Deliver(bytes, n);
    encoded_ = true;
    nextRow_ = height_;
    return true;
}

bool ImageCompress::Close() {
    if (!open_) {
        return false;
    }
    open_ = false;
    if (encoded_ || preEncoded_) {
        // Pre-encoded without data: nothing was there to write.
        EndData();
        codec_.reset();
        return encoded_;
    }
    const bool ok = codec_->Finish(nextRow_ == height_);
    if (!ok && codec_->CodesAtFinish()) {
        // Nothing reached the output: the caller keeps the input's object.
        delivered_ = 0;
        codec_.reset();
        return false;
    }
    EndData();
    codec_.reset();
    return ok;
}
