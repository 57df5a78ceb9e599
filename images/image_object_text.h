// Pieces of the text of a new image object: the width of the
// /Length placeholder that is patched once the stream is written, and the
// /Decode array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Characters reserved for the /Length number: the digits of the estimate
// (w x h x n / 8 for 1 bit, w x h x n for 8 bits) / 2 + 180, plus one, at
// least 2.
int LengthPlaceholderWidth(int64_t width, int64_t height, int components, int bits);

// Whether a stream of `length` bytes can be written into a placeholder of
// `width` characters.
bool LengthFitsPlaceholder(uint64_t length, int width);

// One number of a /Decode array: an integral value as an integer, any other
// with one decimal when that is exact, else with as many decimals as it
// needs (up to 6), so the array keeps the values it had.
std::string DecodeNumberText(double value);

// "/Decode[" and the first 2n numbers separated by single spaces, then "]".
std::string DecodeArrayText(const std::vector<double> &decode, int components);
