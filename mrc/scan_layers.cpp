#include "scan_layers.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

struct PixFree {
    void operator()(PIX *p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// Leptonica reports failures on stderr; the caller reports them its own way.
class QuietLeptonica {
public:
    QuietLeptonica() : old_(setMsgSeverity(L_SEVERITY_NONE)) {}
    ~QuietLeptonica() { setMsgSeverity(old_); }
    QuietLeptonica(const QuietLeptonica &) = delete;
    QuietLeptonica &operator=(const QuietLeptonica &) = delete;

private:
    l_int32 old_;
};

std::vector<unsigned char> Luma(const ScanImage &scan) {
    const size_t count = size_t(scan.width) * size_t(scan.height);
    std::vector<unsigned char> y(count);
    if (scan.components == 1) {
        std::copy(scan.samples, scan.samples + count, y.begin());
        return y;
    }
    const unsigned char *p = scan.samples;
    for (size_t i = 0; i < count; ++i, p += 3)
        y[i] = static_cast<unsigned char>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
    return y;
}

PixPtr LumaPix(const std::vector<unsigned char> &luma, int width, int height) {
    PixPtr pix(pixCreate(width, height, 8));
    if (!pix)
        return nullptr;
    l_uint32 *data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
        l_uint32 *line = data + size_t(y) * wpl;
        const unsigned char *row = luma.data() + size_t(y) * width;
        for (int x = 0; x < width; ++x)
            SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

bool Bit(const l_uint32 *data, int wpl, int x, int y) { return GET_DATA_BIT(data + size_t(y) * wpl, x) != 0; }

// A grid of cells, each the average of some of the scan's pixels; a cell
// that got no pixel is a hole until FillHoles.
struct Grid {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<float> values;   // width * height * components
    std::vector<uint32_t> count; // pixels averaged per cell
};

// Averages into a width x height grid the samples of the pixels whose bit
// in select equals `want` (every pixel when select is null).
Grid Average(const unsigned char *samples, int n, int scanWidth, int scanHeight, int width, int height, PIX *select,
             bool want) {
    Grid g;
    g.width = width;
    g.height = height;
    g.components = n;
    std::vector<double> sums(size_t(width) * height * n, 0.0);
    g.count.assign(size_t(width) * height, 0);
    const l_uint32 *data = select ? pixGetData(select) : nullptr;
    const int wpl = select ? pixGetWpl(select) : 0;
    std::vector<int> column(scanWidth);
    for (int x = 0; x < scanWidth; ++x)
        column[x] = int(int64_t(x) * width / scanWidth);
    for (int y = 0; y < scanHeight; ++y) {
        const int cy = int(int64_t(y) * height / scanHeight);
        const unsigned char *row = samples + size_t(y) * scanWidth * n;
        for (int x = 0; x < scanWidth; ++x) {
            if (data && Bit(data, wpl, x, y) != want)
                continue;
            const size_t cell = size_t(cy) * width + column[x];
            ++g.count[cell];
            for (int c = 0; c < n; ++c)
                sums[cell * n + c] += row[size_t(x) * n + c];
        }
    }
    g.values.assign(sums.size(), 0.0f);
    for (size_t cell = 0; cell < g.count.size(); ++cell)
        if (g.count[cell] > 0)
            for (int c = 0; c < n; ++c)
                g.values[cell * n + c] = float(sums[cell * n + c] / g.count[cell]);
    return g;
}

// Gives every hole the value of the nearest coarser level that has one: the
// grid is halved until cells hold data, and holes take their parent's value.
void FillHoles(int width, int height, int n, std::vector<float> &values, std::vector<uint8_t> &valid) {
    if (std::all_of(valid.begin(), valid.end(), [](uint8_t v) { return v != 0; }))
        return;
    if (std::none_of(valid.begin(), valid.end(), [](uint8_t v) { return v != 0; })) {
        std::fill(values.begin(), values.end(), 255.0f); // nothing known: paper white
        std::fill(valid.begin(), valid.end(), uint8_t(1));
        return;
    }
    const int hw = (width + 1) / 2;
    const int hh = (height + 1) / 2;
    std::vector<float> parent(size_t(hw) * hh * n, 0.0f);
    std::vector<uint32_t> count(size_t(hw) * hh, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t cell = size_t(y) * width + x;
            if (!valid[cell])
                continue;
            const size_t p = size_t(y / 2) * hw + x / 2;
            ++count[p];
            for (int c = 0; c < n; ++c)
                parent[p * n + c] += values[cell * n + c];
        }
    std::vector<uint8_t> parentValid(count.size());
    for (size_t p = 0; p < count.size(); ++p) {
        parentValid[p] = count[p] > 0;
        if (count[p] > 0)
            for (int c = 0; c < n; ++c)
                parent[p * n + c] /= float(count[p]);
    }
    FillHoles(hw, hh, n, parent, parentValid);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t cell = size_t(y) * width + x;
            if (valid[cell])
                continue;
            const size_t p = size_t(y / 2) * hw + x / 2;
            for (int c = 0; c < n; ++c)
                values[cell * n + c] = parent[p * n + c];
            valid[cell] = 1;
        }
}

void FillHoles(Grid &g) {
    std::vector<uint8_t> valid(g.count.size());
    for (size_t i = 0; i < valid.size(); ++i)
        valid[i] = g.count[i] > 0;
    FillHoles(g.width, g.height, g.components, g.values, valid);
}

LayerRaster ToRaster(const Grid &g) {
    LayerRaster r;
    r.width = g.width;
    r.height = g.height;
    r.components = g.components;
    r.samples.resize(g.values.size());
    for (size_t i = 0; i < g.values.size(); ++i)
        r.samples[i] = static_cast<unsigned char>(std::clamp(std::lround(g.values[i]), 0L, 255L));
    return r;
}

// Whether the marks are one colour. A mark's edge pixels blend into the
// paper, so cells of the same ink differ in lightness; what tells inks apart
// is their hue. The marks are flat when at least kFlatShare of the marked
// pixels lie in cells whose colour, lightness aside, is within
// kFlatChromaTolerance (every channel) of the median cell colour and whose
// lightness is within kFlatLumaTolerance of it. *color gets the marks' mean
// colour over those cells.
constexpr int kFlatChromaTolerance = 30;
constexpr int kFlatLumaTolerance = 70;
constexpr double kFlatShare = 0.95;

bool FlatColour(const Grid &g, unsigned char color[3]) {
    const int n = g.components;
    uint64_t total = 0;
    std::vector<uint64_t> histogram(size_t(256) * n, 0);
    for (size_t cell = 0; cell < g.count.size(); ++cell) {
        total += g.count[cell];
        for (int c = 0; c < n; ++c) {
            const int v = std::clamp(int(std::lround(g.values[cell * n + c])), 0, 255);
            histogram[size_t(c) * 256 + v] += g.count[cell];
        }
    }
    if (total == 0)
        return false;
    float median[3] = {0, 0, 0};
    for (int c = 0; c < n; ++c) {
        uint64_t seen = 0;
        int v = 0;
        for (; v < 255; ++v) {
            seen += histogram[size_t(c) * 256 + v];
            if (2 * seen >= total)
                break;
        }
        median[c] = float(v);
    }
    float medianMean = 0;
    for (int c = 0; c < n; ++c)
        medianMean += median[c] / float(n);
    uint64_t near = 0;
    double sums[3] = {0, 0, 0};
    for (size_t cell = 0; cell < g.count.size(); ++cell) {
        if (g.count[cell] == 0)
            continue;
        float mean = 0;
        for (int c = 0; c < n; ++c)
            mean += g.values[cell * n + c] / float(n);
        const float lightness = mean - medianMean;
        bool close = std::abs(lightness) <= float(kFlatLumaTolerance);
        for (int c = 0; c < n; ++c)
            close = close && std::abs(g.values[cell * n + c] - median[c] - lightness) <= float(kFlatChromaTolerance);
        if (!close)
            continue;
        near += g.count[cell];
        for (int c = 0; c < n; ++c)
            sums[c] += double(g.values[cell * n + c]) * g.count[cell];
    }
    if (double(near) < kFlatShare * double(total))
        return false;
    for (int c = 0; c < n; ++c)
        color[c] = static_cast<unsigned char>(std::clamp(std::lround(sums[c] / double(near)), 0L, 255L));
    return true;
}

// The paper around the marks, per cell of the scan: the median luma of the
// unmarked pixels, and their median absolute deviation from it (paper is
// even; the surroundings of photo texture are not). Medians, so that the
// soft edges of the marks do not count.
struct Surroundings {
    int width = 0;
    int height = 0;
    std::vector<float> median;
    std::vector<float> spread;
};

Surroundings MeasureSurroundings(PIX *halo, const std::vector<unsigned char> &luma, int width, int height,
                                 int cellSide) {
    Surroundings s;
    s.width = std::max(1, (width + cellSide - 1) / cellSide);
    s.height = std::max(1, (height + cellSide - 1) / cellSide);
    const size_t cells = size_t(s.width) * s.height;
    std::vector<uint32_t> histogram(cells * 256, 0);
    std::vector<uint32_t> count(cells, 0);
    const l_uint32 *data = pixGetData(halo);
    const int wpl = pixGetWpl(halo);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (Bit(data, wpl, x, y))
                continue;
            const size_t cell = size_t(y / cellSide) * s.width + x / cellSide;
            ++histogram[cell * 256 + luma[size_t(y) * width + x]];
            ++count[cell];
        }
    Grid median;
    median.width = s.width;
    median.height = s.height;
    median.components = 1;
    median.values.assign(cells, 0.0f);
    median.count = count;
    Grid spread = median;
    for (size_t cell = 0; cell < cells; ++cell) {
        if (count[cell] == 0)
            continue;
        const uint32_t *h = &histogram[cell * 256];
        uint32_t seen = 0;
        int m = 0;
        for (; m < 255; ++m) {
            seen += h[m];
            if (2 * seen >= count[cell])
                break;
        }
        // Widen a window around the median until it holds half the pixels.
        uint32_t inside = h[m];
        int d = 0;
        while (2 * inside < count[cell] && d < 255) {
            ++d;
            if (m - d >= 0)
                inside += h[m - d];
            if (m + d <= 255)
                inside += h[m + d];
        }
        median.values[cell] = float(m);
        spread.values[cell] = float(d);
    }
    FillHoles(median);
    FillHoles(spread);
    s.median = std::move(median.values);
    s.spread = std::move(spread.values);
    return s;
}

// Keeps the marks that lie clearly under even paper: for each 8-connected
// component, the mean of (local paper luma - its luma) over its pixels must
// reach kMinMarkContrast, and the paper around its centre must spread by at
// most kMaxPaperSpread and be at least kMinPaperLuma light. Photo texture
// that the adaptive threshold picks up, and the dark ground around light
// lettering, fail one or the other.
PixPtr KeepContrastedMarks(PIX *marks, const std::vector<unsigned char> &luma, int width, int height, double dpi) {
    // Cells of about a sixth of an inch.
    const int cellSide = std::max(8, int(dpi / 6));
    PixPtr halo(pixDilateBrick(nullptr, marks, 3, 3));
    if (!halo)
        return nullptr;
    const Surroundings paper = MeasureSurroundings(halo.get(), luma, width, height, cellSide);
    halo.reset();

    PIXA *pixa = nullptr;
    BOXA *boxa = pixConnComp(marks, &pixa, 8);
    if (!boxa || !pixa) {
        boxaDestroy(&boxa);
        pixaDestroy(&pixa);
        return nullptr;
    }
    PixPtr kept(pixCreate(width, height, 1));
    const int components = pixaGetCount(pixa);
    for (int i = 0; kept && i < components; ++i) {
        l_int32 bx = 0, by = 0, bw = 0, bh = 0;
        pixaGetBoxGeometry(pixa, i, &bx, &by, &bw, &bh);
        PixPtr piece(pixaGetPix(pixa, i, L_CLONE));
        if (!piece)
            continue;
        const l_uint32 *data = pixGetData(piece.get());
        const int wpl = pixGetWpl(piece.get());
        double contrast = 0;
        uint64_t pixels = 0;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                if (!Bit(data, wpl, x, y))
                    continue;
                const int sx = bx + x;
                const int sy = by + y;
                const size_t cell = size_t(sy / cellSide) * paper.width + sx / cellSide;
                contrast += double(paper.median[cell]) - luma[size_t(sy) * width + sx];
                ++pixels;
            }
        const size_t centre = size_t((by + bh / 2) / cellSide) * paper.width + (bx + bw / 2) / cellSide;
        if (pixels > 0 && contrast / double(pixels) >= kMinMarkContrast && paper.spread[centre] <= kMaxPaperSpread &&
            paper.median[centre] >= kMinPaperLuma)
            pixRasterop(kept.get(), bx, by, bw, bh, PIX_PAINT, piece.get(), 0, 0);
    }
    boxaDestroy(&boxa);
    pixaDestroy(&pixa);
    return kept;
}

