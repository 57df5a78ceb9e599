// Tests of the optimizer's option table: its shape, every text as users
// see it, and the table working in a real option handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ossel.h"
#include "tagopt.h"

namespace {

// Holds the screen preset's text, typed out on its own rather than taken from option_table.cpp, so
// that a change to either copy fails the row comparison. The line breaks fall in different places
// from the library's copy, but the joined literal must match kScreenPreset byte for byte.
constexpr const char *kScreen =
    "-DownsampleColorImages true -ColorImageResolution 72 -EncodeColorImages true -ColorImageFilter DCTEncode "
    "-ColorImageJPEGQuality 60 -DownsampleGrayImages true -GrayImageResolution 72 -EncodeGrayImages true "
    "-GrayImageFilter DCTEncode -GrayImageJPEGQuality 60 -DownsampleMonoImages true -MonoImageResolution 200 "
    "-EncodeMonoImages true -MonoImageFilter CCITTFaxEncode -RemoveDuplicateObjects true -RecompressStreams true "
    "-RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true";
// Holds the minsize preset's text, checked against the "minsize" row's alias text in
// RowsMatchThePublishedTable. Options that the text does not name keep their initial values when
// the alias is applied.
constexpr const char *kMinsize =
    "-DownsampleColorImages false -EncodeColorImages false -DownsampleGrayImages false -EncodeGrayImages false "
    "-DownsampleMonoImages false -EncodeMonoImages false -RemoveDuplicateObjects true -RecompressStreams true "
    "-RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true";

// The two presets that add every lossless step to "minsize" and "screen".
#define OSSEL_LOSSLESS_STEPS                                                                                           \
    " -ObjectStreams true -SubsetFonts true -RemoveDuplicateStreams true -RecompressImagesLosslessly true"             \
    " -RemoveUnreferencedObjects true"
// These settings are appended after the screen text and the lossless steps to build the "smallest"
// preset. Each piece starts with a space, so adjacent literals join with one blank between
// settings. For example, "...-RemoveUnreferencedObjects true" followed by " -ColorImageFilter
// JPXEncode" gives a single separator.
#define OSSEL_SMALLEST_STEPS                                                                                           \
    " -ColorImageFilter JPXEncode -GrayImageFilter JPXEncode -ProcessAllDepths true -DownsampleLowQualityJPEG true"    \
    " -MRCColorScans true"
// Repeats kMinsize as a macro, because only literals, not constexpr pointers, can be joined by
// placing them next to each other. The macro builds kLossless and the "Sets: " help text of the
// "lossless" row. The static_assert below ties its length to kMinsize.
#define OSSEL_MINSIZE                                                                                                  \
    "-DownsampleColorImages false -EncodeColorImages false -DownsampleGrayImages false -EncodeGrayImages false "       \
    "-DownsampleMonoImages false -EncodeMonoImages false -RemoveDuplicateObjects true -RecompressStreams true "        \
    "-RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true"
// Repeats kScreen as a macro so that it can begin both kSmallest and the "smallest" row's "Sets: "
// help text.
#define OSSEL_SCREEN                                                                                                   \
    "-DownsampleColorImages true -ColorImageResolution 72 -EncodeColorImages true -ColorImageFilter DCTEncode "        \
    "-ColorImageJPEGQuality 60 -DownsampleGrayImages true -GrayImageResolution 72 -EncodeGrayImages true "             \
    "-GrayImageFilter DCTEncode -GrayImageJPEGQuality 60 -DownsampleMonoImages true -MonoImageResolution 200 "         \
    "-EncodeMonoImages true -MonoImageFilter CCITTFaxEncode -RemoveDuplicateObjects true -RecompressStreams true "     \
    "-RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true"
// Joins the minsize text and the lossless steps at compile time. The result ends in
// "-RemoveUnreferencedObjects true" and must equal the library's kLosslessPreset exactly.
constexpr const char *kLossless = OSSEL_MINSIZE OSSEL_LOSSLESS_STEPS;
// Screen text, then the lossless steps, then the smallest-only steps, in that order. This is the
// same order the library's kSmallestPreset uses, so ColorImageFilter appears first as DCTEncode
// and later as JPXEncode.
constexpr const char *kSmallest = OSSEL_SCREEN OSSEL_LOSSLESS_STEPS OSSEL_SMALLEST_STEPS;
// sizeof a string literal counts its closing NUL, and sizeof "" is 1, so the two sides agree
// exactly when the macro has kMinsize's length. For example, a macro "ab" has sizeof 3, and a
// kMinsize of "ab" gives 1 + 2 = 3. Only the lengths are compared here; the contents are compared
// through the row tests.
static_assert(sizeof OSSEL_MINSIZE == sizeof "" + std::char_traits<char>::length(kMinsize));
// Makes the same length comparison between OSSEL_SCREEN and kScreen, using the same counting of
// the closing NUL.
static_assert(sizeof OSSEL_SCREEN == sizeof "" + std::char_traits<char>::length(kScreen));

// Keeps only the tagopt_def fields whose values differ from row to row. The flags and extra fields
// are not stored, because the row test derives them: TAGOPT_HIDDEN for "password" alone and null
// extra everywhere. Rows must appear in the library table's order, since row i is compared with
// kExpected[i].
struct ExpectedRow {
    const char *name;
    uint32_t type;
    const char *value;
    int32_t category;
    const char *summary;
    const char *help;
    const char *choicesOrAlias; // alias text for alias rows, choices otherwise
};

// The published option table, row by row, as users must see it.
const ExpectedRow kExpected[] = {
    {"DownsampleMonoImages", TAGOPT_BOOLEAN, "true", 0, "Downsample monochrome images",
     "Enable/disables downsampling of monochrome images", nullptr},
    {"MonoImageDownsampleType", TAGOPT_SINGLE, "Average", 0, "Downsampling filter for monochrome images",
     "Selects the type of filter to be used when downsampling monochrome images", "Average,Bicubic,Subsample"},
    {"MonoImageDownsampleThreshold", TAGOPT_DOUBLE, "1.5", 0, "Downsample threshold for monochrome images",
     "Sets downsample threshold for monochrome images. This is the ratio of imageresolution to output resolution above "
     "which downsampling is performed.",
     nullptr},
    {"MonoImageFilter", TAGOPT_SINGLE, "FlateEncode", 0, "Selects downsample filter type for monochrome images.",
     "Specifies the compression filter to be used for monochrome images.",
     "CCITTFaxEncode,CCITTFax3Encode,FlateEncode,LZWEncode,RunLengthEncode"},
    {"MonoImageFlateLevel", TAGOPT_INT, "9", 1, "Selects compression level for monochrome FlateEncoded images.",
     nullptr, nullptr},
    {"MonoImageResolution", TAGOPT_DOUBLE, "150.0", 0, "Resolution for monochrome images",
     "Specifies the resolution to which monochrome images are reduced.", nullptr},
    {"EncodeMonoImages", TAGOPT_BOOLEAN, "true", 0, "Compress monochrome images",
     "Enables/disables compression of monochrome images using MonoImageFilter", nullptr},
    {"DownsampleGrayImages", TAGOPT_BOOLEAN, "true", 1, "Downsample grayscale images",
     "Enable/disables downsampling of grayscale images", nullptr},
    {"GrayImageDownsampleType", TAGOPT_SINGLE, "Average", 1, "Downsampling filter type for grayscale images",
     "Selects the type of filter to be used when downsampling color images", "Average,Bicubic,Subsample"},
    {"GrayImageDownsampleThreshold", TAGOPT_DOUBLE, "1.5", 1, "Downsample threshold for grayscale images",
     "Sets downsample threshold for grayscale images. This is the ratio of imageresolution to output resolution above "
     "which downsampling is performed.",
     nullptr},
    {"GrayImageFilter", TAGOPT_SINGLE, "FlateEncode", 1, "Selects downsample filter type for grayscale images.",
     "Specifies the compression filter to be used for grayscale images.", "DCTEncode,FlateEncode,LZWEncode,JPXEncode"},
    {"GrayImageJPEGQuality", TAGOPT_INT, "80", 1, "Selects JPEG quality for grayscale DCTEncoded images.", nullptr,
     nullptr},
    {"GrayImageJPXQuality", TAGOPT_INT, "80", 1, "Selects JPEG2000 quality for grayscale JPXEncoded images.", nullptr,
     nullptr},
    {"GrayImageFlateLevel", TAGOPT_INT, "9", 1, "Selects compression level for grayscale FlateEncoded images.", nullptr,
     nullptr},
    {"GrayImageResolution", TAGOPT_DOUBLE, "72.0", 1, "Resolution for grayscale images",
     "Specifies the resolution to which grayscale images are reduced.", nullptr},
    {"EncodeGrayImages", TAGOPT_BOOLEAN, "true", 1, "Compress grayscale images",
     "Enables/disables compression of grayscale images using GrayImageFilter", nullptr},
    {"DownsampleColorImages", TAGOPT_BOOLEAN, "true", 2, "Downsample color images",
     "Enable/disables downsampling of color images", nullptr},
    {"ColorImageDownsampleType", TAGOPT_SINGLE, "Average", 2, "Downsampling filter type for color images",
     "Selects the type of filter to be used when downsampling color images", "Average,Bicubic,Subsample"},
    {"ColorImageDownsampleThreshold", TAGOPT_DOUBLE, "1.5", 2, "Downsample threshold for color images",
     "Sets downsample threshold for color images. This is the ratio of imageresolution to output resolution above "
     "which downsampling is performed.",
     nullptr},
    {"ColorImageFilter", TAGOPT_SINGLE, "FlateEncode", 2, "Selects downsample filter type for color images.",
     "Specifies the compression filter to be used for color images.", "DCTEncode,FlateEncode,LZWEncode,JPXEncode"},
    {"ColorImageJPEGQuality", TAGOPT_INT, "80", 2, "Selects JPEG Q-factor for color DCTEncoded images.", nullptr,
     nullptr},
    {"ColorImageJPXQuality", TAGOPT_INT, "80", 2, "Selects JPEG2000 quality for color JPXEncoded images.", nullptr,
     nullptr},
    {"ColorImageFlateLevel", TAGOPT_INT, "9", 1, "Selects compression level for color FlateEncoded images.", nullptr,
     nullptr},
    {"ColorImageResolution", TAGOPT_DOUBLE, "72.0", 2, "Resolution for color images",
     "Specifies the resolution to which color images are reduced.", nullptr},
    {"EncodeColorImages", TAGOPT_BOOLEAN, "true", 2, "Compress color images",
     "Enables/disables compression of color images using ColorImageFilter", nullptr},
    {"ColorTransform", TAGOPT_BOOLEAN, "false", 2, "Enable/disables DCT color image transform",
     "Enable RGB->YCC color transformation when DCTEncoding images", nullptr},
    {"ColorPredictor", TAGOPT_BOOLEAN, "true", 2, "Enable/disables LZW/Flate predictor",
     "Enable predictor when using LZW and Flate compression", nullptr},
    {"RemoveDuplicateObjects", TAGOPT_BOOLEAN, "true", 2, "Removes duplicate image objects", nullptr, nullptr},
    {"RecompressStreams", TAGOPT_BOOLEAN, "true", 2, "Recompress data streams",
     "Enables/disables recompression of non-image data streams using FLATE", nullptr},
    {"RecompressStreamsFlateLevel", TAGOPT_INT, "9", 1, "Selects compression level for RecompressStreams streams.",
     nullptr, nullptr},
    {"RemovePieceInfo", TAGOPT_BOOLEAN, "true", 2, "Removes Photoshop/Illustrator piece info", nullptr, nullptr},
    {"RemoveThumbnails", TAGOPT_BOOLEAN, "false", 2, "Removes Thumbnails",
     "Enables/disables removal of thumbnail images", nullptr},
    {"RemoveMetadata", TAGOPT_BOOLEAN, "true", 2, "Removes Metadata", "Enables/disables removal of meta-data", nullptr},
    {"RemoveStructuredPDF", TAGOPT_BOOLEAN, "true", 2, "Removes Tagged/Structured PDF", nullptr, nullptr},
    {"RemoveBase14Fonts", TAGOPT_BOOLEAN, "false", 2,
     "Removes base 13 fonts (Helvetica, Times, Courier, Symbol, ZapfDingbats)", nullptr, nullptr},
    {"RemoveAllFonts", TAGOPT_BOOLEAN, "false", 2, "Removes all embedded fonts", nullptr, nullptr},
    {"PreventGrowth", TAGOPT_BOOLEAN, "true", 2, "Will use original object if compressed object is larger", nullptr,
     nullptr},
    {"StatusCallbacks", TAGOPT_POINTER, "0", 1, "Pointer to status callback struct.", nullptr, nullptr},
    {"password", TAGOPT_STRING, "", 3, "Password to open PDF", nullptr, nullptr},
    {"encrypt", TAGOPT_BOOLEAN, "false", 3, "Enable/disable encryption of document", nullptr, nullptr},
    {"ownerPass", TAGOPT_STRING, "", 3, "Set the document's owner password", nullptr, nullptr},
    {"openPass", TAGOPT_STRING, "", 3, "Set the document's user password", nullptr, nullptr},
    {"keyLength", TAGOPT_SINGLE, "40", 3, "Size of the encryption key (40 or 128, or 256 for AES), default is 40",
     nullptr, "40,128,256"},
    {"allowPrinting", TAGOPT_BOOLEAN, "true", 3, "Allow printing of the document", nullptr, nullptr},
    {"allowEditing", TAGOPT_BOOLEAN, "true", 3, "Allow editing of the document", nullptr, nullptr},
    {"allowCopying", TAGOPT_BOOLEAN, "true", 3, "Allow copying of the document content", nullptr, nullptr},
    {"allowNotes", TAGOPT_BOOLEAN, "true", 3, "Allow adding annotations and notes", nullptr, nullptr},
    {"allowFill", TAGOPT_BOOLEAN, "true", 3, "Allow form filling and signing (available for 128bit only)", nullptr,
     nullptr},
    {"allowAccess", TAGOPT_BOOLEAN, "true", 3, "Allow Accessibility (available for 128bit only)", nullptr, nullptr},
    {"allowAssem", TAGOPT_BOOLEAN, "true", 3, "Allow Document Assembly (available for 128bit only)", nullptr, nullptr},
    {"allowHQPrint", TAGOPT_BOOLEAN, "true", 3, "Allow High Quality Printing (available for 128bit only)", nullptr,
     nullptr},
    {"o", TAGOPT_STRING, "out.pdf", 3, "Set output filename", nullptr, nullptr},
    {"v", TAGOPT_BOOLEAN, "false", 3, "Print verbose information messages", nullptr, nullptr},
    {"h", TAGOPT_ALIAS, "", 3, "Print this help message", nullptr, "-help usage"},
    {"help", TAGOPT_STRING, "", 3, "Display help on usage or a specific command",
     "The help option can be used to display a general help messagefor the program usage (-help usage) or can display "
     "a detailedhelp message on a specific option (-help <option>)",
     nullptr},
    {"screen", TAGOPT_ALIAS, "", 4, "screen setting", nullptr, kScreen},
    {"minsize", TAGOPT_ALIAS, "", 4, "minimize file size setting", nullptr, kMinsize},
    {"ObjectStreams", TAGOPT_SINGLE, "auto", 2, "Write objects into compressed object streams",
     "Writes objects that are not streams into Flate-compressed object streams and the cross-reference as a "
     "cross-reference stream (PDF 1.5); false writes a classic cross-reference table; auto (the default) writes "
     "object streams when the input has any",
     "auto,true,false,1,0"},
    {"report", TAGOPT_STRING, "", 3, "Write a JSON report of the run to this file",
     "Writes a JSON report when the run ends, also when it fails: input and output sizes, the result code, the time "
     "taken, and what was done with every image and by cleanup and duplicate removal. A file name ending in .html "
     "gives one self-contained web page instead: the totals, before and after thumbnails of every page and a sortable "
     "table of the images with their SSIM",
     nullptr},
    {"ImageSSIMFloor", TAGOPT_DOUBLE, "0", 3, "Lowest SSIM accepted for a JPEG or JPEG 2000 image (0 = off)",
     "Every DCT or JPEG 2000 encode is decoded again and compared with the samples that went in (SSIM, 1 = "
     "identical). An image under this value is encoded again at a higher quality (JPEG up to 95, JPEG 2000 with a "
     "larger byte budget), at most three times; if it is still under, it is written losslessly when that is smaller "
     "than the input's stream, otherwise the input's image is kept",
     nullptr},
    {"ImageSSIMTarget", TAGOPT_DOUBLE, "0", 3, "SSIM that the lowest JPEG or JPEG 2000 quality must reach (0 = off)",
     "Searches, by bisection in at most five encodes, for the lowest quality from 5 up to the image class's JPEG or "
     "JPEG 2000 quality setting whose SSIM reaches this value; the quality setting stays the upper bound",
     nullptr},
    {"RemoveDuplicateStreams", TAGOPT_BOOLEAN, "false", 2, "Removes duplicate streams that are not images",
     "Stores streams that are not images (ICC profiles, font programs, CMaps, functions, forms) once when their "
     "decoded data and their dictionaries are equal; every reference names the kept object",
     nullptr},
    {"RemoveUnreferencedObjects", TAGOPT_BOOLEAN, "false", 2, "Removes objects nothing refers to",
     "Leaves out the objects that nothing in the document refers to, as reached from the trailer (catalog, document "
     "information) through every reference; nothing is left out when a page cannot be reached that way",
     nullptr},
    {"RecompressImagesLosslessly", TAGOPT_BOOLEAN, "false", 2, "Recompresses copied images without changing them",
     "Rewrites images that are otherwise copied without changing one decoded sample: Flate, LZW, RunLength and "
     "unfiltered images are deflated with the PNG predictor that gives the fewest bytes, JPEG images get optimised "
     "Huffman tables; the new stream is kept only when smaller",
     nullptr},
    {"ProcessAllDepths", TAGOPT_BOOLEAN, "false", 2, "Processes 2-, 4- and 16-bit images",
     "Expands 2- and 4-bit images to 8 bits and reduces 16-bit images to 8 bits when they are downsampled or "
     "re-encoded; Indexed images keep their palette",
     nullptr},
    {"DownsampleLowQualityJPEG", TAGOPT_BOOLEAN, "false", 2, "Downsamples JPEG images of low quality",
     "Applies the rule that keeps JPEG images whose quality is already at most the quality setting only to images "
     "that are not downsampled",
     nullptr},
    {"lossless", TAGOPT_ALIAS, "", 4, "smallest file without changing any page setting",
     "Sets: " OSSEL_MINSIZE OSSEL_LOSSLESS_STEPS, kLossless},
    {"smallest", TAGOPT_ALIAS, "", 4, "smallest file setting",
     "Sets: " OSSEL_SCREEN OSSEL_LOSSLESS_STEPS OSSEL_SMALLEST_STEPS, kSmallest},
    {"SubsetFonts", TAGOPT_BOOLEAN, "false", 2, "Subset embedded TrueType, OpenType and CFF fonts",
     "Cuts embedded TrueType, OpenType and CFF font programs down to the glyphs the document draws, keeping glyph "
     "ids, and stores identical font programs once; Type 1 and Type 3 fonts, form field fonts and fonts whose use "
     "cannot be fully known stay whole",
     nullptr},
    {"MRCColorScans", TAGOPT_BOOLEAN, "false", 2, "Splits colour scans into a text mask and colour layers",
     "Splits colour and gray page scans (an 8-bit gray or RGB image without masks, drawn once over at least 80% of a "
     "page at 150 dpi or more) into a 1-bit text mask at the scan's resolution, coded with CCITT Group 4, and a "
     "background and foreground downsampled and coded as the image's class says; a scan that is mostly photo, or whose "
     "text mask covers too little or too much of it, takes the normal image path",
     nullptr},
    {"Threads", TAGOPT_INT, "0", 1, "Number of threads that process images and streams (0: one per core)",
     "Decodes, resamples and encodes images, and compresses streams, on this many threads while one thread writes "
     "the file in order; the output is the same for every number; 1 does all the work on one thread",
     nullptr},
};

// Compares two optional texts; null only equals null.
::testing::AssertionResult SameText(const char *what, const char *actual, const char *expected) {
    // Two null texts count as equal; this is the usual case for options that have no help text or
    // no choices.
    if (actual == nullptr && expected == nullptr) {
        return ::testing::AssertionSuccess();
    }
    // A null text and a non-null one never match, even when the non-null one is "". This case is
    // ruled out before strcmp is called, so strcmp never sees a null pointer.
    if (actual != nullptr && expected != nullptr && std::strcmp(actual, expected) == 0) {
        return ::testing::AssertionSuccess();
    }
    // Quotes each side, or writes null without quotes. A value of "" against an expected null
    // therefore reads as: got "", expected null.
    return ::testing::AssertionFailure() << what << ": got " << (actual ? "\"" + std::string(actual) + "\"" : "null")
                                         << ", expected " << (expected ? "\"" + std::string(expected) + "\"" : "null");
}

// Lets a Handle release its tagopt handle through tagopt_release when it leaves scope, also when
// an ASSERT returns early. unique_ptr does not call the deleter on a null pointer, so a failed
// tagopt_initialize never reaches tagopt_release.
struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};
using Handle = std::unique_ptr<tagopt_handle, HandleDeleter>;

