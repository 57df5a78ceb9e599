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
std::string MakeSamples(int width, int height, int bits, int n, int pattern) {
    // The same row size the encoder reports through RowBytes: 1-bit rows are n * ceil(width / 8)
    // bytes, so 61 pixels take 8 bytes, and 8-bit rows are n * width.
    const size_t rowBytes = bits == 1 ? static_cast<size_t>(n) * ((static_cast<size_t>(width) + 7) / 8)
                                      : static_cast<size_t>(n) * static_cast<size_t>(width);
    std::string out(rowBytes * static_cast<size_t>(height), '\0');
    // A linear congruential generator with a fixed seed, so every call with the same arguments
    // yields the same samples; tests that compare the bytes of two encodings depend on that.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 30 of the state, a value in 0..32767.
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
                    // Patterns 0 and 1 draw the same 1-bit picture: diagonal bands seven columns
                    // and five rows wide, plus horizontal stripes three rows in eleven over the
                    // right half.
                    black = ((x / 7 + y / 5) % 3 == 0) || (x > width / 2 && y % 11 < 3);
                }
                if (black) {
                    // Pixels are packed most significant bit first, so x = 10 sets bit 0x20 of
                    // byte 1; pad bits after the last pixel stay zero because the string starts
                    // zero-filled.
                    row[x >> 3] = static_cast<unsigned char>(row[x >> 3] | (0x80 >> (x & 7)));
                }
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < n; ++c) {
                int v;
                if (pattern == 0) {
                    // Each component rises along the row at its own slope ((c + 1) times the
                    // first), averaged with a vertical ramp, plus noise of -2..+2; the clamp below
                    // cuts values that leave 0..255, and max(1, ...) prevents a division by zero
                    // for a width or height of 1.
                    v = (x * (c + 1) * 255 / std::max(1, width - 1) + y * 255 / std::max(1, height - 1)) / 2 +
                        static_cast<int>(next() % 5) - 2;
                } else if (pattern == 1) {
                    // A 16-pixel checkerboard of 220 and 30, shifted by one square for each
                    // component.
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

// The tables below fill this with braces, so their values follow this order: code, width, height,
// bits, n, predictor, colorTransform.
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
    MemorySink() : run_(PdfBuilder::SimplePage("")) {
        // open_memstream gives a FILE whose contents grow in buffer_, with size_ updated on each
        // fflush; everything the writer emits lands there.
        file_ = open_memstream(&buffer_, &size_);
        run_.writer->AttachOutput(file_);
    }
    ~MemorySink() {
        // The writer lets go of the FILE before it is closed, and the buffer is freed only after
        // fclose.
        run_.writer->DetachOutput();
        fclose(file_);
        free(buffer_);
    }
    PDFWriter *Writer() { return run_.writer.get(); }
    void Encrypt() {
        // A fixed five-byte file key, so two runs encrypt with the same key stream.
        static const unsigned char key[5] = {1, 2, 3, 4, 5};
        run_.writer->SetFileKey(key, sizeof key);
        run_.writer->SetEncrypting(true);
    }
    std::string Bytes() {
        // buffer_ and size_ are current only after a flush, so the flush must come before the
        // copy.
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
               const std::function<void(ImageCompress &)> &setup = nullptr, bool encrypt = false) {
    MemorySink sink;
    if (encrypt) {
        sink.Encrypt();
    }
    ImageCompress enc;
    Encoded r;
    // Every encoding writes object 5, generation 0; the decoding helpers read back object 5 as
    // well.
    r.initOk = enc.Init(sink.Writer(), 5, 0, a.code, a.width, a.height, a.bits, a.n, a.predictor, a.colorTransform);
    if (!r.initOk) {
        // Kept even on failure so the refusal tests can check that nothing reached the output.
        r.bytes = sink.Bytes();
        return r;
    }
    if (setup) {
        setup(enc);
    }
    const size_t rowBytes = enc.RowBytes();
    // When the sample string does not hold exactly height rows, no row is written at all, and
    // Close then reports a missing row.
    r.rowsOk = samples.size() == rowBytes * static_cast<size_t>(a.height);
    for (int y = 0; y < a.height && r.rowsOk; ++y) {
        r.rowsOk = enc.WriteScanline(reinterpret_cast<const unsigned char *>(samples.data()) +
                                     static_cast<size_t>(y) * rowBytes);
    }
    // Close is always called, so a run whose rows were refused still ends its stream data and
    // reports its delivered count.
    r.closeOk = enc.Close();
    r.delivered = enc.Delivered();
    r.bytes = sink.Bytes();
    return r;
}

// The data of a stream with the given dictionary entries, decoded by the
// reading core.
std::string DecodeWithCore(const std::string &dictEntries, const std::string &data) {
    // The encoded bytes become object 5 of a one-page file, with the given entries in its stream
    // dictionary.
    PdfBuilder b = PdfBuilder::SimplePage("");
    b.Stream(5, dictEntries, data);
    const std::string path = osseltest::TempPath(".pdf");
    if (!b.WriteTo(path)) {
        return "<cannot write>";
    }
    std::string decoded;
    {
        // The document is opened in an inner scope so it is closed before the temporary file is
        // unlinked.
        auto doc = writertest::OpenDoc(path);
        // On failure the result is a short text that cannot match any sample string of the tests,
        // since those are compared byte for byte.
        decoded = doc->isOk() ? writertest::DecodedStream(doc.get(), 5) : "<cannot open>";
    }
    unlink(path.c_str());
    return decoded;
}

// The same stream decoded by qpdf (a second, unrelated decoder of Flate with
// predictors, LZW and RunLength); empty when qpdf cannot decode it.
std::string DecodeWithQpdf(const std::string &dictEntries, const std::string &data) {
    PdfBuilder b = PdfBuilder::SimplePage("");
    b.Stream(5, dictEntries, data);
    const std::string path = osseltest::TempPath(".pdf");
    if (!b.WriteTo(path)) {
        return {};
    }
    std::string out;
    // qpdf prints the decoded stream data of object 5; its error output is discarded, and any
    // nonzero exit status makes the result empty.
    const int status = osseltest::RunCommand(
        "qpdf --show-object=5 --filtered-stream-data " + osseltest::ShellQuote(path) + " 2>/dev/null", &out);
    unlink(path.c_str());
    return status == 0 ? out : std::string();
}

// Predictor 2 is the TIFF horizontal predictor; Colors and Columns must equal the image's
// component count and width, or the differences would be undone against the wrong neighbours.
std::string PredictorParms(int n, int width) {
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

TEST_P(LosslessRoundTrip, CoreDecodesTheSamplesUnchanged) {
    const LosslessCase &c = GetParam();
    const std::string samples = MakeSamples(c.args.width, c.args.height, c.args.bits, c.args.n, c.pattern);
    const Encoded e = Encode(c.args, samples);
    ASSERT_TRUE(e.initOk);
    ASSERT_TRUE(e.rowsOk);
    ASSERT_TRUE(e.closeOk);
    ASSERT_FALSE(e.bytes.empty());
    EXPECT_EQ(e.delivered, e.bytes.size()) << "delivered count must match the bytes written";
    std::string dict = c.filter;
    // %W and %H in the fax DecodeParms become the width and the height; replace covers the
    // two-character placeholder, and only its first occurrence.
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
    // Masking applies to the decoded data only; the input's pad bits are already zero. For width
    // 61, 61 % 8 = 5, so keep is 0xF8 and the last three bits of each row's final byte are
    // cleared.
    if (c.args.bits == 1 && c.args.width % 8 != 0) {
        // The fax decoder fills the pad bits after the last pixel of a row as
        // it likes; they carry no image data.
        const size_t rowBytes = (static_cast<size_t>(c.args.width) + 7) / 8;
        const unsigned char keep = static_cast<unsigned char>(0xff << (8 - c.args.width % 8));
        // end steps through row ends, so with 8-byte rows it masks bytes 7, 15, 23 and so on.
        for (size_t end = rowBytes; end <= decoded.size(); end += rowBytes) {
            decoded[end - 1] = static_cast<char>(decoded[end - 1] & keep);
        }
    }
    // The index of the first differing byte, so a failure shows where the data went wrong rather
    // than only that it did.
    size_t firstDiff = 0;
    while (firstDiff < decoded.size() && decoded[firstDiff] == samples[firstDiff]) {
        ++firstDiff;
    }
    EXPECT_EQ(firstDiff, samples.size()) << "decoded samples differ from byte " << firstDiff;
    if (c.args.code == 2 || c.args.code == 5 || c.args.code == 32946) {
        // These three codes are also read by qpdf; comparing with == inside EXPECT_TRUE keeps a
        // failure message from printing both whole buffers.
        EXPECT_TRUE(DecodeWithQpdf(dict, e.bytes) == samples) << "qpdf decodes other samples";
    }
}

// Cases with the predictor on but predictorParms false (gray and six components) decode correctly
// only if the encoder really skipped the differencing for those layouts.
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
    {"lzw_two_components", {5, 40, 30, 8, 2, false, false}, 0, "/Filter/LZWDecode", false},
    {"lzw_six_components", {5, 40, 30, 8, 6, false, false}, 0, "/Filter/LZWDecode", false},
    {"runlength_six_components", {2, 40, 30, 8, 6, false, false}, 1, "/Filter/RunLengthDecode", false},
    {"flate_six_components", {32946, 40, 30, 8, 6, true, false}, 0, "/Filter/FlateDecode", false},
    // Many table resets (clear codes) and output blocks.
    {"lzw_noise_many_blocks", {5, 400, 300, 8, 3, false, false}, 2, "/Filter/LZWDecode", false},
    {"g3_pattern",
     {3, 1001, 70, 1, 1, false, false},
     1,
     "/Filter/CCITTFaxDecode/DecodeParms<</K 0/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>",
     false},
    {"g3_noise_odd_width",
     {3, 61, 33, 1, 1, false, false},
     2,
     "/Filter/CCITTFaxDecode/DecodeParms<</K 0/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>",
     false},
    {"g4_pattern",
     {4, 1001, 70, 1, 1, false, false},
     1,
     "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>",
     false},
    {"g4_noise_odd_width",
     {4, 61, 33, 1, 1, false, false},
     2,
     "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>",
     false},
    // Noise: G4 output far above one 64 KiB block.
    {"g4_noise_many_blocks",
     {4, 2000, 600, 1, 1, false, false},
     2,
     "/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns %W/Rows %H/EndOfBlock false/BlackIs1 true>>",
     false},
};

INSTANTIATE_TEST_SUITE_P(Codes, LosslessRoundTrip, ::testing::ValuesIn(kLosslessCases),
                         [](const ::testing::TestParamInfo<LosslessCase> &info) { return info.param.name; });

TEST(FlateEncoder, PredictorDifferencesTheRows) {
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
        // Row offset for 64 pixels of 3 components; raw[o + 3] is the first component of the
        // second pixel, which the predictor stores as its difference from the first pixel, modulo
        // 256.
        const size_t o = static_cast<size_t>(y) * 64 * 3;
        EXPECT_EQ(raw[o], samples[o]);
        EXPECT_EQ(static_cast<unsigned char>(raw[o + 3]), static_cast<unsigned char>(samples[o + 3] - samples[o]));
    }
}

TEST(FlateEncoder, LevelOutsideRangeBecomesSix) {
    const EncodeArgs a{32946, 300, 100, 8, 1, false, false};
    const std::string samples = MakeSamples(a.width, a.height, 8, 1, 0);
    auto withLevel = [&](int level) {
        return Encode(a, samples, [level](ImageCompress &enc) { enc.SetFlateLevel(level); }).bytes;
    };
    // Levels 0 and 42 must give the very bytes of level 6, and so must an encoder whose level was
    // never set.
    const std::string six = withLevel(6);
    EXPECT_EQ(withLevel(0), six);
    EXPECT_EQ(withLevel(42), six);
    EXPECT_EQ(Encode(a, samples).bytes, six) << "default level";
    // Levels 1 and 9 must differ, or the setting would not be reaching zlib at all.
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

TEST_P(ExactBytes, StreamIsExactly) {
    const ExactCase &c = GetParam();
    const Encoded e = Encode(c.args, c.rows);
    ASSERT_TRUE(e.closeOk);
    EXPECT_EQ(e.bytes, c.expected);
}

// In G4 each all-white 8-pixel row is one V0 bit "1": one row gives 0x80, two give 0xC0, eight
// fill 0xFF, and nothing follows. In G3 the 12-bit EOL plus the white-run code 10011 make 17 bits,
// padded to 0x00 0x19 0x80. In RunLength each 4-byte row of 'A' is the repeat byte 257 - 4 = 0xFD
// followed by 'A', and 0x80 ends the data.
const ExactCase kExactCases[] = {
    // Group 4, all white: one V0 code ("1") per row, then nothing: no EOFB.
    {"g4_white_row", {4, 8, 1, 1, 1, false, false}, std::string(1, '\0'), std::string("\x80", 1)},
    {"g4_two_white_rows", {4, 8, 2, 1, 1, false, false}, std::string(2, '\0'), std::string("\xc0", 1)},
    // Rows ending on a byte boundary: the EOFB would start a new byte.
    {"g4_eight_white_rows", {4, 8, 8, 1, 1, false, false}, std::string(8, '\0'), std::string("\xff", 1)},
    // Group 3: EOL (000000000001) before the row, white run 8 (10011), no RTC.
    {"g3_white_row", {3, 8, 1, 1, 1, false, false}, std::string(1, '\0'), std::string("\x00\x19\x80", 3)},
    // RunLength: runs do not cross rows; end-of-data byte last.
    {"runlength_rows_apart",
     {2, 4, 2, 8, 1, false, false},
     "AAAAAAAA",
     std::string("\xfd"
                 "A"
                 "\xfd"
                 "A"
                 "\x80",
                 5)},
};

INSTANTIATE_TEST_SUITE_P(Codes, ExactBytes, ::testing::ValuesIn(kExactCases),
                         [](const ::testing::TestParamInfo<ExactCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// DCT: decoded by the reading core within a PSNR bound, and its markers read
// from the bytes.

double Psnr(const std::string &a, const std::string &b) {
    // A size mismatch or empty data gives 0, which fails every minimum used below.
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(static_cast<unsigned char>(a[i])) -
                         static_cast<double>(static_cast<unsigned char>(b[i]));
        sum += d * d;
    }
    // Identical data has no error; 99 is returned so it passes every bound checked.
    if (sum == 0.0) {
        return 99.0;
    }
    // PSNR in decibels: 10 log10(255² / mean squared error), with the mean taken over all samples.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

struct JpegMarkers {
    bool soi = false;
    bool app0 = false;
    int adobeTransform = -1; // -1: no Adobe APP14
    int sofType = -1;        // 0xC0 baseline, 0xC1 extended, ...
    int components = 0;
    std::vector<std::pair<int, int>> sampling; // per component (h, v)
    int dqtCount = 0;
    bool dqtSixteenBit = false;
    int firstLumaQuant = -1; // first entry of table 0
    std::vector<std::string> dhtPayloads;
    bool sos = false;
};

JpegMarkers ParseMarkers(const std::string &jpeg) {
    JpegMarkers m;
    const auto *p = reinterpret_cast<const unsigned char *>(jpeg.data());
    const size_t size = jpeg.size();
    if (size < 4 || p[0] != 0xff || p[1] != 0xd8) {
        return m;
    }
    m.soi = true;
    size_t pos = 2;
    // After SOI each segment is 0xFF, a marker byte, and a big-endian length that counts itself
    // but not the marker; the walk stops at SOS, since entropy-coded data follows it.
    while (pos + 4 <= size && p[pos] == 0xff) {
        const int marker = p[pos + 1];
        const size_t len = static_cast<size_t>(p[pos + 2]) << 8 | p[pos + 3];
        // A length below 2, or one running past the data, ends the walk instead of reading out of
        // bounds.
        if (len < 2 || pos + 2 + len > size) {
            break;
        }
        const unsigned char *seg = p + pos + 4;
        const size_t segLen = len - 2;
        if (marker == 0xe0) {
            m.app0 = true;
        } else if (marker == 0xee && segLen >= 12 && std::string(reinterpret_cast<const char *>(seg), 5) == "Adobe") {
            // In the Adobe APP14 segment the transform byte comes after "Adobe" and three two-byte
            // fields, at offset 11.
            m.adobeTransform = seg[11];
        } else if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            m.sofType = marker;
            m.components = seg[5];
            // Each component takes three bytes (id, sampling, table), and the sampling byte holds
            // horizontal in the high nibble and vertical in the low.
            for (int i = 0; i < m.components && 6 + 3 * static_cast<size_t>(i) + 2 < segLen; ++i) {
                const int f = seg[6 + 3 * i + 1];
                m.sampling.emplace_back(f >> 4, f & 15);
            }
        } else if (marker == 0xdb) {
            size_t q = 0;
            while (q < segLen) {
                // A DQT segment may hold several tables, each one a precision/id byte followed by
                // 64 entries of one or two bytes.
                const int precision = seg[q] >> 4;
                const int id = seg[q] & 15;
                ++m.dqtCount;
                m.dqtSixteenBit = m.dqtSixteenBit || precision != 0;
                if (id == 0 && m.firstLumaQuant < 0) {
                    m.firstLumaQuant = precision ? (seg[q + 1] << 8 | seg[q + 2]) : seg[q + 1];
                }
                q += 1 + (precision ? 128 : 64);
            }
        } else if (marker == 0xc4) {
            // The whole DHT payload is kept; its first 17 bytes are the class/id byte and the 16
            // code counts.
            m.dhtPayloads.emplace_back(reinterpret_cast<const char *>(seg), segLen);
        } else if (marker == 0xda) {
            m.sos = true;
            break;
        }
        pos += 2 + len;
    }
    return m;
}

struct DctCase {
    const char *name;
    EncodeArgs args;
    int quality;
    double minPsnr;
    int adobeTransform;
    std::pair<int, int> lumaSampling;
};

class DctStream : public ::testing::TestWithParam<DctCase> {};

TEST_P(DctStream, DecodesCloseAndCarriesTheMarkers) {
    const DctCase &c = GetParam();
    const std::string samples = MakeSamples(c.args.width, c.args.height, 8, c.args.n, 0);
    const Encoded e = Encode(c.args, samples, [&c](ImageCompress &enc) { enc.SetJpegQuality(c.quality); });
    ASSERT_TRUE(e.initOk);
    ASSERT_TRUE(e.rowsOk);
    ASSERT_TRUE(e.closeOk);
    EXPECT_EQ(e.delivered, e.bytes.size());

    const JpegMarkers m = ParseMarkers(e.bytes);
    EXPECT_TRUE(m.soi);
    EXPECT_FALSE(m.app0) << "no JFIF marker";
    EXPECT_EQ(m.adobeTransform, c.adobeTransform);
    EXPECT_EQ(m.sofType, 0xc0) << "baseline";
    EXPECT_FALSE(m.dqtSixteenBit) << "quantisation clamped to baseline";
    EXPECT_GE(m.dqtCount, 1) << "tables in the stream";
    EXPECT_FALSE(m.dhtPayloads.empty()) << "tables in the stream";
    EXPECT_TRUE(m.sos);
    ASSERT_EQ(m.components, c.args.n);
    ASSERT_FALSE(m.sampling.empty());
    EXPECT_EQ(m.sampling[0], c.lumaSampling);
    for (size_t i = 1; i < m.sampling.size(); ++i) {
        EXPECT_EQ(m.sampling[i], std::make_pair(1, 1)) << "component " << i;
    }
    // Every stream must end with EOI.
    EXPECT_EQ(e.bytes.substr(e.bytes.size() - 2), "\xff\xd9");

    std::string dict = "/Filter/DCTDecode";
    // The reading core is told of the YCbCr transform only for three components, matching the
    // Adobe transform of 1 the table expects there.
    if (c.args.colorTransform && c.args.n == 3) {
        dict += "/DecodeParms<</ColorTransform 1>>";
    }
    const std::string decoded = DecodeWithCore(dict, e.bytes);
    ASSERT_EQ(decoded.size(), samples.size());
    EXPECT_GE(Psnr(decoded, samples), c.minPsnr);
}

// The expected luma sampling per size is pinned here: 150x150 and 199x199 are not subsampled,
// 300x300, 100x200 and 480x640 halve chroma vertically, and 481x100, 1000x800 and 701x37 halve it
// both ways. The transform only applies with three components, and the Adobe byte is 0 otherwise.
const DctCase kDctCases[] = {
    {"gray", {7, 150, 100, 8, 1, false, false}, 75, 30.0, 0, {1, 1}},
    {"rgb_small_not_subsampled", {7, 150, 150, 8, 3, false, true}, 75, 30.0, 1, {1, 1}},
    {"rgb_199_wide_not_subsampled", {7, 199, 199, 8, 3, false, true}, 75, 30.0, 1, {1, 1}},
    {"rgb_medium_vertical", {7, 300, 300, 8, 3, false, true}, 75, 30.0, 1, {1, 2}},
    {"rgb_200_high_vertical", {7, 100, 200, 8, 3, false, true}, 75, 30.0, 1, {1, 2}},
    {"rgb_480x640_vertical", {7, 480, 640, 8, 3, false, true}, 75, 30.0, 1, {1, 2}},
    {"rgb_481_wide_both", {7, 481, 100, 8, 3, false, true}, 75, 30.0, 1, {2, 2}},
    {"rgb_large_both", {7, 1000, 800, 8, 3, false, true}, 75, 30.0, 1, {2, 2}},
    {"rgb_odd_size_both", {7, 701, 37, 8, 3, false, true}, 75, 30.0, 1, {2, 2}},
    // Without the transform, components are coded as they come.
    {"rgb_as_is", {7, 120, 90, 8, 3, false, false}, 75, 30.0, 0, {1, 1}},
    {"cmyk_as_is", {7, 64, 64, 8, 4, false, false}, 75, 30.0, 0, {1, 1}},
    {"cmyk_transform_ignored", {7, 64, 64, 8, 4, false, true}, 75, 30.0, 0, {1, 1}},
    {"two_components", {7, 40, 30, 8, 2, false, false}, 75, 30.0, 0, {1, 1}},
    {"low_quality_stays_baseline", {7, 120, 90, 8, 3, false, true}, 5, 15.0, 1, {1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, DctStream, ::testing::ValuesIn(kDctCases),
                         [](const ::testing::TestParamInfo<DctCase> &info) { return info.param.name; });

TEST(DctEncoder, QualityAndHuffmanTablesFollowTheImage) {
    const EncodeArgs a{7, 160, 120, 8, 1, false, false};
    const std::string samples = MakeSamples(a.width, a.height, 8, 1, 0);
    auto at = [&](int q) { return Encode(a, samples, [q](ImageCompress &enc) { enc.SetJpegQuality(q); }).bytes; };
    const std::string q20 = at(20);
    const std::string q50 = at(50);
    const std::string q90 = at(90);
    // libjpeg's scaling: quality 50 is the standard table (first entry 16),
    // 90 a fifth of it, 20 two and a half times it.
    EXPECT_EQ(ParseMarkers(q50).firstLumaQuant, 16);
    // libjpeg scales the base table by 5000 / q below 50 and by 200 - 2q above, rounding: quality
    // 90 gives (16 x 20 + 50) / 100 = 3 and quality 20 gives (16 x 250 + 50) / 100 = 40.
    EXPECT_EQ(ParseMarkers(q90).firstLumaQuant, 3);
    EXPECT_EQ(ParseMarkers(q20).firstLumaQuant, 40);
    EXPECT_LT(q20.size(), q90.size());
    // Default quality 75.
    EXPECT_EQ(ParseMarkers(Encode(a, samples).bytes).firstLumaQuant, 8);
    // Optimised tables: the luminance DC table is not the standard one
    // (code counts 0 1 5 1 1 1 1 1 1 0 0 0 0 0 0 0 for 12 symbols).
    const JpegMarkers m = ParseMarkers(q50);
    ASSERT_FALSE(m.dhtPayloads.empty());
    // The class/id byte 0x00 followed by the standard luminance DC counts; no table written may
    // begin this way.
    const std::string standardDc("\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 17);
    for (const std::string &t : m.dhtPayloads) {
        EXPECT_NE(t.substr(0, 17), standardDc);
    }
}

// ---------------------------------------------------------------------------
// Refusals: Init fails before anything reaches the output.

struct RefusedCase {
    const char *name;
    EncodeArgs args;
};

class InitRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InitRefuses, NothingIsWritten) {
    const RefusedCase &c = GetParam();
    // The samples are empty, but Init is expected to fail before the row count is ever looked at.
    const Encoded e = Encode(c.args, std::string());
    EXPECT_FALSE(e.initOk);
    EXPECT_TRUE(e.bytes.empty());
    EXPECT_EQ(e.delivered, 0u);
}

// Size cases trip Setup's bounds: 100000 x 100000 pixels exceed 2^32 / 4 samples, and a
// 300000000-byte row exceeds 2^28. The JPX buffer, the unknown and JBIG2 codes, and layouts a code
// cannot take pass Setup's own checks, so their refusal comes from MakeRowEncoder returning no
// encoder.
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
    {"dct_one_bit", {7, 64, 64, 1, 1, false, false}},
    {"dct_five_components", {7, 64, 64, 8, 5, false, false}},
    {"dct_too_wide", {7, 70000, 2, 8, 1, false, false}},
    {"g3_eight_bits", {3, 10, 10, 8, 1, false, false}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, InitRefuses, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

TEST(ImageCompressRows, ExactlyHeightRows) {
    MemorySink sink;
    ImageCompress enc;
    ASSERT_TRUE(enc.Init(sink.Writer(), 5, 0, 32946, 4, 2, 8, 1, false, false));
    const unsigned char row[4] = {1, 2, 3, 4};
    EXPECT_TRUE(enc.WriteScanline(row));
    // Close passes Finish whether all rows arrived; with one of two rows written, it fails.
    EXPECT_FALSE(enc.Close()) << "a row is missing";

    ImageCompress extra;
    ASSERT_TRUE(extra.Init(sink.Writer(), 5, 0, 1, 4, 1, 8, 1, false, false));
    EXPECT_TRUE(extra.WriteScanline(row));
    // After height rows every further row is refused, and the stream keeps its four bytes.
    EXPECT_FALSE(extra.WriteScanline(row)) << "one row too many";
    EXPECT_TRUE(extra.Close());
    EXPECT_EQ(extra.Delivered(), 4u);
}

TEST(ImageCompressRows, RowBytesFollowDepth) {
    MemorySink sink;
    ImageCompress enc;
    ASSERT_TRUE(enc.Init(sink.Writer(), 5, 0, 1, 17, 1, 1, 1, false, false));
    // 17 one-bit pixels round up to 3 bytes; 17 pixels of three 8-bit components take 51.
    EXPECT_EQ(enc.RowBytes(), 3u);
    ImageCompress rgb;
    ASSERT_TRUE(rgb.Init(sink.Writer(), 5, 0, 1, 17, 1, 8, 3, false, false));
    EXPECT_EQ(rgb.RowBytes(), 51u);
}

// ---------------------------------------------------------------------------
// JPX: the whole image is buffered and handed to the JPEG 2000 encoder in
// Close; when that fails, nothing at all reaches the output.

struct JpxCase {
    const char *name;
    EncodeArgs args;
    const char *colorSpace;
};

class JpxStream : public ::testing::TestWithParam<JpxCase> {};

TEST_P(JpxStream, EncodedOrNothingWritten) {
    const JpxCase &c = GetParam();
    const std::string samples = MakeSamples(c.args.width, c.args.height, c.args.bits, c.args.n, 0);
    const Encoded e = Encode(c.args, samples, [&c](ImageCompress &enc) {
        enc.SetJpxQuality(100);
        enc.SetColorSpaceName(c.colorSpace);
    });
    ASSERT_TRUE(e.initOk);
    EXPECT_TRUE(e.rowsOk);
    // When the JPEG 2000 encoder fails in Close, neither a byte nor a delivered count may remain.
    if (!e.closeOk) {
        EXPECT_EQ(e.delivered, 0u);
        EXPECT_TRUE(e.bytes.empty()) << "a failed JPEG 2000 image leaves no stream data";
        return;
    }
    // A real JPEG 2000 encoder is linked: quality 100 keeps all coded data,
    // so the buffered layout (1 or 4 bytes per pixel) must come back.
    EXPECT_EQ(e.delivered, e.bytes.size());
    const std::string decoded = DecodeWithCore("/Filter/JPXDecode", e.bytes);
    if (c.args.bits == 1) {
        // One-bit rows go to the encoder as 0 / 255 samples.
        std::string expanded;
        for (int y = 0; y < c.args.height; ++y) {
            for (int x = 0; x < c.args.width; ++x) {
                // The input's 1-bit rows are ceil(width / 8) bytes apart, MSB first, and each
                // pixel becomes 0 or 255 for the comparison.
                const size_t byte =
                    static_cast<size_t>(y) * ((static_cast<size_t>(c.args.width) + 7) / 8) + static_cast<size_t>(x) / 8;
                const bool set = (static_cast<unsigned char>(samples[byte]) & (0x80 >> (x & 7))) != 0;
                expanded.push_back(static_cast<char>(set ? 255 : 0));
            }
        }
        EXPECT_GE(Psnr(decoded, expanded), 40.0);
    } else {
        EXPECT_GE(Psnr(decoded, samples), 40.0);
    }
}

const JpxCase kJpxCases[] = {
    {"gray", {34716, 80, 70, 8, 1, false, false}, "DeviceGray"},
    {"rgb", {34716, 80, 70, 8, 3, false, false}, "DeviceRGB"},
    {"cmyk", {34716, 64, 64, 8, 4, false, false}, "DeviceCMYK"},
    {"mono", {34716, 75, 66, 1, 1, false, false}, "DeviceGray"},
};

INSTANTIATE_TEST_SUITE_P(Layouts, JpxStream, ::testing::ValuesIn(kJpxCases),
                         [](const ::testing::TestParamInfo<JpxCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Encrypted output: the caller's rows stay as they were, and the cipher runs
// on over the whole stream (one key set-up, however many blocks).

TEST(EncryptedStream, CipherRunsAcrossBlocks) {
    // With no compression the stream is the 200000 input bytes, passed to StreamData in 65536-byte
    // blocks: three full blocks and a remainder.
    const EncodeArgs a{1, 1000, 200, 8, 1, false, false}; // 200,000 bytes: four blocks
    const std::string first = MakeSamples(a.width, a.height, 8, 1, 0);
    const std::string second = MakeSamples(a.width, a.height, 8, 1, 2);
    // Deliver copies each block into scratch before StreamData encrypts it, so the caller's rows
    // must come back unchanged.
    const std::string firstCopy = first;
    const Encoded e1 = Encode(a, first, nullptr, true);
    const Encoded e2 = Encode(a, second, nullptr, true);
    ASSERT_TRUE(e1.closeOk);
    ASSERT_TRUE(e2.closeOk);
    EXPECT_EQ(first, firstCopy) << "rows must not be encrypted in place";
    ASSERT_EQ(e1.bytes.size(), first.size());
    ASSERT_EQ(e2.bytes.size(), second.size());
    // RC4 is a key stream XORed onto the data: the same for both images.
    std::string stream1(first.size(), '\0');
    std::string stream2(first.size(), '\0');
    for (size_t i = 0; i < first.size(); ++i) {
        stream1[i] = static_cast<char>(e1.bytes[i] ^ first[i]);
        stream2[i] = static_cast<char>(e2.bytes[i] ^ second[i]);
    }
    EXPECT_EQ(stream1, stream2);
    // A cipher restarted per block would repeat its first bytes there.
    EXPECT_NE(stream1.substr(65536, 32), stream1.substr(0, 32));
    EXPECT_NE(stream1.substr(131072, 32), stream1.substr(0, 32));
}

} // namespace
