// TiffStreamEncoder: libtiff's codecs used as row-by-row stream encoders.
// A TIFF handle is opened on in-memory client callbacks that only count
// positions; while rows are written, the codec's output (its strip data,
// flushed in blocks of the 64 KiB output buffer) goes to the sink, and
// nothing else of the TIFF file (header, directory) ever does.
//
// Codes: 2 PackBits (= RunLengthDecode, each row on its own, ended by the
// end-of-data byte 128), 3 CCITT Group 3 one-dimensional
// with an EOL before each row and no RTC, 4 CCITT Group 4 without the
// end-of-facsimile block, 5 LZW (what LZWDecode reads with EarlyChange 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct tiff;

class TiffStreamEncoder {
public:
    using Sink = std::function<void(const unsigned char *bytes, size_t n)>;

    TiffStreamEncoder() = default;
    ~TiffStreamEncoder();
    TiffStreamEncoder(const TiffStreamEncoder &) = delete;
    TiffStreamEncoder &operator=(const TiffStreamEncoder &) = delete;

    // Opens the handle and sets the tags. False for a layout the code
    // cannot take (the fax codes need 1 bit, 1 sample) or a libtiff failure.
    bool Open(int code, uint32_t width, uint32_t height, int bits, int n, Sink sink);
    // Row y of RowBytes; the bytes are copied first (libtiff may change its
    // buffer in place).
    bool WriteRow(const unsigned char *row, size_t rowBytes, uint32_t y);
    // Finishes the codec and hands out the remaining data.
    bool Finish();

private:
    void Emit(const unsigned char *bytes, size_t n);
    bool StripEofb();

    tiff *tif_ = nullptr;
    Sink sink_;
    int code_ = 0;
    bool pass_ = false; // forward written bytes to the sink
    uint64_t pos_ = 0;  // virtual file position
    std::vector<unsigned char> row_;
    // Group 4: the last bytes are held back until the end, where the
    // end-of-facsimile block (two EOL codes) is cut off.
    std::vector<unsigned char> tail_;

    friend struct TiffClient;
};
