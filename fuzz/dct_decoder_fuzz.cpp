// The JPEG decoder of the image path on arbitrary bytes: the first byte
// picks the decode parameter and the reduction, the rest is the coded data.
// Every row of a begun image must be readable within the size it states,
// and damaged data must end in a refusal, never a crash or a read outside
// the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dct_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const int kDenoms[] = {1, 2, 4, 8};
    const int colorTransform = (data[0] & 3) - 1; // -1 (absent), 0, 1, 2
    const int denom = kDenoms[(data[0] >> 2) & 3];
    // An exact-size copy, so any read past the end is caught.
    const size_t n = size - 1;
    std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
    if (n)
        std::memcpy(copy.get(), data + 1, n);
    // Bounded work per input: 4 megapixels out, 64 MB of coefficients.
    DctDecoder decoder(uint64_t(1) << 22, size_t(64) << 20);
    if (!decoder.Begin(copy.get(), n, colorTransform, denom))
        return 0;
    const size_t rowBytes = decoder.RowBytes();
    if (decoder.Width() < 1 || decoder.Height() < 1 || decoder.Components() < 1 ||
        rowBytes != size_t(decoder.Width()) * size_t(decoder.Components()))
        std::abort(); // a begun image states a usable size
    // The size is taken before Finish(), which ends the image (and its size).
    const int height = decoder.Height();
    std::vector<unsigned char> row(rowBytes);
    int rows = 0;
    while (rows < height && decoder.ReadRow(row.data()))
        ++rows;
    // Finish may accept only a complete, clean image.
    if (decoder.Finish() && rows != height)
        std::abort();
    return 0;
}
