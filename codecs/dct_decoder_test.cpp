// The JPEG decoder of the image path: at full size the reading core's
// DCTDecode samples byte for byte, for every colour arrangement whose meaning
// the core has to guess; scaled outputs close to a box average of the full
// decode; damaged data refused; the scale choice for a target size.
#include "dct_decoder.h"

#include <Object.h> // before the other reading-core headers
#include <Dict.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "pdf_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PopplerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!globalParams) {
            globalParams = std::make_unique<GlobalParams>();
        }
        globalParams->setErrQuiet(true);
    }
};
const ::testing::Environment *const kPopplerEnvironment = ::testing::AddGlobalTestEnvironment(new PopplerEnvironment);

// How a fixture JPEG is written.
struct JpegSpec {
    int width = 37;
    int height = 23;
    J_COLOR_SPACE input = JCS_RGB; // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    J_COLOR_SPACE coded = JCS_YCbCr;
    int jfif = -1;             // -1: libjpeg's choice for the coded space, else 0/1
    int adobe = -1;            // the same for the Adobe APP14 marker
    const char *ids = nullptr; // component ids, one character each, or libjpeg's
    bool progressive = false;
    int restartRows = 0;
    bool subsample = true;      // 2x2 luma sampling for YCbCr/YCCK, else 1x1
    bool separateScans = false; // sequential, one scan per component
};

int InputComponents(J_COLOR_SPACE cs) { return cs == JCS_GRAYSCALE ? 1 : cs == JCS_CMYK ? 4 : 3; }

// Interleaved samples: a smooth field with some texture, different in each
// component and not symmetric in x and y.
Bytes MakePixels(int n, int w, int h) {
    Bytes px(static_cast<size_t>(w) * h * n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                const double v = 120 + 80 * std::sin(x * 0.09 + c * 1.3) * std::cos(y * 0.07 - c * 0.7) + 0.4 * x -
                                 0.3 * y + 18 * (((x * 7 + y * 13 + c * 5) % 11) / 11.0);
                px[(static_cast<size_t>(y) * w + x) * n + c] =
                    static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        }
    }
    return px;
}

struct CompressError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void CompressFailed(j_common_ptr cinfo) { longjmp(reinterpret_cast<CompressError *>(cinfo->err)->jump, 1); }

