// The image processor on small crafted files: the writer runs with one image
// planned for the processor, and the written object is checked with the
// reading core (dictionary, decoded samples) and qpdf.
#include "image_processor.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "image_survey.h"
#include "compression_codes.h"
#include "run_report.h"
#include "run_settings.h"
#include "pdf_builder.h"
#include "pdf_writer.h"
#include "test_jbig2.h"

using osseltest::Deflate;
using osseltest::PdfBuilder;
using osseltest::QpdfCheckStatus;
using osseltest::ReadFile;
using osseltest::TempPath;

namespace {

// Every fixture built by Page() puts the image at object 5, referenced from the page's resources
// as /Im1. The helpers below read this object back unless they are given another number.
constexpr int kImage = 5; // object number of the image in every fixture

// The reading core needs a global parameter object before any PDFDoc is opened. It is made once,
// on first use, and kept for the rest of the test binary. Its error printing is silenced so that
// damaged fixtures do not clutter the test output.
void EnsureGlobalParams() {
    if (!globalParams) {
        globalParams = std::make_unique<GlobalParams>();
        globalParams->setErrQuiet(true);
    }
}

// The class settings every test starts from: box resampling and encoding on, the given compression
// code and target resolution, and a threshold of 1.5. The 108 dpi case of ResolutionDecidesTheSize
// relies on that threshold. Tests change single fields through Options::tweak.
ImageClassOptions Class(int compression, double resolution) {
    ImageClassOptions c{};
    c.downsample = true;
    c.resampleFilter = "box";
    c.encode = true;
    c.compression = compression;
    c.resolution = resolution;
    c.downsampleThreshold = 1.5;
    c.jpegQuality = 60;
    c.jpxQuality = 60;
    c.flateLevel = 6;
    return c;
}

// Messages of a run.
struct Log {
    // Both callbacks append the text exactly as passed, newline included, so Count must be given
    // the full line.
    std::vector<std::string> errors;
    std::vector<std::string> messages;
    // Static, so its address fits the run's C-style callback slot. The user pointer is the Log
    // that Process sets as cb.userData. Returns 0 every time.
    static int32_t Error(void *u, const char *t) {
        static_cast<Log *>(u)->errors.emplace_back(t);
        return 0;
    }
    static int32_t Message(void *u, const char *t) {
        static_cast<Log *>(u)->messages.emplace_back(t);
        return 0;
    }
    // Counts exact matches across both lists, so a test need not know whether a text arrives as a
    // message or as an error. A text that differs by one character counts 0.
    int Count(const std::string &text) const {
        return static_cast<int>(std::count(messages.begin(), messages.end(), text) +
                                std::count(errors.begin(), errors.end(), text));
    }
};

// The writer takes a plain function pointer with no user data, so the callback reports through
// globals. gResult keeps the return of the latest ProcessImage call. gVerbose is the flag passed
// on, and only ScalingNotesOnlyWhenVerbose switches it off.
int32_t gResult = 0;
bool gVerbose = true;
// Forwards the writer's call for a planned object to ProcessImage and records what it returned.
// The same value goes back to the writer, which writes the input's object when it is below 1.
int32_t RecordingCallback(PDFWriter *writer, int32_t num, int32_t gen) {
    gResult = ProcessImage(writer, num, gen, gVerbose);
    return gResult;
}

// One run: the image (object kImage) drawn at hd x vd dpi, planned for the
// processor; every other object copied.
struct Run {
    // Path of the written file, kept so that tests can render it or hand it to other tools.
    std::string out;
    std::string text; // the whole output file
    int32_t result = 0;
    Log log;
    // Opened only after the writer is gone. The helpers fetch objects from it with generation 0.
    std::unique_ptr<PDFDoc> doc; // the output, read back
};

struct Options {
    // 300 dpi against the 72 dpi colour and gray targets gives the 72/300 reduction most tests
    // expect: 100 pixels become 24.
    double hd = 300, vd = 300;
    // Applies to kImage only; Process always marks the objects in alsoImages as mask targets.
    bool maskTarget = false;
    // Runs after Process sets its defaults and before the record table is built. It can therefore
    // override any setting, preventGrowth and the callbacks included.
    std::function<void(RunSettings &)> tweak;
    // These objects get the same dpi as the image and are planned before it.
    std::vector<int> alsoImages; // further objects planned for the processor
};

// Writes the fixture to a temporary file and opens it. It then fills the settings with test
// defaults, builds the image record table and marks each planned object as placed at the chosen
// dpi. The writer runs with every planned object routed to RecordingCallback. The output is read
// as text, reopened with the reading core and checked with qpdf. The checks are EXPECTs because
// gtest's ASSERT macros only work in functions returning void; a failed step still yields a Run.
std::unique_ptr<Run> Process(const PdfBuilder &b, const Options &o = {}) {
    EnsureGlobalParams();
    auto run = std::make_unique<Run>();
    const std::string in = TempPath(".pdf");
    run->out = TempPath(".pdf");
    EXPECT_TRUE(b.WriteTo(in));
    PDFDoc doc(std::make_unique<GooString>(in));
    EXPECT_TRUE(doc.isOk());

    RunSettings s{};
    // Monochrome images target CCITT Group 4 at 200 dpi; gray and colour images target Flate at 72
    // dpi. The fax tests draw at 100 dpi to stay unscaled.
    s.mono = Class(kCompressionCcittFax4, 200);
    s.gray = Class(kCompressionDeflate, 72);
    s.color = Class(kCompressionDeflate, 72);
    // Off unless a test turns it on, so Flate output carries no /DecodeParms by default.
    s.colorPredictor = false;
    s.colorTransform = true;
    // Most cases look at the new object even where the input's is smaller.
    s.preventGrowth = false;
    // s.callbacks points at this stack object, so it must outlast the writer. Both are local to
    // Process, and the writer is destroyed inside it.
    RunCallbacks cb{};
    cb.userData = &run->log;
    cb.error = &Log::Error;
    cb.message = &Log::Message;
    s.callbacks = &cb;
    if (o.tweak)
        o.tweak(s);
    // The table must exist before its records are edited and before the writer starts, because
    // ProcessImage reads its object's record from it.
    EXPECT_EQ(BuildImageRecordTable(&doc, &s), 0);
    // The image is planned last, after any objects in alsoImages.
    std::vector<int> images = o.alsoImages;
    images.push_back(kImage);
    // The records are changed after the survey, so the dpi and the mask flag come from the test.
    // The values BuildImageRecordTable set for these fields are overwritten.
    for (int num : images) {
        ImageRecord &r = s.imageRecords[num];
        r.placed = true;
        r.horizontalDpi = o.hd;
        r.verticalDpi = o.vd;
        // True for every extra object, and true for the image only when the test asks for it.
        r.maskTarget = num != kImage || o.maskTarget;
    }
    {
        PDFWriter writer(&doc, &s);
        for (int num : images) {
            // actionCallback makes the writer call writeCallback for this object instead of
            // copying it.
            ObjectTableEntry &e = writer.Table().Get(num);
            e.action = actionCallback;
            e.writeCallback = &RecordingCallback;
        }
        // Reset so that a run in which the callback is never reached reports 0, not an earlier
        // test's value.
        gResult = 0;
        EXPECT_TRUE(writer.WriteFile(run->out.c_str()));
        // With several planned objects, this holds only the return for whichever object was
        // written last.
        run->result = gResult;
    }
    FreeImageRecordTable(&s);
    run->text = ReadFile(run->out);
    run->doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(run->out));
    EXPECT_TRUE(run->doc->isOk());
    // Only status 2, which marks errors, fails the test; any other status passes.
    EXPECT_NE(QpdfCheckStatus(run->out), 2) << "qpdf finds errors in the output";
    return run;
}

