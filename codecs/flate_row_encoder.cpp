/*
 * Runs rows, optionally differenced with TIFF predictor 2, through one zlib deflate stream and
 * passes the compressed bytes to the sink each time the 64 KiB output buffer fills, and at the
 * end. Open must come first: it sizes both buffers and initialises zlib. Tune can change the level
 * only until the first WriteRow or Finish, and Finish drains the stream.
 */
#include "flate_row_encoder.h"

#include <cstring>

namespace {

constexpr size_t kChunkBytes = 65536;

} // namespace

void HorizontalDifference(unsigned char *row, size_t bytes, int n) {
    const size_t step = static_cast<size_t>(n);
    // Runs backwards so each subtraction still sees the unchanged left neighbour: with n = 3,
    // bytes 10,20,30,13,25,31 become 10,20,30,3,5,1.
    for (size_t i = bytes; i > step; --i) {
        row[i - 1] = static_cast<unsigned char>(row[i - 1] - row[i - 1 - step]);
    }
}

FlateRowEncoder::~FlateRowEncoder() {
    if (open_) {
        deflateEnd(&zs_);
    }
}

bool FlateRowEncoder::Open(const RowLayout &layout, bool predictor, Sink sink) {
    row_.resize(layout.rowBytes);
    out_.resize(kChunkBytes);
    // level_ starts at 6, so Tune only calls deflateParams when the level really changes.
    if (deflateInit(&zs_, level_) != Z_OK) {
        return false;
    }
    open_ = true;
    predictor_ = predictor;
    n_ = layout.n;
    sink_ = std::move(sink);
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    return true;
}

void FlateRowEncoder::Tune(const RowEncoderTuning &tuning) {
    if (!open_ || started_) {
        return;
    }
    // Levels outside 1..9, including 0, fall back to 6.
    const int level = tuning.flateLevel < 1 || tuning.flateLevel > 9 ? 6 : tuning.flateLevel;
    if (level != level_) {
        deflateParams(&zs_, level, Z_DEFAULT_STRATEGY);
        level_ = level;
    }
}

bool FlateRowEncoder::WriteRow(const unsigned char *row, int) {
    // The row is copied because the predictor rewrites it in place and the caller's row is const.
    // The y argument is unused.
    std::memcpy(row_.data(), row, row_.size());
    if (predictor_) {
        HorizontalDifference(row_.data(), row_.size(), n_);
    }
    started_ = true;
    zs_.next_in = row_.data();
    zs_.avail_in = static_cast<uInt>(row_.size());
    while (zs_.avail_in > 0) {
        if (deflate(&zs_, Z_NO_FLUSH) == Z_STREAM_ERROR) {
            return false;
        }
        // A full buffer goes to the sink and is reset so that deflate can keep consuming the row.
        if (zs_.avail_out == 0) {
            sink_(out_.data(), out_.size());
            zs_.next_out = out_.data();
            zs_.avail_out = static_cast<uInt>(out_.size());
        }
    }
    return true;
}

bool FlateRowEncoder::Finish(bool complete) {
    started_ = true;
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    for (;;) {
        // Z_FINISH repeats until Z_STREAM_END, flushing each full buffer and then the final
        // partial one.
        const int rc = deflate(&zs_, Z_FINISH);
        if (rc == Z_STREAM_ERROR) {
            return false;
        }
        if (zs_.avail_out == 0 || rc == Z_STREAM_END) {
            sink_(out_.data(), out_.size() - zs_.avail_out);
            zs_.next_out = out_.data();
            zs_.avail_out = static_cast<uInt>(out_.size());
        }
        if (rc == Z_STREAM_END) {
            // Returns the caller's flag, so a stream closed early still ends properly but reports
            // false.
            return complete;
        }
    }
}
