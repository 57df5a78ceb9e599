// The JBIG2 data of an image stream, decoded with a memory budget
// (codecs/jbig2_decode.h): the coded bytes under the JBIG2 filter and the
// JBIG2Globals stream its decode parameters name.
#pragma once

#include <cstddef>
#include <vector>

class Stream;

// The coded bytes of an image stream whose outermost filter is JBIG2Decode:
// its data, every earlier filter (and decryption) undone, and the
// JBIG2Globals stream its decode parameters name (empty when none).
struct Jbig2Coded {
    std::vector<unsigned char> data;
    std::vector<unsigned char> globals;
};

// Reads the coded bytes (each part at most `budget` bytes) through the
// reading core. False when the stream is no JBIG2 stream, holds no data,
// or a part is larger than the budget.
bool ReadJbig2Coded(Stream *imageStream, size_t budget, Jbig2Coded *coded);

// Decodes coded bytes read by ReadJbig2Coded within the budget; touches
// nothing of the reading core, so any thread may call it.
bool DecodeJbig2Coded(const Jbig2Coded &coded, size_t budget, std::vector<unsigned char> &samples);

// ReadJbig2Coded, then DecodeJbig2Coded.
bool DecodeJbig2Stream(Stream *imageStream, size_t budget, std::vector<unsigned char> &samples);
