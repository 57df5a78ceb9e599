// The encoders are checked by decoding their output with the reading core's
// own filters (an independent decoder): the encoded bytes become the data of
// a stream object in a small PDF with the /Filter and /DecodeParms the image
// dictionary would carry, and the decoded samples are compared with the rows
// that went in.
#include "image_compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "pdf_writer.h"
#include "writer_test_util.h"

namespace {

using osseltest::PdfBuilder;

// Rows of a test image: a smooth gradient with a little deterministic noise
// (pattern 0), sharp-edged blocks (pattern 1), or pure noise (pattern 2).
std::string MakeSamples(int width, int height, int bits, int n, int pattern)
{
    const size_t rowBytes = bits == 1 ? static_cast<size_t>(n) * ((static_cast<size_t>(width) + 7) / 8)
                                      : static_cast<size_t>(n) * static_cast<size_t>(width);
    std::string out(rowBytes * static_cast<size_t>(height), '\0');
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int y = 0; y < height; ++y) {
        unsigned char *row = reinterpret_cast<unsigned char *>(&out[static_cast<size_t>(y) * rowBytes]);
        if (bits == 1) {
            for (int x = 0; x < width; ++x) {
                bool black;
                if (pattern == 2) {
                    black = (next() & 1) != 0;
                } else {
                    black = ((x / 7 + y / 5) % 3 == 0) || (x > width / 2 && y % 11 < 3);
                }
                if (black) {
                    row[x >> 3] = static_cast<unsigned char>(row[x >> 3] | (0x80 >> (x & 7)));
                }
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < n; ++c) {
                int v;
                if (pattern == 0) {
                    v = (x * (c + 1) * 255 / std::max(1, width - 1) + y * 255 / std::max(1, height - 1)) / 2 +
                        static_cast<int>(next() % 5) - 2;
                } else if (pattern == 1) {
                    v = ((x / 16 + y / 16 + c) % 2) ? 220 : 30;
                } else {
                    v = static_cast<int>(next() & 0xff);
                }
                row[static_cast<size_t>(x) * static_cast<size_t>(n) + static_cast<size_t>(c)] =
                    static_cast<unsigned char>(std::clamp(v, 0, 255));
            }
        }
    }
    return out;
}

struct EncodeArgs {
    int code = 1;
    int width = 1;
    int height = 1;
    int bits = 8;
    int n = 1;
    bool predictor = false;
    bool colorTransform = false;
};

struct Encoded {
    bool initOk = false;
    bool rowsOk = false;
    bool closeOk = false;
    uint64_t delivered = 0;
    std::string bytes; // what reached the writer's output
};

