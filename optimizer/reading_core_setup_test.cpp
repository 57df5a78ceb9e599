// The ".ossel" reader: what each line sets, what is reported, and that no
// content (long lines, binary bytes, odd file kinds) upsets it.
#include "reading_core_setup.h"

#include "pdf_builder.h"

#include <Error.h>
#include <GlobalParams.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace osseltest;

namespace {

// One row of the parse table: the text handed to ParseCoreConfig and what must come out of it. An
// empty optional means that setting must stay absent, and fontFiles is only the number of pairs
// expected.
struct ParseCase {
    const char *name;
    std::string text;
    std::optional<bool> errQuiet;
    std::optional<bool> printCommands;
    std::optional<std::string> textEncoding;
    size_t fontFiles;
    std::vector<std::string> diagnostics; // substrings, one per expected report, in order
};

std::vector<ParseCase> ParseCases() {
    return {
        {"Empty", "", {}, {}, {}, 0, {}},
        {"CommentsAndBlankLines", "# a comment\n\n   \t\n  # indented comment\n", {}, {}, {}, 0, {}},
        {"ErrQuietYes", "errQuiet yes\n", true, {}, {}, 0, {}},
        {"ErrQuietNoWithTrailingComment", "errQuiet no # show messages\n", false, {}, {}, 0, {}},
        {"LaterLineWins", "errQuiet yes\nerrQuiet no\n", false, {}, {}, 0, {}},
        {"CrLfLineEnds", "errQuiet yes\r\nprintCommands no\r\n", true, false, {}, 0, {}},
        {"NoFinalLineEnd", "textEncoding UTF-8", {}, {}, "UTF-8", 0, {}},
        {"QuotedValue", "fontFile Foo \"/tmp/a b.ttf\"\n", {}, {}, {}, 1, {}},
        {"BadYesNo", "errQuiet maybe\n", {}, {}, {}, 0, {"Bad value 'maybe' for setting 'errQuiet' in .ossel, line 1"}},
        {"MissingValue", "\nerrQuiet\n", {}, {}, {}, 0, {"Setting 'errQuiet' in .ossel, line 2 takes 1 value"}},
        {"TooManyValues",
         "textEncoding a b\n",
         {},
         {},
         {},
         0,
         {"Setting 'textEncoding' in .ossel, line 1 takes 1 value"}},
        {"FontFileNeedsTwo", "fontFile Foo\n", {}, {}, {}, 0, {"takes 2 values"}},
        {"UnknownReportedOnce",
         "colour red\nerrQuiet yes\ncolour blue\nshape round\n",
         true,
         {},
         {},
         0,
         {"Unknown setting 'colour' in .ossel, line 1", "Unknown setting 'shape' in .ossel, line 4"}},
        {"NamesAreCaseSensitive", "ErrQuiet yes\n", {}, {}, {}, 0, {"Unknown setting 'ErrQuiet'"}},
        {"BinaryName",
         std::string("\x01\xff\x00z yes\nerrQuiet no\n", 21),
         false,
         {},
         {},
         0,
         {"Unknown setting '\\x01\\xFF\\x00z' in .ossel, line 1"}},
        {"LongLineSkipped",
         "errQuiet yes " + std::string(kCoreConfigMaxLine, 'x') + "\nprintCommands yes\n",
         {},
         true,
         {},
         0,
         {"Line 1 of .ossel is too long"}},
        {"LongUnknownNameIsCut", std::string(200, 'n') + " 1\n", {}, {}, {}, 0, {std::string(64, 'n') + "...'"}},
        {"UnterminatedQuote", "textEncoding \"UTF-8\n", {}, {}, "UTF-8", 0, {}},
    };
}

class CoreConfigParse : public ::testing::TestWithParam<ParseCase> {};

// Reports are matched by substring and in order, so a case only pins the part of the wording it
// names.
TEST_P(CoreConfigParse, SetsAndReports) {
    const ParseCase &c = GetParam();
    std::vector<std::string> diagnostics;
    CoreConfig config = ParseCoreConfig(c.text, ".ossel", &diagnostics);
    EXPECT_EQ(config.errQuiet, c.errQuiet);
    EXPECT_EQ(config.printCommands, c.printCommands);
    EXPECT_EQ(config.textEncoding, c.textEncoding);
    EXPECT_EQ(config.fontFiles.size(), c.fontFiles);
    // Checking the count with ASSERT first stops the loop below from indexing past c.diagnostics
    // when more reports come than expected. Printing the first report makes a failure readable.
    ASSERT_EQ(diagnostics.size(), c.diagnostics.size()) << (diagnostics.empty() ? "" : diagnostics[0]);
    for (size_t i = 0; i < diagnostics.size(); ++i)
        EXPECT_NE(diagnostics[i].find(c.diagnostics[i]), std::string::npos) << diagnostics[i];
}

// Each generated test is named after ParseCase::name, so these names must stay unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Lines, CoreConfigParse, ::testing::ValuesIn(ParseCases()),
                         [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// Both values are quoted and the line has no final line end. The quotes are dropped and the blanks
// inside them are kept. A null diagnostics pointer must also be accepted.
TEST(CoreConfigParse, QuotedFontFileKeepsBlanks) {
    CoreConfig config = ParseCoreConfig("fontFile \"My Font\" \"/x y/z.ttf\"", ".ossel", nullptr);
    ASSERT_EQ(config.fontFiles.size(), 1u);
    EXPECT_EQ(config.fontFiles[0].first, "My Font");
    EXPECT_EQ(config.fontFiles[0].second, "/x y/z.ttf");
}

// The result is thrown away: the test only passes if parsing returns at all, whatever bytes it is
// given.
TEST(CoreConfigParse, RandomBytesNeverCrash) {
    // Deterministic pseudo-random content, including NUL bytes and long runs without line ends.
    uint32_t state = 12345;
    for (int round = 0; round < 50; ++round) {
        std::string text;
        // Lengths run from 0 upward, for example round 0 gives 0 (empty text), round 5 gives 4985
        // and round 25 gives 24925 % 20000 = 4925. Several of them are longer than
        // kCoreConfigMaxLine.
        size_t len = (round * 997) % 20000;
        for (size_t i = 0; i < len; ++i) {
            // The state is carried across rounds, so each round gets different bytes. Bits 16 to
            // 23 of the state give each byte, and NUL and 0xFF come out among them.
            state = state * 1103515245u + 12345u;
            text += static_cast<char>((state >> 16) & 0xFF);
        }
        std::vector<std::string> diagnostics;
        ParseCoreConfig(text, ".ossel", &diagnostics);
    }
}

// Four paths that must each return false without a single report: one that does not exist, a
// folder, a FIFO, and null.
TEST(CoreConfigFile, MissingFolderAndFifoAreNotRead) {
    CoreConfig config;
    std::vector<std::string> diagnostics;
    std::string missing = TempPath(".missing");
    EXPECT_FALSE(ReadCoreConfigFile(missing.c_str(), &config, &diagnostics));
    std::string dir = TempPath(".dir");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    EXPECT_FALSE(ReadCoreConfigFile(dir.c_str(), &config, &diagnostics));
    std::string fifo = TempPath(".fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Opening a FIFO for reading waits for a writer, so the kind of the path has to be checked
    // before anything opens it.
    EXPECT_FALSE(ReadCoreConfigFile(fifo.c_str(), &config, &diagnostics)); // must not block
    EXPECT_FALSE(ReadCoreConfigFile(nullptr, &config, &diagnostics));
    EXPECT_TRUE(diagnostics.empty());
}

TEST(CoreConfigFile, OversizedFileIsCutAtALineBoundary) {
    std::string path = TempPath(".ossel");
    std::string text = "errQuiet yes\n";
    while (text.size() < kCoreConfigMaxFile - 5)
        text += "# padding padding padding padding padding padding\n";
    text += "textEncoding Latin1\n"; // crosses the size limit: must not be applied in part
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    CoreConfig config;
    std::vector<std::string> diagnostics;
    ASSERT_TRUE(ReadCoreConfigFile(path.c_str(), &config, &diagnostics));
    EXPECT_EQ(config.errQuiet, std::optional<bool>(true));
    EXPECT_FALSE(config.textEncoding.has_value());
    // The size limit is reported once, and nothing else is reported.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find("larger than"), std::string::npos) << diagnostics[0];
}

// Runs a CoreSession inside a fresh folder holding the given ".ossel" text
// (none when text is null), and returns what the parameter set holds.
struct SessionResult {
    bool quiet;
    bool printCommands;
    std::string textEncoding;
    // Everything written to standard error while the session was created, used and destroyed.
    std::string stderrText;
};

// CoreSession reads ".ossel" from the current directory, so the test switches into a new folder,
// runs the session there and switches back. The mkdir must succeed, so the folder may not already
// exist.
SessionResult RunSession(bool quietByDefault, const char *text) {
    std::string dir = TempPath(".session");
    EXPECT_EQ(::mkdir(dir.c_str(), 0777), 0);
    if (text) {
        std::ofstream f(dir + "/.ossel", std::ios::binary);
        f << text;
    }
    // The old directory is restored afterwards, so later tests do not run inside the session
    // folder.
    char old[4096];
    EXPECT_NE(::getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    SessionResult r{};
    ::testing::internal::CaptureStderr();
    {
        // The values are read while the session lives, because its destructor destroys the
        // parameter set that globalParams points to.
        CoreSession session(quietByDefault);
        r.quiet = globalParams->getErrQuiet();
        r.printCommands = globalParams->getPrintCommands();
        r.textEncoding = globalParams->getTextEncodingName();
    }
    // Capturing ends only after the session's scope closes, so reports from both the constructor
    // and the destructor are included.
    r.stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::chdir(old), 0);
    EXPECT_EQ(globalParams, nullptr) << "the session must destroy the parameter set";
    return r;
}

// With no file, the quiet switch is exactly the caller's default, printCommands is off and nothing
// is printed.
TEST(CoreSession, DefaultsWithoutFile) {
    for (bool quiet : {false, true}) {
        SessionResult r = RunSession(quiet, nullptr);
        EXPECT_EQ(r.quiet, quiet);
        EXPECT_FALSE(r.printCommands);
        EXPECT_EQ(r.stderrText, "");
    }
}

TEST(CoreSession, FileOverridesTheDefaultQuietSwitch) {
    EXPECT_FALSE(RunSession(true, "errQuiet no\n").quiet);
    EXPECT_TRUE(RunSession(false, "errQuiet yes\n").quiet);
}

TEST(CoreSession, AppliesOtherSettingsAndReportsUnknownOnesOnStderrOnce) {
    const char *text = "textEncoding Latin1\nprintCommands yes\nbogus 1\nbogus 2\n";
    SessionResult r = RunSession(true, text);
    EXPECT_TRUE(r.quiet);
    EXPECT_TRUE(r.printCommands);
    EXPECT_EQ(r.textEncoding, "Latin1");
    EXPECT_EQ(r.stderrText, "Unknown setting 'bogus' in .ossel, line 3; ignored\n");
    // A second call in the same process (as check, then process) applies
    // the file again but does not repeat the report.
    SessionResult again = RunSession(true, text);
    // The file's settings apply again, yet standard error stays empty: reports are remembered per
    // process, not per session.
    EXPECT_TRUE(again.printCommands);
    EXPECT_EQ(again.stderrText, "");
}

// The reading core's messages for every category, with and without a
// position, enough of them to fill several blocks; what reaches standard
// error, captured.
std::string CoreMessagesText(bool held, bool quiet) {
    // The parameter set is made directly rather than through CoreSession, so no ".ossel" in the
    // current directory can change the quiet switch.
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(quiet);
    ::testing::internal::CaptureStderr();
    {
        // An optional lets the same loop run with or without a holder. Closing the block destroys
        // the holder before capturing ends, so the text it still holds is written out.
        std::optional<HeldCoreMessages> holder;
        if (held)
            holder.emplace();
        for (int i = 0; i < 6000; ++i) {
            const auto category = static_cast<ErrorCategory>(i % 8);
            // The position is computed as long long because it gets too large for int: 5999 ×
            // 1000003 is about 6.0e9. Every third message passes -1 instead of a position.
            error(category, i % 3 == 0 ? -1 : i * 1000003LL, "message {0:d} with <{1:s}>", i, "\x01text");
        }
    }
    std::string text = ::testing::internal::GetCapturedStderr();
    // The set is destroyed here so that globalParams is null again, as RunSession expects.
    globalParams.reset();
    return text;
}

TEST(HeldCoreMessages, WritesWhatTheReadingCoreWritesInTheSameOrder) {
    const std::string plain = CoreMessagesText(false, false);
    // 3 × 64 × 1024 = 196608 bytes. Unheld output larger than this makes the held run fill several
    // blocks. Held output must then match byte for byte, and quiet must silence both kinds.
    ASSERT_GT(plain.size(), size_t(3) * 64 * 1024) << "the messages must span several blocks";
    EXPECT_EQ(CoreMessagesText(true, false), plain);
    EXPECT_EQ(CoreMessagesText(true, true), "");
    EXPECT_EQ(CoreMessagesText(false, true), "");
}

} // namespace
