// Helpers of the whole-run tests: a run through the exported optimizer,
// page renders by pdftoppm, PSNR and edge energy of renders.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ossel.h"
#include "pdf_builder.h"
#include "scan_fixture.h"

namespace mrctest {

struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

// Runs in -> out with the options set in order (a preset first); returns
// the result code, -1 when an option is refused.
inline int Optimize(const std::string &in, const std::string &out,
                    const std::vector<std::pair<std::string, std::string>> &options, const std::string &password = "") {
    std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
    if (!h)
        return -1;
    for (const auto &[name, value] : options)
        if (tagopt_put(h.get(), name.c_str(), value.c_str()) != 0)
            return -1;
    const char *owner = password.empty() ? nullptr : password.c_str();
    return ossel_process_encrypted(in.c_str(), out.c_str(), nullptr, owner, h.get());
}

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Page `page` of path rendered by pdftoppm at dpi; empty when it fails.
inline Raster RenderPage(const std::string &path, int dpi, int page = 1, const std::string &password = "") {
    Raster r;
    const std::string prefix = osseltest::TempPath(".render");
    const std::string pw = password.empty() ? "" : "-opw " + osseltest::ShellQuote(password) + " ";
    const std::string cmd = "timeout 300 pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                            std::to_string(page) + " -singlefile " + pw + osseltest::ShellQuote(path) + " " +
                            osseltest::ShellQuote(prefix) + " >/dev/null 2>&1";
    if (osseltest::RunCommand(cmd) != 0)
        return r;
    const std::string ppm = osseltest::ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    std::istringstream in(ppm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> r.width >> r.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || r.width <= 0 || r.height <= 0)
        return Raster{};
    const size_t bytes = size_t(r.width) * r.height * 3;
    const size_t start = size_t(in.tellg());
    if (ppm.size() < start + bytes)
        return Raster{};
    r.rgb.assign(ppm.begin() + long(start), ppm.begin() + long(start + bytes));
    return r;
}

// PSNR (dB) of b against a over every sample; -1 when the sizes differ.
inline double Psnr(const Raster &a, const Raster &b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return -1;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Mean absolute horizontal plus vertical luma difference inside area: how
// sharp the edges there are.
inline double EdgeEnergy(const Raster &r, const Rect &area) {
    auto luma = [&r](int x, int y) {
        const unsigned char *p = &r.rgb[(size_t(y) * r.width + x) * 3];
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    double sum = 0;
    long n = 0;
    for (int y = area.y; y + 1 < area.y + area.h && y + 1 < r.height; ++y)
        for (int x = area.x; x + 1 < area.x + area.w && x + 1 < r.width; ++x) {
            sum += std::fabs(luma(x + 1, y) - luma(x, y)) + std::fabs(luma(x, y + 1) - luma(x, y));
            ++n;
        }
    return n ? sum / double(n) : 0;
}

} // namespace mrctest
