#include "page_thumbnails.h"

#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "dct_encoder.h"

namespace {

constexpr int kThumbnailQuality = 80;
// Resolution bounds: a tiny page is not blown up beyond screen resolution,
// a huge one still shows something.
constexpr double kLowestDpi = 1.0;
constexpr double kHighestDpi = 72.0;

std::optional<GooString> Password(const char *text) {
    if (!text) {
        return std::nullopt;
    }
    return GooString(text);
}

std::string JpegDataUri(SplashBitmap *bitmap) {
    const int w = bitmap->getWidth();
    const int h = bitmap->getHeight();
    if (w < 1 || h < 1) {
        return "";
    }
    std::string jpeg;
    DctEncoder enc;
    if (!enc.Open(w, h, 3, true, [&jpeg](const unsigned char *bytes, size_t n) {
            jpeg.append(reinterpret_cast<const char *>(bytes), n);
        })) {
        return "";
    }
    enc.SetQuality(kThumbnailQuality);
    const unsigned char *data = bitmap->getDataPtr();
    const int rowSize = bitmap->getRowSize();
    for (int y = 0; y < h; ++y) {
        if (!enc.WriteRow(data + static_cast<ptrdiff_t>(y) * rowSize)) {
            return "";
        }
    }
    if (!enc.Finish()) {
        return "";
    }
    return "data:image/jpeg;base64," + Base64(reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
}

} // namespace

std::string Base64(const unsigned char *bytes, size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < n) {
        const unsigned v = (bytes[i] << 16) | (i + 1 < n ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string> RenderPageThumbnails(const std::string &path, const char *ownerPassword,
                                              const char *userPassword, int longSide) {
    std::vector<std::string> out;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.c_str()), Password(ownerPassword),
                                        Password(userPassword));
    if (!doc->isOk()) {
        return out;
    }
    SplashColor paper = {255, 255, 255};
    SplashOutputDev dev(splashModeRGB8, 1, false, paper);
    dev.startDoc(doc.get());
    const int pages = doc->getNumPages();
    for (int p = 1; p <= pages; ++p) {
        const double w = doc->getPageCropWidth(p);
        const double h = doc->getPageCropHeight(p);
        const double side = std::max(w, h);
        if (!(side > 0)) {
            out.emplace_back();
            continue;
        }
        const double dpi = std::clamp(longSide * 72.0 / side, kLowestDpi, kHighestDpi);
        doc->displayPage(&dev, p, dpi, dpi, 0, false /*useMediaBox*/, true /*crop*/, false /*printing*/);
        SplashBitmap *bitmap = dev.getBitmap();
        out.push_back(bitmap ? JpegDataUri(bitmap) : std::string());
    }
    return out;
}
