// The font subsetting entry on arbitrary bytes: one control byte (program
// kind, whether the cmap is kept), a glyph count and that many 16-bit glyph
// ids, then the font program. Whatever comes in, the subsetter either
// refuses or returns a program; a bare CFF result must parse as CFF again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "font_subset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    FontSubsetRequest request;
    const uint8_t control = data[0];
    static const FontProgramKind kKinds[] = {FontProgramKind::kTrueType, FontProgramKind::kOpenType,
                                             FontProgramKind::kBareCff};
    request.kind = kKinds[(control & 0x7F) % 3];
    request.keepCmap = (control & 0x80) != 0;
    const size_t count = data[1] % 64;
    size_t pos = 2;
    for (size_t i = 0; i < count && pos + 1 < size; ++i, pos += 2) {
        request.glyphs.insert(static_cast<uint32_t>(data[pos]) << 8 | data[pos + 1]);
    }
    request.program.assign(reinterpret_cast<const char *>(data) + pos, size - pos);
    std::optional<std::string> subset = SubsetFontProgram(request);
    if (subset && request.kind == FontProgramKind::kBareCff && BareCffGlyphCount(*subset) <= 0) {
        std::abort(); // a bare CFF result that does not parse
    }
    return 0;
}
