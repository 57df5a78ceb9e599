// option_table.cpp - the optimizer's option table: every option a caller
// can set, with its type, initial value, help texts and valid values, and
// the two presets "screen" and "minsize".
#include "ossel.h"
#include "public_settings.h"

namespace {

// Command strings applied when the preset aliases are set to "true".
constexpr const char *kScreenPreset =
    "-DownsampleColorImages true -ColorImageResolution 72 -EncodeColorImages true "
    "-ColorImageFilter DCTEncode -ColorImageJPEGQuality 60 -DownsampleGrayImages true "
    "-GrayImageResolution 72 -EncodeGrayImages true -GrayImageFilter DCTEncode "
    "-GrayImageJPEGQuality 60 -DownsampleMonoImages true -MonoImageResolution 200 "
    "-EncodeMonoImages true -MonoImageFilter CCITTFaxEncode -RemoveDuplicateObjects true "
    "-RecompressStreams true -RemoveMetadata true -RemovePieceInfo true "
    "-RemoveStructuredPDF true -RemoveThumbnails true";

// Every image switch for the mono, gray and color classes is false here, so sampling and encoding
// of images stay as they are. Only the six object-level steps at the end are set, and they match
// the last six settings of kScreenPreset. Options this text does not name keep whatever value they
// already have. kLosslessPreset starts with this same text word for word, so a change here usually
// belongs there too. The test file keeps its own copy of this text and compares it byte for byte.
constexpr const char *kMinsizePreset =
    "-DownsampleColorImages false -EncodeColorImages false -DownsampleGrayImages false "
    "-EncodeGrayImages false -DownsampleMonoImages false -EncodeMonoImages false "
    "-RemoveDuplicateObjects true -RecompressStreams true -RemoveMetadata true "
    "-RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true";

// "minsize" and "screen" with every lossless step that makes a file smaller.
constexpr const char *kLosslessPreset =
    "-DownsampleColorImages false -EncodeColorImages false -DownsampleGrayImages false "
    "-EncodeGrayImages false -DownsampleMonoImages false -EncodeMonoImages false "
    "-RemoveDuplicateObjects true -RecompressStreams true -RemoveMetadata true "
    "-RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true -ObjectStreams "
    "true -SubsetFonts true -RemoveDuplicateStreams true -RecompressImagesLosslessly true "
    "-RemoveUnreferencedObjects true";

// The text is kScreenPreset, then the five settings that kLosslessPreset adds after the minsize
// text, then five more. ColorImageFilter and GrayImageFilter therefore appear twice: DCTEncode
// first, JPXEncode near the end. The "smallest" row's help text repeats this string after "Sets:
// ", and the tests compare both texts exactly. Any edit here must be made in that help text as
// well. It must also be made in the test's OSSEL_SCREEN, OSSEL_LOSSLESS_STEPS and
// OSSEL_SMALLEST_STEPS macros.
constexpr const char *kSmallestPreset =
    "-DownsampleColorImages true -ColorImageResolution 72 -EncodeColorImages true "
    "-ColorImageFilter DCTEncode -ColorImageJPEGQuality 60 -DownsampleGrayImages true "
    "-GrayImageResolution 72 -EncodeGrayImages true -GrayImageFilter DCTEncode "
    "-GrayImageJPEGQuality 60 -DownsampleMonoImages true -MonoImageResolution 200 "
    "-EncodeMonoImages true -MonoImageFilter CCITTFaxEncode -RemoveDuplicateObjects true "
    "-RecompressStreams true -RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF "
    "true -RemoveThumbnails true -ObjectStreams true -SubsetFonts true -RemoveDuplicateStreams true "
    "-RecompressImagesLosslessly true -RemoveUnreferencedObjects true -ColorImageFilter JPXEncode "
    "-GrayImageFilter JPXEncode -ProcessAllDepths true -DownsampleLowQualityJPEG true -MRCColorScans true";

// Fields: name, initial value, alias text, flags, type, category, summary,
// help, choices, extra. Texts are shown to users exactly as written here.
const tagopt_def kOptionTable[] = {
    {"DownsampleMonoImages", "true", nullptr, 0, TAGOPT_BOOLEAN, 0, "Downsample monochrome images",
     "Enable/disables downsampling of monochrome images", nullptr, nullptr},
    {"MonoImageDownsampleType", "Average", nullptr, 0, TAGOPT_SINGLE, 0, "Downsampling filter for monochrome images",
     "Selects the type of filter to be used when downsampling monochrome images", "Average,Bicubic,Subsample", nullptr},
    {"MonoImageDownsampleThreshold", "1.5", nullptr, 0, TAGOPT_DOUBLE, 0, "Downsample threshold for monochrome images",
     "Sets downsample threshold for monochrome images. This is the ratio of imageresolution to output resolution above "
     "which downsampling is performed.",
     nullptr, nullptr},
    {"MonoImageFilter", "FlateEncode", nullptr, 0, TAGOPT_SINGLE, 0,
     "Selects downsample filter type for monochrome images.",
     "Specifies the compression filter to be used for monochrome images.",
     "CCITTFaxEncode,CCITTFax3Encode,FlateEncode,LZWEncode,RunLengthEncode", nullptr},
    {"MonoImageFlateLevel", "9", nullptr, 0, TAGOPT_INT, 1,
     "Selects compression level for monochrome FlateEncoded images.", nullptr, nullptr, nullptr},
    {"MonoImageResolution", "150.0", nullptr, 0, TAGOPT_DOUBLE, 0, "Resolution for monochrome images",
     "Specifies the resolution to which monochrome images are reduced.", nullptr, nullptr},
    {"EncodeMonoImages", "true", nullptr, 0, TAGOPT_BOOLEAN, 0, "Compress monochrome images",
     "Enables/disables compression of monochrome images using MonoImageFilter", nullptr, nullptr},
    {"DownsampleGrayImages", "true", nullptr, 0, TAGOPT_BOOLEAN, 1, "Downsample grayscale images",
     "Enable/disables downsampling of grayscale images", nullptr, nullptr},
    {"GrayImageDownsampleType", "Average", nullptr, 0, TAGOPT_SINGLE, 1,
     "Downsampling filter type for grayscale images",
     "Selects the type of filter to be used when downsampling color images", "Average,Bicubic,Subsample", nullptr},
    {"GrayImageDownsampleThreshold", "1.5", nullptr, 0, TAGOPT_DOUBLE, 1, "Downsample threshold for grayscale images",
     "Sets downsample threshold for grayscale images. This is the ratio of imageresolution to output resolution above "
     "which downsampling is performed.",
     nullptr, nullptr},
    {"GrayImageFilter", "FlateEncode", nullptr, 0, TAGOPT_SINGLE, 1,
     "Selects downsample filter type for grayscale images.",
     "Specifies the compression filter to be used for grayscale images.", "DCTEncode,FlateEncode,LZWEncode,JPXEncode",
     nullptr},
    {"GrayImageJPEGQuality", "80", nullptr, 0, TAGOPT_INT, 1, "Selects JPEG quality for grayscale DCTEncoded images.",
     nullptr, nullptr, nullptr},
    {"GrayImageJPXQuality", "80", nullptr, 0, TAGOPT_INT, 1,
     "Selects JPEG2000 quality for grayscale JPXEncoded images.", nullptr, nullptr, nullptr},
    {"GrayImageFlateLevel", "9", nullptr, 0, TAGOPT_INT, 1,
     "Selects compression level for grayscale FlateEncoded images.", nullptr, nullptr, nullptr},
    {"GrayImageResolution", "72.0", nullptr, 0, TAGOPT_DOUBLE, 1, "Resolution for grayscale images",
     "Specifies the resolution to which grayscale images are reduced.", nullptr, nullptr},
    {"EncodeGrayImages", "true", nullptr, 0, TAGOPT_BOOLEAN, 1, "Compress grayscale images",
     "Enables/disables compression of grayscale images using GrayImageFilter", nullptr, nullptr},
    {"DownsampleColorImages", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Downsample color images",
     "Enable/disables downsampling of color images", nullptr, nullptr},
    {"ColorImageDownsampleType", "Average", nullptr, 0, TAGOPT_SINGLE, 2, "Downsampling filter type for color images",
     "Selects the type of filter to be used when downsampling color images", "Average,Bicubic,Subsample", nullptr},
    {"ColorImageDownsampleThreshold", "1.5", nullptr, 0, TAGOPT_DOUBLE, 2, "Downsample threshold for color images",
     "Sets downsample threshold for color images. This is the ratio of imageresolution to output resolution above "
     "which downsampling is performed.",
     nullptr, nullptr},
    {"ColorImageFilter", "FlateEncode", nullptr, 0, TAGOPT_SINGLE, 2,
     "Selects downsample filter type for color images.",
     "Specifies the compression filter to be used for color images.", "DCTEncode,FlateEncode,LZWEncode,JPXEncode",
     nullptr},
    {"ColorImageJPEGQuality", "80", nullptr, 0, TAGOPT_INT, 2, "Selects JPEG Q-factor for color DCTEncoded images.",
     nullptr, nullptr, nullptr},
    {"ColorImageJPXQuality", "80", nullptr, 0, TAGOPT_INT, 2, "Selects JPEG2000 quality for color JPXEncoded images.",
     nullptr, nullptr, nullptr},
    {"ColorImageFlateLevel", "9", nullptr, 0, TAGOPT_INT, 1, "Selects compression level for color FlateEncoded images.",
     nullptr, nullptr, nullptr},
    {"ColorImageResolution", "72.0", nullptr, 0, TAGOPT_DOUBLE, 2, "Resolution for color images",
     "Specifies the resolution to which color images are reduced.", nullptr, nullptr},
    {"EncodeColorImages", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Compress color images",
     "Enables/disables compression of color images using ColorImageFilter", nullptr, nullptr},
    {"ColorTransform", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Enable/disables DCT color image transform",
     "Enable RGB->YCC color transformation when DCTEncoding images", nullptr, nullptr},
    {"ColorPredictor", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Enable/disables LZW/Flate predictor",
     "Enable predictor when using LZW and Flate compression", nullptr, nullptr},
    {"RemoveDuplicateObjects", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes duplicate image objects", nullptr,
     nullptr, nullptr},
    {"RecompressStreams", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Recompress data streams",
     "Enables/disables recompression of non-image data streams using FLATE", nullptr, nullptr},
    {"RecompressStreamsFlateLevel", "9", nullptr, 0, TAGOPT_INT, 1,
     "Selects compression level for RecompressStreams streams.", nullptr, nullptr, nullptr},
    {"RemovePieceInfo", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes Photoshop/Illustrator piece info", nullptr,
     nullptr, nullptr},
    {"RemoveThumbnails", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes Thumbnails",
     "Enables/disables removal of thumbnail images", nullptr, nullptr},
    {"RemoveMetadata", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes Metadata",
     "Enables/disables removal of meta-data", nullptr, nullptr},
    {"RemoveStructuredPDF", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes Tagged/Structured PDF", nullptr, nullptr,
     nullptr},
    {"RemoveBase14Fonts", "false", nullptr, 0, TAGOPT_BOOLEAN, 2,
     "Removes base 13 fonts (Helvetica, Times, Courier, Symbol, ZapfDingbats)", nullptr, nullptr, nullptr},
    {"RemoveAllFonts", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes all embedded fonts", nullptr, nullptr, nullptr},
    {"PreventGrowth", "true", nullptr, 0, TAGOPT_BOOLEAN, 2, "Will use original object if compressed object is larger",
     nullptr, nullptr, nullptr},
    {"StatusCallbacks", "0", nullptr, 0, TAGOPT_POINTER, 1, "Pointer to status callback struct.", nullptr, nullptr,
     nullptr},
    {"password", "", nullptr, TAGOPT_HIDDEN, TAGOPT_STRING, 3, "Password to open PDF", nullptr, nullptr, nullptr},
    {"encrypt", "false", nullptr, 0, TAGOPT_BOOLEAN, 3, "Enable/disable encryption of document", nullptr, nullptr,
     nullptr},
    {"ownerPass", "", nullptr, 0, TAGOPT_STRING, 3, "Set the document's owner password", nullptr, nullptr, nullptr},
    {"openPass", "", nullptr, 0, TAGOPT_STRING, 3, "Set the document's user password", nullptr, nullptr, nullptr},
    {"keyLength", "40", nullptr, 0, TAGOPT_SINGLE, 3,
     "Size of the encryption key (40 or 128, or 256 for AES), default is 40", nullptr, "40,128,256", nullptr},
    {"allowPrinting", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow printing of the document", nullptr, nullptr,
     nullptr},
    {"allowEditing", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow editing of the document", nullptr, nullptr, nullptr},
    {"allowCopying", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow copying of the document content", nullptr, nullptr,
     nullptr},
    {"allowNotes", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow adding annotations and notes", nullptr, nullptr,
     nullptr},
    {"allowFill", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow form filling and signing (available for 128bit only)",
     nullptr, nullptr, nullptr},
    {"allowAccess", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow Accessibility (available for 128bit only)", nullptr,
     nullptr, nullptr},
    {"allowAssem", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow Document Assembly (available for 128bit only)",
     nullptr, nullptr, nullptr},
    {"allowHQPrint", "true", nullptr, 0, TAGOPT_BOOLEAN, 3, "Allow High Quality Printing (available for 128bit only)",
     nullptr, nullptr, nullptr},
    {"o", "out.pdf", nullptr, 0, TAGOPT_STRING, 3, "Set output filename", nullptr, nullptr, nullptr},
    {"v", "false", nullptr, 0, TAGOPT_BOOLEAN, 3, "Print verbose information messages", nullptr, nullptr, nullptr},
    {"h", "", "-help usage", 0, TAGOPT_ALIAS, 3, "Print this help message", nullptr, nullptr, nullptr},
    {"help", "", nullptr, 0, TAGOPT_STRING, 3, "Display help on usage or a specific command",
     "The help option can be used to display a general help messagefor the program usage (-help usage) or can display "
     "a detailedhelp message on a specific option (-help <option>)",
     nullptr, nullptr},
    {"screen", "", kScreenPreset, 0, TAGOPT_ALIAS, 4, "screen setting", nullptr, nullptr, nullptr},
    {"minsize", "", kMinsizePreset, 0, TAGOPT_ALIAS, 4, "minimize file size setting", nullptr, nullptr, nullptr},
    // Options beyond the original table; their initial values keep the
    // original behaviour.
    {"ObjectStreams", "auto", nullptr, 0, TAGOPT_SINGLE, 2, "Write objects into compressed object streams",
     "Writes objects that are not streams into Flate-compressed object streams and the cross-reference as a "
     "cross-reference stream (PDF 1.5); false writes a classic cross-reference table; auto (the default) writes object "
     "streams when the input has any",
     "auto,true,false,1,0", nullptr},
    {"report", "", nullptr, 0, TAGOPT_STRING, 3, "Write a JSON report of the run to this file",
     "Writes a JSON report when the run ends, also when it fails: input and output sizes, the result code, the time "
     "taken, and what was done with every image and by cleanup and duplicate removal. A file name ending in .html "
     "gives one self-contained web page instead: the totals, before and after thumbnails of every page and a sortable "
     "table of the images with their SSIM",
     nullptr, nullptr},
    {"ImageSSIMFloor", "0", nullptr, 0, TAGOPT_DOUBLE, 3,
     "Lowest SSIM accepted for a JPEG or JPEG 2000 image (0 = off)",
     "Every DCT or JPEG 2000 encode is decoded again and compared with the samples that went in (SSIM, 1 = identical). "
     "An image under this value is encoded again at a higher quality (JPEG up to 95, JPEG 2000 with a larger byte "
     "budget), at most three times; if it is still under, it is written losslessly when that is smaller than the "
     "input's stream, otherwise the input's image is kept",
     nullptr, nullptr},
    {"ImageSSIMTarget", "0", nullptr, 0, TAGOPT_DOUBLE, 3,
     "SSIM that the lowest JPEG or JPEG 2000 quality must reach (0 = off)",
     "Searches, by bisection in at most five encodes, for the lowest quality from 5 up to the image class's JPEG or "
     "JPEG 2000 quality setting whose SSIM reaches this value; the quality setting stays the upper bound",
     nullptr, nullptr},
    {"RemoveDuplicateStreams", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes duplicate streams that are not images",
     "Stores streams that are not images (ICC profiles, font programs, CMaps, functions, forms) once when their "
     "decoded data and their dictionaries are equal; every reference names the kept object",
     nullptr, nullptr},
    {"RemoveUnreferencedObjects", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Removes objects nothing refers to",
     "Leaves out the objects that nothing in the document refers to, as reached from the trailer (catalog, document "
     "information) through every reference; nothing is left out when a page cannot be reached that way",
     nullptr, nullptr},
    {"RecompressImagesLosslessly", "false", nullptr, 0, TAGOPT_BOOLEAN, 2,
     "Recompresses copied images without changing them",
     "Rewrites images that are otherwise copied without changing one decoded sample: Flate, LZW, RunLength and "
     "unfiltered images are deflated with the PNG predictor that gives the fewest bytes, JPEG images get optimised "
     "Huffman tables; the new stream is kept only when smaller",
     nullptr, nullptr},
    {"ProcessAllDepths", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Processes 2-, 4- and 16-bit images",
     "Expands 2- and 4-bit images to 8 bits and reduces 16-bit images to 8 bits when they are downsampled or "
     "re-encoded; Indexed images keep their palette",
     nullptr, nullptr},
    {"DownsampleLowQualityJPEG", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Downsamples JPEG images of low quality",
     "Applies the rule that keeps JPEG images whose quality is already at most the quality setting only to images that "
     "are not downsampled",
     nullptr, nullptr},
    {"lossless", "", kLosslessPreset, 0, TAGOPT_ALIAS, 4, "smallest file without changing any page setting",
     "Sets: -DownsampleColorImages false -EncodeColorImages false -DownsampleGrayImages false -EncodeGrayImages false "
     "-DownsampleMonoImages false -EncodeMonoImages false -RemoveDuplicateObjects true -RecompressStreams true "
     "-RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true -ObjectStreams true "
     "-SubsetFonts true -RemoveDuplicateStreams true -RecompressImagesLosslessly true -RemoveUnreferencedObjects true",
     nullptr, nullptr},
    {"smallest", "", kSmallestPreset, 0, TAGOPT_ALIAS, 4, "smallest file setting",
     "Sets: -DownsampleColorImages true -ColorImageResolution 72 -EncodeColorImages true -ColorImageFilter DCTEncode "
     "-ColorImageJPEGQuality 60 -DownsampleGrayImages true -GrayImageResolution 72 -EncodeGrayImages true "
     "-GrayImageFilter DCTEncode -GrayImageJPEGQuality 60 -DownsampleMonoImages true -MonoImageResolution 200 "
     "-EncodeMonoImages true -MonoImageFilter CCITTFaxEncode -RemoveDuplicateObjects true -RecompressStreams true "
     "-RemoveMetadata true -RemovePieceInfo true -RemoveStructuredPDF true -RemoveThumbnails true -ObjectStreams true "
     "-SubsetFonts true -RemoveDuplicateStreams true -RecompressImagesLosslessly true -RemoveUnreferencedObjects true "
     "-ColorImageFilter JPXEncode -GrayImageFilter JPXEncode -ProcessAllDepths true -DownsampleLowQualityJPEG true "
     "-MRCColorScans true",
     nullptr, nullptr},
    {"SubsetFonts", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Subset embedded TrueType, OpenType and CFF fonts",
     "Cuts embedded TrueType, OpenType and CFF font programs down to the glyphs the document draws, keeping glyph ids, "
     "and stores identical font programs once; Type 1 and Type 3 fonts, form field fonts and fonts whose use cannot be "
     "fully known stay whole",
     nullptr, nullptr},
    {"MRCColorScans", "false", nullptr, 0, TAGOPT_BOOLEAN, 2, "Splits colour scans into a text mask and colour layers",
     "Splits colour and gray page scans (an 8-bit gray or RGB image without masks, drawn once over at least 80% of a "
     "page at 150 dpi or more) into a 1-bit text mask at the scan's resolution, coded with CCITT Group 4, and a "
     "background and foreground downsampled and coded as the image's class says; a scan that is mostly photo, or whose "
     "text mask covers too little or too much of it, takes the normal image path",
     nullptr, nullptr},
    {"Threads", "0", nullptr, 0, TAGOPT_INT, 1, "Number of threads that process images and streams (0: one per core)",
     "Decodes, resamples and encodes images, and compresses streams, on this many threads while one thread writes "
     "the file in order; the output is the same for every number; 1 does all the work on one thread",
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Returns the address of the first row of kOptionTable. The table is a static array with a fixed
// address, so every call yields the same pointer. Callers find the end by walking until a row's
// name is null; the all-null row closes the table after the 71 option rows. OsselGuarded receives
// a null table pointer of the same type as the lambda's result. extern "C" keeps the exported name
// unmangled for C callers.
extern "C" OSSEL_API const tagopt_def *ossel_get_opts(void) {
    return OsselGuarded(static_cast<const tagopt_def *>(nullptr), [] { return &kOptionTable[0]; });
}

// Both the value handed to OsselGuarded and the lambda's result are 111, so the function gives 111
// whichever of the two OsselGuarded returns. The VersionIs111 test pins this number.
extern "C" OSSEL_API int ossel_get_version(void) {
    return OsselGuarded(111, [] { return 111; });
}
