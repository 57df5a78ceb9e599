/*
 * Drops optional data from a PDF by changing the writer's object table, never the input: each
 * dictionary to change (catalog, page, font, font descriptor) is fetched, copied, edited and
 * stored under its own number with actionStored, and each object to drop gets actionFree through
 * CleanupMarks, which remembers the action it had before. CatalogCleanup and PageCleanup free
 * whole subtrees with MarkTreeOmitted, which can also free objects that kept data still names.
 * KeepReferencedObjects therefore runs after both and gives such objects their earlier action
 * back. Catalog, /PieceInfo and /Thumb removals are noted in the run's report and sent to the
 * message callback; font program removal reports nothing.
 */
#include "cleanup.h"

#include <Catalog.h>
#include <Dict.h>
#include <Array.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "input_fetch.h"
#include "object_children.h"
#include "run_settings.h"
#include "run_report.h"

namespace {

// The value of v, fetched through the guarded fetch when it is a reference.
Object Resolve(XRef *xref, const Object &v) {
    // A reference goes through FetchInUse and any other value is copied, so callers get a value,
    // never a reference, either way.
    if (v.isRef())
        return FetchInUse(xref, v.getRefNum(), v.getRefGen());
    return v.copy();
}

// An object without a table entry counts as actionCopy, the default; callers compare against it to
// see whether earlier steps have already planned something for the object.
int32_t ActionOf(const ObjectTable &table, int32_t num) {
    const ObjectTableEntry *e = table.Find(num);
    return e ? e->action : actionCopy;
}

// Removes key from dict; the other entries keep their order (the reading
// core's own removal moves the last entry into the gap).
void RemoveKey(Dict *dict, const char *key) {
    // A null dictionary or an absent key needs nothing, which also spares the rebuild.
    if (!dict || !dict->hasKey(key))
        return;
    // Entries are kept unresolved (getValNF), so a reference stays a reference in the rebuilt
    // dictionary instead of becoming a copy of its target.
    std::vector<std::pair<std::string, Object>> kept;
    for (int i = 0; i < dict->getLength(); ++i)
        if (std::strcmp(dict->getKey(i), key) != 0)
            kept.emplace_back(dict->getKey(i), dict->getValNF(i).copy());
    // Empties the dictionary by always removing the current first entry, so no index goes stale
    // while the length shrinks.
    while (dict->getLength() > 0) {
        const std::string first = dict->getKey(0);
        dict->remove(first.c_str());
    }
    // Re-adds the kept entries in their old order: removing K from [A K B C] gives [A B C], where
    // moving the last entry into the gap would give [A C B].
    for (auto &entry : kept)
        dict->add(entry.first.c_str(), std::move(entry.second));
}

// Records a removal in the run's report (the text without its line end).
void Note(const RunSettings *settings, int32_t object, const char *text) {
    // A run without a report records nothing here.
    if (settings->report) {
        std::string detail(text);
        // Only one trailing newline goes: "Removed Thumbnails\n" is recorded as "Removed
        // Thumbnails".
        if (!detail.empty() && detail.back() == '\n')
            detail.pop_back();
        settings->report->Note("cleanup", object, detail);
    }
}

// The report that ends every removal: the answer becomes the stop request.
void Report(const RunSettings *settings, int32_t object, const char *text, bool *stopRequested) {
    Note(settings, object, text);
    // Without callbacks *stopRequested keeps its value. With them every report overwrites it, so a
    // stop asked for at the metadata report is undone when a later report is answered with 0.
    if (settings->callbacks)
        *stopRequested = ReportMessage(settings, text) != 0;
}

// A private copy of a fetched dictionary, to be changed and stored. Objects
// inside object streams are shared by the reading core, so they are never
// edited in place.
Object CopyOfDict(XRef *xref, const Object &dict) { return Object(dict.getDict()->copy(xref)); }

// The stored value is what the writer writes for num instead of the input's object; storing twice
// under one number keeps the second value.
void Store(ObjectTable &table, int32_t num, Object &&value) {
    ObjectTableEntry &e = table.Get(num);
    e.action = actionStored;
    e.object = std::move(value);
}

// Font program removal for one entry of a page's /Resources /Font.
void RemoveFontProgram(XRef *xref, ObjectTable &table, CleanupMarks &marks, const Object &raw, bool allFonts) {
    // raw is the /Font entry as written: a reference to the font or the font dictionary itself.
    Object fetched = Resolve(xref, raw);
    if (!fetched.isDict())
        return;
    // Edits go to a copy; the fetched font stays as the input has it.
    Object f = CopyOfDict(xref, fetched);
    // Each entry is resolved, so a /BaseFont, /Encoding or /ToUnicode held by reference counts
    // like a direct one.
    Object base = Resolve(xref, f.dictLookupNF("BaseFont"));
    Object encoding = Resolve(xref, f.dictLookupNF("Encoding"));
    Object toUnicode = Resolve(xref, f.dictLookupNF("ToUnicode"));
    // A font whose /BaseFont is absent or not a name is not touched.
    if (!base.isName())
        return;
    // Without an /Encoding the /ToUnicode map is what ties the codes to the
    // font's own glyph names; such a font keeps its program.
    if (encoding.isNull() && toUnicode.isStream())
        return;
    // With allFonts the name test is skipped: "Symbol" then loses its program too, while with base
    // fonts only it keeps it.
    if (!allFonts && !IsBaseFontName(base.getName()))
        return;

    // The raw entry decides where the edited descriptor goes: a referenced one is stored under its
    // own number, one written inside the font only with the stored font.
    const Object descriptorRaw = f.dictLookupNF("FontDescriptor").copy();
    Object d;
    if (descriptorRaw.isRef()) {
        Object fetchedDescriptor = FetchInUse(xref, descriptorRaw.getRefNum(), descriptorRaw.getRefGen());
        // A descriptor reference to anything but a dictionary leaves the font alone before
        // anything is freed.
        if (!fetchedDescriptor.isDict())
            return;
        d = CopyOfDict(xref, fetchedDescriptor);
    } else if (descriptorRaw.isDict()) {
        d = descriptorRaw.copy(); // the descriptor inside the copy f
    } else {
        return;
    }

    // Only a /FontFile2 held by reference is removed; /FontFile, /FontFile3 or a program written
    // directly leave the font as it is.
    const Object program = d.dictLookupNF("FontFile2").copy();
    if (!program.isRef())
        return;
    const Ref programRef = program.getRef();
    // A program already handled through another font or page is left alone.
    if (ActionOf(table, programRef.num) != actionCopy || !EntryFetchable(xref, programRef.num, programRef.gen))
        return;
    // Freed through marks, so KeepReferencedObjects can give the program back if a descriptor this
    // step did not edit still names it.
    marks.Free(table, programRef.num);
    RemoveKey(d.getDict(), "FontFile2");

    // The font itself is stored only when it is an object of its own that no earlier step has
    // freed, stored or redirected; a font written inside /Resources, or one already handled, is
    // not rewritten.
    const bool fontStorable = raw.isRef() && ActionOf(table, raw.getRefNum()) == actionCopy;
    bool storeFont = false;
    const std::string baseName = base.getName();
    // The subset tag goes from the names: "ABCDEF+Helvetica" becomes "Helvetica" in /BaseFont
    // (when the font can be stored) and in the descriptor's /FontName; a name without '+' is left
    // as it is.
    const size_t plus = baseName.find('+');
    if (plus != std::string::npos) {
        const std::string plain = baseName.substr(plus + 1);
        if (fontStorable) {
            f.dictSet("BaseFont", Object(objName, plain.c_str()));
            storeFont = true;
        }
        d.dictSet("FontName", Object(objName, plain.c_str()));
    }
    // A descriptor written inside the font travels with the font.
    if (descriptorRaw.isDict() && fontStorable)
        storeFont = true;
    // A referenced descriptor is stored whether or not the font is, since it has lost /FontFile2.
    if (descriptorRaw.isRef())
        Store(table, descriptorRaw.getRefNum(), std::move(d));
    if (storeFont)
        Store(table, raw.getRefNum(), std::move(f));
}

} // namespace

