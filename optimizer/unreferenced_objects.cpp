#include "unreferenced_objects.h"

#include <Catalog.h>
#include <Dict.h>
#include <Array.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "input_fetch.h"
#include "object_children.h"
#include "run_settings.h"
#include "run_report.h"

namespace {

// Redirections are followed this many steps at most (a chain of merges is
// one step long; more guards against a loop).
constexpr int kMaxRedirectHops = 8;

class ReachWalk {
public:
    ReachWalk(XRef *xref, ObjectTable &table, int32_t size) : xref_(xref), table_(table), reached_(size, 0) {}

    // Walks value and everything it reaches.
    void From(const Object &value) {
        Push(value);
        Drain();
    }

    // Walks the value the writer writes for num, as if something named it.
    void FromObject(int32_t num) {
        Reach(num);
        Drain();
    }

    // Whether the walk reached num, directly or through a redirection.
    bool Reached(int32_t num) const { return num > 0 && num < static_cast<int32_t>(reached_.size()) && reached_[num]; }

private:
    void Push(const Object &v) {
        if (v.isArray() || v.isDict() || v.isStream())
            pending_.push_back(v.copy());
        else if (v.isRef())
            Reach(v.getRefNum());
    }

    // Marks num (and the target it is redirected to) reached, and queues the
    // value the writer writes for it. A reference's generation is not
    // compared: a number that is named at all is kept.
    void Reach(int32_t num) {
        for (int hop = 0; hop < kMaxRedirectHops; ++hop) {
            if (num <= 0 || num >= static_cast<int32_t>(reached_.size()) || reached_[num])
                return;
            reached_[num] = 1;
            const ObjectTableEntry *e = table_.Find(num);
            if (!e) {
                Object input = FetchInUse(xref_, num, GenerationOf(num));
                Push(input);
                return;
            }
            switch (e->action) {
            case actionFree:
                return;
            case actionRedirect:
                num = e->redirectNum;
                continue;
            case actionStored:
                Push(e->object);
                return;
            default: {
                // A copy, or a callback (image, font program): the input's
                // value names everything the callback may carry over.
                Object input = FetchInUse(xref_, num, e->gen);
                Push(input);
                return;
            }
            }
        }
    }

    int32_t GenerationOf(int32_t num) const {
        if (num >= xref_->getNumObjects())
            return 0;
        const XRefEntry *x = xref_->getEntry(num, false);
        return x && x->type == xrefEntryUncompressed ? x->gen : 0;
    }

    void Drain() {
        while (!pending_.empty()) {
            Object v = std::move(pending_.back());
            pending_.pop_back();
            ForEachChild(v, [this](const Object &child) { Push(child); });
        }
    }

    XRef *xref_;
    ObjectTable &table_;
    std::vector<char> reached_;
    std::vector<Object> pending_;
};

} // namespace

int32_t RemoveUnreferencedObjects(PDFDoc *doc, ObjectTable &table, RunSettings *settings, bool verbose) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    Catalog *catalog = doc ? doc->getCatalog() : nullptr;
    if (!xref || !catalog || !catalog->isOk() || !settings)
        return 0;
    Object *trailer = xref->getTrailerDict();
    if (!trailer || !trailer->isDict() || !trailer->dictLookupNF("Root").isRef())
        return 0;
    const int32_t size = xref->getNumObjects();
    ReachWalk walk(xref, table, size);
    walk.From(*trailer);
    // Every page the reading core finds must be reached from the trailer
    // itself: otherwise the catalog does not hold the whole document.
    const int pages = doc->getNumPages();
    if (pages <= 0 || !walk.Reached(trailer->dictLookupNF("Root").getRefNum()))
        return 0;
    for (int p = 1; p <= pages; ++p) {
        Page *page = doc->getPage(p);
        if (!page || !walk.Reached(page->getRef().num))
            return 0;
    }
    // Whatever the plan writes other than as a plain copy is kept: walked as
    // a root, so that what it names is kept too.
    for (int32_t num = 1; num < size; ++num) {
        const ObjectTableEntry *e = table.Find(num);
        if (e && (e->action == actionStored || e->action == actionCallback))
            walk.FromObject(num);
    }

    int32_t removed = 0;
    for (int32_t num = 1; num < size; ++num) {
        ObjectTableEntry *e = table.Find(num);
        if (!e || e->action != actionCopy || walk.Reached(num))
            continue;
        e->action = actionFree;
        ++removed;
        if (settings->report)
            settings->report->Note("cleanup", num, "Removed unreferenced object");
    }
    if (removed > 0 && verbose && settings->callbacks) {
        char text[80];
        std::snprintf(text, sizeof text, "Removed %d unreferenced objects\n", static_cast<int>(removed));
        ReportMessage(settings, text);
    }
    return removed;
}