// The written image object, read back by the reading core.
Object Image(const Run &r, int num = kImage) { return r.doc->getXRef()->fetch(num, 0); }

// Returns null for a missing or non-stream object. The typed helpers below then fall through to
// their sentinel values.
Object Entry(const Run &r, const char *key, int num = kImage) {
    Object img = Image(r, num);
    if (!img.isStream())
        return Object(objNull);
    return img.streamGetDict()->lookup(key);
}

// -999 stands for a missing or non-integer entry, a value no width, height or length in these
// tests can take.
int IntEntry(const Run &r, const char *key, int num = kImage) {
    Object v = Entry(r, key, num);
    return v.isInt() ? v.getInt() : -999;
}

// An empty string means the entry is absent or not a name. The tests compare against "" to mean
// "no filter".
std::string NameEntry(const Run &r, const char *key, int num = kImage) {
    Object v = Entry(r, key, num);
    return v.isName() ? v.getName() : "";
}

// Decoded samples of the written image, by the reading core's decoders.
std::string Samples(const Run &r, int num = kImage) {
    // Decoding goes through every filter the written object names. A sample comparison therefore
    // checks the encoder and the dictionary's filter entries together.
    Object img = Image(r, num);
    if (!img.isStream())
        return "";
    Stream *s = img.getStream();
    s->reset();
    std::string data;
    int c;
    // The loop ends at EOF. Each byte read is a value from 0 to 255, stored as a char.
    while ((c = s->getChar()) != EOF)
        data += static_cast<char>(c);
    s->close();
    return data;
}

// Returns the raw text of the written dictionary, between "5 0 obj\n" and the next "stream\n". It
// serves checks the parsed object cannot make: spellings such as "/Decode[" with no blank, the
// reference "6 0 R" and the padding of /Length. When no "stream\n" follows, it returns the rest of
// the file.
std::string DictText(const Run &r, int num = kImage) {
    const std::string head = std::to_string(num) + " 0 obj\n";
    size_t p = r.text.find(head);
    if (p == std::string::npos)
        return "";
    size_t e = r.text.find("stream\n", p);
    // e - p - head.size() is the distance from just after the object header to the stream keyword.
    return r.text.substr(p + head.size(), e == std::string::npos ? std::string::npos : e - p - head.size());
}

// A page drawing the image; the image dictionary entries are given.
PdfBuilder Page(const std::string &imageEntries, const std::string &data) {
    // Draws /Im1 into a 100 x 100 square at the page origin. RenderImageArea crops exactly that
    // square.
    PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(kImage, "/Type /XObject /Subtype /Image " + imageEntries, data);
    return b;
}

// An 8-bit image: value(x, y, component).
std::string Pixels(int w, int h, int n, const std::function<int(int, int, int)> &value) {
    // Samples go row by row, then pixel by pixel, then component by component: the packed 8-bit
    // layout. The char cast keeps only the low 8 bits, so callers mask or bound their values
    // themselves.
    std::string d;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c)
                d += static_cast<char>(value(x, y, c));
    return d;
}

// Every RGB fixture claims Flate at 8 bits, so callers pass Deflate(data) as its stream data.
std::string RgbEntries(int w, int h) {
    return "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
}

// Returns -1 for empty input, so a missing image cannot pass a near-mean check against a real
// value of about 30.
double Mean(const std::string &s) {
    if (s.empty())
        return -1;
    double sum = 0;
    for (unsigned char c : s)
        sum += c;
    return sum / s.size();
}

// Each side is scaled by 72 over its own drawn dpi and truncated. At 300 dpi, 100 x 72/300 = 24
// and 200 x 72/300 = 48. At 50 dpi down, 200 x 72/50 = 288. A dpi of -1 marks an image never
// drawn, which keeps its input size.
TEST(ImageProcessor, ResolutionDecidesTheSize) {
    struct Case {
        const char *what;
        double hd, vd;
        int width, height;
    } cases[] = {
        {"drawn at 300 dpi: 72/300 of each side, truncated", 300, 300, 24, 48},
        {"drawn at 108 dpi: not above 108.5, kept", 108, 108, 100, 200},
        {"300 dpi across, 50 dpi down: narrower and taller", 300, 50, 24, 288},
        {"never drawn: kept", -1, -1, 100, 200},
    };
    // The pattern wraps at 256, so many byte values occur. Only the sizes and the dictionary
    // entries are checked.
    const std::string data = Pixels(100, 200, 3, [](int x, int y, int c) { return (x * 2 + y + c * 40) & 255; });
    for (const Case &c : cases) {
        Options o;
        o.hd = c.hd;
        o.vd = c.vd;
        auto r = Process(Page(RgbEntries(100, 200), Deflate(data)), o);
        // Every case, the unscaled ones included, must produce a new object rather than fall back
        // to the input.
        EXPECT_GT(r->result, 0) << c.what;
        EXPECT_EQ(IntEntry(*r, "Width"), c.width) << c.what;
        EXPECT_EQ(IntEntry(*r, "Height"), c.height) << c.what;
        // 3 bytes per pixel at 8 bits: 24 x 48 x 3 = 3456.
        EXPECT_EQ(Samples(*r).size(), size_t(c.width) * c.height * 3) << c.what;
        EXPECT_EQ(NameEntry(*r, "Filter"), "FlateDecode") << c.what;
        EXPECT_EQ(NameEntry(*r, "ColorSpace"), "DeviceRGB") << c.what;
    }
}

