// File structure: header, object loop, cross-reference table, trailer,
// the growth check of callback-written objects, progress and cancel,
// atomic output and write failures.
#include "writer_test_util.h"

#include <Dict.h>
#include <Page.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <random>

using namespace writertest;
using osseltest::PdfBuilder;

namespace {

// A catalog, pages tree, one page and its content stream, plus an image.
PdfBuilder SmallDocument() {
    // SimplePage provides objects 1 to 4: catalog, pages tree, page and content stream. The
    // resource string ties the name Im1 to object 5, so the content's Do operator uses the image
    // added below.
    PdfBuilder b =
        PdfBuilder::SimplePage("q 100 0 0 30 0 0 cm /Im1 Do Q BT /F1 12 Tf (Hello) Tj ET", "/XObject << /Im1 5 0 R >>");
    // A 1 by 30 DeviceGray image at 8 bits per component needs exactly 30 bytes, so the 30 bytes
    // of data match the Length the builder declares. The growth tests compare callback output
    // against this Length of 30.
    b.Stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(30, '\x80'));
    return b;
}

// Every cross-reference line: 20 bytes; in-use lines point at their object.
void ExpectSoundTail(const std::string &file, int count) {
    // ParseTail splits the file's final cross-reference section, trailer and startxref value. Each
    // later check assumes one subsection starting at object 0 that covers every number below
    // count.
    FileTail tail = ParseTail(file);
    ASSERT_TRUE(tail.ok);
    EXPECT_EQ(tail.first, 0);
    EXPECT_EQ(tail.count, count);
    ASSERT_EQ(tail.lines.size(), static_cast<size_t>(count));
    EXPECT_EQ(tail.lines[0], "0000000000 65535 f \n");
    for (int i = 0; i < count; ++i) {
        const std::string &line = tail.lines[i];
        // Each line is ten offset digits, a space, five generation digits, a space, the type
        // letter at index 17, a space and a newline, which makes 20 bytes. The substr calls below
        // read offset and generation from those positions.
        ASSERT_EQ(line.size(), 20u) << i;
        if (line[17] == 'n') {
            const long long offset = atoll(line.substr(0, 10).c_str());
            const int gen = atoi(line.substr(11, 5).c_str());
            const std::string head = std::to_string(i) + " " + std::to_string(gen) + " obj\n";
            // An in-use line is correct only when its offset lands exactly on "num gen obj\n". An
            // offset recorded before a truncation, or one that misses a written object, fails
            // here.
            EXPECT_EQ(file.compare(static_cast<size_t>(offset), head.size(), head), 0) << "object " << i;
        } else {
            EXPECT_EQ(line, "0000000000 65535 f \n") << i;
        }
    }
    // This also checks that startxref holds the value ParseTail read and that nothing follows the
    // EOF marker.
    const std::string expectedEnd = "\nstartxref\n" + std::to_string(tail.startxref) + "\n%%EOF\n";
    EXPECT_EQ(file.substr(file.size() - expectedEnd.size()), expectedEnd);
}

// The declaration comes before the growth-check test that calls it; the definition is lower down,
// next to the progress helpers.
bool LeftoverTempFiles(const std::string &finalPath);

// This returns false when the table could not be parsed or is too short, so the test fails instead
// of reading past the line vector.
bool LineIsFree(const std::string &file, int num) {
    FileTail tail = ParseTail(file);
    return tail.ok && num < static_cast<int>(tail.lines.size()) && tail.lines[num] == "0000000000 65535 f \n";
}

// With default settings the objects come out in number order and in classic form. The byte-exact
// prefix pins down the header, the marker line and the compact dictionary syntax.
TEST(WriteFileTest, SmallDocumentLayout) {
    WriterRun run(SmallDocument());
    ASSERT_TRUE(run.doc->isOk());
    ASSERT_TRUE(run.Write());
    const std::string &out = run.output;
    const std::string expectedStart = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") +
                                      "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n" +
                                      "2 0 obj\n<</Type/Pages/Kids[3 0 R]/Count 1>>\nendobj\n" +
                                      "3 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]"
                                      "/Resources<</XObject<</Im1 5 0 R>>>>/Contents 4 0 R>>\nendobj\n";
    EXPECT_EQ(out.substr(0, expectedStart.size()), expectedStart);
    ExpectSoundTail(out, 6);
    FileTail tail = ParseTail(out);
    // The input has no Info or ID, so the trailer keeps only Root. Size is rewritten to 6, which
    // covers objects 0 to 5.
    EXPECT_EQ(tail.trailer, "<</Size 6/Root 1 0 R>>");
    // The image is copied unchanged; the content stream is recompressed.
    EXPECT_EQ(ObjectText(out, 5), "5 0 obj\n<</Type/XObject/Subtype/Image/Width 1/Height 30/ColorSpace/DeviceGray"
                                  "/BitsPerComponent 8/Length 30>>\nstream\n" +
                                      std::string(30, '\x80') + "endstream\nendobj\n");
    // Only the Filter is checked, because the compressed bytes are not fixed by this test.
    EXPECT_NE(ObjectText(out, 4).find("/Filter/FlateDecode>>\nstream\n"), std::string::npos);
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
    // A well-formed input must not make the reading core rebuild its table, because
    // RepairInputTableIfDamaged finds every entry pointing at its object.
    EXPECT_FALSE(run.rebuilt);
}

