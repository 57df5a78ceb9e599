// Duplicate images: the key and the digest on crafted image dictionaries
// (read through the reading core), and whole runs through the exported
// optimizer whose outputs are read back with qpdf and rendered with pdftoppm.
#include "duplicate_images.h"

#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reading_core_setup.h"
#include "input_fetch.h"
#include "optimize_run_test_util.h"
#include "pdf_builder.h"
#include "test_jbig2.h"

using namespace osseltest;

namespace {

// A known MD5 collision: two different 128-byte blocks with one digest,
// 79054025255fb1a26e4bc422aef54eb4.
std::string FromHex(const char *hex) {
    // Reads two hex digits at a time and stops when fewer than two remain, so a trailing odd digit
    // is dropped: "0a1" gives the single byte 0x0a. std::stoi with base 16 throws on a pair that
    // is not hex.
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}
// Built during static initialization; the block is 128 bytes, which is exactly the data of a 16 by
// 8 image with 8-bit gray samples, as the ForgedDigest case below needs.
const std::string kCollisionA = FromHex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a085125e8f7cdc9"
    "9fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0e99f33420f577ee8ce54b67080a8"
    "0d1ec69821bcb6a8839396f9652b6ff72a70");
const std::string kCollisionB = FromHex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a085125e8f7cdc9"
    "9fd91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0e99f33420f577ee8ce54b6708028"
    "0d1ec69821bcb6a8839396f965ab6ff72a70");

// Lowercase, two digits per byte, so the result can be compared directly with the reference
// digests written as text; two has room for both digits and the terminator.
std::string Hex(const unsigned char *d, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        out += two;
    }
    return out;
}

// Image streams 5.. (and helpers from 20) read directly through the reading core.
class ImageDictionaries : public ::testing::Test {
protected:
    // The reading core's session is created before any document, and TearDown destroys the
    // document first, so the document never outlives the session it was opened under.
    void SetUp() override { core_ = std::make_unique<CoreSession>(true); }
    void TearDown() override {
        doc_.reset();
        core_.reset();
    }
    // The ASSERTs here return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test itself.
    void Open(const PdfBuilder &b) {
        const std::string path = TempPath(".pdf");
        ASSERT_TRUE(b.WriteTo(path));
        doc_ = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc_->isOk());
    }
    // Asks for generation 0, the generation every reference in these tests names ("5 0 R").
    Object Fetch(int num) { return FetchInUse(doc_->getXRef(), num, 0); }

    std::unique_ptr<CoreSession> core_;
    std::unique_ptr<PDFDoc> doc_;
};

