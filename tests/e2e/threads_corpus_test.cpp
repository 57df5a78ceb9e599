// Image threads over the real-PDF corpus: every file that holds images,
// under the default options, "screen" and "minsize", gives the same result,
// the same errors and the same output bytes with 1 and 4 threads (and, for
// "minsize", with one per core: the run the cleanup test shares).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "corpus_support.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

struct Job {
    CorpusFile file;
    const char *preset = nullptr; // null: the default options
};

void PrintTo(const Job &j, std::ostream *os) { *os << j.file.name << " " << (j.preset ? j.preset : "defaults"); }

// Files whose manifest row counts at least one image (the placeholder row
// stays, to skip with a message when the corpus is absent).
std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    for (const CorpusFile &f : ReadManifest()) {
        if (f.name != "(no corpus)" && f.images == 0)
            continue;
        for (const char *preset : {static_cast<const char *>(nullptr), "screen", "minsize"})
            jobs.push_back({f, preset});
    }
    return jobs;
}

std::string JobName(const ::testing::TestParamInfo<Job> &info) {
    return CorpusTestName(info.param.file) + "_" + (info.param.preset ? info.param.preset : "defaults");
}

class ImageThreadsCorpus : public ::testing::TestWithParam<Job> {};

TEST_P(ImageThreadsCorpus, SameOutputForEveryThreadCount) {
    const Job &j = GetParam();
    const std::string in = CorpusDir() + "/" + j.file.name;
    struct stat st {};
    if (::stat(in.c_str(), &st) != 0)
        GTEST_SKIP() << "corpus not found at " << CorpusDir();
    const SharedRun one = SharedOptimizerRun(in, j.file.password, j.preset, {{"Threads", "1"}});
    std::vector<OptionList> others = {{{"Threads", "4"}}};
    if (j.preset && std::string(j.preset) == "minsize")
        others.push_back({});
    for (const OptionList &options : others) {
        SCOPED_TRACE(options.empty() ? "one thread per core" : "4 threads");
        const SharedRun other = SharedOptimizerRun(in, j.file.password, j.preset, options);
        EXPECT_EQ(other.result, one.result);
        EXPECT_EQ(other.errors, one.errors);
        EXPECT_EQ(other.output.empty(), one.output.empty());
        if (!one.output.empty() && !other.output.empty()) {
            const std::string a = ReadFile(one.output), b = ReadFile(other.output);
            ASSERT_FALSE(a.empty()) << one.output;
            EXPECT_EQ(b.size(), a.size());
            EXPECT_TRUE(b == a) << "the output bytes differ from the one-thread output";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageThreadsCorpus, ::testing::ValuesIn(Jobs()), JobName);

} // namespace