// WriteHeader formats the reading core's version with one decimal. An input without a version
// gives 0.0, and a catalog Version of 1.6 overrides the 1.3 in the file header. No row turns on
// object streams, so there is no raise to 1.5.
TEST(WriteFileTest, HeaderVersion) {
    const struct {
        const char *version;
        const char *catalogExtra;
        const char *expected;
    } cases[] = {
        {"1.4", "", "%PDF-1.4\n"},
        {"1.7", "", "%PDF-1.7\n"},
        {"2.0", "", "%PDF-2.0\n"},
        {"", "", "%PDF-0.0\n"},
        {"1.3", "/Version /1.6", "%PDF-1.6\n"},
    };
    for (const auto &c : cases) {
        PdfBuilder b(c.version);
        b.Object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + c.catalogExtra + " >>");
        b.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        WriterRun run(b);
        ASSERT_TRUE(run.Write()) << c.version;
        EXPECT_EQ(run.output.substr(0, strlen(c.expected)), c.expected) << c.version;
        // After the version line comes a comment line of four high bytes, which WriteHeader writes
        // with WriteBytes and a newline.
        EXPECT_EQ(run.output.substr(strlen(c.expected), 6), "%\xE2\xE3\xCF\xD3\n");
    }
}

TEST(WriteFileTest, PlannedActions) {
    PdfBuilder b = SmallDocument();
    b.Object(6, "<< /Kept (yes) >>");
    b.Object(7, "<< /Dropped true >>");
    b.Object(8, "[6 0 R 9 0 R 9 0 R]");
    b.Object(9, "<< /Duplicate true >>");
    b.Object(10, "(generation two)", 2);
    b.Free(11);
    b.Object(12, "<< /Original true >>");
    WriterRun run(b);
    // The plan is edited in the table before writing. WriteObjectLoop looks up each number with
    // Find, and a number without an entry is copied from the input with generation 0.
    ObjectTable &t = run.writer->Table();
    t.Get(7).action = actionFree;
    // A redirect writes no body for 9, so it gets a free line. Every reference to 9 is written as
    // 6 0 R, as the expected text of object 8 shows.
    t.Get(9).action = actionRedirect;
    t.Get(9).redirectNum = 6;
    t.Get(9).redirectGen = 0;
    t.Get(10).gen = 2;
    t.Get(12).action = actionStored;
    {
        Dict *d = new Dict(run.doc->getXRef());
        d->add("Replaced", Object(true));
        // An actionStored entry is written from the Object held in the table. The input's object
        // 12 never reaches the file.
        t.Get(12).object = Object(d);
    }
    // Action 99 falls into the default branch of the loop, which sets the offset to -1. WriteTail
    // then emits a free line.
    t.Get(11).action = 99; // unknown actions behave like actionFree
    ASSERT_TRUE(run.Write());
    const std::string &out = run.output;
    ExpectSoundTail(out, 13);
    EXPECT_TRUE(LineIsFree(out, 7));
    EXPECT_TRUE(LineIsFree(out, 9));
    EXPECT_TRUE(LineIsFree(out, 11));
    EXPECT_EQ(ObjectText(out, 7), "");
    EXPECT_EQ(ObjectText(out, 9), "");
    EXPECT_EQ(ObjectText(out, 8), "8 0 obj\n[6 0 R 6 0 R 6 0 R]\nendobj\n");
    EXPECT_EQ(ObjectText(out, 10, 2), "10 2 obj\n(generation two)\nendobj\n");
    EXPECT_EQ(ParseTail(out).lines[10].substr(11, 5), "00002");
    EXPECT_EQ(ObjectText(out, 12), "12 0 obj\n<</Replaced true>>\nendobj\n");
    // The table is not changed by writing; the stored object stays.
    ASSERT_NE(t.Find(12), nullptr);
    // WriteObjectLoop passes the stored object by address to PackObject or WriteValue and does not
    // move it out, so the table can be written again.
    EXPECT_TRUE(t.Find(12)->object.isDict());
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

TEST(WriteFileTest, UnfetchableObjectsAreNullWithoutRebuildingTheInputTable) {
    PdfBuilder b = SmallDocument();
    b.Object(6, "<< /Real true >>");
    b.Free(7, 3);
    WriterRun run(b);
    ASSERT_TRUE(run.doc->isOk());
    const int size = run.doc->getXRef()->getNumObjects();
    // Generation 4 does not match the input's object 6, so SafeFetch yields null. The header still
    // carries the table's generation, giving "6 4 obj".
    run.writer->Table().Get(6).gen = 4; // wrong generation
    ASSERT_TRUE(run.Write());
    EXPECT_FALSE(run.rebuilt);
    // The object count stays unchanged, which shows that no rebuild of the input table happened
    // during writing.
    EXPECT_EQ(run.doc->getXRef()->getNumObjects(), size);
    EXPECT_EQ(ObjectText(run.output, 6, 4), "6 4 obj\nnull\nendobj\n");
    // Object 7 is free in the input, with generation 3, and has no table entry. It is copied with
    // generation 0 and comes out as a null body with an in-use line.
    EXPECT_EQ(ObjectText(run.output, 7), "7 0 obj\nnull\nendobj\n");
    ExpectSoundTail(run.output, 8);
}

// The reading core reads a reference to object 0 as a value without text of
// its own; written as nothing it would leave "/N >>" behind. An object with
// no body at all reads as the "endobj" keyword: written as nothing into an
// object stream it would end that stream early for every reader.
TEST(WriteFileTest, ValuesTheReadingCoreCannotRepresentBecomeNull) {
    PdfBuilder b = SmallDocument();
    // Two references point to object 0: one is a dictionary value and one sits inside an array.
    // The expected output turns both into null and leaves /K /V untouched.
    b.Object(6, "<< /N 0 0 R /A [1 0 0 R 2] /K /V >>");
    b.Object(7, "<< /Replaced true >>");
    b.Object(8, "");
    b.Object(9, "<< /After true >>");
    for (const bool objectStreams : {false, true}) {
        SCOPED_TRACE(objectStreams ? "object streams" : "classic table");
        WriterRun run(b);
        ASSERT_TRUE(run.doc->isOk());
        run.settings.objectStreams = objectStreams;
        // Object 7 becomes actionStored but its object is never set. This checks that an empty
        // stored Object still produces a body.
        run.writer->Table().Get(7).action = actionStored;
        ASSERT_TRUE(run.Write());
        // With object streams the objects sit inside a compressed stream, so their text cannot be
        // searched in the file. The loop below asks qpdf for each object in both modes.
        if (!objectStreams) {
            EXPECT_EQ(ObjectText(run.output, 6), "6 0 obj\n<</N null/A[1 null 2]/K/V>>\nendobj\n");
            // A stored entry without an object has a body all the same.
            EXPECT_EQ(ObjectText(run.output, 7), "7 0 obj\nnull\nendobj\n");
            EXPECT_EQ(ObjectText(run.output, 8), "8 0 obj\nnull\nendobj\n");
        }
        std::string log;
        EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
        for (const auto &[num, text] : {std::pair<int, const char *>{7, "null"}, {8, "null"},
                                        {9, "<< /After true >>"}}) {
            std::string shown;
            EXPECT_EQ(osseltest::RunCommand("qpdf --show-object=" + std::to_string(num) + " '" + run.outPath +
                                                "' 2>&1",
                                            &shown),
                      0)
                << shown;
            EXPECT_EQ(shown, std::string(text) + "\n") << "object " << num;
        }
    }
}

TEST(WriteFileTest, DamagedEntriesAreRepairedWhenTheWriterIsMade) {
    PdfBuilder b = SmallDocument();
    b.Object(6, "<< /Six true >>");
    b.Object(7, "<< /Seven true >>");
    std::string pdf = b.Build();
    // The entries of 6 and 7 point at each other's object.
    const size_t table = pdf.rfind("xref\n0 8\n") + 9;
    const std::string line6 = pdf.substr(table + 6 * 20, 20);
    const std::string line7 = pdf.substr(table + 7 * 20, 20);
    pdf.replace(table + 6 * 20, 20, line7);
    pdf.replace(table + 7 * 20, 20, line6);
    const std::string path = osseltest::TempPath(".pdf");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(pdf.data(), 1, pdf.size(), f);
    fclose(f);
    bool rebuilt = false;
    std::unique_ptr<PDFDoc> doc = OpenDoc(path, &rebuilt);
    unlink(path.c_str());
    ASSERT_TRUE(doc->isOk());
    // Opening alone does not trigger a rebuild, because the reading core rebuilds only when a
    // fetch fails.
    ASSERT_FALSE(rebuilt);
    {
        // The rebuild happens before anything can be planned from the table.
        RunSettings settings = DefaultSettings();
        PDFWriter writer(doc.get(), &settings);
        // The constructor runs RepairInputTableIfDamaged. At entry 6 it finds no "6 0 obj" at the
        // recorded offset and fetches, which makes the reading core rebuild before any plan is
        // made.
        EXPECT_TRUE(rebuilt);
    }
    doc.reset();

    // The second run uses a fresh document. WriterRun's construction has already rebuilt the
    // table, so the writer works from the repaired entries and the objects keep their own bodies.
    WriterRun run(pdf);
    ASSERT_TRUE(run.doc->isOk());
    EXPECT_TRUE(run.rebuilt);
    ASSERT_TRUE(run.Write());
    EXPECT_EQ(ObjectText(run.output, 6), "6 0 obj\n<</Six true>>\nendobj\n");
    EXPECT_EQ(ObjectText(run.output, 7), "7 0 obj\n<</Seven true>>\nendobj\n");
    EXPECT_NE(ObjectText(run.output, 5).find("/Subtype/Image"), std::string::npos);
    // The rebuilt table may differ in size from 8, so its own count is used.
    ExpectSoundTail(run.output, run.doc->getXRef()->getNumObjects());
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

TEST(WriteFileTest, DamagedInputsNeverCrash) {
    // Truncations and byte changes of a small document: whatever opens is
    // written as a complete file or refused, never a crash or a hang.
    PdfBuilder b = SmallDocument();
    // Stream 6 takes its Length from object 7 and holds deflated data. This gives the damage loop
    // indirect lengths and a filter to break, and the array in 8 adds a dangling reference to 99.
    b.StreamIndirectLength(6, "/Filter /FlateDecode", osseltest::Deflate(std::string(3000, 'q')), 7);
    b.Object(8, "[1 2.5 (str) /N << /K [6 0 R 99 0 R] >>]");
    const std::string pdf = b.Build();
    // The fixed seed makes the 120 rounds repeat exactly, so a failing round number can be
    // reproduced.
    std::mt19937 gen(1234);
    int written = 0;
    for (int round = 0; round < 120; ++round) {
        std::string damaged = pdf;
        // A third of the rounds cut the file at a random length. The others overwrite 1 to 7
        // random bytes, using 1 + round % 7, so round 13 changes 7 bytes.
        if (round % 3 == 0) {
            damaged.resize(gen() % pdf.size());
        } else {
            for (int k = 0; k < 1 + round % 7; ++k) {
                damaged[gen() % damaged.size()] = static_cast<char>(gen() & 0xff);
            }
        }
        WriterRun run(damaged);
        if (!run.doc->isOk()) {
            continue;
        }
        if (run.Write()) {
            ++written;
            // A failed write is allowed. A successful one must have a parseable table and trailer.
            EXPECT_TRUE(ParseTail(run.output).ok) << round;
        }
    }
    // At least one damaged variant must still open and be written; otherwise the loop would not
    // exercise the writer at all.
    EXPECT_GT(written, 0);
}

TEST(WriteFileTest, IndirectLengthObjects) {
    PdfBuilder b = SmallDocument();
    // Stream 7 has its Length in 6 (written before it) and stream 8 in 9
    // (after it); stream 10 names a dictionary as its Length, which is damage.
    b.StreamIndirectLength(7, "/Subtype /Form /BBox [0 0 1 1]", "0 0 m 1 1 l S 0 0 m 1 1 l S", 6);
    b.StreamIndirectLength(8, "", "short", 9);
    b.Object(11, "<< /Precious true >>");
    b.Object(10, "<< /Length 11 0 R >>\nstream\n0123456789012345678901234\nendstream");
    WriterRun run(b);
    ASSERT_TRUE(run.Write());
    const std::string &out = run.output;
    // Object 6 holds the number 27, the length of the form's content. The loop reaches 6 before 7,
    // so 6 is already in the file when its table entry ends as actionFree.
    EXPECT_EQ(ObjectText(out, 6), "6 0 obj\n27\nendobj\n");
    EXPECT_TRUE(LineIsFree(out, 9));
    // Object 9 comes after its stream 8 and is written as a free line with no body. Stream 8
    // carries the direct Length 5 instead of 9 0 R.
    EXPECT_EQ(ObjectText(out, 9), "");
    EXPECT_EQ(ObjectText(out, 8), "8 0 obj\n<</Length 5>>\nstream\nshortendstream\nendobj\n");
    ASSERT_NE(run.writer->Table().Find(6), nullptr);
    EXPECT_EQ(run.writer->Table().Find(6)->action, actionFree);
    // A Length reference to something other than a number frees nothing.
    EXPECT_EQ(ObjectText(out, 11), "11 0 obj\n<</Precious true>>\nendobj\n");
    // A Length that resolves to a dictionary is not used as a length. Object 11 gets no table
    // entry and is copied like any other object.
    EXPECT_EQ(run.writer->Table().Find(11), nullptr);
    ExpectSoundTail(out, 12);
}

// ---- Growth check -------------------------------------------------------

struct CallbackScript {
    // This is the value ScriptedCallback returns. WriteCallbackObject counts 1 or more as
    // delivered bytes and compares that count with the input's Length; 0 or less is a failure that
    // leads to the fallback.
    int32_t result = 0;
    std::string text; // written after "N G obj\n"
    int calls = 0;
    int64_t seekTo = -1; // seek there after writing, then write one byte
    bool seekWorked = false;
};
// A callback is a plain function pointer, so ScriptedCallback cannot capture state; it reads this
// global. Each test resets it before use.
CallbackScript g_script;

int32_t ScriptedCallback(PDFWriter *writer, int32_t num, int32_t gen) {
    ++g_script.calls;
    writer->Printf("%d %d obj%c", num, gen, '\n');
    writer->WriteBytes(g_script.text.data(), g_script.text.size());
    // The callback seeks inside the writer's file and then writes. seekWorked records whether
    // Seek, WriteBytes and Tell all agreed on the new position.
    if (g_script.seekTo >= 0) {
        g_script.seekWorked =
            writer->Seek(g_script.seekTo) && writer->WriteBytes("%", 1) && writer->Tell() == g_script.seekTo + 1;
    }
    return g_script.result;
}

// The image is 1 pixel wide, so Height, Length and the number of data bytes are all equal. The
// /Marker key shows in the output whether the callback's version was kept.
std::string CallbackObject(int length) {
    return "<</Type/XObject/Subtype/Image/Width 1/Height " + std::to_string(length) +
           "/ColorSpace/DeviceGray/BitsPerComponent 8/Length " + std::to_string(length) + "/Marker true>>\nstream\n" +
           std::string(static_cast<size_t>(length), 'A') + "\nendstream\nendobj\n";
}

TEST(GrowthCheckTest, AcceptOrFallBack) {
    const struct {
        const char *label;
        bool preventGrowth;
        int32_t result;
        int written; // bytes of stream data the callback writes
        bool accepted;
    } cases[] = {
        {"equal length, prevent growth", true, 30, 30, true},
        {"shorter, prevent growth", true, 10, 10, true},
        {"one byte longer, prevent growth", true, 31, 31, false},
        {"one byte longer, growth allowed", false, 31, 31, true},
        {"failed", true, -1, 12, false},
        {"failed with growth allowed", false, 0, 12, false},
    };
    for (const auto &c : cases) {
        WriterRun run(SmallDocument());
        run.settings.preventGrowth = c.preventGrowth;
        ObjectTableEntry &e = run.writer->Table().Get(5);
        e.action = actionCallback;
        e.writeCallback = ScriptedCallback;
        g_script = CallbackScript();
        g_script.result = c.result;
        g_script.text = CallbackObject(c.written);
        // A failing callback writes half an object. The expectations below show that TruncateTo
        // removed every byte it wrote.
        if (c.result < 1) {
            g_script.text = "<</Partial"; // a failure in the middle of its object
        }
        ASSERT_TRUE(run.Write()) << c.label;
        // The entry has no fallbackCallback, so a rejection never calls a second writer.
        EXPECT_EQ(g_script.calls, 1) << c.label;
        const std::string obj = ObjectText(run.output, 5);
        if (c.accepted) {
            EXPECT_EQ(obj, "5 0 obj\n" + CallbackObject(c.written)) << c.label;
        } else {
            EXPECT_EQ(run.output.find("/Marker"), std::string::npos) << c.label;
            EXPECT_EQ(run.output.find("Partial"), std::string::npos) << c.label;
            // Object 5 must start directly after object 4's endobj, which shows the rewrite began
            // at the truncation point.
            EXPECT_NE(run.output.find("endobj\n5 0 obj\n<</Type/XObject"), std::string::npos) << c.label;
            // After a rejection the input object is written again with its declared Length set by
            // SetStreamLength, followed by its original 30 bytes.
            EXPECT_NE(obj.find("/Length 30>>\nstream\n" + std::string(30, '\x80') + "endstream"), std::string::npos)
                << c.label;
        }
        ExpectSoundTail(run.output, 6);
        std::string log;
        EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << c.label << "\n" << log;
    }
}

// The Length 6 0 R resolves to a name, so DeclaredLength fails and lengthKnown is false. With
// preventGrowth, acceptance needs a known length, so the input stays. Without it, result 1 is
// accepted.
TEST(GrowthCheckTest, UnusableInputLengthKeepsTheInputObject) {
    // The image's Length is a reference to a name: no comparison possible.
    PdfBuilder b = SmallDocument();
    b.Object(5, "<< /Type /XObject /Subtype /Image /Width 1 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                "/Length 6 0 R >>\nstream\nabcd\nendstream");
    b.Object(6, "/NotANumber");
    for (bool prevent : {true, false}) {
        WriterRun run(b);
        run.settings.preventGrowth = prevent;
        ObjectTableEntry &e = run.writer->Table().Get(5);
        e.action = actionCallback;
        e.writeCallback = ScriptedCallback;
        g_script = CallbackScript();
        g_script.result = 1;
        g_script.text = CallbackObject(1);
        ASSERT_TRUE(run.Write());
        EXPECT_EQ(run.output.find("/Marker") != std::string::npos, !prevent) << prevent;
        // Object 6 is still written as it stands, whichever branch the callback took.
        EXPECT_EQ(ObjectText(run.output, 6), "6 0 obj\n/NotANumber\nendobj\n");
        ExpectSoundTail(run.output, 7);
    }
}

TEST(GrowthCheckTest, MissingCallbackFallsBack) {
    WriterRun run(SmallDocument());
    // No writeCallback is set, so the result is 0 and the input image is written as the fallback.
    run.writer->Table().Get(5).action = actionCallback;
    ASSERT_TRUE(run.Write());
    EXPECT_NE(ObjectText(run.output, 5).find(std::string(30, '\x80')), std::string::npos);
}

TEST(GrowthCheckTest, OffsetBeyondTenDigitsFailsCleanly) {
    // The callback leaves the position past 10^10 bytes (a sparse file), so
    // the next object's offset cannot be written in the table.
    WriterRun run(SmallDocument());
    // Object 3 is a dictionary, not a stream, so its input length is unknown. preventGrowth must
    // be off, or the callback's output would be discarded instead of accepted.
    run.writer->Table().Get(3).action = actionCallback;
    run.writer->Table().Get(3).writeCallback = ScriptedCallback;
    run.settings.preventGrowth = false;
    g_script = CallbackScript();
    g_script.result = 5;
    g_script.text = "<<>>\nendobj\n";
    // After writing its object the callback writes one byte at 10^10. Once it is accepted,
    // WriteCallbackObject seeks to the end, so object 4 gets an offset of 10000000001, which has
    // eleven digits. WriteTail then fails.
    g_script.seekTo = 10000000000LL;
    const std::string path = osseltest::TempPath(".pdf");
    // WriteFile is called directly instead of through run.Write, so the path's absence afterwards
    // can be checked.
    EXPECT_FALSE(run.writer->WriteFile(path.c_str()));
    EXPECT_TRUE(g_script.seekWorked);
    struct stat st;
    // FinishOutput is never reached, so the temporary file is not renamed and CloseOutput(false)
    // removes it. Neither the final nor the temporary name remains.
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_FALSE(LeftoverTempFiles(path));
}

// ---- Trailer --------------------------------------------------------------

TEST(TrailerTest, IncrementalUpdateLosesPrev) {
    PdfBuilder b = SmallDocument();
    b.TrailerExtra("/Info 6 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
    b.Object(6, "<< /Producer (test) >>");
    std::string base = b.Build();
    // The old table's position is read back from the built file so the appended update can name it
    // in Prev.
    const long long prevXref = atoll(base.c_str() + base.rfind("startxref\n") + 10);
    const size_t objPos = base.size();
    base += "6 0 obj\n<< /Producer (updated) >>\nendobj\n";
    const size_t xrefPos = base.size();
    char line[32];
    // Each line must be exactly 20 bytes. The zero-padded ten-digit offset, a five-digit
    // generation, a space after the type letter and the newline together give that.
    snprintf(line, sizeof line, "%010zu 00000 n \n", objPos);
    // The update section has two subsections: object 0 and object 6. Its trailer carries Prev. The
    // reading core follows it, so the new object 6 is the one in force.
    base += std::string("xref\n0 1\n0000000000 65535 f \n6 1\n") + line +
            "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " + std::to_string(prevXref) + " >>\nstartxref\n" +
            std::to_string(xrefPos) + "\n%%EOF\n";
    WriterRun run(base);
    ASSERT_TRUE(run.doc->isOk());
    ASSERT_TRUE(run.Write());
    // Prev is removed and Size stays 7. The ID from the first trailer is absent because the newest
    // trailer, which replaces it, has none.
    EXPECT_EQ(ParseTail(run.output).trailer, "<</Size 7/Root 1 0 R/Info 6 0 R>>");
    EXPECT_EQ(ObjectText(run.output, 6), "6 0 obj\n<</Producer (updated)>>\nendobj\n");
    ExpectSoundTail(run.output, 7);
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

TEST(TrailerTest, HybridInputLosesXRefStm) {
    PdfBuilder b = SmallDocument();
    b.TrailerExtra("/XRefStm XREFPOS /Info 6 0 R");
    b.Object(6, "<< /Producer (test) >>");
    std::string pdf = b.Build();
    // XRefStm points at the classic table (not a stream: the reading core
    // repairs the file when it opens it).
    const std::string xrefPos = std::to_string(pdf.rfind("xref\n0 "));
    // The placeholder is seven characters, so the offset is padded with spaces to seven. This
    // keeps the file's length, and with it every offset the builder computed.
    const std::string padded = xrefPos + std::string(7 - xrefPos.size(), ' ');
    pdf.replace(pdf.find("XREFPOS"), 7, padded);
    WriterRun run(pdf);
    ASSERT_TRUE(run.doc->isOk());
    ASSERT_TRUE(run.doc->getXRef()->getTrailerDict()->getDict()->hasKey("XRefStm"));
    const int count = run.doc->getXRef()->getNumObjects();
    ASSERT_TRUE(run.Write());
    // XRefStm is removed with RemoveKeepingOrder, so Root and Info keep their relative order.
    EXPECT_EQ(ParseTail(run.output).trailer, "<</Size " + std::to_string(count) + "/Root 1 0 R/Info 6 0 R>>");
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

TEST(TrailerTest, CrossReferenceStreamInputKeepsItsEntriesInOrder) {
    PdfBuilder b = SmallDocument();
    b.Object(6, "<< /Producer (test) >>");
    b.TrailerExtra("/Info 6 0 R");
    const std::string plain = osseltest::TempPath(".pdf");
    const std::string packed = osseltest::TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(plain));
    // qpdf rewrites the file with object streams, so the input's trailer is a cross-reference
    // stream dictionary.
    ASSERT_EQ(osseltest::RunCommand("qpdf --object-streams=generate '" + plain + "' '" + packed + "'"), 0);
    WriterRun run(osseltest::ReadFile(packed));
    unlink(plain.c_str());
    unlink(packed.c_str());
    ASSERT_TRUE(run.doc->isOk());
    ASSERT_TRUE(run.doc->getXRef()->isXRefStream());
    std::vector<std::string> keys;
    Dict *trailer = run.doc->getXRef()->getTrailerDict()->getDict();
    for (int i = 0; i < trailer->getLength(); ++i) {
        // Prev is the one key removed, so it is left out of the expected order.
        if (strcmp(trailer->getKey(i), "Prev") != 0) {
            keys.push_back(trailer->getKey(i));
        }
    }
    const int count = run.doc->getXRef()->getNumObjects();
    ASSERT_TRUE(run.Write());
    ExpectSoundTail(run.output, count);
    const std::string text = ParseTail(run.output).trailer;
    size_t pos = 0;
    for (const auto &key : keys) {
        // Searching from just after the previous match checks that the keys appear in the same
        // order as in the input dictionary. Extra keys between them are allowed.
        const size_t at = text.find("/" + key, pos);
        ASSERT_NE(at, std::string::npos) << key << " in " << text;
        pos = at + 1;
    }
    // ExpectSoundTail shows the output uses a classic table. The input stream dictionary's own
    // keys, such as Type XRef, are carried whole into that trailer.
    EXPECT_NE(text.find("/Type/XRef"), std::string::npos);
    EXPECT_NE(text.find("/Size " + std::to_string(count)), std::string::npos);
    EXPECT_EQ(text.find("/Prev"), std::string::npos);
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

// Both kinds of trailer (after a classic table, in a cross-reference
// stream) name an Encrypt dictionary exactly when this output has one: not
// for an encrypted input written decrypted, nor when only a file key was
// set (no Encrypt dictionary was added), and the new one when the output is
// encrypted.
TEST(TrailerTest, EncryptIsWrittenExactlyWhenTheOutputIsEncrypted) {
    PdfBuilder b = SmallDocument();
    const std::string plain = osseltest::TempPath(".pdf");
    const std::string locked = osseltest::TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(plain));
    ASSERT_EQ(osseltest::RunCommand("qpdf --allow-weak-crypto --encrypt user owner 128 --use-aes=n -- '" + plain +
                                    "' '" + locked + "'"),
              0);
    const std::string input = osseltest::ReadFile(locked);
    unlink(plain.c_str());
    unlink(locked.c_str());
    enum class Output { kDecrypted, kEncrypted, kKeyOnly };
    const struct {
        const char *name;
        Output output;
    } cases[] = {
        {"decrypted", Output::kDecrypted},
        {"encrypted", Output::kEncrypted},
        {"file key only", Output::kKeyOnly},
    };
    for (const bool objectStreams : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (objectStreams ? ", cross-reference stream" : ", table"));
            // The owner password opens the RC4-encrypted input. Each case writes the same input
            // with a fresh writer and table.
            WriterRun run(input, "owner");
            ASSERT_TRUE(run.doc->isOk());
            run.settings.objectStreams = objectStreams;
            if (c.output == Output::kEncrypted) {
                // Only SetupEncryption adds an Encrypt dictionary. The trailer must then reference
                // that new object, whose number EncryptObjectNum reports.
                ASSERT_TRUE(run.writer->SetupEncryption(0x3C, 128, "o", "u"));
            } else if (c.output == Output::kKeyOnly) {
                const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
                // With only a file key and no Encrypt dictionary, OutputEncrypted is false for the
                // trailer, so the input's Encrypt must be left out.
                run.writer->SetFileKey(key, sizeof key);
            }
            ASSERT_TRUE(run.Write());
            // The trailer's entries: after "trailer", or in the dictionary of
            // the cross-reference stream.
            std::string trailer;
            if (objectStreams) {
                // In the cross-reference stream form the trailer entries sit in the stream's
                // dictionary. The text from the last "<</Type/XRef" to its stream keyword is
                // taken.
                const size_t from = run.output.rfind("<</Type/XRef");
                ASSERT_NE(from, std::string::npos);
                trailer = run.output.substr(from, run.output.find(">>\nstream", from) - from);
            } else {
                trailer = ParseTail(run.output).trailer;
                ASSERT_FALSE(trailer.empty());
            }
            const size_t at = trailer.find("/Encrypt");
            if (c.output == Output::kEncrypted) {
                ASSERT_NE(at, std::string::npos) << trailer;
                EXPECT_NE(trailer.find("/Encrypt " + std::to_string(run.writer->EncryptObjectNum()) + " 0 R"),
                          std::string::npos)
                    << trailer;
            } else {
                EXPECT_EQ(at, std::string::npos) << trailer;
            }
        }
    }
}

TEST(TrailerTest, EncryptedInputIsWrittenDecryptedWithoutEncrypt) {
    PdfBuilder b = SmallDocument();
    b.Object(6, "<< /Title (Secret title) >>");
    b.TrailerExtra("/Info 6 0 R");
    const std::string plain = osseltest::TempPath(".pdf");
    const std::string locked = osseltest::TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(plain));
    ASSERT_EQ(osseltest::RunCommand("qpdf --allow-weak-crypto --encrypt user owner 128 --use-aes=n -- '" + plain +
                                    "' '" + locked + "'"),
              0);
    WriterRun run(osseltest::ReadFile(locked), "owner");
    unlink(plain.c_str());
    unlink(locked.c_str());
    ASSERT_TRUE(run.doc->isOk());
    ASSERT_TRUE(run.doc->isEncrypted());
    ASSERT_TRUE(run.Write());
    const std::string text = ParseTail(run.output).trailer;
    EXPECT_EQ(text.find("/Encrypt"), std::string::npos) << text;
    // The input's ID is kept, because WriteTrailerEntries copies the input trailer whole except
    // Prev, XRefStm and Encrypt.
    EXPECT_NE(text.find("/ID["), std::string::npos) << text;
    // The Info string comes out as plain text, which shows the document's strings were decrypted
    // while being written.
    EXPECT_NE(run.output.find("(Secret title)"), std::string::npos);
    auto out = OpenDoc(run.outPath);
    ASSERT_TRUE(out->isOk());
    EXPECT_FALSE(out->isEncrypted());
    // The image (renumbered and compressed by qpdf) decodes to its data.
    Page *page = out->getPage(1);
    ASSERT_NE(page, nullptr);
    Object xobjects = page->getResourceDict()->lookup("XObject");
    ASSERT_TRUE(xobjects.isDict());
    Object image = xobjects.dictLookup("Im1");
    ASSERT_TRUE(image.isStream());
    image.getStream()->reset();
    std::string decoded;
    // The stream is read byte by byte after reset. Decoding it whole shows the image data was
    // decrypted, not just relabelled.
    for (int c; (c = image.getStream()->getChar()) != EOF;) {
        decoded += static_cast<char>(c);
    }
    EXPECT_EQ(decoded, std::string(30, '\x80'));
}

// ---- Progress, cancel, atomic output, failures ----------------------------

struct CallbackLog {
    int begins = 0;
    int ends = 0;
    std::vector<double> progress;
    // The default of -1 matches no index, so that log never cancels.
    int cancelAt = -1; // answer 1 to this progress call (0-based)
};

int32_t LogBegin(void *user) {
    static_cast<CallbackLog *>(user)->begins++;
    return 0;
}
int32_t LogEnd(void *user) {
    static_cast<CallbackLog *>(user)->ends++;
    return 0;
}
int32_t LogProgress(void *user, double fraction) {
    auto *log = static_cast<CallbackLog *>(user);
    log->progress.push_back(fraction);
    // This answers 1 at the zero-based call that equals cancelAt. A nonzero answer makes
    // WriteObjectLoop set cancelled_ and stop before the next object.
    return static_cast<int>(log->progress.size()) - 1 == log->cancelAt ? 1 : 0;
}

RunCallbacks RecordFor(CallbackLog &log) {
    RunCallbacks r{};
    r.userData = &log;
    r.begin = LogBegin;
    r.end = LogEnd;
    r.progress = LogProgress;
    return r;
}

bool LeftoverTempFiles(const std::string &finalPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string dir = finalPath.substr(0, slash);
    // This matches the "." + base + "." prefix that OpenOutput gives mkstemp, so any leftover
    // temporary file for this target is found.
    const std::string prefix = "." + finalPath.substr(slash + 1) + ".";
    bool found = false;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
                found = true;
            }
        }
        closedir(d);
    }
    return found;
}

