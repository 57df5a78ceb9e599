// Test helpers: one optimizer run over a crafted document through the
// exported functions, and the objects of its output as qpdf reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ossel.h"
#include "pdf_builder.h"

namespace osseltest {

// The objects of a file as qpdf reads them (tests/e2e/object_refs.py):
// number -> "value JSON" or "stream JSON" (names "/Name", references
// "N G R"), and the references that name no object of the file.
struct OutputObjects {
    bool read = false;
    std::map<int, std::string> objects;
    std::vector<std::string> dangling;

    bool Has(int num) const { return objects.count(num) != 0; }
    // The object's JSON; empty when absent.
    std::string Of(int num) const {
        auto it = objects.find(num);
        return it == objects.end() ? std::string() : it->second;
    }
};

inline OutputObjects ReadOutputObjects(const std::string &path, const std::string &password = "") {
    OutputObjects out;
    std::string text;
    const std::string script = std::string(OSSEL_SOURCE_DIR) + "/tests/e2e/object_refs.py";
    if (RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(path) + " " + ShellQuote(password) +
                       " 2>/dev/null",
                   &text) != 0)
        return out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "obj") {
            int num = 0, gen = 0;
            fields >> num >> gen;
            std::string rest;
            std::getline(fields, rest);
            out.objects[num] = rest.empty() ? rest : rest.substr(1);
        } else if (kind == "dangling") {
            out.dangling.push_back(line.substr(9));
        }
    }
    out.read = true;
    return out;
}

// Everything a run reported through message; answers come from a table of
// texts (0 for any other).
struct MessageLog {
    std::vector<std::string> texts;
    std::map<std::string, int32_t> answers;

    static int32_t Message(void *u, const char *t) {
        auto *self = static_cast<MessageLog *>(u);
        self->texts.emplace_back(t);
        auto it = self->answers.find(t);
        return it == self->answers.end() ? 0 : it->second;
    }
    static int32_t Quiet(void *, const char *) { return 0; }
    static int32_t Progress(void *, double) { return 0; }
    static int32_t Plain(void *) { return 0; }
};

struct HandleRelease {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

// A run of ossel_process with every cleanup and duplicate option off unless
// the test sets it.
class OptimizeRun : public ::testing::Test {
protected:
    void SetUp() override {
        handle_.reset(tagopt_initialize(ossel_get_opts(), 0));
        ASSERT_NE(handle_, nullptr);
        record_.userData = &log_;
        record_.message = &MessageLog::Message;
        record_.error = &MessageLog::Quiet;
        record_.status = &MessageLog::Quiet;
        record_.progress = &MessageLog::Progress;
        record_.begin = &MessageLog::Plain;
        record_.end = &MessageLog::Plain;
        ASSERT_EQ(tagopt_put(handle_.get(), "StatusCallbacks", reinterpret_cast<const char *>(&record_)), 0);
        for (const char *name : {"RemoveMetadata", "RemovePieceInfo", "RemoveThumbnails", "RemoveBase14Fonts",
                                 "RemoveAllFonts", "RemoveDuplicateObjects"})
            Set(name, "false");
        Set("v", "true");
    }
    void TearDown() override { handle_.reset(); }
    void Set(const char *name, const char *value) { ASSERT_EQ(tagopt_put(handle_.get(), name, value), 0) << name; }

    // Writes the document, runs it; the output path is out_.
    int Run(const PdfBuilder &b) {
        in_ = TempPath(".pdf");
        out_ = TempPath(".pdf");
        EXPECT_TRUE(b.WriteTo(in_));
        return ossel_process(in_.c_str(), out_.c_str(), handle_.get());
    }
    // The run's messages that start with prefix.
    std::vector<std::string> Messages(const std::string &prefix = "") const {
        std::vector<std::string> out;
        for (const std::string &t : log_.texts)
            if (t.rfind(prefix, 0) == 0)
                out.push_back(t);
        return out;
    }

    std::unique_ptr<tagopt_handle, HandleRelease> handle_;
    StatusCallbackRecord record_{};
    MessageLog log_;
    std::string in_, out_;
};

} // namespace osseltest
