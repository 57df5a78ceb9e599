// End-to-end runs over the real-PDF corpus, one test per file, calling the
// exported functions as osselcli does: the "minsize" preset, the file's
// password (if any) as owner password, ossel_check_encrypted first, then
// ossel_process_encrypted. A written output must pass qpdf's check, keep the
// page count, keep the number and generation of every object it writes, and
// render pixel-identically to the input on its first two pages.
//
// Damaged copies of corpus files (truncated, overwritten in the middle) must
// give a documented result and nothing worse.
//
// In a sanitizer build every file runs through the optimizer and the output
// checks, but the page count and rendering comparisons (which exercise only
// the peer tools) are left to the normal build unless the environment
// variable OSSEL_CORPUS_FULL is set to 1.
#include <PDFDoc.h>
#include <XRef.h>
#include <GlobalParams.h>
#include <goo/GooString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "corpus_support.h"
#include "ossel.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// What the run must give, decided with qpdf as an independent reader:
// 6 when the password we pass is not the owner password and a user password
// is needed, 5 when the document may not be changed without the owner
// password, 0 otherwise. Broken files may also fail to open (6).
std::vector<int> ExpectedResults(const CorpusFile &f, const std::string &path) {
    std::vector<int> expected;
    std::string log;
    RunCommand("timeout 60 qpdf --show-encryption " +
                   (f.password.empty() ? "" : "--password=" + ShellQuote(f.password)) + " " + ShellQuote(path) +
                   " 2>&1",
               &log);
    bool encrypted = log.find("File is not encrypted") == std::string::npos &&
                     (log.find("R = ") != std::string::npos || log.find("invalid password") != std::string::npos);
    if (!encrypted) {
        expected.push_back(0);
    } else if (log.find("invalid password") != std::string::npos) {
        expected.push_back(6);
    } else if (log.find("Supplied password is owner password") != std::string::npos) {
        expected.push_back(0);
    } else if (!f.password.empty()) {
        expected.push_back(6); // we pass it as owner password only
    } else {
        size_t p = log.find("P = ");
        long perm = p == std::string::npos ? 0 : std::strtol(log.c_str() + p + 4, nullptr, 10);
        expected.push_back((perm & 8) ? 0 : 5);
    }
    if (f.Has("broken") && std::find(expected.begin(), expected.end(), 6) == expected.end())
        expected.push_back(6);
    return expected;
}

std::string PasswordArgs(const std::string &tool, const std::string &password) {
    if (password.empty())
        return "";
    if (tool == "qpdf")
        return "--password=" + ShellQuote(password) + " ";
    return "-opw " + ShellQuote(password) + " ";
}

// The pages as the reading core sees them: how many it lists, and which of
// them it can open (a page it cannot open has no page box: pdfinfo shows
// it as 0 x 0). listed is -1 when pdfinfo fails.
struct Pages {
    int listed = -1;
    std::vector<bool> opens;
    int Opening() const { return static_cast<int>(std::count(opens.begin(), opens.end(), true)); }
};

Pages PopplerPages(const std::string &path, const std::string &password) {
    Pages pages;
    std::string out;
    if (RunCommand("timeout 120 pdfinfo " + PasswordArgs("pdfinfo", password) + ShellQuote(path) + " 2>/dev/null",
                   &out) != 0)
        return pages;
    size_t p = out.find("\nPages:");
    if (p == std::string::npos)
        return pages;
    pages.listed = std::atoi(out.c_str() + p + 7);
    if (pages.listed <= 0)
        return pages;
    // Only a page shown with an empty box counts as not opening.
    pages.opens.assign(static_cast<size_t>(pages.listed), true);
    RunCommand("timeout 120 pdfinfo -f 1 -l " + std::to_string(pages.listed) + " " + PasswordArgs("pdfinfo", password) +
                   ShellQuote(path) + " 2>/dev/null",
               &out);
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int page = 0;
        double w = 0, h = 0;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3 && page >= 1 &&
            page <= pages.listed)
            pages.opens[static_cast<size_t>(page - 1)] = w > 0 && h > 0;
    }
    return pages;
}

