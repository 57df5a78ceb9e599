// Decoding an image's coded bytes over memory, away from the document: for
// every filter taken, alone and under another filter, with and without
// decode parameters, sound and cut short, the samples equal what the
// reading core's own stream gives; filters and parameters it cannot take
// away from the document are refused.
#include "coded_source.h"

#include <Object.h> // before the other reading-core headers
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compression_codes.h"
#include "image_compress.h"
#include "jpx_encode.h"
#include "pdf_builder.h"

namespace {

using osseltest::Deflate;
using osseltest::PdfBuilder;
using osseltest::TempPath;

// Every image object ImageFile builds declares 24 x 10; 24 is a multiple of 8, so a 1-bit row is
// exactly 3 bytes.
constexpr int kW = 24, kH = 10;

// One 8-bit sample per pixel, 240 bytes in all, varied so that decoding errors show: the pixel at
// x = 1, y = 1 is 9 + 17 = 26.
std::string Gray() {
    std::string s(kW * kH, '\0');
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            s[y * kW + x] = static_cast<char>((x * 9 + y * 17) & 0xff);
    return s;
}

// 1-bit rows, most significant bit first, 30 bytes in all; row 0 sets pixels 0, 3 and 6, so its
// first byte is 0x80 | 0x10 | 0x02 = 0x92.
std::string Bits() {
    std::string s(kW / 8 * kH, '\0');
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((x + y) % 3 == 0)
                s[y * (kW / 8) + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    return s;
}

// Rows encoded by the image path's own encoder (LZW, RunLength, CCITT).
std::string Encoded(int code, const std::string &rows, int bits) {
    std::vector<unsigned char> out;
    ImageCompress c;
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_TRUE(c.InitToMemory(&out, code, kW, kH, bits, 1, false, false));
    // Rows are stepped by the encoder's own row size, so one helper serves both the 8-bit rows of
    // Gray and the 1-bit rows of Bits.
    const size_t rowBytes = c.RowBytes();
    for (int y = 0; y < kH; ++y)
        EXPECT_TRUE(c.WriteScanline(reinterpret_cast<const unsigned char *>(rows.data()) + y * rowBytes));
    EXPECT_TRUE(c.Close());
    return std::string(out.begin(), out.end());
}

std::string Jpx() {
    const std::string gray = Gray();
    std::vector<unsigned char> out;
    EXPECT_TRUE(JpxEncode(1, kW, kH, reinterpret_cast<const unsigned char *>(gray.data()), 1.0f, "DeviceGray", out));
    return std::string(out.begin(), out.end());
}

// PNG "Up" prediction of every row, for Flate with a predictor.
std::string PngUp(const std::string &rows) {
    std::string out;
    for (int y = 0; y < kH; ++y) {
        // Each row starts with PNG filter type 2 (Up) and stores each sample minus the one above
        // it, modulo 256, with row 0 taken against zeros; the result is 10 x 25 = 250 bytes.
        out += '\x02';
        for (int x = 0; x < kW; ++x)
            out += static_cast<char>(rows[y * kW + x] - (y ? rows[(y - 1) * kW + x] : 0));
    }
    return out;
}

// A zlib stream of stored blocks, one per piece; a piece whose length
// check is spoilt says so with `damaged` (zlib refuses such a block, the
// reading core's decoder warns and reads on).
std::string Stored(const std::vector<std::pair<std::string, bool>> &pieces) {
    // After the two-byte zlib header, each piece gets a header byte whose low bit (final block) is
    // set only on the last piece, then LEN and NLEN little-endian; NLEN must be LEN's one's
    // complement, so 0 spoils it.
    std::string out = "\x78\x01";
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string &data = pieces[i].first;
        const unsigned len = static_cast<unsigned>(data.size());
        const unsigned nlen = pieces[i].second ? 0 : (~len & 0xffff);
        out += static_cast<char>(i + 1 == pieces.size() ? 1 : 0);
        out += static_cast<char>(len & 0xff);
        out += static_cast<char>(len >> 8);
        out += static_cast<char>(nlen & 0xff);
        out += static_cast<char>(nlen >> 8);
        out += data;
    }
    // Four zero bytes go where the Adler-32 check value belongs.
    return out + std::string(4, '\0');
}

// The same data with its Adler-32 check value spoilt.
std::string WrongCheck(std::string zlib) {
    // The Adler-32 value is the stream's last four bytes; XOR with a nonzero constant always
    // changes the last of them.
    zlib.back() = static_cast<char>(zlib.back() ^ 0x5a);
    return zlib;
}

std::string Hex(const std::string &data) {
    // Two lowercase digits per byte, 0x1a giving "1a"; the closing > ends ASCIIHex data.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// A one-page file whose image object 5 has `entries` and `data`.
struct ImageFile {
    std::unique_ptr<PDFDoc> doc;
    Object image;
    explicit ImageFile(const std::string &entries, const std::string &data) {
        // The reading core needs its global parameters before any document opens; they are made
        // once and kept for later cases, with errors silenced so damaged streams do not flood the
        // output.
        if (!globalParams) {
            globalParams = std::make_unique<GlobalParams>();
            globalParams->setErrQuiet(true);
        }
        PdfBuilder b = PdfBuilder::SimplePage("q 24 0 0 10 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
        b.Stream(5, "/Type /XObject /Subtype /Image /Width 24 /Height 10 " + entries, data);
        // Objects 6 (a full set of PNG predictor parameters) and 7 (the number 12) are what the
        // cases with references point at.
        b.Object(6, "<< /Predictor 12 /Colors 1 /BitsPerComponent 8 /Columns 24 >>");
        b.Object(7, "12");
        const std::string path = TempPath(".pdf");
        EXPECT_TRUE(b.WriteTo(path));
        doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        image = doc->getXRef()->fetch(5, 0);
    }
    std::vector<unsigned char> ReadingCoreSamples(size_t size) {
        std::vector<unsigned char> out;
        Stream *s = image.getStream();
        s->reset();
        int c;
        // Stops at size bytes or at the decoder's end, whichever comes first; this is what each
        // case's result must equal.
        while (out.size() < size && (c = s->getChar()) != EOF)
            out.push_back(static_cast<unsigned char>(c));
        s->close();
        return out;
    }
};

TEST(CodedSource, DecodesAsTheReadingCoreDoes) {
    const std::string gray = Gray(), bits = Bits();
    const std::string g8 = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    const std::string mask = "/ImageMask true ";
    const std::string flate = Deflate(gray);
    struct Case {
        const char *what;
        std::string entries;
        std::string data;
        // How many bytes both sides are asked for; in "more than it holds" it is 50 beyond the
        // image, so both must stop where the data ends.
        size_t size;
        bool readingCoreGivesNothing = false;
    } cases[] = {
        {"Flate", g8 + "/Filter /FlateDecode", flate, gray.size()},
        {"Flate, abbreviated", g8 + "/F /Fl", flate, gray.size()},
        {"Flate cut short", g8 + "/Filter /FlateDecode", flate.substr(0, flate.size() / 2), gray.size()},
        {"Flate without its check value", g8 + "/Filter /FlateDecode", flate.substr(0, flate.size() - 4),
         gray.size()},
        {"Flate with a wrong check value", g8 + "/Filter /FlateDecode", WrongCheck(flate), gray.size()},
        {"Flate with bytes after its end", g8 + "/Filter /FlateDecode", flate + "trailing bytes", gray.size()},
        {"Flate holding two streams", g8 + "/Filter /FlateDecode",
         Deflate(gray.substr(0, 100)) + Deflate(gray.substr(100)), gray.size()},
        {"Flate asked for more than it holds", g8 + "/Filter /FlateDecode", flate, gray.size() + 50},
        {"Flate whose first block zlib refuses", g8 + "/Filter /FlateDecode", Stored({{gray, true}}), gray.size()},
        {"Flate whose second block zlib refuses", g8 + "/Filter /FlateDecode",
         Stored({{gray.substr(0, 100), false}, {gray.substr(100), true}}), gray.size()},
        {"Flate with a window zlib refuses", g8 + "/Filter /FlateDecode", "\x88\x1c" + flate.substr(2),
         gray.size()},
        {"Flate with a preset dictionary", g8 + "/Filter /FlateDecode", "\x78\x20" + flate.substr(2), gray.size(),
         true},
        {"Flate with predictor 1", g8 + "/Filter /FlateDecode /DecodeParms << /Predictor 1 /Columns 24 >>", flate,
         gray.size()},
        {"Flate with a predictor that is not an integer",
         g8 + "/Filter /FlateDecode /DecodeParms << /Predictor 12.0 /Columns 24 >>", flate, gray.size()},
        {"Flate with the TIFF predictor", g8 + "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 24 >>",
         flate, gray.size()},
        {"Flate with a PNG predictor", g8 + "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 24 >>",
         Deflate(PngUp(gray)), gray.size()},
        {"Flate with parameters behind references", g8 + "/Filter /FlateDecode /DecodeParms 6 0 R",
         Deflate(PngUp(gray)), gray.size()},
        {"Flate with a predictor number behind a reference",
         g8 + "/Filter /FlateDecode /DecodeParms << /Predictor 7 0 R /Columns 24 >>", Deflate(PngUp(gray)),
         gray.size()},
        {"Flate over ASCIIHex", g8 + "/Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null null]", Hex(flate),
         gray.size()},
        {"ASCIIHex over Flate", g8 + "/Filter [/FlateDecode /ASCIIHexDecode]", Deflate(Hex(gray)), gray.size()},
        {"LZW", g8 + "/Filter /LZWDecode", Encoded(kCompressionLzw, gray, 8), gray.size()},
        {"RunLength", g8 + "/Filter /RunLengthDecode", Encoded(kCompressionCcittRle, gray, 8), gray.size()},
        {"CCITT G4", mask + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 24 /Rows 10 /BlackIs1 true >>",
         Encoded(kCompressionCcittFax4, bits, 1), bits.size()},
        {"JPEG 2000", "/ColorSpace /DeviceGray /Filter /JPXDecode", Jpx(), gray.size()},
        {"JPEG 2000 in an Indexed colour space",
         "/ColorSpace [/Indexed /DeviceGray 255 <00>] /BitsPerComponent 8 /Filter /JPXDecode", Jpx(), gray.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile file(c.entries, c.data);
        ASSERT_TRUE(file.image.isStream());
        const std::vector<unsigned char> expected = file.ReadingCoreSamples(c.size);
        // Ensures that every case but the flagged one really decodes something, so two empty
        // outputs cannot pass unnoticed.
        ASSERT_EQ(expected.empty(), c.readingCoreGivesNothing);
        CodedSource coded;
        // 1 << 20 coded bytes is far above any case's data, so no case here is refused for its
        // size.
        ASSERT_TRUE(ReadCodedSource(file.image.getStream(), file.image.streamGetDict(), size_t(1) << 20, &coded));
        {
            // This reader lives in its own scope and is gone before the second is made over the
            // same source, which outlives both.
            CodedSourceReader whole(coded);
            ASSERT_TRUE(whole.Ok());
            std::vector<unsigned char> ours(c.size);
            // One Read for the whole size; the vector is cut to the count returned, which falls
            // short only where the data ends early.
            ours.resize(whole.Read(ours.data(), ours.size()));
            EXPECT_EQ(ours, expected);
        }
        // Read a few bytes at a time, as rows are, the bytes are the same.
        CodedSourceReader reader(coded);
        ASSERT_TRUE(reader.Ok());
        std::vector<unsigned char> pieces;
        unsigned char piece[7];
        size_t got;
        // Each request is capped at what is still missing, so 240 bytes take 34 reads of 7 and one
        // of 2; a read returning nothing also ends the loop.
        while (pieces.size() < c.size && (got = reader.Read(piece, std::min(sizeof piece, c.size - pieces.size()))))
            pieces.insert(pieces.end(), piece, piece + got);
        EXPECT_EQ(pieces, expected);
    }
}

TEST(CodedSource, RefusesWhatItCannotTakeAwayFromTheDocument) {
    const std::string gray = Gray();
    const std::string g8 = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    struct Case {
        const char *what;
        std::string entries;
        std::string data;
        // Only the last case lowers this, to 8.
        size_t maxCoded;
    } cases[] = {
        {"unfiltered", g8, gray, 1 << 20},
        {"DCT, which the image path's own decoder takes", g8 + "/Filter /DCTDecode", "\xff\xd8\xff\xd9", 1 << 20},
        {"a parameter that is not a plain value",
         g8 + "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns [24] >>", Deflate(gray), 1 << 20},
        {"more coded bytes than allowed", g8 + "/Filter /FlateDecode", Deflate(gray), 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile file(c.entries, c.data);
        ASSERT_TRUE(file.image.isStream());
        CodedSource coded;
        // Refused: an unfiltered stream and DCT are not filters taken, a /Columns array is not a
        // plain value, and the last case exceeds its limit.
        EXPECT_FALSE(ReadCodedSource(file.image.getStream(), file.image.streamGetDict(), c.maxCoded, &coded));
        // A refusal for size comes after the bytes were read, yet must still leave the source
        // empty.
        EXPECT_TRUE(coded.coded.empty());
    }
}

} // namespace
