// Shared by the end-to-end tests: the corpus manifest, and runs of the
// exported optimizer the way osselcli makes them.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace osseltest {

struct CorpusFile {
    std::string name;
    long long bytes = 0;
    std::string features;
    std::string password;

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
int RunOptimizer(const std::string &in, const std::string &out, const std::string &password,
                 const char *preset, const std::vector<std::pair<std::string, std::string>> &options,
                 Recorder *recorder = nullptr);

} // namespace osseltest
