/*
 * Collects image, font, note and warning records and writes them as hand-built JSON. The maps keep
 * images and fonts in ascending object order, while notes and warnings stay in the order added.
 * Every string goes through Quote, which first makes it valid UTF-8, and numbers that are not
 * finite become null.
 */
#include "run_report.h"

#include <cmath>
#include <cstdio>

#include "compression_codes.h"

namespace {

// A JSON string literal: quotes, backslashes and control characters escaped;
// bytes that are not valid UTF-8 (file names may hold any bytes) become
// U+FFFD so the document stays valid.
std::string Quote(const std::string &raw) {
    const std::string text = ReportValidUtf8(raw);
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Bytes at 0x80 and above pass through unchanged, since ReportValidUtf8 has already made
        // them well-formed and JSON allows raw UTF-8.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string Number(double value, int decimals = 2) {
    // NaN and infinity have no JSON form, so they are written as null.
    if (!std::isfinite(value)) {
        return "null";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

} // namespace

std::string ReportValidUtf8(const std::string &text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    // Each step copies one ASCII byte or one whole well-formed sequence, or replaces one bad byte
    // with U+FFFD and moves on by one byte. A cut-off sequence therefore costs one replacement per
    // byte, because its continuation bytes match no lead range.
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        size_t len = 0;
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence; 0xC0 and 0xC1 could only
        // give overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
        }
        // The first two bytes are enough to reject overlong forms, UTF-16 surrogates and values
        // past U+10FFFF. For example, E0 80 80 gives v = 0, and ED A0 80 gives v = 0xD800; both
        // are refused.
        if (ok && len == 3) {
            const unsigned v = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6);
            ok = v >= 0x800 && !(v >= 0xD800 && v <= 0xDFFF);
        } else if (ok && len == 4) {
            const unsigned v = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12);
            ok = v >= 0x10000 && v <= 0x10FFFF;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// FindImage and FindFont never create a record, unlike Image and Font, so lookups leave the report
// unchanged.
const ImageReport *RunReport::FindImage(int32_t num) const {
    const auto it = images_.find(num);
    return it == images_.end() ? nullptr : &it->second;
}

const FontReport *RunReport::FindFont(int32_t num) const {
    const auto it = fonts_.find(num);
    return it == fonts_.end() ? nullptr : &it->second;
}

void RunReport::Note(const std::string &step, int32_t object, const std::string &detail) {
    notes_.push_back(ReportNote{step, object, detail});
}

void RunReport::Warn(const std::string &text) {
    std::string line = text;
    // Only trailing CR and LF are stripped, so "text\r\n" is kept as "text", while line ends
    // inside the text stay.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    warnings_.push_back(line);
}

std::string RunReport::Json(const std::string &input, const std::string &output, int64_t inputBytes,
                            int64_t outputBytes, int result, double seconds) const {
    std::string j = "{\n";
    j += "  \"input\": " + Quote(input) + ",\n";
    j += "  \"output\": " + Quote(output) + ",\n";
    j += "  \"input_bytes\": " + std::to_string(inputBytes) + ",\n";
    j += "  \"output_bytes\": " + std::to_string(outputBytes) + ",\n";
    j += "  \"result\": " + std::to_string(result) + ",\n";
    j += "  \"seconds\": " + Number(seconds, 3) + ",\n";
    j += "  \"warnings\": [";
    for (size_t i = 0; i < warnings_.size(); ++i) {
        // Warnings keep the order they were added, duplicates included.
        j += (i ? ", " : "") + Quote(warnings_[i]);
    }
    j += "],\n";
    j += "  \"images\": [";
    bool first = true;
    for (const auto &[num, im] : images_) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "    {\"object\": " + std::to_string(num);
        // An image that is never drawn keeps its -1 resolutions and is shown as -1.00.
        j += ", \"dpi\": [" + Number(im.horizontalDpi) + ", " + Number(im.verticalDpi) + "]";
        j += ", \"class\": " + Quote(im.imageClass);
        j += ", \"decision\": " + Quote(im.decision);
        if (!im.reason.empty()) {
            j += ", \"reason\": " + Quote(im.reason);
        }
        j += ", \"old_filter\": " + Quote(CompressionReportName(im.oldFilter));
        j += ", \"new_filter\": " + Quote(CompressionReportName(im.newFilter));
        j += ", \"old_size\": [" + std::to_string(im.width) + ", " + std::to_string(im.height) + "]";
        j += ", \"new_size\": [" + std::to_string(im.newWidth) + ", " + std::to_string(im.newHeight) + "]";
        j += ", \"old_bytes\": " + std::to_string(im.oldBytes);
        j += ", \"new_bytes\": " + std::to_string(im.newBytes);
        if (!im.lossless.empty()) {
            j += ", \"lossless\": " + Quote(im.lossless);
        }
        j += ", \"page\": " + std::to_string(im.page);
        // An ssim below -0.5, that is the -1 default, is written as null rather than -1.0000.
        j += ", \"ssim\": " + (im.ssim < -0.5 ? std::string("null") : Number(im.ssim, 4));
        if (im.quality > 0) {
            j += ", \"quality\": " + std::to_string(im.quality);
        }
        if (!im.qualityNote.empty()) {
            j += ", \"quality_note\": " + Quote(im.qualityNote);
        }
        if (!im.layers.empty()) {
            j += ", \"layers\": {";
            for (size_t i = 0; i < im.layers.size(); ++i)
                j += (i ? ", " : "") + Quote(im.layers[i].first) + ": " + std::to_string(im.layers[i].second);
            j += "}";
        }
        j += "}";
    }
    // An empty list closes on the same line as "[]"; a filled one closes on its own indented line.
    j += first ? "],\n" : "\n  ],\n";
    // Notes are picked by step name, so a note with any other step appears in neither list.
    for (const char *step : {"cleanup", "duplicates"}) {
        j += std::string("  \"") + step + "\": [";
        bool any = false;
        for (const ReportNote &n : notes_) {
            if (n.step != step) {
                continue;
            }
            j += any ? ",\n" : "\n";
            any = true;
            j += "    {\"object\": " + std::to_string(n.object) + ", \"detail\": " + Quote(n.detail) + "}";
        }
        j += any ? "\n  ]" : "]";
        // The comma after the duplicates list is written only when the fonts list follows, so the
        // last member of the object has no trailing comma.
        j += std::string(step) == "cleanup" || !fonts_.empty() ? ",\n" : "\n";
    }
    // Font programs appear only in runs that looked at them.
    if (!fonts_.empty()) {
        j += "  \"fonts\": [";
        bool firstFont = true;
        for (const auto &[num, f] : fonts_) {
            j += firstFont ? "\n" : ",\n";
            firstFont = false;
            j += "    {\"object\": " + std::to_string(num) + ", \"name\": " + Quote(f.name);
            j += ", \"kind\": " + Quote(f.kind) + ", \"decision\": " + Quote(f.decision);
            if (!f.reason.empty()) {
                j += ", \"reason\": " + Quote(f.reason);
            }
            if (f.mergedInto > 0) {
                j += ", \"merged_into\": " + std::to_string(f.mergedInto);
            }
            j += ", \"old_bytes\": " + std::to_string(f.oldBytes);
            j += ", \"new_bytes\": " + std::to_string(f.newBytes) + "}";
        }
        j += "\n  ]\n";
    }
    j += "}\n";
    return j;
}
