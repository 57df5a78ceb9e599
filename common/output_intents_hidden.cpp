#include "output_intents_hidden.h"

#include <Object.h> // must come before Dict.h
#include <Dict.h>
#include <XRef.h>

#include "input_fetch.h"

OutputIntentsHidden::OutputIntentsHidden(XRef *xref) : xref_(xref) {
    if (xref_ == nullptr) {
        return;
    }
    const int num = xref_->getRootNum();
    const int gen = xref_->getRootGen();
    if (!EntryFetchable(xref_, num, gen)) {
        return; // a damaged table is left to the reading core's own repairs
    }
    XRefEntry *entry = xref_->getEntry(num, false);
    if (entry == nullptr || !entry->obj.isNull()) {
        return; // already replaced by somebody else
    }
    Object catalog = xref_->fetch(num, gen);
    if (!catalog.isDict() || !catalog.getDict()->hasKey("OutputIntents")) {
        return;
    }
    // Copied entry by entry, so the input's own dictionary stays whole.
    Object copy(catalog.getDict()->copy(xref_));
    copy.dictRemove("OutputIntents");
    Dict *dict = copy.getDict();
    // The table's fetch hands out an entry's own object when it holds one,
    // until it is put back to null.
    entry->obj = std::move(copy);
    num_ = num;
    dict_ = dict;
}

OutputIntentsHidden::~OutputIntentsHidden() {
    if (dict_ == nullptr || num_ >= xref_->getNumObjects()) {
        return;
    }
    XRefEntry *entry = xref_->getEntry(num_, false);
    if (entry != nullptr && entry->obj.isDict() && entry->obj.getDict() == dict_) {
        entry->obj = Object(objNull);
    }
}