// At 72 dpi nothing is resampled, so for each lossless code the decoded samples must equal the
// input byte for byte.
TEST(ImageProcessor, UnscaledSamplesSurviveEveryLosslessCode) {
    struct Case {
        const char *what;
        int code;
        bool predictor;
        const char *filter;
    } cases[] = {
        {"Flate", kCompressionDeflate, false, "FlateDecode"},
        {"Flate with predictor", kCompressionDeflate, true, "FlateDecode"},
        {"LZW with predictor", kCompressionLzw, true, "LZWDecode"},
        {"RunLength", kCompressionCcittRle, false, "RunLengthDecode"},
        {"none", kCompressionNone, false, ""},
    };
    const std::string data = Pixels(40, 30, 3, [](int x, int y, int c) { return (x * 7 + y * 3 + c * 50) & 255; });
    for (const Case &c : cases) {
        Options o;
        // Drawn exactly at the colour target, so the image is not scaled.
        o.hd = o.vd = 72;
        o.tweak = [&c](RunSettings &s) {
            s.color.compression = c.code;
            s.colorPredictor = c.predictor;
            // Already false by default in Process. It is repeated so the case does not depend on
            // that default.
            s.preventGrowth = false;
        };
        auto r = Process(Page(RgbEntries(40, 30), Deflate(data)), o);
        EXPECT_GT(r->result, 0) << c.what;
        EXPECT_EQ(NameEntry(*r, "Filter"), c.filter) << c.what;
        EXPECT_EQ(Samples(*r), data) << c.what;
        Object parms = Entry(*r, "DecodeParms");
        // Predictor 2 is the TIFF predictor. Its parameters must describe the written rows exactly
        // (3 colours, 8 bits, 40 columns), or reading the stream back would not give the input
        // samples.
        if (c.predictor) {
            ASSERT_TRUE(parms.isDict()) << c.what;
            EXPECT_EQ(parms.dictLookup("Predictor").getInt(), 2) << c.what;
            EXPECT_EQ(parms.dictLookup("Colors").getInt(), 3) << c.what;
            EXPECT_EQ(parms.dictLookup("BitsPerComponent").getInt(), 8) << c.what;
            EXPECT_EQ(parms.dictLookup("Columns").getInt(), 40) << c.what;
        } else {
            // Without a predictor, no /DecodeParms entry is written at all; an empty dictionary
            // would fail isNull.
            EXPECT_TRUE(parms.isNull()) << c.what;
        }
    }
}

// The input is 8 x 8 x 3 = 192 raw bytes with no filter. The result equals that size and no
// /Filter is written, so the new stream holds the samples as they are.
TEST(ImageProcessor, TinyImageIsWrittenUncompressed) {
    const std::string data = Pixels(8, 8, 3, [](int x, int y, int c) { return x * 30 + y + c; });
    Options o;
    o.hd = o.vd = 72;
    auto r = Process(Page("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8", data), o);
    EXPECT_EQ(r->result, 192);
    EXPECT_TRUE(Entry(*r, "Filter").isNull());
    EXPECT_EQ(Samples(*r), data);
}

// A 1-bit pattern of w x h pixels, rows padded to bytes.
std::string Bits(int w, int h, const std::function<bool(int, int)> &on) {
    // rowBytes = (w + 7) / 8 rounds up: 64 pixels give 8 bytes and 40000 give 5000. Unused bits of
    // a last partial byte stay 0.
    std::string d;
    const int rowBytes = (w + 7) / 8;
    for (int y = 0; y < h; ++y) {
        std::string row(rowBytes, '\0');
        for (int x = 0; x < w; ++x)
            if (on(x, y))
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        d += row;
    }
    return d;
}

// Each case writes a 64 x 64 1-bit image as Group 4 fax (K -1) and checks that bit values keep
// their meaning. BlackIs1 and an optional /Decode together decide whether the samples read back
// equal the input or its bitwise inverse, as the samplesInverted column says.
TEST(ImageProcessor, FaxImagesKeepTheirMeaning) {
    struct Case {
        const char *what;
        const char *entries;
        bool samplesInverted; // raw samples come back inverted, /Decode compensates
        const char *decode;   // expected /Decode text, "" for none
        bool blackIs1;
    } cases[] = {
        {"image mask, no decode", "/ImageMask true", false, "", true},
        {"image mask, decode [1 0]", "/ImageMask true /Decode [1 0]", true, "", false},
        {"gray, decode [0 1]", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [0 1]", true, "/Decode[1 0]",
         false},
        {"gray, no decode", "/ColorSpace /DeviceGray /BitsPerComponent 1", false, "", true},
    };
    // Diagonal bands of blocks 5 pixels wide and 3 rows high, so neighbouring rows differ.
    const std::string data = Bits(64, 64, [](int x, int y) { return ((x / 5) + (y / 3)) % 3 == 0; });
    for (const Case &c : cases) {
        Options o;
        o.hd = o.vd = 100; // below the mono threshold: not resampled
        auto r = Process(Page(std::string("/Width 64 /Height 64 /Filter /FlateDecode ") + c.entries, Deflate(data)), o);
        EXPECT_GT(r->result, 0) << c.what;
        EXPECT_EQ(NameEntry(*r, "Filter"), "CCITTFaxDecode") << c.what;
        Object parms = Entry(*r, "DecodeParms");
        ASSERT_TRUE(parms.isDict()) << c.what;
        EXPECT_EQ(parms.dictLookup("K").getInt(), -1) << c.what;
        EXPECT_EQ(parms.dictLookup("Columns").getInt(), 64) << c.what;
        // A missing BlackIs1 counts as false in this lookup.
        EXPECT_EQ(parms.dictLookup("BlackIs1").isBool() && parms.dictLookup("BlackIs1").getBool(), c.blackIs1)
            << c.what;
        const std::string dict = DictText(*r);
        const size_t d = dict.find("/Decode[");
        // Cuts the written text from "/Decode[" to the next ']'. Gives "" when no array was
        // written.
        EXPECT_EQ(d == std::string::npos ? "" : dict.substr(d, dict.find(']', d) - d + 1), c.decode) << c.what;
        std::string expected = data;
        // Inverting every byte also flips padding bits. Here 64 columns fill whole bytes, so no
        // padding exists.
        if (c.samplesInverted)
            for (char &ch : expected)
                ch = static_cast<char>(~ch);
        EXPECT_EQ(Samples(*r), expected) << c.what;
    }
}

// The sound stream must be replaced by a non-JBIG2 object that holds its decoded rows. The damaged
// one must fail with exactly one error and leave the input's object, data bytes included, in the
// output.
TEST(ImageProcessor, Jbig2ImagesAreDecodedWithinABudget) {
    using namespace jbig2test;
    struct Case {
        const char *what;
        std::string data;
        bool usable;
    } cases[] = {
        {"sound", PageInfo(8, 2) + GenericRegion(8, 2, true, TwoRowsMmr()) + EndOfPage(), true},
        // Three bytes asking for a 60000 x 60000 region: the reading core's
        // decoder works on it for minutes.
        {"region far beyond the image", PageInfo(8, 2) + GenericRegion(60000, 60000, false, "\x01\x02\x03"), false},
    };
    for (const Case &c : cases) {
        Options o;
        o.hd = o.vd = 100; // not resampled
        // An 8 x 2 mask has one byte per row, so the two expected bytes are the two rows.
        auto r = Process(Page("/Width 8 /Height 2 /ImageMask true /Filter /JBIG2Decode", c.data), o);
        if (c.usable) {
            EXPECT_GT(r->result, 0) << c.what;
            EXPECT_NE(NameEntry(*r, "Filter"), "JBIG2Decode") << c.what;
            EXPECT_EQ(Samples(*r), std::string("\xC3\xC3", 2)) << c.what;
        } else {
            EXPECT_EQ(r->result, kImageFailed) << c.what;
            EXPECT_EQ(r->log.Count("Error: JBIG2 data can't be decoded\n"), 1) << c.what;
            EXPECT_EQ(NameEntry(*r, "Filter"), "JBIG2Decode") << c.what << ": the input's object is kept";
            EXPECT_NE(r->text.find(c.data), std::string::npos) << c.what;
        }
    }
}

