// Decoding of JBIG2 image data with a memory budget.
//
// The reading core's own JBIG2 decoder has no bound on the work a damaged
// symbol dictionary can ask of it (a few kilobytes of data can keep it busy
// for minutes and take gigabytes). The image path therefore decodes JBIG2
// images itself, through jbig2dec, whose allocations are counted against a
// budget: data that needs more fails, and the input's object is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The budget for an image of the given size: room for the page bitmap
// several times over plus a fixed allowance for symbol dictionaries,
// never more than 512 MiB.
size_t Jbig2MemoryBudget(int64_t width, int64_t height);

// Decodes JBIG2 data (the embedded form a PDF stream holds) and, when
// given, its global segments. On success `samples` holds the first page
// the way a PDF reader delivers it: rows of ceil(width / 8) bytes, most
// significant bit first, 0 for black. Returns false when the data is
// damaged beyond use or the decoder needs more than `budget` bytes.
bool DecodeJbig2Data(const unsigned char *data, size_t size, const unsigned char *globals, size_t globalsSize,
                     size_t budget, std::vector<unsigned char> &samples);
