#include "glyph_usage.h"

#include <Object.h> // Poppler; must come before Array.h, Dict.h, Stream.h
#include <Annot.h>
#include <Array.h>
#include <Dict.h>
#include <Error.h>
#include <Gfx.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <memory>
#include <string>
#include <optional>
#include <unordered_map>

#include "font_inventory.h"
#include "glyph_map.h"
#include "output_intents_hidden.h"

namespace {

// Syntax errors the reading core reports while a content stream runs: a
// stream that does not parse may hide text, so its fonts stay whole.
int g_syntaxErrors = 0;
// Errors of the file structure met while fetching objects (a damaged
// cross-reference entry, a wrong stream length the reader corrects) say
// nothing about the content's operators and are not counted.
void CountSyntaxErrors(ErrorCategory category, Goffset /*pos*/, const char *msg) {
    if (category != errSyntaxError)
        return;
    const std::string text = msg ? msg : "";
    for (const char *structural : {"XRef", "xref", "endstream", "hint table", "object stream"})
        if (text.find(structural) != std::string::npos)
            return;
    ++g_syntaxErrors;
}

// The error hook for the length of one collection.
class ErrorCounter {
public:
    ErrorCounter() { setErrorCallback(&CountSyntaxErrors); }
    ~ErrorCounter() { setErrorCallback(nullptr); }
    ErrorCounter(const ErrorCounter &) = delete;
    ErrorCounter &operator=(const ErrorCounter &) = delete;
};

// Font dictionaries written directly inside a resource dictionary get a
// made-up reference with a generation above every legal one.
bool IsRealRef(const Ref &r) { return r.num > 0 && r.gen >= 0 && r.gen < 100000; }

class GlyphUsageDev : public OutputDev {
public:
    GlyphUsageDev(PDFDoc *doc, GlyphUsage &usage) : doc_(doc), usage_(usage) {}

    bool upsideDown() override { return true; }
    bool useDrawChar() override { return true; }
    bool interpretType3Chars() override { return true; }
    // Type 3 glyph procedures run through the interpreter: fonts they use count.
    bool beginType3Char(GfxState *, double, double, double, double, CharCode, const Unicode *, int) override {
        return false;
    }
    bool useShadedFills(int /*type*/) override { return true; }
    bool functionShadedFill(GfxState *, GfxFunctionShading *) override { return true; }
    bool axialShadedFill(GfxState *, GfxAxialShading *, double, double) override { return true; }
    bool radialShadedFill(GfxState *, GfxRadialShading *, double, double) override { return true; }
    bool gouraudTriangleShadedFill(GfxState *, GfxGouraudTriangleShading *) override { return true; }
    bool patchMeshShadedFill(GfxState *, GfxPatchMeshShading *) override { return true; }

    // One cell of a tiling pattern is enough to see its text.
    bool useTilingPatternFill() override { return true; }
    bool tilingPatternFill(GfxState * /*state*/, Gfx *gfx, Catalog * /*cat*/, GfxTilingPattern *tPat,
                           const double * /*mat*/, int, int, int, int, double, double) override {
        if (patternDepth_ >= 16)
            return true;
        ++patternDepth_;
        const double *b = tPat->getBBox();
        PDFRectangle box(b[0], b[1], b[2], b[3]);
        Gfx cell(doc_, this, tPat->getResDict(), &box, nullptr, nullptr, nullptr, gfx);
        cell.display(tPat->getContentStream());
        --patternDepth_;
        return true;
    }

    // Every shown string counts, whatever its rendering mode or optional
    // content state; drawChar sees the codes the interpreter decoded.
    void beginString(GfxState *state, const GooString *s) override {
        const std::shared_ptr<GfxFont> &font = state->getFont();
        if (!font || !s)
            return;
        const char *p = s->c_str();
        int left = s->getLength();
        while (left > 0) {
            CharCode code = 0;
            const Unicode *u = nullptr;
            int uLen = 0;
            double dx, dy, ox, oy;
            const int n = font->getNextChar(p, left, &code, &u, &uLen, &dx, &dy, &ox, &oy);
            if (n <= 0)
                break;
            Record(font, code);
            p += n;
            left -= n;
        }
    }
    void drawChar(GfxState *state, double, double, double, double, double, double, CharCode code, int, const Unicode *,
                  int) override {
        if (state->getFont())
            Record(state->getFont(), code);
    }

    // Programs drawn since the last call.
    std::set<Ref> TakeDrawnPrograms() { return std::move(drawn_); }
    void StartPage() {
        mappers_.clear();
        drawn_.clear();
    }

private:
    struct FontEntry {
        std::shared_ptr<GfxFont> font; // keeps the pointer key alive
        Ref program;
        std::unique_ptr<GlyphMapper> mapper;
    };

    const std::string *ProgramBytes(GfxFont *font, Ref program) {
        auto it = programBytes_.find(program);
        if (it == programBytes_.end()) {
            std::optional<std::vector<unsigned char>> bytes = font->readEmbFontFile(doc_->getXRef());
            std::string data;
            if (bytes)
                data.assign(bytes->begin(), bytes->end());
            it = programBytes_.emplace(program, std::move(data)).first;
        }
        return &it->second;
    }

