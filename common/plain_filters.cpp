/*
 * Decides whether a stream's filters are all exact and cheap by matching each name in /Filter
 * against a fixed list of full and abbreviated names.
 */
#include "plain_filters.h"

#include <Object.h> // before the other reading-core headers
#include <Dict.h>

#include <cstring>

bool IsPlainFilter(const char *name) {
    static const char *const kNames[] = {"FlateDecode",   "Fl",  "LZWDecode",       "LZW", "ASCIIHexDecode", "AHx",
                                         "ASCII85Decode", "A85", "RunLengthDecode", "RL"};
    for (const char *n : kNames) {
        if (std::strcmp(name, n) == 0) {
            return true;
        }
    }
    return false;
}

// Only /Filter is read, not /F; an empty array gives true, and any element that is not a listed
// name gives false.
bool UsesOnlyPlainFilters(Dict *dict) {
    Object filter = dict->lookup("Filter");
    if (filter.isNull()) {
        return true;
    }
    if (filter.isName()) {
        return IsPlainFilter(filter.getName());
    }
    if (!filter.isArray()) {
        return false;
    }
    for (int i = 0; i < filter.arrayGetLength(); ++i) {
        Object f = filter.arrayGet(i);
        if (!f.isName() || !IsPlainFilter(f.getName())) {
            return false;
        }
    }
    return true;
}
