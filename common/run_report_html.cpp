// The HTML form of the run report: one page that needs nothing but itself.
#include "run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "compression_codes.h"

namespace {

// Text for HTML content and attribute values.
std::string Escape(const std::string &raw) {
    // ReportValidUtf8 runs before escaping, so the five escapes and the control-character rule
    // below apply to its result.
    const std::string text = ReportValidUtf8(raw);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // The unsigned cast keeps bytes of 0x80 and above, such as UTF-8 lead and continuation
            // bytes, from reading as negative and turning into spaces. Only bytes below 0x20 other
            // than newline and tab become a space, so "a\rb" comes out as "a b".
            out += (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') ? ' ' : c;
            break;
        }
    }
    return out;
}

std::string Fixed(double value, int decimals) {
    // A NaN or infinite value gives the empty string, which Cell shows as a blank cell that the
    // page script sorts last.
    if (!std::isfinite(value)) {
        return "";
    }
    char buf[64];
    // The precision comes from the decimals argument, so Fixed(0.98765, 4) gives "0.9877" and
    // Fixed(2.5, 1) gives "2.5".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Bytes with thousands separators ("1 234 567").
std::string Grouped(int64_t value) {
    // The digits are grouped without the sign, and the sign is put back at the end, so -1234
    // becomes "-1 234".
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it. For
        // "1234567" (7 digits) that is before i = 1 and i = 4, giving "1 234 567". The separator
        // is U+202F, a narrow no-break space.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += "\u202f";
        }
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

// One cell: the shown text and the value it sorts by (numbers sort as
// numbers; an empty sort value sorts last).
std::string Cell(const std::string &shown, const std::string &sortValue, const char *cls = nullptr) {
    std::string td = "<td";
    if (cls) {
        td += std::string(" class=\"") + cls + "\"";
    }
    // The sort value goes in data-v, where the page script reads it. Both values are escaped
    // because data-v is an attribute and the shown text is content.
    td += " data-v=\"" + Escape(sortValue) + "\">" + Escape(shown) + "</td>";
    return td;
}

std::string NumberCell(double value, int decimals, bool known) {
    // The shown text is rounded to decimals, but the sort value keeps 6 decimals, so rows sort
    // more finely than they display. An unknown value gives an empty cell, which sorts last.
    return known ? Cell(Fixed(value, decimals), Fixed(value, 6), "num") : Cell("", "", "num");
}

std::string BytesCell(int64_t value, bool known) {
    // The sort value is the plain digits because the grouped text would stop the script's
    // parseFloat at the first U+202F. For example, "1 234 567" would parse as 1.
    return known ? Cell(Grouped(value), std::to_string(value), "num") : Cell("", "", "num");
}

// The stylesheet is inlined. The aria-sort rules draw the arrow that the script sets on the sorted
// header, and .low marks an SSIM below 0.9.
constexpr const char *kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.5em;margin:0 0 .5em}h2{font-size:1.2em;margin:1.5em 0 .5em}
table{border-collapse:collapse;background:#fff}
td,th{border:1px solid #ccc;padding:.25em .5em;text-align:left;vertical-align:top}
.totals th{background:#f0f0f0;font-weight:600}
td.num{text-align:right;font-variant-numeric:tabular-nums}
#images th{background:#e8eef6;cursor:pointer;user-select:none;white-space:nowrap}
#images th[aria-sort=ascending]::after{content:" \25B2"}#images th[aria-sort=descending]::after{content:" \25BC"}
#images tbody tr:nth-child(even){background:#f6f6f6}
.low{color:#b00;font-weight:600}
.pages{display:flex;flex-wrap:wrap;gap:1em}
figure.page{margin:0;padding:.5em;background:#fff;border:1px solid #ccc}
figure.page figcaption{font-weight:600;margin-bottom:.25em}
figure.page .pair{display:flex;gap:.5em}
figure.page .pair div{display:flex;flex-direction:column;align-items:center;font-size:12px;color:#555}
figure.page img{border:1px solid #999;max-width:200px;max-height:200px}
.missing{display:inline-block;padding:2em 1em;border:1px dashed #999;color:#999}
)";

// The script sorts the images table when a header is clicked, using each cell's data-v. Columns
// marked data-type "num" compare with parseFloat and the others with localeCompare. Empty values
// go last in both directions. The first click on a column sorts descending, and later clicks
// toggle. A hash like "#sort=ssim-asc" sorts by the column whose data-key matches when the page
// loads.
constexpr const char *kScript = R"(
(function(){
  var table=document.getElementById('images');
  if(!table)return;
  var heads=table.tHead.rows[0].cells, body=table.tBodies[0];
  function value(row,i){var v=row.cells[i].getAttribute('data-v');return v;}
  function sortBy(i,dir){
    var numeric=heads[i].getAttribute('data-type')==='num';
    var rows=Array.prototype.slice.call(body.rows);
    rows.sort(function(a,b){
      var x=value(a,i),y=value(b,i);
      if(x===''&&y==='')return 0;if(x==='')return 1;if(y==='')return -1;
      var d=numeric?(parseFloat(x)-parseFloat(y)):x.localeCompare(y);
      return dir==='asc'?d:-d;
    });
    rows.forEach(function(r){body.appendChild(r);});
    for(var k=0;k<heads.length;k++)heads[k].removeAttribute('aria-sort');
    heads[i].setAttribute('aria-sort',dir==='asc'?'ascending':'descending');
  }
  Array.prototype.forEach.call(heads,function(th,i){
    th.addEventListener('click',function(){
      sortBy(i,th.getAttribute('aria-sort')==='descending'?'asc':'desc');
    });
  });
  var m=/^#sort=([a-z_]+)-(asc|desc)$/.exec(location.hash);
  if(m){for(var i=0;i<heads.length;i++)if(heads[i].getAttribute('data-key')===m[1])sortBy(i,m[2]);}
})();
)";

} // namespace

std::string RunReport::Html(const std::string &input, const std::string &output, int64_t inputBytes,
                            int64_t outputBytes, int result, double seconds,
                            const std::vector<PageThumbnails> &pages) const {
    std::string h;
    h.reserve(8192);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>PDF optimization report: " + Escape(input) + "</title>\n";
    h += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    h += "<h1>PDF optimization report</h1>\n";

    // Totals.
    int processed = 0;
    int64_t imageBytesBefore = 0, imageBytesAfter = 0;
    // The start value of 2 is above any SSIM this code accepts (at most 1), so the "<= 1.0" test
    // below tells whether any image supplied one. Values below -0.5 count as no SSIM, the same
    // test the images table uses.
    double lowestSsim = 2;
    for (const auto &[num, im] : images_) {
        // Only processed images with both byte counts known (not negative) enter the totals.
        if (im.decision == "processed" && im.oldBytes >= 0 && im.newBytes >= 0) {
            ++processed;
            imageBytesBefore += im.oldBytes;
            imageBytesAfter += im.newBytes;
            if (im.ssim >= -0.5 && im.ssim < lowestSsim) {
                lowestSsim = im.ssim;
            }
        }
    }
    // The row helper escapes both the name and the value, so file paths with "<" or "&" are shown
    // as text.
    auto row = [&h](const std::string &name, const std::string &value) {
        h += "<tr><th>" + Escape(name) + "</th><td>" + Escape(value) + "</td></tr>\n";
    };
    h += "<table class=\"totals\" id=\"totals\">\n";
    row("Input", input);
    row("Output", output);
    row("Input size", Grouped(inputBytes) + " bytes");
    row("Output size", result == 0 ? Grouped(outputBytes) + " bytes" : "no output");
    // The check on inputBytes guards the division. For example, 1000 bytes in and 750 out gives
    // "0.750 (25.0% saved)".
    if (result == 0 && inputBytes > 0) {
        row("Size ratio", Fixed(static_cast<double>(outputBytes) / static_cast<double>(inputBytes), 3) + " (" +
                              Fixed(100.0 * (inputBytes - outputBytes) / static_cast<double>(inputBytes), 1) +
                              "% saved)");
    }
    row("Result", result == 0 ? "written" : "failed with code " + std::to_string(result));
    row("Time", Fixed(seconds, 2) + " s");
    row("Images", std::to_string(images_.size()) + " listed, " + std::to_string(processed) + " written anew");
    if (processed > 0) {
        row("Image bytes (written anew)", Grouped(imageBytesBefore) + " \u2192 " + Grouped(imageBytesAfter));
    }
    if (lowestSsim <= 1.0) {
        row("Lowest SSIM", Fixed(lowestSsim, 4));
    }
    h += "</table>\n";

    // Images.
    h += "<h2>Images</h2>\n";
    h += "<table id=\"images\">\n<thead><tr>";
    struct Column {
        const char *key, *title;
        bool numeric;
    };
    // The column order must match the order in which cells are appended for each row. Each key is
    // the data-key that a "#sort=" hash names, and keys use only lower-case letters and
    // underscores, as the script's pattern requires. "numeric" sets the data-type that picks
    // number sorting.
    static const Column kColumns[] = {
        {"object", "Object", true},
        {"page", "Page", true},
        {"dpi_before", "DPI before", true},
        {"dpi_after", "DPI after", true},
        {"filter_before", "Filter before", false},
        {"filter_after", "Filter after", false},
        {"bytes_before", "Bytes before", true},
        {"bytes_after", "Bytes after", true},
        {"saved", "Bytes saved", true},
        {"ssim", "SSIM", true},
        {"decision", "Decision", false},
        {"reason", "Reason", false},
    };
    for (const Column &c : kColumns) {
        h += std::string("<th data-key=\"") + c.key + "\" data-type=\"" + (c.numeric ? "num" : "text") + "\">" +
             c.title + "</th>";
    }
    h += "</tr></thead>\n<tbody>\n";
    for (const auto &[num, im] : images_) {
        const bool written = im.decision == "processed" && im.newBytes >= 0;
        // The smaller of the two axes' DPI is used. Zero or below means the image was not found
        // drawn, and both DPI cells are then blank.
        const double dpi = std::min(im.horizontalDpi, im.verticalDpi);
        const bool drawn = dpi > 0;
        double dpiAfter = dpi;
        // For a written image, the DPI after scales by the new pixel size over the old. For
        // example, 300 dpi with a width going from 2400 to 1200 gives 150. An image that was not
        // written keeps its DPI.
        if (written && im.width > 0 && im.height > 0 && im.newWidth > 0) {
            dpiAfter = std::min(im.horizontalDpi * im.newWidth / im.width, im.verticalDpi * im.newHeight / im.height);
        }
        h += "<tr>";
        h += Cell(std::to_string(num), std::to_string(num), "num");
        h += im.page > 0 ? Cell(std::to_string(im.page), std::to_string(im.page), "num") : Cell("", "", "num");
        h += NumberCell(dpi, 1, drawn);
        h += NumberCell(dpiAfter, 1, drawn);
        const std::string before = CompressionReportName(im.oldFilter);
        // An image that was not written shows its old filter in both columns.
        const std::string after = written ? CompressionReportName(im.newFilter) : before;
        h += Cell(before, before);
        h += Cell(after, after);
        h += BytesCell(im.oldBytes, im.oldBytes >= 0);
        // Falling back to the old size makes "Bytes saved" 0 for images left as they were. For an
        // image that grew, it is negative.
        const int64_t bytesAfter = written ? im.newBytes : im.oldBytes;
        h += BytesCell(bytesAfter, bytesAfter >= 0);
        h += BytesCell(im.oldBytes - bytesAfter, im.oldBytes >= 0 && bytesAfter >= 0);
        // Values below -0.5 mean no SSIM, and the cell is left blank. Values below 0.9 get the
        // "low" style.
        h += im.ssim >= -0.5 ? Cell(Fixed(im.ssim, 4), Fixed(im.ssim, 6), im.ssim < 0.9 ? "num low" : "num")
                             : Cell("", "", "num");
        h += Cell(im.decision, im.decision);
        std::string reason = im.reason;
        // The parts are joined with "; ". A reason "downsampled" with quality 75 and a note gives
        // "downsampled; quality 75; " followed by the note.
        if (im.quality > 0) {
            reason += (reason.empty() ? "" : "; ") + std::string("quality ") + std::to_string(im.quality);
        }
        if (!im.qualityNote.empty()) {
            reason += (reason.empty() ? "" : "; ") + im.qualityNote;
        }
        h += Cell(reason, reason);
        h += "</tr>\n";
    }
    h += "</tbody>\n</table>\n";
    // Pages.
    h += "<h2>Pages</h2>\n<div class=\"pages\" id=\"pages\">\n";
    // Pages are numbered from 1 by their position in pages. That number also forms the figure id,
    // for example "page-3".
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        h += "<figure class=\"page\" id=\"page-" + n + "\"><figcaption>Page " + n + "</figcaption><div class=\"pair\">";
        // Each page shows two panes, "before" and "after", each pointing at its own URI. An empty
        // URI gives a dashed "not rendered" placeholder instead of an image.
        for (const auto &[label, uri] : {std::pair{"before", &pages[i].before}, std::pair{"after", &pages[i].after}}) {
            h += "<div>";
            if (uri->empty()) {
                h += std::string("<span class=\"missing ") + label + "\">not rendered</span>";
            } else {
                // The URI is escaped because it sits inside the src attribute. The label and
                // number are fixed words and digits.
                h += std::string("<img class=\"") + label + "\" alt=\"page " + n + " " + label + "\" src=\"" +
                     Escape(*uri) + "\">";
            }
            h += std::string("<span>") + label + "</span></div>";
        }
        h += "</div></figure>\n";
    }
    if (pages.empty()) {
        h += "<p>No page was rendered.</p>\n";
    }
    h += "</div>\n";

    // The notes section appears only when notes were recorded. Each note is written with its step,
    // object number and detail.
    if (!notes_.empty()) {
        h += "<h2>Cleanup and duplicates</h2>\n<ul id=\"notes\">\n";
        for (const ReportNote &n : notes_) {
            h += "<li>" + Escape(n.step) + ", object " + std::to_string(n.object) + ": " + Escape(n.detail) + "</li>\n";
        }
        h += "</ul>\n";
    }
    // The script goes last in the body, so the images table it looks up by id has already been
    // parsed when it runs.
    h += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
    return h;
}
