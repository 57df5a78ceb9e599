// The outermost filter of a stream: the one whose decoder the reading core
// puts last, over all the others.
#pragma once

class Dict;
class Object;

// The outermost filter's name and parameters, read as the reading core
// reads them when it builds the stream's decoders (/Filter or /F,
// /DecodeParms or /DP; with a filter array, the parameters at the same
// place of a parameter array, else null). False when there is no filter
// name there.
bool OutermostFilter(Dict *dict, Object *name, Object *params);
