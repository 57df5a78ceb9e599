// Helpers of the font tests: system fonts as fixtures (DejaVu Sans for
// TrueType, Nimbus Sans for OpenType CFF and, cut out of it, a bare CFF
// program), glyph lookups in them, and a test that skips when they are absent.
#pragma once

#include <hb.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace fonttest {

inline const char *kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char *kNimbusSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct HbFace {
    hb_blob_t *blob = nullptr;
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
    explicit HbFace(const std::string &bytes) {
        blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_DUPLICATE, nullptr,
                              nullptr);
        face = hb_face_create(blob, 0);
        font = hb_font_create(face);
    }
    ~HbFace() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    HbFace(const HbFace &) = delete;
    HbFace &operator=(const HbFace &) = delete;

    // Glyph of a Unicode code point through the font's cmap, 0 when none.
    uint32_t Glyph(uint32_t unicode) const {
        hb_codepoint_t g = 0;
        return hb_font_get_nominal_glyph(font, unicode, &g) ? g : 0;
    }
    // Whether the glyph has an outline (non-empty extents).
    bool HasOutline(uint32_t gid) const {
        hb_glyph_extents_t e{};
        return hb_font_get_glyph_extents(font, gid, &e) && (e.width != 0 || e.height != 0);
    }
    std::string Table(hb_tag_t tag) const {
        hb_blob_t *t = hb_face_reference_table(face, tag);
        unsigned n = 0;
        const char *d = hb_blob_get_data(t, &n);
        std::string out(d ? d : "", d ? n : 0);
        hb_blob_destroy(t);
        return out;
    }
};

// The 'CFF ' table of an OpenType CFF font: a bare CFF program.
inline std::string CffTable(const std::string &otf) {
    HbFace f(otf);
    return f.Table(HB_TAG('C', 'F', 'F', ' '));
}

// A bare CFF program opened by HarfBuzz (wrapped with a maxp of glyphCount).
inline std::string WrapBareCff(const std::string &cff, unsigned glyphCount) {
    hb_face_t *builder = hb_face_builder_create();
    hb_blob_t *c =
        hb_blob_create(cff.data(), static_cast<unsigned>(cff.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
    const char maxp[6] = {0, 0, 0x50, 0, static_cast<char>(glyphCount >> 8), static_cast<char>(glyphCount & 0xFF)};
    hb_blob_t *m = hb_blob_create(maxp, 6, HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
    hb_face_builder_add_table(builder, HB_TAG('C', 'F', 'F', ' '), c);
    hb_face_builder_add_table(builder, HB_TAG('m', 'a', 'x', 'p'), m);
    hb_blob_t *all = hb_face_reference_blob(builder);
    unsigned n = 0;
    const char *d = hb_blob_get_data(all, &n);
    std::string out(d, n);
    hb_blob_destroy(all);
    hb_blob_destroy(m);
    hb_blob_destroy(c);
    hb_face_destroy(builder);
    return out;
}

} // namespace fonttest