// A 2-row mask 40000 pixels wide, unscaled at 100 dpi. It must be written with Flate rather than
// fax compression and read back bit for bit.
TEST(ImageProcessor, WideFaxImageIsWrittenWithFlate) {
    const std::string data = Bits(40000, 2, [](int x, int) { return x % 7 == 0; });
    Options o;
    o.hd = o.vd = 100;
    auto r = Process(Page("/Width 40000 /Height 2 /ImageMask true", data), o);
    EXPECT_GT(r->result, 0);
    EXPECT_EQ(NameEntry(*r, "Filter"), "FlateDecode");
    EXPECT_EQ(Samples(*r), data);
}

// An 8-bit Lab image with explicit decode arrays. The first two must be written exactly as given,
// 0.25 included. The third, [0 1.0 0 1 0 1], must not be written at all. The Lab colour space
// array must stay in the written text.
TEST(ImageProcessor, DecodeArraysAreWrittenAsTheyWere) {
    const std::string data = Pixels(20, 20, 3, [](int x, int y, int c) { return x * 10 + y + c; });
    const struct {
        const char *decode;
        const char *written;
    } cases[] = {
        {"[0 100 -128 127 -128 127]", "/Decode[0 100 -128 127 -128 127]"},
        {"[0 100 -128 127 -128 0.25]", "/Decode[0 100 -128 127 -128 0.25]"},
        {"[0 1.0 0 1 0 1]", ""},
    };
    for (const auto &c : cases) {
        Options o;
        o.hd = o.vd = 72;
        o.tweak = [](RunSettings &s) { s.preventGrowth = false; };
        // The data is raw, with no /Filter: 20 x 20 x 3 = 1200 bytes.
        auto r = Process(Page(std::string("/Width 20 /Height 20 /ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] "
                                          "/BitsPerComponent 8 /Decode ") +
                                  c.decode,
                              data),
                         o);
        EXPECT_GT(r->result, 0) << c.decode;
        const std::string dict = DictText(*r);
        const size_t d = dict.find("/Decode[");
        EXPECT_EQ(d == std::string::npos ? "" : dict.substr(d, dict.find(']', d) - d + 1), c.written) << c.decode;
        EXPECT_NE(dict.find("/ColorSpace [/Lab"), std::string::npos) << dict;
    }
}

TEST(ImageProcessor, IndexedImagesKeepTheirPaletteIndices) {
    // Two palette entries in coarse blocks; DCT asked, Flate written, and
    // point sampling invents no index.
    const std::string data = Pixels(100, 100, 1, [](int x, int y, int) { return ((x / 10 + y / 10) % 2) ? 3 : 1; });
    // Default 300 dpi, so each side goes from 100 to 24, and the samples are 24 x 24 bytes of one
    // index each.
    Options o;
    o.tweak = [](RunSettings &s) { s.color.compression = kCompressionJpeg; };
    auto r = Process(Page("/Width 100 /Height 100 /ColorSpace [/Indexed /DeviceRGB 3 <000000FF000000FF000000FF>] "
                          "/BitsPerComponent 8",
                          data),
                     o);
    EXPECT_GT(r->result, 0);
    EXPECT_EQ(NameEntry(*r, "Filter"), "FlateDecode");
    EXPECT_EQ(IntEntry(*r, "Width"), 24);
    const std::string samples = Samples(*r);
    ASSERT_EQ(samples.size(), 24u * 24u);
    // The samples must hold exactly the values 1 and 3. A blend of the two would give 2, which
    // names a different palette entry.
    std::set<int> values(samples.begin(), samples.end());
    EXPECT_EQ(values, (std::set<int>{1, 3}));
}

// Default 300 dpi: the 100 x 100 RGB image becomes 24 x 24. /Length is written before the data in
// a fixed-width field, which is overwritten once the length is known.
TEST(ImageProcessor, LengthPlaceholderIsPatchedInPlace) {
    const std::string data = Pixels(100, 100, 3, [](int x, int y, int c) { return (x + y + c) & 255; });
    auto r = Process(Page(RgbEntries(100, 100), Deflate(data)));
    ASSERT_GT(r->result, 0);
    // 24 x 24 x 3 / 2 + 180 = 1044: 4 digits, 5 characters after the blank.
    const std::string dict = DictText(*r);
    const size_t key = dict.find("/Length");
    const size_t next = dict.find("/Width", key);
    ASSERT_TRUE(key != std::string::npos && next != std::string::npos) << dict;
    // key + 7 skips "/Length". The field runs up to "/Width", so the test relies on /Width
    // directly following /Length in the written dictionary.
    const std::string field = dict.substr(key + 7, next - key - 7); // the blank, then the padded number
    // One blank separator plus five characters: the number right-aligned after leading blanks.
    // stoi skips those blanks.
    EXPECT_EQ(field.size(), 1u + 5u) << "[" << field << "]";
    // The first non-blank character must be the first digit, so any padding comes only before the
    // number.
    EXPECT_EQ(field.find_first_not_of(' '), field.find_first_of("0123456789")) << "[" << field << "]";
    EXPECT_EQ(std::stoi(field), r->result);
    EXPECT_EQ(IntEntry(*r, "Length"), r->result);
}

TEST(ImageProcessor, GrowthCheckKeepsTheSmallerInput) {
    // A flat image compresses to almost nothing; written uncompressed it grows.
    const std::string data(50 * 50 * 3, '\x40');
    // With the check on, the far shorter Flate input is kept and the result is kImageKept. With it
    // off, the 7500 raw bytes (50 x 50 x 3) are written and returned.
    for (bool prevent : {true, false}) {
        Options o;
        o.hd = o.vd = 72;
        o.tweak = [prevent](RunSettings &s) {
            s.color.encode = false;
            s.preventGrowth = prevent;
        };
        auto r = Process(Page(RgbEntries(50, 50), Deflate(data)), o);
        EXPECT_EQ(r->result, prevent ? kImageKept : 7500) << prevent;
        EXPECT_EQ(NameEntry(*r, "Filter"), prevent ? "FlateDecode" : "") << prevent;
        EXPECT_EQ(Samples(*r), data) << prevent;
        // With the check on, the text must contain no "7500" at all. With it off, both sides are
        // the same find, so this line only constrains the prevent case.
        EXPECT_EQ(r->text.find("7500"), prevent ? std::string::npos : r->text.find("7500")) << prevent;
    }
}

