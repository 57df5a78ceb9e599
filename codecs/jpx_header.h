// Reading the image header of JPEG 2000 data (a JP2 file or a bare
// codestream) without decoding any sample: component count and depths.
#pragma once

#include <cstddef>

struct JpxHeader {
    int components = 0;      // number of image components
    int bits = 0;            // precision of the first component
    bool sameDepth = false;  // every component has the first one's precision
    bool isSigned = false;   // some component holds signed samples
    bool subsampled = false; // some component is subsampled (dx or dy > 1)
    // The decoded image has the codestream's components as they are: a bare
    // codestream, or a JP2 file whose header box holds no palette, component
    // mapping or channel definition (which add, reorder or mark components).
    bool plainComponents = false;
};

// Reads the main header of `size` bytes at `data` with OpenJPEG (the format
// is told by the first bytes: the JP2 signature box or the SOC marker).
// True and *header filled when the header reads; false for anything else
// (header untouched). Never throws; prints nothing.
bool ReadJpxHeader(const unsigned char *data, std::size_t size, JpxHeader *header);
