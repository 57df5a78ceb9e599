// Font subsetting over the real-PDF corpus: every file tagged fontfile2 or
// fontfile3 in MANIFEST.tsv runs with the "minsize" preset, once as it is and
// once with -SubsetFonts true. The two outputs must show the same pages
// (pixel-identical renders, compared repeatably), the same text, the same
// fonts in pdffonts (names without subset tags, types, encodings), every one
// embedded exactly when it was before, and qpdf's check no worse.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_support.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

std::vector<CorpusFile> FontFiles() {
    std::vector<CorpusFile> files;
    for (const CorpusFile &f : ReadManifest())
        if (f.Has("fontfile2") || f.Has("fontfile3"))
            files.push_back(f);
    if (files.empty())
        files.push_back(CorpusFile{"(no corpus)", 0, "", ""});
    return files;
}

// pdffonts rows as name (without subset tag), type, encoding, embedded and
// Unicode columns; the subset column and the object numbers may change.
std::string FontRows(const std::string &path, const std::string &passwordArgs) {
    std::string out;
    if (RunCommand("pdffonts " + passwordArgs + ShellQuote(path) + " 2>/dev/null", &out) != 0)
        return "(pdffonts failed)";
    std::istringstream lines(out);
    std::string line, rows;
    static const std::regex row("^(?:[A-Z]{6}\\+)?(.*?)\\s+((?:CID )?(?:Type 1C|Type 1|Type 3|Type 0C|Type 0|TrueType|unknown)"
                                "(?: \\(OT\\))?)\\s+(.*?)\\s+(yes|no)\\s+(?:yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$");
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2)
            continue; // heading
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            rows += "(unparsed) " + line + "\n";
            continue;
        }
        rows += m[1].str() + " | " + m[2].str() + " | " + m[3].str() + " | emb " + m[4].str() + " | uni " +
                m[5].str() + "\n";
    }
    return rows;
}

std::string Text(const std::string &path, const std::string &passwordArgs) {
    std::string out;
    RunCommand("pdftotext " + passwordArgs + ShellQuote(path) + " - 2>/dev/null", &out);
    return out;
}

int PageCount(const std::string &path, const std::string &passwordArgs) {
    std::string out;
    RunCommand("pdfinfo " + passwordArgs + ShellQuote(path) + " 2>/dev/null", &out);
    std::smatch m;
    static const std::regex pages("Pages:\\s+([0-9]+)");
    return std::regex_search(out, m, pages) ? std::stoi(m[1]) : 0;
}

class FontsCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(FontsCorpus, SubsetOutputShowsTheSameAsMinsize) {
    const CorpusFile &f = GetParam();
    if (f.name == "(no corpus)")
        GTEST_SKIP() << "corpus folder " << CorpusDir() << " is absent";
    if (kSanitizerBuild && !FullRunRequested())
        GTEST_SKIP() << "the comparisons exercise the peer tools only (OSSEL_CORPUS_FULL=1 runs them)";
    const std::string in = CorpusDir() + "/" + f.name;
    const std::string plain = TempPath("_fonts_m_" + CorpusTestName(f) + ".pdf");
    const std::string subset = TempPath("_fonts_s_" + CorpusTestName(f) + ".pdf");
    const int result = RunOptimizer(in, plain, f.password, "minsize", {});
    ASSERT_EQ(RunOptimizer(in, subset, f.password, "minsize", {{"SubsetFonts", "true"}}), result)
        << "the option changes no result";
    if (result != 0)
        GTEST_SKIP() << "not written (result " << result << ")";
    const std::string pw = PopplerPasswordArgs("", f.password);

    std::string log;
    const int plainCheck = QpdfCheckStatus(plain, &log);
    if (plainCheck == 0) {
        EXPECT_EQ(QpdfCheckStatus(subset, &log), 0) << log;
    }
    EXPECT_EQ(FontRows(subset, pw), FontRows(plain, pw));
    EXPECT_TRUE(Text(subset, pw) == Text(plain, pw)) << "pdftotext differs";
    const int pages = PageCount(plain, pw);
    EXPECT_EQ(PageCount(subset, pw), pages);
    for (int p = 1; p <= pages; ++p) {
        EXPECT_TRUE(RendersAlike(plain, pw, subset, pw, p));
    }
    std::remove(plain.c_str());
    std::remove(subset.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, FontsCorpus, ::testing::ValuesIn(FontFiles()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); });

} // namespace