TEST(ImageProcessor, ImagesThatWouldOnlyGrowAreCopiedUndecoded) {
    // Damaged data shows whether the samples were read: decoding it warns
    // (or errs) and fails; an image copied undecoded says nothing. Either
    // way the input's object is what the file gets.
    const std::string flat(50 * 50 * 3, '\x40');
    // Flate data for only the first half of the samples, so a decoder runs out part way through
    // the image.
    const std::string shortFlate = Deflate(flat.substr(0, flat.size() / 2));
    // 96 of the 192 bytes an 8 x 8 RGB image needs.
    const std::string tinyShort = Deflate(std::string(8 * 8 * 3 / 2, '\x40'));
    // The same unusable JBIG2 region as in Jbig2ImagesAreDecodedWithinABudget, here on an 800 x
    // 200 mask.
    const std::string badJbig2 =
        jbig2test::PageInfo(800, 200) + jbig2test::GenericRegion(60000, 60000, false, "\x01\x02\x03");
    const std::string ended = "Warning: Raster data for image 5 ended early\n";
    const std::string jbig2Error = "Error: JBIG2 data can't be decoded\n";
    RunReport report;
    // Encoding is off for colour and mono and the growth check is on. Unless the image is
    // resampled, the new stream would be the raw samples, longer than the short input.
    const auto encodeOff = [](RunSettings &s) {
        s.color.encode = false;
        s.mono.encode = false;
        s.preventGrowth = true;
    };
    struct Case {
        const char *what;
        std::string entries;
        std::string data;
        double dpi;
        std::function<void(RunSettings &)> tweak;
        int32_t result;
        // Null for the case whose data is sound.
        const std::string *note; // said once when the samples were read, else never
    } cases[] = {
        {"not encoded, not resampled, would grow", RgbEntries(50, 50), shortFlate, 72, encodeOff, kImageKept, &ended},
        {"too small to encode, would grow",
         "/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
         "/Filter /FlateDecode",
         tinyShort, 72, [](RunSettings &s) { s.preventGrowth = true; }, kImageKept, &ended},
        {"JBIG2 mask, not encoded, would grow", "/Width 800 /Height 200 /ImageMask true /Filter /JBIG2Decode", badJbig2,
         100, encodeOff, kImageKept, &jbig2Error},
        {"growth check off", RgbEntries(50, 50), shortFlate, 72,
         [&](RunSettings &s) {
             encodeOff(s);
             s.preventGrowth = false;
         },
         kImageFailed, &ended},
        {"JBIG2 mask, growth check off", "/Width 800 /Height 200 /ImageMask true /Filter /JBIG2Decode", badJbig2, 100,
         [&](RunSettings &s) {
             encodeOff(s);
             s.preventGrowth = false;
         },
         kImageFailed, &jbig2Error},
        // Resampled, the stream outgrows the input's within the first rows:
        // the rest is not read.
        {"downsampled, outgrows the input", RgbEntries(50, 50), shortFlate, 300, encodeOff, kImageKept, &ended},
        {"downsampled, growth check off", RgbEntries(50, 50), shortFlate, 300,
         [&](RunSettings &s) {
             encodeOff(s);
             s.preventGrowth = false;
         },
         kImageFailed, &ended},
        // A report wants the new stream's figures: the whole image is read.
        {"downsampled, with a report", RgbEntries(50, 50), shortFlate, 300,
         [&](RunSettings &s) {
             encodeOff(s);
             s.report = &report;
         },
         kImageFailed, &ended},
        {"encoded", RgbEntries(50, 50), shortFlate, 72,
         [&](RunSettings &s) {
             encodeOff(s);
             s.color.encode = true;
         },
         kImageFailed, &ended},
        // The written stream would be exactly as long as the input's: the
        // growth check lets it through.
        {"would not grow", "/Width 50 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8", flat, 72, encodeOff, 7500,
         nullptr},
    };
    // SCOPED_TRACE adds the case name to every failure in this iteration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.hd = o.vd = c.dpi;
        o.tweak = c.tweak;
        auto r = Process(Page(c.entries, c.data), o);
        EXPECT_EQ(r->result, c.result);
        if (c.note) {
            // A kept image was not read far enough to meet the damage, so its note must be absent.
            // Every other damaged case reads that far and must report it exactly once.
            EXPECT_EQ(r->log.Count(*c.note), c.result == kImageKept ? 0 : 1);
        }
        // Below 1, the writer falls back to the input's object. The same /Length and the same
        // stream bytes must then appear in the output.
        if (c.result < 1) {
            EXPECT_EQ(IntEntry(*r, "Length"), static_cast<int>(c.data.size()));
            EXPECT_NE(r->text.find(c.data), std::string::npos) << "the input's stream data";
        } else {
            EXPECT_EQ(Samples(*r), c.data);
        }
    }
}

// The image also carries /OC, /Intent, /Interpolate and /Name. The first three are checked after
// resampling to 24 x 24, and /OC must still refer to object 6.
TEST(ImageProcessor, EntriesThatChangeTheRenderingAreCarriedOver) {
    PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    const std::string data = Pixels(100, 100, 3, [](int x, int y, int c) { return (x + y * c) & 255; });
    b.Stream(kImage,
             "/Type /XObject /Subtype /Image " + RgbEntries(100, 100) +
                 " /OC 6 0 R /Intent /Saturation /Interpolate true /Name /Im1",
             Deflate(data));
    // An optional content group, so that the /OC reference resolves in the output.
    b.Object(6, "<< /Type /OCG /Name (Hidden) >>");
    auto r = Process(b);
    ASSERT_GT(r->result, 0);
    EXPECT_EQ(IntEntry(*r, "Width"), 24);
    const std::string dict = DictText(*r);
    EXPECT_NE(dict.find("/OC 6 0 R"), std::string::npos) << dict;
    EXPECT_EQ(NameEntry(*r, "Intent"), "Saturation");
    Object interp = Entry(*r, "Interpolate");
    EXPECT_TRUE(interp.isBool() && interp.getBool());
}

TEST(ImageProcessor, ColourKeyMaskStaysExact) {
    // Red and blue blocks; blue is keyed out. DCT and box filtering would
    // make colours that match no key or the wrong one.
    const std::string data = Pixels(100, 100, 3, [](int x, int y, int c) {
        // 10-pixel blocks alternate between pure red and pure blue.
        return ((x / 10 + y / 10) % 2) ? (c == 0 ? 255 : 0) : (c == 2 ? 255 : 0);
    });
    Options o;
    o.tweak = [](RunSettings &s) { s.color.compression = kCompressionJpeg; };
    // The key ranges are red 0..0, green 0..0 and blue 250..255, which match only the blue blocks.
    auto r = Process(Page(RgbEntries(100, 100) + " /Mask [0 0 0 0 250 255]", Deflate(data)), o);
    ASSERT_GT(r->result, 0);
    EXPECT_EQ(IntEntry(*r, "Width"), 24);
    // JPEG was asked for, but the written filter must be Flate.
    EXPECT_EQ(NameEntry(*r, "Filter"), "FlateDecode");
    Object mask = Entry(*r, "Mask");
    ASSERT_TRUE(mask.isArray());
    EXPECT_EQ(mask.arrayGetLength(), 6);
    EXPECT_EQ(mask.arrayGet(4).getInt(), 250);
    const std::string samples = Samples(*r);
    ASSERT_EQ(samples.size(), 24u * 24u * 3u);
    // Each of the 24 x 24 pixels must equal one of the two input colours exactly.
    for (size_t i = 0; i < samples.size(); i += 3) {
        const bool red = samples.compare(i, 3, std::string("\xff\x00\x00", 3)) == 0;
        const bool blue = samples.compare(i, 3, std::string("\x00\x00\xff", 3)) == 0;
        ASSERT_TRUE(red || blue) << "pixel " << i / 3 << " is a new colour";
    }
}

