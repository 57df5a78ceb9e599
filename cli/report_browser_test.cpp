// The HTML report in a real browser (headless Chromium): it loads without a
// console message, shows the thumbnail pair of every page and the image
// table, and sorting by bytes saved orders the rows. Skipped when Chromium
// is not installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_builder.h"

using osseltest::PdfBuilder;
using osseltest::ReadFile;
using osseltest::RunCommand;
using osseltest::ShellQuote;

namespace {

// Samples of a w x h image with n components: gradients plus `noise`.
std::string Samples(int w, int h, int n, int noise) {
    // The buffer holds w*h pixels of n interleaved 8-bit samples, and its size is computed in
    // size_t.
    std::string p(static_cast<size_t>(w) * h * n, '\0');
    // The seed depends only on the width and the component count, so every run builds
    // byte-identical images and the test's savings stay reproducible.
    uint32_t seed = static_cast<uint32_t>(w * 31 + n);
    for (size_t i = 0; i < p.size(); ++i) {
        // Linear congruential step whose arithmetic wraps modulo 2^32 because seed is uint32_t.
        seed = seed * 1664525u + 1013904223u;
        // r lies in [-noise, noise]; with noise 40, (seed >> 8) % 81 gives 0..80, minus 40 gives
        // -40..40, and noise 0 leaves a pure gradient.
        const int r = noise > 0 ? static_cast<int>((seed >> 8) % (2 * noise + 1)) - noise : 0;
        // i / n is the pixel index; for w 300 and n 3, sample 905 is pixel 301, so x is 1 and y is
        // 1.
        const int x = static_cast<int>(i / n) % w;
        const int y = static_cast<int>(i / n) / w;
        // The value is a diagonal ramp plus noise, clamped to a byte; pixel (1,1) with r 0 gives
        // 40 + 1 + 0 = 41, while columns past about 215 saturate at 255.
        p[i] = static_cast<char>(std::clamp(40 + x + y / 2 + r, 0, 255));
    }
    return p;
}

// The space is passed without its leading slash; the stream data must already be
// Deflate-compressed to match /FlateDecode.
std::string ImageEntries(int w, int h, const char *space) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /" + space + " /BitsPerComponent 8 /Filter /FlateDecode";
}

// Two pages: page 1 draws images 7 and 8, page 2 draws image 9 (object
// numbers), all shrunk by the screen preset and so of different savings.
PdfBuilder TwoPages() {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /XObject << /A 7 0 R /B 8 0 R "
                ">> >> /Contents 5 0 R >>");
    b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /XObject << /C 9 0 R >> >> "
                "/Contents 6 0 R >>");
    // Each cm maps the unit square to the drawn size, 100x100 at (20,20) for /A and 80x80 for /B,
    // far fewer points than the images' 300x300 and 120x120 samples.
    b.Stream(5, "", "q 100 0 0 100 20 20 cm /A Do Q q 80 0 0 80 150 200 cm /B Do Q");
    b.Stream(6, "", "q 150 0 0 100 100 100 cm /C Do Q");
    // Noise of 40, 20 and 5 gives the three images different compressibility, so their bytes saved
    // differ.
    b.Stream(7, ImageEntries(300, 300, "DeviceRGB"), osseltest::Deflate(Samples(300, 300, 3, 40)));
    b.Stream(8, ImageEntries(120, 120, "DeviceGray"), osseltest::Deflate(Samples(120, 120, 1, 20)));
    b.Stream(9, ImageEntries(450, 300, "DeviceRGB"), osseltest::Deflate(Samples(450, 300, 3, 5)));
    return b;
}

struct Browser {
    std::string dom;     // the document after its scripts ran
    std::string console; // console lines from the browser log
};

// Loads url in headless Chromium and returns the DOM and console lines.
Browser Load(const std::string &url, const std::string &folder) {
    // Every Load writes the same log path, and the 2> redirection truncates it, so only the
    // current page's messages are read.
    const std::string log = folder + "/chromium.log";
    Browser b;
    // --dump-dom prints the serialized DOM on stdout, which is captured into dom, while stderr
    // carries the log to the file.
    RunCommand("chromium --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0 --dump-dom " +
                   ShellQuote(url) + " 2>" + ShellQuote(log),
               &b.dom);
    const std::string text = ReadFile(log);
    size_t start = 0;
    // Splits the log into lines; a last line without a newline is still taken, because end falls
    // back to the text's size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Only console messages and uncaught exceptions are kept, so console stays empty for a
        // page that logged nothing.
        if (line.find(":CONSOLE:") != std::string::npos || line.find("\"Uncaught ") != std::string::npos)
            b.console += line + "\n";
        start = end + 1;
    }
    return b;
}

