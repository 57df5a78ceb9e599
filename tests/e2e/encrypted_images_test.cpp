// The image path writes its streams through the writer's stream sink, so an
// encrypted output holds encrypted new images: with AES-256 each stream is
// longer than the data the encoder delivered (IV in front, padding behind)
// and its Length must say so. qpdf and Poppler read the images back with
// the open password, and the pages render as the unencrypted output does.
#include <gtest/gtest.h>

#include <string>

#include "corpus_support.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

std::string Render(const std::string &pdf, const std::string &password) {
    const std::string base = pdf + ".png";
    const std::string pw = password.empty() ? "" : "-upw " + ShellQuote(password) + " ";
    if (RunCommand("pdftoppm -r 72 -png -singlefile " + pw + ShellQuote(pdf) + " " + ShellQuote(pdf) +
                   " 2>/dev/null") != 0) {
        return "";
    }
    return ReadFile(base);
}

TEST(EncryptedImages, NewImagesAreEncryptedWithTheRightLength) {
    if (RunCommand("qpdf --version >/dev/null 2>&1 && pdfimages -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qpdf and poppler-utils read the output independently";
    }
    const std::string sample = std::string(OSSEL_SOURCE_DIR) + "/examples/sample.pdf";
    const std::string plain = TempPath("_encimg_plain.pdf");
    ASSERT_EQ(RunOptimizer(sample, plain, "", "screen", {}), 0);
    const std::string plainRender = Render(plain, "");
    ASSERT_FALSE(plainRender.empty());

    for (const char *bits : {"40", "128", "256"}) {
        SCOPED_TRACE(std::string("keyLength ") + bits);
        const std::string out = TempPath(std::string("_encimg_") + bits + ".pdf");
        ASSERT_EQ(RunOptimizer(sample, out, "", "screen",
                               {{"encrypt", "true"}, {"keyLength", bits}, {"ownerPass", "o"}, {"openPass", "u"}}),
                  0);
        std::string log;
        EXPECT_EQ(RunCommand("qpdf --password=u --check " + ShellQuote(out) + " 2>&1", &log), 0) << log;
        std::string list;
        ASSERT_EQ(RunCommand("pdfimages -upw u -list " + ShellQuote(out) + " 2>&1", &list), 0) << list;
        // Both images were resampled to 72 dpi and read back without errors.
        EXPECT_NE(list.find("    72    50  rgb "), std::string::npos) << list;
        EXPECT_NE(list.find("    57    36  rgb "), std::string::npos) << list;
        EXPECT_EQ(list.find("Error"), std::string::npos) << list;
        EXPECT_EQ(Render(out, "u"), plainRender) << "renders differently from the unencrypted output";
    }
}

} // namespace
