/*
 * Reads a Stream's bytes in one of two ways: whole into a vector, capped at a limit, or in pieces
 * into a caller's buffer across calls, with an end flag that stops further reads.
 */
#include "stream_bytes.h"

#include <Object.h> // before the other reading-core headers
#include <Stream.h>

#include <algorithm>
#include <climits>
#include <new>

bool ReadStreamBytes(Stream *s, size_t max, std::vector<unsigned char> &out) {
    constexpr size_t kPiece = 65536;
    out.clear();
    s->reset();
    bool fits = true;
    try {
        for (;;) {
            const size_t at = out.size();
            if (at >= max) {
                // Reaching max still counts as fitting when the stream has no more bytes. A stream
                // of exactly max bytes fits.
                fits = s->lookChar() == EOF;
                break;
            }
            const size_t want = std::min(kPiece, max - at);
            // The vector grows by at most 64 KiB per read and is trimmed back to what doGetChars
            // returned.
            out.resize(at + want);
            const int got = s->doGetChars(static_cast<int>(want), out.data() + at);
            out.resize(at + static_cast<size_t>(std::max(got, 0)));
            if (got <= 0) {
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        fits = false;
    }
    s->close();
    if (!fits) {
        // Swapping with an empty vector releases the capacity as well as the contents.
        std::vector<unsigned char>().swap(out);
    }
    return fits;
}

size_t ReadStreamPiece(Stream *s, unsigned char *out, size_t n, bool *ended) {
    size_t got = 0;
    while (got < n && !*ended) {
        // Each request is clamped to INT_MAX because doGetChars takes an int count.
        const int r = s->doGetChars(static_cast<int>(std::min<size_t>(n - got, INT_MAX)), out + got);
        if (r <= 0) {
            *ended = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}
