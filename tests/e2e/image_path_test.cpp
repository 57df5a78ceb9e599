// End-to-end runs of the image path over the real-PDF corpus: every file is
// optimized with the "screen" preset and with the default options, as
// osselcli does it (the file's password, if any, as owner password); the
// files tagged jpx or photo also run with "screen" and JPEG 2000 for colour
// and gray images. A written output must pass qpdf's check (or be no worse
// than the input), keep its page count, and its first two pages rendered at
// 72 dpi must stay close to the input's: a PSNR of at least kMinPsnr, and no
// page that turns blank or into its negative. With "screen", the images
// together must not gain pixels; with JPEG 2000, every 8-bit colour or gray
// image that was rewritten (new size or new filter) and is at least 64
// pixels on each side must be JPXDecode. Every file also runs with the
// "smallest" preset, under the same bounds as "screen".
//
// In a sanitizer build every file runs through the optimizer and qpdf's
// check; the comparisons that exercise only the peer tools are left to the
// normal build unless OSSEL_CORPUS_FULL is 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "corpus_support.h"
#include "ossel.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Lowest PSNR (dB, 8-bit RGB) allowed between the renders of an input page
// and its output page at 72 dpi. Measured over the corpus: the lowest page
// of a sound run is above this with a margin; a page with an image turned
// into its negative, colour-swapped, shifted by a few pixels or blanked
// falls below it (see the calibration test below). Downsampled bilevel scans
// are the lowest sound pages (about 19.6 dB).
constexpr double kMinPsnr = 17.5;

bool FullRunRequested() {
    const char *full = std::getenv("OSSEL_CORPUS_FULL");
    return full && std::string(full) == "1";
}

enum class Mode { defaults, screen, screenJpx, smallest };

struct Job {
    std::string file;
    std::string password;
    Mode mode = Mode::screen;
    bool screen() const { return mode != Mode::defaults; }
};

const char *ModeName(Mode m) {
    return m == Mode::defaults   ? "default"
           : m == Mode::screen   ? "screen"
           : m == Mode::smallest ? "smallest"
                                 : "screen-jpx";
}

void PrintTo(const Job &j, std::ostream *os) { *os << j.file << " " << ModeName(j.mode); }

std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    for (const CorpusFile &f : ReadManifest()) {
        for (Mode m : {Mode::screen, Mode::defaults, Mode::smallest})
            jobs.push_back(Job{f.name, f.password, m});
        if (f.Has("jpx") || f.Has("photo"))
            jobs.push_back(Job{f.name, f.password, Mode::screenJpx});
    }
    return jobs;
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

int32_t KeepError(void *u, const char *t) {
    static_cast<std::vector<std::string> *>(u)->emplace_back(t);
    return 0;
}

int Optimize(const Job &j, const std::string &in, const std::string &out, std::vector<std::string> *errors) {
    std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
    if (!h)
        return -1;
    if (j.screen() && tagopt_put(h.get(), j.mode == Mode::smallest ? "smallest" : "screen", "true") != 0)
        return -1;
    // A scan split into layers keeps a 1-bit mask of all its pixels, which
    // the pixel count below would take for growth; mrc/ tests that path.
    if (j.mode == Mode::smallest && tagopt_put(h.get(), "MRCColorScans", "false") != 0)
        return -1;
    if (j.mode == Mode::screenJpx && (tagopt_put(h.get(), "ColorImageFilter", "JPXEncode") != 0 ||
                                      tagopt_put(h.get(), "GrayImageFilter", "JPXEncode") != 0))
        return -1;
    StatusCallbackRecord record{};
    record.userData = errors;
    record.error = &KeepError;
    tagopt_put(h.get(), "StatusCallbacks", reinterpret_cast<const char *>(&record));
    const char *owner = j.password.empty() ? nullptr : j.password.c_str();
    if (ossel_check_encrypted(in.c_str(), nullptr, owner) != 0)
        return 5;
    return ossel_process_encrypted(in.c_str(), out.c_str(), nullptr, owner, h.get());
}

std::string Pw(const std::string &tool, const std::string &password) {
    if (password.empty())
        return "";
    return (tool == "qpdf" ? "--password=" : "-opw ") + ShellQuote(password) + " ";
}

int Pages(const std::string &path, const std::string &password) {
    std::string out;
    if (RunCommand("timeout 120 pdfinfo " + Pw("pdfinfo", password) + ShellQuote(path) + " 2>/dev/null", &out) != 0)
        return -1;
    size_t p = out.find("\nPages:");
    return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + 7);
}

// A page rendered to 8-bit RGB.
struct Raster {
    int width = 0;
    int height = 0;
    std::string rgb;
    bool empty() const { return rgb.empty(); }
};

