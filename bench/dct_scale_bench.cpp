// Reduced-scale JPEG decoding on real files. For every DCT-only image of the
// unencrypted PDFs in a folder and each reduction factor F, the image is
// brought to round(width / F) x round(height / F) with the same resampling
// filter in several ways:
//   full      decoded at full size, then resampled;
//   x2 exact  decoded at 1/d, d = ChooseDctScaleDenom (at least twice the
//             target), resampled with scale factors from the full size;
//   x2 sizes  the same, scale factors from the decoded and target sizes;
//   x4 exact  d chosen to keep at least four times the target.
// Printed per factor and way: images decoded at reduced scale, CPU seconds
// (decode plus resampling, full-size way for images not reduced) and their
// ratio to the full way, PSNR against the full way and against an exact area
// average of the full decode (over all samples, and the lowest of one
// image). Also the CPU time of full-size decodes by the reading core and by
// DctDecoder. Images above 20 megapixels are left out to keep it short.
//
//   ossel_dct_scale_bench corpus-folder [filter]     (filter default "box")
//
// Run it by hand; it checks nothing. CPU time is the steadier figure on a
// shared machine.
#include <Object.h> // before the other reading-core headers
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dct_decoder.h"
#include "scale.h"

namespace {

using Bytes = std::vector<unsigned char>;

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Bytes ReadAll(Stream *s) {
    Bytes out;
    s->reset();
    unsigned char buf[65536];
    int got = 0;
    while ((got = s->doGetChars(sizeof buf, buf)) > 0) {
        out.insert(out.end(), buf, buf + got);
    }
    s->close();
    return out;
}

// The /ColorTransform of a stream whose only filter is DCTDecode; false for
// any other stream.
bool DctOnly(Dict *dict, int *colorTransform) {
    *colorTransform = -1;
    Object filter = dict->lookup("Filter");
    Object parms = dict->lookup("DecodeParms");
    if (filter.isArray() && filter.arrayGetLength() == 1) {
        filter = filter.arrayGet(0);
        if (parms.isArray()) {
            parms = parms.arrayGetLength() == 1 ? parms.arrayGet(0) : Object(objNull);
        }
    }
    if (!filter.isName("DCTDecode")) {
        return false;
    }
    if (parms.isDict()) {
        Object ct = parms.dictLookup("ColorTransform");
        if (ct.isInt()) {
            *colorTransform = ct.getInt();
        }
    }
    return true;
}

// Decodes at 1/d and resamples to dstW x dstH; empty on a failure. With
// exactScale, the scale factors are taken from the full size (srcW x srcH):
// the last decoded column and row of a reduced image stand for fewer than d
// source pixels when d does not divide the size, so the reduced image covers
// srcW / d columns, not ceil(srcW / d).
Bytes DecodeAndResample(const Bytes &jpeg, int colorTransform, int d, int srcW, int srcH, int dstW, int dstH,
                        const char *filter, bool exactScale) {
    DctDecoder dec;
    if (!dec.Begin(jpeg.data(), jpeg.size(), colorTransform, d)) {
        return {};
    }
    const int w = dec.Width(), h = dec.Height(), n = dec.Components();
    const double xScale = exactScale ? double(dstW) * d / srcW : 0;
    const double yScale = exactScale ? double(dstH) * d / srcH : 0;
    scale_state *s =
        scale_init(w, h, dstW, dstH, xScale, yScale, filter, 8, 8 * n, 8 * n * w, 8, 8 * n, 8 * n * dstW, n);
    if (!s) {
        return {};
    }
    const size_t outRow = size_t(dstW) * size_t(n);
    Bytes out(outRow * size_t(dstH));
    Bytes row(dec.RowBytes());
    unsigned char *block = nullptr;
    int first = 0, count = 0;
    bool ok = true;
    auto take = [&]() {
        for (int r = 0; r < count && first + r < dstH; ++r) {
            std::copy_n(block + size_t(r) * outRow, outRow, out.begin() + std::ptrdiff_t(size_t(first + r) * outRow));
        }
    };
    const int offset = n > 1 ? 8 : 0;
    for (int y = 0; ok && y < h; ++y) {
        ok = dec.ReadRow(row.data()) && scale_do(s, row.data(), offset, y, 1, &block, offset, &first, &count) == 1;
        if (ok) {
            take();
        }
    }
    if (ok && scale_flush(s, &block, offset, &first, &count) == 1) {
        take();
    }
    scale_free(s);
    if (!dec.Finish() || !ok) {
        return {};
    }
    return out;
}

double Psnr(double squaredError, double samples) {
    return squaredError == 0 ? std::numeric_limits<double>::infinity()
                             : 10 * std::log10(255.0 * 255.0 * samples / squaredError);
}

// Squared error of one way against the full-size way, summed, and the
// lowest PSNR of a single image.
struct ErrorTotals {
    double squaredError = 0;
    double lowestPsnr = std::numeric_limits<double>::infinity();

