// Font subsetting over crafted documents made from system fonts: each kind
// of embedded program, text reached only through a form, an annotation
// appearance or invisible text, and the cases that must keep a program
// whole. The plan is written by the real writer; pages of input and output
// must render to identical pixels, and the written program must still hold
// the outlines of the glyphs drawn and no longer hold the others.
#include "font_plan.h"

#include <Object.h> // Poppler; must come before Stream.h
#include <Stream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "font_subset.h"
#include "fonts_test_util.h"
#include "pdf_builder.h"
#include "run_report.h"
#include "writer_test_util.h"

using fonttest::HbFace;
using osseltest::Deflate;
using osseltest::PdfBuilder;

namespace {

enum class Embed { kTrueTypeWinAnsi, kSymbolicTrueType, kCidTrueType, kCffSimple, kCidCff, kOpenType };
enum class Place { kPage, kNestedForm, kAnnotation, kInvisible, kHiddenLayer, kTilingPattern, kType3Glyph };

// One row of the FontPlan suite. decision and reason are checked against the report record of the
// program object. When the program is kept whole, reason is also checked against the single
// message.
struct Case {
    const char *name;
    Embed embed;
    Place place;
    const char *text;  // drawn with the font (and, for annotations, the /N state)
    const char *other; // annotations: the text of the /D state
    const char *extra; // "dr": the font is in AcroForm /DR; "bad": the page does not parse;
                       // "cmap": the font names a CMap no reader has
    const char *decision;
    // Matched as a substring. The subset rows leave it empty, and std::string::find of an empty
    // string returns 0, so their reason check always passes.
    const char *reason; // part of the reason when kept whole
};

// The first twelve rows differ only in program kind or in where the text is drawn. The last three
// set extra, so the plan has a reason to keep the program whole.
const Case kCases[] = {
    {"TrueTypeWinAnsi", Embed::kTrueTypeWinAnsi, Place::kPage, "Hello \xC1", "", "", "subset", ""},
    {"SymbolicTrueType30", Embed::kSymbolicTrueType, Place::kPage, "Hello", "", "", "subset", ""},
    {"CidTrueTypeIdentityH", Embed::kCidTrueType, Place::kPage, "Hello", "", "", "subset", ""},
    {"CffSimple", Embed::kCffSimple, Place::kPage, "Hello", "", "", "subset", ""},
    {"CidFontType0C", Embed::kCidCff, Place::kPage, "Hello", "", "", "subset", ""},
    {"OpenTypeCff", Embed::kOpenType, Place::kPage, "Hello", "", "", "subset", ""},
    {"OnlyInNestedForm", Embed::kTrueTypeWinAnsi, Place::kNestedForm, "Formed", "", "", "subset", ""},
    {"OnlyInAnnotation", Embed::kTrueTypeWinAnsi, Place::kAnnotation, "Normal", "Down", "", "subset", ""},
    {"OnlyInvisible", Embed::kTrueTypeWinAnsi, Place::kInvisible, "Hidden", "", "", "subset", ""},
    {"OnlyInTilingPattern", Embed::kCidTrueType, Place::kTilingPattern, "Tiled", "", "", "subset", ""},
    {"OnlyInHiddenLayer", Embed::kTrueTypeWinAnsi, Place::kHiddenLayer, "Layer", "", "", "subset", ""},
    {"OnlyInType3Glyph", Embed::kCffSimple, Place::kType3Glyph, "Glyph", "", "", "subset", ""},
    {"AcroFormDrFont", Embed::kTrueTypeWinAnsi, Place::kPage, "Hello", "", "dr", "kept whole", "form field"},
    {"FontThatCannotLoadInForm", Embed::kCidTrueType, Place::kNestedForm, "Hello", "", "cmap", "kept whole",
     "does not parse"},
    {"UnparsableContent", Embed::kTrueTypeWinAnsi, Place::kPage, "Hello", "", "bad", "kept whole", "does not parse"},
};

// These numbers are fixed by FontObjects. Object 5 is the font dictionary, the Type0 parent for
// the CID kinds, and object 7 is the program. The report is searched by 7 and BaseFont is read
// from 5.
constexpr int kFontObj = 5, kProgramObj = 7;

// Selects both the Type0 dictionary branch in FontObjects and the two-byte hex codes in Shown.
bool IsCid(Embed e) { return e == Embed::kCidTrueType || e == Embed::kCidCff; }
// These kinds take their glyph ids from Nimbus Sans rather than DejaVu Sans. Every glyph check in
// the test therefore asks the same file the program was made from.
bool UsesNimbus(Embed e) { return e == Embed::kCffSimple || e == Embed::kCidCff || e == Embed::kOpenType; }

// Appends the low 16 bits big-endian. For example, 0xF07E becomes the bytes F0 then 7E, the byte
// order sfnt tables use.
void Put16(std::string &s, unsigned v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

// DejaVu Sans with its cmap replaced by a single (3,0) subtable that maps
// 0xF020..0xF07E to the glyphs of ASCII 0x20..0x7E: a symbolic TrueType font.
std::string SymbolicDejaVu(const std::string &dejavu) {
    HbFace source(dejavu);
    std::string cmap;
    Put16(cmap, 0); // version
    Put16(cmap, 1); // one subtable
    Put16(cmap, 3); // platform: Windows
    Put16(cmap, 0); // encoding: symbol
    cmap.append("\0\0\0\x0c", 4);
    // 95 codes, from 0x20 to 0x7E inclusive.
    const unsigned count = 0x7E - 0x20 + 1;
    Put16(cmap, 4);                           // format 4
    // 14 bytes of fixed fields, plus 4+2+4+4+4 bytes of segment arrays, make 32 bytes. Adding 2*95
    // bytes of glyphIdArray gives 222.
    Put16(cmap, 16 + 16 + 2 * count);         // length
    Put16(cmap, 0);                           // language
    // Two segments: the real one, and the 0xFFFF terminator segment that format 4 requires to be
    // last.
    Put16(cmap, 4);                           // segCountX2
    // With segCount 2: searchRange = 2*2^floor(log2 2) = 4, entrySelector = log2(4/2) = 1, and
    // rangeShift = 2*2-4 = 0.
    Put16(cmap, 4);                           // searchRange
    Put16(cmap, 1);                           // entrySelector
    Put16(cmap, 0);                           // rangeShift
    Put16(cmap, 0xF07E), Put16(cmap, 0xFFFF); // endCode
    Put16(cmap, 0);                           // reservedPad
    Put16(cmap, 0xF020), Put16(cmap, 0xFFFF); // startCode
    // idDelta 1 on the terminator maps code 0xFFFF to glyph 0, because 0xFFFF+1 wraps modulo
    // 65536.
    Put16(cmap, 0), Put16(cmap, 1);           // idDelta
    // Offset 4 counts from segment 0's own idRangeOffset word, past both words, to
    // glyphIdArray[0]. So code 0xF048 reads entry 0x28, the glyph of 'H'.
    Put16(cmap, 4), Put16(cmap, 0);           // idRangeOffset: segment 0 reads glyphIdArray
    // Entries must follow code order, because the lookup indexes the array by code minus 0xF020.
    for (unsigned c = 0x20; c <= 0x7E; ++c)
        Put16(cmap, source.Glyph(c));

    // Tables added to a builder face are serialized into one font file when its blob is
    // referenced.
    hb_face_t *builder = hb_face_builder_create();
    hb_tag_t tags[64];
    unsigned n = 64;
    // n goes in as the capacity of tags and comes back as the number of tags written.
    hb_face_get_table_tags(source.face, 0, &n, tags);
    for (unsigned i = 0; i < n; ++i) {
        // Leaves out the source cmap, so the symbolic one added below is the only cmap.
        if (tags[i] == HB_TAG('c', 'm', 'a', 'p'))
            continue;
        hb_blob_t *t = hb_face_reference_table(source.face, tags[i]);
        hb_face_builder_add_table(builder, tags[i], t);
        // The builder keeps its own reference to the table, so this one is released at once.
        hb_blob_destroy(t);
    }
    hb_blob_t *c =
        hb_blob_create(cmap.data(), static_cast<unsigned>(cmap.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
    hb_face_builder_add_table(builder, HB_TAG('c', 'm', 'a', 'p'), c);
    hb_blob_t *all = hb_face_reference_blob(builder);
    unsigned length = 0;
    const char *data = hb_blob_get_data(all, &length);
    // The bytes are copied out before the blob that owns them is destroyed.
    std::string out(data, length);
    hb_blob_destroy(all);
    hb_blob_destroy(c);
    hb_face_destroy(builder);
    return out;
}

// The source font file whose glyph ids the fixture's program uses.
std::string SourceFont(Embed e) {
    // The test skips the row when this comes back empty.
    return fonttest::ReadAll(UsesNimbus(e) ? fonttest::kNimbusSans : fonttest::kDejaVuSans);
}

// Chooses what gets embedded: the rebuilt symbolic font, only the CFF table for the bare CFF
// kinds, or the whole source file for TrueType and OpenType.
std::string Program(Embed e, const std::string &source) {
    switch (e) {
    case Embed::kSymbolicTrueType:
        return SymbolicDejaVu(source);
    case Embed::kCffSimple:
    case Embed::kCidCff:
        return fonttest::CffTable(source);
    default:
        return source;
    }
}

// The text as a PDF string in the font's encoding.
std::string Shown(Embed e, const std::string &text, const HbFace &source) {
    // Simple fonts use one byte per character. Parentheses and backslash are escaped, and every
    // other byte passes through as a code in the font's encoding.
    if (!IsCid(e)) {
        std::string s = "(";
        for (char c : text) {
            if (c == '(' || c == ')' || c == '\\')
                s += '\\';
            s += c;
        }
        return s + ")";
    }
    // Identity-H: two-byte codes; the CID is the glyph id.
    std::string s = "<";
    char hex[8];
    for (char c : text) {
        // The cast keeps bytes above 0x7F from going negative. Each glyph id becomes four hex
        // digits, for example 'H' becomes its glyph id in %04X form.
        std::snprintf(hex, sizeof hex, "%04X", source.Glyph(static_cast<unsigned char>(c)));
        s += hex;
    }
    return s + ">";
}

// Writes the font dictionary 5, the descriptor 6 and the program 7, plus the descendant 8 for CID
// kinds. It returns the resource entry that binds F1 to object 5.
std::string FontObjects(PdfBuilder &b, Embed e, const std::string &program) {
    // Ends in /FontFile, so each branch appends "2" for TrueType programs or "3" for CFF and
    // OpenType. Flags 4 marks the font symbolic and 32 nonsymbolic.
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /Fixture /Flags " +
                                   std::string(e == Embed::kSymbolicTrueType ? "4" : "32") +
                                   " /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236"
                                   " /CapHeight 700 /StemV 80 /FontFile";
    const std::string flate = "/Filter /FlateDecode ";
    switch (e) {
    case Embed::kTrueTypeWinAnsi:
        b.Object(kFontObj, "<< /Type /Font /Subtype /TrueType /BaseFont /Fixture /Encoding /WinAnsiEncoding "
                           "/FontDescriptor 6 0 R >>");
        b.Object(6, descriptor + "2 7 0 R >>");
        // Length1 gives the decoded length of a TrueType program. The CFF streams below carry a
        // /Subtype instead.
        b.Stream(kProgramObj, flate + "/Length1 " + std::to_string(program.size()), Deflate(program));
        break;
    case Embed::kSymbolicTrueType:
        // No /Encoding: the plain ASCII codes of Shown are looked up through the (3,0) cmap built
        // by SymbolicDejaVu.
        b.Object(kFontObj, "<< /Type /Font /Subtype /TrueType /BaseFont /Fixture /FontDescriptor 6 0 R >>");
        b.Object(6, descriptor + "2 7 0 R >>");
        b.Stream(kProgramObj, flate + "/Length1 " + std::to_string(program.size()), Deflate(program));
        break;
    case Embed::kCidTrueType:
    case Embed::kCidCff: {
        // Only CIDFontType2 gets an Identity CIDToGIDMap. In both CID kinds the CID is the glyph
        // id, which is what Shown writes.
        const bool tt = e == Embed::kCidTrueType;
        b.Object(kFontObj, "<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding /Identity-H "
                           "/DescendantFonts [8 0 R] >>");
        b.Object(8, std::string("<< /Type /Font /Subtype ") + (tt ? "/CIDFontType2" : "/CIDFontType0") +
                        " /BaseFont /Fixture /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                        "/Supplement 0 >> /FontDescriptor 6 0 R" +
                        (tt ? " /CIDToGIDMap /Identity" : "") + " >>");
        b.Object(6, descriptor + (tt ? "2" : "3") + " 7 0 R >>");
        if (tt)
            b.Stream(kProgramObj, flate + "/Length1 " + std::to_string(program.size()), Deflate(program));
        else
            b.Stream(kProgramObj, flate + "/Subtype /CIDFontType0C", Deflate(program));
        break;
    }
    case Embed::kCffSimple:
    case Embed::kOpenType:
        // Bare CFF and OpenType programs both sit under a Type1 dictionary with WinAnsi codes. The
        // stream Subtype alone tells them apart.
        b.Object(kFontObj, "<< /Type /Font /Subtype /Type1 /BaseFont /Fixture /Encoding /WinAnsiEncoding "
                           "/FontDescriptor 6 0 R >>");
        b.Object(6, descriptor + "3 7 0 R >>");
        b.Stream(kProgramObj, flate + (e == Embed::kCffSimple ? "/Subtype /Type1C" : "/Subtype /OpenType"),
                 Deflate(program));
        break;
    }
    // Every placement pastes this same entry into whichever resources dictionary draws the text,
    // so all of them share font object 5.
    return "/Font << /F1 5 0 R >>";
}

// Shows the string at 28 points, with x and y in text space.
std::string TextOp(const std::string &shown, int x, int y) {
    return "BT /F1 28 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td " + shown + " Tj ET\n";
}

// Only one placement is built per fixture, so object numbers 9 to 14 can mean different things in
// different rows.
PdfBuilder Fixture(const Case &c, const std::string &program, const HbFace &source) {
    PdfBuilder b;
    const std::string fonts = FontObjects(b, c.embed, program);
    // In the "cmap" row the font dictionary names an encoding CMap that no reader has, so the font
    // cannot load where the text uses it.
    if (std::string(c.extra) == "cmap")
        b.Object(kFontObj, "<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding /NoSuchCMap-H "
                           "/DescendantFonts [8 0 R] >>");
    const std::string shown = Shown(c.embed, c.text, source);
    std::string content, resources = fonts, pageExtra;
    switch (c.place) {
    case Place::kPage:
        content = TextOp(shown, 40, 700);
        break;
    case Place::kInvisible:
        // Render mode 3 paints nothing. The glyphs must still be kept, and the renders before and
        // after match anyway.
        content = "BT 3 Tr /F1 28 Tf 40 700 Td " + shown + " Tj ET\n";
        break;
    case Place::kNestedForm:
        // The page names no font; the inner form has its own resources.
        content = "q /Fm1 Do Q\n";
        resources = "/XObject << /Fm1 9 0 R >>";
        b.Stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Fm2 10 0 R >> >>",
                 "q 1 0 0 1 0 -100 cm /Fm2 Do Q\n");
        b.Stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + fonts + " >>",
                 TextOp(shown, 40, 700));
        break;
    case Place::kAnnotation:
        // The page itself draws a blue line and no text. Only the /N appearance is drawn by the
        // renderers, yet the glyphs of the /D state must survive too.
        content = "0 0 1 RG 10 10 m 100 100 l S\n";
        resources = "";
        pageExtra = " /Annots [11 0 R]";
        b.Object(11, "<< /Type /Annot /Subtype /Stamp /Rect [40 600 540 700] /AP << /N 9 0 R /D 10 0 R >> >>");
        b.Stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 500 100] /Resources << " + fonts + " >>",
                 TextOp(shown, 10, 40));
        b.Stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 500 100] /Resources << " + fonts + " >>",
                 TextOp(Shown(c.embed, c.other, source), 10, 40));
        break;
    case Place::kHiddenLayer:
        // Optional content that is off: no page shows it, a viewer may.
        content = "/OC /L1 BDC " + TextOp(shown, 40, 700) + "EMC\n";
        resources = fonts + " /Properties << /L1 12 0 R >>";
        b.Object(12, "<< /Type /OCG /Name (Layer) >>");
        break;
    case Place::kType3Glyph:
        // The glyph procedure of code 'a' in a Type 3 font shows the text.
        content = "BT /T3 1 Tf 40 700 Td (a) Tj ET\n";
        resources = "/Font << /T3 13 0 R >>";
        b.Object(13, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 100] /FontMatrix [1 0 0 1 0 0] "
                     "/CharProcs << /a 14 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
                     "/FirstChar 97 /LastChar 97 /Widths [500] /Resources << " +
                         fonts + " >> >>");
        // d0 sets the glyph width to 500 before the text is drawn.
        b.Stream(14, "", "500 0 d0\n" + TextOp(shown, 0, 20));
        break;
    case Place::kTilingPattern:
        // Fills the whole page with pattern P1. Its 200 by 60 cell repeats the text.
        content = "/Pattern cs /P1 scn 0 0 612 792 re f\n";
        resources = "/Pattern << /P1 9 0 R >>";
        b.Stream(9,
                 "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 60] /XStep 200 /YStep 60 "
                 "/Resources << " +
                     fonts + " >>",
                 TextOp(shown, 5, 20));
        break;
    }
    if (std::string(c.extra) == "bad")
        content += "1 2 3 nosuchop ] ] >> {\n";
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
    if (c.place == Place::kHiddenLayer)
        catalog += " /OCProperties << /OCGs [12 0 R] /D << /OFF [12 0 R] >> >>";
    if (std::string(c.extra) == "dr")
        catalog += " /AcroForm << /Fields [] /DR << " + fonts + " >> /DA (/F1 0 Tf 0 g) >>";
    b.Object(1, catalog + " >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The annotation placement leaves the page resources empty, since only its appearance streams
    // use the font.
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                    " >> /Contents 4 0 R" + pageExtra + " >>");
    b.Stream(4, "", content);
    return b;
}