TEST(ProgressTest, ReportsHundredthsAndEndsWithOne) {
    CallbackLog log;
    RunCallbacks record = RecordFor(log);
    WriterRun run(SmallDocument());
    run.settings.callbacks = &record;
    ASSERT_TRUE(run.Write());
    EXPECT_FALSE(run.writer->Cancelled());
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    // 6 entries: step 0.98/6, reported before objects 2 to 5.
    const std::vector<double> expected = {0.16, 0.32, 0.49, 0.65, 1.0};
    ASSERT_EQ(log.progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(log.progress[i], expected[i], 1e-9) << i;
    }
}

TEST(ProgressTest, CancelLeavesNoFileAndKeepsAnExistingOne) {
    // A cancel answered at call 0 stops before object 2, and one at call 3 stops before object 5.
    // In both cases one progress call is logged past cancelAt.
    for (int cancelAt : {0, 3}) {
        CallbackLog log;
        log.cancelAt = cancelAt;
        RunCallbacks record = RecordFor(log);
        WriterRun run(SmallDocument());
        run.settings.callbacks = &record;
        const std::string path = osseltest::TempPath(".pdf");
        {
            FILE *f = fopen(path.c_str(), "wb");
            fputs("OLD CONTENT", f);
            fclose(f);
        }
        EXPECT_FALSE(run.Write(path)) << cancelAt;
        EXPECT_TRUE(run.writer->Cancelled());
        // The cancelled run wrote only to the temporary file, which CloseOutput(false) removed, so
        // the old content is still there.
        EXPECT_EQ(run.output, "OLD CONTENT") << cancelAt;
        EXPECT_EQ(log.begins, 1);
        // A cancel fails inside WriteFile's try block, so ReportEnd still runs exactly once.
        EXPECT_EQ(log.ends, 1);
        EXPECT_EQ(log.progress.size(), static_cast<size_t>(cancelAt + 1));
        EXPECT_FALSE(LeftoverTempFiles(path));

        // Cancelled without an existing file: nothing at the path.
        CallbackLog log2;
        log2.cancelAt = cancelAt;
        RunCallbacks record2 = RecordFor(log2);
        WriterRun run2(SmallDocument());
        run2.settings.callbacks = &record2;
        const std::string fresh = osseltest::TempPath(".pdf");
        EXPECT_FALSE(run2.Write(fresh));
        struct stat st;
        EXPECT_NE(stat(fresh.c_str(), &st), 0);
        EXPECT_FALSE(LeftoverTempFiles(fresh));
    }
}