    void Add(const Bytes &full, const Bytes &other) {
        double se = 0;
        for (size_t i = 0; i < full.size(); ++i) {
            const double diff = double(full[i]) - double(other[i]);
            se += diff * diff;
        }
        squaredError += se;
        lowestPsnr = std::min(lowestPsnr, Psnr(se, double(full.size())));
    }
};

// The weights of an exact area average from n source cells onto m target
// cells: target j covers [j n / m, (j + 1) n / m).
struct AreaWeights {
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

AreaWeights Area(int n, int m) {
    AreaWeights a;
    const double step = double(n) / m;
    for (int j = 0; j < m; ++j) {
        const double lo = j * step, hi = (j + 1) * step;
        const int first = int(std::floor(lo));
        const int last = std::min(n - 1, int(std::ceil(hi)) - 1);
        std::vector<double> w;
        for (int i = first; i <= last; ++i) {
            w.push_back((std::min(hi, double(i + 1)) - std::max(lo, double(i))) / step);
        }
        a.first.push_back(first);
        a.weights.push_back(std::move(w));
    }
    return a;
}

// The exact area average of a full decode (w x h, n components) at dstW x dstH,
// rounded to 8 bits: the ideal that both ways approximate.
Bytes AreaAverage(const Bytes &src, int w, int h, int n, int dstW, int dstH) {
    const AreaWeights ax = Area(w, dstW), ay = Area(h, dstH);
    std::vector<double> rows(size_t(h) * dstW * n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < dstW; ++x) {
            for (int c = 0; c < n; ++c) {
                double v = 0;
                for (size_t k = 0; k < ax.weights[size_t(x)].size(); ++k) {
                    v += ax.weights[size_t(x)][k] * src[(size_t(y) * w + size_t(ax.first[size_t(x)]) + k) * n + c];
                }
                rows[(size_t(y) * dstW + x) * n + c] = v;
            }
        }
    }
    Bytes out(size_t(dstW) * dstH * n);
    for (int y = 0; y < dstH; ++y) {
        for (size_t i = 0; i < size_t(dstW) * n; ++i) {
            double v = 0;
            for (size_t k = 0; k < ay.weights[size_t(y)].size(); ++k) {
                v += ay.weights[size_t(y)][k] * rows[(size_t(ay.first[size_t(y)]) + k) * dstW * n + i];
            }
            out[size_t(y) * dstW * n + i] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

// One way of reaching the target: decode at 1/d with d the largest scale
// that keeps `margin` times the target size, then resample with the scale
// factors taken from the full size (exact) or from the decoded size.
struct Way {
    const char *name;
    int margin;
    bool exactScale;
};

constexpr Way kWays[] = {{"x2 exact", 2, true}, {"x2 sizes", 2, false}, {"x4 exact", 4, true}};
constexpr int kWayCount = sizeof kWays / sizeof kWays[0];

struct WayTotals {
    int reduced = 0; // images decoded at 1/2 or less
    double cpu = 0;
    ErrorTotals toFull;
    ErrorTotals toArea;
};

struct FactorTotals {
    int images = 0;
    double fullCpu = 0;
    double samples = 0;
    ErrorTotals fullToArea;
    WayTotals ways[kWayCount];
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-folder [filter]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const char *filter = argc > 2 ? argv[2] : "box";
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    const double factors[] = {3, 4, 6, 8, 12};
    constexpr int kFactors = sizeof factors / sizeof factors[0];
    FactorTotals totals[kFactors];
    double coreCpu = 0, oursCpu = 0;
    int images = 0, failed = 0;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".pdf") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        PDFDoc doc(std::make_unique<GooString>(path.string()));
        if (!doc.isOk() || doc.isEncrypted()) {
            continue;
        }
        XRef *xref = doc.getXRef();
        for (int num = 1; num < xref->getNumObjects(); ++num) {
            const XRefEntry *e = xref->getEntry(num);
            if (!e || e->type == xrefEntryFree) {
                continue;
            }
            Object obj = xref->fetch(num, e->type == xrefEntryCompressed ? 0 : e->gen);
            int colorTransform = -1;
            if (!obj.isStream() || obj.getStream()->getKind() != strDCT ||
                !DctOnly(obj.getStream()->getDict(), &colorTransform)) {
                continue;
            }
            Stream *str = obj.getStream();
            Object wo = str->getDict()->lookup("Width");
            Object ho = str->getDict()->lookup("Height");
            if (!wo.isInt() || !ho.isInt() || wo.getInt() < 1 || ho.getInt() < 1 ||
                int64_t(wo.getInt()) * ho.getInt() > 20'000'000) {
                continue;
            }
            const int w = wo.getInt(), h = ho.getInt();
            const Bytes jpeg = ReadAll(str->getUndecodedStream());
            double t0 = CpuSeconds();
            const Bytes core = ReadAll(str);
            coreCpu += CpuSeconds() - t0;
            t0 = CpuSeconds();
            DctDecoder dec;
            if (dec.Begin(jpeg.data(), jpeg.size(), colorTransform, 1)) {
                Bytes row(dec.RowBytes());
                while (dec.ReadRow(row.data())) {
                }
                dec.Finish();
            }
            oursCpu += CpuSeconds() - t0;
            const int n = int(core.size() / (size_t(w) * size_t(h)));
            if (n < 1 || core.size() != size_t(w) * size_t(h) * size_t(n)) {
                ++failed;
                continue;
            }
            ++images;
            for (int f = 0; f < kFactors; ++f) {
                const int dstW = std::max(1, int(std::lround(w / factors[f])));
                const int dstH = std::max(1, int(std::lround(h / factors[f])));
                FactorTotals &t = totals[f];
                t0 = CpuSeconds();
                const Bytes full = DecodeAndResample(jpeg, colorTransform, 1, w, h, dstW, dstH, filter, false);
                const double fullCpu = CpuSeconds() - t0;
                if (full.empty()) {
                    ++failed;
                    continue;
                }
                const Bytes area = AreaAverage(core, w, h, n, dstW, dstH);
                ++t.images;
                t.fullCpu += fullCpu;
                t.samples += double(full.size());
                t.fullToArea.Add(area, full);
                for (int k = 0; k < kWayCount; ++k) {
                    const Way &way = kWays[k];
                    WayTotals &wt = t.ways[k];
                    const int d =
                        ChooseDctScaleDenom(w, h, int64_t(dstW) * way.margin / 2, int64_t(dstH) * way.margin / 2);
                    if (d == 1) { // the full-size way
                        wt.cpu += fullCpu;
                        wt.toFull.Add(full, full);
                        wt.toArea.Add(area, full);
                        continue;
                    }
                    t0 = CpuSeconds();
                    const Bytes reduced =
                        DecodeAndResample(jpeg, colorTransform, d, w, h, dstW, dstH, filter, way.exactScale);
                    wt.cpu += CpuSeconds() - t0;
                    if (reduced.size() != full.size()) {
                        ++failed;
                        continue;
                    }
                    ++wt.reduced;
                    wt.toFull.Add(full, reduced);
                    wt.toArea.Add(area, reduced);
                }
            }
        }
    }
    std::printf("%d DCT-only images up to 20 MP (%d decodes failed), filter \"%s\"\n", images, failed, filter);
    std::printf("full-size decodes of all of them, CPU s: the reading core %.2f, DctDecoder %.2f (ratio %.2f)\n",
                coreCpu, oursCpu, coreCpu > 0 ? oursCpu / coreCpu : 0.0);
    std::printf("\nper factor F: decode and resample to 1/F; CPU s and PSNR dB over all images, lowest of one image\n");
    std::printf("'vs full': against the full-size way; 'vs area': against an exact area average of the full decode\n");
    std::printf("%3s %-9s %7s %8s %6s %8s %7s %8s %7s\n", "F", "way", "reduced", "CPU s", "ratio", "vs full", "lowest",
                "vs area", "lowest");
    for (int f = 0; f < kFactors; ++f) {
        const FactorTotals &t = totals[f];
        std::printf("%3.0f %-9s %7d %8.2f %6.2f %8s %7s %8.2f %7.2f\n", factors[f], "full", 0, t.fullCpu, 1.0, "-", "-",
                    Psnr(t.fullToArea.squaredError, t.samples), t.fullToArea.lowestPsnr);
        for (int k = 0; k < kWayCount; ++k) {
            const WayTotals &wt = t.ways[k];
            std::printf("%3.0f %-9s %7d %8.2f %6.2f %8.2f %7.2f %8.2f %7.2f\n", factors[f], kWays[k].name, wt.reduced,
                        wt.cpu, t.fullCpu > 0 ? wt.cpu / t.fullCpu : 0.0, Psnr(wt.toFull.squaredError, t.samples),
                        wt.toFull.lowestPsnr, Psnr(wt.toArea.squaredError, t.samples), wt.toArea.lowestPsnr);
        }
    }
    return 0;
}
