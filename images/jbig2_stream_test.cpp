// The JBIG2 decoder of the image path: the same samples the reading core's
// decoder delivers for sound data, and a quick refusal for data that asks
// for more memory than the image can need.
#include "jbig2_decode.h"
#include "jbig2_stream.h"

#include <Object.h> // before the other reading-core headers
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "test_jbig2.h"

namespace {

using namespace jbig2test;
using osseltest::PdfBuilder;
using osseltest::TempPath;

std::vector<unsigned char> Decode(const std::string &data, size_t budget) {
    std::vector<unsigned char> samples;
    if (!DecodeJbig2Data(reinterpret_cast<const unsigned char *>(data.data()), data.size(), nullptr, 0, budget,
                         samples))
        samples.assign(1, 0xAB); // marks a refusal apart from any decoded page
    return samples;
}

// A one-page file whose image object 5 holds `data` as JBIG2.
struct Jbig2File {
    std::unique_ptr<PDFDoc> doc;
    Object image;
    Jbig2File(const std::string &data, int width, int height) {
        if (!globalParams) {
            globalParams = std::make_unique<GlobalParams>();
            globalParams->setErrQuiet(true);
        }
        PdfBuilder b = PdfBuilder::SimplePage("q 8 0 0 2 0 0 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
        b.Stream(5,
                 "/Type /XObject /Subtype /Image /ImageMask true /Filter /JBIG2Decode /Width " + std::to_string(width) +
                     " /Height " + std::to_string(height),
                 data);
        const std::string path = TempPath(".pdf");
        EXPECT_TRUE(b.WriteTo(path));
        doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        image = doc->getXRef()->fetch(5, 0);
    }
    // What the reading core's own decoder delivers.
    std::vector<unsigned char> ReadingCoreSamples() {
        std::vector<unsigned char> out;
        if (!image.isStream())
            return out;
        Stream *s = image.getStream();
        s->reset();
        int c;
        while ((c = s->getChar()) != EOF)
            out.push_back(static_cast<unsigned char>(c));
        s->close();
        return out;
    }
    std::vector<unsigned char> OurSamples(size_t budget) {
        std::vector<unsigned char> samples;
        if (!image.isStream() || !DecodeJbig2Stream(image.getStream(), budget, samples))
            samples.assign(1, 0xAB);
        return samples;
    }
};

// Bytes of a simple generator, enough that the arithmetic decoder never
// runs out of data.
std::string NoiseBytes(size_t n) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(x >> 24);
    }
    return s;
}

TEST(Jbig2Decode, SoundDataGivesTheReadingCoresSamples) {
    struct Case {
        const char *what;
        std::string data;
        int width, height;
        std::vector<unsigned char> expected; // empty: only compared with the reading core
    } cases[] = {
        {"MMR region with end of page",
         PageInfo(8, 2) + GenericRegion(8, 2, true, TwoRowsMmr()) + EndOfPage(),
         8,
         2,
         {0xC3, 0xC3}},
        {"MMR region, no end of page", PageInfo(8, 2) + GenericRegion(8, 2, true, TwoRowsMmr()), 8, 2, {0xC3, 0xC3}},
        {"arithmetic region, rows padded",
         PageInfo(61, 32) + GenericRegion(61, 32, false, NoiseBytes(800)) + EndOfPage(),
         61,
         32,
         {}},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> ours = Decode(c.data, size_t(16) << 20);
        if (!c.expected.empty()) {
            EXPECT_EQ(ours, c.expected) << c.what;
        }
        Jbig2File file(c.data, c.width, c.height);
        EXPECT_EQ(file.OurSamples(size_t(16) << 20), ours) << c.what << ": from the image stream";
        const std::vector<unsigned char> core = file.ReadingCoreSamples();
        ASSERT_FALSE(core.empty()) << c.what;
        EXPECT_EQ(ours, core) << c.what;
    }
}

