/*
 * Builds, for one font dictionary and its embedded program, a table from character codes or CIDs
 * to every glyph id a reader may select, and answers lookups from it. Make parses the program with
 * the FoFi parsers, as an sfnt or as a bare CFF depending on the font type. It then fills either a
 * CID-to-glyph vector (composite fonts) or 256 candidate lists (simple fonts). The candidates come
 * from the code-to-GID map, every cmap subtable and glyph names. AddGlyphs only reads that table,
 * so a mapper is built once and queried for each drawn code.
 */
#include "glyph_map.h"

#include <GfxFont.h>
#include <GlobalParams.h>
#include <fofi/FoFiTrueType.h>
#include <fofi/FoFiType1C.h>
#include <goo/GooString.h>
#include <goo/gmem.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace {

// getCodeToGIDMap and getCIDToGIDMap hand back arrays from the gmem allocator, so they are
// released with gfree.
struct GFreeDeleter {
    void operator()(int *p) const { gfree(p); }
};
using GidArray = std::unique_ptr<int, GFreeDeleter>;

// Zero and negative ids mean no glyph and are skipped. The same id may be pushed several times;
// the std::set filled by AddGlyphs drops the duplicates.
void AddGid(std::vector<uint32_t> &gids, int gid) {
    if (gid > 0)
        gids.push_back(static_cast<uint32_t>(gid));
}

// Glyph names of a CFF font, name -> glyph id.
std::unordered_map<std::string, int> CffNames(const FoFiType1C &cff) {
    // emplace keeps the first entry for a name that occurs twice, so the lowest glyph id wins.
    std::unordered_map<std::string, int> names;
    for (int gid = 0; gid < cff.getNumGlyphs(); ++gid) {
        std::unique_ptr<GooString> name(cff.getGlyphName(gid));
        if (name)
            names.emplace(name->toStr(), gid);
    }
    return names;
}

// Rejects empty bytes and lengths that do not fit the int length FoFiType1C::make takes.
std::unique_ptr<FoFiType1C> ParseCff(const char *data, size_t length) {
    if (length == 0 || length > static_cast<size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    return std::unique_ptr<FoFiType1C>(
        FoFiType1C::make(reinterpret_cast<const unsigned char *>(data), static_cast<int>(length)));
}

// Every cmap lookup a reader may make for code c of a simple font whose
// encoding names the glyph `name` (may be null).
void AddCmapLookups(const FoFiTrueType &tt, CharCode c, const char *name, std::vector<uint32_t> &gids) {
    // Unicode value of the encoding's glyph name; it stays 0 when there is no name, no
    // globalParams or no mapping.
    Unicode fromName = 0;
    if (name && globalParams)
        fromName = globalParams->mapNameToUnicodeAll(name);
    for (int i = 0; i < tt.getNumCmaps(); ++i) {
        const int platform = tt.getCmapPlatform(i), encoding = tt.getCmapEncoding(i);
        // A (3,0) symbol subtable is probed at the code and in the 0xF000, 0xF100 and 0xF200
        // ranges. For example, code 0x41 tries 0x41, 0xF041, 0xF141 and 0xF241.
        if (platform == 3 && encoding == 0) {
            for (unsigned offset : {0u, 0xF000u, 0xF100u, 0xF200u})
                AddGid(gids, tt.mapCodeToGID(i, offset | c));
        } else if (platform == 1 && encoding == 0) {
            AddGid(gids, tt.mapCodeToGID(i, c));
        } else if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0) {
            AddGid(gids, tt.mapCodeToGID(i, c));
            AddGid(gids, tt.mapCodeToGID(i, 0xF000u | c));
            if (fromName)
                AddGid(gids, tt.mapCodeToGID(i, fromName));
        }
    }
}

} // namespace

