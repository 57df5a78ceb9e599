// Duplicate streams: whole runs through the exported optimizer over crafted
// documents holding two streams that are not images; the output is read
// back with qpdf. Equal streams are stored once and every reference names
// the kept one; a stream that differs in one byte or one dictionary entry
// stays apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimize_run_test_util.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

// Each case fixes the dictionary body and data of objects 20 and 21, extra plain objects they may
// reference, and whether object 21 is expected to be redirected to object 20.
struct StreamCase {
    const char *name;
    std::string dictA, dataA; // object 20
    std::string dictB, dataB; // object 21
    // Pairs of object number and body, written as ordinary objects; the two dictionaries reach
    // their resources or alternates through these.
    std::vector<std::pair<int, std::string>> extra;
    bool merged;
};

// The explicit lengths keep embedded control and zero bytes: built from a bare literal, the font
// data would stop at its first zero byte.
const std::string kProfile = std::string("ICC profile bytes \x01\x02\x03", 21) + std::string(400, 'p');
const std::string kFont = std::string("\x00\x01\x00\x00", 4) + std::string(300, 'g') + "glyf";
const std::string kForm = "q 1 0 0 1 0 0 cm 0 0 50 50 re f Q";

std::vector<StreamCase> Cases() {
    // Index 100 falls in the run of filler, so the copy keeps the same length but differs in
    // content.
    std::string oneByte = kProfile;
    oneByte[100] = 'q';
    // The deflated copy still merges because plain filters are compared decoded; Length1 is not an
    // encoding entry, so a different value keeps the font programs apart.
    return {
        {"IccProfilesEqual", "/N 3", kProfile, "/N 3", kProfile, {}, true},
        {"IccProfilesEqualOnceDeflated", "/N 3", kProfile, "/N 3 /Filter /FlateDecode", Deflate(kProfile), {}, true},
        {"IccProfilesOneByteApart", "/N 3", kProfile, "/N 3", oneByte, {}, false},
        {"IccProfilesOneEntryApart", "/N 3", kProfile, "/N 3 /Alternate /DeviceRGB", kProfile, {}, false},
        {"IccProfilesAlternateByReference",
         "/N 3 /Alternate 30 0 R",
         kProfile,
         "/N 3 /Alternate 31 0 R",
         kProfile,
         {{30, "/DeviceRGB"}, {31, "/DeviceRGB"}},
         true},
        {"FontProgramsEqual", "/Length1 308", kFont, "/Length1 308", kFont, {}, true},
        {"FontProgramsLength1Apart", "/Length1 308", kFont, "/Length1 309", kFont, {}, false},
        {"FormsWithEqualResourcesBehindReferences",
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources 30 0 R",
         kForm,
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources 31 0 R",
         kForm,
         {{30, "<< /ExtGState << /G 32 0 R >> >>"},
          {31, "<< /ExtGState << /G 33 0 R >> >>"},
          {32, "<< /Type /ExtGState /CA 0.5 >>"},
          {33, "<< /Type /ExtGState /CA 0.5 >>"}},
         true},
        {"FormsWithResourcesOneValueApart",
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources 30 0 R",
         kForm,
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources 31 0 R",
         kForm,
         {{30, "<< /ExtGState << /G 32 0 R >> >>"},
          {31, "<< /ExtGState << /G 33 0 R >> >>"},
          {32, "<< /Type /ExtGState /CA 0.5 >>"},
          {33, "<< /Type /ExtGState /CA 0.6 >>"}},
         false},
        // Each form's resources name the form itself: the comparison meets
        // the pair again and ends.
        {"FormsDrawingThemselves",
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /XObject << /X 20 0 R >> >>",
         kForm,
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /XObject << /X 21 0 R >> >>",
         kForm,
         {},
         true},
        // The two forms name each other through their resources.
        {"FormsNamingEachOther",
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources 30 0 R",
         kForm,
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources 31 0 R",
         kForm,
         {{30, "<< /XObject << /X 21 0 R >> >>"}, {31, "<< /XObject << /X 20 0 R >> >>"}},
         true},
        {"FormsOneBBoxApart",
         "/Type /XObject /Subtype /Form /BBox [0 0 50 50]",
         kForm,
         "/Type /XObject /Subtype /Form /BBox [0 0 50 51]",
         kForm,
         {},
         false},
    };
}

