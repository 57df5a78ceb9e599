// End-to-end runs with output encryption over the real-PDF corpus, one test
// per file: the "minsize" preset once without encryption and once each with
// 40-, 128- and 256-bit keys (owner password "owner", user password "user").
// Every encrypted output must pass qpdf's check with the user password, open
// with the owner password as its owner to the same file key, hold (as qpdf
// decrypts it) every string and stream of the unencrypted output, and render
// its first two pages like the unencrypted output.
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

#include "corpus_support.h"
#include "ossel.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

const char kOwner[] = "owner";
const char kUser[] = "user";

// The options after -minsize: [-encrypt true -keyLength k -ownerPass owner
// -openPass user].
OptionList Options(const char *keyLength) {
    // Classic layout: the outputs are compared object by object, and the
    // Encrypt dictionary takes the number an object stream would get.
    OptionList options = {{"ObjectStreams", "false"}};
    if (keyLength) {
        for (const auto &o :
             OptionList{{"encrypt", "true"}, {"keyLength", keyLength}, {"ownerPass", kOwner}, {"openPass", kUser}})
            options.push_back(o);
    }
    return options;
}

// osselcli -minsize [options] [-password pw] -o out in, through the
// exported functions.
int Optimize(const std::string &in, const std::string &out, const std::string &password, const char *keyLength,
             Recorder *recorder) {
    return RunOptimizer(in, out, password, "minsize", Options(keyLength), recorder);
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int QpdfCheck(const std::string &path, const char *password, std::string *log) {
    std::string pw = password ? "--password=" + ShellQuote(password) + " " : "";
    return RunCommand("timeout 300 qpdf --check " + pw + ShellQuote(path) + " 2>&1", log);
}

// What qpdf reports of a password: the file key it gives and whether it is
// the owner's.
struct PasswordFacts {
    int status = -1;
    std::string key;
    bool owner = false;
    std::string log;
};

PasswordFacts ShowEncryption(const std::string &path, const char *password) {
    PasswordFacts facts;
    facts.status = RunCommand("timeout 300 qpdf --show-encryption-key --show-encryption --password=" +
                                  ShellQuote(password) + " " + ShellQuote(path) + " 2>&1",
                              &facts.log);
    const std::string keyLine = "\nEncryption key = ";
    const size_t at = facts.log.find(keyLine);
    if (at != std::string::npos) {
        const size_t from = at + keyLine.size();
        facts.key = facts.log.substr(from, facts.log.find('\n', from) - from);
    }
    facts.owner = facts.log.find("\nSupplied password is owner password") != std::string::npos;
    return facts;
}

int Pages(const std::string &path) {
    std::string out;
    if (RunCommand("timeout 120 pdfinfo " + ShellQuote(path) + " 2>/dev/null", &out) != 0)
        return 0;
    size_t p = out.find("\nPages:");
    return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + 7);
}

class EncryptedCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(EncryptedCorpus, EncryptedOutputsMatchTheUnencryptedOne) {
    const CorpusFile &f = GetParam();
    const std::string in = CorpusDir() + "/" + f.name;
    if (!Exists(in))
        GTEST_SKIP() << "corpus not found at " << CorpusDir();

    // The unencrypted output is the corpus test's run (the same options).
    const SharedRun plainRun = SharedOptimizerRun(in, f.password, "minsize", Options(nullptr));
    const std::string &plain = plainRun.output;
    const int plainRc = plainRun.result;
    std::string plainLog;
    const int plainCheck = plainRc == 0 ? SharedQpdfCheck(plain, "", &plainLog) : -1;
    const bool compareRenders = !kSanitizerBuild || FullRunRequested();
    const int pages = plainRc == 0 && compareRenders ? std::min(2, Pages(plain)) : 0;
    PrefetchRenders(plain, "", 1, pages, 20);

    // The written outputs, compared with the unencrypted one in one run of
    // the comparison script (which reads the unencrypted output once).
    std::vector<std::string> outputs;
    std::string which;
    for (const char *keyLength : {"40", "128", "256"}) {
        SCOPED_TRACE(std::string(keyLength) + "-bit keys");
        const std::string out = TempPath(".pdf");
        Recorder encMessages;
        const int rc = Optimize(in, out, f.password, keyLength, &encMessages);
        // Encryption changes nothing about which inputs can be processed.
        ASSERT_EQ(rc, plainRc) << (encMessages.errors.empty() ? "" : encMessages.errors[0]);
        if (rc != 0) {
            EXPECT_FALSE(Exists(out));
            continue;
        }
        // qpdf accepts the output with the user password as well as it
        // accepts the unencrypted output (damaged stream data copied from a
        // damaged input may keep its errors).
        std::string log;
        const int check = QpdfCheck(out, kUser, &log);
        EXPECT_TRUE(check == 0 || check == 3 || check == plainCheck)
            << "qpdf --check gives " << check << ", unencrypted " << plainCheck << "\n"
            << log.substr(0, 1500);
        // The owner password opens it as the owner's, to the file key the
        // user password gives: everything the check above decrypted reads
        // the same with either password.
        const PasswordFacts user = ShowEncryption(out, kUser);
        const PasswordFacts owner = ShowEncryption(out, kOwner);
        EXPECT_EQ(user.status, 0) << user.log;
        EXPECT_EQ(owner.status, 0) << owner.log;
        EXPECT_FALSE(user.owner) << user.log;
        EXPECT_TRUE(owner.owner) << owner.log;
        EXPECT_FALSE(user.key.empty()) << user.log;
        EXPECT_EQ(owner.key, user.key) << owner.log;
        PrefetchRenders(out, PopplerPasswordArgs("", kUser), 1, pages, 20);
        for (int page = 1; page <= pages; ++page)
            EXPECT_TRUE(RendersAlike(plain, "", out, PopplerPasswordArgs("", kUser), page));
        outputs.push_back(out);
        which += std::string(keyLength) + "-bit keys: " + out + "\n";
    }
    if (outputs.empty())
        return;
    // Every string and stream of the unencrypted output, as qpdf decrypts
    // each encrypted output.
    std::string command = "timeout 1800 python3 " +
                          ShellQuote(std::string(OSSEL_SOURCE_DIR) + "/tests/support/same_content.py") + " " +
                          ShellQuote(plain) + " " + ShellQuote(outputs[0]) + " " + kUser;
    for (size_t k = 1; k < outputs.size(); ++k)
        command += " " + ShellQuote(outputs[k]);
    std::string log;
    EXPECT_EQ(RunCommand(command + " 2>&1", &log), 0) << which << log.substr(0, 4000);
    for (const std::string &out : outputs)
        std::remove(out.c_str());
}

std::string EntryName(const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); }

INSTANTIATE_TEST_SUITE_P(Files, EncryptedCorpus, ::testing::ValuesIn(ReadManifest()), EntryName);

} // namespace