// libjpeg's compression of fixture pixels; empty on a failure.
bool CompressInto(const JpegSpec &spec, const Bytes &px, jpeg_compress_struct *cinfo, CompressError *err,
                  unsigned char **buf, unsigned long *size) {
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = CompressFailed;
    if (setjmp(err->jump)) {
        return false;
    }
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, buf, size);
    const int n = InputComponents(spec.input);
    cinfo->image_width = static_cast<JDIMENSION>(spec.width);
    cinfo->image_height = static_cast<JDIMENSION>(spec.height);
    cinfo->input_components = n;
    cinfo->in_color_space = spec.input;
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, spec.coded);
    jpeg_set_quality(cinfo, 85, TRUE);
    if (spec.jfif >= 0) {
        cinfo->write_JFIF_header = spec.jfif ? TRUE : FALSE;
    }
    if (spec.adobe >= 0) {
        cinfo->write_Adobe_marker = spec.adobe ? TRUE : FALSE;
    }
    for (int c = 0; spec.ids && c < cinfo->num_components; ++c) {
        cinfo->comp_info[c].component_id = static_cast<unsigned char>(spec.ids[c]);
    }
    for (int c = 0; c < cinfo->num_components; ++c) {
        const bool luma = c == 0 || c == 3;
        const bool sub = spec.subsample && luma && (spec.coded == JCS_YCbCr || spec.coded == JCS_YCCK);
        cinfo->comp_info[c].h_samp_factor = sub ? 2 : 1;
        cinfo->comp_info[c].v_samp_factor = sub ? 2 : 1;
    }
    if (spec.progressive) {
        jpeg_simple_progression(cinfo);
    }
    jpeg_scan_info separate[4];
    if (spec.separateScans) {
        for (int c = 0; c < cinfo->num_components; ++c) {
            separate[c] = jpeg_scan_info{1, {c, 0, 0, 0}, 0, 63, 0, 0};
        }
        cinfo->scan_info = separate;
        cinfo->num_scans = cinfo->num_components;
    }
    cinfo->restart_in_rows = spec.restartRows;
    jpeg_start_compress(cinfo, TRUE);
    for (int y = 0; y < spec.height; ++y) {
        JSAMPROW row = const_cast<unsigned char *>(px.data()) + static_cast<size_t>(y) * spec.width * n;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

std::string MakeJpeg(const JpegSpec &spec) {
    const Bytes px = MakePixels(InputComponents(spec.input), spec.width, spec.height);
    jpeg_compress_struct cinfo{};
    CompressError err{};
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    const bool ok = CompressInto(spec, px, &cinfo, &err, &buf, &size);
    jpeg_destroy_compress(&cinfo);
    std::string out = ok && buf ? std::string(reinterpret_cast<char *>(buf), size) : std::string();
    std::free(buf);
    return out;
}

// All samples of the reading core's DCTDecode filter over the bytes, with
// /DecodeParms << /ColorTransform colorTransform >> unless it is -1.
Bytes DecodeWithCore(const std::string &jpeg, int colorTransform) {
    Object dict(new Dict(static_cast<XRef *>(nullptr)));
    dict.dictAdd("Length", Object(static_cast<int>(jpeg.size())));
    dict.dictAdd("Filter", Object(objName, "DCTDecode"));
    if (colorTransform != -1) {
        Object parms(new Dict(static_cast<XRef *>(nullptr)));
        parms.dictAdd("ColorTransform", Object(colorTransform));
        dict.dictAdd("DecodeParms", std::move(parms));
    }
    auto *mem = new MemStream(jpeg.data(), 0, static_cast<Goffset>(jpeg.size()), std::move(dict));
    // The outermost decoder owns the streams beneath it.
    std::unique_ptr<Stream> dct(mem->addFilters(mem->getDict()));
    Bytes out;
    if (!dct || dct->getKind() != strDCT) {
        ADD_FAILURE() << "the reading core did not make a DCTDecode filter";
        return out;
    }
    dct->reset();
    unsigned char buf[4096];
    int got = 0;
    while ((got = dct->doGetChars(sizeof buf, buf)) > 0) {
        out.insert(out.end(), buf, buf + got);
    }
    dct->close();
    return out;
}

// One decode with DctDecoder: the samples, the output shape and whether
// Begin() and Finish() succeeded.
struct Decoded {
    bool begun = false;
    bool finished = false;
    int width = 0, height = 0, components = 0;
    Bytes samples;
};

Decoded DecodeOurs(const unsigned char *data, size_t size, int colorTransform, int scaleDenom,
                   uint64_t maxPixels = DctDecoder::kDefaultMaxPixels,
                   size_t maxMemory = DctDecoder::kDefaultMaxMemory) {
    Decoded d;
    DctDecoder dec(maxPixels, maxMemory);
    d.begun = dec.Begin(data, size, colorTransform, scaleDenom);
    if (!d.begun) {
        return d;
    }
    d.width = dec.Width();
    d.height = dec.Height();
    d.components = dec.Components();
    EXPECT_EQ(dec.RowBytes(), size_t(d.width) * size_t(d.components));
    Bytes row(dec.RowBytes());
    while (dec.ReadRow(row.data())) {
        d.samples.insert(d.samples.end(), row.begin(), row.end());
    }
    d.finished = dec.Finish();
    return d;
}

Decoded DecodeOurs(const std::string &jpeg, int colorTransform, int scaleDenom) {
    return DecodeOurs(reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size(), colorTransform, scaleDenom);
}

// ---------------------------------------------------------------------------
// Colour arrangements: each the reading core decodes in its own way.

struct ColourCase {
    const char *name;
    JpegSpec spec;
    int colorTransform; // /ColorTransform, -1 absent
    int components;     // of the output
    std::string prefix; // bytes before the JPEG
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << '"' << c.name << '"'; }

JpegSpec Spec(J_COLOR_SPACE input, J_COLOR_SPACE coded) {
    JpegSpec s;
    s.input = input;
    s.coded = coded;
    return s;
}

template <typename F>
JpegSpec With(JpegSpec s, F change) {
    change(s);
    return s;
}

std::vector<ColourCase> ColourCases() {
    const JpegSpec gray = Spec(JCS_GRAYSCALE, JCS_GRAYSCALE);
    const JpegSpec ycc = Spec(JCS_RGB, JCS_YCbCr);
    // RGB coded as it came, no JFIF and no Adobe marker: only the ids tell.
    const JpegSpec rgbIds = With(Spec(JCS_RGB, JCS_RGB), [](JpegSpec &s) { s.adobe = 0; });
    const JpegSpec cmyk = Spec(JCS_CMYK, JCS_CMYK);
    const JpegSpec ycck = Spec(JCS_CMYK, JCS_YCCK);
    return {
        {"gray", gray, -1, 1, ""},
        {"gray, no JFIF marker, odd size",
         With(gray,
              [](JpegSpec &s) {
                  s.jfif = 0;
                  s.width = 61;
                  s.height = 9;
              }),
         -1, 1, ""},
        {"RGB as YCbCr with JFIF", ycc, -1, 3, ""},
        {"RGB as YCbCr with JFIF, progressive", With(ycc, [](JpegSpec &s) { s.progressive = true; }), -1, 3, ""},
        {"RGB as YCbCr with JFIF, restart markers, no subsampling",
         With(ycc,
              [](JpegSpec &s) {
                  s.restartRows = 1;
                  s.subsample = false;
                  s.width = 50;
                  s.height = 41;
              }),
         -1, 3, ""},
        {"RGB as YCbCr, no markers, ids 1 2 3: guessed YCbCr", With(ycc, [](JpegSpec &s) { s.jfif = 0; }), -1, 3, ""},
        {"RGB coded as is, no markers, ids R G B: guessed untransformed", rgbIds, -1, 3, ""},
        {"RGB coded as is, ids R G B, progressive", With(rgbIds, [](JpegSpec &s) { s.progressive = true; }), -1, 3, ""},
        {"RGB coded as is, ids R G B, but /ColorTransform 1", rgbIds, 1, 3, ""},
        {"RGB coded as is, no markers, ids 1 2 3: guessed YCbCr", With(rgbIds, [](JpegSpec &s) { s.ids = "\1\2\3"; }),
         -1, 3, ""},
        {"RGB coded as is with JFIF and ids R G B: JFIF says YCbCr", With(rgbIds, [](JpegSpec &s) { s.jfif = 1; }), -1,
         3, ""},
        {"YCbCr with JFIF but /ColorTransform 0", ycc, 0, 3, ""},
        {"YCbCr with JFIF and /ColorTransform 2", ycc, 2, 3, ""},
        {"RGB coded as is with Adobe transform 0 beats /ColorTransform 1",
         With(Spec(JCS_RGB, JCS_RGB), [](JpegSpec &s) { s.ids = "\1\2\3"; }), 1, 3, ""},
        {"YCbCr with Adobe transform 1 beats /ColorTransform 0",
         With(ycc,
              [](JpegSpec &s) {
                  s.jfif = 0;
                  s.adobe = 1;
              }),
         0, 3, ""},
        {"CMYK with Adobe marker", cmyk, -1, 4, ""},
        {"CMYK with Adobe marker, progressive", With(cmyk, [](JpegSpec &s) { s.progressive = true; }), -1, 4, ""},
        {"CMYK without Adobe marker", With(cmyk, [](JpegSpec &s) { s.adobe = 0; }), -1, 4, ""},
        {"CMYK without Adobe marker but /ColorTransform 1", With(cmyk, [](JpegSpec &s) { s.adobe = 0; }), 1, 4, ""},
        {"YCCK with Adobe marker", ycck, -1, 4, ""},
        {"YCCK with Adobe marker and /ColorTransform 0", ycck, 0, 4, ""},
        {"garbage before the start marker", ycc, -1, 3, std::string("junk\xFF\x00\xFF\xFF", 8)},
    };
}

class DctDecoderColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DctDecoderColour, FullSizeGivesTheReadingCoresSamples) {
    const ColourCase &tc = GetParam();
    const std::string jpeg = tc.prefix + MakeJpeg(tc.spec);
    ASSERT_GT(jpeg.size(), tc.prefix.size()) << "fixture";
    const Bytes core = DecodeWithCore(jpeg, tc.colorTransform);
    const Decoded ours = DecodeOurs(jpeg, tc.colorTransform, 1);
    ASSERT_TRUE(ours.begun);
    EXPECT_TRUE(ours.finished);
    EXPECT_EQ(ours.width, tc.spec.width);
    EXPECT_EQ(ours.height, tc.spec.height);
    EXPECT_EQ(ours.components, tc.components);
    ASSERT_EQ(core.size(), size_t(tc.spec.width) * size_t(tc.spec.height) * size_t(tc.components)) << "core samples";
    EXPECT_TRUE(ours.samples == core) << "samples differ from the reading core's";
}

