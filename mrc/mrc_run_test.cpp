// Whole runs on crafted scans: a colour scan of black and red text with a
// photo is converted under "-screen -MRCColorScans true" and its 150-dpi
// render stays closer to the input's than plain "-screen" output does, with
// text edges as sharp as the input's; a photo-only scan is left to the
// normal image path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dct_encoder.h"
#include "mrc_test_util.h"
#include "ossel.h"
#include "pdf_builder.h"
#include "scan_fixture.h"

namespace {

using namespace osseltest;
using namespace mrctest;

// A one-page file of 4 x 5 inches drawing the scan over the whole page (or
// as content says).
std::string ScanPdf(const Scan &scan, const std::string &content = "q 288 0 0 360 0 0 cm /Im1 Do Q\n") {
    std::string jpeg;
    DctEncoder encoder;
    EXPECT_TRUE(encoder.Open(scan.width, scan.height, scan.components, true, [&jpeg](const unsigned char *b, size_t n) {
        jpeg.append(reinterpret_cast<const char *>(b), n);
    }));
    encoder.SetQuality(92);
    const size_t rowBytes = size_t(scan.width) * scan.components;
    for (int y = 0; y < scan.height; ++y)
        EXPECT_TRUE(encoder.WriteRow(scan.samples.data() + rowBytes * y));
    EXPECT_TRUE(encoder.Finish());
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 360] /Contents 4 0 R "
                "/Resources << /XObject << /Im1 5 0 R >> >> >>");
    b.Stream(4, "", content);
    b.Stream(5,
             "/Type /XObject /Subtype /Image /Width " + std::to_string(scan.width) + " /Height " +
                 std::to_string(scan.height) + " /BitsPerComponent 8 /ColorSpace /" +
                 (scan.components == 1 ? "DeviceGray" : "DeviceRGB") + " /Filter /DCTDecode",
             jpeg);
    return b.Build();
}

struct Outputs {
    std::string input, screen, mrc, report;
};

Outputs RunBoth(const ScanSpec &spec, const std::string &name,
                const std::string &content = "q 288 0 0 360 0 0 cm /Im1 Do Q\n") {
    Outputs o;
    o.input = TempPath(name + "-in.pdf");
    o.screen = TempPath(name + "-screen.pdf");
    o.mrc = TempPath(name + "-mrc.pdf");
    o.report = TempPath(name + "-mrc.json");
    FILE *f = std::fopen(o.input.c_str(), "wb");
    const std::string pdf = ScanPdf(MakeScan(spec), content);
    EXPECT_TRUE(f && std::fwrite(pdf.data(), 1, pdf.size(), f) == pdf.size());
    if (f)
        std::fclose(f);
    EXPECT_EQ(Optimize(o.input, o.screen, {{"screen", "true"}}), OSSEL_OK);
    EXPECT_EQ(Optimize(o.input, o.mrc, {{"screen", "true"}, {"MRCColorScans", "true"}, {"report", o.report}}),
              OSSEL_OK);
    return o;
}

TEST(MrcRun, ColourScanConvertsAndKeepsTextSharp) {
    ScanSpec spec;
    spec.inks = {{25, 25, 30}, {25, 25, 30}, {200, 30, 30}};
    spec.photo = true;
    const Outputs o = RunBoth(spec, "mixed");
    const std::string report = ReadFile(o.report);
    EXPECT_NE(report.find("\"decision\": \"mixed raster content\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"layers\": {\"mask\": "), std::string::npos) << report;
    EXPECT_NE(report.find("\"foreground\": "), std::string::npos) << "black and red need a foreground image";
    EXPECT_LE(QpdfCheckStatus(o.mrc), 3);

    const Raster in = RenderPage(o.input, 150), screen = RenderPage(o.screen, 150), mrc = RenderPage(o.mrc, 150);
    ASSERT_FALSE(in.rgb.empty());
    ASSERT_EQ(mrc.width, in.width);
    ASSERT_EQ(screen.width, in.width);
    const double psnrMrc = Psnr(in, mrc), psnrScreen = Psnr(in, screen);
    std::printf("[ mrc ] 150 dpi PSNR: mrc %.2f dB, screen %.2f dB\n", psnrMrc, psnrScreen);
    EXPECT_GE(psnrMrc, psnrScreen);
    // Text edges: the gradient energy over the text area.
    const Rect text{spec.text.x / 2, spec.text.y / 2, spec.text.w / 2, spec.text.h / 2}; // 300 -> 150 dpi
    const double edgesIn = EdgeEnergy(in, text), edgesMrc = EdgeEnergy(mrc, text),
                 edgesScreen = EdgeEnergy(screen, text);
    std::printf("[ mrc ] text edge energy: input %.1f, mrc %.1f, screen %.1f\n", edgesIn, edgesMrc, edgesScreen);
    EXPECT_GT(edgesMrc, 0.8 * edgesIn);
    EXPECT_GT(edgesMrc, edgesScreen);
}

TEST(MrcRun, BlackTextIsOneStencilColour) {
    ScanSpec spec;
    spec.inks = {{25, 25, 30}};
    const Outputs o = RunBoth(spec, "black");
    const std::string report = ReadFile(o.report);
    EXPECT_NE(report.find("\"decision\": \"mixed raster content\""), std::string::npos) << report;
    EXPECT_EQ(report.find("\"foreground\": "), std::string::npos) << "one colour needs no foreground image";
    const Raster in = RenderPage(o.input, 150), screen = RenderPage(o.screen, 150), mrc = RenderPage(o.mrc, 150);
    ASSERT_EQ(mrc.width, in.width);
    EXPECT_GE(Psnr(in, mrc), Psnr(in, screen));
}

TEST(MrcRun, PhotoOnlyScanIsLeftAlone) {
    ScanSpec spec;
    spec.photo = true;
    spec.photoArea = Rect{0, 0, spec.width, spec.height};
    const Outputs o = RunBoth(spec, "photo");
    const std::string report = ReadFile(o.report);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find("mixed raster content"), std::string::npos) << report;
    EXPECT_NE(report.find("\"decision\": \"processed\""), std::string::npos) << "the normal image path took it";
}

// Drawn twice by its page (a second, smaller copy in a corner): not a
// page scan, although one placement covers the page.
TEST(MrcRun, ScanDrawnTwiceIsLeftAlone) {
    ScanSpec spec;
    spec.inks = {{25, 25, 30}};
    const Outputs o = RunBoth(spec, "twice", "q 288 0 0 360 0 0 cm /Im1 Do Q q 72 0 0 90 200 250 cm /Im1 Do Q\n");
    const std::string report = ReadFile(o.report);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find("mixed raster content"), std::string::npos) << report;
}

} // namespace