// Page `page` at 72 dpi. A corpus input's render is shared by the tests of
// its modes (shared); an output's is made once.
Raster Render(const std::string &path, const std::string &password, int page, bool shared = false) {
    Raster r;
    const std::string ppm = shared ? SharedRender(path, Pw("pdftoppm", password), page, 72)
                                   : RenderAt(path, Pw("pdftoppm", password), page, 72);
    if (ppm.empty())
        return r;
    // "P6\n<w> <h>\n255\n" then the samples.
    std::istringstream head(ppm);
    std::string magic;
    int maxval = 0;
    head >> magic >> r.width >> r.height >> maxval;
    if (magic != "P6" || maxval != 255 || r.width <= 0 || r.height <= 0)
        return Raster{};
    const size_t bytes = size_t(r.width) * r.height * 3;
    const std::streamoff start = static_cast<std::streamoff>(head.tellg()) + 1;
    if (start <= 0 || ppm.size() < size_t(start) + bytes)
        return Raster{};
    r.rgb = ppm.substr(size_t(start), bytes);
    return r;
}

double Psnr(const Raster &a, const Raster &b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(static_cast<unsigned char>(a.rgb[i])) - double(static_cast<unsigned char>(b.rgb[i]));
        se += d * d;
    }
    const double mse = se / a.rgb.size();
    return mse == 0 ? 99.0 : std::min(99.0, 10 * std::log10(255.0 * 255.0 / mse));
}

// Standard deviation of the samples: near 0 for a blank page.
double Spread(const Raster &r) {
    if (r.rgb.empty())
        return 0;
    double sum = 0, sq = 0;
    for (unsigned char c : r.rgb) {
        sum += c;
        sq += double(c) * c;
    }
    const double n = double(r.rgb.size());
    return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
}

// Correlation of the two renders' samples around their means: clearly
// negative for a page turned into its negative.
double Correlation(const Raster &a, const Raster &b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 0;
    const double n = double(a.rgb.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        ma += static_cast<unsigned char>(a.rgb[i]);
        mb += static_cast<unsigned char>(b.rgb[i]);
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double da = static_cast<unsigned char>(a.rgb[i]) - ma;
        const double db = static_cast<unsigned char>(b.rgb[i]) - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    return (saa == 0 || sbb == 0) ? 1.0 : sab / std::sqrt(saa * sbb);
}

// One row of pdfimages -list: an image as drawn on a page.
struct ImageRow {
    std::string page, type, color, bpc, enc, obj;
    long long width = 0, height = 0;
};

// The rows of pdfimages -list, in drawing order; false when it cannot list.
bool ImageRows(const std::string &path, const std::string &password, std::vector<ImageRow> *rows) {
    std::string out;
    if (RunCommand("timeout 120 pdfimages -list " + Pw("pdfimages", password) + ShellQuote(path) + " 2>/dev/null",
                   &out) != 0)
        return false;
    std::istringstream lines(out);
    std::string line;
    int row = 0;
    while (std::getline(lines, line)) {
        if (row++ < 2)
            continue;
        std::istringstream f(line);
        ImageRow r;
        std::string num, w, h, comp, interp, gen;
        f >> r.page >> num >> r.type >> w >> h >> r.color >> comp >> r.bpc >> r.enc >> interp >> r.obj >> gen;
        if (r.type.empty())
            continue;
        r.width = std::atoll(w.c_str());
        r.height = std::atoll(h.c_str());
        rows->push_back(r);
    }
    return true;
}

// Pixels of all images of the file (each image object once), from
// pdfimages -list; -1 when it cannot be listed.
long long ImagePixels(const std::string &path, const std::string &password) {
    std::vector<ImageRow> rows;
    if (!ImageRows(path, password, &rows))
        return -1;
    std::map<std::string, long long> pixels;
    for (const ImageRow &r : rows) {
        if (r.type != "image" && r.type != "smask" && r.type != "mask" && r.type != "stencil")
            continue;
        if (r.obj == "[inline]" || r.obj.empty())
            continue;
        pixels[r.obj] = r.width * r.height;
    }
    long long total = 0;
    for (const auto &[obj, p] : pixels)
        total += p;
    return total;
}

// The dictionary of an object of the output as qpdf shows it.
std::string ObjectText(const std::string &path, const std::string &obj) {
    std::string text;
    RunCommand("timeout 60 qpdf --show-object=" + obj + " " + ShellQuote(path) + " 2>/dev/null", &text);
    return text;
}

// With JPEG 2000 chosen for colour and gray images: the rows of the input
// and the output list the same drawings in the same order; an 8-bit colour
// or gray image the output shows with a new size or filter was rewritten,
// and must be JPXDecode, except that a side under 64 pixels gives DCT, both
// sides under 10 no compression, and a colour-key /Mask or a /Decode array
// JPEG 2000 cannot carry gives Flate (pdfimages shows "image" for both).
// Images kept as they were (encoder failure, growth check) show unchanged.
// Returns the number of JPXDecode rows of the output, -1 when the lists
// cannot be compared.
int CheckJpxImages(const Job &j, const std::string &in, const std::string &out) {
    std::vector<ImageRow> before, after;
    if (!ImageRows(in, j.password, &before) || !ImageRows(out, "", &after))
        return -1;
    EXPECT_EQ(after.size(), before.size()) << "pdfimages lists another number of drawn images";
    if (after.size() != before.size())
        return -1;
    int jpx = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        const ImageRow &a = before[i], &b = after[i];
        if (b.enc == "jpx")
            ++jpx;
        const bool rewritten = a.enc != b.enc || a.width != b.width || a.height != b.height;
        const bool colourOrGray = b.color == "gray" || b.color == "rgb" || b.color == "cmyk" || b.color == "icc";
        if (!rewritten || b.type != "image" || b.bpc != "8" || !colourOrGray)
            continue;
        const char *expected = "jpx";
        if (b.width < 10 && b.height < 10) {
            expected = "image";
        } else if (b.width < 64 || b.height < 64) {
            expected = "jpeg";
        }
        if (b.enc == "image" && b.enc != expected) {
            const std::string dict = ObjectText(out, b.obj);
            if (dict.find("/Mask [") != std::string::npos || dict.find("/Decode [") != std::string::npos)
                expected = "image";
        }
        EXPECT_EQ(b.enc, expected) << "page " << b.page << " image " << i << " (object " << b.obj << ", " << b.width
                                   << " x " << b.height << " " << b.color << ", was " << a.enc << " " << a.width
                                   << " x " << a.height << ")";
    }
    return jpx;
}

