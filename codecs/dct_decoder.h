// DctDecoder: reads a JPEG held in memory (the bytes under a DCTDecode
// filter, already decrypted and unfiltered) row by row through libjpeg,
// at full size or scaled down in the DCT domain by 2, 4 or 8.
//
// The samples mean what the reading core's DCTDecode filter delivers for the
// same bytes: the same search for the start-of-image marker, the same colour
// transform guess (Adobe marker, then JFIF marker, then component ids
// 'R','G','B'), the same coded colour space forced for three and four
// components, and no inversion of Adobe CMYK. At full size the samples are
// byte for byte the reading core's when Finish() succeeds.
//
// Anything libjpeg reports as damage (an error or a warning: corrupt data,
// premature end, extraneous bytes) makes Finish() false, so that the caller
// can fall back to the reading core instead of using samples that may differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class DctDecoder {
public:
    // Largest output (after scaling) accepted by default, in pixels.
    static constexpr uint64_t kDefaultMaxPixels = uint64_t(1) << 28;
    // Largest working memory libjpeg may take for whole-image buffers
    // (progressive and multi-scan images keep every coefficient).
    static constexpr size_t kDefaultMaxMemory = size_t(1) << 30;

    explicit DctDecoder(uint64_t maxPixels = kDefaultMaxPixels, size_t maxMemory = kDefaultMaxMemory);
    ~DctDecoder();
    DctDecoder(const DctDecoder &) = delete;
    DctDecoder &operator=(const DctDecoder &) = delete;

    // Reads the header and starts decompressing. colorTransform: the
    // /ColorTransform decode parameter, -1 when absent. scaleDenom: 1, 2, 4
    // or 8; the output is ceil(width / scaleDenom) x ceil(height / scaleDenom).
    // data must stay valid until Finish() or destruction. False on any error,
    // on an unsupported scaleDenom, and for an output above the pixel bound
    // (checked before anything of the image's size is allocated). A decoder
    // may be begun again; the previous image is dropped.
    bool Begin(const unsigned char *data, size_t size, int colorTransform, int scaleDenom);

    // The output after scaling; 0 before a successful Begin().
    int Width() const;
    int Height() const;
    int Components() const;
    size_t RowBytes() const;

    // Copies the next output row (RowBytes() bytes, 8-bit interleaved
    // samples) into row. False after the last row and on an error.
    bool ReadRow(unsigned char *row);

    // Warnings libjpeg raised so far (damaged data); a caller may stop early.
    int Warnings() const;

    // Ends decompression. True only when every row was read and libjpeg
    // raised neither an error nor a warning from Begin() to here.
    bool Finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The largest d in {1, 2, 4, 8} such that ceil(width / d) x ceil(height / d)
// is still at least twice the target size in both directions; 1 when the
// image is not reduced by at least that much or a size is not positive.
// When d does not divide a size, the last decoded column or row stands for
// fewer than d source pixels: a resampler that follows should take its
// scale factors from the full size (target * d / width), not from the
// decoded size, to keep the geometry of a full-size decode.
int ChooseDctScaleDenom(int64_t width, int64_t height, int64_t targetWidth, int64_t targetHeight);