struct ComposeErrors {
    double layered = 0; // mean squared sample error of background + marks
    double plain = 0;   // of the image downsampled
};

// A grid's value at pixel (x, y) of the scan, interpolated between cell
// centres as renderers smooth an enlarged image.
class Bilinear {
public:
    Bilinear(const float *values, int gridWidth, int gridHeight, int n, int scanWidth, int scanHeight)
        : v_(values), gw_(gridWidth), gh_(gridHeight), n_(n), sx_(double(gridWidth) / scanWidth),
          sy_(double(gridHeight) / scanHeight) {}
    void Row(int y) {
        const double gy = std::clamp((y + 0.5) * sy_ - 0.5, 0.0, double(gh_ - 1));
        y0_ = int(gy);
        y1_ = std::min(y0_ + 1, gh_ - 1);
        fy_ = gy - y0_;
    }
    double At(int x, int c) const {
        const double gx = std::clamp((x + 0.5) * sx_ - 0.5, 0.0, double(gw_ - 1));
        const int x0 = int(gx);
        const int x1 = std::min(x0 + 1, gw_ - 1);
        const double fx = gx - x0;
        auto at = [&](int xx, int yy) { return double(v_[(size_t(yy) * gw_ + xx) * n_ + c]); };
        const double top = at(x0, y0_) * (1 - fx) + at(x1, y0_) * fx;
        const double bottom = at(x0, y1_) * (1 - fx) + at(x1, y1_) * fx;
        return top * (1 - fy_) + bottom * fy_;
    }

private:
    const float *v_;
    int gw_, gh_, n_;
    double sx_, sy_;
    int y0_ = 0, y1_ = 0;
    double fy_ = 0;
};