// The tests release the strings that tagopt_help and tagopt_usage return with std::free, through
// this deleter.
struct TextDeleter {
    void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// Compares each row of the exported table, field by field, with kExpected. Every text is compared
// exactly, because users see these texts as written.
TEST(OptionTable, RowsMatchThePublishedTable) {
    const tagopt_def *table = ossel_get_opts();
    // Stops here on a null table, because the walk below would dereference it.
    ASSERT_NE(table, nullptr);
    // Two calls must give the same address, which shows the table is not built anew on each call.
    EXPECT_EQ(table, ossel_get_opts()) << "the table is static";

    constexpr size_t kRows = sizeof kExpected / sizeof kExpected[0];
    // Pins the number of expected rows. Adding an option means adding a row to both tables and
    // raising this count.
    ASSERT_EQ(kRows, 71u);
    size_t count = 0;
    // Counts rows up to the terminating row, whose name is null. That terminator is not counted,
    // so 71 options give a count of 71.
    while (table[count].name != nullptr) {
        ++count;
    }
    ASSERT_EQ(count, kRows);

    // Compares by position, so moving a row in either table fails this test even when its fields
    // are unchanged.
    for (size_t i = 0; i < kRows; ++i) {
        const tagopt_def &row = table[i];
        const ExpectedRow &want = kExpected[i];
        // Adds the row index and name to every failure message inside this loop iteration.
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + " " + want.name);
        EXPECT_TRUE(SameText("name", row.name, want.name));
        EXPECT_EQ(row.type, want.type);
        EXPECT_TRUE(SameText("value", row.value, want.value));
        EXPECT_EQ(row.category, want.category);
        EXPECT_TRUE(SameText("summary", row.summary, want.summary));
        EXPECT_TRUE(SameText("help", row.help, want.help));
        // An alias row must carry its preset text in alias and have null choices. Every other row
        // must carry its choice list, or null, in choices and have null alias.
        if (want.type == TAGOPT_ALIAS) {
            EXPECT_TRUE(SameText("alias", row.alias, want.choicesOrAlias));
            EXPECT_EQ(row.choices, nullptr);
        } else {
            EXPECT_TRUE(SameText("choices", row.choices, want.choicesOrAlias));
            EXPECT_EQ(row.alias, nullptr);
        }
        // The "password" row must be the only one flagged TAGOPT_HIDDEN; every other row expects
        // flags of 0.
        EXPECT_EQ(row.flags, std::strcmp(want.name, "password") == 0 ? uint32_t{TAGOPT_HIDDEN} : 0u);
        // Every row, the aliases included, leaves extra null.
        EXPECT_EQ(row.extra, nullptr);
    }
}

