/*
 * Keeps one table row per compression code and answers every lookup by a linear scan of that
 * table, so adding a code means adding one row. Codes missing from the table give null or "", and
 * option values that no row matches give Flate.
 */
#include "compression_codes.h"

#include <cstring>

namespace {

// Rows with a null optionValue (none, Flate, JBIG2) cannot be selected by name; Flate is still
// reached as the fallback.
constexpr CompressionNames kCompressions[] = {
    {kCompressionNone, nullptr, nullptr, "none"},
    {kCompressionCcittRle, "RunLengthEncode", "RunLength", "RunLength"},
    {kCompressionCcittFax3, "CCITTFax3Encode", "CCITTFax", "CCITTFax G3"},
    {kCompressionCcittFax4, "CCITTFaxEncode", "CCITTFax", "CCITTFax G4"},
    {kCompressionLzw, "LZWEncode", "LZW", "LZW"},
    {kCompressionJpeg, "DCTEncode", "DCT", "DCT"},
    {kCompressionDeflate, nullptr, "Flate", "Flate"},
    {kCompressionJbig2, nullptr, nullptr, "JBIG2"},
    {kCompressionJpeg2000, "JPXEncode", "JPX", "JPX"},
};

} // namespace

const CompressionNames *FindCompression(int32_t code) {
    for (const CompressionNames &c : kCompressions) {
        if (c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

int32_t CompressionForOptionValue(const char *value) {
    if (value != nullptr) {
        for (const CompressionNames &c : kCompressions) {
            if (c.optionValue != nullptr && std::strcmp(value, c.optionValue) == 0) {
                return c.code;
            }
        }
    }
    // This is also the result for null and for "FlateEncode", which no row names.
    return kCompressionDeflate;
}

const char *CompressionPdfFilter(int32_t code) {
    const CompressionNames *c = FindCompression(code);
    return c == nullptr ? nullptr : c->pdfFilter;
}

const char *CompressionReportName(int32_t code) {
    const CompressionNames *c = FindCompression(code);
    return c == nullptr ? "" : c->reportName;
}
