// The JPEG 2000 encoder, checked by decoding its files with the reading
// core's JPXDecode filter and by reading the JP2 header boxes it writes.
#include "jpx_encode.h"
#include "pdf_builder.h"

#include <Object.h>
#include <Dict.h>
#include <Stream.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// An interleaved test image: n = 1 one byte per pixel, otherwise four bytes
// per pixel with the components first and a padding byte the encoder must
// ignore. The content is a smooth field with some texture, different in
// each component and not symmetric in x and y.
std::vector<unsigned char> MakeImage(int n, int w, int h) {
    const int step = n == 1 ? 1 : 4;
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * step);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < step; ++c) {
                double v = 0;
                if (c < n) {
                    v = 120 + 70 * std::sin(x * 0.045 + c * 1.3) * std::cos(y * 0.031 - c * 0.7) + 0.25 * x - 0.15 * y +
                        12 * (((x * 7 + y * 13 + c * 5) % 11) / 11.0);
                } else {
                    v = (x * 37 + y * 91) & 0xFF; // padding: must not reach the file
                }
                px[(static_cast<std::size_t>(y) * w + x) * step + c] =
                    static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, v))));
            }
        }
    }
    return px;
}

// The samples of components 0..n-1 in pixel order, n bytes per pixel, as a
// decoder returns them.
std::vector<unsigned char> Packed(const std::vector<unsigned char> &px, int n, int w, int h) {
    const int step = n == 1 ? 1 : 4;
    std::vector<unsigned char> s;
    s.reserve(static_cast<std::size_t>(w) * h * n);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        for (int c = 0; c < n; ++c) {
            s.push_back(px[i * step + c]);
        }
    }
    return s;
}

// Decodes a JPX file with the reading core's JPXDecode filter, as a PDF
// reader would decode the image stream; all bytes up to end of data.
std::vector<unsigned char> DecodeWithCore(const std::vector<unsigned char> &file) {
    Object dict(new Dict(static_cast<XRef *>(nullptr)));
    dict.dictAdd("Length", Object(static_cast<int>(file.size())));
    dict.dictAdd("Filter", Object(objName, "JPXDecode"));
    auto *mem = new MemStream(reinterpret_cast<const char *>(file.data()), 0, static_cast<Goffset>(file.size()),
                              std::move(dict));
    // The outermost decoder owns the streams beneath it.
    std::unique_ptr<Stream> jpx(mem->addFilters(mem->getDict()));
    std::vector<unsigned char> out;
    if (!jpx || jpx->getKind() != strJPX) {
        ADD_FAILURE() << "the reading core did not make a JPXDecode filter";
        return out;
    }
    jpx->reset();
    unsigned char buf[4096];
    int got = 0;
    while ((got = jpx->doGetChars(sizeof buf, buf)) > 0) {
        out.insert(out.end(), buf, buf + got);
    }
    jpx->close();
    return out;
}