std::unique_ptr<GlyphMapper> GlyphMapper::Make(GfxFont *font, const std::string &program) {
    if (!font || program.empty() || program.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(program.data());
    const int length = static_cast<int>(program.size());
    const GfxFontType type = font->getType();
    std::unique_ptr<GlyphMapper> m(new GlyphMapper());

    std::unique_ptr<FoFiTrueType> tt;
    std::unique_ptr<FoFiType1C> cff;
    switch (type) {
    case fontTrueType:
    case fontTrueTypeOT:
    case fontCIDType2:
    case fontCIDType2OT:
    case fontType1COT:
    case fontCIDType0COT:
        // These types carry an sfnt container. For OpenType CFF the embedded CFF block is parsed
        // as well, so names can also be looked up through its charset. If that parse fails, cff
        // stays null and only the sfnt lookups are made.
        tt = FoFiTrueType::make(bytes, length);
        if (!tt)
            return nullptr;
        if (tt->isOpenTypeCFF()) {
            char *start = nullptr;
            int cffLength = 0;
            if (tt->getCFFBlock(&start, &cffLength) && cffLength > 0)
                cff = ParseCff(start, static_cast<size_t>(cffLength));
        }
        break;
    // A bare CFF that does not parse leaves nothing to map, so there is no mapper.
    case fontType1C:
    case fontCIDType0C:
        cff = ParseCff(program.data(), program.size());
        if (!cff)
            return nullptr;
        break;
    default:
        return nullptr; // Type 1, Type 3: never subset
    }

    if (font->isCIDFont()) {
        auto *cidFont = static_cast<GfxCIDFont *>(font);
        m->cid_ = true;
        const int *map = cidFont->getCIDToGID();
        const unsigned mapLength = cidFont->getCIDToGIDLen();
        // The CIDToGIDMap is copied only for the CIDType2 kinds and CID OpenType CFF.
        if (map && mapLength > 0 && (type == fontCIDType2 || type == fontCIDType2OT || type == fontCIDType0COT))
            m->cidToGid_.assign(map, map + mapLength);
        // For CID-keyed CFF the charset replaces any copied map. The new vector is zero-filled to
        // the larger of both lengths, so entries past the charset's n mean no glyph.
        if (cff && (type == fontCIDType0C || type == fontCIDType0COT)) {
            int n = 0;
            GidArray charset(cff->getCIDToGIDMap(&n));
            if (charset && n > 0) {
                // The charset of a CID-keyed CFF font maps CIDs to glyphs.
                std::vector<int> merged(std::max<size_t>(m->cidToGid_.size(), static_cast<size_t>(n)), 0);
                m->cidToGid_.swap(merged);
                for (int cid = 0; cid < n; ++cid)
                    m->cidToGid_[static_cast<size_t>(cid)] = charset.get()[cid];
                m->identity_ = type == fontCIDType0COT;
                return m;
            }
        }
        // Without a map a CID is taken as the glyph id. CID OpenType CFF also takes CID as glyph
        // id alongside its map.
        m->identity_ = m->cidToGid_.empty() || type == fontCIDType0COT;
        return m;
    }

    auto *simple = static_cast<Gfx8BitFont *>(font);
    char **encoding = simple->getEncoding();
    // One candidate list per single-byte code, so AddGlyphs can index codes 0 to 255 directly.
    m->codes_.resize(256);
    GidArray popplerMap;
    // The code-to-GID map is asked for only when the outlines are TrueType.
    if (tt && !tt->isOpenTypeCFF())
        popplerMap.reset(simple->getCodeToGIDMap(tt.get()));
    std::unordered_map<std::string, int> cffNames;
    char **builtin = nullptr;
    if (cff) {
        cffNames = CffNames(*cff);
        builtin = cff->getEncoding();
    }
    for (CharCode c = 0; c < 256; ++c) {
        std::vector<uint32_t> &gids = m->codes_[c];
        const char *name = encoding ? encoding[c] : nullptr;
        if (popplerMap)
            AddGid(gids, popplerMap.get()[c]);
        if (tt) {
            AddCmapLookups(*tt, c, name, gids);
            if (name)
                AddGid(gids, tt->mapNameToGID(name));
        }
        if (cff) {
            // Looks up both the PDF encoding's name and the CFF built-in encoding's name in the
            // charset, so a glyph chosen through either is kept.
            for (const char *n : {name, builtin ? static_cast<const char *>(builtin[c]) : nullptr}) {
                if (!n)
                    continue;
                auto it = cffNames.find(n);
                if (it != cffNames.end())
                    AddGid(gids, it->second);
            }
        }
    }
    return m;
}

// For simple fonts, codes above 255 add nothing. For CID fonts, the mapped glyph is added when
// positive, plus the CID itself under identity_. For example, CID 5 with cidToGid_[5] = 12 and
// identity_ set adds 12 and 5.
void GlyphMapper::AddGlyphs(CharCode code, std::set<uint32_t> &out) const {
    if (!cid_) {
        if (code < codes_.size())
            out.insert(codes_[code].begin(), codes_[code].end());
        return;
    }
    if (code < cidToGid_.size() && cidToGid_[code] > 0)
        out.insert(static_cast<uint32_t>(cidToGid_[code]));
    if (identity_)
        out.insert(static_cast<uint32_t>(code));
}
