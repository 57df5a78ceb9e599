// DctEncoder: baseline JPEG through libjpeg, driven row by row. The stream
// carries its own quantisation and Huffman tables, no JFIF APP0 and an Adobe
// APP14 marker whose transform flag says whether the data are YCbCr (1) or
// coded as they came (0). Huffman tables are optimised for the image (which
// makes libjpeg keep the image's coefficients until the end); quantisation
// tables follow libjpeg's quality scaling clamped to baseline (1..255).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class DctEncoder {
public:
    using Sink = std::function<void(const unsigned char *bytes, size_t n)>;

    DctEncoder();
    ~DctEncoder();
    DctEncoder(const DctEncoder &) = delete;
    DctEncoder &operator=(const DctEncoder &) = delete;

    // n: 1 (gray), 2 (coded as is), 3 (RGB: YCbCr when colorTransform, else
    // as is), 4 (CMYK, as is). False for sizes libjpeg cannot code or a
    // failure setting it up.
    bool Open(int width, int height, int n, bool colorTransform, Sink sink);
    // 1..100 (clamped); default 75. Takes effect when the first row arrives.
    void SetQuality(int quality);
    bool WriteRow(const unsigned char *row);
    bool Finish();

    // Luminance (first component) sampling factors chosen for YCbCr.
    static void YCbCrSampling(int width, int height, int *horizontal, int *vertical);

private:
    struct State;
    bool Start();
    std::unique_ptr<State> s_;
};
