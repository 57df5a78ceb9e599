// FlateRowEncoder: zlib's deflate as a row encoder, with optional TIFF
// predictor 2 (horizontal differencing of 8-bit interleaved samples), as
// FlateDecode reads with /Predictor 2. Output reaches the sink in blocks of
// at most 64 KiB.
#pragma once

#include <zlib.h>

#include <vector>

#include "row_encoder.h"

class FlateRowEncoder final : public RowEncoder {
public:
    ~FlateRowEncoder() override;

    // False when zlib cannot be set up. `predictor` differences the rows
    // (the caller decides that the layout allows it).
    bool Open(const RowLayout &layout, bool predictor, Sink sink);

    void Tune(const RowEncoderTuning &tuning) override;
    bool WriteRow(const unsigned char *row, int y) override;
    bool Finish(bool complete) override;

private:
    z_stream zs_{};
    bool open_ = false;
    bool started_ = false;
    bool predictor_ = false;
    int level_ = 6;
    int n_ = 1;
    std::vector<unsigned char> row_;
    std::vector<unsigned char> out_;
    Sink sink_;
};

// TIFF predictor 2 on 8-bit interleaved samples: every sample minus the
// same component of the pixel to its left (the first pixel is kept).
void HorizontalDifference(unsigned char *row, size_t bytes, int n);
