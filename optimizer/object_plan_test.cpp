// The plan of the shrink pass, checked on small documents with image records
// set by hand, so every branch of the rules is reached exactly: free entries,
// generations, the Length step, the bit-depth rule and the JPEG rule.
#include "object_plan.h"

#include <PDFDoc.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reading_core_setup.h"
#include "image_survey.h"
#include "pdf_builder.h"
#include "compression_codes.h"
#include "run_settings.h"
#include "public_settings.h"

using namespace osseltest;

namespace {

// Its address is what the plan must store as the writer of each image sent to the processor. The
// tests compare that address and never call it.
int32_t MarkerCallback(PDFWriter *, int32_t, int32_t) { return 1; }

// Collects every message text in order. It answers 0, so no message ever asks the run to stop.
struct Messages {
    std::vector<std::string> texts;
    static int32_t OnMessage(void *user, const char *text) {
        static_cast<Messages *>(user)->texts.emplace_back(text);
        return 0;
    }
};

// The settings of the JPEG-rule examples: colour class at 72 dpi with
// threshold 1.5 (K = 108.5), DCT output at quality 80; gray likewise.
void JpegRuleSettings(RunSettings *s) {
    // The documented defaults; the run's table, report and callbacks stay.
    OptimizerSettings defaults{};
    // The record table, report and callbacks are saved from s into run before *s is overwritten.
    // Without that the fixture's table and message hook would be lost.
    ossel_set_defaults(&defaults);
    RunSettings run = RunSettingsFrom(defaults, nullptr);
    run.imageRecordCount = s->imageRecordCount;
    run.imageRecords = s->imageRecords;
    run.report = s->report;
    run.callbacks = s->callbacks;
    *s = run;
    // Gray and colour get the same rule inputs. K is resolution × threshold + 0.5, so 72 × 1.5 +
    // 0.5 = 108.5. The quality limit is 80 + 5 = 85.
    for (ImageClassOptions *c : {&s->gray, &s->color}) {
        c->downsample = true;
        c->encode = true;
        c->compression = kCompressionJpeg;
        c->resolution = 72.0;
        c->downsampleThreshold = 1.5;
        c->jpegQuality = 80;
        c->resampleFilter = "box";
        c->flateLevel = 9;
    }
    // The mono class keeps its own resolution and threshold, separate from the gray and colour
    // values above.
    s->mono.resolution = 150.0;
    s->mono.downsampleThreshold = 1.5;
}

// A document whose objects 5.. are image streams (raw 8-bit gray 2x2), plus
// whatever the case adds; the records are then set by hand.
class PlanFixture : public ::testing::Test {
protected:
    // Verbose is on so that skip messages reach messages_. The callbacks are attached after
    // JpegRuleSettings, because that function keeps whatever s->callbacks held, which is still
    // null here.
    void SetUp() override {
        core_ = std::make_unique<CoreSession>(true);
        SetOsselVerbose(true);
        JpegRuleSettings(&settings_);
        callbacks_.userData = &messages_;
        callbacks_.message = &Messages::OnMessage;
        settings_.callbacks = &callbacks_;
    }
    // The record table and the document are released before verbose is reset and before the core
    // session they were opened under ends.
    void TearDown() override {
        FreeImageRecordTable(&settings_);
        doc_.reset();
        SetOsselVerbose(false);
        core_.reset();
    }

    // Writes the built document to a fresh temporary file, then opens it through the path
    // overload.
    void Open(const PdfBuilder &b) {
        path_ = TempPath(".pdf");
        ASSERT_TRUE(b.WriteTo(path_));
        Open(path_);
    }
    // Opening also builds the record table from the survey. The tests then overwrite the records
    // they care about with Image and Record.
    void Open(const std::string &path) {
        doc_ = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc_->isOk());
        ASSERT_EQ(BuildImageRecordTable(doc_.get(), &settings_), 0);
    }
    // Records are indexed directly by object number.
    ImageRecord &Record(int num) { return settings_.imageRecords[num]; }
    // Marks num as a drawn image.
    void Image(int num, int bits, int components, int compression, int quality, double dpi) {
        ImageRecord &e = Record(num);
        e.placed = true;
        e.bitsPerComponent = bits;
        e.components = components;
        e.sourceCompression = compression;
        e.sourceJpegQuality = quality;
        e.horizontalDpi = e.verticalDpi = dpi;
    }
    void Plan() { PlanObjects(doc_.get(), &settings_, table_, &MarkerCallback); }
    // A number with no table entry reads as actionCopy, so an absent entry and a copied one look
    // the same to these tests.
    int Action(int num) {
        const ObjectTableEntry *e = table_.Find(num);
        return e ? e->action : actionCopy;
    }

