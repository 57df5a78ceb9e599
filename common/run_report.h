// RunReport: what one optimization did, collected while it runs and written
// as JSON at the end when the caller asked for a report (option "report").
// The survey and the plan record every image; the image path and the writer
// record what became of it; cleanup and duplicate removal record what they
// dropped or merged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ImageReport {
    double horizontalDpi = -1.0; // lowest placement resolution, -1 when never drawn
    double verticalDpi = -1.0;
    std::string imageClass; // "mono", "gray" or "color"
    // "copied" (left as it is), "processed" (written anew), "kept because
    // larger" (the new object was not smaller), "kept input" (no encode
    // reached the SSIM floor and the lossless one was not smaller),
    // "refused" (the image path could not process it), "rewritten
    // losslessly" (same samples, fewer bytes; see lossless); reason says why
    // where there is one.
    std::string decision = "copied";
    std::string reason;
    int32_t oldFilter = 0; // compression codes; 0 unknown or none
    int32_t newFilter = 0;
    int32_t width = 0, height = 0;       // pixels in the input
    int32_t newWidth = 0, newHeight = 0; // pixels written (processed only)
    int64_t oldBytes = -1;               // stream bytes in the input
    int64_t newBytes = -1;               // stream bytes written (processed only)
    std::string lossless;                // how the samples were stored anew without change; empty if not
    int32_t page = 0;                    // first page that draws it; 0 unknown
    // Lossy encodes (DCT, JPX): SSIM of the chosen encode against the
    // samples that went in (-1 unmeasured), its quality setting, and how
    // the quality was chosen when a target or floor changed it.
    double ssim = -1.0;
    int32_t quality = 0;
    std::string qualityNote;
    // Mixed raster content: stream bytes of each layer written, by name.
    std::vector<std::pair<std::string, int64_t>> layers;
};

struct ReportNote {
    std::string step;   // "cleanup" or "duplicates"
    int32_t object = 0; // object number concerned
    std::string detail; // what was done
};

// Before and after thumbnails of one page, as data: URIs ("" when the page
// could not be rendered).
struct PageThumbnails {
    std::string before;
    std::string after;
};

struct FontReport {
    std::string name; // /BaseFont of a font using the program
    std::string kind; // "TrueType", "OpenType", "CFF", "CID CFF", "Type 1", ...
    // "subset", "kept whole" (reason says why), "merged" (into object
    // mergedInto, an identical program).
    std::string decision = "kept whole";
    std::string reason;
    int32_t mergedInto = 0;
    int64_t oldBytes = -1; // decoded program bytes in the input
    int64_t newBytes = -1; // decoded program bytes written (subset only)
};

struct RunReport {
public:
    // The record of the font program in object num, made on first use.
    FontReport &Font(int32_t num) { return fonts_[num]; }
    const FontReport *FindFont(int32_t num) const;
    // The record of image object num, made on first use.
    ImageReport &Image(int32_t num) { return images_[num]; }
    const ImageReport *FindImage(int32_t num) const;
    void Note(const std::string &step, int32_t object, const std::string &detail);
    // A warning about the whole run (its line end is dropped).
    void Warn(const std::string &text);

    // The whole report as one JSON document.
    std::string Json(const std::string &input, const std::string &output, int64_t inputBytes, int64_t outputBytes,
                     int result, double seconds) const;

    // The whole report as one self-contained HTML page (inline style and
    // script, images as data: URIs, nothing fetched): the totals, the
    // thumbnail pair of every page, and the image table, sortable by any
    // column (also on load, by a fragment "#sort=<column>-asc|desc" with
    // the column keys of the table's data-key attributes).
    std::string Html(const std::string &input, const std::string &output, int64_t inputBytes, int64_t outputBytes,
                     int result, double seconds, const std::vector<PageThumbnails> &pages) const;

private:
    std::map<int32_t, ImageReport> images_;
    std::vector<ReportNote> notes_;
    std::vector<std::string> warnings_;
    std::map<int32_t, FontReport> fonts_;
};

// text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD.
std::string ReportValidUtf8(const std::string &text);