// The box average of a full decode over d x d pixels (fewer at the right and
// bottom edges), the reference for a decode scaled by 1/d.
Bytes BoxAverage(const Decoded &full, int d) {
    const int w = (full.width + d - 1) / d;
    const int h = (full.height + d - 1) / d;
    const int n = full.components;
    Bytes out(static_cast<size_t>(w) * h * n);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                int sum = 0;
                int count = 0;
                for (int yy = y * d; yy < std::min(full.height, (y + 1) * d); ++yy) {
                    for (int xx = x * d; xx < std::min(full.width, (x + 1) * d); ++xx) {
                        sum += full.samples[(static_cast<size_t>(yy) * full.width + xx) * n + c];
                        ++count;
                    }
                }
                out[(static_cast<size_t>(y) * w + x) * n + c] = static_cast<unsigned char>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

// The scaled decodes: sizes rounded up, and samples near a box average of
// the full decode. The reduced inverse DCTs keep only the low frequencies
// (1/8 keeps the block's mean), so they differ from the box average by the
// rounding of both, the ringing of quantised high frequencies and, for
// subsampled chroma, the different upsampling at each scale. On these
// smooth fixtures with textures of up to 18 levels the mean absolute
// difference measured at most 1.3 levels (1/8 of RGB decoded as YCbCr);
// the bound is 2, while a misplaced row, a swapped component or a wrong
// colour transform give tens of levels.
TEST_P(DctDecoderColour, ScaledDecodesAreNearTheBoxAverage) {
    const ColourCase &tc = GetParam();
    JpegSpec spec = tc.spec;
    spec.width = 123;
    spec.height = 77;
    const std::string jpeg = tc.prefix + MakeJpeg(spec);
    const Decoded full = DecodeOurs(jpeg, tc.colorTransform, 1);
    ASSERT_TRUE(full.begun && full.finished);
    for (int d : {2, 4, 8}) {
        const Decoded scaled = DecodeOurs(jpeg, tc.colorTransform, d);
        ASSERT_TRUE(scaled.begun) << "1/" << d;
        EXPECT_TRUE(scaled.finished) << "1/" << d;
        EXPECT_EQ(scaled.width, (spec.width + d - 1) / d) << "1/" << d;
        EXPECT_EQ(scaled.height, (spec.height + d - 1) / d) << "1/" << d;
        EXPECT_EQ(scaled.components, tc.components) << "1/" << d;
        const Bytes box = BoxAverage(full, d);
        ASSERT_EQ(scaled.samples.size(), box.size()) << "1/" << d;
        double sum = 0;
        for (size_t i = 0; i < box.size(); ++i) {
            sum += std::abs(int(scaled.samples[i]) - int(box[i]));
        }
        const double mad = sum / double(box.size());
        EXPECT_LE(mad, 2.0) << "mean absolute difference at 1/" << d;
    }
}

INSTANTIATE_TEST_SUITE_P(Arrangements, DctDecoderColour, ::testing::ValuesIn(ColourCases()));

// ---------------------------------------------------------------------------
// Damaged data and bounds.

std::string Ycc(int w, int h, bool progressive = false) {
    JpegSpec s;
    s.width = w;
    s.height = h;
    s.progressive = progressive;
    return MakeJpeg(s);
}

// The offset of the first marker `code` (0xFF code) in a JPEG.
size_t MarkerAt(const std::string &jpeg, unsigned char code) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == code) {
            return i;
        }
    }
    return std::string::npos;
}