    std::unique_ptr<CoreSession> core_;
    std::string path_;
    std::unique_ptr<PDFDoc> doc_;
    RunSettings settings_{};
    RunCallbacks callbacks_{};
    Messages messages_;
    ObjectTable table_;
};

// Objects 5 .. 5 + imageCount - 1 are 2x2 8-bit gray image streams of four 0x80 bytes. The page
// content draws nothing, so all placement comes from the hand-set records.
PdfBuilder ImagesDocument(int imageCount) {
    PdfBuilder b = PdfBuilder::SimplePage("q 10 0 0 10 0 0 cm Q");
    for (int i = 0; i < imageCount; ++i)
        b.Stream(5 + i, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 std::string(4, '\x80'));
    return b;
}

// Object 5 carries generation 3, which the plan must keep. The free entry 6 becomes actionFree.
// The catalog (1) and object 7 are copied, and no message is expected.
TEST_F(PlanFixture, FreeEntriesAndGenerations) {
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    b.Object(5, "(kept)", 3);
    b.Free(6, 2);
    b.Object(7, "(also kept)");
    Open(b);
    Plan();
    EXPECT_EQ(Action(6), actionFree);
    ASSERT_NE(table_.Find(5), nullptr);
    EXPECT_EQ(table_.Find(5)->gen, 3);
    EXPECT_EQ(table_.Find(5)->action, actionCopy);
    EXPECT_EQ(Action(7), actionCopy);
    EXPECT_EQ(Action(1), actionCopy);
    EXPECT_TRUE(messages_.texts.empty());
}

// The bit depth to set, whether the record is marked undrawn, and whether the image should reach
// the processor.
struct DepthCase {
    int bits;
    bool undrawn;
    bool toProcessor;
};

// Only 1 and 8 bits go to the processor. Depths 4 and 16, and the undrawn 0-bit record, are
// copied, and each copied case adds one skip message with that exact text.
TEST_F(PlanFixture, BitDepthRule) {
    const DepthCase cases[] = {
        {1, false, true}, {4, false, false}, {8, false, true}, {16, false, false}, {0, true, false},
    };
    Open(ImagesDocument(5));
    int num = 5;
    for (const DepthCase &c : cases) {
        Image(num, c.bits, 1, kCompressionNone, -1, c.undrawn ? -1.0 : 300.0);
        Record(num).undrawn = c.undrawn;
        ++num;
    }
    Plan();
    std::vector<std::string> expected;
    num = 5;
    for (const DepthCase &c : cases) {
        EXPECT_EQ(Action(num), c.toProcessor ? actionCallback : actionCopy) << "bits " << c.bits;
        if (c.toProcessor) {
            EXPECT_EQ(table_.Find(num)->writeCallback, &MarkerCallback);
        } else {
            expected.push_back("Skipping image " + std::to_string(num) + " because it isn't 8 or 16 bits per pixel\n");
        }
        ++num;
    }
    EXPECT_EQ(messages_.texts, expected);
}

// ProcessAllDepths sends 2-, 4- and 16-bit images to the image path too.
TEST_F(PlanFixture, BitDepthRuleWithProcessAllDepths) {
    const DepthCase cases[] = {
        {1, false, true}, {2, false, true}, {4, false, true}, {8, false, true}, {16, false, true}, {12, false, false},
    };
    Open(ImagesDocument(static_cast<int>(std::size(cases))));
    settings_.processAllDepths = true;
    int num = 5;
    for (const DepthCase &c : cases)
        Image(num++, c.bits, 1, kCompressionNone, -1, 300.0);
    Plan();
    num = 5;
    for (const DepthCase &c : cases)
        EXPECT_EQ(Action(num++), c.toProcessor ? actionCallback : actionCopy) << "bits " << c.bits;
}

// With verbose off, a 16-bit image is still copied but produces no skip message.
TEST_F(PlanFixture, SkipMessagesOnlyWhenVerbose) {
    SetOsselVerbose(false);
    Open(ImagesDocument(1));
    Image(5, 16, 1, kCompressionNone, -1, 300.0);
    Plan();
    EXPECT_EQ(Action(5), actionCopy);
    EXPECT_TRUE(messages_.texts.empty());
}

// One image per case. The class-level fields (downsample, compression) are applied to the gray
// class when components is 1 and to the colour class otherwise.
struct JpegCase {
    const char *name;
    int components;
    int quality;
    double dpi;
    bool downsample; // of the class used
    int compression; // of the class used
    bool keptAsIs;
    bool lowQualityDownsampled = false; // DownsampleLowQualityJPEG
};

