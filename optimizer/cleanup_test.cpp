// Document cleanup, run through the exported optimizer on crafted documents.
// Outputs are read back with qpdf (object list and references), qpdf --check
// and pdftoppm: removed objects must be gone, kept data must be whole, and
// no written reference may name an object that is not written.
#include "cleanup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "optimize_run_test_util.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

// A 2 by 2 gray image at 8 bits per component needs 2 × 2 × 1 = 4 bytes of data, which is what
// every image stream here carries.
const std::string kGrayImage = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8";

// 1 catalog (with catalogExtra), 2 pages, 3 page (with pageExtra) drawing
// image 5 (/Im1) from its content 4. Numbers from 6 are the case's own.
PdfBuilder BaseDocument(const std::string &catalogExtra, const std::string &pageExtra) {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R >> >> "
                "/Contents 4 0 R " +
                    pageExtra + " >>");
    // The content scales the image to 100 by 100 points at (50, 50), so a missing or changed image
    // 5 changes the render.
    b.Stream(4, "", "q 100 0 0 100 50 50 cm /Im1 Do Q");
    b.Stream(5, kGrayImage, std::string("\x10\x80\xc0\xf0", 4));
    return b;
}

// Renders page 1 at 20 dpi; empty when it cannot be rendered.
std::string Render(const std::string &path) {
    // pdftoppm with -singlefile writes the page to the prefix plus ".ppm"; a non-zero exit gives
    // the empty string, which callers treat as failure.
    const std::string prefix = TempPath(".render");
    if (RunCommand("pdftoppm -r 20 -singlefile " + ShellQuote(path) + " " + ShellQuote(prefix) + " >/dev/null 2>&1") !=
        0)
        return {};
    std::string image = ReadFile(prefix + ".ppm");
    // The image file is removed once read; its bytes are compared in memory.
    std::remove((prefix + ".ppm").c_str());
    return image;
}

// What every output must be: accepted by qpdf, every reference resolving.
void ExpectSoundOutput(const std::string &path, const OutputObjects &objects) {
    const int check = QpdfCheckStatus(path);
    // qpdf --check exits 0 when clean and 3 when it only warns; both are accepted.
    EXPECT_TRUE(check == 0 || check == 3) << "qpdf --check " << check;
    ASSERT_TRUE(objects.read) << "qpdf cannot read " << path;
    // Each dangling reference is its own failure, so all of them show at once.
    for (const std::string &d : objects.dangling)
        ADD_FAILURE() << "reference to an object that is not written: " << d;
}

struct CleanupCase {
    const char *name;
    // Split on whitespace and each name set to "true"; an empty string sets no option.
    const char *options; // options set to true, separated by blanks
    std::string catalogExtra;
    std::string pageExtra;
    // A "stream:" body becomes a stream with that dictionary and four bytes of data; any other
    // body is the object itself.
    std::vector<std::pair<int, std::string>> objects; // number, body ("stream:" prefix: a stream's dictionary)
    // Object numbers that must be absent from the output, then those that must be present.
    std::vector<int> removed;
    std::vector<int> kept;
    std::vector<std::string> reports;    // the "Removed ..." messages, in order
    std::string catalogLacks, pageLacks; // keys the written catalog / page must not hold
};

// gtest prints a case by its name in failure messages.
void PrintTo(const CleanupCase &c, std::ostream *os) { *os << c.name; }

