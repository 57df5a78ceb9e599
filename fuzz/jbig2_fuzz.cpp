// The image path's JBIG2 decoder on arbitrary bytes: the first two bytes
// say how many of the rest are global segments, the others are the page's
// data. It must stay within its memory budget and never read outside the
// bytes it is given.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "jbig2_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t rest = size - 2;
    const size_t globalsSize = rest ? ((size_t(data[0]) << 8 | data[1]) % (rest + 1)) : 0;
    // Exact-size copies, so any read past either end is caught.
    std::unique_ptr<unsigned char[]> globals(new unsigned char[globalsSize ? globalsSize : 1]);
    std::unique_ptr<unsigned char[]> page(new unsigned char[rest - globalsSize ? rest - globalsSize : 1]);
    std::memcpy(globals.get(), data + 2, globalsSize);
    std::memcpy(page.get(), data + 2 + globalsSize, rest - globalsSize);
    std::vector<unsigned char> samples;
    DecodeJbig2Data(page.get(), rest - globalsSize, globalsSize ? globals.get() : nullptr, globalsSize,
                    Jbig2MemoryBudget(2048, 2048), samples);
    return 0;
}
