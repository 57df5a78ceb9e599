// End-to-end runs with output encryption over the real-PDF corpus, one test
// per file: the "minsize" preset once without encryption and once each with
// 40-, 128- and 256-bit keys (owner password "owner", user password "user").
// Every encrypted output must pass qpdf's check with either password, hold
// (as qpdf decrypts it) every string and stream of the unencrypted output,
// and render its first two pages like the unencrypted output.
//
// In a sanitizer build the renders (which exercise only the peer tools) are
// left to the normal build unless OSSEL_CORPUS_FULL is set to 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ossel.h"
#include "pdf_builder.h"

using namespace osseltest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

const char kOwner[] = "owner";
const char kUser[] = "user";

struct CorpusEntry {
    std::string name;
    std::string password;
};

void PrintTo(const CorpusEntry &f, std::ostream *os) { *os << f.name; }

std::vector<CorpusEntry> Manifest() {
    std::vector<CorpusEntry> files;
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
        while (std::getline(ss, col, '\t'))
            cols.push_back(col);
        if (cols.size() < 9)
            continue;
        files.push_back(CorpusEntry{cols[0], cols.size() > 9 ? cols[9] : ""});
    }
    if (files.empty())
        files.push_back(CorpusEntry{"(no corpus)", ""});
    return files;
}

struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

struct Messages {
    std::vector<std::string> errors;
    static int32_t Error(void *u, const char *t) {
        static_cast<Messages *>(u)->errors.emplace_back(t);
        return 0;
    }
};

// osselcli -minsize [-encrypt true -keyLength k -ownerPass owner -openPass
// user] [-password pw] -o out in, through the exported functions.
int Optimize(const std::string &in, const std::string &out, const std::string &password, const char *keyLength,
             Messages *messages) {
    std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
    if (!h || tagopt_put(h.get(), "minsize", "true") != 0)
        return -1;
    if (keyLength) {
        if (tagopt_put(h.get(), "encrypt", "true") != 0 || tagopt_put(h.get(), "keyLength", keyLength) != 0 ||
            tagopt_put(h.get(), "ownerPass", kOwner) != 0 || tagopt_put(h.get(), "openPass", kUser) != 0)
            return -1;
    }
    StatusCallbackRecord record{};
    record.userData = messages;
    record.error = &Messages::Error;
    tagopt_put(h.get(), "StatusCallbacks", reinterpret_cast<const char *>(&record));
    const char *owner = password.empty() ? nullptr : password.c_str();
    if (ossel_check_encrypted(in.c_str(), nullptr, owner) != 0)
        return 5;
    return ossel_process_encrypted(in.c_str(), out.c_str(), nullptr, owner, h.get());
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int QpdfCheck(const std::string &path, const char *password, std::string *log) {
    std::string pw = password ? "--password=" + ShellQuote(password) + " " : "";
    return RunCommand("timeout 300 qpdf --check " + pw + ShellQuote(path) + " 2>&1", log);
}

// Page p at 20 dpi; empty when it cannot be rendered.
std::string Render(const std::string &path, const char *userPassword, int page) {
    std::string prefix = TempPath(".render");
    std::string pw = userPassword ? "-upw " + ShellQuote(userPassword) + " " : "";
    std::string cmd = "timeout 120 pdftoppm -r 20 -f " + std::to_string(page) + " -l " + std::to_string(page) +
                      " -singlefile " + pw + ShellQuote(path) + " " + ShellQuote(prefix) + " >/dev/null 2>&1";
    if (RunCommand(cmd) != 0)
        return {};
    std::string image = ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    return image;
}

int Pages(const std::string &path) {
    std::string out;
    if (RunCommand("timeout 120 pdfinfo " + ShellQuote(path) + " 2>/dev/null", &out) != 0)
        return 0;
    size_t p = out.find("\nPages:");
    return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + 7);
}

class EncryptedCorpus : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(EncryptedCorpus, EncryptedOutputsMatchTheUnencryptedOne) {
    const CorpusEntry &f = GetParam();
    const std::string in = CorpusDir() + "/" + f.name;
    if (!Exists(in))
        GTEST_SKIP() << "corpus not found at " << CorpusDir();

    const std::string plain = TempPath(".pdf");
    Messages messages;
    const int plainRc = Optimize(in, plain, f.password, nullptr, &messages);
    std::string plainLog;
    const int plainCheck = plainRc == 0 ? QpdfCheck(plain, nullptr, &plainLog) : -1;
    const bool compareRenders = !kSanitizerBuild || (std::getenv("OSSEL_CORPUS_FULL") &&
                                                     std::string(std::getenv("OSSEL_CORPUS_FULL")) == "1");
    const int pages = plainRc == 0 && compareRenders ? std::min(2, Pages(plain)) : 0;

    for (const char *keyLength : {"40", "128", "256"}) {
        SCOPED_TRACE(std::string(keyLength) + "-bit keys");
        const std::string out = TempPath(".pdf");
        Messages encMessages;
        const int rc = Optimize(in, out, f.password, keyLength, &encMessages);
        // Encryption changes nothing about which inputs can be processed.
        ASSERT_EQ(rc, plainRc) << (encMessages.errors.empty() ? "" : encMessages.errors[0]);
        if (rc != 0) {
            EXPECT_FALSE(Exists(out));
            continue;
        }
        // qpdf accepts the output with either password as well as it accepts
        // the unencrypted output (damaged stream data copied from a damaged
        // input may keep its errors).
        for (const char *password : {kUser, kOwner}) {
            std::string log;
            const int check = QpdfCheck(out, password, &log);
            EXPECT_TRUE(check == 0 || check == 3 || check == plainCheck)
                << password << ": qpdf --check gives " << check << ", unencrypted " << plainCheck << "\n"
                << log.substr(0, 1500);
        }
        std::string log;
        const std::string script = std::string(OSSEL_SOURCE_DIR) + "/tests/support/same_content.py";
        EXPECT_EQ(RunCommand("timeout 600 python3 " + ShellQuote(script) + " " + ShellQuote(plain) + " " +
                                 ShellQuote(out) + " " + kUser + " 2>&1",
                             &log),
                  0)
            << log.substr(0, 2000);

        for (int page = 1; page <= pages; ++page) {
            std::string a = Render(plain, nullptr, page);
            if (a.empty())
                continue;
            std::string b = Render(out, kUser, page);
            ASSERT_FALSE(b.empty()) << "page " << page << " of the encrypted output cannot be rendered";
            // pdftoppm is not always repeatable on files with non-embedded
            // fonts: a difference counts only when fresh renders confirm it.
            for (int retry = 0; retry < 2 && a != b; ++retry) {
                a = Render(plain, nullptr, page);
                b = Render(out, kUser, page);
            }
            EXPECT_TRUE(a == b) << "page " << page << " renders differently from the unencrypted output";
        }
        std::remove(out.c_str());
    }
    std::remove(plain.c_str());
}

std::string EntryName(const ::testing::TestParamInfo<CorpusEntry> &info) {
    std::string n;
    for (char c : info.param.name)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Files, EncryptedCorpus, ::testing::ValuesIn(Manifest()), EntryName);

} // namespace
