#include "corpus_support.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "ossel.h"
#include "pdf_builder.h"

namespace osseltest {

bool CorpusFile::Has(const std::string &feature) const
{
    std::stringstream ss(features);
    std::string f;
    while (std::getline(ss, f, ',')) {
        if (f == feature) {
            return true;
        }
    }
    return false;
}

void PrintTo(const CorpusFile &f, std::ostream *os)
{
    *os << f.name;
}

std::vector<CorpusFile> ReadManifest()
{
    std::vector<CorpusFile> files;
    std::ifstream in(CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) {
            cols.push_back(col);
        }
        if (cols.size() < 9) {
            continue;
        }
        CorpusFile f;
        f.name = cols[0];
        f.bytes = std::atoll(cols[1].c_str());
        f.features = cols[8];
        f.password = cols.size() > 9 ? cols[9] : "";
        files.push_back(f);
    }
    if (files.empty()) {
        files.push_back(CorpusFile{"(no corpus)", 0, "", ""});
    }
    return files;
}

std::string CorpusTestName(const CorpusFile &f)
{
    std::string name;
    for (char c : f.name) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

namespace {

struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

int32_t RecordError(void *user, const char *text)
{
    if (user) {
        static_cast<Recorder *>(user)->errors.emplace_back(text);
    }
    return 0;
}

} // namespace

int RunOptimizer(const std::string &in, const std::string &out, const std::string &password, const char *preset,
                 const std::vector<std::pair<std::string, std::string>> &options, Recorder *recorder)
{
    std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
    if (!h) {
        return -1;
    }
    if (preset && tagopt_put(h.get(), preset, "true") != 0) {
        return -1;
    }
    for (const auto &[name, value] : options) {
        if (tagopt_put(h.get(), name.c_str(), value.c_str()) != 0) {
            return -1;
        }
    }
    StatusCallbackRecord record{};
    record.userData = recorder;
    record.error = &RecordError;
    tagopt_put(h.get(), "StatusCallbacks", reinterpret_cast<const char *>(&record));
    const char *owner = password.empty() ? nullptr : password.c_str();
    const int check = ossel_check_encrypted(in.c_str(), nullptr, owner);
    if (check != 0) {
        return check;
    }
    return ossel_process_encrypted(in.c_str(), out.c_str(), nullptr, owner, h.get());
}

} // namespace osseltest
