#include "page_tree.h"

#include <Array.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <Page.h>
#include <XRef.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "input_fetch.h"

namespace {

// The attributes a page inherits from its ancestors in the page tree.
const char *const kInherited[] = {"Resources", "MediaBox", "CropBox", "Rotate"};

// Bound on the /Parent chain followed for inherited attributes; real trees
// are a few levels deep, a damaged one may loop.
constexpr int kMaxAncestors = 256;

// The object num/gen as the output will hold it: the plan's stored object
// when it stores one, else the input's.
Object Planned(XRef *xref, ObjectTable &table, Ref ref) {
    if (const ObjectTableEntry *entry = table.Find(ref.num); entry && entry->action == actionStored)
        return entry->object.copy();
    return FetchInUse(xref, ref.num, ref.gen);
}

// Whether the output writes object num from the plan: copied from the input
// or stored. A page planned otherwise (freed, redirected) is left alone.
bool Written(ObjectTable &table, int num) {
    const ObjectTableEntry *entry = table.Find(num);
    return !entry || entry->action == actionCopy || entry->action == actionStored;
}

// The page objects reached from the catalog's /Pages: leaves are
// dictionaries of type Page or without Kids, as the reading core sees them.
std::set<Ref> ReachedPages(XRef *xref, Dict *catalog) {
    std::set<Ref> pages;
    std::set<Ref> visited;
    std::vector<Object> pending; // references or direct dictionaries
    pending.push_back(catalog->lookupNF("Pages").copy());
    const size_t bound = static_cast<size_t>(xref->getNumObjects()) * 4 + 16;
    size_t steps = 0;
    while (!pending.empty() && ++steps <= bound) {
        Object value = std::move(pending.back());
        pending.pop_back();
        Ref ref = Ref::INVALID();
        Object node;
        if (value.isRef()) {
            ref = value.getRef();
            if (!visited.insert(ref).second)
                continue;
            node = FetchInUse(xref, ref.num, ref.gen);
        } else {
            node = std::move(value);
        }
        if (!node.isDict())
            continue;
        // References are followed only through the guarded fetch, so a
        // damaged tree never makes the reading core rebuild its table.
        Object kids = node.getDict()->lookupNF("Kids").copy();
        if (kids.isRef())
            kids = FetchInUse(xref, kids.getRef().num, kids.getRef().gen);
        if (node.isDict("Page") || !kids.isArray()) {
            if (ref != Ref::INVALID())
                pages.insert(ref);
            continue;
        }
        for (int i = kids.arrayGetLength() - 1; i >= 0; --i)
            pending.push_back(kids.arrayGetNF(i).copy());
    }
    return pages;
}

// Gives page the inheritable attributes it lacks, from the nearest ancestor
// along its /Parent chain that has them.
void CarryDownInherited(XRef *xref, Dict *page, Page *core) {
    Object parent = page->lookupNF("Parent").copy();
    std::set<Ref> visited;
    for (int depth = 0; depth < kMaxAncestors && parent.isRef(); ++depth) {
        const Ref ref = parent.getRef();
        if (!visited.insert(ref).second)
            break;
        Object node = FetchInUse(xref, ref.num, ref.gen);
        if (!node.isDict())
            break;
        for (const char *key : kInherited) {
            if (!page->hasKey(key)) {
                const Object &value = node.getDict()->lookupNF(key);
                if (!value.isNull())
                    page->add(key, value.copy());
            }
        }
        parent = node.getDict()->lookupNF("Parent").copy();
    }
    // A page box is required; where no ancestor had one, the box the reading
    // core shows the page with.
    if (!page->hasKey("MediaBox") && core) {
        const PDFRectangle *box = core->getMediaBox();
        Array *array = new Array(xref);
        for (double v : {box->x1, box->y1, box->x2, box->y2})
            array->add(Object(v));
        page->add("MediaBox", Object(array));
    }
}

} // namespace

int RepairPageTree(PDFDoc *doc, ObjectTable &table) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    if (!xref)
        return 0;
    const Ref root = xref->getRoot();
    if (root.num <= 0 || !Written(table, root.num))
        return 0;
    Object catalog = Planned(xref, table, root);
    if (!catalog.isDict())
        return 0;
    const std::set<Ref> reached = ReachedPages(xref, catalog.getDict());

    // The reading core's pages, in its order, each once.
    struct Listed {
        Ref ref;
        Page *page;
    };
    std::vector<Listed> pages;
    std::set<Ref> seen;
    int unreached = 0;
    const int count = doc->getNumPages();
    for (int i = 1; i <= count; ++i) {
        Page *page = doc->getPage(i);
        if (!page)
            continue;
        const Ref ref = page->getRef();
        if (ref.num <= 0 || !seen.insert(ref).second || !Written(table, ref.num))
            continue;
        if (!Planned(xref, table, ref).isDict())
            continue;
        pages.push_back({ref, page});
        if (reached.count(ref) == 0)
            ++unreached;
    }
    if (unreached == 0)
        return 0;

    // The new tree's root: the next number after the highest of the input.
    const int32_t num = xref->getNumObjects();
    const Ref treeRef{num, 0};
    Array *kids = new Array(xref);
    for (const Listed &p : pages)
        kids->add(Object(p.ref));
    Dict *tree = new Dict(xref);
    tree->add("Type", Object(objName, "Pages"));
    tree->add("Kids", Object(kids));
    tree->add("Count", Object(static_cast<int>(pages.size())));
    Object treeObject(tree);
    xref->add(treeRef, 0, true);
    // Later fetches of the new number give the tree, never a lookup in the
    // input file (which would make the reading core rebuild its table).
    xref->setModifiedObject(&treeObject, treeRef);
    ObjectTableEntry &treeEntry = table.Reset(num);
    treeEntry.action = actionStored;
    treeEntry.object = std::move(treeObject);

    for (const Listed &p : pages) {
        Object original = Planned(xref, table, p.ref);
        Object copy(original.getDict()->copy(xref));
        CarryDownInherited(xref, copy.getDict(), p.page);
        copy.getDict()->set("Parent", Object(treeRef));
        ObjectTableEntry &entry = table.Get(p.ref.num);
        entry.gen = p.ref.gen;
        entry.action = actionStored;
        entry.object = std::move(copy);
    }

    Object newCatalog(catalog.getDict()->copy(xref));
    newCatalog.getDict()->set("Pages", Object(treeRef));
    ObjectTableEntry &catalogEntry = table.Get(root.num);
    catalogEntry.gen = root.gen;
    catalogEntry.action = actionStored;
    catalogEntry.object = std::move(newCatalog);
    return unreached;
}
