// Filters whose decoding is exact and cheap (Flate, LZW, ASCIIHex, ASCII85,
// RunLength): a stream that uses only these can be decoded and compared or
// stored anew without losing anything.
#pragma once

class Dict;

// Whether name (full or abbreviated) is one of those filters.
bool IsPlainFilter(const char *name);

// Whether the /Filter entry of dict is absent, or names only those filters
// (one name, or an array of names).
bool UsesOnlyPlainFilters(Dict *dict);
