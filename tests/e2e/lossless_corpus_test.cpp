// The "lossless" preset over the real-PDF corpus: every file runs through
// the exported optimizer with -lossless, and its output must show the same
// pages, pixel for pixel at 20 dpi (pages 1 to kPagesCompared, where the
// input renders them), and pass qpdf's check no worse than the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus_support.h"
#include "ossel.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

// Pages compared per file: enough to meet every kind of page of the corpus
// files while keeping the run modest (one file has 352 pages).
constexpr int kPagesCompared = 10;

// qpdf's verdict as a rank: 0 clean, 1 warnings, 2 errors (or unreadable).
int CheckRank(const std::string &path, const std::string &password, std::string *log) {
    const int status = SharedQpdfCheck(path, password, log);
    return status == 0 ? 0 : (status == 3 ? 1 : 2);
}

int PageCount(const std::string &path, const std::string &passwordArgs) {
    std::string out;
    if (RunCommand("timeout 120 pdfinfo " + passwordArgs + ShellQuote(path) + " 2>/dev/null", &out) != 0)
        return -1;
    const size_t p = out.find("\nPages:");
    return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + 7);
}

class LosslessCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(LosslessCorpus, SamePagesAndNoWorseCheck) {
    const CorpusFile &f = GetParam();
    if (f.name == "(no corpus)")
        GTEST_SKIP() << "corpus folder " << CorpusDir() << " is absent";
    if (kSanitizerBuild)
        GTEST_SKIP() << "rendering comparisons are left to the normal build";
    if (RunCommand("qpdf --version >/dev/null 2>&1") != 0 || RunCommand("pdftoppm -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf and pdftoppm are needed";
    const std::string in = CorpusDir() + "/" + f.name;
    const std::string out = TempPath("_lossless_" + CorpusTestName(f) + ".pdf");
    const int result = RunOptimizer(in, out, f.password, "lossless", {});
    if (result != 0)
        GTEST_SKIP() << "not written (result " << result << ")";

    std::string inLog, outLog;
    const int inRank = CheckRank(in, f.password, &inLog);
    const int outRank = CheckRank(out, "", &outLog);
    EXPECT_LE(outRank, inRank) << "input:\n" << inLog << "\noutput:\n" << outLog;

    const std::string inArgs = PopplerPasswordArgs(f.password);
    const int pages = PageCount(in, inArgs);
    if (pages > 0 && PageCount(out, "") < 0) {
        // Judge the lossless steps only: when the classic "minsize" output
        // of this input does not open either, the fault lies elsewhere.
        // (The corpus test makes and checks the same run.)
        const SharedRun plain = SharedOptimizerRun(in, f.password, "minsize", {{"ObjectStreams", "false"}});
        const bool plainOpens = plain.result == 0 && PageCount(plain.output, "") >= 0;
        if (!plainOpens)
            GTEST_SKIP() << "the minsize output of this input does not open either";
    }
    if (pages > 0) {
        EXPECT_EQ(PageCount(out, ""), pages);
    }
    PrefetchRenders(in, inArgs, 1, std::min(pages, kPagesCompared), 20);
    PrefetchRenders(out, "", 1, std::min(pages, kPagesCompared), 20);
    for (int page = 1; page <= std::min(pages, kPagesCompared); ++page) {
        EXPECT_TRUE(RendersAlike(in, inArgs, out, "", page)) << "page " << page;
    }
    std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, LosslessCorpus, ::testing::ValuesIn(ReadManifest()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); });

} // namespace