// MetadataWrittenDirectly keeps everything, since only referenced catalog items are removed;
// EnfocusKeepsThePageItNames needs the walk to skip /P; CatalogItemsInOrder lists its keys against
// the order of the reports, and only /JT is checked as gone from the catalog.
const CleanupCase kCases[] = {
    {"MetadataByReference",
     "RemoveMetadata",
     "/Metadata 6 0 R",
     "",
     {{6, "stream:/Type /Metadata /Subtype /XML /Source 7 0 R"}, {7, "(source)"}},
     {6, 7},
     {},
     {"Removed XMP metadata\n"},
     "/Metadata",
     ""},
    {"MetadataWrittenDirectly",
     "RemoveMetadata",
     "/Metadata << /Type /Metadata /Note 6 0 R >>",
     "",
     {{6, "(note)"}},
     {},
     {6},
     {},
     "",
     ""},
    {"EnfocusKeepsThePageItNames",
     "RemoveMetadata",
     "/FICL:Enfocus 6 0 R",
     "",
     {{6, "<< /P 3 0 R /Data 7 0 R >>"}, {7, "stream:/Kind /Private"}},
     {6, 7},
     {3},
     {"Removed Enfocus private data\n"},
     "/FICL:Enfocus",
     ""},
    {"CatalogItemsInOrder",
     "RemoveMetadata",
     "/JT 8 0 R /Metadata 7 0 R /FICL:Enfocus 6 0 R",
     "",
     {{6, "<< /Data (x) >>"}, {7, "stream:/Type /Metadata"}, {8, "<< /Ticket (t) >>"}},
     {6, 7, 8},
     {},
     {"Removed Enfocus private data\n", "Removed XMP metadata\n", "Removed Jobticket\n"},
     "/JT",
     ""},
    // Illustrator data naming the page's own image: the image stays.
    {"IllustratorDataSharingThePageImage",
     "RemovePieceInfo",
     "",
     "/PieceInfo << /Illustrator << /Private 6 0 R >> >>",
     {{6, "<< /AIPrivateData1 7 0 R /Images [5 0 R] >>"}, {7, "stream:/Kind /AIPrivate"}},
     {6, 7},
     {5},
     {"Removed Illustrator edit data\n", "Removed PieceInfo data\n"},
     "",
     "/PieceInfo"},
    // The Photoshop walk passes over /XObject and /CompositeImage at every
    // level: image 8 is named only there and is still written.
    {"PhotoshopSkipKeys",
     "RemovePieceInfo",
     "",
     "/PieceInfo << /AdobePhotoshop << /Private 6 0 R /XObject << /Layer 8 0 R >> >> >>",
     {{6, "<< /Data 7 0 R /CompositeImage 9 0 R >>"},
      {7, "stream:/Kind /PSPrivate"},
      {8, "stream:" + kGrayImage},
      {9, "stream:" + kGrayImage}},
     {6, 7},
     {8, 9},
     {"Removed Photoshop edit data\n", "Removed PieceInfo data\n"},
     "",
     "/PieceInfo"},
    {"PieceInfoOfAnotherApplication",
     "RemovePieceInfo",
     "",
     "/PieceInfo << /Other << /Data 6 0 R >> >>",
     {{6, "stream:/Kind /Other"}},
     {},
     {6},
     {"Removed PieceInfo data\n"},
     "",
     "/PieceInfo"},
    {"PieceInfoByReference",
     "RemovePieceInfo",
     "",
     "/PieceInfo 6 0 R",
     {{6, "<< /Illustrator << /Private 7 0 R >> >>"}, {7, "(private)"}},
     {},
     {6, 7},
     {"Removed PieceInfo data\n"},
     "",
     "/PieceInfo"},
    {"Thumbnail",
     "RemoveThumbnails",
     "",
     "/Thumb 6 0 R",
     {{6, "stream:" + kGrayImage}},
     {6},
     {},
     {"Removed Thumbnails\n"},
     "",
     "/Thumb"},
    // Cyclic data ends the walk.
    {"CyclicThumbnail",
     "RemoveThumbnails",
     "",
     "/Thumb 6 0 R",
     {{6, "stream:" + kGrayImage + " /Next 7 0 R"}, {7, "<< /Back 6 0 R /Self 7 0 R /Next [7 0 R 6 0 R] >>"}},
     {6, 7},
     {},
     {"Removed Thumbnails\n"},
     "",
     "/Thumb"},
    // A colour space shared by the thumbnail and a dictionary the catalog
    // keeps is still written.
    {"ThumbnailSharingWithAKeptObject",
     "RemoveThumbnails",
     "/Extra 8 0 R",
     "/Thumb 6 0 R",
     {{6, "stream:/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace 7 0 R"},
      {7, "[/Indexed /DeviceRGB 0 <000000>]"},
      {8, "<< /Shared 7 0 R >>"}},
     {6},
     {7, 8},
     {"Removed Thumbnails\n"},
     "",
     "/Thumb"},
    {"EverythingOff",
     "",
     "/Metadata 6 0 R",
     "/Thumb 7 0 R /PieceInfo << /Illustrator << /P 8 0 R >> >>",
     {{6, "stream:/Type /Metadata"}, {7, "stream:" + kGrayImage}, {8, "(p)"}},
     {},
     {6, 7, 8},
     {},
     "",
     ""},
};

