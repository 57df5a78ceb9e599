// The comparison of two direct values shared by duplicate removal of images
// and of other streams; each says how entries of arrays and dictionaries
// compare (how references are followed, how deep it may go).
#pragma once

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <goo/GooString.h>

#include <cstring>

// Whether a and b hold the same direct value: numbers by value (an integer
// equals a real of that value), booleans, names, strings and null by
// content, arrays and dictionaries entry by entry through
// same(x, y, depth + 1); a key one dictionary lacks counts as null there.
// Values of any other type (streams included) are never the same.
template <typename SameEntry>
bool SameDirectValue(const Object &a, const Object &b, int depth, SameEntry &&same) {
    if (a.isNum() && b.isNum()) {
        return a.getNum() == b.getNum();
    }
    if (a.getType() != b.getType()) {
        return false;
    }
    switch (a.getType()) {
    case objBool:
        return a.getBool() == b.getBool();
    case objName:
        return std::strcmp(a.getName(), b.getName()) == 0;
    case objString:
        return a.getString()->cmp(b.getString()) == 0;
    case objHexString:
        return a.getHexString()->cmp(b.getHexString()) == 0;
    case objNull:
        return true;
    case objArray: {
        if (a.arrayGetLength() != b.arrayGetLength()) {
            return false;
        }
        for (int i = 0; i < a.arrayGetLength(); ++i) {
            if (!same(a.arrayGetNF(i), b.arrayGetNF(i), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    case objDict: {
        Dict *da = a.getDict();
        Dict *db = b.getDict();
        for (int i = 0; i < da->getLength(); ++i) {
            if (!same(da->getValNF(i), db->lookupNF(da->getKey(i)), depth + 1)) {
                return false;
            }
        }
        for (int i = 0; i < db->getLength(); ++i) {
            if (!da->hasKey(db->getKey(i)) && !same(Object(objNull), db->getValNF(i), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}
