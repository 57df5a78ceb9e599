/*
 * Picks the last filter of a stream dictionary and its parameters, trying each long key before its
 * abbreviation.
 */
#include "outermost_filter.h"

#include <Object.h> // before the other reading-core headers
#include <Dict.h>

bool OutermostFilter(Dict *dict, Object *name, Object *params) {
    Object filter = dict->lookup("Filter");
    if (filter.isNull()) {
        filter = dict->lookup("F");
    }
    Object allParams = dict->lookup("DecodeParms");
    if (allParams.isNull()) {
        allParams = dict->lookup("DP");
    }
    if (filter.isName()) {
        *name = filter.copy();
        *params = allParams.copy();
        return true;
    }
    if (!filter.isArray() || filter.arrayGetLength() < 1) {
        return false;
    }
    // With /Filter [/A85 /Fl], last is 1; a /DecodeParms that is one entry long or not an array
    // gives null parameters.
    const int last = filter.arrayGetLength() - 1;
    *name = filter.arrayGet(last);
    *params = allParams.isArray() && last < allParams.arrayGetLength() ? allParams.arrayGet(last) : Object(objNull);
    return name->isName();
}
