// Font subsetting over the real-PDF corpus: every file tagged fontfile2 or
// fontfile3 in MANIFEST.tsv runs with the "minsize" preset, once as it is and
// once with -SubsetFonts true. The two outputs must show the same pages
// (pixel-identical renders, compared repeatably), the same text, the same
// fonts in pdffonts (names without subset tags, types, encodings), every one
// embedded exactly when it was before, and qpdf's check no worse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_support.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

std::vector<CorpusFile> FontFiles() {
    std::vector<CorpusFile> files;
    for (const CorpusFile &f : ReadManifest())
        if (f.Has("fontfile2") || f.Has("fontfile3"))
            files.push_back(f);
    if (files.empty())
        files.push_back(CorpusFile{"(no corpus)", 0, "", "", 0});
    return files;
}

// pdffonts rows as name (without subset tag), type, encoding, embedded and
// Unicode columns; the subset column and the object numbers may change. A
// long name pushes the other columns right, so a row is read from its end:
// object number, generation, uni, sub, emb and encoding are one word each,
// and the type is one of pdffonts' type names.
std::string FontRows(const std::string &path, const std::string &passwordArgs) {
    std::string out;
    if (RunCommand("pdffonts " + passwordArgs + ShellQuote(path) + " 2>/dev/null", &out) != 0)
        return "(pdffonts failed)";
    std::vector<std::string> types;
    for (const char *cid : {"CID ", ""})
        for (const char *base : {"Type 1C", "Type 1", "Type 3", "Type 0C", "Type 0", "TrueType", "unknown"})
            for (const char *ot : {" (OT)", ""})
                types.push_back(std::string(cid) + base + ot);
    std::istringstream lines(out);
    std::string line, rows;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2)
            continue; // heading
        std::vector<std::string> words;
        std::vector<size_t> starts;
        for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
            const size_t end = std::min(line.find(' ', at), line.size());
            starts.push_back(at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        const size_t k = words.size();
        std::string rest = k >= 8 ? line.substr(0, starts[k - 6]) : std::string();
        rest.erase(rest.find_last_not_of(' ') + 1);
        std::string type;
        for (const std::string &t : types) // the longest type name that ends the text
            if (rest.size() > t.size() && rest.compare(rest.size() - t.size(), t.size(), t) == 0 &&
                rest[rest.size() - t.size() - 1] == ' ' && t.size() > type.size())
                type = t;
        if (type.empty()) {
            rows += "(unparsed) " + line + "\n";
            continue;
        }
        std::string name = rest.substr(0, rest.size() - type.size());
        name.erase(name.find_last_not_of(' ') + 1);
        if (name.size() > 7 && name[6] == '+' && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == 6)
            name = name.substr(7);
        rows += name + " | " + type + " | " + words[k - 6] + " | emb " + words[k - 5] + " | uni " + words[k - 3] + "\n";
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
    const std::string text = "\n" + out;
    const size_t at = text.find("\nPages:");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 7);
}

class FontsCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(FontsCorpus, SubsetOutputShowsTheSameAsMinsize) {
    const CorpusFile &f = GetParam();
    if (f.name == "(no corpus)")
        GTEST_SKIP() << "corpus folder " << CorpusDir() << " is absent";
    if (kSanitizerBuild && !FullRunRequested())
        GTEST_SKIP() << "the comparisons exercise the peer tools only (OSSEL_CORPUS_FULL=1 runs them)";
    const std::string in = CorpusDir() + "/" + f.name;
    // The plain run is the cleanup test's.
    const SharedRun plainRun = SharedOptimizerRun(in, f.password, "minsize", {});
    const std::string &plain = plainRun.output;
    const std::string subset = TempPath("_fonts_s_" + CorpusTestName(f) + ".pdf");
    const int result = plainRun.result;
    ASSERT_EQ(RunOptimizer(in, subset, f.password, "minsize", {{"SubsetFonts", "true"}}), result)
        << "the option changes no result";
    if (result != 0)
        GTEST_SKIP() << "not written (result " << result << ")";
    const std::string pw = PopplerPasswordArgs("", f.password);

    std::string log;
    const int plainCheck = SharedQpdfCheck(plain, "", &log);
    if (plainCheck == 0) {
        EXPECT_EQ(QpdfCheckStatus(subset, &log), 0) << log;
    }
    EXPECT_EQ(FontRows(subset, pw), FontRows(plain, pw));
    EXPECT_TRUE(Text(subset, pw) == Text(plain, pw)) << "pdftotext differs";
    const int pages = PageCount(plain, pw);
    EXPECT_EQ(PageCount(subset, pw), pages);
    PrefetchRenders(plain, pw, 1, pages, 20);
    PrefetchRenders(subset, pw, 1, pages, 20);
    for (int p = 1; p <= pages; ++p) {
        EXPECT_TRUE(RendersAlike(plain, pw, subset, pw, p));
    }
    std::remove(subset.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, FontsCorpus, ::testing::ValuesIn(FontFiles()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); });

} // namespace
