// Page thumbnails for the HTML report: base64 by the RFC 4648 vectors, one
// JPEG per page at the asked size, and the output of an encrypted run
// rendered with the passwords it was written with.
#include "page_thumbnails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading_core_setup.h"
#include "image_ssim.h"
#include "optimize_run_test_util.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto &[in, out] : cases) {
        EXPECT_EQ(Base64(reinterpret_cast<const unsigned char *>(in.data()), in.size()), out) << in;
    }
}

// Inverse of Base64, for reading the thumbnails back.
std::vector<unsigned char> Unbase64(const std::string &text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        const size_t k = kAlphabet.find(c);
        if (k == std::string::npos)
            break;
        v = (v << 6) | static_cast<unsigned>(k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

// Two pages, 600 x 300 and 200 x 400 points, the first with a black box.
PdfBuilder TwoPages() {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 300] /Contents 5 0 R >>");
    b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Contents 6 0 R >>");
    b.Stream(5, "", "0 g 0 0 300 300 re f");
    b.Stream(6, "", "");
    return b;
}

// Decodes a thumbnail; its size in *w x *h and the mean of its first
// (left) and last (right) columns' samples.
bool ReadThumbnail(const std::string &uri, int w, int h, double *left, double *right) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (uri.rfind(prefix, 0) != 0)
        return false;
    std::vector<unsigned char> samples;
    if (!DecodeDctSamples(Unbase64(uri.substr(prefix.size())), w, h, 3, samples))
        return false;
    double l = 0, r = 0;
    for (int y = 0; y < h; ++y) {
        l += samples[static_cast<size_t>(y) * w * 3];
        r += samples[(static_cast<size_t>(y) * w + w - 1) * 3];
    }
    *left = l / h;
    *right = r / h;
    return true;
}

TEST(PageThumbnails, OnePerPageAtTheAskedSize) {
    const std::string path = TempPath(".pdf");
    ASSERT_TRUE(TwoPages().WriteTo(path));
    CoreSession core(true);
    const std::vector<std::string> uris = RenderPageThumbnails(path, nullptr, nullptr, 120);
    ASSERT_EQ(uris.size(), 2u);
    double left = 0, right = 0;
    // 600 x 300 pt at 120 px on the long side: 14.4 dpi, 120 x 60 pixels.
    ASSERT_TRUE(ReadThumbnail(uris[0], 120, 60, &left, &right));
    EXPECT_LT(left, 40) << "the black box";
    EXPECT_GT(right, 215) << "white paper";
    ASSERT_TRUE(ReadThumbnail(uris[1], 60, 120, &left, &right));
    EXPECT_TRUE(RenderPageThumbnails(TempPath("_missing.pdf"), nullptr, nullptr, 120).empty());
}

class ThumbnailRun : public OptimizeRun {};

// An encrypted output is rendered with its own passwords.
TEST_F(ThumbnailRun, EncryptedOutputIsRendered) {
    const std::string report = TempPath(".html");
    Set("encrypt", "true");
    Set("keyLength", "128");
    Set("openPass", "open sesame");
    Set("ownerPass", "owner");
    Set("report", report.c_str());
    ASSERT_EQ(Run(TwoPages()), 0);
    const std::string html = ReadFile(report);
    EXPECT_EQ(html.find("not rendered"), std::string::npos);
    size_t count = 0;
    for (size_t at = html.find("src=\"data:image/jpeg;base64,"); at != std::string::npos;
         at = html.find("src=\"data:image/jpeg;base64,", at + 1))
        ++count;
    EXPECT_EQ(count, 4u) << "before and after of two pages";
}

} // namespace
