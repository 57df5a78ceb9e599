// ProcessAllDepths: 2-, 4- and 16-bit images (and Indexed ones, which keep
// their palette) are read at their depth and written at 8 bits, resampled
// and encoded like any other; the page still shows what it showed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "optimize_run_test_util.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

constexpr int kW = 240, kH = 180;

// Packed samples of a smooth picture at the given depth.
std::string Samples(int n, int bits) {
    const size_t rowBytes = (static_cast<size_t>(kW) * n * bits + 7) / 8;
    std::string out(rowBytes * kH, '\0');
    const int maxValue = bits == 16 ? 65535 : (1 << bits) - 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int k = 0; k < n; ++k) {
                const double t = k == 0 ? double(x) / kW : (k == 1 ? double(y) / kH : double(x + y) / (kW + kH));
                const int v = static_cast<int>(std::lround(t * maxValue));
                const size_t sample = static_cast<size_t>(x) * n + k;
                unsigned char *row = reinterpret_cast<unsigned char *>(out.data()) + y * rowBytes;
                if (bits == 16) {
                    row[2 * sample] = static_cast<unsigned char>(v >> 8);
                    row[2 * sample + 1] = static_cast<unsigned char>(v & 0xFF);
                } else {
                    const size_t bit = sample * bits;
                    row[bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
                }
            }
    return out;
}

// A binary PPM as numbers; empty when it cannot be read.
std::vector<int> Pixels(const std::string &ppm, int *w, int *h) {
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *w >> *h >> maxValue;
    in.get();
    std::vector<int> out;
    if (magic != "P6")
        return out;
    char c;
    while (in.get(c))
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

double RenderPsnr(const std::string &a, const std::string &b) {
    std::string ra, rb;
    RunCommand("pdftoppm -r 36 -singlefile " + ShellQuote(a) + " ", &ra);
    RunCommand("pdftoppm -r 36 -singlefile " + ShellQuote(b) + " ", &rb);
    int wa = 0, ha = 0, wb = 0, hb = 0;
    const std::vector<int> pa = Pixels(ra, &wa, &ha), pb = Pixels(rb, &wb, &hb);
    if (pa.empty() || pa.size() != pb.size())
        return 0.0;
    double se = 0.0;
    for (size_t i = 0; i < pa.size(); ++i)
        se += double(pa[i] - pb[i]) * (pa[i] - pb[i]);
    if (se == 0.0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / pa.size()));
}

struct DepthCase {
    const char *name;
    std::string colorSpace;
    int components;
    int bits;
    const char *space; // expected start of the output's colour space JSON
};

const DepthCase kCases[] = {
    {"Gray2", "/DeviceGray", 1, 2, "\"/DeviceGray\""},
    {"Gray4", "/DeviceGray", 1, 4, "\"/DeviceGray\""},
    {"Rgb4", "/DeviceRGB", 3, 4, "\"/DeviceRGB\""},
    {"Rgb16", "/DeviceRGB", 3, 16, "\"/DeviceRGB\""},
    {"Gray16", "/DeviceGray", 1, 16, "\"/DeviceGray\""},
    {"Indexed4",
     "[/Indexed /DeviceRGB 15 <000000 111111 222222 333333 444444 555555 666666 777777 888888 999999 "
     "AAAAAA BBBBBB CCCCCC DDDDDD EEEEEE FF0000>]",
     1, 4, "[\"/Indexed\""},
    {"Indexed2", "[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF FFFFFF>]", 1, 2, "[\"/Indexed\""},
};

class AllDepths : public OptimizeRun, public ::testing::WithParamInterface<DepthCase> {};

// Drawn at 240 pixels over 80 points (216 dpi): resampled under "screen".
TEST_P(AllDepths, WrittenAt8BitsWithinTheBound) {
    const DepthCase &c = GetParam();
    PdfBuilder b = PdfBuilder::SimplePage("q 80 0 0 60 10 10 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 80] /Resources << /XObject << /Im1 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.Stream(5,
             "/Type /XObject /Subtype /Image /Width 240 /Height 180 /BitsPerComponent " + std::to_string(c.bits) +
                 " /ColorSpace " + c.colorSpace,
             Samples(c.components, c.bits));
    Set("screen", "true");
    Set("ProcessAllDepths", "true");
    ASSERT_EQ(Run(b), 0);
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    const std::string image = out.Of(5);
    EXPECT_NE(image.find("\"/BitsPerComponent\":8"), std::string::npos) << image;
    EXPECT_NE(image.find("\"/Width\":80"), std::string::npos) << image;
    EXPECT_NE(image.find("\"/ColorSpace\":" + std::string(c.space)), std::string::npos) << image;
    const double psnr = RenderPsnr(in_, out_);
    // Gradients drawn at 36 dpi: resampling (point sampling for palettes)
    // and JPEG at quality 60 stay far above what a wrong depth or palette
    // indices scaled like samples give (below 8 dB).
    EXPECT_GE(psnr, 22.0);
    std::printf("[ psnr ] %s %.2f dB\n", c.name, psnr);
}

// Without the option the image is left as it is.
TEST_P(AllDepths, LeftAsItIsByDefault) {
    const DepthCase &c = GetParam();
    PdfBuilder b = PdfBuilder::SimplePage("q 80 0 0 60 10 10 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5,
             "/Type /XObject /Subtype /Image /Width 240 /Height 180 /BitsPerComponent " + std::to_string(c.bits) +
                 " /ColorSpace " + c.colorSpace,
             Samples(c.components, c.bits));
    Set("screen", "true");
    ASSERT_EQ(Run(b), 0);
    const OutputObjects out = ReadOutputObjects(out_);
    EXPECT_NE(out.Of(5).find("\"/BitsPerComponent\":" + std::to_string(c.bits)), std::string::npos) << out.Of(5);
    EXPECT_NE(out.Of(5).find("\"/Width\":240"), std::string::npos) << out.Of(5);
}

INSTANTIATE_TEST_SUITE_P(Cases, AllDepths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DepthCase> &i) { return std::string(i.param.name); });

} // namespace
