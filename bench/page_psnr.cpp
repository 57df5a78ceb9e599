// Per-page render PSNR of two optimized files against their input, through
// the reading core's renderer (Splash, RGB, white paper):
//
//   ossel_page_psnr input.pdf a.pdf b.pdf dpi [password]
//
// Prints one line per page: "page N psnr_a psnr_b stable" where stable is 1
// when two renders of the input's page are identical (only stable pages are
// fit for judging: fonts that are not embedded can render differently from
// one run to the next), and "inf" for identical renders. A page missing
// from an output prints "nan".
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Raster {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};

std::unique_ptr<PDFDoc> Open(const char *path, const char *password) {
    std::optional<GooString> pw;
    if (password) {
        pw = GooString(password);
    }
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path), pw, pw);
    return doc->isOk() ? std::move(doc) : nullptr;
}

Raster Render(PDFDoc *doc, int page, double dpi) {
    Raster r;
    if (!doc || page > doc->getNumPages()) {
        return r;
    }
    SplashColor paper = {255, 255, 255};
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(doc);
    doc->displayPage(&dev, page, dpi, dpi, 0, false, true, false);
    SplashBitmap *b = dev.getBitmap();
    r.w = b->getWidth();
    r.h = b->getHeight();
    r.rgb.resize(static_cast<size_t>(r.w) * r.h * 3);
    for (int y = 0; y < r.h; ++y) {
        const unsigned char *row = b->getDataPtr() + static_cast<ptrdiff_t>(y) * b->getRowSize();
        std::copy(row, row + static_cast<size_t>(r.w) * 3, r.rgb.begin() + static_cast<size_t>(y) * r.w * 3);
    }
    return r;
}

double Psnr(const Raster &a, const Raster &b) {
    if (a.w != b.w || a.h != b.h || a.rgb.empty()) {
        return std::nan("");
    }
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    if (sum == 0) {
        return INFINITY;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / a.rgb.size()));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ossel_page_psnr input.pdf a.pdf b.pdf dpi [password]\n");
        return 2;
    }
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    const char *password = argc > 5 ? argv[5] : nullptr;
    auto in = Open(argv[1], password);
    auto a = Open(argv[2], nullptr);
    auto b = Open(argv[3], nullptr);
    const double dpi = std::atof(argv[4]);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    for (int p = 1; p <= in->getNumPages(); ++p) {
        const Raster ref = Render(in.get(), p, dpi);
        const Raster again = Render(in.get(), p, dpi);
        const bool stable = ref.rgb == again.rgb;
        std::printf("page %d %.3f %.3f %d\n", p, Psnr(ref, Render(a.get(), p, dpi)), Psnr(ref, Render(b.get(), p, dpi)),
                    stable ? 1 : 0);
    }
    return 0;
}
