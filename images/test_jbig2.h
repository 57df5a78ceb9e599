// Test helper: small JBIG2 streams in the embedded form a PDF holds, put
// together segment by segment.
#pragma once

#include <cstdint>
#include <string>

namespace jbig2test {

inline void Put32(std::string &s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
}

// A segment header (no referred-to segments, page 1) and its data.
inline std::string Segment(uint32_t number, int type, const std::string &data) {
    std::string s;
    Put32(s, number);
    s += static_cast<char>(type);
    s += '\0';                 // no referred-to segments
    s += static_cast<char>(1); // page 1
    Put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

inline std::string PageInfo(uint32_t width, uint32_t height) {
    std::string d;
    Put32(d, width);
    Put32(d, height);
    Put32(d, 0); // resolutions unknown
    Put32(d, 0);
    d += '\0';                 // page flags: default pixel 0, combination OR
    d += std::string(2, '\0'); // not striped
    return Segment(0, 48, d);
}

// An immediate lossless generic region at (0, 0). mmr: `coded` is CCITT
// Group 4 data; otherwise arithmetic-coded data for template 0 with the
// usual adaptive pixels.
inline std::string GenericRegion(uint32_t width, uint32_t height, bool mmr, const std::string &coded) {
    std::string d;
    Put32(d, width);
    Put32(d, height);
    Put32(d, 0);
    Put32(d, 0);
    d += '\0'; // combination OR
    d += static_cast<char>(mmr ? 1 : 0);
    if (!mmr) {
        const signed char at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
        d.append(reinterpret_cast<const char *>(at), sizeof at);
    }
    return Segment(1, 38, d + coded);
}

inline std::string EndOfPage() { return Segment(2, 49, ""); }

// 8 x 2 pixels, both rows black in columns 2 to 5 (0x3C when 1 is black),
// as Group 4 codes followed by the end-of-block mark:
// row 1: horizontal mode, white 2, black 4, then V0; row 2: V0 V0 V0.
inline std::string TwoRowsMmr() {
    // 001 0111 011 1 | 1 1 1 | 000000000001 000000000001 | pad
    return std::string("\x2E\xFC\x00\x40\x04", 5);
}

} // namespace jbig2test