// In IllustratorDataSharingThePageImage image 5 is freed by the walk and given back because page 3
// still names it; in ThumbnailSharingWithAKeptObject colour space 7 comes back through dictionary
// 8, reached from the catalog's /Extra; PieceInfoByReference only unlinks the reference, so 6 and
// 7 stay.
class Cleanup : public OptimizeRun, public ::testing::WithParamInterface<CleanupCase> {};

// Builds the base document with the case's extras and objects, runs the optimizer, then checks the
// reports, the objects written, the keys gone and the rendered page.
TEST_P(Cleanup, RemovesWhatItShouldAndNothingElse) {
    const CleanupCase &c = GetParam();
    std::istringstream options(c.options);
    for (std::string name; options >> name;)
        Set(name.c_str(), "true");
    PdfBuilder b = BaseDocument(c.catalogExtra, c.pageExtra);
    for (const auto &[num, body] : c.objects) {
        // rfind from position 0 tests the prefix; substr(7) drops the seven characters of
        // "stream:".
        if (body.rfind("stream:", 0) == 0)
            b.Stream(num, body.substr(7), std::string(4, '\x40'));
        else
            b.Object(num, body);
    }
    ASSERT_EQ(Run(b), 0);
    // The reports must match exactly in text and order, newline included.
    EXPECT_EQ(Messages("Removed"), c.reports);

    OutputObjects out = ReadOutputObjects(out_);
    ExpectSoundOutput(out_, out);
    for (int num : c.removed)
        EXPECT_FALSE(out.Has(num)) << "object " << num << " is still written";
    for (int num : c.kept)
        EXPECT_TRUE(out.Has(num)) << "object " << num << " is not written";
    // The base document's five objects are written in every case, whatever was freed on the way.
    for (int num : {1, 2, 3, 4, 5})
        EXPECT_TRUE(out.Has(num)) << "object " << num << " is not written";
    if (!c.catalogLacks.empty()) {
        // The key is searched with its quotes, as keys appear in the object text read back, so a
        // longer key that starts with it does not match.
        EXPECT_EQ(out.Of(1).find("\"" + c.catalogLacks + "\""), std::string::npos) << out.Of(1);
    }
    if (!c.pageLacks.empty()) {
        EXPECT_EQ(out.Of(3).find("\"" + c.pageLacks + "\""), std::string::npos) << out.Of(3);
    }
    // The page must keep its contents reference after keys were removed from it.
    EXPECT_NE(out.Of(3).find("\"/Contents\":\"4 0 R\""), std::string::npos) << out.Of(3);

    // The input must render, and the output must render to the same bytes: removed data must not
    // change the page.
    const std::string before = Render(in_);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(Render(out_) == before) << "the page renders differently";
}

INSTANTIATE_TEST_SUITE_P(Cases, Cleanup, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CleanupCase> &i) { return std::string(i.param.name); });

// The answers to the reports: the latest one decides; the answers to the
// Illustrator and Photoshop notes are not used.
struct StopCase {
    const char *name;
    // Maps a message, newline included, to the answer the callback gives it; result is the run's
    // expected return value.
    std::map<std::string, int32_t> answers;
    int result;
};

class CleanupStop : public OptimizeRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CleanupStop, LatestAnswerDecides) {
    const StopCase &c = GetParam();
    // With all three options on, the reports come in a fixed order: the catalog's first, then the
    // page's Illustrator note, /PieceInfo and /Thumb.
    Set("RemoveMetadata", "true");
    Set("RemoveThumbnails", "true");
    Set("RemovePieceInfo", "true");
    log_.answers = c.answers;
    PdfBuilder b = BaseDocument("/Metadata 6 0 R", "/PieceInfo << /Illustrator << /P 8 0 R >> >> /Thumb 7 0 R");
    b.Stream(6, "/Type /Metadata", "<x/>");
    b.Stream(7, kGrayImage, std::string(4, '\x40'));
    b.Object(8, "(private)");
    EXPECT_EQ(Run(b), c.result);
    std::vector<std::string> expected = {"Removed XMP metadata\n", "Removed Illustrator edit data\n",
                                         "Removed PieceInfo data\n", "Removed Thumbnails\n"};
    EXPECT_EQ(Messages("Removed"), expected);
    // No output is written exactly when the run stops.
    EXPECT_EQ(ReadFile(out_).empty(), c.result != 0);
}

