// Stream recompression: which streams are recompressed, what their
// dictionaries and data become, levels, large and encrypted streams.
#include "writer_test_util.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <random>

using namespace writertest;
using osseltest::PdfBuilder;

namespace {

// Result of SplitStream: ok is false when the markers are not found, and then dict and data stay
// empty.
struct StreamParts {
    bool ok = false;
    std::string dict;
    std::string data;
};

// Splits "N G obj\n<<dict>>\nstream\ndata endstream\nendobj\n".
StreamParts SplitStream(const std::string &objectText) {
    StreamParts p;
    const size_t head = objectText.find('\n');
    const size_t mark = objectText.find("\nstream\n");
    const size_t end = objectText.rfind("endstream\nendobj\n");
    // The check against mark + 8, the length of "\nstream\n", rejects an "endstream" found before
    // the data could begin, which would make the data length negative.
    if (head == std::string::npos || mark == std::string::npos || end == std::string::npos || end < mark + 8) {
        return p;
    }
    // The dictionary runs from after the "N G obj" line up to the newline before "stream", so it
    // holds no surrounding newlines.
    p.dict = objectText.substr(head + 1, mark - head - 1);
    // The data is everything between "\nstream\n" and "endstream"; the writer puts no newline
    // before "endstream", so no trailing byte needs to be removed.
    p.data = objectText.substr(mark + 8, end - mark - 8);
    p.ok = true;
    return p;
}

// 51 bytes with the closing '>', which is the Length the encoded-image case expects when the
// stream is copied as stored.
const std::string kHelloHex = "48656c6c6f20776f726c642c2068656c6c6f20776f726c6421>";
const std::string kHello = "Hello world, hello world!";
const std::string kA85 = "87cURD_*#OARfXqE,oN2F(Jl)GAhM<A0E'L0etOA2)[BQ3<~>";
const std::string kA85Plain = "Hello, recompressed world! 0123456789";

// One stream the writer may or may not recompress; when recompressed is false, the written data
// must equal data byte for byte.
struct SelectionCase {
    const char *label;
    std::string dictEntries;
    std::string data;
    bool recompressed;
    std::string expectedDict; // with "N" standing for the written length
    std::string decoded;      // what the written stream decodes to
};

// Fills in the written length, so "<</Length N/Filter/FlateDecode>>" with n = 27 becomes
// "<</Length 27/Filter/FlateDecode>>"; a pattern without "/Length N" is returned unchanged.
std::string WithLength(std::string pattern, size_t n) {
    const size_t at = pattern.find("/Length N");
    if (at != std::string::npos) {
        // 9 is the size of "/Length N".
        pattern.replace(at, 9, "/Length " + std::to_string(n));
    }
    return pattern;
}

TEST(StreamRecompressTest, Selection) {
    const std::string nineteen = "0123456789abcdefghi";
    const std::string twenty = "0123456789abcdefghij";
    const std::string imageData(100, '\x33');
    // JBIG2 segments: a page of 8 x 2 pixels, then a region of 60000 x 60000
    // pixels in three bytes, which the reading core's decoder works on for
    // minutes.
    const std::string jbig2(
        "\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13\x00\x00\x00\x08\x00\x00\x00\x02\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x26\x00\x01\x00\x00\x00\x1d\x00\x00\xea\x60\x00\x00\xea"
        "\x60\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\xff\xfd\xff\x02\xfe\xfe\xfe\x01\x02\x03",
        70);
    // The first two cases set the smallest declared Length that is recompressed between 19 and 20
    // bytes; the others cover the Subtype, Filter and JBIG2 rules of Recompressible. Expected
    // dictionaries show Filter and DecodeParms removed, the other keys kept in order, Length after
    // them and the new Filter last.
    const SelectionCase cases[] = {
        {"19 bytes are copied", "", nineteen, false, "<</Length 19>>", nineteen},
        {"20 bytes are recompressed", "", twenty, true, "<</Length N/Filter/FlateDecode>>", twenty},
        {"filters and parameters are replaced", "/Filter /ASCIIHexDecode /DecodeParms << /X 1 >> /Foo 1", kHelloHex,
         true, "<</Foo 1/Length N/Filter/FlateDecode>>", kHello},
        {"filter arrays", "/Filter [/ASCIIHexDecode] /DecodeParms [null]", kHelloHex, true,
         "<</Length N/Filter/FlateDecode>>", kHello},
        {"ASCII85", "/Filter /ASCII85Decode", kA85, true, "<</Length N/Filter/FlateDecode>>", kA85Plain},
        {"forms are recompressed", "/Subtype /Form /BBox [0 0 1 1]", twenty + twenty, true,
         "<</Subtype/Form/BBox[0 0 1 1]/Length N/Filter/FlateDecode>>", twenty + twenty},
        {"images are copied", "/Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
         imageData, false, "<</Subtype/Image/Width 10/Height 10/ColorSpace/DeviceGray/BitsPerComponent 8/Length 100>>",
         imageData},
        {"images behind a reference are copied",
         "/Subtype 6 0 R /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8", imageData, false,
         "<</Subtype 6 0 R/Width 10/Height 10/ColorSpace/DeviceGray/BitsPerComponent 8/Length 100>>", imageData},
        {"unknown filters are copied", "/Filter /BrotliDecode", twenty + "xyz", false,
         "<</Filter/BrotliDecode/Length 23>>", ""},
        {"unknown filter in a chain is copied", "/Filter [/FlateDecode /NoSuchDecode]", twenty, false,
         "<</Filter[/FlateDecode/NoSuchDecode]/Length 20>>", ""},
        {"JBIG2 data outside an image is copied", "/Filter /JBIG2Decode", jbig2, false,
         "<</Filter/JBIG2Decode/Length 70>>", ""},
        {"encoded images keep their filter", "/Subtype /Image /Filter /ASCIIHexDecode", kHelloHex, false,
         "<</Subtype/Image/Filter/ASCIIHexDecode/Length 51>>", kHello},
    };
    for (const auto &c : cases) {
        for (bool recompressOption : {true, false}) {
            PdfBuilder b = PdfBuilder::SimplePage("");
            b.Stream(5, c.dictEntries, c.data);
            // Object 6 is the name the "behind a reference" case points Subtype at, so the Image
            // check must resolve the reference before comparing.
            b.Object(6, "/Image");
            WriterRun run(b);
            run.settings.recompressStreams = recompressOption; // the writer's rule ignores it
            ASSERT_TRUE(run.Write()) << c.label;
            // Object 5 is the stream under test; every case writes it, whether it is copied or
            // recompressed.
            StreamParts parts = SplitStream(ObjectText(run.output, 5));
            ASSERT_TRUE(parts.ok) << c.label;
            // Length must equal the bytes actually written, whether or not the stream was
            // recompressed.
            EXPECT_EQ(parts.dict, WithLength(c.expectedDict, parts.data.size())) << c.label;
            if (c.recompressed) {
                ASSERT_GE(parts.data.size(), 2u);
                // The default settings produce the same first two bytes that the Levels test
                // expects from level 9.
                EXPECT_EQ(parts.data.substr(0, 2), "\x78\xDA") << c.label;
                EXPECT_EQ(Inflate(parts.data), c.decoded) << c.label;
            } else {
                EXPECT_EQ(parts.data, c.data) << c.label;
            }
            auto out = OpenDoc(run.outPath);
            ASSERT_TRUE(out->isOk()) << c.label;
            // Streams with filters the reading core cannot decode have no known decoded form, so
            // only their stored bytes are checked.
            if (!c.decoded.empty()) {
                EXPECT_EQ(DecodedStream(out.get(), 5), c.decoded) << c.label;
            }
            std::string log;
            EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << c.label << "\n" << log;
        }
    }
}

TEST(StreamRecompressTest, Levels) {
    const struct {
        int level;
        std::string dict;   // "N" for the length
        std::string header; // first bytes of the data, empty for raw
    } cases[] = {
        {9, "<</Length N/Filter/FlateDecode>>", "\x78\xDA"},
        {1, "<</Length N/Filter/FlateDecode>>", std::string("\x78\x01", 2)},
        {6, "<</Length N/Filter/FlateDecode>>", "\x78\x9C"},
        {12, "<</Length N/Filter/FlateDecode>>", "\x78\xDA"},
        {0, "<<\n/Length N\n>>", ""},
        {-3, "<</Length N>>", ""},
    };
    // Each level rewrites the same hex stream: 12 is capped at 9 by ZlibLevel and gives its
    // header, while 0 and -3 write the decoded bytes with no Filter.
    for (const auto &c : cases) {
        PdfBuilder b = PdfBuilder::SimplePage("");
        b.Stream(5, "/Filter /ASCIIHexDecode /DecodeParms << /X 1 >>", kHelloHex);
        WriterRun run(b);
        run.settings.recompressStreamsFlateLevel = c.level;
        ASSERT_TRUE(run.Write()) << c.level;
        StreamParts parts = SplitStream(ObjectText(run.output, 5));
        ASSERT_TRUE(parts.ok) << c.level;
        EXPECT_EQ(parts.dict, WithLength(c.dict, parts.data.size())) << c.level;
        // An empty header marks a level at or below 0, where the data must be the decoded text
        // itself.
        if (c.header.empty()) {
            EXPECT_EQ(parts.data, kHello) << c.level;
        } else {
            EXPECT_EQ(parts.data.substr(0, 2), c.header) << c.level;
            EXPECT_EQ(Inflate(parts.data), kHello) << c.level;
        }
        std::string log;
        EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << c.level << "\n" << log;
    }
}

// At level 0 the whole file stays readable text: the expected catalog and trailer have one key per
// line, and the page content appears undecoded.
TEST(StreamRecompressTest, LevelZeroWritesAReadableFile) {
    WriterRun run(PdfBuilder::SimplePage("BT /F1 12 Tf 72 712 Td (Readable) Tj ET"));
    run.settings.recompressStreamsFlateLevel = 0;
    ASSERT_TRUE(run.Write());
    EXPECT_NE(run.output.find("1 0 obj\n<<\n/Type/Catalog\n/Pages 2 0 R\n>>\nendobj\n"), std::string::npos);
    // "ETendstream" shows that the writer adds no newline between the data and "endstream".
    EXPECT_NE(run.output.find("stream\nBT /F1 12 Tf 72 712 Td (Readable) Tj ETendstream"), std::string::npos);
    EXPECT_NE(run.output.find("trailer\n<<\n/Size 5\n/Root 1 0 R\n>>\nstartxref\n"), std::string::npos);
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

// The hex data is only whitespace before '>', so it decodes to nothing, while its declared Length
// of 25 still allows recompression.
TEST(StreamRecompressTest, EmptyDecodedDataGivesAnEmptyFlateStream) {
    PdfBuilder b = PdfBuilder::SimplePage("");
    b.Stream(5, "/Filter /ASCIIHexDecode", std::string(24, ' ') + ">");
    WriterRun run(b);
    ASSERT_TRUE(run.Write());
    StreamParts parts = SplitStream(ObjectText(run.output, 5));
    ASSERT_TRUE(parts.ok);
    // On the first Read, zero bytes are fewer than one block, so ended is true at once and Deflate
    // is called once with no input and Z_FINISH, giving 8 bytes.
    EXPECT_EQ(parts.dict, "<</Length 8/Filter/FlateDecode>>");
    EXPECT_EQ(parts.data, std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8));
}

// Seeded mt19937, so the same n and seed always give the same bytes; later tests rebuild expected
// data from the seed alone.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

// The compressed data spans several output blocks, so this shows that encryption runs as one
// cipher stream across the block boundaries.
TEST(StreamRecompressTest, LargeStreamsSpanSeveralBlocksAndEncryptAsOneStream) {
    // Incompressible data: the compressed stream exceeds one output block.
    const std::string data = RandomBytes(300000, 7);
    const unsigned char key[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};
    // Both passes write the same input; the second must decrypt to the same Flate data.
    for (bool encrypt : {false, true}) {
        PdfBuilder b = PdfBuilder::SimplePage("");
        b.Stream(5, "", data);
        WriterRun run(b);
        if (encrypt) {
            run.writer->SetFileKey(key, 16);
            run.writer->SetEncrypting(true);
        }
        ASSERT_TRUE(run.Write()) << encrypt;
        StreamParts parts = SplitStream(ObjectText(run.output, 5));
        ASSERT_TRUE(parts.ok);
        EXPECT_GT(parts.data.size(), 0x40400u);
        EXPECT_EQ(parts.dict, "<</Length " + std::to_string(parts.data.size()) + "/Filter/FlateDecode>>");
        std::string flate = parts.data;
        if (encrypt) {
            // The per-object RC4 key is MD5 over the 16-byte file key followed by the three low
            // bytes of object number 5 and the two bytes of generation 0.
            unsigned char material[21];
            memcpy(material, key, 16);
            const unsigned char tail[5] = {5, 0, 0, 0, 0};
            memcpy(material + 16, tail, 5);
            unsigned char digest[16];
            md5_ctx md5;
            md5_init(&md5);
            md5_update(&md5, 21, material);
            md5_digest(&md5, 16, digest);
            arcfour_ctx rc4;
            arcfour_set_key(&rc4, 16, digest);
            // One RC4 pass over all the data works only because the writer starts the cipher once
            // and never again between blocks.
            arcfour_crypt(&rc4, flate.size(), reinterpret_cast<uint8_t *>(flate.data()),
                          reinterpret_cast<const uint8_t *>(flate.data()));
        }
        EXPECT_EQ(Inflate(flate), data) << encrypt;
    }
}

// A limit of 1000 decoded bytes: stream 5 decodes to 5000 and must be copied untouched, while
// stream 6 decodes to 25 and is still recompressed.
TEST(StreamRecompressTest, StreamsDecodingBeyondTheLimitAreCopiedAsStored) {
    PdfBuilder b = PdfBuilder::SimplePage("");
    const std::string plain(5000, 'z');
    b.Stream(5, "/Filter /FlateDecode", osseltest::Deflate(plain));
    b.Stream(6, "/Filter /ASCIIHexDecode", kHelloHex);
    WriterRun run(b);
    run.writer->SetDecodedStreamLimit(1000);
    ASSERT_TRUE(run.Write());
    StreamParts big = SplitStream(ObjectText(run.output, 5));
    ASSERT_TRUE(big.ok);
    // A copy as stored keeps Filter but writes Length after it, and the data stays the original
    // Flate bytes.
    EXPECT_EQ(big.dict, "<</Filter/FlateDecode/Length " + std::to_string(big.data.size()) + ">>");
    EXPECT_EQ(big.data, osseltest::Deflate(plain));
    StreamParts small = SplitStream(ObjectText(run.output, 6));
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(Inflate(small.data), kHello);
    std::string log;
    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
}

// Length is taken from the data the writer actually writes, never from the declared value,
// including for images that are copied.
TEST(StreamRecompressTest, LengthAlwaysMatchesTheWrittenData) {
    // Declared Lengths that are wrong, missing or not integers.
    const char *dicts[] = {"/Length 10",
                           "/Length 500",
                           "",
                           "/Length /Bad",
                           "/Length 9 0 R",
                           "/Subtype /Image /Length 10",
                           "/Subtype /Image /Length 9999"};
    for (const char *dict : dicts) {
        PdfBuilder b = PdfBuilder::SimplePage("");
        // Forty digits follow "stream", so a declared Length of 10 or 500 does not match the data.
        b.Object(5, std::string("<< ") + dict + " >>\nstream\n0123456789012345678901234567890123456789\nendstream");
        WriterRun run(b);
        // Inputs the reading core refuses to open are skipped, as they give the writer nothing to
        // write.
        if (!run.doc->isOk()) {
            continue;
        }
        ASSERT_TRUE(run.Write()) << dict;
        // The data may run past the input's endstream (the reading core
        // decides): go by the written Length.
        const std::string &out = run.output;
        const size_t obj = out.find("\n5 0 obj\n");
        ASSERT_NE(obj, std::string::npos) << dict;
        const size_t length = out.find("/Length ", obj);
        const size_t data = out.find(">>\nstream\n", obj);
        ASSERT_LT(length, data) << dict;
        const long long n = atoll(out.c_str() + length + 8);
        // data + 10 skips ">>\nstream\n"; the written Length must land exactly on
        // "endstream\nendobj\n".
        EXPECT_EQ(out.compare(data + 10 + static_cast<size_t>(n), 17, "endstream\nendobj\n"), 0) << dict;
        EXPECT_TRUE(ParseTail(run.output).ok) << dict;
    }
}

// With more than one thread, streams are read ahead of the object loop and
// compressed by workers: the file must be the same, byte for byte, as with
// one thread. The streams cover the block edges (empty, exactly one and
// two input blocks, one byte over), data a worker does not take (beyond
// what one job holds), data beyond the decoded limit (a high and a low
// limit), an indirect Length, a stream left as stored, an image, and
// objects between them; plain and encrypted.
TEST(StreamRecompressTest, SameFileForEveryThreadCount) {
    // One input file is written under every combination of thread count, decoded limit and
    // encryption, so only the threading can change the output.
    PdfBuilder b = PdfBuilder::SimplePage("");
    // Each size is seeded with n + 1, so the checks further down can rebuild the same random data.
    const size_t sizes[] = {0, 0x10000, 0x20000, 0x10001, 300000};
    int num = 10;
    for (size_t n : sizes) {
        // Objects alternate, so streams get even numbers from 10: the 0x10000 stream is object 12
        // and the 0x20000 stream is object 14.
        b.Stream(num++, "/Filter /FlateDecode", osseltest::Deflate(RandomBytes(n, static_cast<unsigned>(n) + 1)));
        b.Object(num++, "<< /Between " + std::to_string(n) + " >>");
    }
    // Five bytes over the 16 MiB a job may hold, so PrepareStreamJob leaves this stream to the
    // object loop, which reads it streaming.
    b.Stream(num++, "/Filter /FlateDecode", osseltest::Deflate(std::string((size_t(16) << 20) + 5, 'x')));
    // 21 MiB is above even the high limit of 20 MiB, so this stream is copied as stored under both
    // limits.
    b.Stream(num++, "/Filter /FlateDecode", osseltest::Deflate(std::string(size_t(21) << 20, 'y')));
    // The Length is object num + 1, so two numbers are used up.
    b.StreamIndirectLength(num, "", std::string(5000, 'q'), num + 1);
    num += 2;
    b.Stream(num++, "/Filter /Unknown", "left as stored, with a filter nobody knows");
    b.Stream(num++, "/Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(16, '\x80'));
    const std::string pdf = b.Build();
    const unsigned char key[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    // Under the low limit of 100000, streams of 0x10000 and 0x10001 bytes are still recompressed,
    // while those of 0x20000 and 300000 are copied as stored.
    for (uint64_t limit : {uint64_t(20) << 20, uint64_t(100000)}) {
        for (bool encrypt : {false, true}) {
            SCOPED_TRACE(std::string(encrypt ? "encrypted" : "plain") + ", limit " + std::to_string(limit));
            std::string first;
            // One thread runs first and sets the expected file, which 2 and 4 threads must then
            // reproduce.
            for (int threads : {1, 2, 4}) {
                SCOPED_TRACE(threads);
                WriterRun run(pdf);
                run.settings.threads = threads;
                run.writer->SetDecodedStreamLimit(limit);
                if (encrypt) {
                    run.writer->SetFileKey(key, 16);
                    run.writer->SetEncrypting(true);
                }
                ASSERT_TRUE(run.Write());
                // The size is compared first, so a mismatch reports something readable before the
                // full comparison fails.
                if (threads > 1) {
                    EXPECT_EQ(run.output.size(), first.size());
                    EXPECT_TRUE(run.output == first);
                    continue;
                }
                first = run.output;
                if (!encrypt) {
                    std::string log;
                    EXPECT_TRUE(QpdfCheck(run.outPath, &log)) << log;
                    // Exactly one input block, recompressed; two, copied as
                    // stored under the low limit.
                    const StreamParts one = SplitStream(ObjectText(first, 12));
                    EXPECT_TRUE(Inflate(one.data) == RandomBytes(0x10000, 0x10001)) << one.dict;
                    const StreamParts two = SplitStream(ObjectText(first, 14));
                    // Under the low limit, 0x20000 decoded bytes go over it, so stream 14 keeps
                    // its original Flate bytes; under the high limit it is recompressed and
                    // differs.
                    EXPECT_EQ(two.data == osseltest::Deflate(RandomBytes(0x20000, 0x20001)), limit < 0x20000);
                }
            }
        }
    }
}

// Flate data whose decode zlib would stop early on, or that ends at a
// place of its own: what is recompressed is exactly what the reading core
// decodes from the input, on one thread (the object loop reads it) and on
// two (read ahead for a worker), behind a Length that is proven or not.
TEST(StreamRecompressTest, FlateDataIsDecodedAsTheReadingCoreDecodesIt) {
    // 3000 random bytes then 3000 repeats, so the Flate data has both incompressible and
    // compressible parts.
    const std::string text = RandomBytes(3000, 7) + std::string(3000, 'a');
    const std::string flate = osseltest::Deflate(text);
    std::string wrongCheck = flate;
    // Flipping a bit in the last byte spoils the 4-byte check value at the end of the zlib data.
    wrongCheck.back() = static_cast<char>(wrongCheck.back() ^ 0x5a);
    // Two stored blocks, the second with a spoilt length check: zlib stops
    // there, the reading core's decoder warns and reads on.
    std::string stored = "\x78\x01";
    // Two stored deflate blocks of 1000 bytes each; the block's header byte is i, so only the
    // second block is final.
    for (int i = 0; i < 2; ++i) {
        const std::string part = text.substr(i * 1000, 1000);
        // The first block's nlen is the ones' complement of len, as deflate requires; the second's
        // is 0, which zlib rejects.
        const unsigned len = 1000, nlen = i == 0 ? (~len & 0xffff) : 0;
        stored += static_cast<char>(i);
        stored += {static_cast<char>(len & 0xff), static_cast<char>(len >> 8)};
        stored += {static_cast<char>(nlen & 0xff), static_cast<char>(nlen >> 8)};
        stored += part;
    }
    // Four zero bytes stand where the check value goes.
    stored += std::string(4, '\0');
    const struct {
        const char *what;
        std::string entries;
        std::string data;
    } cases[] = {
        {"sound", "/Filter /FlateDecode", flate},
        {"a wrong check value", "/Filter /FlateDecode", wrongCheck},
        {"no check value", "/Filter /FlateDecode", flate.substr(0, flate.size() - 4)},
        {"cut short", "/Filter /FlateDecode", flate.substr(0, flate.size() / 2)},
        {"bytes after the end", "/Filter /FlateDecode", flate + "more bytes after the end"},
        {"a block zlib refuses", "/Filter /FlateDecode", stored},
        {"Flate over Flate", "/Filter [/FlateDecode /FlateDecode]", osseltest::Deflate(flate)},
        {"a predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 10 >>", flate},
    };
    for (const auto &c : cases) {
        for (bool provenLength : {true, false}) {
            for (int threads : {1, 2}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " thread(s)"
                                                << (provenLength ? "" : ", a Length that is too long"));
                PdfBuilder b = PdfBuilder::SimplePage("");
                if (provenLength) {
                    b.Stream(5, c.entries, c.data);
                } else {
                    // The declared Length runs 40 bytes past the data, into "\nendstream" and what
                    // follows it.
                    b.Object(5, "<< " + c.entries + " /Length " + std::to_string(c.data.size() + 40) +
                                    " >>\nstream\n" + c.data + "\nendstream");
                }
                b.Object(6, "<< /Other 1 >>");
                b.Stream(7, "/Filter /FlateDecode", osseltest::Deflate(std::string(500, 'z')));
                WriterRun run(b);
                // The expected bytes come from the reading core on the input document before
                // writing, so zlib's fast path must give the same bytes as the core's own decoder.
                const std::string expected = DecodedStream(run.doc.get(), 5);
                ASSERT_FALSE(expected.empty());
                run.settings.threads = threads;
                ASSERT_TRUE(run.Write());
                StreamParts parts = SplitStream(ObjectText(run.output, 5));
                ASSERT_TRUE(parts.ok);
                // The written stream must inflate to exactly those bytes, whether the object loop
                // read it or a worker compressed it.
                EXPECT_EQ(Inflate(parts.data), expected);
            }
        }
    }
}

} // namespace