// Pins the value that ossel_get_version returns.
TEST(OptionTable, VersionIs111) { EXPECT_EQ(ossel_get_version(), 111); }

// Loads the table into a real option handle and reads each option back, to show the library
// accepts every initial value text.
TEST(OptionTable, EveryInitialValueIsAcceptedByAHandle) {
    Handle h(tagopt_initialize(ossel_get_opts(), 0));
    ASSERT_NE(h, nullptr);
    // The handle must hold one node for each of the 71 rows, aliases included.
    EXPECT_EQ(h->node_count, 71);
    for (const ExpectedRow &want : kExpected) {
        SCOPED_TRACE(want.name);
        // The pointer option's initial text "0" must read back as a null pointer, not as the text
        // "0".
        if (want.type == TAGOPT_POINTER) {
            EXPECT_EQ(tagopt_get(h.get(), want.name), nullptr) << "\"0\" is the null pointer";
        } else {
            // Every other option, alias rows with "" included, must read back exactly its initial
            // text.
            EXPECT_TRUE(SameText("value", tagopt_get(h.get(), want.name), want.value));
        }
    }
}

TEST(OptionTable, HelpLinesThroughTheOptionLibrary) {
    Handle h(tagopt_initialize(ossel_get_opts(), 0));
    ASSERT_NE(h, nullptr);
    struct Case {
        const char *name;
        const char *line;
    };
    // The expected line format is "-name - text". The text is the help text when the row has one,
    // and the summary otherwise. "screen" has no help text, so its line ends in "screen setting".
    // The preset rows "lossless" and "smallest" have help texts, so their lines show the "Sets: "
    // text.
    const Case cases[] = {
        // help text preferred over the summary
        {"ColorImageResolution", "-ColorImageResolution - Specifies the resolution to which color images are reduced."},
        // no help text: the summary
        {"o", "-o - Set output filename"},
        {"help",
         "-help - The help option can be used to display a general help messagefor the program usage (-help usage) "
         "or can display a detailedhelp message on a specific option (-help <option>)"},
        {"screen", "-screen - screen setting"},
        // the presets that say what they set
        {"lossless", "-lossless - Sets: " OSSEL_MINSIZE OSSEL_LOSSLESS_STEPS},
        {"smallest", "-smallest - Sets: " OSSEL_SCREEN OSSEL_LOSSLESS_STEPS OSSEL_SMALLEST_STEPS},
    };
    for (const Case &c : cases) {
        // Takes ownership of the returned line, so that it is freed even when the assertion below
        // fails.
        Text line(tagopt_help(h.get(), c.name));
        ASSERT_NE(line, nullptr) << c.name;
        EXPECT_STREQ(line.get(), c.line);
    }
    // An unknown name gives null. The result is not wrapped in Text, because there is nothing to
    // free.
    EXPECT_EQ(tagopt_help(h.get(), "NoSuchOption"), nullptr);
}

