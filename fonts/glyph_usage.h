// Glyph usage of a document: for every embedded font program, the glyph ids
// that any content can draw with it. Every page is interpreted by the reading
// core's content interpreter with an output device of ours, together with
// its form XObjects, tiling patterns, Type 3 glyph procedures and every
// appearance state of its annotations; invisible text counts like any other.
// A program whose usage cannot be fully known is marked with the reason.
#pragma once

#include <Object.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

class PDFDoc;

struct ProgramUsage {
    std::set<uint32_t> glyphs; // glyph ids drawn (glyph 0 is added by the subsetter)
    std::set<Ref> fontDicts;   // indirect font dictionaries that use the program
    std::string fontName;      // a font name for messages and the report
    int fontType = 0;          // GfxFontType of the first font seen with it
    bool simpleUse = false;    // a simple (not composite) font draws with it: readers use its cmap
    std::string kind;          // from the font file key, for programs never drawn
    std::string unknownReason; // non-empty: usage not fully known, keep whole
};

struct GlyphUsage {
    std::map<Ref, ProgramUsage> programs; // keyed by the font file stream
};

// Interprets the whole document and fills usage. Returns false only when the
// document has no pages to interpret.
bool CollectGlyphUsage(PDFDoc *doc, GlyphUsage &usage);
