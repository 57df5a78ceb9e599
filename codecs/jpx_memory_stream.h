// OpenJPEG streams over memory: one that reads a byte range, one that
// writes into a growing buffer (OpenJPEG skips forward and seeks back to
// patch box lengths while it writes).
#pragma once

#include <openjpeg.h>

#include <cstddef>
#include <memory>
#include <vector>

struct JpxStreamFree {
    void operator()(opj_stream_t *s) const { opj_stream_destroy(s); }
};
using JpxStream = std::unique_ptr<opj_stream_t, JpxStreamFree>;

// The byte range an input stream reads and its position; it must outlive
// the stream.
struct JpxSource {
    const unsigned char *data;
    std::size_t size;
    std::size_t pos;
};

// An input stream over source, read `chunk` bytes at a time; null when out
// of memory.
JpxStream OpenJpxInput(JpxSource *source, std::size_t chunk);

// The buffer an output stream writes into and its position; it must
// outlive the stream.
struct JpxSink {
    std::vector<unsigned char> *bytes;
    std::size_t pos;
};

// An output stream into sink; null when out of memory.
JpxStream OpenJpxOutput(JpxSink *sink);