// Each case becomes stream 5, 6, … whose data is dataLength bytes, so the key's last field is that
// length. Traces: a /Width of 22 0 R resolves to 7; /Mask as an array is not a reference, so
// /SMask 21 gives 21; no filter leaves an empty field, hence two spaces. A string width gives 0,
// /ImageMask 1 is not a boolean, and a non-name head or last array element leaves the name empty.
// The key's buffer is 150 bytes, so the long colour space name is cut at 149 characters.
TEST_F(ImageDictionaries, KeyFromTheMainAttributes) {
    const std::string longName(200, 'C');
    const struct {
        const char *name;
        std::string entries;
        size_t dataLength;
        std::string key;
    } cases[] = {
        {"FlateRgb", "/Width 100 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", 1234,
         "100 50 8 f f -1 DeviceRGB FlateDecode 1234"},
        {"ImageMask",
         "/Width 100 /Height 50 /ImageMask true /BitsPerComponent 1 /ColorSpace /DeviceRGB "
         "/Filter /CCITTFaxDecode",
         300, "100 50 1 t f -1 DeviceGray CCITTFaxDecode 300"},
        {"IndexedMaskWinsFilterArrayBpc",
         "/Width 3 /Height 4 /BPC 4 /ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>] /Mask 20 0 R /SMask 21 0 R "
         "/Filter [/ASCIIHexDecode /FlateDecode]",
         10, "3 4 4 f t 20 Indexed FlateDecode 10"},
        {"ReferencesFollowedNoFilter", "/Width 22 0 R /Height 2 /SMask 21 0 R /ColorSpace 23 0 R /Mask [1 2]", 4,
         "7 2 0 f f 21 ICCBased  4"},
        {"NothingUsable", "/Width (w) /ImageMask 1 /ColorSpace [1 /DeviceGray] /Filter [/FlateDecode 2]", 1,
         "0 0 0 f f -1   1"},
        {"CutAt149", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /" + longName, 1,
         ("1 1 8 f f -1 " + longName).substr(0, 149)},
    };
    // The streams are fetched by number and read directly; drawing them is not needed for the key.
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    int num = 5;
    for (const auto &c : cases)
        b.Stream(num++, c.entries, std::string(c.dataLength, 'x'));
    // Objects 20 to 24 are the targets of the references in the cases above: masks, the indirect
    // width and the ICCBased colour space with its profile stream.
    b.Stream(20, "/Width 3 /Height 4 /ImageMask true", "m");
    b.Stream(21, "/Width 3 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", "s");
    b.Object(22, "7");
    b.Object(23, "[/ICCBased 24 0 R]");
    b.Stream(24, "/N 1", "profile");
    ASSERT_NO_FATAL_FAILURE(Open(b));
    num = 5;
    for (const auto &c : cases) {
        Object obj = Fetch(num++);
        ASSERT_TRUE(obj.isStream()) << c.name;
        EXPECT_EQ(ImageKey(ReadImageAttributes(doc_->getXRef(), obj.streamGetDict())), c.key) << c.name;
    }
}