TEST(ImageProcessor, SpotColourImagesAreNotInverted) {
    // Mostly light tint values: a negative would move the mean far away.
    struct Case {
        const char *what;
        const char *space;
        int n;
    } cases[] = {
        {"Separation", "[/Separation /Spot /DeviceCMYK 7 0 R]", 1},
        {"DeviceN", "[/DeviceN [/Spot /Cyan] /DeviceCMYK 7 0 R]", 2},
    };
    for (const Case &c : cases) {
        PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
        // Tint values run from 20 to 39 for the first component and 25 to 44 for the second, with
        // a mean near 30. A negative would sit near 225, far outside the tolerance of 2.
        const std::string data = Pixels(100, 100, c.n, [](int x, int y, int k) { return 20 + (x + y) / 10 + k * 5; });
        b.Stream(kImage,
                 std::string("/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 "
                             "/Filter /FlateDecode /ColorSpace ") +
                     c.space,
                 Deflate(data));
        // Object 7 is the tint transform: a type 2 function for Separation, and a type 4 function
        // with an empty program for DeviceN.
        b.Object(7, c.n == 1 ? "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"
                             : "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length 0 >>");
        auto r = Process(b);
        ASSERT_GT(r->result, 0) << c.what;
        EXPECT_EQ(IntEntry(*r, "Width"), 24) << c.what;
        // Box resampling of a smooth ramp keeps the mean, so only a change of the tint values
        // themselves would break the 2-level tolerance.
        EXPECT_NEAR(Mean(Samples(*r)), Mean(data), 2.0) << c.what;
        EXPECT_TRUE(Entry(*r, "ColorSpace").isArray()) << c.what;
    }
}

// One input the processor must leave alone, with the result code it must return and, where given,
// the error text it must log exactly once.
struct RefusedCase {
    const char *what;
    std::string entries;
    std::string data;
    int32_t result;
    const char *error; // expected error text, or null
};

TEST(ImageProcessor, UnusableImagesAreLeftAsTheyWere) {
    // Both streams are valid Flate data of 100 x 100 samples. Only the dictionary makes a case
    // unusable, except for the case given non-Flate bytes.
    const std::string rgb = Deflate(Pixels(100, 100, 3, [](int x, int, int) { return x; }));
    const std::string gray = Deflate(Pixels(100, 100, 1, [](int x, int, int) { return x; }));
    const RefusedCase cases[] = {
        {"no colour space", "/Width 100 /Height 100 /BitsPerComponent 8 /Filter /FlateDecode", gray, kImageRefused,
         nullptr},
        {"ICCBased without /N",
         "/Width 100 /Height 100 /BitsPerComponent 8 /Filter /FlateDecode /ColorSpace [/ICCBased 7 0 R]", gray,
         kImageRefused, nullptr},
        {"no depth", "/Width 100 /Height 100 /ColorSpace /DeviceRGB /Filter /FlateDecode", rgb, kImageRefused, nullptr},
        {"decode too short", RgbEntries(100, 100) + " /Decode [0 1 0 1]", rgb, kImageRefused, nullptr},
        {"4 bits", "/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 4 /Filter /FlateDecode", gray,
         kImageRefused, "Error: 4 bit images aren't supported\n"},
        {"pattern space", "/Width 100 /Height 100 /ColorSpace /Pattern /BitsPerComponent 8 /Filter /FlateDecode", gray,
         kImageRefused, "Error: Unsupported colorspace Pattern \n"},
        {"DeviceN as a name", "/Width 100 /Height 100 /ColorSpace /DeviceN /BitsPerComponent 8 /Filter /FlateDecode",
         gray, kImageRefused, "Error: Bad DeviceN colorspace\n"},
        {"1 bit with 3 components", "/Width 100 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 1", rgb,
         kImageRefused, nullptr},
        {"absurd size", "/Width 2000000000 /Height 2000000000 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb,
         kImageRefused, nullptr},
        {"data that does not decode", RgbEntries(100, 100), "not flate data at all", kImageFailed, nullptr},
        {"JPEG 2000 alpha inside", RgbEntries(100, 100) + " /SMaskInData 1", rgb, kImageRefused, nullptr},
    };
    for (const RefusedCase &c : cases) {
        PdfBuilder b = Page(c.entries, c.data);
        // Object 7 is the stream the ICCBased case refers to. Every fixture gets it, so that
        // reference resolves.
        b.Stream(7, "/N 0", "");
        auto r = Process(b);
        EXPECT_EQ(r->result, c.result) << c.what;
        // The input object, unchanged.
        EXPECT_EQ(IntEntry(*r, "Length"), static_cast<int>(c.data.size())) << c.what;
        // The exact input bytes must appear in the written file.
        EXPECT_NE(r->text.find(c.data), std::string::npos) << c.what << ": the input's stream data";
        if (c.error) {
            EXPECT_EQ(r->log.Count(c.error), 1) << c.what;
        }
    }
}

// Object 6 is a soft mask with /Matte, and object 5 is the image that uses it. Both are planned at
// 300 dpi, yet both must keep 100 x 100, and /Matte must stay on the mask.
TEST(ImageProcessor, MatteMasksAndTheirImagesKeepTheirSize) {
    PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    const std::string data = Deflate(Pixels(100, 100, 3, [](int x, int y, int) { return x + y; }));
    const std::string alpha = Deflate(Pixels(100, 100, 1, [](int x, int, int) { return x * 2; }));
    b.Stream(kImage, "/Type /XObject /Subtype /Image " + RgbEntries(100, 100) + " /SMask 6 0 R", data);
    b.Stream(6,
             "/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 "
             "/Filter /FlateDecode /Matte [0 0 0]",
             alpha);
    Options o;
    o.alsoImages = {6};
    auto r = Process(b, o);
    // gResult holds the return of the last call, and the test expects kImageRefused.
    EXPECT_EQ(r->result, kImageRefused);
    EXPECT_EQ(IntEntry(*r, "Width"), 100);
    EXPECT_EQ(IntEntry(*r, "Width", 6), 100);
    Object matte = Entry(*r, "Matte", 6);
    EXPECT_TRUE(matte.isArray());
}