TEST_F(PlanFixture, JpegRule) {
    const JpegCase cases[] = {
        {"quality 85 at 300 dpi is kept (85 <= 80 + 5)", 3, 85, 300.0, true, kCompressionJpeg, true},
        {"quality 86 at 300 dpi is processed", 3, 86, 300.0, true, kCompressionJpeg, false},
        {"quality 20 at 100 dpi is processed (not above K)", 3, 20, 100.0, true, kCompressionJpeg, false},
        {"just above K = 108.5", 3, 20, 108.6, true, kCompressionJpeg, true},
        {"exactly K is not above it", 3, 20, 108.5, true, kCompressionJpeg, false},
        {"downsampling off", 3, 20, 300.0, false, kCompressionJpeg, false},
        {"output filter Flate", 3, 20, 300.0, true, kCompressionDeflate, false},
        {"never drawn (-1) never exceeds K", 3, 20, -1.0, true, kCompressionJpeg, false},
        {"gray class", 1, 85, 300.0, true, kCompressionJpeg, true},
        // DownsampleLowQualityJPEG: the rule keeps only images that are not
        // downsampled.
        {"option: quality 20 at 300 dpi is downsampled", 3, 20, 300.0, true, kCompressionJpeg, false, true},
        {"option: quality 20 at 100 dpi is kept", 3, 20, 100.0, true, kCompressionJpeg, true, true},
        {"option: downsampling off keeps it", 3, 20, 300.0, false, kCompressionJpeg, true, true},
        {"option: quality 86 at 100 dpi is processed", 3, 86, 100.0, true, kCompressionJpeg, false, true},
        {"option: output filter Flate", 3, 20, 100.0, true, kCompressionDeflate, false, true},
    };
    Open(ImagesDocument(static_cast<int>(std::size(cases))));
    // Each round starts from fresh settings and an empty table. Every other record is unmarked, so
    // the plan sees exactly one image.
    for (size_t k = 0; k < std::size(cases); ++k) {
        const JpegCase &c = cases[k];
        SCOPED_TRACE(c.name);
        int num = 5 + static_cast<int>(k);
        messages_.texts.clear();
        table_.Clear();
        JpegRuleSettings(&settings_);
        settings_.callbacks = &callbacks_;
        ImageClassOptions &cls = c.components == 1 ? settings_.gray : settings_.color;
        cls.downsample = c.downsample;
        cls.compression = c.compression;
        settings_.downsampleLowQualityJPEG = c.lowQualityDownsampled;
        // Only this image is an image for this round.
        for (int i = 5; i < 5 + static_cast<int>(std::size(cases)); ++i)
            Record(i).placed = false;
        Image(num, 8, c.components, kCompressionJpeg, c.quality, c.dpi);
        Plan();
        EXPECT_EQ(Action(num), c.keptAsIs ? actionCopy : actionCallback);
        if (c.keptAsIs) {
            ASSERT_EQ(messages_.texts.size(), 1u);
            // The 85 in the text is the quality setting 80 plus 5.
            EXPECT_EQ(messages_.texts[0], "Not recompressing JPEG image " + std::to_string(num) +
                                              " because current quality " + std::to_string(c.quality) +
                                              " < setting 85\n");
        } else {
            EXPECT_TRUE(messages_.texts.empty());
        }
    }
}

// Quality 50 at 300 dpi is not above the gray K of 300 × 1.5 + 0.5 = 450.5, so the image is
// processed. With the colour K of 108.5 it would have been kept.
TEST_F(PlanFixture, JpegRuleUsesTheGrayClassForOneComponent) {
    Open(ImagesDocument(1));
    settings_.gray.resolution = 300.0; // K = 450.5 for gray, 108.5 for colour
    Image(5, 8, 1, kCompressionJpeg, 50, 300.0);
    Plan();
    EXPECT_EQ(Action(5), actionCallback);
}

// Object 6 is the indirect /Length of stream 5. It is freed when recompression is on, and for an
// image handed to the processor even when recompression is off.
TEST_F(PlanFixture, LengthStep) {
    struct Case {
        bool recompress;
        bool image;
        bool lengthFreed;
    } cases[] = {
        {true, false, true},
        {false, false, false},
        {true, true, true},
        {false, true, true}, // an image handed to the processor always frees its Length object
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("recompress ") + (c.recompress ? "on" : "off") + (c.image ? ", image" : ""));
        PdfBuilder b = PdfBuilder::SimplePage("q Q");
        if (c.image)
            b.StreamIndirectLength(5,
                                   "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8",
                                   std::string(4, 'x'), 6);
        else
            b.StreamIndirectLength(5, "", "0 0 m 10 10 l S", 6);
        // The previous round's records are freed first, because Open builds a new table.
        FreeImageRecordTable(&settings_);
        table_.Clear();
        Open(b);
        settings_.recompressStreams = c.recompress;
        if (c.image)
            Image(5, 8, 1, kCompressionNone, -1, 300.0);
        Plan();
        EXPECT_EQ(Action(6), c.lengthFreed ? actionFree : actionCopy);
        EXPECT_EQ(Action(5), c.image ? actionCallback : actionCopy);
    }
}