ComposeErrors CompareComposites(const ScanImage &scan, const ScanLayers &layers, const Grid &plain, PIX *mask) {
    const int n = scan.components;
    const LayerRaster &bg = layers.background;
    const LayerRaster &fg = layers.foreground;
    std::vector<float> bgValues(bg.samples.begin(), bg.samples.end());
    std::vector<float> fgValues(fg.samples.begin(), fg.samples.end());
    Bilinear background(bgValues.data(), bg.width, bg.height, n, scan.width, scan.height);
    Bilinear downsampled(plain.values.data(), plain.width, plain.height, n, scan.width, scan.height);
    Bilinear foreground(fgValues.data(), std::max(fg.width, 1), std::max(fg.height, 1), n, scan.width, scan.height);
    const l_uint32 *data = pixGetData(mask);
    const int wpl = pixGetWpl(mask);
    double layered = 0, flat = 0;
    for (int y = 0; y < scan.height; ++y) {
        background.Row(y);
        downsampled.Row(y);
        if (!layers.flat)
            foreground.Row(y);
        const unsigned char *row = scan.samples + size_t(y) * scan.width * n;
        for (int x = 0; x < scan.width; ++x) {
            const bool marked = Bit(data, wpl, x, y);
            for (int c = 0; c < n; ++c) {
                const double v = row[size_t(x) * n + c];
                const double shown =
                    !marked ? background.At(x, c) : (layers.flat ? double(layers.flatColor[c]) : foreground.At(x, c));
                layered += (v - shown) * (v - shown);
                const double p = downsampled.At(x, c);
                flat += (v - p) * (v - p);
            }
        }
    }
    const double samples = double(scan.width) * scan.height * n;
    return ComposeErrors{layered / samples, flat / samples};
}