TEST(AtomicOutputTest, SuccessReplacesAnExistingFileKeepingItsMode) {
    WriterRun run(SmallDocument());
    const std::string path = osseltest::TempPath(".pdf");
    {
        FILE *f = fopen(path.c_str(), "wb");
        fputs("OLD CONTENT", f);
        fclose(f);
        // OpenOutput reads these mode bits with stat and applies them to the temporary file with
        // fchmod before the rename.
        chmod(path.c_str(), 0640);
    }
    ASSERT_TRUE(run.Write(path));
    EXPECT_EQ(run.output.substr(0, 8), "%PDF-1.4");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(LeftoverTempFiles(path));
}

TEST(AtomicOutputTest, UncreatableOutputFailsAtOnce) {
    CallbackLog log;
    RunCallbacks record = RecordFor(log);
    WriterRun run(SmallDocument());
    run.settings.callbacks = &record;
    const std::string path = osseltest::TempPath("-missing-folder/out.pdf");
    EXPECT_FALSE(run.writer->WriteFile(path.c_str()));
    EXPECT_EQ(log.begins, 1);
    // OpenOutput fails before the try block, and WriteFile returns without calling ReportEnd:
    // begin is logged but end is not.
    EXPECT_EQ(log.ends, 0);
    EXPECT_TRUE(log.progress.empty());
    // An empty path is refused at once by OpenOutput.
    EXPECT_FALSE(run.writer->WriteFile(""));
}

