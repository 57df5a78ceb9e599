// JPEG 2000 input images: their depth and component count come from the
// codestream header, so they are resampled and recompressed like any other
// image, also when the dictionary leaves out /BitsPerComponent and
// /ColorSpace (the data carries both).
#include <gtest/gtest.h>

#include <cstdint>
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

uint32_t BoxLength(const std::string &data, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

std::string Box(const char *type, const std::string &payload) {
    const uint32_t n = static_cast<uint32_t>(8 + payload.size());
    std::string box = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return box + type + payload;
}

// Where the top-level box of the given type starts in a JP2 file (npos when
// there is none).
size_t FindBox(const std::string &jp2, const char *type) {
    for (size_t at = 0; at + 8 <= jp2.size();) {
        const uint32_t n = BoxLength(jp2, at);
        if (jp2.compare(at + 4, 4, type) == 0)
            return at;
        if (n < 8)
            break;
        at += n;
    }
    return std::string::npos;
}

// jp2 with boxes appended to its header box (jp2h), whose length grows.
std::string WithHeaderBoxes(const std::string &jp2, const std::string &boxes) {
    const size_t at = FindBox(jp2, "jp2h");
    if (at == std::string::npos)
        return {};
    const uint32_t n = BoxLength(jp2, at);
    std::string out = jp2.substr(0, at) + Box("jp2h", jp2.substr(at + 8, n - 8) + boxes) + jp2.substr(at + n);
    return out;
}

// Whether the decoded image has the codestream's components as they are is
// told by the boxes around it: a palette, a component mapping or a channel
// definition changes them; other boxes and a bare codestream do not.
TEST(JpxHeader, PlainComponentsOnlyWithoutChannelBoxes) {
    const std::string jp2 = JpxImage(1);
    const size_t code = FindBox(jp2, "jp2c");
    ASSERT_NE(code, std::string::npos);
    const std::string palette = Box("pclr", std::string("\0\2\3\7\7\7", 6) + "abcdef");
    const std::string mapping = Box("cmap", std::string("\0\0\1\0\0\0\1\1\0\0\1\2", 12));
    const std::string channels = Box("cdef", std::string("\0\1\0\0\0\0\0\1", 8));
    struct Case {
        const char *name;
        std::string data;
        bool plain;
    } cases[] = {
        {"JP2 as written", jp2, true},
        {"bare codestream", jp2.substr(code + 8), true},
        {"resolution box", WithHeaderBoxes(jp2, Box("res ", "")), true},
        {"palette", WithHeaderBoxes(jp2, palette), false},
        {"palette and mapping", WithHeaderBoxes(jp2, palette + mapping), false},
        {"channel definition", WithHeaderBoxes(jp2, channels), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JpxHeader h;
        ASSERT_TRUE(ReadJpxHeader(reinterpret_cast<const unsigned char *>(c.data.data()), c.data.size(), &h));
        EXPECT_EQ(h.components, 1);
        EXPECT_EQ(h.plainComponents, c.plain);
    }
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