// Plans the fonts of in and writes out with the real writer.
bool PlanAndWrite(const std::string &in, const std::string &out, RunReport &report,
                  std::vector<std::string> &messages) {
    std::unique_ptr<PDFDoc> doc = writertest::OpenDoc(in);
    if (!doc->isOk())
        return false;
    RunSettings settings = writertest::DefaultSettings();
    settings.recompressStreams = true;
    PDFWriter writer(doc.get(), &settings);
    // Planning must come after the writer exists, because it fills that writer's table, and before
    // WriteFile, which carries out the decisions.
    PlanFontSubsets(doc.get(), writer.Table(), &report, [&messages](const std::string &m) { messages.push_back(m); });
    return writer.WriteFile(out.c_str());
}

std::string RenderAll(const std::string &path) {
    std::string ppm;
    // Every page at 50 dpi goes into one PPM byte string on stdout, which the test compares byte
    // for byte.
    osseltest::RunCommand("pdftoppm -r 50 " + osseltest::ShellQuote(path), &ppm);
    return ppm;
}

// Page 1 rendered by MuPDF (a second renderer with lookups of its own);
// empty when it cannot be rendered.
std::string RenderMuPdf(const std::string &path) {
    const std::string image = osseltest::TempPath(".pam");
    // Only page 1 is drawn. If mutool fails, no image is written and the read gives an empty
    // string, which the test rejects for the input.
    osseltest::RunCommand("mutool draw -q -r 50 -o " + osseltest::ShellQuote(image) + " " +
                          osseltest::ShellQuote(path) + " 1 >/dev/null 2>&1");
    std::string pixels = osseltest::ReadFile(image);
    std::remove(image.c_str());
    return pixels;
}