TEST(AtomicOutputTest, ReadOnlyFolderFails) {
    if (geteuid() == 0) {
        // Root can create files in a 0555 folder, so mkstemp would succeed and the test could not
        // fail as it should.
        GTEST_SKIP() << "running as root: folder permissions do not apply";
    }
    const std::string dir = osseltest::TempPath("-readonly");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/out.pdf";
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("OLD CONTENT", f);
        fclose(f);
    }
    // mkstemp cannot create the temporary file beside out.pdf, so WriteFile fails and the existing
    // file keeps its content.
    chmod(dir.c_str(), 0555);
    WriterRun run(SmallDocument());
    EXPECT_FALSE(run.writer->WriteFile(path.c_str()));
    // Write permission comes back before the checks so the file and folder can be removed even if
    // an expectation fails.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(osseltest::ReadFile(path), "OLD CONTENT");
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(AtomicOutputTest, WriteErrorsAreFailures) {
    // A device that reports a full disk on every write.
    struct stat st;
    // This device is not a regular file, so OpenOutput opens it directly, with no temporary file
    // or rename. Its write errors must still make WriteFile return false.
    if (stat("/dev/full", &st) == 0) {
        WriterRun run(SmallDocument());
        EXPECT_FALSE(run.writer->WriteFile("/dev/full"));
        ASSERT_EQ(stat("/dev/full", &st), 0);
        // The device is still a character device afterwards, so nothing renamed a file over it.
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    // A regular file that cannot grow beyond 200 bytes (as on a full disk):
    // fails, the existing file is untouched, no temporary file is left.
    WriterRun run(SmallDocument());
    const std::string path = osseltest::TempPath(".pdf");
    {
        FILE *f = fopen(path.c_str(), "wb");
        fputs("OLD CONTENT", f);
        fclose(f);
    }
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, and the writer sees it as a failed write.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = run.writer->WriteFile(path.c_str());
    // The limit and the signal handler are restored before any expectation, so a failure here
    // cannot limit later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(osseltest::ReadFile(path), "OLD CONTENT");
    EXPECT_FALSE(LeftoverTempFiles(path));
    unlink(path.c_str());
}

TEST(AtomicOutputTest, WritesThroughASymbolicLink) {
    WriterRun run(SmallDocument());
    const std::string target = osseltest::TempPath(".pdf");
    const std::string link = osseltest::TempPath(".pdf");
    {
        FILE *f = fopen(target.c_str(), "wb");
        fputs("OLD", f);
        fclose(f);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // OpenOutput resolves the link with realpath and creates the temporary file in the target's
    // folder. The rename then replaces the target and leaves the link itself in place.
    ASSERT_TRUE(run.writer->WriteFile(link.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(osseltest::ReadFile(target).substr(0, 8), "%PDF-1.4");
    unlink(link.c_str());
    unlink(target.c_str());
}

TEST(CorpusTest, RealFilesComeOutValid) {
    const std::string dir = osseltest::CorpusDir();
    const struct {
        const char *name;
        const char *password;
        // qpdf exits with 3 when it only warns. An input whose damage carries into the output can
        // be listed with 3 instead of 0.
        int qpdfStatus; // 0: clean; 3: the input's own damage leaves warnings
    } files[] = {{"pdfbox-ccitt4-cib-test.pdf", nullptr, 0},
                 {"qpdf-image-streams-small.pdf", nullptr, 0},
                 {"pike-jbig2global.pdf", nullptr, 0},
                 {"qpdf-encrypted-with-images.pdf", nullptr, 0},
                 {"qpdf-nontrivial-crypt-filter.pdf", "asdfqwer", 0},
                 // Damaged, with an information dictionary that repeats keys:
                 // written once each, the output is clean.
                 {"qpdf-issue-202.pdf", nullptr, 0}};
    int ran = 0;
    for (const auto &file : files) {
        const char *name = file.name;
        const std::string path = dir + "/" + name;
        struct stat st;
        // Missing corpus files are skipped one by one. The test is skipped only when none of them
        // was found.
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        ++ran;
        WriterRun run(osseltest::ReadFile(path), file.password);
        if (!run.doc->isOk()) {
            ADD_FAILURE() << name << " does not open";
            continue;
        }
        ASSERT_TRUE(run.Write()) << name;
        std::string log;
        EXPECT_EQ(QpdfStatus(run.outPath, &log), file.qpdfStatus) << name << "\n" << log;
        auto out = OpenDoc(run.outPath);
        ASSERT_TRUE(out->isOk()) << name;
        // The encrypted inputs are opened with their password and written without output
        // encryption, so every output must open unencrypted with the same page count.
        EXPECT_FALSE(out->isEncrypted()) << name;
        EXPECT_EQ(out->getNumPages(), run.doc->getNumPages()) << name;
    }
    if (ran == 0) {
        GTEST_SKIP() << "corpus not found at " << dir;
    }
}

} // namespace