class DuplicateStreams : public OptimizeRun, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DuplicateStreams, EqualOnesAreStoredOnce) {
    // The case comes from Cases() through the parameterized suite below.
    const StreamCase &c = GetParam();
    // Object 9 names both streams; the page names them again.
    PdfBuilder b = PdfBuilder::SimplePage("q 10 0 0 10 0 0 cm Q", "/Properties << /A 20 0 R /B 21 0 R >>");
    // The catalog names object 9 so that the array, and the references it holds to both streams,
    // reach the output and can be read back.
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>");
    b.Object(9, "[20 0 R 21 0 R]");
    b.Stream(20, c.dictA, c.dataA);
    b.Stream(21, c.dictB, c.dataB);
    for (const auto &[num, body] : c.extra)
        b.Object(num, body);
    // Object streams are turned off for this run.
    Set("RemoveDuplicateStreams", "true");
    Set("ObjectStreams", "false");
    // A .json suffix selects the JSON report, whose text is searched for the merge note.
    const std::string report = TempPath(".json");
    Set("report", report.c_str());
    ASSERT_EQ(Run(b), 0);
    const std::string json = ReadFile(report);
    // The note for object 21 naming object 20 must appear exactly when the case expects a merge.
    EXPECT_EQ(json.find("{\"object\": 21, \"detail\": \"stream stored once as object 20\"}") != std::string::npos,
              c.merged)
        << json;
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    // After redirection, no reference in the output may name an object that was not written.
    EXPECT_TRUE(out.dangling.empty());
    EXPECT_TRUE(out.Has(20));
    EXPECT_EQ(out.Has(21), !c.merged);
    // When merged, both entries of the array in object 9 name object 20; otherwise each stream
    // keeps its own number.
    const std::string both = c.merged ? "[\"20 0 R\",\"20 0 R\"]" : "[\"20 0 R\",\"21 0 R\"]";
    EXPECT_NE(out.Of(9).find(both), std::string::npos) << out.Of(9);
    // One verbose message per merged stream, so a merge gives exactly one and a kept pair gives
    // none.
    const std::vector<std::string> said = Messages("Removing duplicate stream obj 21 (dup of 20)");
    EXPECT_EQ(said.size(), c.merged ? 1u : 0u);
    std::string log;
    // qpdf must accept the written file without errors.
    EXPECT_EQ(QpdfCheckStatus(out_, &log), 0) << log;
}

// The test name suffix is the case's name, so a failure points at one case.
INSTANTIATE_TEST_SUITE_P(Cases, DuplicateStreams, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StreamCase> &i) { return std::string(i.param.name); });

class DuplicateStreamRuns : public OptimizeRun {};

// Off by default: equal streams stay apart.
TEST_F(DuplicateStreamRuns, OffByDefault) {
    // RemoveDuplicateStreams is not set here, so the default applies.
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>");
    b.Object(9, "[20 0 R 21 0 R]");
    b.Stream(20, "/N 3", kProfile);
    b.Stream(21, "/N 3", kProfile);
    ASSERT_EQ(Run(b), 0);
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    EXPECT_TRUE(out.Has(20));
    EXPECT_TRUE(out.Has(21));
}

// Forms drawn on the page render the same after merging.
TEST_F(DuplicateStreamRuns, MergedFormsRenderAlike) {
    // Form A is drawn at the origin and form B shifted 60 units right, so both are visible in the
    // rendering.
    PdfBuilder b = PdfBuilder::SimplePage("q /A Do Q q 1 0 0 1 60 0 cm /B Do Q", "/XObject << /A 20 0 R /B 21 0 R >>");
    // Both forms share one dictionary text and one graphics state object, so they are equal and
    // object 21 is merged into 20.
    const std::string form =
        "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /ExtGState << /G 30 0 R >> >>";
    b.Stream(20, form, "/G gs 0 0 1 rg 0 0 50 50 re f");
    b.Stream(21, form, "/G gs 0 0 1 rg 0 0 50 50 re f");
    b.Object(30, "<< /Type /ExtGState /ca 0.5 >>");
    Set("RemoveDuplicateStreams", "true");
    ASSERT_EQ(Run(b), 0);
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    EXPECT_FALSE(out.Has(21));
    std::string a, c;
    // pdftoppm renders every page at 30 dpi and md5sum hashes the pixel output; equal hashes for
    // input and output mean the merge left the drawing unchanged.
    ASSERT_EQ(RunCommand("pdftoppm -r 30 " + ShellQuote(in_) + " | md5sum", &a), 0);
    ASSERT_EQ(RunCommand("pdftoppm -r 30 " + ShellQuote(out_) + " | md5sum", &c), 0);
    EXPECT_EQ(a, c);
}

} // namespace