// A writer over a one-page document, its output going to memory.
class MemorySink {
public:
    MemorySink() : run_(PdfBuilder::SimplePage(""))
    {
        file_ = open_memstream(&buffer_, &size_);
        run_.writer->AttachOutput(file_);
    }
    ~MemorySink()
    {
        run_.writer->DetachOutput();
        fclose(file_);
        free(buffer_);
    }
    PDFWriter *Writer() { return run_.writer.get(); }
    std::string Bytes()
    {
        fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    writertest::WriterRun run_;
    char *buffer_ = nullptr;
    size_t size_ = 0;
    FILE *file_ = nullptr;
};

// Runs one encoder over samples; setup (if any) runs between Init and the rows.
Encoded Encode(const EncodeArgs &a, const std::string &samples,
               const std::function<void(ImageCompress &)> &setup = nullptr)
{
    MemorySink sink;
    ImageCompress enc;
    Encoded r;
    r.initOk = enc.Init(sink.Writer(), 5, 0, a.code, a.width, a.height, a.bits, a.n, a.predictor, a.colorTransform);
    if (!r.initOk) {
        r.bytes = sink.Bytes();
        return r;
    }
    if (setup) {
        setup(enc);
    }
    const size_t rowBytes = enc.RowBytes();
    r.rowsOk = samples.size() == rowBytes * static_cast<size_t>(a.height);
    for (int y = 0; y < a.height && r.rowsOk; ++y) {
        r.rowsOk = enc.WriteScanline(reinterpret_cast<const unsigned char *>(samples.data()) +
                                     static_cast<size_t>(y) * rowBytes);
    }
    r.closeOk = enc.Close();
    r.delivered = enc.Delivered();
    r.bytes = sink.Bytes();
    return r;
}

// The data of a stream with the given dictionary entries, decoded by the
// reading core.
std::string DecodeWithCore(const std::string &dictEntries, const std::string &data)
{
    PdfBuilder b = PdfBuilder::SimplePage("");
    b.Stream(5, dictEntries, data);
    const std::string path = osseltest::TempPath(".pdf");
    if (!b.WriteTo(path)) {
        return "<cannot write>";
    }
    std::string decoded;
    {
        auto doc = writertest::OpenDoc(path);
        decoded = doc->isOk() ? writertest::DecodedStream(doc.get(), 5) : "<cannot open>";
    }
    unlink(path.c_str());
    return decoded;
}

std::string PredictorParms(int n, int width)
{
    return "/DecodeParms<</Predictor 2/Colors " + std::to_string(n) + "/BitsPerComponent 8/Columns " +
           std::to_string(width) + ">>";
}

// ---------------------------------------------------------------------------
// Lossless codes: decoded samples equal the rows that went in.

struct LosslessCase {
    const char *name;
    EncodeArgs args;
    int pattern;
    const char *filter;  // dictionary entries the image object would carry
    bool predictorParms; // add the predictor's DecodeParms
};

class LosslessRoundTrip : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessRoundTrip, CoreDecodesTheSamplesUnchanged)
{
    const LosslessCase &c = GetParam();
    const std::string samples = MakeSamples(c.args.width, c.args.height, c.args.bits, c.args.n, c.pattern);
    const Encoded e = Encode(c.args, samples);
    ASSERT_TRUE(e.initOk);
    ASSERT_TRUE(e.rowsOk);
    ASSERT_TRUE(e.closeOk);
    ASSERT_FALSE(e.bytes.empty());
    EXPECT_EQ(e.delivered, e.bytes.size()) << "delivered count must match the bytes written";
    std::string dict = c.filter;
    for (const char *key : {"%W", "%H"}) {
        const size_t at = dict.find(key);
        if (at != std::string::npos) {
            dict.replace(at, 2, std::to_string(key[1] == 'W' ? c.args.width : c.args.height));
        }
    }
    if (c.predictorParms) {
        dict += PredictorParms(c.args.n, c.args.width);
    }
    std::string decoded = DecodeWithCore(dict, e.bytes);
    ASSERT_EQ(decoded.size(), samples.size());
    if (c.args.bits == 1 && c.args.width % 8 != 0) {
        // The fax decoder fills the pad bits after the last pixel of a row as
        // it likes; they carry no image data.
        const size_t rowBytes = (static_cast<size_t>(c.args.width) + 7) / 8;
        const unsigned char keep = static_cast<unsigned char>(0xff << (8 - c.args.width % 8));
        for (size_t end = rowBytes; end <= decoded.size(); end += rowBytes) {
            decoded[end - 1] = static_cast<char>(decoded[end - 1] & keep);
        }
    }
    size_t firstDiff = 0;
    while (firstDiff < decoded.size() && decoded[firstDiff] == samples[firstDiff]) {
        ++firstDiff;
    }
    EXPECT_EQ(firstDiff, samples.size()) << "decoded samples differ from byte " << firstDiff;
}

const LosslessCase kLosslessCases[] = {
    {"none_gray", {1, 33, 17, 8, 1, false, false}, 0, "", false},
    {"none_rgb_wide_rows", {1, 30000, 3, 8, 3, false, false}, 2, "", false},
    {"none_mono", {1, 61, 9, 1, 1, false, false}, 1, "", false},
    {"flate_gray", {32946, 200, 150, 8, 1, false, false}, 0, "/Filter/FlateDecode", false},
    {"flate_rgb_predictor", {32946, 97, 64, 8, 3, true, false}, 0, "/Filter/FlateDecode", true},
    {"flate_cmyk_predictor", {32946, 50, 40, 8, 4, true, false}, 0, "/Filter/FlateDecode", true},
    {"flate_rgb_no_predictor", {32946, 97, 64, 8, 3, false, false}, 1, "/Filter/FlateDecode", false},
    // The predictor only applies to 8-bit 3/4-component images.
    {"flate_gray_predictor_ignored", {32946, 80, 20, 8, 1, true, false}, 0, "/Filter/FlateDecode", false},
    {"flate_mono", {32946, 1001, 70, 1, 1, false, false}, 1, "/Filter/FlateDecode", false},
    {"flate_two_components", {32946, 40, 30, 8, 2, false, false}, 0, "/Filter/FlateDecode", false},
    // Noise does not compress: several 64 KiB blocks on the way out.
    {"flate_noise_many_blocks", {32946, 400, 300, 8, 3, true, false}, 2, "/Filter/FlateDecode", true},
    {"runlength_gray", {2, 100, 40, 8, 1, false, false}, 1, "/Filter/RunLengthDecode", false},
    {"runlength_rgb_noise", {2, 300, 100, 8, 3, false, false}, 2, "/Filter/RunLengthDecode", false},
    {"runlength_mono", {2, 203, 31, 1, 1, false, false}, 1, "/Filter/RunLengthDecode", false},
    {"lzw_gray", {5, 200, 150, 8, 1, false, false}, 0, "/Filter/LZWDecode", false},
    {"lzw_rgb_predictor", {5, 97, 64, 8, 3, true, false}, 0, "/Filter/LZWDecode", true},
    {"lzw_cmyk_predictor", {5, 50, 40, 8, 4, true, false}, 1, "/Filter/LZWDecode", true},
    {"lzw_mono", {5, 1001, 70, 1, 1, false, false}, 1, "/Filter/LZWDecode", false},
    // Many table resets (clear codes) and output blocks.
    {"lzw_noise_many_blocks", {5, 400, 300, 8, 3, false, false}, 2, "/Filter/LZWDecode", false},
    {"g3_pattern", {3, 1001, 70, 1, 1, false, false}, 1,
     "/Filter/CCITTFaxDecode/DecodeParms<</K 0/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>", false},
    {"g3_noise_odd_width", {3, 61, 33, 1, 1, false, false}, 2,
     "/Filter/CCITTFaxDecode/DecodeParms<</K 0/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>", false},
    {"g4_pattern", {4, 1001, 70, 1, 1, false, false}, 1,
     "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>", false},
    {"g4_noise_odd_width", {4, 61, 33, 1, 1, false, false}, 2,
     "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>", false},
    // Noise: G4 output far above one 64 KiB block.
    {"g4_noise_many_blocks", {4, 2000, 600, 1, 1, false, false}, 2,
     "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>", false},
};

