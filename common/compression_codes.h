// Compression codes: the numbers of the TIFF Compression tag, used for the
// filter an input image has and for the filter to write, and the names each
// code goes by (option value, PDF filter, report).
#pragma once

#include <cstdint>

constexpr int32_t kCompressionNone = 1;
constexpr int32_t kCompressionCcittRle = 2; // written as RunLength
constexpr int32_t kCompressionCcittFax3 = 3;
constexpr int32_t kCompressionCcittFax4 = 4;
constexpr int32_t kCompressionLzw = 5;
constexpr int32_t kCompressionJpeg = 7;
constexpr int32_t kCompressionDeflate = 32946;
constexpr int32_t kCompressionJbig2 = 34715;
constexpr int32_t kCompressionJpeg2000 = 34716;

// The names of one compression code.
struct CompressionNames {
    int32_t code;
    const char *optionValue; // value of the *ImageFilter options; null: none selects it
    const char *pdfFilter;   // PDF filter name without "Decode"; null: not written by us
    const char *reportName;  // name in the run report
};

// The names of code, or null for a code that is not one of the above.
const CompressionNames *FindCompression(int32_t code);

// The code an *ImageFilter option value selects: Flate for a value that
// names none (null included).
int32_t CompressionForOptionValue(const char *value);

// The PDF filter name the image path writes for code ("DCT", "CCITTFax",
// ...), or null when it writes none for it.
const char *CompressionPdfFilter(int32_t code);

// The name of code in the run report; "" for an unknown code.
const char *CompressionReportName(int32_t code);
