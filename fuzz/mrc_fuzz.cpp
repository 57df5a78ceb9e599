// Splitting a scan into mixed raster content layers, and coding the layers,
// on scans made from arbitrary bytes. Random samples are rarely text on
// paper, so most inputs describe a scan instead: a paper colour, an ink
// colour, a pattern of marks (one bit per cell, cells of 1 to 6 pixels) and
// noise; the others give the samples themselves. The first bytes choose
// the size (64 to 320 pixels a side), gray or RGB, the resolution (72 to
// 2,400 dpi, so the reduced mask is reached too) and the background's size.
//
// A split that succeeds must describe layers that fit what it states: a
// mask of the scan's or the reduced size with its rows packed, a background
// of the asked size, a foreground (when the marks are not one colour) of
// the size the split promises, shares within [0, 1] and the layers closer
// to the scan than plain downsampling. The layers must then code with the
// Group 4 encoder and the class's filter. A broken property aborts (a
// finding), as do crashes and sanitizer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compression_codes.h"
#include "layer_encode.h"
#include "run_settings.h"
#include "scan_layers.h"

namespace {

bool RasterFits(const LayerRaster &r, int width, int height, int components) {
    return r.width == width && r.height == height && r.components == components &&
           r.samples.size() == size_t(width) * size_t(height) * size_t(components);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int width = in.ConsumeIntegralInRange<int>(kMinScanSide, 320);
    const int height = in.ConsumeIntegralInRange<int>(kMinScanSide, 320);
    const int components = in.ConsumeBool() ? 3 : 1;
    const double dpi = in.ConsumeIntegralInRange<int>(72, 2400);
    const int bgWidth = in.ConsumeIntegralInRange<int>(1, 80);
    const int bgHeight = in.ConsumeIntegralInRange<int>(1, 80);
    const bool described = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    const size_t count = size_t(width) * height * components;
    std::vector<unsigned char> samples(count);
    if (described) {
        unsigned char paper[3], ink[3];
        for (int c = 0; c < 3; ++c)
            paper[c] = in.ConsumeIntegral<unsigned char>();
        for (int c = 0; c < 3; ++c)
            ink[c] = in.ConsumeIntegral<unsigned char>();
        const int cell = in.ConsumeIntegralInRange<int>(1, 6);
        const int noise = in.ConsumeIntegralInRange<int>(0, 31);
        const std::vector<unsigned char> marks = in.ConsumeRemainingBytes<unsigned char>();
        const int cellsAcross = (width + cell - 1) / cell;
        unsigned state = 1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t bit = size_t(y / cell) * cellsAcross + size_t(x / cell);
                const bool mark = !marks.empty() && ((marks[(bit / 8) % marks.size()] >> (bit % 8)) & 1);
                state = state * 1664525u + 1013904223u;
                const int jitter = noise ? int((state >> 16) % unsigned(2 * noise + 1)) - noise : 0;
                unsigned char *p = &samples[(size_t(y) * width + x) * components];
                for (int c = 0; c < components; ++c)
                    p[c] = static_cast<unsigned char>(std::clamp((mark ? ink[c] : paper[c]) + jitter, 0, 255));
            }
        }
    } else {
        const std::vector<unsigned char> bytes = in.ConsumeRemainingBytes<unsigned char>();
        if (bytes.empty())
            return 0;
        for (size_t i = 0; i < count; ++i)
            samples[i] = bytes[i % bytes.size()];
    }

    ScanImage scan;
    scan.width = width;
    scan.height = height;
    scan.components = components;
    scan.samples = samples.data();
    scan.dpi = dpi;
    ScanLayers layers;
    std::string why;
    if (!SplitScan(scan, bgWidth, bgHeight, &layers, &why)) {
        if (why.empty())
            std::abort(); // a refusal says why
        return 0;
    }
    // The mask keeps the scan's size, or above the finest mask resolution
    // the size divided by the reduction factor.
    int maskWidth = width, maskHeight = height;
    if (dpi > kMaxMaskDpi) {
        const int factor = int(dpi / kReducedMaskDpi);
        maskWidth = std::max(1, width / factor);
        maskHeight = std::max(1, height / factor);
    }
    if (layers.maskWidth != maskWidth || layers.maskHeight != maskHeight ||
        layers.mask.size() != size_t((maskWidth + 7) / 8) * size_t(maskHeight))
        std::abort();
    if (!RasterFits(layers.background, bgWidth, bgHeight, components))
        std::abort();
    if (!layers.flat && !RasterFits(layers.foreground, std::max(1, bgWidth / kForegroundDivisor),
                                    std::max(1, bgHeight / kForegroundDivisor), components))
        std::abort();
    if (!(layers.coverage >= kMinMaskCoverage && layers.coverage <= kMaxMaskCoverage) ||
        !(layers.keptShare >= 0.0 && layers.keptShare <= 1.0) || !(layers.layeredError < layers.plainError))
        std::abort();

    EncodedLayer mask;
    if (!EncodeMask(layers, &mask) || mask.bytes.empty() || LayerFilterName(mask) != "CCITTFaxDecode")
        std::abort();
    RunSettings settings{};
    ImageClassOptions cls{};
    cls.encode = true;
    cls.compression = (size % 2) ? kCompressionJpeg : kCompressionDeflate;
    cls.jpegQuality = 50;
    cls.flateLevel = 6;
    const std::string space = components == 3 ? "DeviceRGB" : "DeviceGray";
    EncodedLayer out;
    if (!EncodeLayer(layers.background, cls, settings, space, &out) || out.bytes.empty())
        std::abort();
    if (!layers.flat && (!EncodeLayer(layers.foreground, cls, settings, space, &out) || out.bytes.empty()))
        std::abort();
    return 0;
}
