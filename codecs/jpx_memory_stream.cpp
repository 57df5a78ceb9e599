/*
 * Adapts OpenJPEG's callback streams to memory. An input stream reads a JpxSource's byte range and
 * moves its pos on reads, skips and seeks. An output stream writes into a JpxSink's vector, which
 * grows whenever a write or seek passes its end, so a later seek back can overwrite bytes already
 * written. Each callback gets the JpxSource or JpxSink as its user pointer, and the stream never
 * owns or frees it.
 */
#include "jpx_memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

OPJ_SIZE_T SourceRead(void *buf, OPJ_SIZE_T count, void *user) {
    auto &src = *static_cast<JpxSource *>(user);
    if (src.pos >= src.size) {
        // At or past the end this returns OpenJPEG's end-of-stream value rather than 0.
        return static_cast<OPJ_SIZE_T>(-1);
    }
    // A read near the end is short: with 10 bytes left and 4096 asked, 10 are copied.
    const std::size_t n = std::min<std::size_t>(count, src.size - src.pos);
    std::memcpy(buf, src.data + src.pos, n);
    src.pos += n;
    return n;
}

OPJ_OFF_T SourceSkip(OPJ_OFF_T count, void *user) {
    auto &src = *static_cast<JpxSource *>(user);
    if (count < 0) {
        const std::size_t back = static_cast<std::size_t>(-count);
        if (back > src.pos) {
            return -1;
        }
        src.pos -= back;
        return count;
    }
    // Forward skips stop at the end and report how far they went, so 100 asked with 30 left
    // returns 30; the inner min keeps the subtraction from wrapping.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(count), src.size - std::min(src.pos, src.size));
    src.pos += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SourceSeek(OPJ_OFF_T pos, void *user) {
    auto &src = *static_cast<JpxSource *>(user);
    if (pos < 0 || static_cast<std::size_t>(pos) > src.size) {
        return OPJ_FALSE;
    }
    src.pos = static_cast<std::size_t>(pos);
    return OPJ_TRUE;
}

bool EnsureSize(JpxSink &sink, std::size_t end) {
    if (end <= sink.bytes->size()) {
        return true;
    }
    try {
        if (end > sink.bytes->capacity()) {
            // Doubling stops repeated small writes from reallocating each time: with a capacity of
            // 4096 and an end of 4100, 8192 is reserved.
            sink.bytes->reserve(std::max(end, sink.bytes->capacity() * 2));
        }
        // Bytes between the old size and end become zero, so a seek past the end leaves a
        // zero-filled gap.
        sink.bytes->resize(end, 0);
    } catch (...) {
        return false;
    }
    return true;
}

OPJ_SIZE_T SinkWrite(void *buf, OPJ_SIZE_T count, void *user) {
    auto &sink = *static_cast<JpxSink *>(user);
    // The first test rejects a pos + count that would wrap before EnsureSize sees it.
    if (count > std::numeric_limits<std::size_t>::max() - sink.pos || !EnsureSize(sink, sink.pos + count)) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    if (count > 0) {
        std::memcpy(sink.bytes->data() + sink.pos, buf, count);
    }
    sink.pos += count;
    return count;
}

OPJ_BOOL SinkSeek(OPJ_OFF_T pos, void *user) {
    auto &sink = *static_cast<JpxSink *>(user);
    if (pos < 0 || !EnsureSize(sink, static_cast<std::size_t>(pos))) {
        return OPJ_FALSE;
    }
    sink.pos = static_cast<std::size_t>(pos);
    return OPJ_TRUE;
}

OPJ_OFF_T SinkSkip(OPJ_OFF_T count, void *user) {
    auto &sink = *static_cast<JpxSink *>(user);
    const OPJ_OFF_T here = static_cast<OPJ_OFF_T>(sink.pos);
    // A target below 0 or beyond OPJ_OFF_T's range is rejected before the addition; SinkSeek then
    // grows the buffer as needed.
    if (count < -here || count > std::numeric_limits<OPJ_OFF_T>::max() - here) {
        return -1;
    }
    return SinkSeek(here + count, user) ? count : -1;
}

} // namespace

JpxStream OpenJpxInput(JpxSource *source, std::size_t chunk) {
    JpxStream stream(opj_stream_create(chunk, OPJ_TRUE));
    if (stream) {
        opj_stream_set_user_data(stream.get(), source, nullptr);
        opj_stream_set_user_data_length(stream.get(), source->size);
        opj_stream_set_read_function(stream.get(), SourceRead);
        opj_stream_set_skip_function(stream.get(), SourceSkip);
        opj_stream_set_seek_function(stream.get(), SourceSeek);
    }
    return stream;
}

JpxStream OpenJpxOutput(JpxSink *sink) {
    JpxStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (stream) {
        opj_stream_set_user_data(stream.get(), sink, nullptr);
        opj_stream_set_write_function(stream.get(), SinkWrite);
        opj_stream_set_skip_function(stream.get(), SinkSkip);
        opj_stream_set_seek_function(stream.get(), SinkSeek);
    }
    return stream;
}