    FontEntry *Entry(const std::shared_ptr<GfxFont> &font) {
        auto it = mappers_.find(font.get());
        if (it != mappers_.end())
            return &it->second;
        FontEntry e;
        e.font = font;
        e.program = Ref::INVALID();
        if (font->getType() != fontType3 && font->getEmbeddedFontID(&e.program)) {
            ProgramUsage &u = usage_.programs[e.program];
            if (u.fontName.empty() && font->getName())
                u.fontName = *font->getName();
            if (u.fontType == 0)
                u.fontType = font->getType();
            if (!font->isCIDFont())
                u.simpleUse = true;
            if (IsRealRef(*font->getID()))
                u.fontDicts.insert(*font->getID());
            const std::string *bytes = ProgramBytes(font.get(), e.program);
            e.mapper = GlyphMapper::Make(font.get(), *bytes);
            if (!e.mapper && u.unknownReason.empty()) {
                const GfxFontType t = font->getType();
                if (t != fontType1 && t != fontCIDType0 && t != fontUnknownType)
                    u.unknownReason = "its program cannot be read";
            }
        }
        return &mappers_.emplace(font.get(), std::move(e)).first->second;
    }

    void Record(const std::shared_ptr<GfxFont> &font, CharCode code) {
        FontEntry *e = Entry(font);
        if (e->program == Ref::INVALID())
            return;
        drawn_.insert(e->program);
        if (e->mapper)
            e->mapper->AddGlyphs(code, usage_.programs[e->program].glyphs);
    }

    PDFDoc *doc_;
    GlyphUsage &usage_;
    int patternDepth_ = 0;
    std::unordered_map<GfxFont *, FontEntry> mappers_;
    std::map<Ref, std::string> programBytes_;
    std::set<Ref> drawn_;
};

bool ReadNumbers(Dict *dict, const char *key, double *out, int n) {
    Object a = dict->lookup(key);
    if (!a.isArray() || a.arrayGetLength() != n)
        return false;
    for (int i = 0; i < n; ++i) {
        Object v = a.arrayGet(i);
        if (!v.isNum())
            return false;
        out[i] = v.getNum();
    }
    return true;
}

// Runs one appearance stream of an annotation on page pageNum.
void DrawAppearance(PDFDoc *doc, GlyphUsageDev &dev, Page *page, int pageNum, Object &stream) {
    Dict *dict = stream.streamGetDict();
    if (!dict)
        return;
    double bbox[4] = {0, 0, 1, 1};
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    ReadNumbers(dict, "BBox", bbox, 4);
    ReadNumbers(dict, "Matrix", matrix, 6);
    Object resources = dict->lookup("Resources");
    Gfx gfx(doc, &dev, pageNum, page->getResourceDict(), 72, 72, page->getMediaBox(), page->getCropBox(), 0);
    gfx.drawForm(&stream, resources.isDict() ? resources.getDict() : nullptr, matrix, bbox);
}

// Every appearance state (/N, /R, /D, each a stream or a dictionary of
// streams) of every annotation of the page.
void DrawAnnotations(PDFDoc *doc, GlyphUsageDev &dev, Page *page, int pageNum) {
    Object annots = page->getAnnotsObject(doc->getXRef());
    if (!annots.isArray())
        return;
    for (int i = 0; i < annots.arrayGetLength(); ++i) {
        Object annot = annots.arrayGet(i);
        if (!annot.isDict())
            continue;
        Object ap = annot.dictLookup("AP");
        if (!ap.isDict())
            continue;
        for (const char *key : {"N", "R", "D"}) {
            Object state = ap.dictLookup(key);
            if (state.isStream()) {
                DrawAppearance(doc, dev, page, pageNum, state);
            } else if (state.isDict()) {
                for (int k = 0; k < state.dictGetLength(); ++k) {
                    Object s = state.dictGetVal(k);
                    if (s.isStream())
                        DrawAppearance(doc, dev, page, pageNum, s);
                }
            }
        }
    }
}

bool SkipAnnotations(Annot *, void *) { return false; }

} // namespace

bool CollectGlyphUsage(PDFDoc *doc, GlyphUsage &usage) {
    if (!doc || doc->getNumPages() <= 0)
        return false;
    GlyphUsageDev dev(doc, usage);
    ErrorCounter counter;
    // The walk looks at no colour: the page interpreter need not build
    // display transforms from an output intent for every page.
    OutputIntentsHidden plainCatalog(doc->getXRef());
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        Page *page = doc->getPage(p);
        if (!page)
            continue;
        dev.StartPage();
        const int errorsBefore = g_syntaxErrors;
        doc->displayPage(&dev, p, 72, 72, 0, true, false, false, nullptr, nullptr, &SkipAnnotations, nullptr);
        DrawAnnotations(doc, dev, page, p);
        if (g_syntaxErrors == errorsBefore)
            continue;
        // Something on this page did not parse (or a font of it could not be
        // loaded): what it would have drawn is unknown, so every font it can
        // reach, through forms, patterns and appearances too, stays whole.
        std::set<Ref> programs = dev.TakeDrawnPrograms();
        for (const FontRecord &f : FontsOfResources(doc->getXRef(), page->getResourceDict()))
            programs.insert(f.programs.begin(), f.programs.end());
        for (const Ref &font : FontsOfPage(doc, p)) {
            const FontRecord f = ReadFontRecord(doc->getXRef(), Object(font));
            programs.insert(f.programs.begin(), f.programs.end());
        }
        const std::string reason = "a content stream of page " + std::to_string(p) + " does not parse";
        for (const Ref &r : programs) {
            ProgramUsage &u = usage.programs[r];
            if (u.unknownReason.empty())
                u.unknownReason = reason;
        }
    }
    return true;
}