struct DamageCase {
    const char *name;
    std::string data;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << '"' << c.name << '"'; }

std::vector<DamageCase> DamageCases() {
    const std::string good = Ycc(200, 150);
    const std::string progressive = Ycc(200, 150, true);
    const size_t sos = MarkerAt(good, 0xDA);
    const size_t dqt = MarkerAt(good, 0xDB);
    std::string extraneous = good;
    extraneous.insert(dqt, "\x12\x34\x56");
    std::string noEnd = good.substr(0, good.size() - 2);
    std::string corruptMarker = good;
    // A restart marker where none belongs, in the middle of the scan.
    corruptMarker[sos + (good.size() - sos) / 2] = '\xFF';
    corruptMarker[sos + (good.size() - sos) / 2 + 1] = '\xD3';
    return {
        {"empty", ""},
        {"not a JPEG", "this is no jpeg at all"},
        {"start marker only", "\xFF\xD8"},
        {"start marker and garbage", std::string("\xFF\xD8", 2) + std::string(300, '\x5A')},
        {"cut in the header", good.substr(0, sos / 2)},
        {"cut right after the scan header", good.substr(0, sos + 14)},
        {"cut in the middle of the scan", good.substr(0, sos + (good.size() - sos) / 2)},
        {"cut just before the end marker", noEnd},
        {"progressive, cut in the middle", progressive.substr(0, progressive.size() / 2)},
        {"extraneous bytes between markers", extraneous},
        {"unexpected restart marker in the scan", corruptMarker},
    };
}

class DctDecoderDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DctDecoderDamage, BeginOrFinishFails) {
    const DamageCase &tc = GetParam();
    for (int d : {1, 4}) {
        const Decoded ours = DecodeOurs(reinterpret_cast<const unsigned char *>(tc.data.data()), tc.data.size(), -1, d);
        EXPECT_FALSE(ours.begun && ours.finished) << "1/" << d;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DctDecoderDamage, ::testing::ValuesIn(DamageCases()));

// A 0xFF that is not followed by 0xD8 is skipped with the byte after it,
// so a stray 0xFF right before the start marker hides it: the reading core
// then delivers nothing, and the decoder refuses the data alike.
TEST(DctDecoder, StartMarkerHiddenByAStrayByteIsNotFound) {
    const std::string jpeg = std::string("junk\xFF", 5) + Ycc(24, 16);
    EXPECT_TRUE(DecodeWithCore(jpeg, -1).empty());
    EXPECT_FALSE(DecodeOurs(jpeg, -1, 1).begun);
    const std::string found = std::string("junk\xFF\x00", 6) + Ycc(24, 16);
    EXPECT_EQ(DecodeWithCore(found, -1).size(), size_t(24 * 16 * 3));
    EXPECT_TRUE(DecodeOurs(found, -1, 1).finished);
}

// Without JFIF and Adobe markers the component ids decide; when the first
// scan holds a single component the ids are read in frame order. (The
// reading core looks at the first scan's three components and crashes on
// such an image, so the samples are checked against the coded pixels.)
// Here R,G,B ids mean untransformed RGB: the samples stay near the coded
// pixels, where a YCbCr reading would move them by tens of levels.
TEST(DctDecoder, ComponentIdsOfAnImageCodedInSeparateScans) {
    JpegSpec spec = Spec(JCS_RGB, JCS_RGB);
    spec.adobe = 0;
    spec.separateScans = true;
    const std::string jpeg = MakeJpeg(spec);
    ASSERT_FALSE(jpeg.empty());
    const Decoded ours = DecodeOurs(jpeg, -1, 1);
    ASSERT_TRUE(ours.finished);
    const Bytes px = MakePixels(3, spec.width, spec.height);
    ASSERT_EQ(ours.samples.size(), px.size());
    double sum = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        sum += std::abs(int(ours.samples[i]) - int(px[i]));
    }
    EXPECT_LE(sum / double(px.size()), 4.0) << "mean absolute difference to the coded pixels";
}

