// Reading all of a stream's bytes into memory, up to a limit.
#pragma once

#include <cstddef>
#include <vector>

class Stream;

// Resets s, reads all its bytes into out (replacing what it held) and
// closes s. False, with out emptied, when s holds more than max bytes or
// they do not fit in memory.
bool ReadStreamBytes(Stream *s, size_t max, std::vector<unsigned char> &out);