INSTANTIATE_TEST_SUITE_P(Codes, LosslessRoundTrip, ::testing::ValuesIn(kLosslessCases),
                         [](const ::testing::TestParamInfo<LosslessCase> &info) { return info.param.name; });

TEST(FlateEncoder, PredictorDifferencesTheRows)
{
    // Without the predictor parameters the decoded data are the differences,
    // not the samples: proves the rows were differenced.
    const EncodeArgs a{32946, 64, 8, 8, 3, true, false};
    const std::string samples = MakeSamples(a.width, a.height, 8, 3, 0);
    const Encoded e = Encode(a, samples);
    ASSERT_TRUE(e.closeOk);
    const std::string raw = DecodeWithCore("/Filter/FlateDecode", e.bytes);
    ASSERT_EQ(raw.size(), samples.size());
    EXPECT_NE(raw, samples);
    // First pixel of each row is kept, the next one is the difference.
    for (int y = 0; y < a.height; ++y) {
        const size_t o = static_cast<size_t>(y) * 64 * 3;
        EXPECT_EQ(raw[o], samples[o]);
        EXPECT_EQ(static_cast<unsigned char>(raw[o + 3]),
                  static_cast<unsigned char>(samples[o + 3] - samples[o]));
    }
}

TEST(FlateEncoder, LevelOutsideRangeBecomesSix)
{
    const EncodeArgs a{32946, 300, 100, 8, 1, false, false};
    const std::string samples = MakeSamples(a.width, a.height, 8, 1, 0);
    auto withLevel = [&](int level) {
        return Encode(a, samples, [level](ImageCompress &enc) { enc.SetFlateLevel(level); }).bytes;
    };
    const std::string six = withLevel(6);
    EXPECT_EQ(withLevel(0), six);
    EXPECT_EQ(withLevel(42), six);
    EXPECT_EQ(Encode(a, samples).bytes, six) << "default level";
    EXPECT_NE(withLevel(1), withLevel(9)) << "the level must reach zlib";
    EXPECT_EQ(DecodeWithCore("/Filter/FlateDecode", withLevel(1)), samples);
}

// Known answers where the exact bytes show what a stream must (not) hold.
struct ExactCase {
    const char *name;
    EncodeArgs args;
    std::string rows;
    std::string expected;
};

class ExactBytes : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactBytes, StreamIsExactly)
{
    const ExactCase &c = GetParam();
    const Encoded e = Encode(c.args, c.rows);
    ASSERT_TRUE(e.closeOk);
    EXPECT_EQ(e.bytes, c.expected);
}

const ExactCase kExactCases[] = {
    // Group 4, all white: one V0 code ("1") per row, then nothing: no EOFB.
    {"g4_white_row", {4, 8, 1, 1, 1, false, false}, std::string(1, '\0'), std::string("\x80", 1)},
    {"g4_two_white_rows", {4, 8, 2, 1, 1, false, false}, std::string(2, '\0'), std::string("\xc0", 1)},
    // Rows ending on a byte boundary: the EOFB would start a new byte.
    {"g4_eight_white_rows", {4, 8, 8, 1, 1, false, false}, std::string(8, '\0'), std::string("\xff", 1)},
    // Group 3: EOL (000000000001) before the row, white run 8 (10011), no RTC.
    {"g3_white_row", {3, 8, 1, 1, 1, false, false}, std::string(1, '\0'), std::string("\x00\x19\x80", 3)},
    // RunLength: runs do not cross rows; end-of-data byte last.
    {"runlength_rows_apart", {2, 4, 2, 8, 1, false, false}, "AAAAAAAA", std::string("\xfd" "A" "\xfd" "A" "\x80", 5)},
};

