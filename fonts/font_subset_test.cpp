// The subsetting entry over real system fonts: glyph ids kept, outlines of
// the glyphs asked for (and of composite components) kept, the others gone,
// global metrics and (when asked) the cmap untouched; bad input refused.
#include "font_subset.h"

#include <gtest/gtest.h>

#include <hb.h>

#include "fonts_test_util.h"

using fonttest::HbFace;

namespace {

// keep and drop are walked byte by byte, and each byte is mapped to a glyph id through the source
// font's cmap.
struct SubsetCase {
    const char *name;
    FontProgramKind kind;
    bool bareCff; // the program is the CFF table of the font file
    bool keepCmap;
    const char *keep; // characters whose glyphs are asked for
    const char *drop; // characters whose glyphs must be gone
};

// kind picks the fixture in the test body: the TrueType file for the TrueType cases, the
// CFF-flavoured file for the others. BareCff leaves keepCmap false because the cmap checks are
// skipped for it.
const SubsetCase kCases[] = {
    {"TrueType", FontProgramKind::kTrueType, false, true, "Hello", "QXZ"},
    {"TrueTypeCmapSubset", FontProgramKind::kTrueType, false, false, "Hello", "QXZ"},
    {"OpenTypeCff", FontProgramKind::kOpenType, false, true, "World", "QXZ"},
    {"BareCff", FontProgramKind::kBareCff, true, false, "World", "QXZ"},
};

class FontSubset : public ::testing::TestWithParam<SubsetCase> {};

// Glyph ids come from the unsubset source and are probed in the output at the same ids, which
// holds only because the subsetter retains glyph ids.
TEST_P(FontSubset, KeepsAskedGlyphsAtTheirIdsAndDropsTheRest) {
    const SubsetCase &c = GetParam();
    const bool trueType = c.kind == FontProgramKind::kTrueType;
    const std::string file = fonttest::ReadAll(trueType ? fonttest::kDejaVuSans : fonttest::kNimbusSans);
    if (file.empty())
        GTEST_SKIP() << "system font missing (fonts-dejavu-core, fonts-urw-base35)";
    HbFace source(file);
    FontSubsetRequest request;
    request.kind = c.kind;
    request.keepCmap = c.keepCmap;
    request.program = c.bareCff ? fonttest::CffTable(file) : file;
    for (const char *p = c.keep; *p; ++p)
        request.glyphs.insert(source.Glyph(static_cast<unsigned char>(*p)));

    std::optional<std::string> subset = SubsetFontProgram(request);
    ASSERT_TRUE(subset.has_value());
    // Five letters must shrink the program below a quarter; for example, a 700000-byte program
    // must give fewer than 175000 bytes.
    EXPECT_LT(subset->size(), request.program.size() / 4);

    // A bare CFF result is no sfnt. It is wrapped again, with a maxp built from its own parsed
    // glyph count, before HarfBuzz can read outlines from it.
    const std::string opened =
        c.bareCff ? fonttest::WrapBareCff(*subset, static_cast<unsigned>(BareCffGlyphCount(*subset))) : *subset;
    HbFace out(opened);
    for (const char *p = c.keep; *p; ++p)
        EXPECT_TRUE(out.HasOutline(source.Glyph(static_cast<unsigned char>(*p)))) << "kept '" << *p << "'";
    for (const char *p = c.drop; *p; ++p) {
        const uint32_t gid = source.Glyph(static_cast<unsigned char>(*p));
        // Without this, a drop character whose source glyph has no outline would pass the next
        // check trivially.
        ASSERT_TRUE(source.HasOutline(gid));
        EXPECT_FALSE(out.HasOutline(gid)) << "dropped '" << *p << "'";
    }
    // Only sfnt outputs carry head and cmap tables to compare.
    if (!c.bareCff) {
        // The head table's bounding box (bytes 36..43) stays as it was.
        const std::string before = source.Table(HB_TAG('h', 'e', 'a', 'd'));
        const std::string after = out.Table(HB_TAG('h', 'e', 'a', 'd'));
        ASSERT_GE(after.size(), 44u);
        EXPECT_EQ(after.substr(36, 8), before.substr(36, 8));
        const std::string cmapBefore = source.Table(HB_TAG('c', 'm', 'a', 'p'));
        const std::string cmapAfter = out.Table(HB_TAG('c', 'm', 'a', 'p'));
        // With keepCmap the table must match byte for byte. Otherwise the subsetter rebuilds it
        // over the kept glyphs, so it must come out smaller.
        if (c.keepCmap)
            EXPECT_EQ(cmapAfter, cmapBefore);
        else
            EXPECT_LT(cmapAfter.size(), cmapBefore.size());
    }
}

// The fourth argument names each instance after its case, for example Fonts/FontSubset/BareCff.
INSTANTIATE_TEST_SUITE_P(Fonts, FontSubset, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubsetCase> &i) { return std::string(i.param.name); });

TEST(FontSubsetComposite, KeepsTheComponentsOfACompositeGlyph) {
    const std::string file = fonttest::ReadAll(fonttest::kDejaVuSans);
    if (file.empty())
        GTEST_SKIP() << "DejaVu Sans missing (fonts-dejavu-core)";
    HbFace source(file);
    // 0xC1 is the code point of A with acute, asked for alone.
    const uint32_t aacute = source.Glyph(0xC1), a = source.Glyph('A');
    FontSubsetRequest request;
    request.program = file;
    request.glyphs = {aacute};
    std::optional<std::string> subset = SubsetFontProgram(request);
    ASSERT_TRUE(subset.has_value());
    HbFace out(*subset);
    EXPECT_TRUE(out.HasOutline(aacute));
    // 'A' was not asked for: it survives as a component of 'Aacute'.
    EXPECT_TRUE(out.HasOutline(a));
    // 'B' is neither asked for nor a component of the composite, so its outline must be gone.
    EXPECT_FALSE(out.HasOutline(source.Glyph('B')));
}

// Glyphs 1 to 3 are asked for in every case, so a refusal comes from the program and not from an
// empty request.
TEST(FontSubsetRefusal, UnusableProgramsGiveNothing) {
    const struct {
        const char *name;
        FontProgramKind kind;
        std::string program;
    } cases[] = {
        {"empty TrueType", FontProgramKind::kTrueType, ""},
        {"text as TrueType", FontProgramKind::kTrueType, std::string(2000, 'x')},
        {"text as CFF", FontProgramKind::kBareCff, std::string(2000, 'x')},
        {"truncated CFF header", FontProgramKind::kBareCff, std::string("\x01\x00\x04", 3)},
    };
    for (const auto &c : cases) {
        FontSubsetRequest request;
        request.kind = c.kind;
        request.program = c.program;
        request.glyphs = {1, 2, 3};
        EXPECT_FALSE(SubsetFontProgram(request).has_value()) << c.name;
    }
    // Zero for bytes that are no CFF is what makes WrapCff refuse a bare CFF program.
    EXPECT_EQ(BareCffGlyphCount(std::string(100, 'x')), 0);
}

} // namespace
