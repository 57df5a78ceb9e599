// Small helpers shared by the library's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sealkit::test {

// Reads pairs of digits; an odd trailing digit is dropped, and a pair that is not hex makes
// std::stoi throw.
inline std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const uint8_t *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

inline std::string ToHex(const std::vector<uint8_t> &v) { return ToHex(v.data(), v.size()); }

// Deterministic bytes that differ from block to block.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    // The seed is mixed once, then each byte takes bits 16 to 23 of the next step of the
    // recurrence; the same n and seed always give the same bytes.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

} // namespace sealkit::test
