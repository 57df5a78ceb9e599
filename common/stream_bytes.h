// Reading a stream's bytes: all of them into memory, up to a limit, or the
// next piece of them.
#pragma once

#include <cstddef>
#include <vector>

class Stream;

// Resets s, reads all its bytes into out (replacing what it held) and
// closes s. False, with out emptied, when s holds more than max bytes or
// they do not fit in memory.
bool ReadStreamBytes(Stream *s, size_t max, std::vector<unsigned char> &out);

// Fills out with the next bytes of s (already reset), up to n; fewer only
// when s ends, which sets *ended (s is not read again once it is set).
size_t ReadStreamPiece(Stream *s, unsigned char *out, size_t n, bool *ended);