TEST(DctDecoder, UnsupportedScaleIsRefused) {
    const std::string jpeg = Ycc(40, 40);
    for (int d : {0, 3, 16, -2}) {
        DctDecoder dec;
        EXPECT_FALSE(dec.Begin(reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size(), -1, d)) << d;
        EXPECT_EQ(dec.Width(), 0) << d;
        EXPECT_FALSE(dec.Finish()) << d;
    }
}

// The pixel bound applies to the output after scaling.
TEST(DctDecoder, OutputAbovePixelBoundIsRefused) {
    const std::string jpeg = Ycc(160, 96); // 1/8: 20 x 12 = 240 pixels
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.data());
    EXPECT_FALSE(DecodeOurs(data, jpeg.size(), -1, 1, 160 * 96 - 1).begun);
    EXPECT_TRUE(DecodeOurs(data, jpeg.size(), -1, 1, 160 * 96).finished);
    EXPECT_FALSE(DecodeOurs(data, jpeg.size(), -1, 8, 239).begun);
    EXPECT_TRUE(DecodeOurs(data, jpeg.size(), -1, 8, 240).finished);
}

// A header that claims 65000 x 65000 pixels over a few hundred bytes of data
// is refused at once under the default bound (no 12 GB of samples are ever
// asked for), and a progressive image whose coefficients exceed the memory
// bound is refused while a sequential one of the same size is decoded.
TEST(DctDecoder, HugeClaimsAreRefusedBeforeAllocation) {
    std::string jpeg = Ycc(64, 64);
    const size_t sof = MarkerAt(jpeg, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    for (size_t at : {sof + 5, sof + 7}) { // height, then width, big-endian
        jpeg[at] = static_cast<char>(65000 >> 8);
        jpeg[at + 1] = static_cast<char>(65000 & 0xFF);
    }
    const Decoded huge = DecodeOurs(jpeg, -1, 1);
    EXPECT_FALSE(huge.begun);
    EXPECT_TRUE(huge.samples.empty());

    const std::string sequential = Ycc(400, 300);
    const std::string progressive = Ycc(400, 300, true);
    // 2850 blocks of 64 two-byte coefficients: 365 KB.
    const size_t oneMiB = size_t(1) << 20;
    EXPECT_TRUE(DecodeOurs(reinterpret_cast<const unsigned char *>(sequential.data()), sequential.size(), -1, 1,
                           DctDecoder::kDefaultMaxPixels, 64 << 10)
                    .finished);
    EXPECT_FALSE(DecodeOurs(reinterpret_cast<const unsigned char *>(progressive.data()), progressive.size(), -1, 1,
                            DctDecoder::kDefaultMaxPixels, 64 << 10)
                     .begun);
    EXPECT_TRUE(DecodeOurs(reinterpret_cast<const unsigned char *>(progressive.data()), progressive.size(), -1, 1,
                           DctDecoder::kDefaultMaxPixels, oneMiB)
                    .finished);
}

// Rows left unread make Finish() false; a decoder can be begun again.
TEST(DctDecoder, FinishNeedsEveryRowAndTheDecoderIsReusable) {
    const std::string jpeg = Ycc(40, 30);
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.data());
    DctDecoder dec;
    ASSERT_TRUE(dec.Begin(data, jpeg.size(), -1, 1));
    Bytes row(dec.RowBytes());
    ASSERT_TRUE(dec.ReadRow(row.data()));
    EXPECT_FALSE(dec.Finish());
    ASSERT_TRUE(dec.Begin(data, jpeg.size(), -1, 2));
    EXPECT_EQ(dec.Width(), 20);
    EXPECT_EQ(dec.Height(), 15);
    Bytes half(dec.RowBytes());
    int rows = 0;
    while (dec.ReadRow(half.data())) {
        ++rows;
    }
    EXPECT_EQ(rows, 15);
    EXPECT_FALSE(dec.ReadRow(half.data())) << "no row after the last";
    EXPECT_EQ(dec.Warnings(), 0);
    EXPECT_TRUE(dec.Finish());
}

