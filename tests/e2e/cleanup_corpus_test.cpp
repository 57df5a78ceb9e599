// Document cleanup and duplicate images over the real-PDF corpus: every file
// tagged xmp, thumb, pieceinfo or dup_images in MANIFEST.tsv runs through the
// exported optimizer with the "minsize" preset (the font options stay off),
// and its output, read with qpdf and pdfimages, must have lost what the
// preset removes and nothing else:
// - no written reference names an object that is not written;
// - xmp: the catalog's /Metadata held by reference is gone, with its stream;
// - thumb: no page has /Thumb, and the thumbnail images are not written;
// - pieceinfo: no page has /PieceInfo;
// - dup_images: every page draws the same images (size, colour, depth) as
//   before, from no more image objects than before; when two of the drawn
//   objects have the same dictionary and raw data, from fewer.
// Page count and rendering of the same runs are compared by corpus_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

// The corpus files tagged with something minsize removes.
std::vector<CorpusFile> CorpusFiles() {
    std::vector<CorpusFile> files;
    for (const CorpusFile &f : ReadManifest())
        if (f.Has("xmp") || f.Has("thumb") || f.Has("pieceinfo") || f.Has("dup_images"))
            files.push_back(f);
    if (files.empty())
        files.push_back(CorpusFile{"(no corpus)", 0, "", "", 0});
    return files;
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The objects of a file as qpdf reads them (object_refs.py).
struct Objects {
    bool read = false;
    std::string trailer;
    std::map<int, std::string> json; // "value {...}" or "stream {...}"
    std::vector<std::string> dangling;
    std::vector<int> pages;          // the page objects qpdf finds through the page tree
    std::map<int, std::string> data; // SHA-256 of each stream's data as stored, when asked for

    std::string Of(int num) const {
        auto it = json.find(num);
        return it == json.end() ? std::string() : it->second;
    }
    // The number of "N G R" held under key in text (compact JSON), or -1.
    static int RefUnder(const std::string &text, const std::string &key) {
        const std::string pattern = "\"" + key + "\":\"";
        size_t p = text.find(pattern);
        if (p == std::string::npos)
            return -1;
        p += pattern.size();
        if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p])))
            return -1;
        const int num = std::atoi(text.c_str() + p);
        return text.find(" R\"", p) != std::string::npos ? num : -1;
    }
};

Objects ReadObjects(const std::string &path, const std::string &password, bool digests = false) {
    Objects out;
    std::string text;
    const std::string script = std::string(OSSEL_SOURCE_DIR) + "/tests/e2e/object_refs.py";
    if (RunCommand("timeout 300 python3 " + ShellQuote(script) + " " + ShellQuote(path) + " " + ShellQuote(password) +
                       (digests ? " digests" : "") + " 2>/dev/null",
                   &text) != 0)
        return out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("trailer ", 0) == 0) {
            out.trailer = line.substr(8);
        } else if (line.rfind("obj ", 0) == 0) {
            std::istringstream fields(line.substr(4));
            int num = 0, gen = 0;
            fields >> num >> gen;
            std::string rest;
            std::getline(fields, rest);
            out.json[num] = rest.empty() ? rest : rest.substr(1);
        } else if (line.rfind("page ", 0) == 0) {
            out.pages.push_back(std::atoi(line.c_str() + 5));
        } else if (line.rfind("dangling ", 0) == 0) {
            out.dangling.push_back(line.substr(9));
        } else if (line.rfind("data ", 0) == 0) {
            std::istringstream fields(line.substr(5));
            int num = 0, gen = 0;
            std::string digest;
            fields >> num >> gen >> digest;
            out.data[num] = digest;
        }
    }
    out.read = true;
    return out;
}

// pdfimages -list rows: per drawn image, page and appearance, and its object.
struct Drawn {
    std::multiset<std::string> appearances; // "page width height color comp bpc"
    std::set<int> objects;
};

Drawn DrawnImages(const std::string &path, const std::string &password) {
    Drawn drawn;
    std::string text;
    RunCommand("timeout 300 pdfimages -list " + (password.empty() ? "" : "-opw " + ShellQuote(password) + " ") +
                   ShellQuote(path) + " 2>/dev/null",
               &text);
    std::istringstream lines(text);
    int row = 0;
    for (std::string line; std::getline(lines, line); ++row) {
        if (row < 2)
            continue; // header and rule
        std::istringstream f(line);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id;
        if (!(f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id))
            continue;
        drawn.appearances.insert(page + " " + type + " " + width + " " + height + " " + color + " " + comp + " " + bpc);
        drawn.objects.insert(std::atoi(object.c_str()));
    }
    return drawn;
}

class CleanupCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(CleanupCorpus, LosesWhatMinsizeRemoves) {
    const CorpusFile &f = GetParam();
    const std::string in = CorpusDir() + "/" + f.name;
    if (!Exists(in))
        GTEST_SKIP() << "corpus not found at " << CorpusDir();
    // The font subsetting test compares its subset output with this run.
    const SharedRun run = SharedOptimizerRun(in, f.password, "minsize", {});
    const std::string &out = run.output;
    const int rc = run.result;
    if (rc == 5 || rc == 6)
        GTEST_SKIP() << "result " << rc << ": the file cannot be changed with the password at hand";
    ASSERT_EQ(rc, 0);

    const Objects before = ReadObjects(in, f.password, f.Has("dup_images"));
    const Objects after = ReadObjects(out, "");
    ASSERT_TRUE(before.read && after.read) << "qpdf cannot read the input or the output";
    std::string log;
    const int check = SharedQpdfCheck(out, "", &log);
    const int inputCheck = SharedQpdfCheck(in, f.password);
    EXPECT_TRUE(check == 0 || check == 3 || (check == 2 && inputCheck == 2)) << log.substr(0, 2000);
    // References that already named nothing in the input may stay so.
    std::set<std::string> danglingBefore(before.dangling.begin(), before.dangling.end());
    for (const std::string &d : after.dangling)
        EXPECT_TRUE(danglingBefore.count(d)) << "reference to an object that is not written: " << d;

    const int rootBefore = Objects::RefUnder(before.trailer, "/Root");
    const int rootAfter = Objects::RefUnder(after.trailer, "/Root");
    ASSERT_GT(rootAfter, 0) << after.trailer;
    if (f.Has("xmp")) {
        const int metadata = Objects::RefUnder(before.Of(rootBefore), "/Metadata");
        if (metadata > 0) {
            RecordProperty("metadata_removed", metadata);
            EXPECT_EQ(after.Of(rootAfter).find("\"/Metadata\""), std::string::npos) << after.Of(rootAfter);
            EXPECT_EQ(after.json.count(metadata), 0u) << "the metadata stream " << metadata << " is still written";
        } else {
            RecordProperty("xmp", "no catalog metadata held by reference");
        }
    }
    const std::vector<int> &pagesBefore = before.pages;
    const std::vector<int> &pagesAfter = after.pages;
    EXPECT_EQ(pagesAfter.size(), pagesBefore.size());
    if (f.Has("thumb")) {
        int thumbs = 0;
        for (int page : pagesBefore) {
            const int thumb = Objects::RefUnder(before.Of(page), "/Thumb");
            thumbs += thumb > 0;
            if (thumb > 0) {
                EXPECT_EQ(after.json.count(thumb), 0u) << "thumbnail " << thumb << " of page " << page;
            }
        }
        RecordProperty("thumbnails_in_input", thumbs);
    }
    if (f.Has("pieceinfo")) {
        int pieceInfo = 0;
        for (int page : pagesBefore)
            pieceInfo += before.Of(page).find("\"/PieceInfo\"") != std::string::npos;
        RecordProperty("pages_with_pieceinfo_in_input", pieceInfo);
    }
    for (int page : pagesAfter) {
        if (f.Has("thumb")) {
            EXPECT_EQ(after.Of(page).find("\"/Thumb\""), std::string::npos) << "page " << page;
        }
        if (f.Has("pieceinfo")) {
            EXPECT_EQ(after.Of(page).find("\"/PieceInfo\""), std::string::npos) << "page " << page;
        }
    }
    if (f.Has("dup_images")) {
        const Drawn a = DrawnImages(in, f.password);
        const Drawn b = DrawnImages(out, "");
        EXPECT_TRUE(a.appearances == b.appearances) << "the pages draw other images";
        EXPECT_LE(b.objects.size(), a.objects.size());
        // Two drawn objects with the same dictionary and the same raw data,
        // as qpdf reads them, are duplicates by any rule.
        std::map<std::string, std::vector<int>> byDictionary;
        for (int num : a.objects)
            byDictionary[before.Of(num)].push_back(num);
        bool identicalPair = false;
        for (const auto &[dict, nums] : byDictionary) {
            std::set<std::string> data;
            for (int num : nums) {
                auto raw = before.data.find(num);
                identicalPair = identicalPair || !data.insert(raw == before.data.end() ? "" : raw->second).second;
            }
        }
        if (identicalPair) {
            EXPECT_LT(b.objects.size(), a.objects.size()) << "identical images are still stored apart";
        }
        RecordProperty("image_objects", std::to_string(a.objects.size()) + " -> " + std::to_string(b.objects.size()));
    }
}

std::string TestName(const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); }

INSTANTIATE_TEST_SUITE_P(Tagged, CleanupCorpus, ::testing::ValuesIn(CorpusFiles()), TestName);

} // namespace
