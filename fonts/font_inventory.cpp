/*
 * Finds the fonts a PDF uses by following its object graph through Poppler, without running any
 * content streams. ReadFontRecord turns one font value into the references of its embedded
 * programs; listing by resources, by every indirect object and by form fields all go through it.
 * FontsOfInterpretedResources and FontsOfPage share ResourceWalk, whose visited set lasts for one
 * call, so an indirect resource reached from several pages or annotations is walked once.
 * FormFontPrograms passes one visited set through both the AcroForm field tree and each page's
 * annotations.
 */
#include "font_inventory.h"

#include <Object.h> // Poppler; must come before Array.h, Dict.h, Stream.h
#include <Array.h>
#include <Catalog.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <Page.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <cstring>

namespace {

// key[8] is the character after "FontFile": '\0', '2' or '3'. Only indirect file streams are
// recorded, and programs and kinds grow together, so they always have the same length.
void AddPrograms(XRef *xref, const Object &descriptorRaw, FontRecord &out) {
    Object descriptor = descriptorRaw.fetch(xref);
    if (!descriptor.isDict())
        return;
    for (const char *key : {"FontFile", "FontFile2", "FontFile3"}) {
        const Object &file = descriptor.dictLookupNF(key);
        if (!file.isRef())
            continue;
        out.programs.push_back(file.getRef());
        std::string kind = key[8] == '\0' ? "Type 1" : (key[8] == '2' ? "TrueType" : "OpenType");
        // For /FontFile3 the stream's /Subtype decides between CFF and CID CFF. Any other subtype
        // keeps "OpenType".
        if (key[8] == '3') {
            Object stream = file.fetch(xref);
            if (stream.isStream()) {
                Object subtype = stream.streamGetDict()->lookup("Subtype");
                if (subtype.isName("Type1C"))
                    kind = "CFF";
                else if (subtype.isName("CIDFontType0C"))
                    kind = "CID CFF";
            }
        }
        out.kinds.push_back(kind);
    }
}

// True for a /Type /Font dictionary with a name subtype, excluding CID descendants, which are
// reached through their Type 0 parent instead.
bool IsTopLevelFont(Dict *dict) {
    Object type = dict->lookup("Type");
    Object subtype = dict->lookup("Subtype");
    if (!type.isName("Font") || !subtype.isName())
        return false;
    return !subtype.isName("CIDFontType0") && !subtype.isName("CIDFontType2");
}

// Resource names of fonts selected by "/Name size Tf" in a /DA string.
std::vector<std::string> DaFontNames(const Object &da) {
    // Every name token counts, not only the one before Tf. Example: "/Helv 12 Tf 0 g" gives
    // {"Helv"}, and "/F1 0 Tf /DeviceGray cs" gives both names. A token ends at whitespace or a
    // delimiter.
    std::vector<std::string> names;
    if (!da.isString())
        return names;
    const std::string text = da.getString()->toStr();
    size_t pos = 0;
    while ((pos = text.find('/', pos)) != std::string::npos) {
        // ++pos skips the slash, so the name is taken without it.
        size_t end = ++pos;
        while (end < text.size() && !std::strchr(" \t\r\n/[]()<>", text[end]))
            ++end;
        names.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return names;
}

// Adds the program references of the fonts in /Font of a resource value. When only is given, fonts
// whose resource key is not in it are skipped; a null only takes them all.
void AddResourceFonts(XRef *xref, const Object &resources, const std::vector<std::string> *only, std::set<Ref> &out) {
    Object res = resources.fetch(xref);
    if (!res.isDict())
        return;
    Object fonts = res.dictLookup("Font");
    if (!fonts.isDict())
        return;
    for (int i = 0; i < fonts.dictGetLength(); ++i) {
        if (only) {
            bool named = false;
            for (const std::string &n : *only)
                named = named || n == fonts.dictGetKey(i);
            if (!named)
                continue;
        }
        FontRecord r = ReadFontRecord(xref, fonts.dictGetValNF(i));
        out.insert(r.programs.begin(), r.programs.end());
    }
}

// A field or widget, its kids, and the resources its /DA may name.
void WalkField(XRef *xref, const Object &fieldRaw, std::set<Ref> &out, std::set<Ref> &visited, int depth) {
    // The depth cap and the visited set of references stop deep or cyclic /Kids chains.
    if (depth > 64)
        return;
    if (fieldRaw.isRef()) {
        if (!visited.insert(fieldRaw.getRef()).second)
            return;
    }
    Object field = fieldRaw.fetch(xref);
    if (!field.isDict())
        return;
    // All fonts of a field's own /DR may be used, so none are filtered.
    AddResourceFonts(xref, field.dictLookupNF("DR"), nullptr, out);
    const std::vector<std::string> names = DaFontNames(field.dictLookup("DA"));
    if (!names.empty()) {
        Object ap = field.dictLookup("AP");
        if (ap.isDict()) {
            // Each appearance (normal, rollover, down) is either one stream or a dictionary of
            // state streams. Only the fonts named by /DA are taken from their resources.
            for (const char *key : {"N", "R", "D"}) {
                Object state = ap.dictLookup(key);
                if (state.isStream()) {
                    AddResourceFonts(xref, state.streamGetDict()->lookupNF("Resources"), &names, out);
                } else if (state.isDict()) {
                    for (int k = 0; k < state.dictGetLength(); ++k) {
                        Object s = state.dictGetVal(k);
                        if (s.isStream())
                            AddResourceFonts(xref, s.streamGetDict()->lookupNF("Resources"), &names, out);
                    }
                }
            }
        }
    }
    Object kids = field.dictLookup("Kids");
    if (kids.isArray())
        for (int i = 0; i < kids.arrayGetLength(); ++i)
            WalkField(xref, kids.arrayGetNF(i), out, visited, depth + 1);
}

// Walks the resource graph below one resource dictionary.
class ResourceWalk {
public:
    ResourceWalk(XRef *xref, std::set<Ref> &fonts) : xref_(xref), fonts_(fonts) {}

    // depth counts nested resource dictionaries and stops past 32. Enter marks an indirect
    // resource dictionary as walked, so shared resources are walked once for each ResourceWalk.
    void Resources(const Object &raw, int depth) {
        if (depth > 32 || !Enter(raw))
            return;
        Object res = raw.fetch(xref_);
        if (!res.isDict())
            return;
        Each(res.dictLookup("Font"), [&](const Object &f) {
            // A font reference is recorded before the visited check, so a font met a second time
            // is still in the set. Only Type 3 fonts are followed further, because their glyph
            // procedures have resources of their own.
            if (f.isRef())
                fonts_.insert(f.getRef());
            if (!Enter(f))
                return;
            Object font = f.fetch(xref_);
            if (font.isDict() && font.dictLookup("Subtype").isName("Type3"))
                Resources(font.dictLookupNF("Resources"), depth + 1);
        });
        // XObjects and patterns go through Content, which adds one level. An image has no
        // /Resources, so Resources stops at its isDict check.
        Each(res.dictLookup("XObject"), [&](const Object &x) { Content(x, depth); });
        Each(res.dictLookup("Pattern"), [&](const Object &p) { Content(p, depth); });
        Each(res.dictLookup("ExtGState"), [&](const Object &g) {
            Object gs = g.fetch(xref_);
            if (!gs.isDict())
                return;
            // A soft mask's /G is the group XObject drawn for the mask, so its resources are
            // walked like a form's.
            Object mask = gs.dictLookup("SMask");
            if (mask.isDict())
                Content(mask.dictLookupNF("G"), depth);
        });
    }

    // A content stream with resources of its own (form, pattern, group).
    void Content(const Object &raw, int depth) {
        // Enter comes before the fetch, so a stream reached again is not fetched a second time.
        if (!Enter(raw))
            return;
        Object obj = raw.fetch(xref_);
        if (obj.isStream())
            Resources(obj.streamGetDict()->lookupNF("Resources"), depth + 1);
    }

private:
    template <typename F>
    void Each(const Object &dict, F &&f) {
        if (!dict.isDict())
            return;
        for (int i = 0; i < dict.dictGetLength(); ++i)
            f(dict.dictGetValNF(i));
    }
    // False for an indirect object already walked.
    bool Enter(const Object &raw) { return !raw.isRef() || visited_.insert(raw.getRef()).second; }

    XRef *xref_;
    std::set<Ref> &fonts_;
    std::set<Ref> visited_;
};

} // namespace

// dict stays INVALID when the font is written directly. A Type 0 font takes the programs of each
// descendant's descriptor; other fonts take their own descriptor's programs.
FontRecord ReadFontRecord(XRef *xref, const Object &fontRaw) {
    FontRecord r;
    if (fontRaw.isRef())
        r.dict = fontRaw.getRef();
    Object font = fontRaw.fetch(xref);
    if (!font.isDict())
        return r;
    Object subtype = font.dictLookup("Subtype");
    if (subtype.isName("Type0")) {
        Object descendants = font.dictLookup("DescendantFonts");
        if (descendants.isArray()) {
            for (int i = 0; i < descendants.arrayGetLength(); ++i) {
                Object d = descendants.arrayGet(i);
                if (d.isDict())
                    AddPrograms(xref, d.dictLookupNF("FontDescriptor"), r);
            }
        }
    } else {
        AddPrograms(xref, font.dictLookupNF("FontDescriptor"), r);
    }
    Object name = font.dictLookup("BaseFont");
    if (name.isName())
        r.name = name.getName();
    return r;
}

std::vector<FontRecord> FontsOfResources(XRef *xref, Dict *resources) {
    std::vector<FontRecord> out;
    if (!resources)
        return out;
    Object fonts = resources->lookup("Font");
    if (!fonts.isDict())
        return out;
    for (int i = 0; i < fonts.dictGetLength(); ++i)
        out.push_back(ReadFontRecord(xref, fonts.dictGetValNF(i)));
    return out;
}

std::vector<FontRecord> ListIndirectFonts(XRef *xref) {
    std::vector<FontRecord> out;
    // Numbering starts at 1 because entry 0 is the free-list head.
    for (int num = 1; num < xref->getNumObjects(); ++num) {
        XRefEntry *e = xref->getEntry(num, false);
        if (!e || e->type == xrefEntryFree)
            continue;
        // Objects in object streams always have generation 0, so the entry's gen field is not used
        // for them.
        const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
        Object obj = xref->fetch(num, gen);
        if (!obj.isDict() || !IsTopLevelFont(obj.getDict()))
            continue;
        // The font is passed as a reference so that the record's dict is set.
        out.push_back(ReadFontRecord(xref, Object(Ref{num, gen})));
    }
    return out;
}

namespace {

void WalkPage(XRef *xref, ResourceWalk &walk, Page *page) {
    // Walks the page's resources first, then each appearance state of each annotation, all through
    // the caller's walk, so resources already walked from another page are skipped.
    walk.Resources(*page->getResourceDictObject(), 0);
    Object annots = page->getAnnotsObject(xref);
    if (!annots.isArray())
        return;
    for (int i = 0; i < annots.arrayGetLength(); ++i) {
        Object annot = annots.arrayGet(i);
        Object ap = annot.isDict() ? annot.dictLookup("AP") : Object(objNull);
        if (!ap.isDict())
            continue;
        for (const char *key : {"N", "R", "D"}) {
            const Object &state = ap.dictLookupNF(key);
            Object s = state.fetch(xref);
            if (s.isStream()) {
                walk.Content(state, 0);
            } else if (s.isDict()) {
                for (int k = 0; k < s.dictGetLength(); ++k)
                    walk.Content(s.dictGetValNF(k), 0);
            }
        }
    }
}

} // namespace

std::set<Ref> FontsOfInterpretedResources(PDFDoc *doc) {
    std::set<Ref> fonts;
    XRef *xref = doc->getXRef();
    ResourceWalk walk(xref, fonts);
    // Pages are numbered from 1. One walk spans all pages, so its visited set is shared between
    // them.
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        if (page)
            WalkPage(xref, walk, page);
    }
    return fonts;
}

