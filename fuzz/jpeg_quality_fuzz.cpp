// The JPEG quality estimate on arbitrary bytes taken as DCT data: it must
// never read outside them.
#include <cstdint>
#include <cstring>
#include <memory>

#include "jpeg_quality.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so any read past the end is caught.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
    if (size) {
        std::memcpy(copy.get(), data, size);
    }
    volatile int q = EstimateJpegQuality(copy.get(), size);
    (void)q;
    return 0;
}
