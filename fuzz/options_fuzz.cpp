// The option readers on the optimizer's real option table: the first byte
// picks the reader, the rest is its input (a command string, an argument
// vector split at NUL bytes, or a setup file).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ossel.h"
#include "tagopt.h"
#include "tagopt_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0] % 3;
    const uint8_t flags = (data[0] >> 2) & 1 ? TAGOPT_BARE_BOOLEANS : 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    tagopt_handle *h = tagopt_initialize(ossel_get_opts(), 0);
    if (!h) {
        return 0;
    }
    if (mode == 0) {
        tagopt_rdcmd(h, text.c_str(), flags);
    } else if (mode == 1) {
        std::vector<std::string> words(1, "osselcli");
        size_t start = 0;
        for (size_t k = 0; k <= text.size(); ++k) {
            if (k == text.size() || text[k] == '\0') {
                words.push_back(text.substr(start, k - start));
                start = k + 1;
            }
        }
        std::vector<char *> argv;
        for (std::string &w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        tagopt_argv(h, static_cast<int>(words.size()), argv.data(), flags);
    } else {
        const std::string path = osselfuzz::WriteTemp("setup.txt", data + 1, size - 1);
        if (!path.empty()) {
            tagopt_merge(h, path.c_str());
        }
    }
    // Reading back and listing go over whatever the readers stored.
    char *usage = tagopt_usage(h, flags);
    free(usage);
    char *help = tagopt_help(h, "ColorImageFilter");
    free(help);
    tagopt_release(h);
    return 0;
}
