// JPEG 2000 input images: their depth and component count come from the
// codestream header, so they are resampled and recompressed like any other
// image, also when the dictionary leaves out /BitsPerComponent and
// /ColorSpace (the data carries both).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpx_encode.h"
#include "jpx_header.h"
#include "optimize_run_test_util.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

constexpr int kSide = 300;

// A smooth kSide x kSide image with n components (1 or 3), as a JP2 file.
std::string JpxImage(int n) {
    std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide * (n == 1 ? 1 : 4));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            unsigned char *p = pixels.data() + (static_cast<size_t>(y) * kSide + x) * (n == 1 ? 1 : 4);
            p[0] = static_cast<unsigned char>(x * 255 / kSide);
            if (n == 3) {
                p[1] = static_cast<unsigned char>(y * 255 / kSide);
                p[2] = static_cast<unsigned char>((x + y) * 127 / kSide);
            }
        }
    std::vector<unsigned char> jp2;
    EXPECT_TRUE(JpxEncode(n, kSide, kSide, pixels.data(), 1.0f, n == 1 ? "DeviceGray" : "DeviceRGB", jp2));
    return std::string(jp2.begin(), jp2.end());
}

TEST(JpxHeader, ReadsComponentsAndDepthWithoutDecoding) {
    for (int n : {1, 3}) {
        const std::string jp2 = JpxImage(n);
        JpxHeader h;
        ASSERT_TRUE(ReadJpxHeader(reinterpret_cast<const unsigned char *>(jp2.data()), jp2.size(), &h)) << n;
        EXPECT_EQ(h.components, n);
        EXPECT_EQ(h.bits, 8);
        EXPECT_TRUE(h.sameDepth);
        EXPECT_FALSE(h.isSigned);
        EXPECT_FALSE(h.subsampled);
    }
    const std::string jp2 = JpxImage(1);
    JpxHeader h;
    // Neither a JP2 file nor a codestream; a signature with nothing after it.
    EXPECT_FALSE(ReadJpxHeader(reinterpret_cast<const unsigned char *>("not jpeg 2000 data"), 18, &h));
    EXPECT_FALSE(ReadJpxHeader(reinterpret_cast<const unsigned char *>(jp2.data()), 12, &h));
}

struct JpxCase {
    const char *name;
    int components;
    const char *entries;    // besides the filter and the size
    const char *colorSpace; // expected in the output
};

const JpxCase kJpxCases[] = {
    {"RgbWithoutDepthOrSpace", 3, "", "/DeviceRGB"},
    {"GrayWithoutDepthOrSpace", 1, "", "/DeviceGray"},
    {"RgbWithSpace", 3, "/ColorSpace /DeviceRGB", "/DeviceRGB"},
    {"RgbWithDepthAndSpace", 3, "/BitsPerComponent 8 /ColorSpace /DeviceRGB", "/DeviceRGB"},
};

class JpxInput : public OptimizeRun, public ::testing::WithParamInterface<JpxCase> {};

TEST_P(JpxInput, IsDownsampledUnderScreen) {
    const JpxCase &c = GetParam();
    // 300 pixels over 100 points: 216 dpi, above the screen preset's 72 x 1.5.
    PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 10 10 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5, std::string("/Type /XObject /Subtype /Image /Width 300 /Height 300 /Filter /JPXDecode ") + c.entries,
             JpxImage(c.components));
    Set("screen", "true");
    Set("RemoveMetadata", "false");
    ASSERT_EQ(Run(b), 0);
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    const std::string image = out.Of(5);
    EXPECT_NE(image.find("\"/Width\":100"), std::string::npos) << image;
    EXPECT_NE(image.find("\"/Height\":100"), std::string::npos) << image;
    EXPECT_NE(image.find("\"/ColorSpace\":\"" + std::string(c.colorSpace) + "\""), std::string::npos) << image;
    EXPECT_NE(image.find("/DCTDecode"), std::string::npos) << image;
    EXPECT_EQ(RunCommand("pdftoppm -r 20 " + ShellQuote(out_) + " >/dev/null 2>&1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpxInput, ::testing::ValuesIn(kJpxCases),
                         [](const ::testing::TestParamInfo<JpxCase> &i) { return std::string(i.param.name); });

} // namespace