// The decoded stream of object num of a written file.
std::string DecodedObject(const std::string &path, int num) {
    std::unique_ptr<PDFDoc> doc = writertest::OpenDoc(path);
    // A number not written in the file gives a non-stream object, and this function then returns
    // an empty string.
    Object obj = doc->getXRef()->fetch(num, 0);
    if (!obj.isStream())
        return {};
    Stream *s = obj.getStream();
    // Reading through getChar yields the bytes after the stream's filters, so the result compares
    // directly with the unfiltered program.
    s->reset();
    std::string out;
    int ch;
    while ((ch = s->getChar()) != EOF)
        out.push_back(static_cast<char>(ch));
    return out;
}

class FontPlan : public ::testing::TestWithParam<Case> {};

TEST_P(FontPlan, SubsetsWhatIsKnownAndRendersTheSame) {
    const Case &c = GetParam();
    const std::string sourceFile = SourceFont(c.embed);
    // Rows whose source font is not installed are skipped, not failed.
    if (sourceFile.empty())
        GTEST_SKIP() << "system font missing (fonts-dejavu-core, fonts-urw-base35)";
    HbFace source(sourceFile);
    // The decoded size of this program is what the report must give as oldBytes.
    const std::string program = Program(c.embed, sourceFile);
    ASSERT_FALSE(program.empty());

    const std::string in = osseltest::TempPath(".pdf"), out = osseltest::TempPath(".pdf");
    ASSERT_TRUE(Fixture(c, program, source).WriteTo(in));
    RunReport report;
    std::vector<std::string> messages;
    ASSERT_TRUE(PlanAndWrite(in, out, report, messages));

    const FontReport *r = report.FindFont(kProgramObj);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->decision, c.decision) << r->reason;
    EXPECT_NE(r->reason.find(c.reason), std::string::npos) << r->reason;
    // oldBytes is the decoded program length, not the deflated stream length.
    EXPECT_EQ(r->oldBytes, static_cast<int64_t>(program.size()));

    const std::string written = DecodedObject(out, kProgramObj);
    if (std::string(c.decision) != "subset") {
        // When kept whole, the decoded output must equal the input program byte for byte. Exactly
        // one message must be emitted.
        EXPECT_EQ(written, program);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
    } else {
        EXPECT_EQ(r->newBytes, static_cast<int64_t>(written.size()));
        // The subset must be under a quarter of the program's size.
        EXPECT_LT(written.size(), program.size() / 4);
        // The bare CFF kinds are written without an sfnt wrapper, so they are wrapped with their
        // glyph count before HarfBuzz can read outlines.
        const bool bare = c.embed == Embed::kCffSimple || c.embed == Embed::kCidCff;
        HbFace subset(bare ? fonttest::WrapBareCff(written, static_cast<unsigned>(BareCffGlyphCount(written)))
                           : written);
        // Rows other than the annotation row have an empty other, so only their drawn text is
        // checked.
        for (const std::string &text : {std::string(c.text), std::string(c.other)})
            for (char ch : text) {
                const uint32_t gid = source.Glyph(static_cast<unsigned char>(ch));
                // The check uses source glyph ids, so it holds only while the subset keeps each
                // glyph at its original id.
                if (source.HasOutline(gid)) { // not the space
                    EXPECT_TRUE(subset.HasOutline(gid)) << "'" << ch << "'";
                }
            }
        // No row's text contains Q, X or Z, so their outlines must be gone.
        for (char ch : std::string("QXZ"))
            EXPECT_FALSE(subset.HasOutline(source.Glyph(static_cast<unsigned char>(ch)))) << "'" << ch << "'";
        // The font got a subset tag.
        std::unique_ptr<PDFDoc> doc = writertest::OpenDoc(out);
        Object font = doc->getXRef()->fetch(kFontObj, 0);
        Object base = font.dictLookup("BaseFont");
        ASSERT_TRUE(base.isName());
        // The six tag characters precede "+Fixture". Only the rest of the name is checked here;
        // FontPlanTag checks the tag's form.
        EXPECT_EQ(std::string(base.getName()).substr(6), "+Fixture");
    }
    const std::string before = RenderAll(in), after = RenderAll(out);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(before == after) << "pages render differently";
    // MuPDF is checked only when mutool is found, that is, when the lookup exits with status 0.
    if (osseltest::RunCommand("command -v mutool >/dev/null 2>&1") == 0) {
        const std::string muBefore = RenderMuPdf(in);
        ASSERT_FALSE(muBefore.empty()) << "MuPDF renders the input";
        EXPECT_TRUE(muBefore == RenderMuPdf(out)) << "pages render differently in MuPDF";
    }
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Fixtures, FontPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Two font dictionaries, each with its own copy of the same program: the
// copies become one object, subset with the glyphs of both fonts.
TEST(FontPlanMerge, IdenticalProgramsAreStoredOnceWithTheUnionOfGlyphs) {
    const std::string dejavu = fonttest::ReadAll(fonttest::kDejaVuSans);
    if (dejavu.empty())
        GTEST_SKIP() << "DejaVu Sans missing (fonts-dejavu-core)";
    HbFace source(dejavu);
    PdfBuilder b;
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /Fixture /Flags 32 /FontBBox [0 0 1000 1000]"
                                   " /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 ";
    const std::string fontDict = "<< /Type /Font /Subtype /TrueType /BaseFont /Fixture /Encoding /WinAnsiEncoding "
                                 "/FontDescriptor ";
    const std::string length1 = "/Filter /FlateDecode /Length1 " + std::to_string(dejavu.size());
    b.Object(5, fontDict + "6 0 R >>");
    b.Object(6, descriptor + "7 0 R >>");
    b.Stream(7, length1, Deflate(dejavu));
    b.Object(8, fontDict + "9 0 R >>");
    b.Object(9, descriptor + "10 0 R >>");
    // Level 9 gives different compressed bytes for the same program, so the merge has to compare
    // decoded programs.
    b.Stream(10, length1, Deflate(dejavu, 9)); // other bytes, same decoded program
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 8 0 R >>"
                " >> /Contents 4 0 R >>");
    // F1 draws AB and F2 draws CD. The single kept program must hold all four glyphs.
    b.Stream(4, "", "BT /F1 28 Tf 40 700 Td (AB) Tj /F2 28 Tf 0 -40 Td (CD) Tj ET\n");
    const std::string in = osseltest::TempPath(".pdf"), out = osseltest::TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(in));
    RunReport report;
    std::vector<std::string> messages;
    ASSERT_TRUE(PlanAndWrite(in, out, report, messages));

    // The later copy, 10, is the one merged, and it names 7, the first copy, as its target.
    ASSERT_NE(report.FindFont(10), nullptr);
    EXPECT_EQ(report.FindFont(10)->decision, "merged");
    EXPECT_EQ(report.FindFont(10)->mergedInto, 7);
    EXPECT_EQ(report.FindFont(10)->oldBytes, static_cast<int64_t>(dejavu.size()));
    ASSERT_NE(report.FindFont(7), nullptr);
    EXPECT_EQ(report.FindFont(7)->decision, "subset");
    std::unique_ptr<PDFDoc> doc = writertest::OpenDoc(out);
    Object descriptor2 = doc->getXRef()->fetch(9, 0);
    // The lookup without fetching returns the reference itself, so its object number can be
    // compared.
    const Object &file = descriptor2.dictLookupNF("FontFile2");
    ASSERT_TRUE(file.isRef());
    EXPECT_EQ(file.getRefNum(), 7) << "the second font names the kept program";
    EXPECT_FALSE(doc->getXRef()->fetch(10, 0).isStream()) << "the copy is not written";
    HbFace subset(DecodedObject(out, 7));
    for (char ch : std::string("ABCD"))
        EXPECT_TRUE(subset.HasOutline(source.Glyph(static_cast<unsigned char>(ch)))) << "'" << ch << "'";
    EXPECT_TRUE(RenderAll(in) == RenderAll(out)) << "pages render differently";

    // The JSON report lists both programs, read back by an independent parser.
    const std::string json = osseltest::TempPath(".json");
    {
        FILE *f = std::fopen(json.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text = report.Json(in, out, 1, 1, 0, 0.0);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Prints one line per entry of the fonts array. merged_into defaults to 0 when absent, and the
    // byte counts print as True or False.
    const std::string script = "import json,sys\n"
                               "for f in json.load(open(sys.argv[1]))['fonts']:\n"
                               "  print(f['object'], f['kind'], f['decision'], f.get('merged_into', 0),"
                               " f['old_bytes'] > 0, f['new_bytes'] > 0)\n";
    std::string lines;
    ASSERT_EQ(osseltest::RunCommand("python3 -c " + osseltest::ShellQuote(script) + " " + osseltest::ShellQuote(json),
                                    &lines),
              0);
    // The merged entry's new_bytes must print False, that is, not above zero, because its copy is
    // no longer written.
    EXPECT_EQ(lines, "7 TrueType subset 0 True True\n10 TrueType merged 7 True False\n");
}

// Checks three things: a repeated call gives the same tag, one changed glyph in this set gives a
// different tag, and the tag is six characters from A to Z.
TEST(FontPlanTag, SixCapitalsRepeatableAndDependingOnTheGlyphs) {
    const std::string a = SubsetTag("Fixture", {1, 2, 3});
    EXPECT_EQ(a, SubsetTag("Fixture", {1, 2, 3}));
    EXPECT_NE(a, SubsetTag("Fixture", {1, 2, 4}));
    ASSERT_EQ(a.size(), 6u);
    for (char ch : a)
        EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << a;
}

} // namespace
