// FastInflate: Flate data without a predictor, inflated by zlib, which is
// several times faster than the reading core's decoder, giving that
// decoder's bytes: should zlib stop before the end of the data (an error,
// data cut short, a check value that does not match), the reading core's
// decoder for the same data takes over at the byte zlib reached. At the
// end of the data (the check value matched) both end, whatever follows.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class Object;
class Stream;

class FastInflate {
public:
    // The reading core's decoder over the same data, reset to its first
    // byte, or null when it cannot be made; called at most once. The
    // caller owns it and keeps it alive while this reads.
    using Takeover = std::function<Stream *()>;

    // coded (size bytes, the data under the Flate filter) must outlive this.
    FastInflate(const unsigned char *coded, size_t size, Takeover takeover);
    ~FastInflate();
    FastInflate(const FastInflate &) = delete;
    FastInflate &operator=(const FastInflate &) = delete;

    // False when zlib could not start (nothing is read then).
    bool Ok() const;
    // Fills out with the next decoded bytes; fewer than n only at the end.
    size_t Read(unsigned char *out, size_t n);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether the reading core's Flate decoder with these decode parameters
// (the Flate filter's own, resolved) undoes no predictor: it applies one
// only for an integer /Predictor other than 1. A /Predictor that is a
// reference counts as a predictor.
bool FlateParamsWithoutPredictor(const Object &params);
