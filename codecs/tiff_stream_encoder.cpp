#include "tiff_stream_encoder.h"

#include <tiffio.h>

#include <cstring>
#include <new>

namespace {

constexpr tmsize_t kOutputBuffer = 65536;

// The Group 4 encoder ends its data with EOFB: two EOL codes (eleven 0 bits
// and a 1, twice) and zero bits up to the next byte. 24 + 7 bits fit in the
// last four bytes, so that many are held back.
constexpr size_t kEofbHoldBack = 4;

int QuietHandler(TIFF *, void *, const char *, const char *, va_list) {
    return 1; // handled: codec messages are never shown
}

} // namespace

// Client callbacks: positions are virtual; only the strip data written while
// the pass flag is set reaches the sink.
struct TiffClient {
    static tmsize_t Read(thandle_t, void *, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t h, void *data, tmsize_t n) {
        auto *self = static_cast<TiffStreamEncoder *>(h);
        if (n <= 0) {
            return 0;
        }
        self->pos_ += static_cast<uint64_t>(n);
        if (self->pass_) {
            self->Emit(static_cast<const unsigned char *>(data), static_cast<size_t>(n));
        }
        return n;
    }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        auto *self = static_cast<TiffStreamEncoder *>(h);
        switch (whence) {
        case SEEK_SET:
            self->pos_ = off;
            break;
        case SEEK_CUR:
        case SEEK_END: // the counter is the end of the virtual file
            self->pos_ += off;
            break;
        default:
            break;
        }
        return self->pos_;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<TiffStreamEncoder *>(h)->pos_; }
    static int Map(thandle_t, void **, toff_t *) { return 0; }
    static void Unmap(thandle_t, void *, toff_t) {}
};

TiffStreamEncoder::~TiffStreamEncoder() {
    if (tif_) {
        pass_ = false;
        TIFFClose(tif_);
    }
}

void TiffStreamEncoder::Emit(const unsigned char *bytes, size_t n) {
    if (code_ != COMPRESSION_CCITTFAX4) {
        sink_(bytes, n);
        return;
    }
    tail_.insert(tail_.end(), bytes, bytes + n);
    if (tail_.size() > kEofbHoldBack) {
        const size_t out = tail_.size() - kEofbHoldBack;
        sink_(tail_.data(), out);
        tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(out));
    }
}

bool TiffStreamEncoder::Open(int code, uint32_t width, uint32_t height, int bits, int n, Sink sink) {
    int compression;
    switch (code) {
    case 2:
        compression = COMPRESSION_PACKBITS;
        break;
    case 3:
        compression = COMPRESSION_CCITTFAX3;
        break;
    case 4:
        compression = COMPRESSION_CCITTFAX4;
        break;
    case 5:
        compression = COMPRESSION_LZW;
        break;
    default:
        return false;
    }
    if ((code == 3 || code == 4) && (bits != 1 || n != 1)) {
        return false;
    }
    code_ = compression;
    sink_ = std::move(sink);
    pass_ = false;
    pos_ = 0;
    try {
        row_.resize(static_cast<size_t>(n) * (bits == 1 ? (static_cast<size_t>(width) + 7) / 8 : width));
    } catch (const std::bad_alloc &) {
        return false;
    }

    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts) {
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietHandler, nullptr);
    tif_ = TIFFClientOpenExt("subversion", "w", static_cast<thandle_t>(this), TiffClient::Read, TiffClient::Write,
                             TiffClient::Seek, TiffClient::Close, TiffClient::Size, TiffClient::Map, TiffClient::Unmap,
                             opts);
    TIFFOpenOptionsFree(opts);
    if (!tif_) {
        return false;
    }
    uint16_t photometric = PHOTOMETRIC_SEPARATED;
    if (n == 1) {
        photometric = PHOTOMETRIC_MINISBLACK;
    } else if (n == 3) {
        photometric = PHOTOMETRIC_RGB;
    }
    bool ok =
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) == 1 &&
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, height) == 1 &&
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits) == 1 && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, n) == 1 &&
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) == 1;
    if (ok && compression == COMPRESSION_CCITTFAX3) {
        // One-dimensional rows, each after an EOL code, not byte-aligned;
        // no RTC at the end.
        ok = TIFFSetField(tif_, TIFFTAG_GROUP3OPTIONS, 0) == 1 &&
             TIFFSetField(tif_, TIFFTAG_FAXMODE, FAXMODE_NORTC) == 1;
    }
    if (ok && compression == COMPRESSION_CCITTFAX4) {
        ok = TIFFSetField(tif_, TIFFTAG_FAXMODE, FAXMODE_NORTC) == 1;
    }
    // The codec's output reaches the client in blocks of this buffer.
    ok = ok && TIFFWriteBufferSetup(tif_, nullptr, kOutputBuffer) == 1;
    return ok;
}

bool TiffStreamEncoder::WriteRow(const unsigned char *row, size_t rowBytes, uint32_t y) {
    if (!tif_ || rowBytes != row_.size()) {
        return false;
    }
    std::memcpy(row_.data(), row, rowBytes);
    pass_ = true;
    return TIFFWriteScanline(tif_, row_.data(), y, 0) == 1;
}

bool TiffStreamEncoder::StripEofb() {
    // The last 1 bit ends the second EOL; the 24 bits ending there must be
    // 000000000001 000000000001. Everything before them is row data, padded
    // here with zero bits to a byte.
    const size_t bitsTotal = tail_.size() * 8;
    size_t last = bitsTotal;
    auto bitAt = [this](size_t i) { return (tail_[i / 8] >> (7 - i % 8)) & 1; };
    while (last > 0 && !bitAt(last - 1)) {
        --last;
    }
    if (last < 24) {
        return false;
    }
    const size_t start = last - 24;
    for (size_t i = start; i < last; ++i) {
        const int expected = (i - start == 11 || i - start == 23) ? 1 : 0;
        if (bitAt(i) != expected) {
            return false;
        }
    }
    const size_t keepBytes = (start + 7) / 8;
    if (start % 8 != 0) {
        tail_[start / 8] = static_cast<unsigned char>(tail_[start / 8] & (0xff << (8 - start % 8)));
    }
    if (keepBytes > 0) {
        sink_(tail_.data(), keepBytes);
    }
    return true;
}

bool TiffStreamEncoder::Finish() {
    if (!tif_) {
        return false;
    }
    // Finish the codec's last bits and hand out its output buffer (this is
    // still strip data), then close the handle with nothing passed on.
    pass_ = true;
    bool ok = TIFFFlushData(tif_) == 1;
    pass_ = false;
    TIFFClose(tif_);
    tif_ = nullptr;
    if (ok && code_ == COMPRESSION_CCITTFAX4) {
        ok = StripEofb();
    }
    if (ok && code_ == COMPRESSION_PACKBITS) {
        // RunLengthDecode's end-of-data byte.
        const unsigned char eod = 128;
        sink_(&eod, 1);
    }
    tail_.clear();
    return ok;
}
