// The image comparison and the decoders behind it, on arbitrary bytes. The
// last bytes choose the case and the geometry (1 to 64 pixels a side, 1 to 4
// components), the rest are the data:
// - SSIM of two images made of the data: an image compared with itself is
//   1, the measure is symmetric and stays within [-1, 1];
// - the JPEG and the JPEG 2000 decoders of the comparison, fed the data as
//   a stream: a stream they accept decodes to exactly the asked layout.
// A broken property aborts (a finding), as do crashes and sanitizer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image_ssim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 2);
    const int w = in.ConsumeIntegralInRange<int>(1, 64);
    const int h = in.ConsumeIntegralInRange<int>(1, 64);
    const int n = in.ConsumeIntegralInRange<int>(1, 4);
    const SsimComponents mode = in.ConsumeBool() ? SsimComponents::luma : SsimComponents::perChannel;
    std::vector<unsigned char> bytes = in.ConsumeRemainingBytes<unsigned char>();
    if (which == 0) {
        if (bytes.empty()) {
            return 0;
        }
        const size_t count = static_cast<size_t>(w) * h * n;
        std::vector<unsigned char> a(count), b(count);
        for (size_t i = 0; i < count; ++i) {
            a[i] = bytes[i % bytes.size()];
            b[i] = bytes[(i * 7 + bytes.size() / 2) % bytes.size()];
        }
        const double same = ImageSsim(a.data(), a.data(), w, h, n, mode);
        const double ab = ImageSsim(a.data(), b.data(), w, h, n, mode);
        const double ba = ImageSsim(b.data(), a.data(), w, h, n, mode);
        if (std::fabs(same - 1.0) > 1e-9 || !(ab >= -1.0 - 1e-9 && ab <= 1.0 + 1e-9) || std::fabs(ab - ba) > 1e-9) {
            std::abort();
        }
        return 0;
    }
    std::vector<unsigned char> samples;
    const bool ok = which == 1 ? DecodeDctSamples(bytes, w, h, n, samples) : DecodeJpxSamples(bytes, w, h, n, samples);
    if (ok && samples.size() != static_cast<size_t>(w) * h * n) {
        std::abort(); // accepted, but not in the asked layout
    }
    return 0;
}
