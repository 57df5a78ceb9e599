// ImageCompress: the encoder of one new image object. It takes the rows of
// the resampled image top to bottom and delivers the encoded stream data to
// the writer's stream-data sink (BeginStreamData, StreamData, EndStreamData), so the data reaches
// the output file in chunks while the image is still being read. The image
// processor writes the object text around it (dictionary, Length
// placeholder, "endstream"). The coding itself is the RowEncoder of the
// code (codecs/row_encoder.h).
//
// Codes are the kCompression* numbers: 1 none, 2 RunLength, 3 CCITT
// Group 3 (1-D), 4 CCITT Group 4, 5 LZW, 7 DCT, 32946 Flate, 34716 JPEG 2000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "row_encoder.h"

class PDFWriter;

class ImageCompress {
public:
    ImageCompress();
    ~ImageCompress(); // releases the encoder and its buffers whatever happened
    ImageCompress(const ImageCompress &) = delete;
    ImageCompress &operator=(const ImageCompress &) = delete;

    // Prepares the encoder for an image of width x height pixels, n samples
    // per pixel of `bits` (1 or 8) bits each. `predictor` asks for horizontal
    // differencing (Flate and LZW, 8-bit, n = 3 or 4); `colorTransform` asks
    // DCT to code 3-component images as YCbCr. On success it calls
    // writer->BeginStreamData(objNum, objGen) and
    // returns true. False for an unknown code, a layout the code cannot
    // encode (1 bit with n > 1, DCT with n > 4, ...), sizes that overflow or
    // exceed the memory bound, or a codec that cannot be set up.
    bool Init(PDFWriter *writer, int32_t objNum, int32_t objGen, int code, int width, int height, int bits, int n,
              bool predictor, bool colorTransform);

    // As Init, but the encoded stream is appended to *out instead of going
    // to a writer: an image encoded away from the writer's thread.
    bool InitToMemory(std::vector<unsigned char> *out, int code, int width, int height, int bits, int n,
                      bool predictor, bool colorTransform);

    // As Init, but no codec is set up: the whole stream, encoded beforehand
    // with the same code and layout, comes through WriteEncoded.
    bool InitEncoded(PDFWriter *writer, int32_t objNum, int32_t objGen, int code, int width, int height, int bits,
                     int n);

    // Code 7 only: libjpeg quality (1..100) of the quantisation tables.
    void SetJpegQuality(int quality);
    // Code 32946 only: zlib level; outside 1..9 it becomes 6.
    void SetFlateLevel(int level);
    // Code 34716 only: quality in percent; the encoder receives quality / 100.
    void SetJpxQuality(int quality);
    // Code 34716 only: the image's colour space name ("DeviceRGB", "Lab",
    // "ICCBased", ...), which selects the JPX colour box.
    void SetColorSpaceName(const std::string &name);

    // One row of RowBytes() bytes (1 bit: n * ceil(width / 8), MSB first;
    // 8 bit: n * width, interleaved). Exactly `height` calls, top to bottom.
    bool WriteScanline(const unsigned char *row);

    // Instead of the rows: delivers a stream that was encoded beforehand
    // (codes 7 and 34716 at a quality chosen by measuring them, or any code
    // after InitEncoded). Close then only ends the stream data. False when
    // rows were written already.
    bool WriteEncoded(const unsigned char *bytes, size_t n);

    // Finishes the codec and ends the stream data (EndStreamData).
    // For JPX, encodes the buffered image; on failure nothing is written and
    // the delivered count stays 0.
    bool Close();

    // Stream bytes handed to StreamData so far.
    uint64_t Delivered() const { return delivered_; }
    size_t RowBytes() const { return rowBytes_; }
    int Code() const { return code_; }

private:
    void Deliver(const unsigned char *bytes, size_t n);
    bool InitForWriter(PDFWriter *writer, int32_t objNum, int32_t objGen, int code, int width, int height, int bits,
                       int n, bool predictor, bool colorTransform, bool codec);
    bool Setup(int code, int width, int height, int bits, int n, bool predictor, bool colorTransform, bool codec);
    void Retune();
    void EndData();

    PDFWriter *writer_ = nullptr;
    std::vector<unsigned char> *memory_ = nullptr; // InitToMemory's sink
    bool open_ = false;                            // Init succeeded, Close not yet called
    bool preEncoded_ = false;                      // InitEncoded: no codec
    int32_t objNum_ = 0;
    int32_t objGen_ = 0;
    int code_ = 1;
    int height_ = 0;
    size_t rowBytes_ = 0;
    RowEncoderTuning tuning_;
    uint64_t delivered_ = 0;
    int nextRow_ = 0;
    bool encoded_ = false;             // WriteEncoded delivered the whole stream
    std::unique_ptr<RowEncoder> codec_; // the encoder of code_
    std::vector<unsigned char> scratch_; // block passed to StreamData (which encrypts it in place)
};
