// Streams of an input whose cross-reference table the reading core rebuilt:
// it sizes each stream up to the next "endstream" that starts a line, which
// may lie objects further on. The writer keeps the stream's own Length when
// the input bytes prove it right, and the reading core's size otherwise.
#include "writer_test_util.h"

#include <cstdio>

using namespace writertest;

namespace {

// Ends in a blank, so that "endstream" right after it is no part of its last
// operator when a reader runs on past the data.
const char kContent[] = "q 0 0 1 rg 20 20 100 100 re f Q\nq 60 0 0 60 120 120 cm /Im1 Do Q []";
const char kSecondContent[] = "0 1 0 rg 150 20 30 30 re f 1 0 0 rg 20 150 30 30 re f";
const std::string kImage("\x00\xff\xff\x00", 4);

// A one-page document without a usable cross-reference table (startxref
// points nowhere), so the reading core rebuilds it when opening. Object 4
// (plain content) has the given Length entry; 5 (image, copied) and 6 (Flate
// content) have correct direct Lengths. In 4, 5 and 6, `beforeEnd` separates
// the data from "endstream"; only 7's "endstream" surely starts a line.
// 4 comes last but for 7 and is drawn last, so that what a reader takes
// beyond its data is harmless when drawn.
std::string DamagedDocument(const std::string &lengthEntry, const std::string &extraObject,
                            const std::string &beforeEnd) {
    const std::string flate = osseltest::Deflate(kSecondContent);
    std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    pdf += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [6 0 R 4 0 R]"
           " /Resources << /XObject << /Im1 5 0 R >> >> >>\nendobj\n";
    pdf += "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray"
           " /BitsPerComponent 8 /Length 4 >>\nstream\n" +
           kImage + beforeEnd + "endstream\nendobj\n";
    pdf += "6 0 obj\n<< /Filter /FlateDecode /Length " + std::to_string(flate.size()) + " >>\nstream\n" + flate +
           beforeEnd + "endstream\nendobj\n";
    pdf += "4 0 obj\n<< " + lengthEntry + " >>\nstream\n" + kContent + beforeEnd + "endstream\nendobj\n";
    pdf += "7 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n";
    pdf += extraObject;
    pdf += "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n999999\n%%EOF\n";
    return pdf;
}

// The stream of a written object's text: its direct Length, the data that
// Length covers (followed by "endstream"), and that data decoded when the
// dictionary names Flate.
struct WrittenStream {
    bool ok = false;
    long long length = -1;
    std::string data;
    std::string decoded;
};

WrittenStream StreamOf(const std::string &objectText) {
    WrittenStream s;
    const size_t begin = objectText.find(">>\nstream\n");
    const size_t lengthKey = objectText.find("/Length ");
    if (begin == std::string::npos || lengthKey == std::string::npos || lengthKey > begin) {
        return s;
    }
    s.length = atoll(objectText.c_str() + lengthKey + 8);
    const size_t start = begin + 10;
    if (s.length < 0 || start + static_cast<size_t>(s.length) > objectText.size() ||
        objectText.compare(start + static_cast<size_t>(s.length), 9, "endstream") != 0) {
        return s;
    }
    s.data = objectText.substr(start, static_cast<size_t>(s.length));
    const bool flate = objectText.substr(0, begin).find("/FlateDecode") != std::string::npos;
    s.decoded = flate ? Inflate(s.data) : s.data;
    s.ok = true;
    return s;
}

// The text of object num in a written file, from its cross-reference entry
// up to the next "endobj" that ends its stream (data may hold anything).
std::string WrittenObject(const std::string &file, int num) {
    const FileTail tail = ParseTail(file);
    if (!tail.ok || num >= static_cast<int>(tail.lines.size())) {
        return {};
    }
    const long long offset = atoll(tail.lines[static_cast<size_t>(num)].c_str());
    if (offset <= 0 || static_cast<size_t>(offset) >= file.size()) {
        return {};
    }
    return file.substr(static_cast<size_t>(offset), static_cast<size_t>(tail.xrefPos - offset));
}

// Page 1 rendered at 30 dpi; empty when it cannot be rendered.
std::string Render(const std::string &path) {
    const std::string prefix = osseltest::TempPath(".render");
    if (osseltest::RunCommand("pdftoppm -r 30 -singlefile '" + path + "' '" + prefix + "' >/dev/null 2>&1") != 0) {
        return {};
    }
    std::string image = osseltest::ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    return image;
}

TEST(RebuiltTableStreamTest, DeclaredLengthIsKeptOnlyWhenTheInputProvesIt) {
    const std::string contentLength = std::to_string(strlen(kContent));
    const struct {
        const char *name;
        std::string lengthEntry;
        std::string extraObject;
        std::string beforeEnd;
        bool proven; // object 4 keeps its declared Length
    } cases[] = {
        {"direct Length, endstream right after the data", "/Length " + contentLength, "", "", true},
        {"direct Length, blanks and EOL before endstream", "/Length " + contentLength, "", " \r\n", true},
        {"indirect Length", "/Length 8 0 R", "8 0 obj\n" + contentLength + "\nendobj\n", "", true},
        {"Length too short: no endstream there", "/Length 10", "", "", false},
        {"negative Length", "/Length -3", "", "", false},
        {"Length not an integer", "/Length 12.5", "", "", false},
        {"Length past the end of the file", "/Length 99999999", "", "", false},
        {"indirect Length to a missing object", "/Length 30 0 R", "", "", false},
        {"indirect Length to a non-number", "/Length 8 0 R", "8 0 obj\n/Name\nendobj\n", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriterRun run(DamagedDocument(c.lengthEntry, c.extraObject, c.beforeEnd));
        ASSERT_TRUE(run.doc->isOk());
        ASSERT_TRUE(run.rebuilt) << "the crafted file must make the reading core rebuild its table";
        // What the reading core itself delivers for object 4 (today's
        // behaviour, kept when the Length is not proven).
        const std::string seen = DecodedStream(run.doc.get(), 4);
        ASSERT_TRUE(run.Write());

        // Object 4: recompressed with Flate, or copied when its declared
        // Length is below the recompression threshold.
        const WrittenStream content = StreamOf(WrittenObject(run.output, 4));
        ASSERT_TRUE(content.ok);
        if (c.proven) {
            EXPECT_TRUE(content.decoded == kContent) << content.decoded.substr(0, 200);
        } else {
            EXPECT_FALSE(seen == kContent);
            EXPECT_TRUE(content.decoded == seen) << content.decoded.size() << " bytes, expected " << seen.size();
        }

        // The image is copied as stored, the Flate content recompressed:
        // both exactly their declared data.
        const WrittenStream image = StreamOf(WrittenObject(run.output, 5));
        ASSERT_TRUE(image.ok);
        EXPECT_TRUE(image.data == kImage);
        const WrittenStream second = StreamOf(WrittenObject(run.output, 6));
        ASSERT_TRUE(second.ok);
        EXPECT_EQ(second.decoded, kSecondContent);
        // 7's "endstream" starts a line: only the end of line goes.
        const WrittenStream last = StreamOf(WrittenObject(run.output, 7));
        ASSERT_TRUE(last.ok);
        EXPECT_EQ(last.data, "abc");

        // A kept unproven size may carry the following objects' text into a
        // content stream: qpdf then warns about that content, nothing else.
        std::string log;
        const int status = QpdfStatus(run.outPath, &log);
        EXPECT_TRUE(status == 0 || (!c.proven && status == 3)) << log;
        const std::string before = Render(run.inPath);
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(Render(run.outPath) == before) << "the output renders differently";
    }
}

TEST(RebuiltTableStreamTest, CopiedStreamsOfASoundFileAreUnchanged) {
    // With an intact table the reading core goes by the Length already; the
    // copy path writes the declared bytes (an EOL before endstream is no data).
    osseltest::PdfBuilder b =
        osseltest::PdfBuilder::SimplePage("q 60 0 0 60 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
             kImage);
    WriterRun run(b);
    ASSERT_TRUE(run.doc->isOk());
    ASSERT_TRUE(run.Write());
    EXPECT_FALSE(run.rebuilt);
    const WrittenStream image = StreamOf(WrittenObject(run.output, 5));
    ASSERT_TRUE(image.ok);
    EXPECT_TRUE(image.data == kImage);
}

} // namespace