void CleanupMarks::Free(ObjectTable &table, int32_t num) {
    ObjectTableEntry &e = table.Get(num);
    prior_.emplace(num, e.action); // keeps the first one
    e.action = actionFree;
}

bool CleanupMarks::Prior(int32_t num, int32_t *action) const {
    auto it = prior_.find(num);
    if (it == prior_.end())
        return false;
    *action = it->second;
    return true;
}

void MarkTreeOmitted(const Object &value, PDFDoc *doc, ObjectTable &table, CleanupMarks &marks, const char *skip1,
                     const char *skip2) {
    // Without a document or cross-reference table nothing is freed.
    XRef *xref = doc ? doc->getXRef() : nullptr;
    if (!xref)
        return;
    std::unordered_set<int32_t> entered;
    std::vector<Object> pending; // containers still to walk; no recursion, so deep data cannot exhaust the stack
    auto visit = [&](const Object &v) {
        if (v.isRef()) {
            const Ref r = v.getRef();
            // Object numbers of 0 or below are ignored; a number seen before ends that branch,
            // even when its first visit found it not fetchable.
            if (r.num <= 0 || !entered.insert(r.num).second || !EntryFetchable(xref, r.num, r.gen))
                return;
            // The fetched value is queued so the object's own references are walked after it is
            // freed.
            pending.push_back(FetchInUse(xref, r.num, r.gen));
            marks.Free(table, r.num);
        } else if (v.isArray() || v.isDict() || v.isStream()) {
            // Direct containers are queued as copies; they free nothing of their own, only what
            // they refer to.
            pending.push_back(v.copy());
        }
    };
    visit(value);
    while (!pending.empty()) {
        // Taken from the back, so the walk goes depth first.
        Object v = std::move(pending.back());
        pending.pop_back();
        if (v.isArray()) {
            for (int i = 0; i < v.arrayGetLength(); ++i)
                visit(v.arrayGetNF(i));
        } else if (v.isDict() || v.isStream()) {
            // For a stream only its dictionary is walked; the data is not looked at.
            Dict *dict = v.isDict() ? v.getDict() : v.streamGetDict();
            if (!dict)
                continue;
            for (int i = 0; i < dict->getLength(); ++i) {
                const char *key = dict->getKey(i);
                // The skip keys are checked in every dictionary of the walk, nested ones included,
                // not only at the top.
                if ((skip1 && std::strcmp(key, skip1) == 0) || (skip2 && std::strcmp(key, skip2) == 0))
                    continue;
                visit(dict->getValNF(i));
            }
        }
    }
}

