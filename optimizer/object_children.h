// The values directly inside a PDF value, for walks over the objects a
// value reaches.
#pragma once

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>

// Calls visit with each value directly inside v: the elements of an array,
// the values of a dictionary or of a stream's dictionary. References are
// handed over as they are, not fetched; any other value has no children.
template <class Visit>
void ForEachChild(const Object &v, Visit &&visit) {
    if (v.isArray()) {
        for (int i = 0; i < v.arrayGetLength(); ++i)
            visit(v.arrayGetNF(i));
    } else if (v.isDict() || v.isStream()) {
        Dict *dict = v.isDict() ? v.getDict() : v.streamGetDict();
        for (int i = 0; dict && i < dict->getLength(); ++i)
            visit(dict->getValNF(i));
    }
}
