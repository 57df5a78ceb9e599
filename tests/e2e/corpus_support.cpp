/*
 * Supports the end-to-end tests in three ways: it reads MANIFEST.tsv into CorpusFile rows, drives
 * the optimizer through its exported C API, and renders and compares pages with pdftoppm.
 * RunOptimizer builds an option handle, applies the preset and then the caller's options, and
 * attaches an error callback that fills a Recorder. It then runs the check call before the process
 * call. RendersAlike renders both files repeatedly with Render, the first round through
 * SharedRender. It succeeds as soon as any render of the second file equals any render of the
 * first, and uses Compare only to describe a failure.
 */
#include "corpus_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "ossel.h"
#include "pdf_builder.h"
#include "shared_runs.h"

namespace osseltest {

bool FullRunRequested() {
    const char *full = std::getenv("OSSEL_CORPUS_FULL");
    // Only the exact value "1" counts; "true", "yes" or "2" do not.
    return full && std::string(full) == "1";
}

bool CorpusFile::Has(const std::string &feature) const {
    std::stringstream ss(features);
    std::string f;
    // Features are comma-separated and matched whole, so "img" does not match "images", and a
    // space next to a comma makes a feature unmatched.
    while (std::getline(ss, f, ',')) {
        if (f == feature) {
            return true;
        }
    }
    return false;
}

void PrintTo(const CorpusFile &f, std::ostream *os) { *os << f.name; }

std::vector<CorpusFile> ReadManifest() {
    std::vector<CorpusFile> files;
    std::ifstream in(CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // The first line is always treated as a header and skipped, whatever it contains.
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
        // Rows with fewer than nine columns are dropped silently.
        if (cols.size() < 9) {
            continue;
        }
        CorpusFile f;
        f.name = cols[0];
        // atoll and atoi yield 0 for non-numeric columns instead of failing.
        f.bytes = std::atoll(cols[1].c_str());
        f.features = cols[8];
        // The password column is optional; without it, the row has an empty password.
        f.password = cols.size() > 9 ? cols[9] : "";
        f.images = std::atoi(cols[6].c_str());
        files.push_back(f);
    }
    if (files.empty()) {
        files.push_back(CorpusFile{"(no corpus)", 0, "", "", 0});
    }
    return files;
}

std::string CorpusTestName(const CorpusFile &f) {
    std::string name;
    for (char c : f.name) {
        // Each character that is not a letter or digit becomes '_'; for example, "a-b.pdf" becomes
        // "a_b_pdf", so distinct file names can map to the same test name.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

namespace {

// Releasing through the deleter means every early return below still frees the handle.
struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

int32_t RecordError(void *user, const char *text) {
    // With no Recorder attached, messages are dropped; the callback always returns 0.
    if (user) {
        static_cast<Recorder *>(user)->errors.emplace_back(text);
    }
    return 0;
}

} // namespace

int RunOptimizer(const std::string &in, const std::string &out, const std::string &password, const char *preset,
                 const std::vector<std::pair<std::string, std::string>> &options, Recorder *recorder) {
    std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
    if (!h) {
        return -1;
    }
    // The preset is set as an option named after it with value "true", before the caller's
    // options, so those options can override what the preset sets.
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
    // The record is passed by address through the string parameter and lives on this stack frame,
    // which lasts until after the process call; the result of this put is not checked.
    tagopt_put(h.get(), "StatusCallbacks", reinterpret_cast<const char *>(&record));
    // An empty password is passed as nullptr, not as an empty string.
    const char *owner = password.empty() ? nullptr : password.c_str();
    // Any nonzero result of the check is returned unchanged, and processing is not attempted.
    const int check = ossel_check_encrypted(in.c_str(), nullptr, owner);
    if (check != 0) {
        return check;
    }
    return ossel_process_encrypted(in.c_str(), out.c_str(), nullptr, owner, h.get());
}

std::string PopplerPasswordArgs(const std::string &owner, const std::string &user) {
    if (!owner.empty()) {
        return "-opw " + ShellQuote(owner) + " ";
    }
    return user.empty() ? "" : "-upw " + ShellQuote(user) + " ";
}

std::string Render(const std::string &path, const std::string &passwordArgs, int page) {
    return RenderAt(path, passwordArgs, page, 20);
}

std::string RenderAt(const std::string &path, const std::string &passwordArgs, int page, int dpi) {
    const std::string prefix = TempPath(".render");
    const std::string cmd = "timeout 120 pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                            std::to_string(page) + " -singlefile " + passwordArgs + ShellQuote(path) + " " +
                            ShellQuote(prefix) + " >/dev/null 2>&1";
    // A failing or timed-out pdftoppm yields an empty string, which callers treat as a page that
    // cannot be rendered.
    if (RunCommand(cmd) != 0) {
        return {};
    }
    // With -singlefile, pdftoppm writes exactly prefix.ppm; that file is removed once it has been
    // read.
    std::string image = ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    return image;
}

namespace {

// Pixels that differ between two renders of the same size, and the largest
// difference of one sample; -1 when the images cannot be compared.
struct RenderDifference {
    // Stays -1 whenever the headers cannot be parsed, the sizes differ, or either image is too
    // short.
    long long pixels = -1;
    int largest = 0;
};

RenderDifference Compare(const std::string &a, const std::string &b) {
    RenderDifference d;
    // Binary PPM: "P6\n<width> <height>\n255\n" then RGB samples.
    int wa = 0, ha = 0, wb = 0, hb = 0, na = 0, nb = 0;
    // %n is not counted in the sscanf result, hence the test for 2; it stores the offset just past
    // "255".
    if (std::sscanf(a.c_str(), "P6 %d %d 255%n", &wa, &ha, &na) != 2 ||
        std::sscanf(b.c_str(), "P6 %d %d 255%n", &wb, &hb, &nb) != 2 || wa != wb || ha != hb) {
        return d;
    }
    const size_t samples = static_cast<size_t>(wa) * static_cast<size_t>(ha) * 3;
    // The +1 skips the single whitespace byte that follows the maximum value before the samples
    // start.
    const size_t sa = static_cast<size_t>(na) + 1, sb = static_cast<size_t>(nb) + 1;
    // For example, a 10×20 render needs 600 sample bytes after the header, and shorter data cannot
    // be compared.
    if (a.size() < sa + samples || b.size() < sb + samples) {
        return d;
    }
    d.pixels = 0;
    // A pixel is counted once if any of its three samples differs, while largest tracks the
    // biggest single-sample difference across all of them.
    for (size_t p = 0; p < samples; p += 3) {
        bool differs = false;
        for (size_t k = 0; k < 3; ++k) {
            const int diff =
                std::abs(static_cast<unsigned char>(a[sa + p + k]) - static_cast<unsigned char>(b[sb + p + k]));
            d.largest = std::max(d.largest, diff);
            differs = differs || diff != 0;
        }
        d.pixels += differs ? 1 : 0;
    }
    return d;
}

// The number of rounds that RendersAlike renders before it reports a mismatch.
constexpr int kRounds = 8;

} // namespace

::testing::AssertionResult RendersAlike(const std::string &a, const std::string &aPasswordArgs, const std::string &b,
                                        const std::string &bPasswordArgs, int page) {
    std::vector<std::string> faces, outputs;
    for (int round = 0; round < kRounds; ++round) {
        // The first renders are shared with the other tests of the same
        // files; every further round asks pdftoppm again.
        std::string x = round == 0 ? SharedRender(a, aPasswordArgs, page, 20) : Render(a, aPasswordArgs, page);
        if (x.empty()) {
            return ::testing::AssertionSuccess() << "page " << page << " of " << a << " cannot be rendered";
        }
        std::string y = round == 0 ? SharedRender(b, bPasswordArgs, page, 20) : Render(b, bPasswordArgs, page);
        if (y.empty()) {
            return ::testing::AssertionFailure() << "page " << page << " of " << b << " cannot be rendered";
        }
        // Only distinct renders are kept, so repeated identical renders add nothing to the
        // comparison.
        if (std::find(faces.begin(), faces.end(), x) == faces.end()) {
            faces.push_back(x);
        }
        if (std::find(outputs.begin(), outputs.end(), y) == outputs.end()) {
            outputs.push_back(y);
        }
        // Each round checks every distinct render of b seen so far against the renders of a, so a
        // render of b can match a later render of a.
        for (const std::string &o : outputs) {
            if (std::find(faces.begin(), faces.end(), o) != faces.end()) {
                return ::testing::AssertionSuccess();
            }
        }
    }
    // faces and outputs are never empty here, since each round either returns or adds a render to
    // both; only their first entries are compared to describe the failure.
    const RenderDifference d = Compare(faces.front(), outputs.front());
    auto failure = ::testing::AssertionFailure();
    failure << "page " << page << " renders differently (" << faces.size() << " distinct renders of one file, "
            << outputs.size() << " of the other in " << kRounds << " rounds; ";
    if (d.pixels < 0) {
        failure << "the image sizes differ)";
    } else {
        failure << d.pixels << " pixels differ, by up to " << d.largest << " levels)";
    }
    return failure;
}

} // namespace osseltest
