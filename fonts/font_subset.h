// Subsetting of one embedded font program with HarfBuzz's subsetter, glyph
// ids kept: every glyph id the content may draw still names the same
// outline, so no content stream, width array, CIDToGIDMap or ToUnicode map
// has to change.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

enum class FontProgramKind {
    kTrueType, // /FontFile2, or /FontFile3 /OpenType with glyf outlines
    kOpenType, // /FontFile3 /OpenType (sfnt container, glyf or CFF outlines)
    kBareCff,  // /FontFile3 /Type1C or /CIDFontType0C: a CFF table alone
};

struct FontSubsetRequest {
    FontProgramKind kind = FontProgramKind::kTrueType;
    // Keep the cmap table exactly as it is: simple fonts are looked up
    // through several cmap subtables (3,0), (1,0), (3,1), and the
    // subsetter keeps only the Unicode ones.
    bool keepCmap = false;
    std::string program;       // decoded font file bytes
    std::set<uint32_t> glyphs; // glyph ids to keep; glyph 0 is always kept
};

// The subset program, or nothing when the subsetter refuses the program or
// its output is unusable (no outlines). The result may be larger than the
// input; the caller keeps whichever is smaller.
std::optional<std::string> SubsetFontProgram(const FontSubsetRequest &request);

// Number of glyphs in a bare CFF font (its CharStrings count), 0 when the
// bytes do not parse as CFF.
int BareCffGlyphCount(const std::string &cff);