// ---------------------------------------------------------------------------
// The scale for a target size.

struct ScaleCase {
    const char *name;
    int64_t width, height, targetWidth, targetHeight;
    int denom;
};

TEST(ChooseDctScaleDenom, LargestScaleKeepingTwiceTheTarget) {
    const ScaleCase cases[] = {
        {"no reduction", 1000, 800, 1000, 800, 1},
        {"factor below 2", 1000, 800, 600, 480, 1},
        {"factor exactly 2", 1000, 800, 500, 400, 1},
        {"factor 3.9", 3900, 3900, 1000, 1000, 1},
        {"factor 4: half still twice the target", 4000, 4000, 1000, 1000, 2},
        {"factor 4 with odd sizes rounds up", 3999, 3999, 1000, 1000, 2},
        {"factor 7.9", 7900, 7900, 1000, 1000, 2},
        {"factor 8", 8000, 8000, 1000, 1000, 4},
        {"factor 16", 1600, 1600, 100, 100, 8},
        {"factor 20", 2000, 1000, 100, 50, 8},
        {"factor 100 stops at 8", 10000, 10000, 100, 100, 8},
        {"width limits", 8000, 16000, 1000, 1000, 4},
        {"height limits", 16000, 2000, 500, 1000, 1},
        {"height limits to 2", 16000, 4000, 500, 1000, 2},
        {"one direction not reduced", 8000, 1000, 1000, 1000, 1},
        {"target of zero", 8000, 8000, 0, 1000, 1},
        {"negative size", -8000, 8000, 1000, 1000, 1},
        {"3 x 3 to 1 x 1: half rounds up to 2 x 2", 3, 3, 1, 1, 2},
        {"2 x 2 to 1 x 1", 2, 2, 1, 1, 1},
        {"8 x 8 to 1 x 1", 8, 8, 1, 1, 4},
        {"16 x 16 to 1 x 1", 16, 16, 1, 1, 8},
        {"huge target does not overflow", 8000, 8000, int64_t(1) << 62, int64_t(1) << 62, 1},
    };
    for (const ScaleCase &c : cases) {
        EXPECT_EQ(ChooseDctScaleDenom(c.width, c.height, c.targetWidth, c.targetHeight), c.denom) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The real files beside the checkout.

// The only filter of a stream dictionary, or empty when there are none or
// several; *colorTransform gets its /ColorTransform decode parameter.
std::string OnlyFilter(Dict *dict, int *colorTransform) {
    *colorTransform = -1;
    Object filter = dict->lookup("Filter");
    Object parms = dict->lookup("DecodeParms");
    if (filter.isArray() && filter.arrayGetLength() == 1) {
        filter = filter.arrayGet(0);
        if (parms.isArray()) {
            parms = parms.arrayGetLength() == 1 ? parms.arrayGet(0) : Object(objNull);
        }
    }
    if (!filter.isName()) {
        return "";
    }
    if (parms.isDict()) {
        Object ct = parms.dictLookup("ColorTransform");
        if (ct.isInt()) {
            *colorTransform = ct.getInt();
        }
    }
    return filter.getName();
}

Bytes ReadAll(Stream *s) {
    Bytes out;
    s->reset();
    unsigned char buf[65536];
    int got = 0;
    while ((got = s->doGetChars(sizeof buf, buf)) > 0) {
        out.insert(out.end(), buf, buf + got);
    }
    s->close();
    return out;
}

// Every DCT-only image of the unencrypted corpus files decodes at full size
// to the reading core's samples; an image libjpeg reports as damaged is
// counted apart (the caller decodes it with the reading core).
TEST(DctDecoder, CorpusImagesGiveTheReadingCoresSamples) {
    const std::string dir = osseltest::CorpusDir();
    if (!std::filesystem::is_directory(dir)) {
        GTEST_SKIP() << "no corpus folder at " << dir;
    }
    constexpr int64_t kMaxPixels = 20'000'000;
    int compared = 0;
    int damaged = 0;
    int damagedDiffering = 0;
    int tooLarge = 0;
    double worstMad = 0;
    std::string worstWhere;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".pdf" ||
            osseltest::ReadFile(entry.path().string()).find("DCT") == std::string::npos) {
            continue;
        }
        PDFDoc doc(std::make_unique<GooString>(entry.path().string()));
        if (!doc.isOk() || doc.isEncrypted()) {
            continue;
        }
        XRef *xref = doc.getXRef();
        for (int num = 1; num < xref->getNumObjects(); ++num) {
            const XRefEntry *e = xref->getEntry(num);
            if (!e || e->type == xrefEntryFree) {
                continue;
            }
            Object obj = xref->fetch(num, e->type == xrefEntryCompressed ? 0 : e->gen);
            if (!obj.isStream() || obj.getStream()->getKind() != strDCT) {
                continue;
            }
            Stream *str = obj.getStream();
            int colorTransform = -1;
            if (OnlyFilter(str->getDict(), &colorTransform) != "DCTDecode") {
                continue;
            }
            Object w = str->getDict()->lookup("Width");
            Object h = str->getDict()->lookup("Height");
            if (w.isInt() && h.isInt() && int64_t(w.getInt()) * h.getInt() > kMaxPixels) {
                ++tooLarge;
                continue;
            }
            const Bytes raw = ReadAll(str->getUndecodedStream());
            const Bytes core = ReadAll(str);
            const Decoded ours = DecodeOurs(raw.data(), raw.size(), colorTransform, 1);
            const std::string where = entry.path().filename().string() + " object " + std::to_string(num);
            if (!ours.begun || !ours.finished) {
                ++damaged;
                damagedDiffering += ours.samples != core;
                std::printf("damaged: %s (%zu bytes, the reading core %zu, %s)\n", where.c_str(), ours.samples.size(),
                            core.size(), ours.samples == core ? "same samples" : "different samples");
                continue;
            }
            EXPECT_TRUE(ours.samples == core)
                << where << ": " << ours.samples.size() << " bytes, the reading core " << core.size();
            ++compared;
            // The same image at 1/4: shape, sound end and closeness to the
            // box average of the full decode.
            const Decoded quarter = DecodeOurs(raw.data(), raw.size(), colorTransform, 4);
            ASSERT_TRUE(quarter.begun) << where << " at 1/4";
            EXPECT_TRUE(quarter.finished) << where << " at 1/4";
            EXPECT_EQ(quarter.width, (ours.width + 3) / 4) << where;
            EXPECT_EQ(quarter.height, (ours.height + 3) / 4) << where;
            EXPECT_EQ(quarter.components, ours.components) << where;
            const Bytes box = BoxAverage(ours, 4);
            if (quarter.samples.size() == box.size()) {
                double sum = 0;
                for (size_t i = 0; i < box.size(); ++i) {
                    sum += std::abs(int(quarter.samples[i]) - int(box[i]));
                }
                const double mad = sum / double(box.size());
                if (mad > worstMad) {
                    worstMad = mad;
                    worstWhere = where;
                }
            }
        }
    }
    std::printf("DCT images: %d compared, %d damaged (%d of them with different samples), %d above %lld pixels\n",
                compared, damaged, damagedDiffering, tooLarge, static_cast<long long>(kMaxPixels));
    std::printf("at 1/4, largest mean absolute difference to the box average: %.2f (%s)\n", worstMad,
                worstWhere.c_str());
    EXPECT_GT(compared, 0) << "DCT images in the corpus";
}

} // namespace