// /Length given through a reference is followed by ReadImageAttributes, so it still reaches the
// key as 4; the empty filter field again leaves two spaces.
TEST_F(ImageDictionaries, LengthThroughAReference) {
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    b.StreamIndirectLength(5, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcd", 6);
    ASSERT_NO_FATAL_FAILURE(Open(b));
    Object obj = Fetch(5);
    ASSERT_TRUE(obj.isStream());
    EXPECT_EQ(ImageKey(ReadImageAttributes(doc_->getXRef(), obj.streamGetDict())), "2 2 8 f f -1 DeviceGray  4");
}

// Digests of decoded data (reference values from Python's hashlib).
TEST_F(ImageDictionaries, DigestOfTheDecodedData) {
    // The empty case hashes no input at all. SeveralBlocks decodes to 3000 bytes, so ReadBlocks
    // hands over three blocks of at most 1,024 bytes that the digest must join correctly.
    const struct {
        const char *name;
        std::string entries, data;
        const char *md5;
    } cases[] = {
        {"FlateAbc", "/Filter /FlateDecode", Deflate("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {"SeveralBlocks", "/Filter [/FlateDecode]", Deflate(std::string(3000, 'a')),
         "6ca003d00c9bb4569a4a27d751db7a89"},
        {"Empty", "", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"CollisionA", "", kCollisionA, "79054025255fb1a26e4bc422aef54eb4"},
        {"CollisionB", "", kCollisionB, "79054025255fb1a26e4bc422aef54eb4"},
    };
    PdfBuilder b = PdfBuilder::SimplePage("q Q");
    int num = 5;
    for (const auto &c : cases)
        b.Stream(num++, c.entries, c.data);
    ASSERT_NO_FATAL_FAILURE(Open(b));
    num = 5;
    for (const auto &c : cases) {
        Object obj = Fetch(num++);
        ASSERT_TRUE(obj.isStream()) << c.name;
        unsigned char digest[16];
        HashStreamData(obj.getStream(), digest);
        EXPECT_EQ(Hex(digest, 16), c.md5) << c.name;
    }
    // Confirms the two collision inputs differ, so their equal digests above do not come from
    // equal data.
    EXPECT_NE(kCollisionA, kCollisionB);
}

// A 2 by 2 image of 8-bit gray samples, so kPixels holds exactly one byte per pixel.
const std::string kGray = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8";
const std::string kPixels("\x10\x80\xc0\xf0", 4);

const std::string kJbig2 = "/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true /Filter /JBIG2Decode";
const std::string kJbig2Data =
    jbig2test::PageInfo(8, 2) + jbig2test::GenericRegion(8, 2, true, jbig2test::TwoRowsMmr()) + jbig2test::EndOfPage();

// A stream written with exactly these entries and data; the builder adds /Length.
struct Image {
    int num;
    std::string entries; // the whole dictionary without /Length
    std::string data;
};

// Expected redirects are listed in the order the verbose messages are expected.
struct DupCase {
    const char *name;
    std::vector<Image> images;                      // 5, 6, then 8, 9, ...; 6 is also drawn on page 2 and in form 7
    std::vector<std::pair<int, std::string>> extra; // objects from 20 ("stream:" prefix: a stream)
    std::vector<std::pair<int, int>> redirects;     // duplicate -> kept
};

// Lets gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(const DupCase &c, std::ostream *os) { *os << c.name; }

// Notes on the cases: in ThreeImageGroup images 6 and 8 are equal but are compared only with 5, so
// nothing merges. In PairEndsTheList the key "1 1 8 …" sorts before "2 2 8 …". The palette given
// inline and the same palette reached through 20 0 R merge, since only dictionaries and streams
// behind references must be the same object. Profiles, JBIG2 globals and optional content groups
// held in separate objects never agree, even when they read alike.
const DupCase kDupCases[] = {
    {"Identical", {{5, kGray, kPixels}, {6, kGray, kPixels}}, {}, {{6, 5}}},
    {"OneByteDifferent", {{5, kGray, kPixels}, {6, kGray, std::string("\x10\x80\xc0\xf1", 4)}}, {}, {}},
    {"FilterNameOrArray",
     {{5, kGray + " /Filter /FlateDecode", Deflate(kPixels)}, {6, kGray + " /Filter [/FlateDecode]", Deflate(kPixels)}},
     {},
     {{6, 5}}},
    // The same coded data decodes differently under another predictor.
    {"SameCodedDataOtherPredictor",
     {{5, kGray + " /Filter /FlateDecode", Deflate(kPixels)},
      {6, kGray + " /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 2 >>", Deflate(kPixels)}},
     {},
     {}},
    // Different data with one MD5 digest: the bytes decide.
    {"ForgedDigest",
     {{5, "/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
       kCollisionA},
      {6, "/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
       kCollisionB}},
     {},
     {}},
    // The first after sorting (5) differs from the other two, which equal
    // each other: only the first is compared with the others.
    {"ThreeImageGroup", {{5, kGray, kPixels}, {6, kGray, "abcd"}, {8, kGray, "abcd"}}, {}, {}},
    // The pair ends the sorted list (image 8's key sorts first).
    {"PairEndsTheList",
     {{5, kGray, kPixels},
      {6, kGray, kPixels},
      {8, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"}},
     {},
     {{6, 5}}},
    {"SameMaskObject",
     {{5, kGray + " /SMask 20 0 R", kPixels}, {6, kGray + " /SMask 20 0 R", kPixels}},
     {{20, "stream:" + kGray}},
     {{6, 5}}},
    // Different (identical) masks: different keys; the masks merge.
    {"IdenticalMasksApart",
     {{5, kGray + " /SMask 20 0 R", kPixels}, {6, kGray + " /SMask 21 0 R", kPixels}},
     {{20, "stream:" + kGray}, {21, "stream:" + kGray}},
     {{21, 20}}},
    // /Mask names the key's mask; /SMask still differs.
    {"MaskEqualSMaskApart",
     {{5, kGray + " /Mask 20 0 R /SMask 21 0 R", kPixels}, {6, kGray + " /Mask 20 0 R /SMask 22 0 R", kPixels}},
     {{20, "stream:/Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true"},
      {21, "stream:" + kGray},
      {22, "stream:/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
           "/Decode [1 0]"}},
     {}},
    {"SamePalette",
     {{5,
       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 "
       "<ff000000ff00>]",
       std::string("\0\1\1\0", 4)},
      {6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace 20 0 R",
       std::string("\0\1\1\0", 4)}},
     {{20, "[/Indexed /DeviceRGB 1 <ff000000ff00>]"}},
     {{6, 5}}},
    {"DifferentPalettes",
     {{5,
       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 "
       "<ff000000ff00>]",
       std::string("\0\1\1\0", 4)},
      {6,
       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 "
       "<0000ffffff00>]",
       std::string("\0\1\1\0", 4)}},
     {},
     {}},
    {"DifferentProfiles",
     {{5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/ICCBased 20 0 R]",
       kPixels},
      {6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/ICCBased 21 0 R]",
       kPixels}},
     {{20, "stream:/N 1 /Alternate /DeviceGray"}, {21, "stream:/N 1 /Alternate /DeviceGray"}},
     {}},
    {"SameProfile",
     {{5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/ICCBased 20 0 R]",
       kPixels},
      {6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/ICCBased 20 0 R]",
       kPixels}},
     {{20, "stream:/N 1 /Alternate /DeviceGray"}},
     {{6, 5}}},
    {"DifferentDecode", {{5, kGray, kPixels}, {6, kGray + " /Decode [1 0]", kPixels}}, {}, {}},
    {"SameDecodeWrittenAlike",
     {{5, kGray + " /Decode [0 1]", kPixels}, {6, kGray + " /Decode [0.0 1.0]", kPixels}},
     {},
     {{6, 5}}},
    {"DifferentInterpolate", {{5, kGray + " /Interpolate true", kPixels}, {6, kGray, kPixels}}, {}, {}},
    {"DifferentIntent",
     {{5, kGray + " /Intent /Perceptual", kPixels}, {6, kGray + " /Intent /Saturation", kPixels}},
     {},
     {}},
    // JBIG2 images are compared by their coded data and decode parameters.
    {"SameJbig2Data", {{5, kJbig2, kJbig2Data}, {6, kJbig2, kJbig2Data}}, {}, {{6, 5}}},
    {"Jbig2GlobalsApart",
     {{5, kJbig2 + " /DecodeParms << /JBIG2Globals 20 0 R >>", kJbig2Data},
      {6, kJbig2 + " /DecodeParms << /JBIG2Globals 21 0 R >>", kJbig2Data}},
     {{20, "stream:"}, {21, "stream:"}},
     {}},
    {"DifferentOptionalContent",
     {{5, kGray + " /OC 20 0 R", kPixels}, {6, kGray + " /OC 21 0 R", kPixels}},
     {{20, "<< /Type /OCG /Name (Layer) >>"}, {21, "<< /Type /OCG /Name (Layer) >>"}},
     {}},
};

