// An image's coded bytes under its outermost filter, read through the
// reading core on the writer's thread, then decoded on a worker by the
// reading core's own decoder for that filter, over memory: the same
// samples as the document's stream gives, without touching the document,
// its objects or its file (none of which the reading core shares between
// threads).
#pragma once

#include <Object.h>

#include <cstddef>
#include <memory>
#include <vector>

class Dict;
class Stream;

struct CodedSource {
    std::vector<unsigned char> coded;
    // The entries the decoder reads from the dictionary of the stream it
    // decodes (JPEG 2000: Length, the colour space's family, SMaskInData),
    // as plain values.
    Object streamDict;
    // /Filter (the outermost filter's name) and /DecodeParms (its
    // parameters, plain values).
    Object filterDict;
    int kind = -1; // the reading core's StreamKind of the outermost filter
};

// Reads what a decode away from the document needs for imageStream, whose
// dictionary is dict. False (c left empty) when the outermost filter is not
// one this takes (Flate, LZW, RunLength, CCITT fax, JPEG 2000, ASCIIHex,
// ASCII85), a decode parameter is not a plain value (number, boolean, name,
// null), or there are more than maxCoded coded bytes.
bool ReadCodedSource(Stream *imageStream, Dict *dict, size_t maxCoded, CodedSource *c);

// The decoded bytes of a CodedSource, in order, a piece at a time: the
// bytes the reading core's decoder gives. Flate data without a predictor is
// inflated by zlib (see fast_inflate.h). Touches nothing but the source
// (which must outlive it), so any thread may use one.
class CodedSourceReader {
public:
    explicit CodedSourceReader(const CodedSource &c);
    ~CodedSourceReader();
    CodedSourceReader(const CodedSourceReader &) = delete;
    CodedSourceReader &operator=(const CodedSourceReader &) = delete;

    // False when the decoder could not be made.
    bool Ok() const;
    // Fills out with the next decoded bytes; fewer than n only at the end.
    size_t Read(unsigned char *out, size_t n);

private:
    struct State;
    std::unique_ptr<State> state_;
};
