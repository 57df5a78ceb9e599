// The whole optimizer on one input file: first with the option table's
// initial values, then with the screen preset. Any result code is fine; a
// crash, a hang, a leak or a sanitizer report is a finding.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "ossel.h"
#include "tagopt.h"

namespace {

int32_t Quiet(void *, const char *) { return 0; }
int32_t QuietStatus(void *, const char *) { return 0; }
int32_t Zero(void *) { return 0; }
int32_t Progress(void *, double) { return 0; }

void RunOnce(const std::string &input, const std::string &output, const char *preset)
{
    tagopt_handle *h = tagopt_initialize(ossel_get_opts(), 0);
    if (!h) {
        return;
    }
    if (preset) {
        tagopt_put(h, preset, "true");
    }
    // Callbacks that print nothing keep the fuzzer's output readable and
    // still run every message path.
    StatusCallbackRecord callbacks{};
    callbacks.begin = Zero;
    callbacks.end = Zero;
    callbacks.progress = Progress;
    callbacks.error = Quiet;
    callbacks.message = Quiet;
    callbacks.status = QuietStatus;
    tagopt_put(h, "StatusCallbacks", reinterpret_cast<const char *>(&callbacks));
    tagopt_put(h, "v", "true");
    if (ossel_check_encrypted(input.c_str(), nullptr, nullptr) == 0) {
        ossel_process_encrypted(input.c_str(), output.c_str(), nullptr, nullptr, h);
    }
    tagopt_release(h);
    std::remove(output.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input = osselfuzz::WriteTemp("in.pdf", data, size);
    if (input.empty()) {
        return 0;
    }
    const std::string output = osselfuzz::TempFolder() + "/out.pdf";
    RunOnce(input, output, nullptr);
    RunOnce(input, output, "screen");
    return 0;
}