INSTANTIATE_TEST_SUITE_P(Codes, ExactBytes, ::testing::ValuesIn(kExactCases),
                         [](const ::testing::TestParamInfo<ExactCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refusals: Init fails before anything reaches the output.

struct RefusedCase {
    const char *name;
    EncodeArgs args;
};

class InitRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InitRefuses, NothingIsWritten)
{
    const RefusedCase &c = GetParam();
    const Encoded e = Encode(c.args, std::string());
    EXPECT_FALSE(e.initOk);
    EXPECT_TRUE(e.bytes.empty());
    EXPECT_EQ(e.delivered, 0u);
}

const RefusedCase kRefusedCases[] = {
    {"one_bit_three_components", {32946, 16, 16, 1, 3, false, false}},
    {"one_bit_two_components_uncompressed", {1, 16, 16, 1, 2, false, false}},
    {"absurd_size", {32946, 100000, 100000, 8, 4, false, false}},
    {"absurd_uncompressed", {1, 2000000000, 2000000000, 8, 1, false, false}},
    {"absurd_row", {32946, 300000000, 1, 8, 1, false, false}},
    {"absurd_jpx_buffer", {34716, 30000, 30000, 8, 3, false, false}},
    {"zero_width", {32946, 0, 10, 8, 1, false, false}},
    {"negative_height", {1, 10, -1, 8, 1, false, false}},
    {"four_bits", {32946, 10, 10, 4, 1, false, false}},
    {"no_components", {32946, 10, 10, 8, 0, false, false}},
    {"too_many_components", {32946, 10, 10, 8, 33, false, false}},
    {"unknown_code", {6, 10, 10, 8, 1, false, false}},
    {"jbig2_code", {34715, 10, 10, 1, 1, false, false}},
    {"jpx_two_components", {34716, 80, 80, 8, 2, false, false}},
    {"g4_eight_bits", {4, 10, 10, 8, 1, false, false}},
    {"g3_eight_bits", {3, 10, 10, 8, 1, false, false}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, InitRefuses, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

TEST(ImageCompressRows, ExactlyHeightRows)
{
    MemorySink sink;
    ImageCompress enc;
    ASSERT_TRUE(enc.Init(sink.Writer(), 5, 0, 32946, 4, 2, 8, 1, false, false));
    const unsigned char row[4] = {1, 2, 3, 4};
    EXPECT_TRUE(enc.WriteScanline(row));
    EXPECT_FALSE(enc.Close()) << "a row is missing";

    ImageCompress extra;
    ASSERT_TRUE(extra.Init(sink.Writer(), 5, 0, 1, 4, 1, 8, 1, false, false));
    EXPECT_TRUE(extra.WriteScanline(row));
    EXPECT_FALSE(extra.WriteScanline(row)) << "one row too many";
    EXPECT_TRUE(extra.Close());
    EXPECT_EQ(extra.Delivered(), 4u);
}

TEST(ImageCompressRows, RowBytesFollowDepth)
{
    MemorySink sink;
    ImageCompress enc;
    ASSERT_TRUE(enc.Init(sink.Writer(), 5, 0, 1, 17, 1, 1, 1, false, false));
    EXPECT_EQ(enc.RowBytes(), 3u);
    ImageCompress rgb;
    ASSERT_TRUE(rgb.Init(sink.Writer(), 5, 0, 1, 17, 1, 8, 3, false, false));
    EXPECT_EQ(rgb.RowBytes(), 51u);
}

// ---------------------------------------------------------------------------
// JPX: the whole image is buffered and handed to the JPEG 2000 encoder in
// Close; when that fails, nothing at all reaches the output.

TEST(JpxEncoder, FailureWritesNothing)
{
    const EncodeArgs a{34716, 80, 70, 8, 3, false, false};
    const Encoded e = Encode(a, MakeSamples(a.width, a.height, 8, 3, 0), [](ImageCompress &enc) {
        enc.SetJpxQuality(60);
        enc.SetColorSpaceName("DeviceRGB");
    });
    ASSERT_TRUE(e.initOk);
    EXPECT_TRUE(e.rowsOk);
    if (e.closeOk) {
        // A real JPEG 2000 encoder is linked: its output must decode.
        EXPECT_EQ(e.delivered, e.bytes.size());
        EXPECT_EQ(DecodeWithCore("/Filter/JPXDecode", e.bytes).size(), 80u * 70u * 3u);
    } else {
        EXPECT_EQ(e.delivered, 0u);
        EXPECT_TRUE(e.bytes.empty());
    }
}

} // namespace
