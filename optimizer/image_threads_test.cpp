// Images on worker threads: a document with images of every kind the image
// path handles (resampled, measured, encoded to each codec, refused, kept
// because its data ends early, JBIG2 data sound and damaged) gives the same
// file and the same messages, in the same order, with 1, 2 and 4 threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compression_codes.h"
#include "image_quality.h"
#include "optimize_run_test_util.h"
#include "pdf_builder.h"
#include "test_jbig2.h"

using namespace osseltest;

namespace {

constexpr int kSide = 120;

// Samples of n components with a gradient and some texture.
std::string Samples(int n, uint32_t seed) {
    std::string p(static_cast<size_t>(kSide) * kSide * n, '\0');
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < n; ++c) {
                seed = seed * 1664525u + 1013904223u;
                p[(static_cast<size_t>(y) * kSide + x) * n + c] =
                    static_cast<char>((x * (c + 1) + y * 2 + static_cast<int>((seed >> 10) % 24)) & 0xff);
            }
    return p;
}

// 1-bit samples: bars with a diagonal.
std::string Bits() {
    std::string p(static_cast<size_t>(kSide / 8) * kSide, '\0');
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if ((x / 6) % 2 == 0 || x == y)
                p[static_cast<size_t>(y) * (kSide / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    return p;
}

std::string Jpeg(const std::string &samples, int n) {
    LossyImage im;
    im.code = kCompressionJpeg;
    im.width = kSide;
    im.height = kSide;
    im.components = n;
    im.samples = reinterpret_cast<const unsigned char *>(samples.data());
    im.colorTransform = n == 3;
    std::vector<unsigned char> stream;
    double ssim = 0;
    EXPECT_TRUE(EncodeOnce(im, 90, stream, &ssim));
    return std::string(stream.begin(), stream.end());
}

PdfBuilder Document() {
    struct Image {
        int num;
        std::string entries;
        std::string data;
    };
    const std::string size = "/Width " + std::to_string(kSide) + " /Height " + std::to_string(kSide) + " ";
    const std::string rgb = Samples(3, 1);
    const Image images[] = {
        {10, size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", Deflate(rgb)},
        {11, size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", Deflate(Samples(1, 2))},
        {12, size + "/ImageMask true /Filter /FlateDecode", Deflate(Bits())},
        {13, size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", Jpeg(Samples(3, 3), 3)},
        {14, size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", Jpeg(Samples(1, 4), 1)},
        // Ends after a third of its rows: kept as it is, with a warning.
        {15, size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
         Deflate(rgb.substr(0, rgb.size() / 3))},
        // 16 bits without ProcessAllDepths: refused with an error.
        {16, size + "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /FlateDecode", Deflate(Samples(2, 5))},
        {17, size + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", Deflate(Samples(3, 6))},
        // JBIG2, decoded on a worker: a sound mask, and one whose region
        // is far beyond the image (kept as it is, with an error).
        {18, "/Width 8 /Height 2 /ImageMask true /Filter /JBIG2Decode",
         jbig2test::PageInfo(8, 2) + jbig2test::GenericRegion(8, 2, true, jbig2test::TwoRowsMmr()) +
             jbig2test::EndOfPage()},
        {19, "/Width 8 /Height 2 /ImageMask true /Filter /JBIG2Decode",
         jbig2test::PageInfo(8, 2) + jbig2test::GenericRegion(60000, 60000, false, "\x01\x02\x03")},
    };
    std::string content, resources = "/XObject <<";
    int i = 0;
    for (const Image &im : images) {
        // Drawn at 30 points: 120 pixels there are 288 dpi.
        content += "q 30 0 0 30 " + std::to_string(40 * (i % 4)) + " " + std::to_string(40 * (i / 4)) + " cm /Im" +
                   std::to_string(im.num) + " Do Q ";
        resources += " /Im" + std::to_string(im.num) + " " + std::to_string(im.num) + " 0 R";
        ++i;
    }
    PdfBuilder b = PdfBuilder::SimplePage(content, resources + " >>");
    for (const Image &im : images)
        b.Stream(im.num, "/Type /XObject /Subtype /Image " + im.entries, im.data);
    return b;
}

class ImageThreads : public OptimizeRun {};

TEST_F(ImageThreads, SameFileAndMessagesForEveryThreadCount) {
    struct Setup {
        const char *name;
        std::vector<std::pair<const char *, const char *>> options;
    };
    const Setup setups[] = {
        {"JPEG, fax, Flate",
         {{"ColorImageFilter", "DCTEncode"},
          {"GrayImageFilter", "FlateEncode"},
          {"MonoImageFilter", "CCITTFaxEncode"}}},
        {"JPEG 2000 measured against a floor, LZW",
         {{"ColorImageFilter", "JPXEncode"},
          {"GrayImageFilter", "DCTEncode"},
          {"MonoImageFilter", "LZWEncode"},
          {"ImageSSIMFloor", "0.9"}}},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.name);
        std::string first;
        std::vector<std::string> firstMessages;
        for (const char *threads : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            SetUp();
            log_ = MessageLog{};
            record_.error = &MessageLog::Message; // errors and messages in one sequence
            for (const char *cls : {"Color", "Gray", "Mono"}) {
                Set((std::string("Downsample") + cls + "Images").c_str(), "true");
                Set((std::string("Encode") + cls + "Images").c_str(), "true");
                Set((std::string(cls) + "ImageResolution").c_str(), "96");
            }
            for (const auto &[name, value] : setup.options)
                Set(name, value);
            Set("DownsampleLowQualityJPEG", "true"); // the JPEG images are resampled too
            Set("Threads", threads);
            ASSERT_EQ(Run(Document()), 0);
            const std::string bytes = ReadFile(out_);
            ASSERT_FALSE(bytes.empty());
            if (first.empty()) {
                first = bytes;
                firstMessages = log_.texts;
                // The document reaches each outcome the threads must not change.
                EXPECT_EQ(Messages("Scaling obj").size(), 7u) << ::testing::PrintToString(log_.texts);
                EXPECT_EQ(Messages("Warning: Raster data for image 15 ended early").size(), 1u);
                EXPECT_EQ(Messages("Error: JBIG2 data can't be decoded").size(), 1u);
                std::string log;
                EXPECT_EQ(QpdfCheckStatus(out_, &log), 0) << log;
                continue;
            }
            EXPECT_TRUE(bytes == first) << "the output differs from the one-thread output";
            EXPECT_EQ(log_.texts, firstMessages);
        }
    }
}

} // namespace
