// Lossless image rewrites: whole runs through the exported optimizer over
// crafted documents, for a table of depths, colour spaces, filters and
// predictors. The reading core decodes the image of the input and of the
// output: the samples must be equal, and the output stream must be smaller
// or the very bytes of the input.
#include <Object.h> // before the other reading-core headers
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "reading_core_setup.h"
#include "input_fetch.h"
#include "lossless_rewrite.h"
#include "optimize_run_test_util.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

// Samples of a smooth image with some texture: predictors pay off, and a
// swapped or shifted row would show.
std::string Samples(int w, int h, int n, int bits) {
    // Rows are padded to whole bytes, as PDF image rows are: at 120 pixels, 3 components and 4
    // bits that is 1440 bits, so 180 bytes; a 1-bit mask row is 15 bytes.
    const size_t rowBytes = (static_cast<size_t>(w) * n * bits + 7) / 8;
    std::string out(rowBytes * h, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k) {
                // The 16-bit case is spelled out; the shift covers 1, 2, 4 and 8 bits, where for
                // example 4 bits gives 15.
                const int maxValue = bits == 16 ? 65535 : (1 << bits) - 1;
                // A gradient over x, y and the component, with the (x * y) % 7 texture, scaled
                // into 0..maxValue; the modulo keeps any overshoot in range, and at x = y = 0 the
                // value is 0.
                const int v = ((x * (k + 1) + y * 3 + ((x * y) % 7)) * maxValue / (w + 3 * h + 6)) % (maxValue + 1);
                // Index of the sample within its row, counting every component of the pixels
                // before it.
                const size_t sample = (static_cast<size_t>(x) * n + k);
                unsigned char *row = reinterpret_cast<unsigned char *>(out.data()) + y * rowBytes;
                // 16-bit samples are stored big-endian, high byte first, as PDF stores them.
                if (bits == 16) {
                    row[2 * sample] = static_cast<unsigned char>(v >> 8);
                    row[2 * sample + 1] = static_cast<unsigned char>(v & 0xFF);
                } else if (bits == 8) {
                    row[sample] = static_cast<unsigned char>(v);
                } else {
                    // Bit offset of the sample in its row: 1, 2 and 4 bits divide 8, so a sample
                    // never straddles a byte.
                    const size_t bit = sample * bits;
                    // Samples fill each byte from its high bit; at 2 bits, sample 1 has bit = 2
                    // and a shift of 8 - 2 - 2 = 4. OR works because the row starts zeroed.
                    row[bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
                }
            }
    return out;
}

// RunLength data of literal runs only.
std::string RunLength(const std::string &data) {
    std::string out;
    // Each chunk of at most 128 bytes becomes one literal run.
    for (size_t i = 0; i < data.size(); i += 128) {
        const size_t n = std::min<size_t>(128, data.size() - i);
        // A length byte of n - 1 (0 to 127) announces n literal bytes.
        out += static_cast<char>(n - 1);
        out += data.substr(i, n);
    }
    // 128 is the RunLength end-of-data byte; empty data gives only this byte.
    out += static_cast<char>(128);
    return out;
}

std::string Hex(const std::string &data) {
    // Two uppercase digits per byte, high nibble first.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    // The '>' ends ASCIIHex data, so the string can be a stream's data or, after '<', a hex
    // string.
    return out + ">";
}

// A baseline JPEG of the gradient, n = 1, 3 or 4 (CMYK, with the Adobe
// marker libjpeg writes for it).
std::string Jpeg(int w, int h, int n, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // libjpeg's standard error handler ends the process on a fatal error, so no return codes are
    // checked here.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer as it writes; the caller frees it afterwards.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = n;
    // The colour space must be set before jpeg_set_defaults, which chooses the defaults from it.
    c.in_color_space = n == 1 ? JCS_GRAYSCALE : (n == 3 ? JCS_RGB : JCS_CMYK);
    jpeg_set_defaults(&c);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::string samples = Samples(w, h, n, 8);
    while (c.next_scanline < c.image_height) {
        // At 8 bits Samples gives unpadded rows of w * n bytes, so the next scanline starts at
        // next_scanline * w * n; libjpeg takes non-const rows, hence the cast.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char *>(samples.data())) +
                       static_cast<size_t>(c.next_scanline) * w * n;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before the compressor is destroyed and the buffer freed.
    std::string out(reinterpret_cast<char *>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

struct LosslessCase {
    const char *name;
    std::string entries; // image dictionary entries besides the size
    std::string data;    // stored data
    const char *filter;  // expected /Filter of the output
    bool predictor;      // a PNG predictor is expected in the output
    bool rewritten;      // the output stream differs from the input's
};

// 120 x 90 pixels; the page content draws the image 120 by 90 points, one pixel per point.
constexpr int kW = 120, kH = 90;

std::string Size() { return "/Width " + std::to_string(kW) + " /Height " + std::to_string(kH) + " "; }

std::vector<LosslessCase> Cases() {
    const std::string gray8 = Samples(kW, kH, 1, 8);
    const std::string rgb8 = Samples(kW, kH, 3, 8);
    const std::string cmyk8 = Samples(kW, kH, 4, 8);
    // Noise from a linear congruential generator, one byte from bits 16 to 23 of each state; Flate
    // at level 9 of such data is the case that expects its stored bytes kept.
    std::string noise(kW * kH, '\0');
    uint32_t seed = 11;
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    const std::string dict8 = "/BitsPerComponent 8 /ColorSpace ";
    return {
        {"Gray8Unfiltered", Size() + dict8 + "/DeviceGray", gray8, "/FlateDecode", true, true},
        {"Rgb8FlateLevel1", Size() + dict8 + "/DeviceRGB /Filter /FlateDecode", Deflate(rgb8, 1), "/FlateDecode", true,
         true},
        {"Rgb8FlateWithPredictor",
         Size() + dict8 + "/DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 10 /Colors 3 /Columns " +
             std::to_string(kW) + " >>",
         [&] {
             // With /Predictor 10 or more, each row carries a leading PNG filter-type byte; 0 is
             // None, so the rows are stored unfiltered.
             std::string rows;
             for (int y = 0; y < kH; ++y)
                 rows += std::string(1, '\0') + rgb8.substr(static_cast<size_t>(y) * kW * 3, kW * 3);
             return Deflate(rows, 1);
         }(),
         "/FlateDecode", true, true},
        {"Cmyk8AsciiHexThenFlate", Size() + dict8 + "/DeviceCMYK /Filter [/ASCIIHexDecode /FlateDecode]",
         Hex(Deflate(cmyk8, 1)), "/FlateDecode", true, true},
        {"Gray8RunLength", Size() + dict8 + "/DeviceGray /Filter /RunLengthDecode", RunLength(gray8), "/FlateDecode",
         true, true},
        {"Indexed8AsciiHex",
         Size() + "/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 <" + Hex(Samples(256, 1, 3, 8)) +
             "] /Filter /ASCIIHexDecode",
         Hex(gray8), "/FlateDecode", true, true},
        {"Gray4Unfiltered", Size() + "/BitsPerComponent 4 /ColorSpace /DeviceGray", Samples(kW, kH, 1, 4),
         "/FlateDecode", true, true},
        {"Gray2Unfiltered", Size() + "/BitsPerComponent 2 /ColorSpace [/CalGray << /WhitePoint [1 1 1] >>]",
         Samples(kW, kH, 1, 2), "/FlateDecode", false, true},
        // 12 bits a pixel: the predictors' left neighbour is 2 bytes away.
        {"Rgb4Unfiltered", Size() + "/BitsPerComponent 4 /ColorSpace /DeviceRGB", Samples(kW, kH, 3, 4), "/FlateDecode",
         true, true},
        {"Rgb16Unfiltered", Size() + "/BitsPerComponent 16 /ColorSpace /DeviceRGB", Samples(kW, kH, 3, 16),
         "/FlateDecode", true, true},
        {"Mask1Unfiltered", Size() + "/ImageMask true /Decode [1 0]", Samples(kW, kH, 1, 1), "/FlateDecode", false,
         true},
        {"Gray8NoiseFlate9StaysAsItIs", Size() + dict8 + "/DeviceGray /Filter /FlateDecode", Deflate(noise, 9),
         "/FlateDecode", false, false},
        {"Gray8Dct", Size() + dict8 + "/DeviceGray /Filter /DCTDecode", Jpeg(kW, kH, 1, 90), "/DCTDecode", false, true},
        {"Rgb8Dct", Size() + dict8 + "/DeviceRGB /Filter /DCTDecode", Jpeg(kW, kH, 3, 90), "/DCTDecode", false, true},
        {"Cmyk8DctWithAdobeMarker", Size() + dict8 + "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode",
         Jpeg(kW, kH, 4, 90), "/DCTDecode", false, true},
        {"CcittStaysAsItIs",
         Size() + "/BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                  "/Columns 120 /Rows 90 >>",
         std::string("\x26\xA0\x00\x10\x01", 5), "/CCITTFaxDecode", false, false},
    };
}

// The decoded data of object num of a file, through the reading core.
std::string Decoded(const std::string &path, int num) {
    CoreSession core(true);
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk())
        return "(not opened)";
    // Reads the object through the input's cross-reference table; a missing or non-stream object
    // yields a marker text instead of data.
    Object obj = FetchInUse(doc.getXRef(), num, 0);
    if (!obj.isStream())
        return "(no stream)";
    Stream *s = obj.getStream();
    std::string out;
    // The stream is reset before reading and closed after; getChar returns data with every filter
    // undone.
    s->reset();
    int c;
    while ((c = s->getChar()) != EOF)
        out += static_cast<char>(c);
    s->close();
    return out;
}

std::string Raw(const std::string &path, int num) {
    CoreSession core(true);
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk())
        return "(not opened)";
    Object obj = FetchInUse(doc.getXRef(), num, 0);
    if (!obj.isStream())
        return "(no stream)";
    // The undecoded stream yields the bytes as stored, so sizes compare the stored forms.
    Stream *s = obj.getStream()->getUndecodedStream();
    std::string out;
    s->reset();
    int c;
    while ((c = s->getChar()) != EOF)
        out += static_cast<char>(c);
    s->close();
    return out;
}

std::string RenderMd5(const std::string &path) {
    std::string sum;
    // Renders the page at 72 dpi and hashes the image on stdin, so two files with the same
    // rendering give the same text.
    RunCommand("pdftoppm -r 72 " + ShellQuote(path) + " | md5sum", &sum);
    return sum;
}

class LosslessImages : public OptimizeRun, public ::testing::WithParamInterface<LosslessCase> {};

// Copied by the plan's lossless path under "minsize" (encoding off: the
// image path's output is larger and the lossless form is tried next).
TEST_P(LosslessImages, SameSamplesInFewerBytes) {
    const LosslessCase &c = GetParam();
    PdfBuilder b = PdfBuilder::SimplePage("q 120 0 0 90 10 10 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5, "/Type /XObject /Subtype /Image " + c.entries, c.data);
    // The minsize preset with lossless recompression on; the report path makes the run write its
    // per-image decisions as JSON.
    Set("minsize", "true");
    Set("RecompressImagesLosslessly", "true");
    Set("ObjectStreams", "false");
    Set("report", TempPath(".json").c_str());
    ASSERT_EQ(Run(b), 0);

    // Samples of the input decoded through all its filters are the reference for the output.
    const std::string before = Decoded(in_, 5);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(Decoded(out_, 5), before) << "decoded samples differ";
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    const std::string image = out.Of(5);
    // The output's filter and whether it carries /Predictor 15 (PNG, chosen per row) must match
    // the case.
    EXPECT_NE(image.find("\"/Filter\":\"" + std::string(c.filter) + "\""), std::string::npos) << image;
    EXPECT_EQ(image.find("\"/Predictor\":15") != std::string::npos, c.predictor) << image;
    const std::string rawIn = Raw(in_, 5), rawOut = Raw(out_, 5);
    // A rewrite must be strictly smaller; otherwise the stored bytes must be the very input bytes.
    if (c.rewritten)
        EXPECT_LT(rawOut.size(), rawIn.size());
    else
        EXPECT_EQ(rawOut, rawIn);
    // Both files render to the same pixels at 72 dpi.
    EXPECT_EQ(RenderMd5(out_), RenderMd5(in_));
    const std::string report = ReadFile(tagopt_get(handle_.get(), "report"));
    // The report says "rewritten losslessly" exactly when the case expects a rewrite.
    EXPECT_EQ(report.find("\"decision\": \"rewritten losslessly\"") != std::string::npos, c.rewritten) << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessImages, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LosslessCase> &i) { return std::string(i.param.name); });

class LosslessRuns : public OptimizeRun {};

// LZW input made by a first run; the second run rewrites it with Flate.
TEST_F(LosslessRuns, LzwImageBecomesFlate) {
    PdfBuilder b = PdfBuilder::SimplePage("q 120 0 0 90 10 10 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5, "/Type /XObject /Subtype /Image " + Size() + "/BitsPerComponent 8 /ColorSpace /DeviceRGB",
             Samples(kW, kH, 3, 8));
    // No downsampling, so the LZW stream keeps every sample and the second run decodes the same
    // data.
    Set("DownsampleColorImages", "false");
    Set("EncodeColorImages", "true");
    Set("ColorImageFilter", "LZWEncode");
    Set("ObjectStreams", "false");
    ASSERT_EQ(Run(b), 0);
    const std::string lzw = TempPath(".pdf");
    // The LZW file is moved aside so that the second run can write to out_ again.
    ASSERT_EQ(std::rename(out_.c_str(), lzw.c_str()), 0);
    ASSERT_NE(ReadOutputObjects(lzw).Of(5).find("/LZWDecode"), std::string::npos);

    Set("minsize", "true");
    Set("RecompressImagesLosslessly", "true");
    // This run reads a file, not a built document, so it goes through the exported entry point
    // with the same handle.
    ASSERT_EQ(ossel_process(lzw.c_str(), out_.c_str(), handle_.get()), 0);
    EXPECT_NE(ReadOutputObjects(out_).Of(5).find("/FlateDecode"), std::string::npos);
    // Same decoded samples as the LZW input, in fewer stored bytes.
    EXPECT_EQ(Decoded(out_, 5), Decoded(lzw, 5));
    EXPECT_LT(Raw(out_, 5).size(), Raw(lzw, 5).size());
}

// Off by default: the stored bytes stay.
TEST_F(LosslessRuns, OffByDefault) {
    PdfBuilder b = PdfBuilder::SimplePage("q 120 0 0 90 10 10 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5, "/Type /XObject /Subtype /Image " + Size() + "/BitsPerComponent 8 /ColorSpace /DeviceGray",
             Samples(kW, kH, 1, 8));
    Set("minsize", "true");
    // With lossless recompression not set, the image's stored bytes must come through unchanged.
    Set("RecompressStreams", "false");
    ASSERT_EQ(Run(b), 0);
    EXPECT_EQ(Raw(out_, 5), Raw(in_, 5));
}

// The JPEG transcoding on its own: same pixels through libjpeg, fewer bytes,
// one Adobe marker for a CMYK image.
TEST(JpegHuffman, SamePixelsFewerBytes) {
    for (int n : {1, 3, 4}) {
        const std::string jpeg = Jpeg(200, 150, n, 85);
        std::vector<unsigned char> in(jpeg.begin(), jpeg.end()), out;
        ASSERT_TRUE(OptimizeJpegHuffman(in, out)) << n;
        EXPECT_LT(out.size(), in.size()) << n;
        // Counts FF xx marker pairs; in entropy-coded data a 0xFF is followed by a stuffed 0x00,
        // so only real markers count.
        auto count = [](const std::vector<unsigned char> &d, unsigned char marker) {
            int k = 0;
            for (size_t i = 0; i + 1 < d.size(); ++i)
                k += d[i] == 0xFF && d[i + 1] == marker ? 1 : 0;
            return k;
        };
        // 0xEE is the Adobe APP14 marker, 0xE0 the JFIF APP0 marker; each must appear as often as
        // in the input.
        EXPECT_EQ(count(out, 0xEE), count(in, 0xEE)) << n;
        EXPECT_EQ(count(out, 0xE0), count(in, 0xE0)) << n;
    }
    std::vector<unsigned char> out;
    // Bytes that are not a JPEG are refused.
    EXPECT_FALSE(OptimizeJpegHuffman({'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}, out));
}

} // namespace