// Only the text after the first '+' is compared, and case counts: "+Courier" matches,
// "AB+CD+Helvetica" compares "CD+Helvetica" and fails, and "helvetica" fails.
bool IsBaseFontName(const char *name) {
    static const char *const kBaseFonts[] = {
        "Courier",          "Courier-Bold",      "Courier-BoldOblique",   "Courier-Oblique", "Helvetica",
        "Helvetica-Bold",   "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",     "Times-Bold",
        "Times-BoldItalic", "Times-Italic",      "ZapfDingbats",
    };
    if (!name)
        return false;
    if (const char *plus = std::strchr(name, '+'))
        name = plus + 1;
    for (const char *base : kBaseFonts)
        if (std::strcmp(name, base) == 0)
            return true;
    return false;
}

void CatalogCleanup(PDFDoc *doc, ObjectTable &table, RunSettings *settings, CleanupMarks &marks, bool *stopRequested) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    // Missing arguments, a trailer that is not a dictionary, a /Root that is not a reference or a
    // catalog that is not a dictionary all leave the table unchanged.
    if (!xref || !settings || !stopRequested)
        return;
    Object *trailer = xref->getTrailerDict();
    if (!trailer || !trailer->isDict())
        return;
    // Looked up without resolving, to get the catalog's number and generation.
    const Object &rootRef = trailer->dictLookupNF("Root");
    if (!rootRef.isRef())
        return;
    const Ref root = rootRef.getRef();
    Object fetched = FetchInUse(xref, root.num, root.gen);
    if (!fetched.isDict())
        return;
    Object catalog = CopyOfDict(xref, fetched);

    struct Item {
        const char *key;
        const char *skip;
        const char *report;
    };
    // This fixed order is the order of the reports, whatever the order of the keys in the catalog.
    // The Enfocus walk skips /P entries, so a page named there is not freed.
    static const Item kItems[] = {
        {"FICL:Enfocus", "P", "Removed Enfocus private data\n"},
        {"Metadata", nullptr, "Removed XMP metadata\n"},
        {"JT", nullptr, "Removed Jobticket\n"},
    };
    bool changed = false;
    for (const Item &item : kItems) {
        // Only data held by reference is removed; a value written directly
        // in the catalog stays.
        const Object value = catalog.dictLookupNF(item.key).copy();
        if (!value.isRef())
            continue;
        // Each subtree is freed before its key goes, and each removal is reported at once, so
        // every item gets its own answer to the stop request.
        MarkTreeOmitted(value, doc, table, marks, item.skip, nullptr);
        RemoveKey(catalog.getDict(), item.key);
        changed = true;
        Report(settings, root.num, item.report, stopRequested);
    }
    // The catalog is stored only when an item went; otherwise the input's catalog is written as
    // is.
    if (changed)
        Store(table, root.num, std::move(catalog));
}