// The DOM read by Python's HTML parser: one line per page figure
// ("page N before after" with the kinds of image sources found), then
// "saved" and the table's saved-bytes cells in row order.
std::string Digest(const std::string &dom, const std::string &folder) {
    // When the file cannot be created the digest is empty, so the caller's page and row checks
    // fail rather than pass.
    const std::string path = folder + "/dom.html";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "";
    std::fwrite(dom.data(), 1, dom.size(), f);
    std::fclose(f);
    // Cells are matched to headers by position: the td at the index of the th whose data-key is
    // saved contributes its data-v, and images are attributed to the most recent page figure.
    const std::string script = R"(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(s):
        super().__init__(); s.pages=[]; s.col=-1; s.saved=[]; s.heads=[]; s.inhead=False; s.cells=0
    def handle_starttag(s,tag,a):
        a=dict(a)
        if tag=='figure' and a.get('class')=='page': s.pages.append([a.get('id')])
        if tag=='img' and s.pages:
            kind=a.get('class'); src=a.get('src','')
            s.pages[-1].append(kind+(':data' if src.startswith('data:image/jpeg;base64,') else ':other'))
        if tag=='thead': s.inhead=True
        if tag=='th' and s.inhead: s.heads.append(a.get('data-key'))
        if tag=='tr' and not s.inhead: s.cells=0
        if tag=='td' and not s.inhead and s.heads:
            if s.heads[s.cells]=='saved': s.saved.append(a.get('data-v'))
            s.cells+=1
    def handle_endtag(s,tag):
        if tag=='thead': s.inhead=False
p=P(); p.feed(open(sys.argv[1],encoding='utf-8').read())
for pg in p.pages: print(' '.join(pg))
print('saved '+' '.join(p.saved))
)";
    std::string out;
    RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path), &out);
    return out;
}

std::vector<long long> SavedColumn(const std::string &digest) {
    std::vector<long long> v;
    // Skips the six characters of "saved " and reads the space-separated numbers up to the end of
    // that line.
    const size_t at = digest.find("saved ");
    if (at == std::string::npos)
        return v;
    std::string rest = digest.substr(at + 6);
    size_t pos = 0;
    while (pos < rest.size() && rest[pos] != '\n') {
        size_t used = 0;
        // stoll reports in used how many characters it consumed; "120 45\n" yields 120 with used
        // 3, then the space is skipped and 45 is read.
        v.push_back(std::stoll(rest.substr(pos), &used));
        pos += used;
        while (pos < rest.size() && rest[pos] == ' ')
            ++pos;
    }
    return v;
}

TEST(ReportInBrowser, LoadsShowsEveryPageAndSortsByBytesSaved) {
    // command -v exits nonzero when chromium is not on the PATH.
    if (RunCommand("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it): the HTML report is not checked in a "
                        "browser";
    if (RunCommand("python3 -c 1 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 reads the browser's DOM";
    // The mkdir result is ignored, so a folder left by an earlier run is reused.
    const std::string folder = osseltest::TempPath("_browser");
    ::mkdir(folder.c_str(), 0777);
    ASSERT_TRUE(TwoPages().WriteTo(folder + "/in.pdf"));
    std::string out;
    // Running inside the folder makes the relative report.html land there; 2>&1 puts the tool's
    // errors in out for the failure message.
    const std::string cmd = "cd " + ShellQuote(folder) + " && " + ShellQuote(OSSELCLI_PATH) +
                            " -screen -ImageSSIMTarget 0.95 -report report.html in.pdf 2>&1";
    ASSERT_EQ(RunCommand(cmd, &out), 0) << out;
    EXPECT_NE(out.find("Report: report.html\n"), std::string::npos) << out;
    const std::string html = ReadFile(folder + "/report.html");
    ASSERT_FALSE(html.empty());
    // Self-contained: nothing that a browser would fetch.
    for (const char *fetch : {"http:", "https:", "src=\"file", "<link", "@import", "url("})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;

    const std::string page = "file://" + folder + "/report.html";
    struct Case {
        const char *label;
        std::string url;         // loaded as it is
        std::string extraScript; // appended to a copy of the report, run after its own
        bool descending;
    };
    // A single click is expected to sort descending and a second click ascending, while the
    // fragment case loads the original report with #sort=saved-asc.
    const Case cases[] = {
        {"click once: most saved first", "", "document.querySelector('th[data-key=saved]').click();", true},
        {"click twice: least saved first", "",
         "var t=document.querySelector('th[data-key=saved]');t.click();t.click();", false},
        {"fragment on load", page + "#sort=saved-asc", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string url = c.url;
        // An empty url means the case loads an altered copy; both click cases overwrite the same
        // clicked.html.
        if (url.empty()) {
            const std::string copy = folder + "/clicked.html";
            std::string text = html;
            // rfind takes the last </body>, so the injected script follows the report's own
            // scripts and clicks after they have set up the table.
            const size_t end = text.rfind("</body>");
            ASSERT_NE(end, std::string::npos);
            text.insert(end, "<script>" + c.extraScript + "</script>\n");
            FILE *f = std::fopen(copy.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            url = "file://" + copy;
        }
        const Browser b = Load(url, folder);
        EXPECT_EQ(b.console, "") << "the page logged to the console";
        const std::string digest = Digest(b.dom, folder);
        // Each page figure must hold a before and an after image, both as inline JPEG data URLs;
        // page-3 must not exist for a two-page input.
        EXPECT_NE(digest.find("page-1 before:data after:data\n"), std::string::npos) << digest;
        EXPECT_NE(digest.find("page-2 before:data after:data\n"), std::string::npos) << digest;
        EXPECT_EQ(digest.find("page-3"), std::string::npos) << digest;
        const std::vector<long long> saved = SavedColumn(digest);
        // One row per image of the fixture: 7, 8 and 9.
        ASSERT_EQ(saved.size(), 3u) << digest;
        // Without differing end values, an all-equal column would pass both order checks
        // trivially.
        EXPECT_NE(saved.front(), saved.back()) << "the fixture's savings differ";
        // Neighbours are compared non-strictly, so equal savings in adjacent rows are allowed in
        // either direction.
        for (size_t i = 1; i < saved.size(); ++i) {
            if (c.descending) {
                EXPECT_GE(saved[i - 1], saved[i]) << digest;
            } else {
                EXPECT_LE(saved[i - 1], saved[i]) << digest;
            }
        }
    }
}

} // namespace