TEST(Jbig2Decode, DataBeyondTheBudgetIsRefusedQuickly) {
    struct Case {
        const char *what;
        std::string data;
    } cases[] = {
        // A few bytes declaring a region of 60000 x 60000 pixels: the
        // arithmetic decoder would go on past the data for minutes.
        {"huge region", PageInfo(8, 2) + GenericRegion(60000, 60000, false, "\x01\x02\x03") + EndOfPage()},
        {"huge page", PageInfo(60000, 60000) + GenericRegion(8, 2, true, TwoRowsMmr()) + EndOfPage()},
        {"empty", ""},
        {"header cut short", PageInfo(8, 2).substr(0, 7)},
        {"region without a page", GenericRegion(8, 2, true, TwoRowsMmr())},
        // A symbol dictionary of 65064 symbols refining glyphs that do not
        // exist: jbig2dec warns and goes on for minutes unless stopped at
        // the first warning.
        {"glyphs missing without end",
         std::string("\x40\x00\x00\x30\x00\x02\x00\x00\x00\x00\x30\x00\x03\x00\x00\x00\x13\xff\xff\xff"
                     "\x02\x00\x00\xfe\x28\x65\x9f\xe6\xbb\x44\xf0\x9f\x00\x00\x00\x00\x00\x00\x00\x30"
                     "\x00\x01\x00\x00\x00\x13\x00\x00\x00\x3d\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00",
                     60)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decode(c.data, Jbig2MemoryBudget(8, 2)), std::vector<unsigned char>{0xAB}) << c.what;
}

TEST(Jbig2Decode, BudgetFollowsTheImageSize) {
    const size_t small = Jbig2MemoryBudget(8, 2);
    EXPECT_GE(small, size_t(16) << 20) << "room for symbol dictionaries";
    EXPECT_EQ(Jbig2MemoryBudget(10000, 10000), (size_t(16) << 20) + 8 * size_t(1250) * 10000);
    EXPECT_EQ(Jbig2MemoryBudget(int64_t(1) << 40, int64_t(1) << 40), size_t(512) << 20);
    EXPECT_EQ(Jbig2MemoryBudget(-1, 5), size_t(16) << 20);
}

// Every JBIG2 image of the real files beside the checkout, globals
// included: our samples are the reading core's, or the data is refused.
TEST(Jbig2Decode, CorpusImagesGiveTheReadingCoresSamples) {
    const std::string dir = osseltest::CorpusDir();
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no corpus folder at " << dir;
    if (!globalParams) {
        globalParams = std::make_unique<GlobalParams>();
        globalParams->setErrQuiet(true);
    }
    int compared = 0;
    int refused = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".pdf" ||
            osseltest::ReadFile(entry.path().string()).find("JBIG2Decode") == std::string::npos)
            continue;
        PDFDoc doc(std::make_unique<GooString>(entry.path().string()));
        if (!doc.isOk())
            continue;
        XRef *xref = doc.getXRef();
        for (int num = 1; num < xref->getNumObjects(); ++num) {
            const XRefEntry *e = xref->getEntry(num);
            if (!e || e->type == xrefEntryFree)
                continue;
            Object obj = xref->fetch(num, e->type == xrefEntryCompressed ? 0 : e->gen);
            if (!obj.isStream() || obj.getStream()->getKind() != strJBIG2)
                continue;
            std::vector<unsigned char> ours;
            if (!DecodeJbig2Stream(obj.getStream(), size_t(512) << 20, ours)) {
                ++refused;
                continue;
            }
            Stream *s = obj.getStream();
            s->reset();
            std::vector<unsigned char> core;
            int c;
            while ((c = s->getChar()) != EOF)
                core.push_back(static_cast<unsigned char>(c));
            s->close();
            EXPECT_TRUE(ours == core) << entry.path().filename() << " object " << num << ": " << ours.size()
                                      << " bytes, the reading core " << core.size();
            ++compared;
        }
    }
    EXPECT_GT(compared, 0) << "JBIG2 images in the corpus";
    EXPECT_EQ(refused, 0) << "sound corpus images refused";
}

} // namespace