// Each parameter runs the whole optimizer on the document DuplicatesDocument builds for it.
class DuplicateImages : public OptimizeRun, public ::testing::WithParamInterface<DupCase> {};

// Page 1 draws every image and form 7 (which draws image 6); page 11 draws
// image 6.
PdfBuilder DuplicatesDocument(const DupCase &c) {
    // Image 6 is named in three places, page 1, form 7 and page 11, so redirecting it must rewrite
    // all three references.
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 2 >>");
    std::string names, draw;
    int x = 0;
    for (const Image &image : c.images) {
        const std::string name = "/Im" + std::to_string(image.num);
        names += name + " " + std::to_string(image.num) + " 0 R ";
        // Images are drawn 20 units wide and 25 apart, so none covers another and each one shows
        // in the rendering.
        draw += "q 20 0 0 20 " + std::to_string(x) + " 100 cm " + name + " Do Q ";
        x += 25;
        b.Stream(image.num, image.entries, image.data);
    }
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + names +
                    "/Fm1 7 0 R >> >> /Contents 4 0 R >>");
    b.Stream(4, "", draw + "q 1 0 0 1 0 20 cm /Fm1 Do Q");
    b.Stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Im 6 0 R >> >>",
             "q 30 0 0 30 10 10 cm /Im Do Q");
    b.Object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 6 0 R >> >> "
                 "/Contents 12 0 R >>");
    b.Stream(12, "", "q 50 0 0 50 10 10 cm /Im Do Q");
    for (const auto &[num, body] : c.extra) {
        // A prefix test: rfind starting at position 0 matches only at the start. Helper streams
        // all get kPixels as data, so masks and profiles with equal dictionaries read alike.
        if (body.rfind("stream:", 0) == 0)
            b.Stream(num, body.substr(7), kPixels);
        else
            b.Object(num, body);
    }
    return b;
}