std::set<Ref> FontsOfPage(PDFDoc *doc, int pageNum) {
    std::set<Ref> fonts;
    XRef *xref = doc->getXRef();
    ResourceWalk walk(xref, fonts);
    Page *page = doc->getPage(pageNum);
    if (page)
        WalkPage(xref, walk, page);
    return fonts;
}

std::set<Ref> FormFontPrograms(PDFDoc *doc) {
    std::set<Ref> out;
    XRef *xref = doc->getXRef();
    Catalog *catalog = doc->getCatalog();
    if (!xref || !catalog)
        return out;
    // getAcroForm gives the raw catalog entry, and fetch resolves it when it is a reference.
    Object acroForm = catalog->getAcroForm()->fetch(xref);
    // One visited set is kept for both passes, so a widget listed in /Fields and also in a page's
    // /Annots is walked once.
    std::set<Ref> visited;
    if (acroForm.isDict()) {
        AddResourceFonts(xref, acroForm.dictLookupNF("DR"), nullptr, out);
        Object fields = acroForm.dictLookup("Fields");
        if (fields.isArray())
            for (int i = 0; i < fields.arrayGetLength(); ++i)
                WalkField(xref, fields.arrayGetNF(i), out, visited, 0);
    }
    // Widgets and free-text annotations reached from pages carry /DA too.
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        if (!page)
            continue;
        Object annots = page->getAnnotsObject(xref);
        if (!annots.isArray())
            continue;
        for (int i = 0; i < annots.arrayGetLength(); ++i)
            WalkField(xref, annots.arrayGetNF(i), out, visited, 0);
    }
    return out;
}
