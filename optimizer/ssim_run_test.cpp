// SSIM through whole runs: the report and the verbose messages carry the
// SSIM of every lossy encode; a target lowers the quality; an image that no
// encode brings over the floor is written losslessly when that is smaller,
// otherwise the input's image is kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_quality.h"
#include "optimize_run_test_util.h"
#include "pdf_builder.h"
#include "compression_codes.h"

using namespace osseltest;

namespace {

constexpr int kSide = 200;

// RGB samples: gradients with `noise` levels of pseudo-random texture.
std::string Samples(int noise) {
    std::string p(static_cast<size_t>(kSide) * kSide * 3, '\0');
    uint32_t seed = 99;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int r = noise > 0 ? static_cast<int>((seed >> 8) % (2 * noise + 1)) - noise : 0;
                const int v = (c == 0 ? x : c == 1 ? y : (x + y) / 2) + 20 + r;
                p[(static_cast<size_t>(y) * kSide + x) * 3 + c] = static_cast<char>(std::clamp(v, 0, 255));
            }
        }
    }
    return p;
}

std::string Jpeg(const std::string &samples, int quality) {
    LossyImage im;
    im.code = kCompressionJpeg;
    im.width = kSide;
    im.height = kSide;
    im.components = 3;
    im.samples = reinterpret_cast<const unsigned char *>(samples.data());
    im.colorTransform = true;
    std::vector<unsigned char> stream;
    double ssim = 0;
    EXPECT_TRUE(EncodeOnce(im, quality, stream, &ssim));
    return std::string(stream.begin(), stream.end());
}

// One page drawing image 5 at `points` x `points`.
PdfBuilder Document(const std::string &imageEntries, const std::string &data, int points) {
    PdfBuilder b =
        PdfBuilder::SimplePage("q " + std::to_string(points) + " 0 0 " + std::to_string(points) + " 50 50 cm /Im1 Do Q",
                               "/XObject << /Im1 5 0 R >>");
    b.Stream(5,
             "/Type /XObject /Subtype /Image /Width 200 /Height 200 /ColorSpace /DeviceRGB /BitsPerComponent 8 " +
                 imageEntries,
             data);
    return b;
}

struct RunCase {
    const char *name;
    std::string entries, data;
    int points;
    const char *floor, *target;
    // Expected in the report of image 5.
    const char *decision, *newFilter;
    int lowestQuality, highestQuality;
    const char *noteHas;
    bool inputKept; // the output holds the input's stream bytes
};

class SsimRun : public OptimizeRun {};

TEST_F(SsimRun, ReportedAndActedOn) {
    if (RunCommand("python3 -c 1 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 reads the report independently";
    }
    const std::string smooth = Deflate(Samples(3));
    const std::string noisy = Deflate(Samples(90));
    const std::string noisyJpeg = Jpeg(Samples(90), 20);
    // Drawn at 100 pt (144 dpi) the images are resampled to 72 dpi by
    // "screen"; at 200 pt (72 dpi) they are not.
    const RunCase cases[] = {
        {"measured at the setting", "/Filter /FlateDecode", smooth, 100, "0", "0", "processed", "DCT", 60, 60, "",
         false},
        {"target lowers the quality", "/Filter /FlateDecode", smooth, 100, "0", "0.9", "processed", "DCT", 5, 59,
         "reaches the SSIM target", false},
        {"floor out of reach, lossless smaller", "/Filter /FlateDecode", noisy, 100, "0.9999", "0", "processed",
         "Flate", 95, 95, "written losslessly", false},
        {"floor out of reach, lossless larger", "/Filter /DCTDecode", noisyJpeg, 200, "0.9999", "0", "kept input",
         "DCT", 95, 95, "under the floor", true},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        log_.texts.clear();
        Set("screen", "true");
        Set("ImageSSIMFloor", c.floor);
        Set("ImageSSIMTarget", c.target);
        const std::string report = TempPath(".json");
        Set("report", report.c_str());
        ASSERT_EQ(Run(Document(c.entries, c.data, c.points)), 0);

        std::string line;
        const std::string script =
            "import json,sys\n"
            "i=[i for i in json.load(open(sys.argv[1]))['images'] if i['object']==5][0]\n"
            "print('%s|%s|%s|%d|%s|%d'%(i['decision'],i['new_filter'],i['ssim'],i.get('quality',0),"
            "i.get('quality_note',''),i['page']))\n";
        ASSERT_EQ(RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(report), &line), 0);
        std::vector<std::string> f;
        for (size_t start = 0;;) {
            const size_t bar = line.find('|', start);
            f.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_EQ(std::stoi(f[5]), 1) << "drawn on page 1";
        EXPECT_EQ(f[0], c.decision) << line;
        if (std::string(c.decision) == "processed") {
            EXPECT_EQ(f[1], c.newFilter) << line;
        }
        const double ssim = std::stod(f[2]);
        EXPECT_GT(ssim, 0.0) << line;
        EXPECT_LE(ssim, 1.0) << line;
        EXPECT_GE(std::stoi(f[3]), c.lowestQuality) << line;
        EXPECT_LE(std::stoi(f[3]), c.highestQuality) << line;
        EXPECT_NE(f[4].find(c.noteHas), std::string::npos) << line;
        if (std::string(c.floor) != "0") {
            EXPECT_LT(ssim, std::stod(c.floor)) << "only an encode under the floor goes lossless";
        }

        const std::vector<std::string> said = Messages("SSIM of image 5: ");
        ASSERT_EQ(said.size(), 1u);
        const std::string output = ReadFile(out_);
        EXPECT_EQ(output.find(c.data) != std::string::npos, c.inputKept) << "input stream in the output";
        if (std::string(c.newFilter) == "Flate" && !c.inputKept) {
            EXPECT_NE(output.find("/Filter/FlateDecode"), std::string::npos);
        }
    }
}

// Measuring changes nothing that is written: with a report asked for (the
// image is encoded in memory, measured, then copied out) the output is the
// one written straight from the rows.
TEST_F(SsimRun, MeasuringLeavesTheOutputAlone) {
    std::string outputs[2];
    for (int measured = 0; measured < 2; ++measured) {
        SetUp();
        Set("screen", "true");
        Set("v", "false");
        if (measured)
            Set("report", TempPath(".json").c_str());
        ASSERT_EQ(Run(Document("/Filter /FlateDecode", Deflate(Samples(30)), 100)), 0);
        outputs[measured] = ReadFile(out_);
        // Only the measured run reports an SSIM (verbose is off here).
        EXPECT_TRUE(Messages("SSIM of image").empty());
    }
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_NE(outputs[0].find("/Filter/DCTDecode"), std::string::npos);
    // The document identifier may differ; everything before the trailer
    // may not.
    EXPECT_EQ(outputs[0].substr(0, outputs[0].find("trailer")), outputs[1].substr(0, outputs[1].find("trailer")));
}

} // namespace
