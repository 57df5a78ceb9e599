// Synthetic page scans for the tests: paper with a coloured tint and noise,
// lines of letter-like strokes in given colours, a photo-like region, all
// softened like a scanner's optics soften them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mrctest {

struct Rgb {
    int r, g, b;
};

struct Rect {
    int x, y, w, h;
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct ScanSpec {
    int width = 1200;
    int height = 1500;
    int components = 3;
    Rgb paper{236, 228, 200};     // tinted paper
    std::vector<Rgb> inks;        // one colour per text line, cycled; empty: no text
    Rect text{80, 80, 1040, 800}; // where the text lines go
    bool photo = false;           // a photo-like region at photoArea
    Rect photoArea{150, 950, 900, 480};
    Rect block{0, 0, 0, 0}; // ink stripes 3 px apart, a dense pattern (w = 0: none)
    unsigned seed = 1;
};

// The scan and, per pixel, whether a stroke was drawn there.
struct Scan {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> samples;
    std::vector<uint8_t> ink; // 1 where a stroke (or a stripe) is
};

inline unsigned NextRandom(unsigned &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

inline Scan MakeScan(const ScanSpec &spec) {
    Scan s;
    s.width = spec.width;
    s.height = spec.height;
    s.components = spec.components;
    const int w = spec.width, h = spec.height;
    std::vector<float> rgb(size_t(w) * h * 3);
    s.ink.assign(size_t(w) * h, 0);
    unsigned state = spec.seed;
    auto put = [&](int x, int y, Rgb c) {
        float *p = &rgb[(size_t(y) * w + x) * 3];
        p[0] = float(c.r);
        p[1] = float(c.g);
        p[2] = float(c.b);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A slow shading across the page, as on a real scan.
            const float shade = 1.0f - 0.06f * float(x + y) / float(w + h);
            put(x, y, Rgb{int(spec.paper.r * shade), int(spec.paper.g * shade), int(spec.paper.b * shade)});
        }
    if (spec.photo) {
        const Rect &a = spec.photoArea;
        for (int y = a.y; y < a.y + a.h && y < h; ++y)
            for (int x = a.x; x < a.x + a.w && x < w; ++x) {
                const float u = float(x - a.x) / float(a.w), v = float(y - a.y) / float(a.h);
                const float t = 0.5f + 0.5f * std::sin(u * 9.0f + std::cos(v * 7.0f) * 2.0f);
                // Texture a few pixels across (foliage, fabric).
                const float k = 70.0f * std::sin(float(x) * 0.31f) * std::sin(float(y) * 0.27f + 3.0f * u);
                put(x, y,
                    Rgb{int(90 + 120 * u + 30 * t + k), int(140 + 60 * v - 40 * t + k),
                        int(160 - 90 * u * v + 50 * t + k)});
            }
    }
    // Text: lines of "words" made of letter-like glyphs 3 px strokes wide.
    if (!spec.inks.empty()) {
        const int lineHeight = 48, glyphHeight = 28, glyphWidth = 18, stroke = 3;
        int line = 0;
        for (int top = spec.text.y; top + glyphHeight <= spec.text.y + spec.text.h; top += lineHeight, ++line) {
            const Rgb ink = spec.inks[size_t(line) % spec.inks.size()];
            int x = spec.text.x;
            while (x + glyphWidth <= spec.text.x + spec.text.w) {
                const int letters = 2 + int(NextRandom(state) % 6);
                for (int l = 0; l < letters && x + glyphWidth <= spec.text.x + spec.text.w; ++l) {
                    const unsigned shape = NextRandom(state);
                    auto bar = [&](int x0, int y0, int bw, int bh) {
                        for (int y = y0; y < std::min(y0 + bh, h); ++y)
                            for (int xx = x0; xx < std::min(x0 + bw, w); ++xx) {
                                put(xx, y, ink);
                                s.ink[size_t(y) * w + xx] = 1;
                            }
                    };
                    bar(x, top, stroke, glyphHeight); // stem
                    if (shape & 1)
                        bar(x, top, glyphWidth - 4, stroke); // top bar
                    if (shape & 2)
                        bar(x, top + glyphHeight / 2, glyphWidth - 6, stroke);
                    if (shape & 4)
                        bar(x, top + glyphHeight - stroke, glyphWidth - 4, stroke);
                    if (shape & 8)
                        bar(x + glyphWidth - 4 - stroke, top, stroke, glyphHeight);
                    x += glyphWidth + 4;
                }
                x += 16; // space between words
            }
        }
    }
    if (spec.block.w > 0)
        for (int y = spec.block.y; y < std::min(spec.block.y + spec.block.h, h); ++y)
            for (int x = spec.block.x; x < std::min(spec.block.x + spec.block.w, w); ++x) {
                if ((y - spec.block.y) / 3 % 2 != 0)
                    continue;
                put(x, y, Rgb{20, 20, 20});
                s.ink[size_t(y) * w + x] = 1;
            }
    // Scanner softness (3x3 box) and sensor noise.
    std::vector<float> soft(rgb.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                            continue;
                        sum += rgb[(size_t(yy) * w + xx) * 3 + c];
                        ++n;
                    }
                soft[(size_t(y) * w + x) * 3 + c] = sum / float(n);
            }
    s.samples.resize(size_t(w) * h * spec.components);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const float noise = float(int(NextRandom(state) % 9) - 4);
        float v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = std::clamp(soft[i * 3 + c] + noise, 0.0f, 255.0f);
        if (spec.components == 1)
            s.samples[i] = static_cast<unsigned char>(std::lround(0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2]));
        else
            for (int c = 0; c < 3; ++c)
                s.samples[i * 3 + c] = static_cast<unsigned char>(std::lround(v[c]));
    }
    return s;
}

} // namespace mrctest