// /Length 2 0 R names a dictionary, not a number. The Length step therefore leaves object 2 as a
// copy.
TEST_F(PlanFixture, LengthReferringToANonNumberIsNotFreed) {
    // A damaged file whose stream names the page tree as its Length.
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    b.Object(5, "<< /Length 2 0 R >>\nstream\n0 0 m S\nendstream");
    Open(b);
    settings_.recompressStreams = true;
    Plan();
    EXPECT_EQ(Action(2), actionCopy);
}

// ImageWriteCallback may return null, and then the image is copied. The test accepts either
// outcome.
TEST_F(PlanFixture, NoProcessorMeansCopy) {
    Open(ImagesDocument(1));
    Image(5, 8, 3, kCompressionDeflate, -1, 300.0);
    PlanObjects(doc_.get(), &settings_, table_, ImageWriteCallback());
    if (ImageWriteCallback() == nullptr) {
        EXPECT_EQ(Action(5), actionCopy);
    } else {
        EXPECT_EQ(Action(5), actionCallback);
    }
}

// qpdf repacks the file with object streams, so the plan meets real containers and a
// cross-reference stream.
TEST_F(PlanFixture, ObjectStreamContainersAreFreed) {
    PdfBuilder b = PdfBuilder::SimplePage("BT /F1 12 Tf 72 720 Td (x) Tj ET",
                                          "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>");
    std::string plain = TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(plain));
    std::string packed = TempPath(".pdf");
    ASSERT_EQ(RunCommand("qpdf --object-streams=generate '" + plain + "' '" + packed + "'"), 0);
    Open(packed);
    XRef *xref = doc_->getXRef();
    std::vector<int> containers;
    int xrefStream = -1;
    // In a compressed entry, offset holds the number of the object stream that contains the
    // object. That is how each container number is collected here.
    for (int i = 1; i < xref->getNumObjects(); ++i) {
        XRefEntry *e = xref->getEntry(i, false);
        if (e->type == xrefEntryCompressed)
            containers.push_back(static_cast<int>(e->offset));
    }
    ASSERT_FALSE(containers.empty()) << "qpdf wrote no object stream";
    for (int i = 1; i < xref->getNumObjects(); ++i) {
        // Only uncompressed entries are fetched. The cross-reference stream is found by its /Type
        // /XRef.
        Object o = xref->getEntry(i, false)->type == xrefEntryUncompressed ? xref->fetch(i, 0) : Object(objNull);
        if (o.isStream() && o.streamGetDict()->is("XRef"))
            xrefStream = i;
    }
    Plan();
    for (int n : containers)
        EXPECT_EQ(Action(n), actionFree) << "object stream " << n;
    if (xrefStream > 0) {
        EXPECT_EQ(Action(xrefStream), actionFree) << "cross-reference stream " << xrefStream;
    }
    // qpdf renumbers: the catalog (now inside an object stream) is still written.
    EXPECT_EQ(Action(xref->getRootNum()), actionCopy);
}

} // namespace

namespace {

// With imageRecordCount set to 3, objects from 3 upward have no record and must be planned from
// the reader's table. Generation 2 is kept, entry 6 is freed, and objects 4, 5 and 7 are copied.
TEST_F(PlanFixture, NumbersBeyondTheRecordsArePlannedFromTheCrossReferenceTable) {
    // As after a rebuild of the table during the survey: the records cover
    // fewer numbers than the reading core now knows.
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    b.Object(5, "(five)", 2);
    b.Free(6, 1);
    b.Object(7, "(seven)");
    Open(b);
    settings_.imageRecordCount = 3;
    Plan();
    EXPECT_EQ(Action(4), actionCopy);
    ASSERT_NE(table_.Find(5), nullptr);
    EXPECT_EQ(table_.Find(5)->gen, 2);
    EXPECT_EQ(Action(5), actionCopy);
    EXPECT_EQ(Action(6), actionFree);
    EXPECT_EQ(Action(7), actionCopy);
}

} // namespace