TEST(OptionTable, UsageListsVisibleOptionsInByteOrder) {
    Handle h(tagopt_initialize(ossel_get_opts(), 0));
    ASSERT_NE(h, nullptr);
    // The usage text is one string holding an entry for every visible option.
    Text usage(tagopt_usage(h.get(), 0));
    ASSERT_NE(usage, nullptr);
    const std::string text(usage.get());
    // Each entry is "-name <type>", a newline, the summary with the choice list in parentheses,
    // and a newline.
    EXPECT_NE(
        text.find("-ColorImageFilter <single>\n"
                  "Selects downsample filter type for color images. (DCTEncode,FlateEncode,LZWEncode,JPXEncode)\n"),
        std::string::npos);
    // Pins the pointer option's heading exactly, with no space between the name and "<pointer>".
    EXPECT_NE(text.find("-StatusCallbacks<pointer>\n"), std::string::npos);
    EXPECT_NE(text.find("-o <string>\nSet output filename\n"), std::string::npos);
    // A hidden option must not appear in the usage text under any form of its name.
    EXPECT_EQ(text.find("-password"), std::string::npos) << "hidden option listed";
    // Entries are sorted by byte value, not alphabetically ignoring case. Upper-case 'C' (0x43)
    // comes before lower-case 'a' (0x61), so "-ColorImageFilter" is listed before "-allowCopying".
    EXPECT_LT(text.find("-ColorImageFilter"), text.find("-allowCopying")) << "upper case sorts first";
}

} // namespace