// StopThenGoOn and PieceInfoStopThenGoOn ask to stop at one report and are overruled by a later
// report; StopAtTheLast asks at the last report, so the run stops with 2;
// IllustratorNoteAnswerUnused shows the note's answer is dropped.
const StopCase kStopCases[] = {
    {"StopThenGoOn", {{"Removed XMP metadata\n", 1}}, 0},
    {"StopAtTheLast", {{"Removed Thumbnails\n", 1}}, 2},
    {"IllustratorNoteAnswerUnused", {{"Removed Illustrator edit data\n", 1}}, 0},
    {"PieceInfoStopThenGoOn", {{"Removed PieceInfo data\n", 1}}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CleanupStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase> &i) { return std::string(i.param.name); });

// TrueType font programs. Font 6 with descriptor 7 and program 8; the case
// may add a second font 9 with descriptor 10.
struct FontCase {
    const char *name;
    const char *option;
    std::string font;       // entries of font 6 besides /Type /Subtype /FontDescriptor
    std::string descriptor; // descriptor 7 ("" for one written inside the font)
    bool secondFont;        // font 9 (GHIJKL+Arial), descriptor 10 sharing program 8
    bool programWritten;
    std::string fontHas, descriptorHas; // texts the written font 6 / descriptor 7 must hold
    // Text the written descriptor 7 must not hold; empty means no check.
    std::string descriptorLacks;
};

void PrintTo(const FontCase &c, std::ostream *os) { *os << c.name; }

// Fixed descriptor entries shared by every descriptor the cases build.
const std::string kDescriptor = "/Type /FontDescriptor /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                                "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80";

// SubsetBaseFont strips the subset tag from both names and drops the program;
// SubsetBaseFontMappedByToUnicodeOnly has no /Encoding but a /ToUnicode stream, so everything
// stays; the Symbol cases show that only RemoveAllFonts reaches a font outside the 13 base names.
const FontCase kFontCases[] = {
    {"SubsetBaseFont", "RemoveBase14Fonts", "/BaseFont /ABCDEF+Helvetica /Encoding /WinAnsiEncoding",
     "/FontName /ABCDEF+Helvetica", false, false, "\"/BaseFont\":\"/Helvetica\"", "\"/FontName\":\"/Helvetica\"",
     "/FontFile2"},
    {"SubsetBaseFontMappedByToUnicodeOnly", "RemoveBase14Fonts", "/BaseFont /ABCDEF+Helvetica /ToUnicode 11 0 R",
     "/FontName /ABCDEF+Helvetica", false, true, "\"/BaseFont\":\"/ABCDEF+Helvetica\"", "\"/FontFile2\":\"8 0 R\"", ""},
    {"BaseFontWithoutSubsetTag", "RemoveBase14Fonts", "/BaseFont /Times-Bold /Encoding /WinAnsiEncoding",
     "/FontName /Times-Bold", false, false, "\"/BaseFont\":\"/Times-Bold\"", "\"/FontName\":\"/Times-Bold\"",
     "/FontFile2"},
    {"SymbolIsNoBaseFont", "RemoveBase14Fonts", "/BaseFont /Symbol /Encoding /WinAnsiEncoding", "/FontName /Symbol",
     false, true, "\"/BaseFont\":\"/Symbol\"", "\"/FontFile2\":\"8 0 R\"", ""},
    {"SymbolWithAllFonts", "RemoveAllFonts", "/BaseFont /Symbol /Encoding /WinAnsiEncoding", "/FontName /Symbol", false,
     false, "\"/BaseFont\":\"/Symbol\"", "\"/FontName\":\"/Symbol\"", "/FontFile2"},
    // The second font still uses the program: it stays written, and the
    // second descriptor is left as it was.
    {"ProgramSharedByTwoFonts", "RemoveBase14Fonts", "/BaseFont /ABCDEF+Helvetica /Encoding /WinAnsiEncoding",
     "/FontName /ABCDEF+Helvetica", true, true, "\"/BaseFont\":\"/Helvetica\"", "\"/FontName\":\"/Helvetica\"",
     "/FontFile2"},
    // A descriptor written inside the font travels with the stored font.
    {"DescriptorInsideTheFont", "RemoveBase14Fonts", "/BaseFont /ABCDEF+Courier /Encoding /WinAnsiEncoding", "", false,
     false, "\"/FontName\":\"/Courier\"", "", ""},
};

class FontPrograms : public OptimizeRun, public ::testing::WithParamInterface<FontCase> {};

