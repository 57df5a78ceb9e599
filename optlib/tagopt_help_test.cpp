// Tests of the help line and the usage listing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tagopt_test_support.h"

using namespace tagopttest;

namespace {

// Turns the malloc'd listing into a std::string. A null result becomes "<null>", so a failed call
// can never compare equal to an empty listing.
std::string Usage(tagopt_handle *h, unsigned flags = 0) {
    Text text(tagopt_usage(h, flags));
    return text ? std::string(text.get()) : std::string("<null>");
}

// ---------------------------------------------------------------------------
// tagopt_help

TEST(TagoptHelp, PrefersHelpThenSummaryThenAFixedText) {
    // Three tags cover the three text sources. "o" has only a summary, ColorImageResolution has
    // both a summary and a help text (the help text must win), and "x" has neither.
    Handle h = Make({Def("o", TAGOPT_STRING, "out.pdf", nullptr, "Set output filename"),
                     Def("ColorImageResolution", TAGOPT_DOUBLE, "72.0", nullptr, "Resolution for color images",
                         "Specifies the resolution to which color images are reduced."),
                     Def("x", TAGOPT_STRING, "")});
    ASSERT_NE(h, nullptr);
    struct Case {
        const char *name;
        const char *line;
    };
    // Each row pairs a tag name with the exact line tagopt_help must return. The separator is " -
    // " and the name is prefixed with "-".
    const Case cases[] = {
        {"o", "-o - Set output filename"},
        {"ColorImageResolution", "-ColorImageResolution - Specifies the resolution to which color images are reduced."},
        {"x", "-x - No help available"},
    };
    for (const Case &c : cases) {
        // Text takes ownership of the malloc'd line for the duration of each iteration.
        Text line(tagopt_help(h.get(), c.name));
        ASSERT_NE(line, nullptr) << c.name;
        EXPECT_STREQ(line.get(), c.line);
    }
}

TEST(TagoptHelp, UnknownNameGivesNullAndLeavesErrorText) {
    Handle h = Make(OptimizerLikeRows());
    ASSERT_NE(h, nullptr);
    // error_text is pre-filled so the test can show that an unknown name returns null without
    // writing any message.
    std::strcpy(h->error_text, "untouched");
    EXPECT_EQ(tagopt_help(h.get(), "nosuch"), nullptr);
    EXPECT_STREQ(h->error_text, "untouched");
    // A null handle also gives null.
    EXPECT_EQ(tagopt_help(nullptr, "o"), nullptr);
}

TEST(TagoptHelp, NullNameIsReported) {
    Handle h = Make(OptimizerLikeRows());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(tagopt_help(h.get(), nullptr), nullptr);
    // Of the null results, only the null-name case writes a message to error_text.
    EXPECT_STREQ(h->error_text, "tagopt_help with key == NULL not yet implemented");
}

// ---------------------------------------------------------------------------
// tagopt_usage, long layout

TEST(TagoptUsage, LongLayoutOfTheOptimizerLikeTable) {
    // The widest entry is "ColorImageDownsampleThreshold" with " <float>":
    // 37 characters, so W is 38 and every entry uses the long layout. The
    // hidden "password" is left out.
    Handle h = Make(OptimizerLikeRows());
    ASSERT_NE(h, nullptr);
    const std::string expected = "-ColorImageDownsampleThreshold <float>\nDownsample threshold for color images\n"
                                 "-ColorImageFilter <single>\nSelects downsample filter type for color images. "
                                 "(DCTEncode,FlateEncode,LZWEncode,JPXEncode)\n"
                                 "-ColorImageJPEGQuality <int>\nSelects JPEG Q-factor for color DCTEncoded images.\n"
                                 "-ColorImageResolution <float>\nResolution for color images\n"
                                 "-DownsampleColorImages <0|1>\nDownsample color images\n"
                                 "-StatusCallbacks<pointer>\nPointer to status callback struct.\n"
                                 "-allowCopying <0|1>\nAllow copying of the document content\n"
                                 "-h\nPrint this help message\n"
                                 "-help <string>\nDisplay help on usage or a specific command\n"
                                 "-keyLength <single>\nSize of the encryption key (40 or 128), default is 40 (40,128)\n"
                                 "-o <string>\nSet output filename\n"
                                 "-screen\nscreen setting\n"
                                 "-v <0|1>\nPrint verbose information messages\n";
    // Entries appear in byte order of the names, so upper-case names come first. "-h" and
    // "-screen" have types without a label. The pointer label has no leading blank
    // ("-StatusCallbacks<pointer>"). keyLength shows its summary followed by its choices in
    // parentheses.
    EXPECT_EQ(Usage(h.get()), expected);
}

TEST(TagoptUsage, LongLayoutBareBooleansDropTheirLabel) {
    Handle h = Make(OptimizerLikeRows());
    ASSERT_NE(h, nullptr);
    const std::string text = Usage(h.get(), TAGOPT_BARE_BOOLEANS);
    // With the flag, both boolean heads lose "<0|1>" and their descriptions follow on the next
    // line as before.
    EXPECT_NE(text.find("-DownsampleColorImages\nDownsample color images\n"), std::string::npos);
    EXPECT_NE(text.find("\n-v\nPrint verbose information messages\n"), std::string::npos);
    // No boolean label may appear anywhere in the listing.
    EXPECT_EQ(text.find("<0|1>"), std::string::npos);
    // Labels of non-boolean types are kept under the flag.
    EXPECT_NE(text.find("-ColorImageFilter <single>\n"), std::string::npos);
}

TEST(TagoptUsage, HiddenTagsCountInTheWidth) {
    // Without the hidden tag W would be 14 (short layout); its 40-character
    // name makes W 50, so every entry takes the long layout.
    Handle h = Make(
        {Def("mode", TAGOPT_SINGLE, "a", "a,b"), Def("al", TAGOPT_ALIAS, "", nullptr, nullptr, nullptr, "-mode b"),
         Def("bare", TAGOPT_STRING, ""),
         Def(std::string(40, 'z').c_str(), TAGOPT_STRING, "", nullptr, "hidden", nullptr, nullptr, TAGOPT_HIDDEN)});
    ASSERT_NE(h, nullptr);
    // In the long layout an alias with no summary reads "Equivalent to", "bare" with no texts has
    // an empty second line, and "mode" with only choices gets " (a,b)" with a leading blank
    // instead of the short layout's "can be (a,b)".
    EXPECT_EQ(Usage(h.get()), "-al\nEquivalent to '-mode b'\n"
                              "-bare <string>\n\n"
                              "-mode <single>\n (a,b)\n");
}

// ---------------------------------------------------------------------------
// tagopt_usage, short layout

std::vector<tagopt_def> ShortRows() {
    // Each row's trailing note says which of choices (C), alias (A) and summary (S) it carries.
    // Together the rows reach every branch of the short layout.
    return {
        Def("mode", TAGOPT_SINGLE, "a", "a,b"),                            // C only
        Def("a", TAGOPT_ALIAS, "", nullptr, nullptr, nullptr, "-n x"),     // A only
        Def("ca", TAGOPT_STRING, "p", "p,q", nullptr, nullptr, "-mode b"), // C and A
        Def("cs", TAGOPT_INT, "5", "1-9", "level"),                        // C and S
        Def("n", TAGOPT_STRING, ""),                                       // none
        Def("s", TAGOPT_BOOLEAN, "false", nullptr, "verbose"),             // S only
        Def("sa", TAGOPT_ALIAS, "", nullptr, "both", nullptr, "-n y"),     // S wins over A
    };
}

TEST(TagoptUsage, ShortLayoutPadsHeadsToTheWidth) {
    // Widest: "mode" with " <single>", 13 characters, so W is 14: the head
    // "-mode <single>" just fills it and every description starts in
    // column 16.
    Handle h = Make(ShortRows());
    ASSERT_NE(h, nullptr);
    // "-n <string>" has nothing to describe, so it has no padding or trailing blank. "-ca
    // <string>" shows its alias even though it is a string tag. "-sa" shows its summary because
    // the summary wins over the alias.
    const std::string expected = "-a             Equivalent to '-n x'\n"
                                 "-ca <string>   Equivalent to '-mode b' (p,q)\n"
                                 "-cs <int>      level (1-9)\n"
                                 "-mode <single> can be (a,b)\n"
                                 "-n <string>\n"
                                 "-s <0|1>       verbose\n"
                                 "-sa            both\n";
    // The widest head, "-mode <single>", fills the 14 columns exactly and is followed by a single
    // blank.
    EXPECT_EQ(Usage(h.get()), expected);
}

TEST(TagoptUsage, ShortLayoutBareBooleansKeepTheWidth) {
    Handle h = Make({Def("s", TAGOPT_BOOLEAN, "false", nullptr, "verbose"), Def("n", TAGOPT_INT, "1", nullptr, "num")});
    ASSERT_NE(h, nullptr);
    // W counts " <0|1>" even when it is not printed: 1 + 6 + 1 = 8, the
    // length of "-n <int>".
    EXPECT_EQ(Usage(h.get(), TAGOPT_BARE_BOOLEANS), "-n <int> num\n"
                                                    "-s       verbose\n");
    EXPECT_EQ(Usage(h.get(), 0), "-n <int> num\n"
                                 "-s <0|1> verbose\n");
}

TEST(TagoptUsage, LayoutSwitchesAboveWidthThirty) {
    // A pointer label has no leading blank: 20 + 9 = 29, W = 30 (short);
    // 21 + 9 = 30, W = 31 (long).
    Handle shortOne = Make({Def(std::string(20, 'p').c_str(), TAGOPT_POINTER, "0", nullptr, "ptr")});
    Handle longOne = Make({Def(std::string(21, 'p').c_str(), TAGOPT_POINTER, "0", nullptr, "ptr")});
    ASSERT_NE(shortOne, nullptr);
    ASSERT_NE(longOne, nullptr);
    // Width 30 keeps the short layout: the description follows on the same line after one blank.
    EXPECT_EQ(Usage(shortOne.get()), "-" + std::string(20, 'p') + "<pointer> ptr\n");
    // Width 31 switches to the long layout: the description moves to the next line.
    EXPECT_EQ(Usage(longOne.get()), "-" + std::string(21, 'p') + "<pointer>\nptr\n");
}

TEST(TagoptUsage, ByteOrderUpperCaseFirst) {
    Handle h = Make({Def("beta", TAGOPT_STRING, ""), Def("Zed", TAGOPT_STRING, ""), Def("alpha", TAGOPT_STRING, ""),
                     Def("Alpha", TAGOPT_STRING, "")});
    ASSERT_NE(h, nullptr);
    // Byte order puts every upper-case initial before any lower-case one, so "Zed" precedes
    // "alpha".
    EXPECT_EQ(Usage(h.get()), "-Alpha <string>\n-Zed <string>\n-alpha <string>\n-beta <string>\n");
}

TEST(TagoptUsage, EmptyHandleGivesEmptyText) {
    Handle h(tagopt_initialize(nullptr, 0));
    ASSERT_NE(h, nullptr);
    // A handle with no tags yields an empty listing, not null.
    EXPECT_EQ(Usage(h.get()), "");
    Handle onlyHidden = Make({Def("x", TAGOPT_STRING, "", nullptr, nullptr, nullptr, nullptr, TAGOPT_HIDDEN)});
    ASSERT_NE(onlyHidden, nullptr);
    // A handle whose only tag is hidden also yields an empty listing.
    EXPECT_EQ(Usage(onlyHidden.get()), "");
    // A null handle gives null.
    EXPECT_EQ(tagopt_usage(nullptr, 0), nullptr);
}

TEST(TagoptUsage, ShowsEveryTypeLabel) {
    // Every type appears once. The alias, list and untyped tags get no label, and a5 and a6 have
    // only choices, so they read "can be (x)". a7's head is padded to the 12 columns of "-a4
    // <string>".
    Handle h = Make({Def("a1", TAGOPT_BOOLEAN, "0"), Def("a2", TAGOPT_INT, "0"), Def("a3", TAGOPT_DOUBLE, "0"),
                     Def("a4", TAGOPT_STRING, ""), Def("a5", TAGOPT_SINGLE, "x", "x"),
                     Def("a6", TAGOPT_MULTI, "x", "x"), Def("a7", TAGOPT_ALIAS, "", nullptr, nullptr, nullptr, "-a4 q"),
                     Def("a8", TAGOPT_LIST, ""), Def("a9", TAGOPT_UNTYPED, ""), Def("b0", TAGOPT_POINTER, "0")});
    ASSERT_NE(h, nullptr);
    // W = 2 + 9 + 1 = 12, the length of "-a4 <string>".
    EXPECT_EQ(Usage(h.get()), "-a1 <0|1>\n"
                              "-a2 <int>\n"
                              "-a3 <float>\n"
                              "-a4 <string>\n"
                              "-a5 <single> can be (x)\n"
                              "-a6 <multi>  can be (x)\n"
                              "-a7          Equivalent to '-a4 q'\n"
                              "-a8\n"
                              "-a9\n"
                              "-b0<pointer>\n");
}

} // namespace
