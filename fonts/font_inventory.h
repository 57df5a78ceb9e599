// The font dictionaries of a document and the embedded programs they use,
// found without interpreting content: all indirect font dictionaries, the
// fonts of one resource dictionary, and the fonts a form field may type with.
#pragma once

#include <Object.h>

#include <set>
#include <string>
#include <vector>

class Dict;
class PDFDoc;
class XRef;

struct FontRecord {
    Ref dict = Ref::INVALID();      // the font dictionary, INVALID when written directly
    std::vector<Ref> programs;      // its /FontFile, /FontFile2, /FontFile3 streams (descendant's for Type 0)
    std::vector<std::string> kinds; // per program: "Type 1", "TrueType", "CFF", "CID CFF", "OpenType"
    std::string name;               // /BaseFont
};

// The record of one font value (a reference or a dictionary); no programs
// when it is not a font dictionary.
FontRecord ReadFontRecord(XRef *xref, const Object &font);

// The fonts of resources' /Font dictionary (null resources: none).
std::vector<FontRecord> FontsOfResources(XRef *xref, Dict *resources);

// Every indirect font dictionary of the file (composite fonts with their
// descendants; descendant dictionaries are not listed on their own).
std::vector<FontRecord> ListIndirectFonts(XRef *xref);

// Every indirect font dictionary in the resources the content interpreter
// runs through: those of the pages and of every annotation appearance, and
// within them, recursively, those of form XObjects, tiling patterns, soft
// mask groups and Type 3 fonts.
std::set<Ref> FontsOfInterpretedResources(PDFDoc *doc);

// The same for one page (numbered from 1).
std::set<Ref> FontsOfPage(PDFDoc *doc, int pageNum);

// Programs of the fonts form fields may type with: the AcroForm /DR fonts,
// those of fields' own /DR, and the fonts a /DA string names in the
// resources of the field's appearances.
std::set<Ref> FormFontPrograms(PDFDoc *doc);
