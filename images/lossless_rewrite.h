// Lossless rewrite of an image that is otherwise copied as it is stored:
// the new stream decodes to exactly the same samples, and it is written
// only when it is smaller than the stored one.
//
// - Images stored with Flate, LZW, RunLength, ASCIIHex or ASCII85 filters
//   or unfiltered are deflated again, once without a predictor and once
//   with PNG predictors chosen per row (the filter with the smallest sum
//   of absolute differences), and the smaller result is kept with
//   /DecodeParms to match.
// - JPEG images (DCTDecode alone) are transcoded in the coefficient domain
//   with optimised Huffman tables; their JFIF and Adobe markers, which tell
//   readers the colour transform, are kept.
// - Everything else (CCITT, JBIG2, JPEG 2000, Crypt filters) is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PDFWriter;

// The PNG-predicted form of rows of rowBytes bytes with bytesPerPixel bytes
// to the left neighbour: each row is a filter-type byte and the filtered
// row, the filter chosen per row (None, Sub, Up, Average, Paeth) by the
// smallest sum of absolute values. data.size() must be rows * rowBytes.
std::vector<unsigned char> PngPredictRows(const std::vector<unsigned char> &data, size_t rowBytes,
                                          size_t bytesPerPixel);

// Transcodes JPEG data with optimised Huffman tables, keeping the APP0
// (JFIF) and APP14 (Adobe) markers. True with the new data in out; false
// when the data cannot be read as JPEG. Prints nothing.
bool OptimizeJpegHuffman(const std::vector<unsigned char> &jpeg, std::vector<unsigned char> &out);

// Writes image object num (generation gen as the writer writes it) in its
// lossless form when that is smaller than the stored stream: the input's
// dictionary with the new /Filter, /DecodeParms and /Length, and the new
// data. Returns the stream bytes delivered (>= 1), or a value below 1 with
// nothing written when the image has no smaller lossless form. The run's
// report records the rewrite.
int32_t WriteImageLosslessly(PDFWriter *writer, int32_t num, int32_t gen);
