// Shared by the end-to-end tests: the corpus manifest, and runs of the
// exported optimizer the way osselcli makes them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace osseltest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Whether the environment asks for every comparison in a sanitizer build
// (OSSEL_CORPUS_FULL=1); otherwise comparisons that exercise only the peer
// tools are left to the normal build.
bool FullRunRequested();

struct CorpusFile {
    std::string name;
    long long bytes = 0;
    std::string features;
    std::string password;
    int images = 0; // image objects the manifest counts

    bool Has(const std::string &feature) const;
};

void PrintTo(const CorpusFile &f, std::ostream *os);

// The rows of MANIFEST.tsv; one placeholder row named "(no corpus)" when
// the corpus is absent, so parameterised suites still instantiate.
std::vector<CorpusFile> ReadManifest();

// A test name made of the file name's letters and digits.
std::string CorpusTestName(const CorpusFile &f);

// Messages the optimizer sent to its error callback.
struct Recorder {
    std::vector<std::string> errors;
};

// Runs in -> out as "osselcli -PRESET [options...] [-password pw]" would:
// ossel_check_encrypted first, then ossel_process_encrypted. options are
// name/value pairs applied after the preset. Returns the result code, or -1
// when the option handle cannot be set up.
int RunOptimizer(const std::string &in, const std::string &out, const std::string &password, const char *preset,
                 const std::vector<std::pair<std::string, std::string>> &options, Recorder *recorder = nullptr);

// Password arguments of a Poppler tool: the owner password (-opw) or, when
// that is empty, the user password (-upw); "" when both are empty.
std::string PopplerPasswordArgs(const std::string &owner, const std::string &user = "");

// Page p rendered by pdftoppm at 20 dpi as binary PPM; empty when it cannot
// be rendered. passwordArgs as PopplerPasswordArgs gives them.
std::string Render(const std::string &path, const std::string &passwordArgs, int page);

// The same at another resolution.
std::string RenderAt(const std::string &path, const std::string &passwordArgs, int page, int dpi);

// Whether page p of b renders exactly like page p of a (no pixel tolerance).
//
// pdftoppm is not always repeatable: on files with non-embedded fonts one
// render in four of the same page of the same file can differ from the
// others, with nothing else running (pdfjs-issue6127.pdf). So a may show
// several faces: b passes when one of its renders equals one of a's renders.
// Both files are rendered again, up to 8 renders each, only while no render
// of b matches; a real difference then fails with every render compared.
// With one render in four differing, the chance that a correct output misses
// in eight rounds is below 1 in 30,000. A page that a cannot render passes.
::testing::AssertionResult RendersAlike(const std::string &a, const std::string &aPasswordArgs, const std::string &b,
                                        const std::string &bPasswordArgs, int page);

} // namespace osseltest