// pdftoppm at 30 dpi renders one page, and -singlefile writes prefix.ppm. A failed command returns
// an empty string, which callers reject with ASSERT_FALSE before comparing.
std::string RenderPage(const std::string &path, int page) {
    const std::string prefix = TempPath(".render");
    const std::string p = std::to_string(page);
    if (RunCommand("pdftoppm -r 30 -f " + p + " -l " + p + " -singlefile " + ShellQuote(path) + " " +
                   ShellQuote(prefix) + " >/dev/null 2>&1") != 0)
        return {};
    std::string image = ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    return image;
}

TEST_P(DuplicateImages, RedirectsOnlyTrueDuplicates) {
    const DupCase &c = GetParam();
    Set("RemoveDuplicateObjects", "true");
    ASSERT_EQ(Run(DuplicatesDocument(c)), 0);

    std::vector<std::string> expectedMessages;
    for (const auto &[dup, kept] : c.redirects)
        expectedMessages.push_back("Removing duplicate image obj " + std::to_string(dup) + " (dup of " +
                                   std::to_string(kept) + ")\n");
    EXPECT_EQ(Messages("Removing duplicate"), expectedMessages);

    OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    const int check = QpdfCheckStatus(out_);
    // A qpdf --check status of 3 means warnings only, which is accepted along with 0.
    EXPECT_TRUE(check == 0 || check == 3) << "qpdf --check " << check;
    // gtest evaluates the streamed message only when the expectation fails, so front() is called
    // only when the list is non-empty.
    EXPECT_TRUE(out.dangling.empty()) << out.dangling.front();
    std::vector<int> all;
    for (const Image &image : c.images)
        all.push_back(image.num);
    for (const auto &[num, body] : c.extra)
        all.push_back(num);
    // Every object of the case must survive unless it is listed as a duplicate: kept images, masks
    // and profiles are never removed.
    for (int num : all) {
        bool redirected = false;
        for (const auto &[dup, kept] : c.redirects)
            redirected = redirected || dup == num;
        EXPECT_EQ(out.Has(num), !redirected) << "object " << num;
    }
    // Every reference to a removed image names the kept one: in the pages'
    // resources and in the form's.
    for (const auto &[dup, kept] : c.redirects) {
        // References appear in qpdf's JSON as quoted strings such as "6 0 R", so the quotes keep
        // "16 0 R" from matching.
        const std::string gone = "\"" + std::to_string(dup) + " 0 R\"";
        const std::string target = "\"" + std::to_string(kept) + " 0 R\"";
        for (const auto &[num, json] : out.objects)
            EXPECT_EQ(json.find(gone), std::string::npos) << "object " << num << ": " << json;
        if (dup == 6) {
            EXPECT_NE(out.Of(7).find("\"/Im\":" + target), std::string::npos) << out.Of(7);
            EXPECT_NE(out.Of(11).find("\"/Im\":" + target), std::string::npos) << out.Of(11);
        }
    }
    // The output's pages must render to the same PPM bytes as the input's, so a merge that changed
    // how a page looks fails here.
    for (int page : {1, 2}) {
        const std::string before = RenderPage(in_, page);
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(RenderPage(out_, page) == before) << "page " << page << " renders differently";
    }
}