// One page using font 6 as /F1, and font 9 as /F2 when asked; the case's option decides which
// fonts lose their program.
TEST_P(FontPrograms, RemovesTrueTypePrograms) {
    const FontCase &c = GetParam();
    Set(c.option, "true");
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 6 0 R ") +
                    (c.secondFont ? "/F2 9 0 R " : "") + ">> >> /Contents 4 0 R >>");
    b.Stream(4, "", "BT /F1 12 Tf 10 10 Td (A) Tj ET");
    const std::string descriptorEntry =
        c.descriptor.empty() ? "/FontDescriptor << " + kDescriptor + " /FontName /ABCDEF+Courier /FontFile2 8 0 R >>"
                             : "/FontDescriptor 7 0 R";
    b.Object(6, "<< /Type /Font /Subtype /TrueType /FirstChar 65 /LastChar 65 /Widths [600] " + c.font + " " +
                    descriptorEntry + " >>");
    if (!c.descriptor.empty())
        b.Object(7, "<< " + kDescriptor + " " + c.descriptor + " /FontFile2 8 0 R >>");
    // Program 8 has four bytes of data, matching its /Length1.
    b.Stream(8, "/Length1 4", "true");
    if (c.secondFont) {
        // Arial is not a base font, so RemoveBase14Fonts leaves font 9 and descriptor 10 alone
        // while descriptor 10 still names program 8; that reference is what brings 8 back.
        b.Object(9, "<< /Type /Font /Subtype /TrueType /BaseFont /GHIJKL+Arial /Encoding /WinAnsiEncoding "
                    "/FirstChar 65 /LastChar 65 /Widths [600] /FontDescriptor 10 0 R >>");
        b.Object(10, "<< " + kDescriptor + " /FontName /GHIJKL+Arial /FontFile2 8 0 R >>");
    }
    // Stream 11 is the /ToUnicode map of the case that names it; otherwise nothing refers to it.
    b.Stream(11, "", "/CIDInit /ProcSet findresource begin end");
    ASSERT_EQ(Run(b), 0);
    // Font removal must send no report at all.
    EXPECT_TRUE(Messages("Removed").empty()) << "font removal reports nothing";

    OutputObjects out = ReadOutputObjects(out_);
    ExpectSoundOutput(out_, out);
    // The program is written exactly when the case expects it.
    EXPECT_EQ(out.Has(8), c.programWritten);
    EXPECT_NE(out.Of(6).find(c.fontHas), std::string::npos) << out.Of(6);
    if (!c.descriptor.empty()) {
        EXPECT_NE(out.Of(7).find(c.descriptorHas), std::string::npos) << out.Of(7);
        if (!c.descriptorLacks.empty()) {
            EXPECT_EQ(out.Of(7).find(c.descriptorLacks), std::string::npos) << out.Of(7);
        }
    } else {
        // For a descriptor inside the font, the stored font must not hold /FontFile2 anywhere.
        EXPECT_EQ(out.Of(6).find("/FontFile2"), std::string::npos) << out.Of(6);
    }
    if (c.secondFont) {
        // The descriptor of the untouched second font still names program 8 and keeps its
        // subset-tagged name.
        EXPECT_NE(out.Of(10).find("\"/FontFile2\":\"8 0 R\""), std::string::npos) << out.Of(10);
        EXPECT_NE(out.Of(10).find("\"/FontName\":\"/GHIJKL+Arial\""), std::string::npos) << out.Of(10);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FontPrograms, ::testing::ValuesIn(kFontCases),
                         [](const ::testing::TestParamInfo<FontCase> &i) { return std::string(i.param.name); });

// Cases cover tagged and untagged names, the excluded Symbol, letter case, a style suffix after a
// comma, two '+' signs, an empty name and an empty tag.
TEST(IsBaseFontName, ComparesTheNameAfterTheSubsetTag) {
    const struct {
        const char *name;
        bool base;
    } cases[] = {
        {"Helvetica", true},
        {"ABCDEF+Helvetica", true},
        {"Times-BoldItalic", true},
        {"ZapfDingbats", true},
        {"Courier-BoldOblique", true},
        {"Symbol", false},
        {"ABCDEF+Symbol", false},
        {"helvetica", false},
        {"Helvetica,Bold", false},
        {"AB+CD+Helvetica", false},
        {"", false},
        {"+Courier", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsBaseFontName(c.name), c.base) << c.name;
    // A null name is not a base font.
    EXPECT_FALSE(IsBaseFontName(nullptr));
}

} // namespace