void PageCleanup(PDFDoc *doc, ObjectTable &table, RunSettings *settings, CleanupMarks &marks, bool *stopRequested) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    Catalog *catalog = doc ? doc->getCatalog() : nullptr;
    // Nothing runs without a usable document and catalog, settings and stop flag.
    if (!xref || !catalog || !catalog->isOk() || !settings || !stopRequested)
        return;
    // Either font option turns the font step on; removeAllFonts also drops the base-name test.
    const bool fonts = settings->removeBase14Fonts || settings->removeAllFonts;
    const int pages = doc->getNumPages();
    for (int p = 1; p <= pages; ++p) {
        // Through the document, as the survey finds its pages: a damaged
        // page tree may leave the pages to the linearization hints.
        Page *pageObject = doc->getPage(p);
        if (!pageObject)
            continue;
        // Each page dictionary is fetched by its own object number, edited as a copy and stored
        // only if a key went.
        const Ref pageRef = pageObject->getRef();
        Object fetched = FetchInUse(xref, pageRef.num, pageRef.gen);
        if (!fetched.isDict())
            continue;
        Object page = CopyOfDict(xref, fetched);
        bool changed = false;

        // Any /PieceInfo value goes, but only a direct, non-empty dictionary whose first key is
        // Illustrator or AdobePhotoshop has its data freed; a reference or another application's
        // data is only unlinked and its objects keep their plan.
        if (settings->removePieceInfo) {
            const Object pieceInfo = page.dictLookupNF("PieceInfo").copy();
            if (!pieceInfo.isNull()) {
                if (pieceInfo.isDict() && pieceInfo.dictGetLength() > 0) {
                    const char *first = pieceInfo.dictGetKey(0);
                    if (std::strcmp(first, "Illustrator") == 0) {
                        // The whole /PieceInfo dictionary is walked, so objects under its other
                        // keys are freed too.
                        MarkTreeOmitted(pieceInfo, doc, table, marks, nullptr, nullptr);
                        Note(settings, pageRef.num, "Removed Illustrator edit data\n");
                        // The callback's answer here is not kept; the stop request follows the
                        // /PieceInfo report below.
                        ReportMessage(settings, "Removed Illustrator edit data\n");
                    } else if (std::strcmp(first, "AdobePhotoshop") == 0) {
                        // The page's own image may hang under these keys.
                        MarkTreeOmitted(pieceInfo, doc, table, marks, "XObject", "CompositeImage");
                        Note(settings, pageRef.num, "Removed Photoshop edit data\n");
                        ReportMessage(settings, "Removed Photoshop edit data\n");
                    }
                }
                RemoveKey(page.getDict(), "PieceInfo");
                changed = true;
                Report(settings, pageRef.num, "Removed PieceInfo data\n", stopRequested);
            }
        }

        if (settings->removeThumbnails) {
            const Object thumb = page.dictLookupNF("Thumb").copy();
            if (!thumb.isNull()) {
                // Any /Thumb value has its tree freed, direct or by reference.
                MarkTreeOmitted(thumb, doc, table, marks, nullptr, nullptr);
                RemoveKey(page.getDict(), "Thumb");
                changed = true;
                Report(settings, pageRef.num, "Removed Thumbnails\n", stopRequested);
            }
        }

        if (fonts) {
            // Only the page's own /Resources is read, resolved if referenced; resources inherited
            // from the page tree are not looked at.
            Object resources = Resolve(xref, page.dictLookupNF("Resources"));
            if (resources.isDict()) {
                Object fontDict = Resolve(xref, resources.dictLookupNF("Font"));
                if (fontDict.isDict()) {
                    for (int i = 0; i < fontDict.dictGetLength(); ++i)
                        RemoveFontProgram(xref, table, marks, fontDict.dictGetValNF(i), settings->removeAllFonts);
                }
            }
        }

        if (changed)
            Store(table, pageRef.num, std::move(page));
    }
}