// In-use entries of a classic cross-reference table written by us:
// number -> generation. Empty when the table cannot be parsed.
std::vector<std::pair<int, int>> WrittenObjects(const std::string &file, std::string *why) {
    std::vector<std::pair<int, int>> written;
    size_t sx = file.rfind("startxref");
    if (sx == std::string::npos) {
        *why = "no startxref";
        return written;
    }
    long long pos = std::atoll(file.c_str() + sx + 9);
    if (pos <= 0 || static_cast<size_t>(pos) + 5 > file.size() ||
        file.compare(static_cast<size_t>(pos), 4, "xref") != 0) {
        *why = "startxref does not point at a cross-reference table";
        return written;
    }
    size_t at = static_cast<size_t>(pos) + 4;
    for (;;) {
        while (at < file.size() && (file[at] == '\n' || file[at] == '\r' || file[at] == ' '))
            ++at;
        if (at >= file.size() || file.compare(at, 7, "trailer") == 0)
            break;
        int first = 0, count = 0, used = 0;
        if (std::sscanf(file.c_str() + at, "%d %d%n", &first, &count, &used) != 2 || count < 0) {
            *why = "bad subsection header";
            return {};
        }
        at += static_cast<size_t>(used);
        while (at < file.size() && (file[at] == '\n' || file[at] == '\r' || file[at] == ' '))
            ++at;
        for (int k = 0; k < count; ++k) {
            if (at + 20 > file.size()) {
                *why = "cross-reference table cut off";
                return {};
            }
            long long off = std::atoll(file.substr(at, 10).c_str());
            int gen = std::atoi(file.substr(at + 11, 5).c_str());
            char kind = file[at + 17];
            if (kind == 'n' && off > 0)
                written.emplace_back(first + k, gen);
            at += 20;
        }
    }
    return written;
}

// Whether the file holds the header "num gen obj" of an indirect object.
bool HasObjectHeader(const std::string &file, int num, int gen) {
    std::string header = std::to_string(num) + " " + std::to_string(gen) + " obj";
    for (size_t p = file.find(header); p != std::string::npos; p = file.find(header, p + 1))
        if (p == 0 || !std::isdigit(static_cast<unsigned char>(file[p - 1])))
            return true;
    return false;
}

class Corpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, OptimizesLikeTheProgram) {
    const CorpusFile &f = GetParam();
    std::string in = CorpusDir() + "/" + f.name;
    if (!Exists(in))
        GTEST_SKIP() << "corpus not found at " << CorpusDir();
    std::vector<int> expected = ExpectedResults(f, in);
    // The written objects are read from a classic cross-reference table.
    // The encrypted corpus test compares its outputs with this same run.
    const SharedRun run = SharedOptimizerRun(in, f.password, "minsize", {{"ObjectStreams", "false"}});
    const int rc = run.result;
    ASSERT_NE(std::find(expected.begin(), expected.end(), rc), expected.end())
        << "result " << rc << (run.errors.empty() ? "" : ", error: " + run.errors[0]);
    for (const std::string &e : run.errors)
        EXPECT_EQ(e.rfind("Error: ", 0), 0u) << e;
    if (rc != 0) {
        EXPECT_FALSE(run.leftOutput) << "a failed run left an output file";
        return;
    }
    const std::string &out = run.output;
    std::string owner = f.password;

    // 1. qpdf accepts the output (warnings allowed); a file whose input
    //    already has errors may keep them (damaged stream data is copied).
    std::string inLog, outLog;
    int inCheck = SharedQpdfCheck(in, owner, &inLog);
    int outCheck = SharedQpdfCheck(out, "", &outLog);
    EXPECT_TRUE(outCheck == 0 || outCheck == 3 || (outCheck == 2 && inCheck == 2))
        << "qpdf --check: output " << outCheck << ", input " << inCheck << "\n"
        << outLog.substr(0, 2000);

    // 2. Every written object keeps its number and generation.
    std::string why;
    std::vector<std::pair<int, int>> written = WrittenObjects(ReadFile(out), &why);
    ASSERT_FALSE(written.empty()) << why;
    const std::string inBytes = ReadFile(in);
    {
        struct ParamsGuard {
            ParamsGuard() {
                globalParams = std::make_unique<GlobalParams>();
                globalParams->setErrQuiet(true);
            }
            ~ParamsGuard() { globalParams.reset(); }
        } params;
        auto pw = owner.empty() ? std::optional<GooString>() : std::optional<GooString>(GooString(owner));
        {
            PDFDoc doc(std::make_unique<GooString>(in), pw, pw);
            ASSERT_TRUE(doc.isOk());
            XRef *xref = doc.getXRef();
            int mismatches = 0;
            for (const auto &[num, gen] : written) {
                XRefEntry *e = num < xref->getNumObjects() ? xref->getEntry(num, false) : nullptr;
                bool ok = e && ((e->type == xrefEntryUncompressed && e->gen == gen) ||
                                (e->type == xrefEntryCompressed && gen == 0));
                // A damaged input's table may be rebuilt during the run, finding
                // objects that a fresh open does not list: they are in the file.
                if (!ok)
                    ok = HasObjectHeader(inBytes, num, gen);
                if (!ok && ++mismatches <= 5)
                    ADD_FAILURE() << "object " << num << " " << gen << " is not an object of the input";
            }
        }
    }