double Psnr(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

std::uint32_t U32(const std::vector<unsigned char> &f, std::size_t at) {
    return (std::uint32_t{f.at(at)} << 24) | (std::uint32_t{f.at(at + 1)} << 16) | (std::uint32_t{f.at(at + 2)} << 8) |
           f.at(at + 3);
}

// The contents of the first box of type `type` inside [from, to), or empty.
std::vector<unsigned char> BoxBody(const std::vector<unsigned char> &f, std::size_t from, std::size_t to,
                                   const std::string &type, std::size_t *bodyAt = nullptr) {
    while (from + 8 <= to) {
        const std::uint32_t len = U32(f, from);
        if (len < 8 || from + len > to) {
            break;
        }
        if (std::string(f.begin() + from + 4, f.begin() + from + 8) == type) {
            if (bodyAt) {
                *bodyAt = from + 8;
            }
            return {f.begin() + from + 8, f.begin() + from + len};
        }
        from += len;
    }
    return {};
}

// The JP2 header facts the tests check: image header and colour box.
struct Header {
    bool ok = false;
    std::uint32_t height = 0, width = 0;
    unsigned components = 0, bpc = 0;
    std::vector<unsigned char> colr;
};

Header ReadHeader(const std::vector<unsigned char> &f) {
    Header h;
    std::size_t at = 0;
    if (BoxBody(f, 0, f.size(), "jP  ").size() != 4 || BoxBody(f, 0, f.size(), "jp2h", &at).empty()) {
        return h;
    }
    const std::size_t end = at + U32(f, at - 8) - 8;
    const auto ihdr = BoxBody(f, at, end, "ihdr");
    h.colr = BoxBody(f, at, end, "colr");
    if (ihdr.size() != 14) {
        return h;
    }
    h.height = U32(ihdr, 0);
    h.width = U32(ihdr, 4);
    h.components = (unsigned{ihdr[8]} << 8) | ihdr[9];
    h.bpc = ihdr[10];
    h.ok = true;
    return h;
}

std::vector<unsigned char> EnumColr(std::uint32_t cs) {
    return {1,
            0,
            0,
            static_cast<unsigned char>(cs >> 24),
            static_cast<unsigned char>(cs >> 16),
            static_cast<unsigned char>(cs >> 8),
            static_cast<unsigned char>(cs)};
}

std::uint64_t Budget(float q, int w, int h) {
    return static_cast<std::uint64_t>(std::trunc(double(q * float(std::uint64_t(w) * h)) * 0.125));
}

// Colour box by colour space name, each file decoded losslessly
// (quality 1) so the samples prove the component order and stride too.
struct ColourCase {
    const char *name;
    int n;
    std::uint32_t enumCs;
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << '"' << c.name << "\" n=" << c.n; }

class JpxColourSpec : public ::testing::TestWithParam<ColourCase> {};

TEST_P(JpxColourSpec, WritesEnumeratedSpaceAndDecodesExactly) {
    const ColourCase &tc = GetParam();
    const int w = 37, h = 23;
    const auto px = MakeImage(tc.n, w, h);
    std::vector<unsigned char> file;
    std::string err;
    ASSERT_TRUE(JpxEncode(tc.n, w, h, px.data(), 1.0f, tc.name, file, &err)) << tc.name << ": " << err;
    const Header hd = ReadHeader(file);
    ASSERT_TRUE(hd.ok) << tc.name;
    EXPECT_EQ(hd.width, unsigned(w));
    EXPECT_EQ(hd.height, unsigned(h));
    EXPECT_EQ(hd.components, unsigned(tc.n));
    EXPECT_EQ(hd.bpc, 7u) << "unsigned 8-bit components";
    EXPECT_EQ(hd.colr, EnumColr(tc.enumCs)) << tc.name << " with " << tc.n << " components";
    EXPECT_EQ(DecodeWithCore(file), Packed(px, tc.n, w, h)) << tc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, JpxColourSpec,
    ::testing::Values(ColourCase{"DeviceGray", 1, 17}, ColourCase{"CalGray", 1, 17}, ColourCase{"Indexed", 1, 17},
                      ColourCase{"DeviceRGB", 3, 16}, ColourCase{"CalRGB", 3, 16}, ColourCase{"Lab", 3, 14},
                      ColourCase{"DeviceCMYK", 4, 12},
                      // Names without an enumerated space: the plain space of the count.
                      ColourCase{"ICCBased", 1, 17}, ColourCase{"ICCBased", 3, 16}, ColourCase{"ICCBased", 4, 12},
                      ColourCase{"Separation", 1, 17}, ColourCase{"DeviceN", 3, 16}, ColourCase{"DeviceN", 4, 12},
                      ColourCase{"", 3, 16},
                      // A name that does not fit the count yields to the count.
                      ColourCase{"DeviceRGB", 1, 17}, ColourCase{"DeviceGray", 4, 12}, ColourCase{"Lab", 4, 12}));

// A PDF reader draws the image with the dictionary's /ColorSpace, whatever
// the colour box says: a page showing the JPX image renders exactly like the
// same page with the samples stored uncompressed, including colour spaces
// the box cannot express and an Indexed image given a quality below 1.
struct RenderCase {
    const char *what;
    int n;
    const char *name;       // colour space name given to the encoder
    std::string colorSpace; // the image dictionary's /ColorSpace
    float q;
};

void PrintTo(const RenderCase &c, std::ostream *os) { *os << c.what; }

std::string GreyPalette() {
    std::string hex = "<";
    char b[8];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(b, sizeof b, "%02X%02X%02X", i, (i * 3) & 0xFF, 255 - i);
        hex += b;
    }
    return hex + ">";
}

class JpxRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(JpxRender, DrawsWithThePdfColourSpace) {
    const RenderCase &tc = GetParam();
    if (osseltest::RunCommand("command -v pdftoppm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pdftoppm is not installed";
    }
    const int w = 48, h = 30;
    const auto px = MakeImage(tc.n, w, h);
    std::vector<unsigned char> file;
    std::string err;
    ASSERT_TRUE(JpxEncode(tc.n, w, h, px.data(), tc.q, tc.name, file, &err)) << tc.what << ": " << err;
    const auto raw = Packed(px, tc.n, w, h);
    const std::string image = "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                              std::to_string(h) + " /BitsPerComponent 8 /ColorSpace " + tc.colorSpace;
    std::string pages[2];
    for (int jpx = 0; jpx < 2; ++jpx) {
        auto pdf = osseltest::PdfBuilder::SimplePage("q 240 0 0 150 36 36 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
        if (jpx) {
            pdf.Stream(5, image + " /Filter /JPXDecode", std::string(file.begin(), file.end()));
        } else {
            pdf.Stream(5, image, std::string(raw.begin(), raw.end()));
        }
        // A PostScript function for the DeviceN case: rotates the three tints.
        pdf.Stream(6, "/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1]", "{ 3 1 roll }");
        const std::string path = osseltest::TempPath(jpx ? "-jpx.pdf" : "-raw.pdf");
        ASSERT_TRUE(pdf.WriteTo(path));
        const std::string prefix = path.substr(0, path.size() - 4);
        ASSERT_EQ(osseltest::RunCommand("pdftoppm -q -r 36 -singlefile " + osseltest::ShellQuote(path) + " " +
                                        osseltest::ShellQuote(prefix)),
                  0)
            << tc.what;
        pages[jpx] = osseltest::ReadFile(prefix + ".ppm");
        ASSERT_FALSE(pages[jpx].empty()) << tc.what;
    }
    EXPECT_TRUE(pages[0] == pages[1]) << tc.what << ": the JPX page renders differently";
}

INSTANTIATE_TEST_SUITE_P(
    ColourSpaces, JpxRender,
    ::testing::Values(RenderCase{"Lab", 3, "Lab",
                                 "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>]", 1.0f},
                      RenderCase{"CMYK", 4, "DeviceCMYK", "/DeviceCMYK", 1.0f},
                      RenderCase{"Separation", 1, "Separation",
                                 "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
                                 "/C1 [0.2 0.9 0.1 0] /N 1 >>]",
                                 1.0f},
                      RenderCase{"DeviceN", 3, "DeviceN", "[/DeviceN [/A /B /C] /DeviceRGB 6 0 R]", 1.0f},
                      RenderCase{"Indexed", 1, "Indexed", "[/Indexed /DeviceRGB 255 " + GreyPalette() + "]", 0.8f}));

// Lossy coding: the file keeps to the byte budget and decodes close to the
// input; more quality gives a larger file and a closer image.
struct QualityCase {
    int n;
    float q;
    double minPsnr;
};

void PrintTo(const QualityCase &c, std::ostream *os) { *os << "n=" << c.n << " q=" << c.q; }

class JpxQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(JpxQuality, KeepsBudgetAndDecodesWithinPsnrBound) {
    const QualityCase &tc = GetParam();
    const char *name = tc.n == 1 ? "DeviceGray" : tc.n == 3 ? "DeviceRGB" : "DeviceCMYK";
    const int w = 301, h = 203;
    const auto px = MakeImage(tc.n, w, h);
    std::vector<unsigned char> file;
    std::string err;
    ASSERT_TRUE(JpxEncode(tc.n, w, h, px.data(), tc.q, name, file, &err)) << err;
    EXPECT_LE(file.size(), Budget(tc.q, w, h)) << "n=" << tc.n << " q=" << tc.q;
    const Header hd = ReadHeader(file);
    ASSERT_TRUE(hd.ok);
    EXPECT_EQ(hd.width, unsigned(w));
    EXPECT_EQ(hd.height, unsigned(h));
    EXPECT_EQ(hd.components, unsigned(tc.n));
    const auto decoded = DecodeWithCore(file);
    const auto want = Packed(px, tc.n, w, h);
    ASSERT_EQ(decoded.size(), want.size());
    const double psnr = Psnr(decoded, want);
    EXPECT_GE(psnr, tc.minPsnr) << "n=" << tc.n << " q=" << tc.q << " size=" << file.size();
    EXPECT_LT(psnr, std::numeric_limits<double>::infinity()) << "a budget below 1 must lose something";
}

INSTANTIATE_TEST_SUITE_P(Budgets, JpxQuality,
                         // Bounds about 3 dB under what OpenJPEG 2.5 reaches on this image.
                         ::testing::Values(QualityCase{1, 0.3f, 36}, QualityCase{1, 0.8f, 38}, QualityCase{3, 0.3f, 35},
                                           QualityCase{3, 0.8f, 37}, QualityCase{3, 2.5f, 40},
                                           QualityCase{4, 0.8f, 35}));

TEST(JpxQualityOrder, MoreQualityGivesLargerFileAndCloserImage) {
    const int w = 256, h = 160;
    const auto px = MakeImage(3, w, h);
    const auto want = Packed(px, 3, w, h);
    std::size_t lastSize = 0;
    double lastPsnr = 0;
    for (float q : {0.2f, 0.5f, 1.5f, 4.0f}) {
        std::vector<unsigned char> file;
        ASSERT_TRUE(JpxEncode(3, w, h, px.data(), q, "DeviceRGB", file));
        const double psnr = Psnr(DecodeWithCore(file), want);
        EXPECT_GT(file.size(), lastSize) << "q=" << q;
        EXPECT_GT(psnr, lastPsnr) << "q=" << q;
        lastSize = file.size();
        lastPsnr = psnr;
    }
}

// Quality 1 and Indexed images are lossless at every size OpenJPEG must be
// coaxed into accepting (few resolution levels for small sides).
struct SizeCase {
    int n, w, h;
    float q;
    const char *name;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
    *os << c.w << "x" << c.h << " n=" << c.n << " q=" << c.q << " " << c.name;
}

class JpxSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(JpxSizes, LosslessAtAnySize) {
    const SizeCase &tc = GetParam();
    const auto px = MakeImage(tc.n, tc.w, tc.h);
    std::vector<unsigned char> file;
    std::string err;
    ASSERT_TRUE(JpxEncode(tc.n, tc.w, tc.h, px.data(), tc.q, tc.name, file, &err))
        << tc.w << "x" << tc.h << " n=" << tc.n << ": " << err;
    const Header hd = ReadHeader(file);
    ASSERT_TRUE(hd.ok);
    EXPECT_EQ(hd.width, unsigned(tc.w));
    EXPECT_EQ(hd.height, unsigned(tc.h));
    EXPECT_EQ(DecodeWithCore(file), Packed(px, tc.n, tc.w, tc.h)) << tc.w << "x" << tc.h << " n=" << tc.n;
}

INSTANTIATE_TEST_SUITE_P(Shapes, JpxSizes,
                         ::testing::Values(SizeCase{1, 1, 1, 1.0f, "DeviceGray"}, SizeCase{3, 1, 1, 1.0f, "DeviceRGB"},
                                           SizeCase{4, 1, 1, 1.0f, "DeviceCMYK"}, SizeCase{3, 1, 9, 1.0f, "DeviceRGB"},
                                           SizeCase{1, 9, 1, 1.0f, "DeviceGray"}, SizeCase{4, 2, 3, 1.0f, "DeviceCMYK"},
                                           SizeCase{3, 3, 700, 1.0f, "DeviceRGB"},
                                           SizeCase{1, 65, 33, 1.0f, "DeviceGray"},
                                           SizeCase{3, 127, 63, 1.0f, "DeviceRGB"},
                                           SizeCase{4, 129, 131, 1.0f, "DeviceCMYK"},
                                           // Indexed samples are palette indices: never a budget.
                                           SizeCase{1, 1, 1, 0.8f, "Indexed"}, SizeCase{1, 99, 61, 0.05f, "Indexed"},
                                           SizeCase{1, 64, 64, 0.8f, "Indexed"}));

// Lossy coding at small and odd sizes, where the budget is a few hundred bytes.
TEST(JpxSizes, LossyAtOddSizes) {
    const struct { int n, w, h; } cases[] = {{1, 65, 67}, {3, 64, 99}, {4, 101, 64}, {3, 333, 65}};
    for (const auto &tc : cases) {
        const auto px = MakeImage(tc.n, tc.w, tc.h);
        std::vector<unsigned char> file;
        std::string err;
        ASSERT_TRUE(JpxEncode(tc.n, tc.w, tc.h, px.data(), 0.8f, "", file, &err)) << tc.w << "x" << tc.h << ": " << err;
        EXPECT_LE(file.size(), Budget(0.8f, tc.w, tc.h)) << tc.w << "x" << tc.h;
        const auto decoded = DecodeWithCore(file);
        const auto want = Packed(px, tc.n, tc.w, tc.h);
        ASSERT_EQ(decoded.size(), want.size()) << tc.w << "x" << tc.h;
        EXPECT_GE(Psnr(decoded, want), 34.0) << tc.w << "x" << tc.h;
    }
}

// Flat fields code to almost nothing; mid-grey (128) is all zero after the
// level shift and codes to an empty layer, which is exact and must not be
// taken for a budget failure.
TEST(JpxFlat, FlatFieldsEncodeAndDecode) {
    for (int v : {128, 200, 0}) {
        for (int n : {1, 3, 4}) {
            for (float q : {1.0f, 0.8f}) {
                std::vector<unsigned char> px(std::size_t(64) * 48 * (n == 1 ? 1 : 4), static_cast<unsigned char>(v));
                std::vector<unsigned char> file;
                std::string err;
                ASSERT_TRUE(JpxEncode(n, 64, 48, px.data(), q, "", file, &err))
                    << "v=" << v << " n=" << n << " q=" << q << ": " << err;
                const auto decoded = DecodeWithCore(file);
                ASSERT_EQ(decoded.size(), std::size_t(64) * 48 * n);
                for (unsigned char d : decoded) {
                    ASSERT_LE(std::abs(int(d) - v), 1) << "v=" << v << " n=" << n << " q=" << q;
                }
            }
        }
    }
}

// Arguments the encoder refuses, before reading any pixel, and budgets
// OpenJPEG cannot keep: each fails with an empty result and a one-line
// reason, and OpenJPEG prints nothing.
TEST(JpxFailures, RefusesBadArgumentsAndUnkeepableBudgets) {
    const auto px = MakeImage(4, 500, 400);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *what;
        int n, w, h;
        const unsigned char *pixels;
        float q;
        const char *reason; // a part of the reason given
    } cases[] = {
        {"no components", 0, 64, 64, px.data(), 0.8f, "components"},
        {"two components", 2, 64, 64, px.data(), 0.8f, "components"},
        {"five components", 5, 64, 64, px.data(), 0.8f, "components"},
        {"zero width", 3, 0, 64, px.data(), 0.8f, "empty"},
        {"negative height", 3, 64, -1, px.data(), 0.8f, "empty"},
        {"no pixels", 3, 64, 64, nullptr, 0.8f, "empty"},
        {"zero quality", 3, 64, 64, px.data(), 0.0f, "quality"},
        {"negative quality", 3, 64, 64, px.data(), -0.5f, "quality"},
        {"NaN quality", 3, 64, 64, px.data(), nan, "quality"},
        {"infinite quality", 3, 64, 64, px.data(), inf, "quality"},
        // w*h*4 overflows 32 bits; the small buffer must never be read.
        {"absurd size", 4, INT_MAX, INT_MAX, px.data(), 0.8f, "too large"},
        {"too many samples", 3, 1 << 16, 1 << 14, px.data(), 0.8f, "too large"},
        {"just over the sample limit", 1, 1 << 14, (1 << 14) + 1, px.data(), 1.0f, "too large"},
        // trunc(q * w * h * 0.125) = 0 bytes.
        {"1x1 lossy", 3, 1, 1, px.data(), 0.8f, "zero"},
        {"7x1 lossy", 1, 7, 1, px.data(), 0.5f, "zero"},
        // OpenJPEG includes its first coding passes anyway (about 30 bytes).
        {"5-byte budget", 3, 64, 64, px.data(), 0.01f, "exceeds"},
        {"10-byte budget", 1, 64, 64, px.data(), 0.02f, "exceeds"},
        // OpenJPEG writes packets without any code-block.
        {"250-byte budget", 4, 500, 400, px.data(), 0.01f, "no coded data"},
    };
    for (const auto &tc : cases) {
        std::vector<unsigned char> file{1, 2, 3};
        std::string err;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool ok = JpxEncode(tc.n, tc.w, tc.h, tc.pixels, tc.q, "DeviceRGB", file, &err);
        const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << tc.what;
        EXPECT_TRUE(file.empty()) << tc.what;
        EXPECT_NE(err.find(tc.reason), std::string::npos) << tc.what << ": " << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << tc.what << ": " << err;
        EXPECT_EQ(printed, "") << tc.what;
        // The reason is optional for the caller.
        EXPECT_FALSE(JpxEncode(tc.n, tc.w, tc.h, tc.pixels, tc.q, "DeviceRGB", file)) << tc.what;
    }
}

// Budgets just large enough still give an image: the failures above are
// the budgets' doing, not the sizes'.
TEST(JpxFailures, SameImagesSucceedWithWorkableBudgets) {
    const struct {
        int n, w, h;
        float q;
    } cases[] = {{3, 64, 64, 0.8f}, {1, 64, 64, 0.8f}, {4, 500, 400, 0.05f}};
    for (const auto &tc : cases) {
        const auto px = MakeImage(tc.n, tc.w, tc.h);
        std::vector<unsigned char> file;
        std::string err;
        EXPECT_TRUE(JpxEncode(tc.n, tc.w, tc.h, px.data(), tc.q, "DeviceRGB", file, &err))
            << tc.w << "x" << tc.h << " q=" << tc.q << ": " << err;
        EXPECT_EQ(DecodeWithCore(file).size(), std::size_t(tc.w) * tc.h * tc.n);
    }
}

} // namespace