// The soft mask is planned too, and JPEG is chosen for gray. The mask must still come back as
// Flate, resampled to 24 x 24 like its image, and the image's dictionary must keep /SMask 6 0 R.
TEST(ImageProcessor, SoftMaskReferenceIsKeptAndMaskWrittenLosslessly) {
    PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    const std::string data = Deflate(Pixels(100, 100, 3, [](int x, int y, int) { return x + y; }));
    const std::string alphaRaw = Pixels(100, 100, 1, [](int x, int, int) { return x < 50 ? 0 : 255; });
    b.Stream(kImage, "/Type /XObject /Subtype /Image " + RgbEntries(100, 100) + " /SMask 6 0 R", data);
    b.Stream(6,
             "/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 "
             "/Filter /FlateDecode",
             Deflate(alphaRaw));
    Options o;
    o.alsoImages = {6};
    // The mask is 8-bit DeviceGray, and the gray class is what this test changes.
    o.tweak = [](RunSettings &s) { s.gray.compression = kCompressionJpeg; };
    auto r = Process(b, o);
    EXPECT_GT(r->result, 0);
    EXPECT_NE(DictText(*r).find("/SMask 6 0 R"), std::string::npos);
    EXPECT_EQ(IntEntry(*r, "Width", 6), 24);
    EXPECT_EQ(NameEntry(*r, "Filter", 6), "FlateDecode");
}

// The data covers only half the rows of a 40 x 40 image. Decoding runs out, one warning names
// object 5, and the input's object is kept unchanged.
TEST(ImageProcessor, ShortDataKeepsTheInputWithOneWarning) {
    const std::string data = Pixels(40, 40, 3, [](int, int, int) { return 200; });
    const std::string half = Deflate(data.substr(0, data.size() / 2));
    Options o;
    o.hd = o.vd = 72;
    auto r = Process(Page(RgbEntries(40, 40), half), o);
    EXPECT_EQ(r->result, kImageFailed);
    EXPECT_EQ(r->log.Count("Warning: Raster data for image 5 ended early\n"), 1);
    EXPECT_EQ(IntEntry(*r, "Length"), static_cast<int>(half.size()));
    EXPECT_NE(r->text.find(half), std::string::npos) << "the input's stream data";
}

TEST(ImageProcessor, ScalingNotesOnlyWhenVerbose) {
    const std::string data = Deflate(Pixels(100, 100, 3, [](int x, int, int) { return x; }));
    for (bool verbose : {true, false}) {
        // Reset before any expectation runs, so later tests always see verbose notes on.
        gVerbose = verbose;
        auto r = Process(Page(RgbEntries(100, 100), data));
        gVerbose = true;
        // Default 300 dpi in both directions against the 72 dpi colour target; the values are
        // printed with two decimals.
        EXPECT_EQ(r->log.Count("Scaling obj 5 from [300.00, 300.00] dpi to 72.00 dpi.\n"), verbose ? 1 : 0);
    }
    // At 100 x 90 dpi the image is not scaled, and a "Not scaling" note is given instead. Its dpi
    // pair is printed in brackets with no blank after the comma.
    Options o;
    o.hd = 100;
    o.vd = 90;
    auto r = Process(Page(RgbEntries(100, 100), data), o);
    EXPECT_EQ(r->log.Count("Not scaling obj 5: [100.00,90.00] dpi.\n"), 1);
}

// Object 5 is a plain dictionary. ProcessImage must fail with an error text that has no trailing
// newline, and the input's dictionary is written in its place.
TEST(ImageProcessor, NotAStream) {
    PdfBuilder b = PdfBuilder::SimplePage("q 100 0 0 100 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Object(kImage, "<< /Type /XObject /Subtype /Image >>");
    auto r = Process(b);
    EXPECT_EQ(r->result, kImageFailed);
    EXPECT_EQ(r->log.Count("Object 5 isn't a stream"), 1);
    Object kept = Image(*r);
    ASSERT_TRUE(kept.isDict()) << "the input's object is written instead";
    EXPECT_TRUE(kept.dictLookup("Subtype").isName("Image"));
}

} // namespace

namespace {

// The average per-byte distance, or 1e9 for unequal or empty inputs, so a size mismatch fails any
// EXPECT_LT.
double MeanAbsDiff(const std::string &a, const std::string &b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / a.size();
}

// Checks which lossy filter and parameters are written for each colour space and size. Each result
// must decode within a mean of 3 levels of the input at quality 90.
TEST(ImageProcessor, JpegChoices) {
    struct Case {
        const char *what;
        int code;
        std::string space;
        int n;
        int width, height;
        const char *filter;       // expected /Filter of the written object
        bool colorTransformParms; // "/DecodeParms<</ColorTransform 1>>"
        int32_t result;           // > 0 written, 0 kept (nothing encoded)
    } cases[] = {
        {"RGB with DCT: YCbCr", kCompressionJpeg, "/DeviceRGB", 3, 200, 120, "DCTDecode", true, 1},
        {"50 x 500 with JPEG 2000 chosen: DCT", kCompressionJpeg2000, "/DeviceRGB", 3, 50, 500, "DCTDecode", true, 1},
        {"DeviceN of 3 with DCT: no colour transform", kCompressionJpeg, "[/DeviceN [/A /B /C] /DeviceRGB 7 0 R]", 3,
         200, 120, "DCTDecode", false, 1},
        {"CMYK with DCT", kCompressionJpeg, "/DeviceCMYK", 4, 200, 120, "DCTDecode", false, 1},
        {"gray with DCT", kCompressionJpeg, "/DeviceGray", 1, 200, 120, "DCTDecode", false, 1},
        {"100 x 100 with JPEG 2000", kCompressionJpeg2000, "/DeviceRGB", 3, 100, 100, "JPXDecode", false, 1},
    };
    for (const Case &c : cases) {
        // Smooth, distinct gradients per component: a swap or negative shows.
        const std::string data = Pixels(c.width, c.height, c.n, [&c](int x, int y, int k) {
            // Component 0 rises across, component 1 rises down, and further components are
            // constant: 90 for the third, 110 for the fourth. All values stay between 20 and 219,
            // so a swapped or negated component raises the mean difference.
            return (k == 0 ? x * 200 / c.width : k == 1 ? y * 200 / c.height : 30 + k * 20) + 20;
        });
        PdfBuilder b = Page("/Width " + std::to_string(c.width) + " /Height " + std::to_string(c.height) +
                                " /BitsPerComponent 8 /Filter /FlateDecode /ColorSpace " + c.space,
                            Deflate(data));
        // The tint transform for the DeviceN case: a type 4 function with an empty program.
        b.Object(7, "<< /FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] /Length 0 >>");
        Options o;
        o.hd = o.vd = 72;
        o.tweak = [&c](RunSettings &s) {
            s.gray.compression = c.code;
            s.color.compression = c.code;
            s.color.jpegQuality = s.gray.jpegQuality = 90;
        };
        auto r = Process(b, o);
        // Every case here only needs a positive result; the exact length does not matter.
        if (c.result > 0)
            EXPECT_GT(r->result, 0) << c.what;
        else
            EXPECT_EQ(r->result, c.result) << c.what;
        EXPECT_EQ(NameEntry(*r, "Filter"), c.filter) << c.what;
        // The text is matched without blanks, as the writer produces it. Only the RGB cases must
        // carry the colour transform flag.
        EXPECT_EQ(DictText(*r).find("/DecodeParms<</ColorTransform 1>>") != std::string::npos, c.colorTransformParms)
            << c.what;
        EXPECT_LT(MeanAbsDiff(Samples(*r), data), 3.0) << c.what;
    }
}

} // namespace