l_int32 CountOn(PIX *pix) {
    l_int32 count = 0;
    return pixCountPixels(pix, &count, nullptr) == 0 ? count : -1;
}

} // namespace

bool SplitScan(const ScanImage &scan, int backgroundWidth, int backgroundHeight, ScanLayers *out, std::string *why) {
    auto refuse = [why](const char *text) {
        if (why)
            *why = text;
        return false;
    };
    if (!out || !scan.samples || (scan.components != 1 && scan.components != 3) || backgroundWidth < 1 ||
        backgroundHeight < 1)
        return refuse("it is not an 8-bit gray or RGB image");
    if (scan.width < kMinScanSide || scan.height < kMinScanSide)
        return refuse("it is too small to be a page scan");
    if (scan.dpi > kMaxMaskDpi) {
        // Text needs no finer mask than this; a finer one only costs bytes.
        const int factor = int(scan.dpi / kReducedMaskDpi);
        const int width = std::max(1, scan.width / factor);
        const int height = std::max(1, scan.height / factor);
        const Grid reduced =
            Average(scan.samples, scan.components, scan.width, scan.height, width, height, nullptr, false);
        const LayerRaster raster = ToRaster(reduced);
        ScanImage smaller = scan;
        smaller.width = width;
        smaller.height = height;
        smaller.samples = raster.samples.data();
        smaller.dpi = scan.dpi / factor;
        return SplitScan(smaller, backgroundWidth, backgroundHeight, out, why);
    }
    QuietLeptonica quiet;
    const int width = scan.width;
    const int height = scan.height;
    const double dpi = std::max(scan.dpi, 72.0);

    const std::vector<unsigned char> luma = Luma(scan);
    PixPtr gray = LumaPix(luma, width, height);
    if (!gray)
        return refuse("its pixels do not fit in memory");
    // The window must be wider than the widest stroke (a wider stroke is
    // hollowed): a tenth of an inch across, at least 15 pixels.
    const int half = std::clamp(int(dpi / 20), 7, 40);
    const int tiles = 1 + std::max(width, height) / 1200;
    PIX *binarised = nullptr;
    if (pixSauvolaBinarizeTiled(gray.get(), half, 0.34f, tiles, tiles, nullptr, &binarised) != 0 || !binarised)
        return refuse("the adaptive threshold failed");
    PixPtr marks(binarised);
    gray.reset();
    // Specks smaller than about a hundredth of an inch on both sides are noise.
    const int speck = std::max(2, int(dpi / 100));
    l_int32 changed = 0;
    PixPtr clean(pixSelectBySize(marks.get(), speck, speck, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, &changed));
    if (!clean)
        return refuse("removing specks failed");
    marks.reset();
    const l_int32 found = CountOn(clean.get());
    PixPtr kept = KeepContrastedMarks(clean.get(), luma, width, height, dpi);
    if (!kept || found < 0)
        return refuse("measuring the marks failed");
    clean.reset();
    const l_int32 keptCount = CountOn(kept.get());
    if (keptCount < 0)
        return refuse("measuring the marks failed");
    out->coverage = double(keptCount) / (double(width) * double(height));
    out->keptShare = found > 0 ? double(keptCount) / double(found) : 0.0;
    if (found > 0 && out->keptShare < kMinKeptShare)
        return refuse("most of its dark marks have little contrast (a photo)");
    if (out->coverage < kMinMaskCoverage)
        return refuse("its text mask covers too little of it");
    if (out->coverage > kMaxMaskCoverage)
        return refuse("its text mask covers too much of it");

    // Mask rows, packed most significant bit first.
    out->maskWidth = width;
    out->maskHeight = height;
    const size_t rowBytes = (size_t(width) + 7) / 8;
    out->mask.assign(rowBytes * height, 0);
    {
        const l_uint32 *data = pixGetData(kept.get());
        const int wpl = pixGetWpl(kept.get());
        for (int y = 0; y < height; ++y) {
            unsigned char *row = out->mask.data() + rowBytes * y;
            for (int x = 0; x < width; ++x)
                if (Bit(data, wpl, x, y))
                    row[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
        }
    }

    // Background: the unmarked pixels, with a halo around the marks left
    // out (their edges blend into the paper).
    const int haloSide = 2 * std::max(1, int(dpi / 200)) + 1;
    PixPtr halo(pixDilateBrick(nullptr, kept.get(), haloSide, haloSide));
    if (!halo)
        return refuse("widening the mask failed");
    Grid background =
        Average(scan.samples, scan.components, width, height, backgroundWidth, backgroundHeight, halo.get(), false);
    halo.reset();
    FillHoles(background);
    out->background = ToRaster(background);

    // Foreground: the marks' own colours.
    const int fw = std::max(1, backgroundWidth / kForegroundDivisor);
    const int fh = std::max(1, backgroundHeight / kForegroundDivisor);
    Grid foreground = Average(scan.samples, scan.components, width, height, fw, fh, kept.get(), true);
    out->flat = FlatColour(foreground, out->flatColor);
    if (out->flat) {
        out->foreground = LayerRaster{};
    } else {
        FillHoles(foreground);
        out->foreground = ToRaster(foreground);
    }

    // The layers must show the scan more closely than the image downsampled
    // to the background's size does (both compared at the scan's own
    // resolution, each cell shown as one flat colour, before any coding).
    const Grid plain =
        Average(scan.samples, scan.components, width, height, backgroundWidth, backgroundHeight, nullptr, false);
    ComposeErrors errors = CompareComposites(scan, *out, plain, kept.get());
    out->layeredError = errors.layered;
    out->plainError = errors.plain;
    if (errors.layered >= errors.plain)
        return refuse("its layers would not show it more closely than downsampling it");
    return true;
}
