#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace osselfuzz {

const std::string &TempFolder() {
    static const std::string folder = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/osselfuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

std::string WriteTemp(const char *name, const uint8_t *data, size_t size) {
    const std::string path = TempFolder() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return "";
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) {
        return "";
    }
    return path;
}

} // namespace osselfuzz