    // The remaining comparisons exercise only the peer tools; a sanitizer
    // build leaves them to the normal build.
    if (kSanitizerBuild && !FullRunRequested()) {
        RecordProperty("comparisons", "page count and rendering left to the normal build");
        return;
    }
    // 3. Same page count, as the reading core sees it.
    Pages inPages = PopplerPages(in, owner);
    Pages outPages = PopplerPages(out, "");
    if (inPages.Opening() == inPages.listed) {
        EXPECT_EQ(outPages.listed, inPages.listed);
        EXPECT_EQ(outPages.Opening(), outPages.listed) << "pages of the output do not open";
    } else {
        // The input lists pages that the reading core cannot open (a
        // linearized file whose page tree and hint tables are both broken):
        // the output must open at least the pages the input opens.
        EXPECT_GE(outPages.Opening(), inPages.Opening())
            << "the input opens " << inPages.Opening() << " of the " << inPages.listed << " pages it lists";
    }

    // 4. The first two pages render identically, where the input opens them.
    PrefetchRenders(in, PopplerPasswordArgs(owner), 1, std::min(2, inPages.listed), 20);
    PrefetchRenders(out, "", 1, std::min(2, inPages.listed), 20);
    for (int page = 1; page <= std::min(2, inPages.listed); ++page) {
        if (inPages.opens[static_cast<size_t>(page - 1)]) {
            EXPECT_TRUE(RendersAlike(in, PopplerPasswordArgs(owner), out, "", page));
        }
    }
}

std::string TestName(const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); }

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(ReadManifest()), TestName);

// Damaged copies of a few small corpus files of different structure.
struct Damage {
    const char *file;
    const char *password;
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.file; }

class CorpusDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(CorpusDamaged, GivesADocumentedResult) {
    const Damage &d = GetParam();
    std::string in = CorpusDir() + "/" + d.file;
    std::string content = ReadFile(in);
    if (content.empty())
        GTEST_SKIP() << "corpus file " << in << " not found";
    std::vector<std::pair<std::string, std::string>> variants;
    for (int tenth : {1, 5, 9})
        variants.emplace_back("cut at " + std::to_string(tenth * 10) + "%",
                              content.substr(0, content.size() * tenth / 10));
    std::string overwritten = content;
    for (size_t i = overwritten.size() / 2; i < overwritten.size() / 2 + 512 && i < overwritten.size(); ++i)
        overwritten[i] = static_cast<char>((i * 131) & 0xFF);
    variants.emplace_back("512 bytes overwritten in the middle", overwritten);
    std::string noXref = content;
    for (size_t p = noXref.find("startxref"); p != std::string::npos; p = noXref.find("startxref", p + 1))
        noXref.replace(p, 9, "startxxxx");
    variants.emplace_back("startxref destroyed", noXref);
    for (const auto &[what, bytes] : variants) {
        SCOPED_TRACE(what);
        std::string path = TempPath(".pdf");
        {
            std::ofstream f(path, std::ios::binary);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::string out = TempPath(".pdf");
        Recorder recorder;
        int rc = RunOptimizer(path, out, d.password, "minsize", {}, &recorder);
        EXPECT_TRUE(rc == 0 || rc == 5 || rc == 6) << "result " << rc;
        if (rc == 0) {
            std::string log;
            EXPECT_EQ(RunCommand("timeout 120 qpdf --show-npages " + ShellQuote(out) + " 2>&1", &log), 0) << log;
        } else {
            EXPECT_FALSE(Exists(out));
        }
        std::remove(path.c_str());
        std::remove(out.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusDamaged,
                         ::testing::Values(Damage{"qpdf-image-streams-small.pdf", ""},
                                           Damage{"pdfjs-bug900822.pdf", ""},  // RC4 40-bit
                                           Damage{"pike-jbig2global.pdf", ""}, // object streams
                                           Damage{"pdfbox-ccitt4-cib-test.pdf", ""},
                                           Damage{"qpdf-encrypted-with-images.pdf", ""}, // xref stream, RC4 128
                                           Damage{"pypdf-r2-user-password.pdf", "asdfzxcv"}),
                         [](const ::testing::TestParamInfo<Damage> &info) {
                             std::string n;
                             for (const char *c = info.param.file; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

} // namespace
