// Journal lines: what a later run reads back must name the same file with
// the same figures, whatever bytes the file name holds; torn lines are not
// entries.
#include <gtest/gtest.h>

#include "journal.h"

namespace {

using osselbatch::JournalEntry;
using osselbatch::ParseJournalLine;
using osselbatch::ToJson;

TEST(Journal, EntriesReadBackUnchanged) {
    struct Case {
        const char *label;
        std::string input;
    };
    const Case cases[] = {
        {"plain", "a/b.pdf"},
        {"spaces and quotes", "dir with space/\"quoted\" \\ name.pdf"},
        {"valid UTF-8", "r\xc3\xa9sum\xc3\xa9/\xe6\x96\x87\xe6\x9b\xb8 \xf0\x9f\x93\x84.pdf"},
        {"Latin-1 bytes, not UTF-8", "caf\xe9/\xe9t\xe9.PDF"},
        {"truncated UTF-8 and control bytes", "x\xc3/\x01\x7f\ttab\nline.pdf"},
        {"bytes that look like escapes", "\xed\xb2\x80-\xc0\xaf.pdf"},
    };
    for (const Case &c : cases) {
        JournalEntry e;
        e.input = c.input;
        e.status = osselbatch::kStatusCopied;
        e.exit = 139;
        e.bytesIn = 12345678901ULL;
        e.bytesOut = 42;
        e.seconds = 1.5;
        e.options = "-- -minsize -o 'x y'";
        e.message = "Error: \"bad\"\n";
        const std::string line = ToJson(e);
        EXPECT_EQ(line.find('\n'), std::string::npos) << c.label;
        auto back = ParseJournalLine(line);
        ASSERT_TRUE(back.has_value()) << c.label << ": " << line;
        EXPECT_EQ(back->input, e.input) << c.label;
        EXPECT_EQ(back->status, e.status) << c.label;
        EXPECT_EQ(back->exit, e.exit) << c.label;
        EXPECT_EQ(back->bytesIn, e.bytesIn) << c.label;
        EXPECT_EQ(back->bytesOut, e.bytesOut) << c.label;
        EXPECT_DOUBLE_EQ(back->seconds, e.seconds) << c.label;
        EXPECT_EQ(back->options, e.options) << c.label;
        EXPECT_EQ(back->message, e.message) << c.label;
    }
}

TEST(Journal, IncompleteOrForeignLinesAreNotEntries) {
    JournalEntry e;
    e.input = "a.pdf";
    e.status = osselbatch::kStatusOptimized;
    const std::string whole = ToJson(e);
    // Every proper prefix of a line is what a write cut short leaves.
    for (size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(ParseJournalLine(whole.substr(0, n)).has_value()) << whole.substr(0, n);
    }
    const char *const others[] = {
        "{\"input\":\"a.pdf\",\"status\":\"copied\"}", // figures missing
        "{\"input\":\"a.pdf\",\"status\":\"copied\",\"exit\":0,\"bytes_in\":-1,\"bytes_out\":0,\"seconds\":0}",
        "{\"input\":\"a.pdf\",\"status\":\"copied\",\"exit\":0,\"bytes_in\":1,\"bytes_out\":0,\"seconds\":0} x",
        "[1,2]",
    };
    for (const char *o : others)
        EXPECT_FALSE(ParseJournalLine(o).has_value()) << o;
    // Escapes written by other JSON writers are understood too.
    auto other = ParseJournalLine("{ \"input\" : \"\\u00e9\\ud83d\\udcc4\\/x.pdf\", \"status\":\"failed\", "
                                  "\"exit\":5, \"bytes_in\":3, \"bytes_out\":0, \"seconds\":2e-1 }");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->input, "\xc3\xa9\xf0\x9f\x93\x84/x.pdf");
    EXPECT_EQ(other->exit, 5);
}

} // namespace