namespace {

// The area of the page where Page() draws the image, rendered by pdftoppm
// at 72 dpi as 8-bit gray: 100 x 100 pixels at the bottom left of the
// 612 x 792 page. Empty when it cannot be rendered.
std::string RenderImageArea(const std::string &path) {
    // pdftoppm renders the 792-point-high page at 72 dpi, one pixel per point. It crops the 100 x
    // 100 window at x 0, y 692: the raster's y axis runs down from the top, and 792 - 100 = 692.
    // timeout ends a hung render after 60 seconds. A failed command gives "".
    const std::string prefix = TempPath(".render");
    if (osseltest::RunCommand("timeout 60 pdftoppm -r 72 -gray -x 0 -y 692 -W 100 -H 100 -singlefile " +
                              osseltest::ShellQuote(path) + " " + osseltest::ShellQuote(prefix) + " >/dev/null 2>&1") !=
        0)
        return "";
    const std::string pgm = ReadFile(prefix + ".pgm");
    // The file is removed before it is checked, so a bad render leaves nothing behind.
    std::remove((prefix + ".pgm").c_str());
    // "P5\n100 100\n255\n" then the samples.
    const std::string head = "P5\n100 100\n255\n";
    // The header must be exactly the binary gray form at 100 x 100 and 255 levels. Any other
    // layout or length counts as no render.
    if (pgm.compare(0, head.size(), head) != 0 || pgm.size() != head.size() + 100 * 100)
        return "";
    return pgm.substr(head.size());
}

// Peak signal-to-noise ratio over bytes: 10 log10(255² N / SE), which is 255² over the mean
// squared error. An MSE of 65 gives about 30 dB, and an MSE of 1 about 48 dB. Identical inputs get
// 99 and unequal sizes get 0, so a failed render cannot pass.
double PsnrOf(const std::string &a, const std::string &b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(static_cast<unsigned char>(a[i])) - double(static_cast<unsigned char>(b[i]));
        se += d * d;
    }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// JPEG 2000 cannot carry a decode array: a gray /Decode [1 0] is applied to
// the samples, the written object has no /Decode, and the page looks as
// before (pdftoppm, its own JPEG 2000 decoder). Quality 100 means a fraction
// of 1: lossless, so the decoded samples are exactly the inverted input (or
// the input itself without a decode array). An image shown as its negative
// renders at about 5 dB here.
TEST(ImageProcessor, JpxSamplesAndInversion) {
    struct Case {
        const char *what;
        const char *space;
        int n;
        const char *decode; // "" for none
        int quality;
        bool noise;     // fine noise on top of the shapes
        bool exact;     // decoded samples equal the (inverted) input
        double minPsnr; // render of the image area against the input's
    } cases[] = {
        {"gray, decode [1 0], quality 60", "/DeviceGray", 1, " /Decode [1 0]", 60, false, false, 30.0},
        {"gray, decode [1 0], quality 100", "/DeviceGray", 1, " /Decode [1 0]", 100, true, true, 45.0},
        {"gray, quality 100", "/DeviceGray", 1, "", 100, true, true, 45.0},
        {"RGB, quality 100", "/DeviceRGB", 3, "", 100, true, true, 45.0},
    };
    // 160 x 120 samples drawn at 72 dpi are not scaled.
    const int w = 160, h = 120;
    for (const Case &c : cases) {
        // Restarted at 7 for each case, so the noise is the same in every run. It advances for
        // every sample even when noise is off.
        uint32_t seed = 7;
        // A dark block at the top left and per-component gradients: a flip,
        // swap or negative shows in the samples and the render.
        const std::string data = Pixels(w, h, c.n, [&](int x, int y, int k) {
            // A linear congruential step, modulo 2^32 through unsigned wraparound. Bits 16 and up,
            // taken modulo 31, give 0..30, shifted here to -15..15.
            seed = seed * 1103515245u + 12345u;
            const int grain = c.noise ? int((seed >> 16) % 31) - 15 : 0;
            // The top-left 40 x 30 block is 25 in every component. Elsewhere component 1 ramps
            // down and the others ramp across, from 40 to below 190, plus 10 per component index.
            // The sum is clamped to 0..255 after the grain is added.
            const int base = (x < 40 && y < 30) ? 25 : 40 + (k == 1 ? y * 150 / h : x * 150 / w) + k * 10;
            return std::clamp(base + grain, 0, 255);
        });
        const std::string entries = "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                                    " /BitsPerComponent 8 /Filter /FlateDecode /ColorSpace " + c.space + c.decode;
        PdfBuilder b = Page(entries, Deflate(data));
        // The input is written separately so it can be rendered for comparison; Process writes its
        // own copy.
        const std::string in = TempPath(".pdf");
        ASSERT_TRUE(b.WriteTo(in));
        Options o;
        o.hd = o.vd = 72; // no downsampling
        o.tweak = [&c](RunSettings &s) {
            s.gray.compression = s.color.compression = kCompressionJpeg2000;
            s.gray.jpxQuality = s.color.jpxQuality = c.quality;
        };
        auto r = Process(b, o);
        EXPECT_GT(r->result, 0) << c.what;
        EXPECT_EQ(NameEntry(*r, "Filter"), "JPXDecode") << c.what;
        EXPECT_EQ(DictText(*r).find("/Decode["), std::string::npos) << c.what << ": " << DictText(*r);
        EXPECT_TRUE(Entry(*r, "Decode").isNull()) << c.what;

        std::string expected = data;
        // A non-empty decode string means /Decode [1 0] on a gray image, so the expectation
        // applies it as 255 - v.
        if (*c.decode)
            for (char &v : expected)
                v = static_cast<char>(255 - static_cast<unsigned char>(v));
        const std::string decoded = Samples(*r);
        if (c.exact)
            EXPECT_TRUE(decoded == expected)
                << c.what << ": " << decoded.size() << " bytes, mean difference " << MeanAbsDiff(decoded, expected);
        else
            EXPECT_LT(MeanAbsDiff(decoded, expected), 3.0) << c.what;

        // Both files are rendered. An empty render means pdftoppm failed, which stops the case.
        const std::string before = RenderImageArea(in);
        const std::string after = RenderImageArea(r->out);
        ASSERT_FALSE(before.empty()) << c.what;
        ASSERT_FALSE(after.empty()) << c.what;
        // Lossy quality 60 must still reach 30 dB, and the lossless cases 45 dB. A negative image
        // would be far below both.
        EXPECT_GE(PsnrOf(before, after), c.minPsnr) << c.what;
    }
}

} // namespace