class ImagePath : public ::testing::TestWithParam<Job> {};

TEST_P(ImagePath, OutputShowsWhatTheInputShowed) {
    const Job &j = GetParam();
    const std::string in = CorpusDir() + "/" + j.file;
    if (!Exists(in))
        GTEST_SKIP() << "corpus not found at " << CorpusDir();
    const std::string out = TempPath(".pdf");
    std::vector<std::string> errors;
    const int rc = Optimize(j, in, out, &errors);
    // Files that need a password we do not have, or may not be changed,
    // or cannot be opened at all give their own result (checked by the
    // corpus test with the same calls); nothing is written then.
    if (rc == 5 || rc == 6) {
        EXPECT_FALSE(Exists(out));
        GTEST_SKIP() << "result " << rc << ": not written";
    }
    ASSERT_EQ(rc, 0) << (errors.empty() ? "" : errors[0]);

    std::string inLog, outLog;
    const int inCheck = SharedQpdfCheck(in, j.password, &inLog);
    const int outCheck = RunCommand("timeout 300 qpdf --check " + ShellQuote(out) + " 2>&1", &outLog);
    EXPECT_TRUE(outCheck == 0 || outCheck == 3 || (outCheck == 2 && inCheck == 2))
        << "qpdf --check: output " << outCheck << ", input " << inCheck << "\n"
        << outLog.substr(0, 2000);

    if (kSanitizerBuild && !FullRunRequested()) {
        std::remove(out.c_str());
        return;
    }
    const int inPages = Pages(in, j.password);
    const int outPages = Pages(out, "");
    // The input whose page tree exists only in its linearization hints has
    // no pages once rewritten (the corpus test names it); skip it here.
    if (outPages <= 0 && j.file == "pysf-unreadablemetadata.pdf")
        GTEST_SKIP() << "page tree missing from the input";
    EXPECT_EQ(outPages, inPages);

    PrefetchRenders(in, Pw("pdftoppm", j.password), 1, std::min(2, inPages), 72);
    for (int page = 1; page <= std::min(2, inPages); ++page) {
        const Raster a = Render(in, j.password, page, true);
        if (a.empty())
            continue; // the input itself cannot be rendered
        const Raster b = Render(out, "", page);
        ASSERT_FALSE(b.empty()) << "page " << page << " of the output cannot be rendered";
        ASSERT_EQ(a.width, b.width) << "page " << page;
        ASSERT_EQ(a.height, b.height) << "page " << page;
        const double psnr = Psnr(a, b);
        const double corr = Correlation(a, b);
        std::printf("[ psnr ] %s %s page %d %.2f dB corr %.3f\n", j.file.c_str(), ModeName(j.mode), page, psnr, corr);
        EXPECT_GE(psnr, kMinPsnr) << "page " << page;
        EXPECT_FALSE(Spread(a) > 8 && Spread(b) < 1) << "page " << page << " turned blank";
        EXPECT_GT(corr, 0.5) << "page " << page << " does not follow the input (negative or shifted)";
    }

    if (j.mode == Mode::screenJpx) {
        const int jpx = CheckJpxImages(j, in, out);
        std::printf("[ jpx ] %s: %d JPXDecode images drawn\n", j.file.c_str(), jpx);
    }
    if (j.screen()) {
        const long long before = ImagePixels(in, j.password);
        const long long after = ImagePixels(out, "");
        if (before >= 0 && after >= 0) {
            EXPECT_LE(after, before) << "the images gained pixels";
        }
    }
    std::remove(out.c_str());
}

