// The corpus files tagged scan_like, optimized with "-screen -MRCColorScans
// true" and with plain "-screen": the run ends as the plain one does. Where a
// scan was converted, the output passes qpdf's check (or is no worse than the
// input), and on every converted page the 72-dpi render keeps the image
// path's PSNR bound against the input and the 150-dpi render is closer to
// the input's than the plain "-screen" output's is; where "-screen" leaves
// the page as it was (the image path keeps the scan), the file must come out
// smaller instead. Pages without a conversion are written as "-screen"
// writes them, which the image path's corpus test covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mrc_test_util.h"
#include "pdf_builder.h"

namespace {

using namespace mrctest;

// The image path's bound: lowest PSNR (dB) between the 72-dpi renders of an
// input page and its output page.
constexpr double kMinPsnr72 = 17.5;

struct ScanFile {
    std::string name;
    std::string password;
};

void PrintTo(const ScanFile &f, std::ostream *os) { *os << f.name; }

std::vector<ScanFile> ScanFiles() {
    std::vector<ScanFile> files;
    std::ifstream manifest(osseltest::CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line); // header
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream row(line);
        std::string col;
        while (std::getline(row, col, '\t'))
            cols.push_back(col);
        if (cols.size() < 9)
            continue;
        const std::string features = "," + cols[8] + ",";
        if (features.find(",scan_like,") != std::string::npos)
            files.push_back(ScanFile{cols[0], cols.size() > 9 ? cols[9] : ""});
    }
    if (files.empty())
        files.push_back(ScanFile{"(no corpus)", ""});
    return files;
}

std::string TestName(const ::testing::TestParamInfo<ScanFile> &info) {
    std::string name;
    for (char c : info.param.name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

// Pages of the images the report says were converted.
std::set<int> ConvertedPages(const std::string &report) {
    std::set<int> pages;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"decision\": \"mixed raster content\"") == std::string::npos)
            continue;
        const size_t at = line.find("\"page\": ");
        if (at != std::string::npos)
            pages.insert(std::atoi(line.c_str() + at + 8));
    }
    return pages;
}

class MrcCorpus : public ::testing::TestWithParam<ScanFile> {};

TEST_P(MrcCorpus, ConvertedPagesRenderCloserThanScreen) {
    const ScanFile &f = GetParam();
    const std::string in = osseltest::CorpusDir() + "/" + f.name;
    struct stat st {};
    if (::stat(in.c_str(), &st) != 0)
        GTEST_SKIP() << "corpus not found at " << osseltest::CorpusDir();
    const std::string screen = osseltest::TempPath("-screen.pdf");
    const std::string mrc = osseltest::TempPath("-mrc.pdf");
    const std::string report = osseltest::TempPath("-mrc.json");
    const int result =
        Optimize(in, mrc, {{"screen", "true"}, {"MRCColorScans", "true"}, {"report", report}}, f.password);
    const int screenResult = Optimize(in, screen, {{"screen", "true"}}, f.password);
    ASSERT_EQ(result, screenResult) << "the option changed the run's outcome";
    if (result != 0) {
        std::printf("[ mrc ] %s: no output (result %d, as with -screen)\n", f.name.c_str(), result);
        return;
    }
    const std::set<int> pages = ConvertedPages(osseltest::ReadFile(report));
    std::printf("[ mrc ] %s: %zu page(s) converted\n", f.name.c_str(), pages.size());
    if (pages.empty())
        return;
    std::string log;
    EXPECT_LE(osseltest::QpdfCheckStatus(mrc, &log), std::max(3, osseltest::QpdfCheckStatus(in))) << log;
    struct stat mrcStat {
    }, screenStat{};
    ASSERT_EQ(::stat(mrc.c_str(), &mrcStat), 0);
    ASSERT_EQ(::stat(screen.c_str(), &screenStat), 0);
    for (int page : pages) {
        SCOPED_TRACE("page " + std::to_string(page));
        const Raster in72 = RenderPage(in, 72, page, f.password), mrc72 = RenderPage(mrc, 72, page, f.password);
        ASSERT_FALSE(in72.rgb.empty());
        const double psnr72 = Psnr(in72, mrc72);
        const Raster in150 = RenderPage(in, 150, page, f.password), mrc150 = RenderPage(mrc, 150, page, f.password),
                     screen150 = RenderPage(screen, 150, page, f.password);
        const double psnrMrc = Psnr(in150, mrc150), psnrScreen = Psnr(in150, screen150);
        std::printf("[ mrc ] %s page %d: 72 dpi %.2f dB; 150 dpi mrc %.2f dB, screen %.2f dB\n", f.name.c_str(), page,
                    psnr72, psnrMrc, psnrScreen);
        EXPECT_GE(psnr72, kMinPsnr72);
        if (screen150.rgb == in150.rgb) {
            // "-screen" left the page as it was (the image path kept the
            // scan: a low-quality JPEG, or a new stream that was not
            // smaller); the layers must then at least make the file smaller.
            EXPECT_LT(mrcStat.st_size, screenStat.st_size) << "page unchanged by -screen, and no bytes saved";
        } else {
            EXPECT_GT(psnrMrc, psnrScreen);
        }
    }
    std::remove(screen.c_str());
    std::remove(mrc.c_str());
    std::remove(report.c_str());
}

INSTANTIATE_TEST_SUITE_P(ScanLike, MrcCorpus, ::testing::ValuesIn(ScanFiles()), TestName);

} // namespace