void KeepReferencedObjects(PDFDoc *doc, ObjectTable &table, const CleanupMarks &marks) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    // When cleanup freed nothing there is nothing to give back.
    if (!xref || marks.Empty())
        return;
    std::unordered_set<int32_t> spared;
    std::vector<Object> pending;

    // The value the writer writes for num (a stored copy, or the input's).
    auto valueOf = [&](int32_t num) -> Object {
        const ObjectTableEntry *e = table.Find(num);
        if (e && e->action == actionStored)
            return e->object.copy();
        // An object without a table record is fetched with generation 0.
        return FetchInUse(xref, num, e ? e->gen : 0);
    };
    // A reference as the writer writes it: a redirected number names its
    // target. A freed target that cleanup freed gets its plan back.
    auto reach = [&](const Object &v) {
        if (v.isArray() || v.isDict() || v.isStream()) {
            pending.push_back(v.copy());
            return;
        }
        if (!v.isRef())
            return;
        int32_t num = v.getRefNum();
        // At most two numbers are checked: for a reference to 12 redirected to 20, hop 0 looks at
        // 12 and hop 1 at 20, and either gets its plan back if cleanup freed it.
        for (int hop = 0; hop < 2; ++hop) {
            ObjectTableEntry *e = table.Find(num);
            if (!e)
                return;
            int32_t prior = actionCopy;
            // spared keeps an object from being restored and walked twice; an object that was free
            // before cleanup ran has no prior and stays free.
            if (e->action == actionFree && !spared.count(num) && marks.Prior(num, &prior)) {
                spared.insert(num);
                e->action = prior;
                // A restored object is walked unless its earlier plan writes nothing of its own;
                // an earlier redirect is followed at the next hop instead.
                if (prior != actionFree && prior != actionRedirect)
                    pending.push_back(valueOf(num));
            }
            if (e->action != actionRedirect)
                return;
            num = e->redirectNum;
        }
    };
    // Runs until nothing is queued, so references inside restored objects are followed in turn.
    auto drain = [&]() {
        while (!pending.empty()) {
            Object v = std::move(pending.back());
            pending.pop_back();
            ForEachChild(v, reach);
        }
    };

    // The trailer goes first, since it names the catalog and the other top objects.
    if (Object *trailer = xref->getTrailerDict(); trailer && trailer->isDict()) {
        reach(*trailer);
        drain();
    }
    const int32_t size = xref->getNumObjects();
    // Every object number of the input except 0 is looked at; only the copy, stored and callback
    // plans count as written.
    for (int32_t i = 1; i < size; ++i) {
        const int32_t action = ActionOf(table, i);
        if (action != actionCopy && action != actionStored && action != actionCallback)
            continue;
        if (spared.count(i))
            continue; // walked when it was spared
        // Each written object is walked on its own, with all the restorations it causes drained
        // before the next.
        pending.push_back(valueOf(i));
        drain();
    }
}