// Test names come from the case names, which must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DuplicateImages, ::testing::ValuesIn(kDupCases),
                         [](const ::testing::TestParamInfo<DupCase> &i) { return std::string(i.param.name); });

class DuplicateRuns : public OptimizeRun {};

// A nonzero answer to the verbose message ends duplicate removal only:
// later groups keep their duplicates and the file is written.
TEST_F(DuplicateRuns, StopAnswerEndsOnlyTheSearch) {
    Set("RemoveDuplicateObjects", "true");
    DupCase c{
        "TwoGroups",
        {{5, kGray, kPixels},
         {6, kGray, kPixels},
         {8, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"},
         {9, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a"}},
        {},
        {}};
    log_.answers["Removing duplicate image obj 9 (dup of 8)\n"] = 1;
    ASSERT_EQ(Run(DuplicatesDocument(c)), 0);
    EXPECT_EQ(Messages("Removing duplicate"), std::vector<std::string>{"Removing duplicate image obj 9 (dup of 8)\n"});
    OutputObjects out = ReadOutputObjects(out_);
    EXPECT_TRUE(out.Has(5));
    EXPECT_TRUE(out.Has(6));
    EXPECT_TRUE(out.Has(8));
    EXPECT_FALSE(out.Has(9));
}

// Without verbose nothing is reported, and a single image leaves the plan alone.
TEST_F(DuplicateRuns, QuietAndSingleImage) {
    Set("RemoveDuplicateObjects", "true");
    // Without verbose, no message is sent, but the redirect still happens, so image 6 is gone.
    Set("v", "false");
    DupCase pair{"Pair", {{5, kGray, kPixels}, {6, kGray, kPixels}}, {}, {}};
    ASSERT_EQ(Run(DuplicatesDocument(pair)), 0);
    EXPECT_TRUE(Messages("Removing").empty());
    EXPECT_FALSE(ReadOutputObjects(out_).Has(6));

    Set("v", "true");
    // With one image, RemoveDuplicateImages returns before building any key.
    PdfBuilder single = PdfBuilder::SimplePage("q 10 0 0 10 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    single.Stream(5, kGray, kPixels);
    ASSERT_EQ(Run(single), 0);
    EXPECT_TRUE(Messages("Removing").empty());
    EXPECT_TRUE(ReadOutputObjects(out_).Has(5));
}

} // namespace

namespace {

// The kept image of a pair is named only by private data that cleanup
// removes, while the page draws the duplicate: the page's reference now
// names the kept image, so the kept image must still be written.
TEST_F(DuplicateRuns, KeptImageNamedOnlyByRemovedData) {
    // Object 5 is reachable only through /PieceInfo, which cleanup removes, while the page draws
    // 6. Sorting keeps the lower number, 5, so the page's reference now names 5, and 5 must still
    // be written.
    Set("RemoveDuplicateObjects", "true");
    Set("RemovePieceInfo", "true");
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im1 6 0 R >> >> "
                "/Contents 4 0 R /PieceInfo << /Illustrator << /Private 5 0 R >> >> >>");
    b.Stream(4, "", "q 100 0 0 100 50 50 cm /Im1 Do Q");
    b.Stream(5, kGray, kPixels);
    b.Stream(6, kGray, kPixels);
    ASSERT_EQ(Run(b), 0);
    EXPECT_EQ(Messages("Removing duplicate"), std::vector<std::string>{"Removing duplicate image obj 6 (dup of 5)\n"});
    OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    EXPECT_TRUE(out.dangling.empty()) << out.dangling.front();
    EXPECT_TRUE(out.Has(5));
    EXPECT_FALSE(out.Has(6));
    // The private data is gone from the page, yet image 5, named only through the redirect,
    // remains.
    EXPECT_EQ(out.Of(3).find("PieceInfo"), std::string::npos) << out.Of(3);
    const std::string before = RenderPage(in_, 1);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(RenderPage(out_, 1) == before) << "the page renders differently";
}

} // namespace
