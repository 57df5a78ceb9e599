/*
 * Inflates a Flate buffer with zlib straight into the caller's buffer. If zlib stops before the
 * stream's end, it asks the Takeover callback for the reading core's decoder, reads past the bytes
 * already handed out, and continues from there, so the output has no gap and no repeat.
 */
#include "fast_inflate.h"

#include <Object.h> // before the other reading-core headers
#include <Stream.h>

#include <algorithm>
#include <climits>
#include <utility>

#include <zlib.h>

#include "stream_bytes.h"

struct FastInflate::State {
    z_stream zlib{};
    bool open = false;
    bool zlibDone = false; // zlib stopped: at the end (ended) or early
    bool ended = false;
    size_t delivered = 0; // bytes handed out so far
    Takeover takeover;
    Stream *decoder = nullptr; // the reading core's, once zlib stopped early

    ~State() {
        if (open)
            inflateEnd(&zlib);
    }

    // Inflates into out; returns how many bytes came.
    size_t Inflate(unsigned char *out, size_t n) {
        size_t got = 0;
        while (got < n && !zlibDone) {
            const size_t want = std::min<size_t>(n - got, UINT_MAX);
            zlib.next_out = out + got;
            zlib.avail_out = static_cast<uInt>(want);
            const int r = inflate(&zlib, Z_NO_FLUSH);
            got += want - zlib.avail_out;
            if (r == Z_STREAM_END) {
                zlibDone = true;
                ended = true;
            } else if (r != Z_OK) {
                // Any other result, including Z_BUF_ERROR when the input runs out, stops zlib
                // without ending the stream, which makes Read hand over.
                zlibDone = true;
            }
        }
        return got;
    }

    // Hands over to the reading core's decoder, skipping the bytes zlib
    // delivered.
    void TakeOver() {
        decoder = takeover ? takeover() : nullptr;
        if (!decoder) {
            ended = true;
            return;
        }
        // The bytes zlib already delivered are read from the decoder and thrown away: 40000
        // delivered bytes take three reads of up to 16384 each.
        unsigned char skip[16384];
        for (size_t skipped = 0; skipped < delivered && !ended;)
            skipped += ReadStreamPiece(decoder, skip, std::min(sizeof skip, delivered - skipped), &ended);
    }
};

FastInflate::FastInflate(const unsigned char *coded, size_t size, Takeover takeover)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.takeover = std::move(takeover);
    // zlib's avail_in is a uInt, so larger input leaves the object closed; Ok is then false and
    // Read returns 0.
    if (size > UINT_MAX)
        return;
    s.zlib.next_in = const_cast<Bytef *>(coded);
    s.zlib.avail_in = static_cast<uInt>(size);
    s.open = inflateInit(&s.zlib) == Z_OK;
    s.zlibDone = !s.open;
}

FastInflate::~FastInflate() = default;

bool FastInflate::Ok() const { return state_->open; }

size_t FastInflate::Read(unsigned char *out, size_t n) {
    State &s = *state_;
    if (!s.open)
        return 0;
    size_t got = s.Inflate(out, n);
    s.delivered += got;
    // The hand-over happens at most once, and only after an early stop, never after a normal end.
    if (got < n && s.zlibDone && !s.ended && !s.decoder)
        s.TakeOver();
    if (got < n && s.decoder) {
        const size_t more = ReadStreamPiece(s.decoder, out + got, n - got, &s.ended);
        got += more;
        s.delivered += more;
    }
    return got;
}

bool FlateParamsWithoutPredictor(const Object &params) {
    if (!params.isDict())
        return true;
    const Object &predictor = params.dictLookupNF("Predictor");
    if (predictor.isRef())
        return false;
    // A reference stays unresolved and counts as a predictor; an absent or non-integer Predictor,
    // or the value 1, means none, while 12 gives false.
    return !predictor.isInt() || predictor.getInt() == 1;
}
