// JPEG 2000 encoder cost on one large image: wall and CPU time of a single
// encode (CPU time is the steadier figure on a shared machine) and the
// process's peak resident memory, beside the resident memory held
// before the encode (mostly the whole-image buffer the caller fills).
//
//   ossel_jpx_bench [width height components quality]   (default 4000 3000 3 0.8)
//
// The image is photo-like: smooth shading with fine noise, so that the rate
// allocation has real work to do. Run it by hand; it checks nothing.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jpx_encode.h"

namespace {

long PeakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long CurrentKiB() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

} // namespace

int main(int argc, char **argv) {
    const int w = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int h = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int n = argc > 3 ? std::atoi(argv[3]) : 3;
    const float q = argc > 4 ? std::strtof(argv[4], nullptr) : 0.8f;
    if (w < 1 || h < 1 || (n != 1 && n != 3 && n != 4) || !(q > 0)) {
        std::fprintf(stderr, "usage: %s [width height components(1,3,4) quality]\n", argv[0]);
        return 2;
    }
    const int step = n == 1 ? 1 : 4;
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * step);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < step; ++c) {
                const double v = 128 + 80 * std::sin(x * 0.004 + c) * std::cos(y * 0.006 - c) +
                                 25 * std::sin((x + y) * 0.05) + static_cast<int>(rng() % 16) - 8;
                px[(static_cast<std::size_t>(y) * w + x) * step + c] = static_cast<unsigned char>(v < 0     ? 0
                                                                                                  : v > 255 ? 255
                                                                                                            : v);
            }
        }
    }
    const long before = CurrentKiB();
    std::vector<unsigned char> out;
    std::string err;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = JpxEncode(n, w, h, px.data(), q,
                              n == 1   ? "DeviceGray"
                              : n == 3 ? "DeviceRGB"
                                       : "DeviceCMYK",
                              out, &err);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    if (!ok) {
        std::fprintf(stderr, "encode failed: %s\n", err.c_str());
        return 1;
    }
    const double budget = std::trunc(static_cast<double>(q * static_cast<float>(static_cast<double>(w) * h)) * 0.125);
    std::printf("image %dx%d n=%d q=%.2f: %zu input bytes\n", w, h, n, q, px.size());
    std::printf("encode %.2f s wall, %.2f s CPU, %zu bytes (budget %.0f)\n", secs, cpu, out.size(), budget);
    std::printf("resident before encode %ld KiB, peak %ld KiB (encoder adds up to %ld KiB)\n", before, PeakKiB(),
                PeakKiB() - before);
    return 0;
}
