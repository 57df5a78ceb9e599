// Code-to-glyph mapping of one font dictionary over its embedded program,
// the way renderers look glyphs up. Where renderers differ (the cmap
// subtables of a simple TrueType font, glyph names through post or the CFF
// charset, CID-keyed charsets against identity) the mapper answers the union,
// so that a subset keeps every glyph any reader may draw for a code.
#pragma once

#include <CharTypes.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class GfxFont;

class GlyphMapper {
public:
    // A mapper for font over program (the decoded bytes of its embedded
    // font file); null when the font kind is not one that is subset
    // (Type 1, Type 3) or the program does not parse.
    static std::unique_ptr<GlyphMapper> Make(GfxFont *font, const std::string &program);

    // Adds to out every glyph id that code (a character code of a simple
    // font, a CID of a composite font) may select.
    void AddGlyphs(CharCode code, std::set<uint32_t> &out) const;

private:
    bool cid_ = false;
    bool identity_ = false;                    // CID fonts: CID = glyph id is also taken
    std::vector<int> cidToGid_;                // CID fonts
    std::vector<std::vector<uint32_t>> codes_; // simple fonts: 256 codes
};
