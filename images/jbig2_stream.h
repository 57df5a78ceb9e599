// The JBIG2 data of an image stream, decoded with a memory budget
// (codecs/jbig2_decode.h): the coded bytes under the JBIG2 filter and the
// JBIG2Globals stream its decode parameters name.
#pragma once

#include <cstddef>
#include <vector>

class Stream;

// Decodes an image stream whose outermost filter is JBIG2Decode: reads
// its coded data and its JBIG2Globals stream (each at most `budget` bytes)
// and decodes them.
bool DecodeJbig2Stream(Stream *imageStream, size_t budget, std::vector<unsigned char> &samples);
