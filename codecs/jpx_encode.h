// The JPEG 2000 encoder: turns one 8-bit interleaved image into a complete
// JP2 file in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// n: components (1, 3 or 4). pixels: h rows of w pixels, 1 byte per pixel
// for n = 1, else 4 bytes per pixel with the components at offsets 0..n-1
// (row stride w or 4w). quality: fraction in (0, 1]; below 1 it sets a byte
// budget of trunc(float(quality) * float(w * h) * 0.125) for the single
// quality layer, 1 keeps all coded data (lossless). colorSpace: the PDF
// colour space name, which selects the colour box written.
// Returns true and fills `out` with the JP2 file, or false (out is empty)
// when the arguments are out of range (more than 2^28 samples included),
// when OpenJPEG fails, or when the layer cannot keep to its budget (OpenJPEG
// codes nothing, or more than the budget). `error`, when not null, receives
// a one-line reason on failure. Never throws.
bool JpxEncode(int n, int w, int h, const unsigned char *pixels, float quality, const std::string &colorSpace,
               std::vector<unsigned char> &out, std::string *error = nullptr);