std::string JobName(const ::testing::TestParamInfo<Job> &info) {
    std::string n;
    for (char c : info.param.file)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n + (info.param.mode == Mode::defaults   ? "_defaults"
                : info.param.mode == Mode::screen   ? "_screen"
                : info.param.mode == Mode::smallest ? "_smallest"
                                                    : "_screen_jpx");
}

INSTANTIATE_TEST_SUITE_P(Files, ImagePath, ::testing::ValuesIn(Jobs()), JobName);

// The bound against the faults it is meant to catch: a photo-like image
// covering 45% of the page, shown as its negative, with red and blue
// swapped, shifted by 4 points, or not at all, falls below kMinPsnr (or does
// not correlate), while the same page through -screen stays above it. A
// page-level measure cannot see such faults in small images: an image over
// a quarter of the page shifted by 4 points still gives about 17.9 dB.
TEST(ImagePathBound, CatchesWrongImagesAndPassesTheRightOne) {
    if (kSanitizerBuild && !FullRunRequested())
        GTEST_SKIP() << "rendering comparisons are left to the normal build";
    const int w = 1200, h = 900;
    std::string rgb, swapped;
    uint32_t seed = 12345;
    std::vector<unsigned char> blocks;
    for (int i = 0; i < (w / 16) * (h / 16) * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        blocks.push_back(static_cast<unsigned char>(seed >> 16));
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t b = (size_t(y / 16) * (w / 16) + x / 16) * 3;
            // Fine grain on top, as in a photo: Flate cannot shrink it much.
            seed = seed * 1103515245u + 12345u;
            const int grain = int((seed >> 16) % 21) - 10;
            auto clamp = [](int v) { return static_cast<unsigned char>(std::min(255, std::max(0, v))); };
            const unsigned char px[3] = {clamp(blocks[b] + grain), clamp(((blocks[b + 1] + x / 4) & 255) + grain),
                                         clamp(blocks[b + 2] / 2 + grain)};
            rgb.append(reinterpret_cast<const char *>(px), 3);
            const unsigned char sw[3] = {px[2], px[1], px[0]};
            swapped.append(reinterpret_cast<const char *>(sw), 3);
        }
    auto make = [&](const std::string &content, const std::string &extra, const std::string &data) {
        PdfBuilder b = PdfBuilder::SimplePage(content, "/XObject << /Im1 5 0 R >>");
        b.Stream(5,
                 "/Type /XObject /Subtype /Image /Width 1200 /Height 900 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Filter /FlateDecode" +
                     extra,
                 Deflate(data));
        const std::string path = TempPath(".pdf");
        EXPECT_TRUE(b.WriteTo(path));
        return path;
    };
    const std::string draw = "q 540 0 0 405 36 350 cm /Im1 Do Q";
    const std::string good = make(draw, "", rgb);
    const Raster reference = Render(good, "", 1);
    ASSERT_FALSE(reference.empty());

    const std::string out = TempPath(".pdf");
    std::vector<std::string> errors;
    ASSERT_EQ(Optimize(Job{"", "", Mode::screen}, good, out, &errors), 0);
    const Raster processed = Render(out, "", 1);
    std::printf("[ bound ] through -screen: %.2f dB corr %.3f\n", Psnr(reference, processed),
                Correlation(reference, processed));
    EXPECT_GE(Psnr(reference, processed), kMinPsnr);
    EXPECT_GT(Correlation(reference, processed), 0.5);
    EXPECT_LT(ImagePixels(out, ""), ImagePixels(good, "")) << "drawn at 160 dpi: downsampled";

    const struct {
        const char *what;
        std::string path;
    } faults[] = {
        {"negative", make(draw, " /Decode [1 0 1 0 1 0]", rgb)},
        {"red and blue swapped", make(draw, "", swapped)},
        {"shifted by 4 points", make("q 540 0 0 405 40 350 cm /Im1 Do Q", "", rgb)},
        {"blank", make("", "", rgb)},
    };
    for (const auto &f : faults) {
        const Raster r = Render(f.path, "", 1);
        ASSERT_FALSE(r.empty()) << f.what;
        const double psnr = Psnr(reference, r);
        const double corr = Correlation(reference, r);
        std::printf("[ bound ] %s: %.2f dB corr %.3f\n", f.what, psnr, corr);
        EXPECT_TRUE(psnr < kMinPsnr || corr <= 0.5) << f.what << ": " << psnr << " dB, correlation " << corr;
    }
}

} // namespace
