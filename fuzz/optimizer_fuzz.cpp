// The whole optimizer on one input file, twice: with the "lossless" preset
// (lossless image rewriting, font subsetting, duplicate streams, object
// streams), then with "screen" at every depth with an SSIM floor, its lossy
// images in JPEG or, for inputs of odd length, JPEG 2000, and for every
// other pair of lengths an SSIM target as well (so both encoders and both
// fidelity checks are reached without a third run), and for every other
// four lengths mixed raster content for colour scans. Any result code is
// fine; a crash, a hang, a leak or a sanitizer report is a finding.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_callbacks.h"
#include "fuzz_support.h"
#include "ossel.h"
#include "tagopt.h"

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;

void RunOnce(const std::string &input, const std::string &output, const char *preset, const Settings &extra) {
    tagopt_handle *h = tagopt_initialize(ossel_get_opts(), 0);
    if (!h) {
        return;
    }
    if (preset) {
        tagopt_put(h, preset, "true");
    }
    for (const auto &[name, value] : extra) {
        tagopt_put(h, name, value);
    }
    StatusCallbackRecord callbacks = osselfuzz::QuietCallbacks();
    tagopt_put(h, "StatusCallbacks", reinterpret_cast<const char *>(&callbacks));
    tagopt_put(h, "v", "true");
    ossel_process_encrypted(input.c_str(), output.c_str(), nullptr, nullptr, h);
    tagopt_release(h);
    std::remove(output.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = osselfuzz::WriteTemp("in.pdf", data, size);
    if (input.empty()) {
        return 0;
    }
    // A file that needs a password is refused by both runs alike; the
    // check runs once.
    if (ossel_check_encrypted(input.c_str(), nullptr, nullptr) != 0) {
        return 0;
    }
    const std::string output = osselfuzz::TempFolder() + "/out.pdf";
    // Images go through worker threads for one input in three, so that the
    // hand-over is fuzzed too; the others stay on one thread (one core, and
    // the same path for every run of an input).
    const char *threads = size % 3 == 0 ? "2" : "1";
    RunOnce(input, output, "lossless", {{"Threads", threads}});
    Settings lossy = {{"ProcessAllDepths", "true"}, {"ImageSSIMFloor", "0.9"}, {"Threads", threads}};
    if (size % 2 == 1) {
        lossy.push_back({"ColorImageFilter", "JPXEncode"});
        lossy.push_back({"GrayImageFilter", "JPXEncode"});
    }
    if (size % 4 >= 2) {
        lossy.push_back({"ImageSSIMTarget", "0.95"});
    }
    if ((size / 4) % 2 == 1) {
        lossy.push_back({"MRCColorScans", "true"});
    }
    RunOnce(input, output, "screen", lossy);
    return 0;
}
