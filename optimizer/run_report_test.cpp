// The JSON report of a run (option "report"): written at the end of every
// run, failed ones included, valid JSON whose figures agree with the files.
#include "ossel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

#include "pdf_builder.h"
#include "run_report.h"

using namespace osseltest;

namespace {

// The options handle is released through tagopt_release when h goes out of scope, even when an
// ASSERT returns early.
struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

struct Errors {
    std::string text;
    // Every error text is appended to `text`, and the callback returns 0.
    static int32_t Error(void *u, const char *t) { return static_cast<Errors *>(u)->text += t, 0; }
};

// The callbacks are passed as the address of a record cast to a string. The record is a local of
// this function, and processing finishes before the function returns. The preset, "screen" unless
// given, is switched on, and "report" names the JSON file.
int RunWithReport(const std::string &in, const std::string &out, const std::string &report, Errors *errors,
                  const char *preset = "screen") {
    std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
    tagopt_put(h.get(), preset, "true");
    tagopt_put(h.get(), "report", report.c_str());
    StatusCallbackRecord record{};
    record.userData = errors;
    record.error = &Errors::Error;
    tagopt_put(h.get(), "StatusCallbacks", reinterpret_cast<const char *>(&record));
    return ossel_process_encrypted(in.c_str(), out.c_str(), nullptr, nullptr, h.get());
}

long long SizeOf(const std::string &path) {
    struct stat st {};
    // A result of -1 means stat failed. The tests use it to show that a file was never written.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The report read back by an independent JSON parser, flattened to lines
// "key=value" (images as "image N=decision,class,old WxH,old bytes").
std::string Summary(const std::string &report) {
    // If the report cannot be parsed, or a key is missing, Python exits with an error. The result
    // then starts with "invalid: " followed by the traceback. In the "lists" line, len(...)>=0 is
    // always true and prints as 1, so that line only proves both keys exist.
    const std::string script =
        "import json,sys\n"
        "r=json.load(open(sys.argv[1]))\n"
        "for k in ('input_bytes','output_bytes','result'): print('%s=%s'%(k,r[k]))\n"
        "print('seconds_ok=%s'%(r['seconds']>=0))\n"
        "for i in r['images']: print('image %d=%s,%s,%dx%d,%d,%s,%dx%d'%(i['object'],i['decision'],i['class'],"
        "i['old_size'][0],i['old_size'][1],i['old_bytes'],i['new_filter'],i['new_size'][0],i['new_size'][1]))\n"
        "print('lists=%d,%d'%(len(r['cleanup'])>=0,len(r['duplicates'])>=0))\n";
    std::string out;
    const int status = RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(report) + " 2>&1", &out);
    return status == 0 ? out : "invalid: " + out;
}

const std::string kSample = std::string(OSSEL_SOURCE_DIR) + "/examples/sample.pdf";

TEST(RunReport, SuccessfulRunAgreesWithTheFiles) {
    // Python reads the report here, so each test that needs it is skipped when python3 cannot be
    // started.
    if (RunCommand("python3 -c 1 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 reads the report independently";
    }
    const std::string out = TempPath("_report_out.pdf");
    const std::string report = TempPath("_report.json");
    Errors errors;
    ASSERT_EQ(RunWithReport(kSample, out, report, &errors), 0) << errors.text;
    const std::string summary = Summary(report);
    // The trailing "\n" makes the size match whole, so 1234 cannot match the start of 12345.
    EXPECT_NE(summary.find("input_bytes=" + std::to_string(SizeOf(kSample)) + "\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("output_bytes=" + std::to_string(SizeOf(out)) + "\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("result=0\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("seconds_ok=True\n"), std::string::npos) << summary;
    // The sample's two images, a 300 x 210 JPEG and a 240 x 150 Flate image
    // drawn at 300 dpi, both resampled to 72 dpi and written as JPEG.
    EXPECT_NE(summary.find("=processed,color,300x210,10878,DCT,72x50\n"), std::string::npos) << summary;
    // Each new size is the old size times 72/300 with the fraction dropped: 300×210 gives 72×50.4,
    // so 72×50, and 240×150 gives 57.6×36, so 57×36.
    EXPECT_NE(summary.find("=processed,color,240x150,2455,DCT,57x36\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("lists=1,1"), std::string::npos) << summary;
}

// Input that is not a PDF still leaves a report behind, with result 6, an output size of 0 and no
// image entries.
TEST(RunReport, FailedRunsStillReport) {
    if (RunCommand("python3 -c 1 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 reads the report independently";
    }
    const std::string out = TempPath("_report_fail.pdf");
    const std::string report = TempPath("_report_fail.json");
    const std::string notPdf = TempPath("_report_notpdf.pdf");
    {
        FILE *f = std::fopen(notPdf.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not a PDF", f);
        std::fclose(f);
    }
    Errors errors;
    ASSERT_EQ(RunWithReport(notPdf, out, report, &errors), 6);
    const std::string summary = Summary(report);
    EXPECT_NE(summary.find("result=6\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("output_bytes=0\n"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("image "), std::string::npos) << summary;
}

// A report that cannot be written, or that would overwrite the input or the
// output, is refused before anything is done.
TEST(RunReport, UnwritableOrClashingPathIsRefusedFirst) {
    const std::string out = TempPath("_report_refused.pdf");
    struct Case {
        const char *label;
        std::string report;
    };
    const Case cases[] = {
        {"missing folder", TempPath("_no_such_folder/report.json")},
        {"the input", kSample},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The output is removed first, so a size of -1 afterwards proves this run wrote nothing.
        std::remove(out.c_str());
        const long long inputBefore = SizeOf(kSample);
        Errors errors;
        // The report path is checked first: the run returns 1 and neither the output nor the input
        // changes. The input is compared only by its size.
        EXPECT_EQ(RunWithReport(kSample, out, c.report, &errors), 1);
        EXPECT_NE(errors.text.find("Error: can't write the report file "), std::string::npos) << errors.text;
        EXPECT_EQ(SizeOf(out), -1) << "nothing written";
        EXPECT_EQ(SizeOf(kSample), inputBefore);
    }
    // The output's own name.
    Errors first;
    // A good run first creates the output, so that a report path equal to the output's own name
    // can be checked against an existing file's size.
    ASSERT_EQ(RunWithReport(kSample, out, TempPath("_report_ok.json"), &first), 0);
    const long long outputBefore = SizeOf(out);
    Errors errors;
    EXPECT_EQ(RunWithReport(kSample, out, out, &errors), 1);
    EXPECT_EQ(SizeOf(out), outputBefore);
}

// Texts that JSON cannot hold as they are: quotes, control characters and
// bytes that are not UTF-8 (file names may hold any bytes).
TEST(RunReport, JsonTextIsAlwaysValid) {
    if (RunCommand("python3 -c 1 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 reads the report independently";
    }
    RunReport r;
    r.Image(5).reason = "a \"quoted\" \\ reason\n\twith controls \x01";
    r.Note("cleanup", 3, "caf\xc3\xa9 \xff\xfe broken \xe2\x82");
    const std::string json = r.Json("in \xff.pdf", "out\".pdf", 10, 5, 0, 0.5);
    const std::string path = TempPath("_report_text.json");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
    std::string out;
    const std::string script = "import json,sys\n"
                               "r=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                               "print(r['images'][0]['reason']);print(r['cleanup'][0]['detail']);print(r['output'])\n";
    ASSERT_EQ(RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path), &out), 0) << json;
    // Quotes, backslashes and control characters come back unchanged. The valid é is kept. Each of
    // the stray bytes \xff, \xfe, \xe2 and \x82 becomes its own U+FFFD, which is why the cut-off
    // sequence gives two.
    EXPECT_EQ(out, "a \"quoted\" \\ reason\n\twith controls \x01\ncaf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd broken "
                   "\xef\xbf\xbd\xef\xbf\xbd\nout\".pdf\n");
}

// The HTML page: texts from the file and the run are escaped, every page
// gets its pair (or says it was not rendered), and the image table holds
// one row per image with what sorting needs.
TEST(RunReport, HtmlEscapesAndListsEverything) {
    RunReport r;
    // Image 7 is added before image 3, so rows in object order show that the table is sorted
    // rather than kept in the order images were added.
    ImageReport &a = r.Image(7);
    a.decision = "processed";
    a.reason = "<script>alert(1)</script>";
    a.oldBytes = 1000;
    a.newBytes = 400;
    a.oldFilter = OSSEL_COMPRESSION_DEFLATE;
    a.newFilter = OSSEL_COMPRESSION_JPEG;
    a.ssim = 0.8123;
    a.quality = 35;
    a.qualityNote = "quality 35 reaches the SSIM target 0.800";
    a.page = 2;
    ImageReport &b = r.Image(3);
    b.decision = "kept input";
    b.oldBytes = 500;
    // Page 1 has both thumbnails. Page 2 has no after thumbnail and must say "not rendered". There
    // is no entry for page 3, so no page-3 section may appear.
    const std::vector<PageThumbnails> pages = {{"data:image/jpeg;base64,AAAA", "data:image/jpeg;base64,BBBB"},
                                               {"data:image/jpeg;base64,CCCC", ""}};
    const std::string html = r.Html("in \"<b>\" \xff.pdf", "out.pdf", 2000, 1500, 0, 1.25, pages);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("in &quot;&lt;b&gt;&quot; \xef\xbf\xbd.pdf"), std::string::npos) << "not UTF-8: U+FFFD";
    EXPECT_NE(html.find("id=\"page-1\""), std::string::npos);
    EXPECT_NE(html.find("src=\"data:image/jpeg;base64,BBBB\""), std::string::npos);
    EXPECT_NE(html.find("id=\"page-2\""), std::string::npos);
    EXPECT_NE(html.find("not rendered"), std::string::npos) << "page 2 has no after thumbnail";
    EXPECT_EQ(html.find("id=\"page-3\""), std::string::npos);
    // Rows in object order; 3 keeps its input (nothing saved), 7 saved 600.
    const size_t row3 = html.find("<td class=\"num\" data-v=\"3\">3</td>");
    const size_t row7 = html.find("<td class=\"num\" data-v=\"7\">7</td>");
    ASSERT_NE(row3, std::string::npos);
    ASSERT_NE(row7, std::string::npos);
    EXPECT_LT(row3, row7);
    // The saving is 1000 − 400 for image 7. Image 3 has no new size set, so its saving shows as 0.
    EXPECT_NE(html.find("data-v=\"600\""), std::string::npos);
    EXPECT_NE(html.find("data-v=\"0\""), std::string::npos);
    EXPECT_NE(html.find(">0.8123<"), std::string::npos);
    // The quality and its note share one cell, joined by "; ".
    EXPECT_NE(html.find("quality 35; quality 35 reaches"), std::string::npos);
    // The page column comes from a.page = 2.
    EXPECT_NE(html.find("<td class=\"num\" data-v=\"2\">2</td>"), std::string::npos) << "page column";
}

} // namespace
