/*
 * Checks the filter and report-name lookups against an expected table written out per code, and
 * checks how option values map to codes, including exact matching and the Flate fallback.
 */
#include "compression_codes.h"

#include <gtest/gtest.h>

namespace {

// Every code with each of its names; one row per code, including one that
// is not a code at all.
TEST(CompressionCodes, NamesOfEveryCode) {
    // Codes 0 and 6 have no row; 6 lies between LZW's 5 and DCT's 7, and both must give a null
    // filter and an empty report name.
    const struct {
        int32_t code;
        const char *pdfFilter; // null: none written
        const char *reportName;
    } cases[] = {
        {kCompressionNone, nullptr, "none"},
        {kCompressionCcittRle, "RunLength", "RunLength"},
        {kCompressionCcittFax3, "CCITTFax", "CCITTFax G3"},
        {kCompressionCcittFax4, "CCITTFax", "CCITTFax G4"},
        {kCompressionLzw, "LZW", "LZW"},
        {kCompressionJpeg, "DCT", "DCT"},
        {kCompressionDeflate, "Flate", "Flate"},
        {kCompressionJpeg2000, "JPX", "JPX"},
        {kCompressionJbig2, nullptr, "JBIG2"},
        {0, nullptr, ""},
        {6, nullptr, ""},
    };
    for (const auto &c : cases) {
        // An expected null is compared as a pointer, so any name returned for a code that has no
        // filter fails the test.
        if (c.pdfFilter)
            EXPECT_STREQ(CompressionPdfFilter(c.code), c.pdfFilter) << c.code;
        else
            EXPECT_EQ(CompressionPdfFilter(c.code), nullptr) << c.code;
        EXPECT_STREQ(CompressionReportName(c.code), c.reportName) << c.code;
    }
}

TEST(CompressionCodes, OptionValues) {
    const struct {
        const char *value;
        int32_t code;
    } cases[] = {
        {"DCTEncode", kCompressionJpeg},
        {"CCITTFaxEncode", kCompressionCcittFax4},
        {"CCITTFax3Encode", kCompressionCcittFax3},
        {"RunLengthEncode", kCompressionCcittRle},
        {"LZWEncode", kCompressionLzw},
        {"JPXEncode", kCompressionJpeg2000},
        {"FlateEncode", kCompressionDeflate},
        {"dctencode", kCompressionDeflate}, // names are matched exactly
        {"", kCompressionDeflate},
        {nullptr, kCompressionDeflate},
    };
    // The value, or "(null)" for the null case, labels each failure.
    for (const auto &c : cases)
        EXPECT_EQ(CompressionForOptionValue(c.value), c.code) << (c.value ? c.value : "(null)");
}

} // namespace
