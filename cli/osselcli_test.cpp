// Program-level tests: run the real osselcli on small PDFs built here and
// compare exit status, standard output, standard error and the output file.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_builder.h"

namespace {

using osseltest::PdfBuilder;

// Holds one run's results; status stays -1 when the run could not be started or did not exit
// normally, and on a terminal run both streams land in err.
struct Result {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};

using osseltest::ShellQuote;

// True for anything stat can see, a file or a folder alike.
bool Exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A fresh empty folder for one run; the program is started inside it.
std::string NewFolder() {
    const std::string dir = osseltest::TempPath("_cli");
    ::mkdir(dir.c_str(), 0777);
    return dir;
}

Result RunCli(const std::string &folder, const std::vector<std::string> &args) {
    const std::string errPath = folder + "/.stderr";
    std::string command = "cd " + ShellQuote(folder) + " && " + ShellQuote(OSSELCLI_PATH);
    for (const std::string &a : args) {
        command += " " + ShellQuote(a);
    }
    // The redirection comes after the program's arguments, so it applies to osselcli and not to
    // cd; standard output is collected by RunCommand instead.
    command += " 2>" + ShellQuote(errPath);
    Result r;
    r.status = osseltest::RunCommand(command, &r.out);
    // Standard error is read back and its file removed at once, so later checks of the folder see
    // only what the program wrote.
    r.err = osseltest::ReadFile(errPath);
    ::unlink(errPath.c_str());
    return r;
}

// A one-page document with a little text; valid input for a whole run.
void WriteSimplePdf(const std::string &path) {
    // A single page that shows text in Helvetica, which is named but not embedded; enough for a
    // full run to succeed.
    PdfBuilder b = PdfBuilder::SimplePage("BT /F1 12 Tf 72 720 Td (Hello) Tj ET",
                                          "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>");
    ASSERT_TRUE(b.WriteTo(path)) << path;
}

// These strings match the program's own messages character for character; the owner-password one
// is expected on standard output, the other two on standard error.
const char *const kArgumentError = "Error processing command line arguments\n";
const std::string kHint = "Try 'osselcli -h' for the options.\n";
const char *const kOwnerMessage = "ERROR: The PDF file is encrypted and the correct owner password was not provided\n";

// Everything decided before the optimizer runs: help, argument errors, the
// output name. None of these writes a file.
TEST(Osselcli, CommandLineHandling) {
    // prefixOnly is for the argument errors that include the option library's message, whose exact
    // wording the test does not fix; only the start and the closing hint are compared.
    struct Case {
        const char *label;
        std::vector<std::string> args;
        bool withInput;  // create in.pdf in the folder first
        std::string err; // expected standard error, whole or (prefixOnly) its start
        bool prefixOnly;
    };
    const std::string colorHelp =
        "Help for option ColorImageResolution\n"
        "-ColorImageResolution - Specifies the resolution to which color images are reduced.\n";
    // Every case must end with status 1, empty standard output and no out.pdf; the help cases pass
    // even with an input present because help is answered before the argument count is judged.
    const Case cases[] = {
        {"no arguments", {}, false, kArgumentError + kHint, false},
        {"help on an option", {"-help", "ColorImageResolution"}, false, colorHelp, false},
        {"help with an input", {"-help", "ColorImageResolution", "in.pdf"}, true, colorHelp, false},
        {"help falls back to the summary",
         {"-help", "o"},
         false,
         "Help for option o\n-o - Set output filename\n",
         false},
        {"help on no option",
         {"-help", "NoSuchOption"},
         false,
         "Help for option NoSuchOption\nNo such option\n",
         false},
        {"unknown option", {"-NoSuchOption", "in.pdf"}, true, kArgumentError + kHint, false},
        {"two inputs", {"in.pdf", "other.pdf"}, true, kArgumentError + kHint, false},
        {"missing value", {"in.pdf", "-ColorImageResolution"}, true, kArgumentError, true},
        {"invalid value", {"-ColorImageResolution", "high", "in.pdf"}, true, kArgumentError, true},
        {"invalid choice", {"-ColorImageFilter", "CCITTFaxEncode", "in.pdf"}, true, kArgumentError, true},
        {"empty output name", {"-o", "", "in.pdf"}, true, "Error: no output filename\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder per case, so an output left by one case cannot satisfy the next case's
        // check.
        const std::string folder = NewFolder();
        if (c.withInput) {
            WriteSimplePdf(folder + "/in.pdf");
        }
        const Result r = RunCli(folder, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.prefixOnly) {
            // rfind with position 0 is a starts-with test: it returns 0 only when the expected
            // text opens standard error.
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            // Demands more than the prefix plus the hint, so the library's message between them is
            // not empty.
            EXPECT_GT(r.err.size(), c.err.size() + kHint.size()) << "the option library's message follows";
            ASSERT_GE(r.err.size(), kHint.size());
            EXPECT_EQ(r.err.substr(r.err.size() - kHint.size()), kHint) << "the hint is a line of its own at the end";
            // The character before the hint must be a line end, which the program adds when the
            // library's message lacks one.
            EXPECT_EQ(r.err[r.err.size() - kHint.size() - 1], '\n');
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(Exists(folder + "/out.pdf"));
    }
}

// -h and -help usage list the options grouped under headings, after a
// first usage line; hidden options and the callback pointer are left out.
TEST(Osselcli, UsageListsTheOptionsByGroup) {
    // The third way also passes an input to show that a usage request still wins over a run.
    const std::vector<std::vector<std::string>> ways = {{"-h"}, {"-help", "usage"}, {"-help", "usage", "in.pdf"}};
    for (const auto &args : ways) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const std::string folder = NewFolder();
        WriteSimplePdf(folder + "/in.pdf");
        const Result r = RunCli(folder, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Exists(folder + "/out.pdf"));
        EXPECT_EQ(r.err.rfind("usage: osselcli [options] input.pdf\n", 0), 0u) << r.err;

        // Each option under the heading it belongs to, headings in order.
        const struct {
            const char *heading;
            const char *entry;
        } expected[] = {
            {"\nImages:\n", "  -ColorImageFilter <single>\n      Selects downsample filter type for color images. "
                            "(DCTEncode,FlateEncode,LZWEncode,JPXEncode)\n"},
            {"\nCleanup:\n", "  -RemoveThumbnails <0|1>\n"},
            {"\nEncryption:\n", "  -keyLength <single>\n"},
            {"\nOutput and other options:\n", "  -o <string>\n      Set output filename\n"},
            {"\nPresets:\n", "  -screen\n      screen setting\n"},
        };
        // The new options and presets under their headings: the last
        // heading before each entry.
        const char *const headings[] = {"\nImages:\n", "\nCleanup:\n", "\nEncryption:\n",
                                        "\nOutput and other options:\n", "\nPresets:\n"};
        // For each entry, the heading that owns it is the one found last before it; with Images at
        // 40, Cleanup at 900 and an entry at 500, Images is chosen.
        for (const auto &[heading, entry] : {std::pair<std::string, std::string>{"\nImages:\n", "  -ProcessAllDepths "},
                                             {"\nImages:\n", "  -DownsampleLowQualityJPEG "},
                                             {"\nImages:\n", "  -RecompressImagesLosslessly "},
                                             {"\nCleanup:\n", "  -RemoveDuplicateStreams "},
                                             {"\nPresets:\n", "  -lossless\n"},
                                             {"\nPresets:\n", "  -smallest\n"}}) {
            const size_t at = r.err.find(entry);
            ASSERT_NE(at, std::string::npos) << entry;
            std::string under;
            size_t best = 0;
            for (const char *h : headings) {
                const size_t p = r.err.find(h);
                // best starts at 0, which no heading can occupy since every heading follows the
                // usage line; ties cannot occur because each heading text is distinct.
                if (p != std::string::npos && p < at && p >= best) {
                    best = p;
                    under = h;
                }
            }
            EXPECT_EQ(under, heading) << entry;
        }
        size_t previous = 0;
        for (size_t k = 0; k < std::size(expected); ++k) {
            const size_t heading = r.err.find(expected[k].heading);
            ASSERT_NE(heading, std::string::npos) << expected[k].heading << r.err;
            EXPECT_GT(heading, previous) << "headings out of order";
            const size_t entry = r.err.find(expected[k].entry);
            ASSERT_NE(entry, std::string::npos) << expected[k].entry;
            EXPECT_GT(entry, heading);
            // For the last heading there is no next one, so npos accepts any later position.
            const size_t next = k + 1 < std::size(expected) ? r.err.find(expected[k + 1].heading) : std::string::npos;
            EXPECT_LT(entry, next) << expected[k].entry << " is not under " << expected[k].heading;
            previous = heading;
        }
        // The password option is read by the program but must not appear in the listing.
        EXPECT_EQ(r.err.find("-password"), std::string::npos) << "hidden options stay hidden";
        EXPECT_EQ(r.err.find("StatusCallbacks"), std::string::npos);
        EXPECT_NE(r.err.find("  -minsize\n"), std::string::npos);
    }
}

// The library's message must name both the option and the rejected value.
TEST(Osselcli, InvalidValueShowsTheLibraryMessage) {
    const std::string folder = NewFolder();
    WriteSimplePdf(folder + "/in.pdf");
    const Result r = RunCli(folder, {"-ColorImageResolution", "high", "in.pdf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ColorImageResolution"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("high"), std::string::npos) << r.err;
}

// Whole runs on a valid input: the output lands where "o" says.
TEST(Osselcli, WritesTheOutput) {
    struct Case {
        const char *label;
        std::vector<std::string> args;
        const char *output;
    };
    // Cases without -o expect out.pdf; the empty password must behave exactly as no password.
    const Case cases[] = {
        {"initial values", {"in.pdf"}, "out.pdf"},
        {"empty password is no password", {"-password", "", "in.pdf"}, "out.pdf"},
        {"named output", {"-o", "small.pdf", "in.pdf"}, "small.pdf"},
        {"screen preset", {"-screen", "in.pdf"}, "out.pdf"},
        {"minsize preset", {"-minsize", "in.pdf"}, "out.pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = NewFolder();
        WriteSimplePdf(folder + "/in.pdf");
        // The input is read before the run so the test can prove the program leaves it untouched.
        const std::string before = osseltest::ReadFile(folder + "/in.pdf");
        const Result r = RunCli(folder, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // Not on a terminal, so the phase lines arrive as plain lines, and scanning must come
        // before shrinking.
        EXPECT_NE(r.err.find("Scanning PDF...\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Shrinking PDF...\n"), std::string::npos) << r.err;
        EXPECT_LT(r.err.find("Scanning PDF...\n"), r.err.find("Shrinking PDF...\n"));
        const std::string written = osseltest::ReadFile(folder + "/" + c.output);
        EXPECT_EQ(written.rfind("%PDF-", 0), 0u) << "no PDF at " << c.output;
        EXPECT_NE(written.find("%%EOF"), std::string::npos);
        EXPECT_EQ(osseltest::ReadFile(folder + "/in.pdf"), before) << "input changed";
        if (std::string(c.output) != "out.pdf") {
            EXPECT_FALSE(Exists(folder + "/out.pdf"));
        }
    }
}

// JPEG 2000 is decoded and encoded with as many threads as the run has
// (the program hands its count to OpenJPEG unless the environment sets one):
// the output is the same for every count.
TEST(Osselcli, JpegTwoThousandGivesTheSameOutputForEveryThreadCount) {
    // Every run in this test shares one folder, because the second stage reads the first stage's
    // jpx.pdf.
    const std::string folder = NewFolder();
    // A 600 x 400 RGB picture, many code blocks, drawn at 300 dpi.
    std::string pixels;
    // The x*y%37 term keeps the picture from being a smooth ramp, so the encoder has real detail
    // in many code blocks.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            for (int c = 0; c < 3; ++c)
                pixels.push_back(static_cast<char>((x * (c + 1) + y * (3 - c) + (x * y) % 37) & 255));
    // The matrix draws the 600-pixel width over 144 points, which is 2 inches, so the picture sits
    // at 600 / 2 = 300 dpi.
    PdfBuilder b = PdfBuilder::SimplePage("q 144 0 0 96 72 600 cm /Im1 Do Q", "/XObject << /Im1 5 0 R >>");
    b.Stream(5,
             "/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
             "/Filter /FlateDecode",
             osseltest::Deflate(pixels));
    ASSERT_TRUE(b.WriteTo(folder + "/raw.pdf"));
    // First its picture becomes JPEG 2000 data, then that data is decoded,
    // downsampled and encoded again.
    Result r = RunCli(folder, {"-EncodeColorImages", "true", "-ColorImageFilter", "JPXEncode", "-Threads", "1",
                               "-o", "jpx.pdf", "raw.pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(osseltest::ReadFile(folder + "/jpx.pdf").find("/JPXDecode"), std::string::npos);
    std::string first;
    // "0" asks for every core, which the program passes to OpenJPEG as ALL_CPUS; the first output
    // becomes the reference and each later one must match it byte for byte.
    for (const char *threads : {"1", "0", "3"}) {
        SCOPED_TRACE(threads);
        r = RunCli(folder, {"-smallest", "-Threads", threads, "-o", std::string("out") + threads + ".pdf", "jpx.pdf"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = osseltest::ReadFile(folder + "/out" + threads + ".pdf");
        ASSERT_NE(out.find("/JPXDecode"), std::string::npos);
        if (first.empty())
            first = out;
        EXPECT_TRUE(out == first) << "the output differs from the one-thread output";
    }
}

// Runs the program with its standard streams on a pseudo-terminal and
// returns everything it printed there.
Result RunCliOnTerminal(const std::string &folder, const std::vector<std::string> &args) {
    // forkpty puts the child's standard streams on a pseudo-terminal, so isatty is true in the
    // program and its output and errors arrive mixed on the master side.
    Result r;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return r;
    }
    if (pid == 0) {
        // Failures in the child end with _exit(127), so the child never returns into the test
        // framework's code.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(OSSELCLI_PATH));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(OSSELCLI_PATH, argv.data());
        ::_exit(127);
    }
    char buffer[4096];
    // The output is drained before waiting, so the child cannot stall on a full terminal buffer
    // while the parent waits for it.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break; // EIO once the child has gone
        }
        r.err.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports -1, which fails the status checks.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// On a terminal a run shows a self-rewriting progress line, clears it, and
// ends with the sizes and the saving; elsewhere none of that is printed.
TEST(Osselcli, ProgressAndSummaryOnlyOnATerminal) {
    const std::string folder = NewFolder();
    WriteSimplePdf(folder + "/in.pdf");

    const Result tty = RunCliOnTerminal(folder, {"-minsize", "in.pdf"});
    ASSERT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.err.find("Scanning PDF..."), std::string::npos) << tty.err;
    // The phase text comes from the status line and the percentage field is three wide, so a
    // finished run draws "Shrinking PDF... 100%" right after a clear.
    EXPECT_NE(tty.err.find("\r\033[KShrinking PDF... 100%"), std::string::npos) << tty.err;
    struct stat in, out;
    ASSERT_EQ(::stat((folder + "/in.pdf").c_str(), &in), 0);
    ASSERT_EQ(::stat((folder + "/out.pdf").c_str(), &out), 0);
    // The closing line names the input and both sizes; the sample is small,
    // so both sizes are in bytes or KB.
    const size_t at = tty.err.rfind("in.pdf: ");
    ASSERT_NE(at, std::string::npos) << tty.err;
    double inSize = 0, outSize = 0;
    char inUnit[4] = {}, outUnit[4] = {};
    int percent = 0, used = 0;
    // %n records how far parsing got but does not count as a conversion, so a full match returns
    // 5.
    ASSERT_EQ(std::sscanf(tty.err.c_str() + at, "in.pdf: %lf %3s -> %lf %3s (%d%%)%n", &inSize, inUnit, &outSize,
                          outUnit, &percent, &used),
              5)
        << tty.err.substr(at);
    const std::string rest = tty.err.substr(at + static_cast<size_t>(used));
    // The terminal turns each line end into "\r\n", so either form counts as the end.
    EXPECT_TRUE(rest == "\n" || rest == "\r\n") << "the summary ends the output";
    // The summary prints the change with %+.0f, so a sign is always present, including +0.
    const char sign = tty.err[tty.err.find('(', at) + 1];
    EXPECT_TRUE(sign == '+' || sign == '-') << "the change carries its sign";
    const auto bytes = [](double number, const std::string &unit) { return number * (unit == "KB" ? 1024.0 : 1.0); };
    EXPECT_TRUE(std::string(inUnit) == "B" || std::string(inUnit) == "KB") << inUnit;
    EXPECT_TRUE(std::string(outUnit) == "B" || std::string(outUnit) == "KB") << outUnit;
    // KB sizes carry one decimal, so the shown value can be off by up to 0.05 KB, which is 51.2
    // bytes; hence a margin of 52.
    EXPECT_NEAR(bytes(inSize, inUnit), static_cast<double>(in.st_size), 52.0);
    EXPECT_NEAR(bytes(outSize, outUnit), static_cast<double>(out.st_size), 52.0);
    const double change = (static_cast<double>(out.st_size) - in.st_size) * 100.0 / in.st_size;
    // The percentage is rounded to a whole number, so it lies within half a point of the exact
    // change.
    EXPECT_NEAR(percent, change, 0.51);
    // The progress line is cleared before the summary is printed, and no
    // percentage is left after the clear but the summary's.
    const size_t lastClear = tty.err.rfind("\r\033[K");
    ASSERT_NE(lastClear, std::string::npos);
    EXPECT_LT(lastClear, at);
    EXPECT_EQ(tty.err.find('%', lastClear + 4), tty.err.find('%', at));

    ::unlink((folder + "/out.pdf").c_str());
    const Result plain = RunCli(folder, {"-minsize", "in.pdf"});
    ASSERT_EQ(plain.status, 0);
    // Without a terminal, standard error must hold exactly the two phase lines: no progress line
    // and no summary.
    EXPECT_EQ(plain.err, "Scanning PDF...\nShrinking PDF...\n");
}

TEST(Osselcli, MissingInput) {
    const std::string folder = NewFolder();
    const Result r = RunCli(folder, {"missing.pdf"});
    // A missing input is reported by the optimizer, whose result becomes the exit status 6.
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("Error: PDF can't be opened\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(folder + "/out.pdf"));
}

// An input that opens without a password but may be changed only with the
// owner password "secret".
TEST(Osselcli, OwnerPassword) {
    if (osseltest::RunCommand("qpdf --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qpdf is not installed; it builds the encrypted input";
    }
    const std::string folder = NewFolder();
    WriteSimplePdf(folder + "/plain.pdf");
    // qpdf encrypts with an empty user password and owner password "secret", using a 128-bit key
    // without AES and no modify rights, so the file opens freely but is changed only with the
    // owner password.
    ASSERT_EQ(osseltest::RunCommand("cd " + ShellQuote(folder) +
                                    " && qpdf --allow-weak-crypto --encrypt '' secret 128 --modify=none "
                                    "--use-aes=n -- plain.pdf in.pdf 2>&1"),
              0);

    struct Case {
        const char *label;
        std::vector<std::string> args;
        int status;
    };
    // An empty password counts as none, so it fails like the case with no password at all.
    const Case cases[] = {
        {"no password", {"in.pdf"}, 5},
        {"empty password", {"-password", "", "in.pdf"}, 5},
        {"wrong password", {"-password", "guess", "in.pdf"}, 5},
        {"owner password", {"-password", "secret", "in.pdf"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink((folder + "/out.pdf").c_str());
        const Result r = RunCli(folder, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A refused input gets its message on standard output and never gets an output file.
        if (c.status == 5) {
            EXPECT_EQ(r.out, kOwnerMessage);
            EXPECT_FALSE(Exists(folder + "/out.pdf"));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(Exists(folder + "/out.pdf"));
        }
    }
}

// The program reaches the library through exactly these functions.
TEST(Osselcli, ImportsOnlyTheExpectedFunctions) {
    std::string symbols;
    // nm lists the symbols the binary takes from shared libraries; only names with the two library
    // prefixes are compared.
    if (osseltest::RunCommand("nm -D --undefined-only " + ShellQuote(OSSELCLI_PATH) + " 2>/dev/null", &symbols) != 0) {
        GTEST_SKIP() << "nm is not available";
    }
    std::set<std::string> imported;
    std::istringstream lines(symbols);
    std::string line;
    while (std::getline(lines, line)) {
        // The name is the last field of the line; a line with no space yields npos + 1, which is
        // 0, so the whole line is taken.
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        if (name.rfind("ossel_", 0) == 0 || name.rfind("tagopt_", 0) == 0) {
            imported.insert(name);
        }
    }
    const std::set<std::string> expected = {
        "ossel_get_opts",        "tagopt_initialize",      "tagopt_argv",    "tagopt_get",
        "tagopt_help",           "tagopt_usage",           "tagopt_release", "tagopt_put",
        "ossel_check_encrypted", "ossel_process_encrypted"};
    // Set equality fails on an extra import as well as on a missing one.
    EXPECT_EQ(imported, expected);
}

} // namespace
