#include "font_subset.h"

#include <hb-subset.h>
#include <hb.h>

#include <poppler_private_export.h> // before the fofi headers, which use its macro
#include <fofi/FoFiType1C.h>

#include <limits>
#include <memory>

namespace {

constexpr hb_tag_t kCffTag = HB_TAG('C', 'F', 'F', ' ');

struct BlobDeleter {
    void operator()(hb_blob_t *b) const { hb_blob_destroy(b); }
};
struct FaceDeleter {
    void operator()(hb_face_t *f) const { hb_face_destroy(f); }
};
struct InputDeleter {
    void operator()(hb_subset_input_t *i) const { hb_subset_input_destroy(i); }
};
using BlobPtr = std::unique_ptr<hb_blob_t, BlobDeleter>;
using FacePtr = std::unique_ptr<hb_face_t, FaceDeleter>;
using InputPtr = std::unique_ptr<hb_subset_input_t, InputDeleter>;

BlobPtr BlobOf(const std::string &bytes) {
    if (bytes.size() > std::numeric_limits<unsigned>::max())
        return nullptr;
    return BlobPtr(
        hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
}

std::string BytesOf(hb_blob_t *blob) {
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    return data ? std::string(data, length) : std::string();
}

// A minimal OpenType container around a bare CFF table: the table itself and
// a version 0.5 maxp that gives the glyph count (all the CFF subsetter needs).
FacePtr WrapCff(const std::string &cff, int glyphCount) {
    BlobPtr cffBlob = BlobOf(cff);
    if (!cffBlob || glyphCount <= 0 || glyphCount > 65535)
        return nullptr;
    static const char kHeader[4] = {0x00, 0x00, 0x50, 0x00};
    std::string maxp(kHeader, 4);
    maxp.push_back(static_cast<char>((glyphCount >> 8) & 0xFF));
    maxp.push_back(static_cast<char>(glyphCount & 0xFF));
    BlobPtr maxpBlob(
        hb_blob_create(maxp.data(), static_cast<unsigned>(maxp.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
    FacePtr builder(hb_face_builder_create());
    if (!hb_face_builder_add_table(builder.get(), kCffTag, cffBlob.get()) ||
        !hb_face_builder_add_table(builder.get(), HB_TAG('m', 'a', 'x', 'p'), maxpBlob.get()))
        return nullptr;
    BlobPtr sfnt(hb_face_reference_blob(builder.get()));
    return FacePtr(hb_face_create(sfnt.get(), 0));
}

// The subsetter's face serialized and opened again (the face it returns is
// a builder face, whose tables cannot be listed).
FacePtr Reopen(hb_face_t *subset, std::string *bytes) {
    BlobPtr blob(hb_face_reference_blob(subset));
    *bytes = BytesOf(blob.get());
    return FacePtr(hb_face_create(blob.get(), 0));
}

unsigned TableLength(hb_face_t *face, hb_tag_t tag) {
    BlobPtr table(hb_face_reference_table(face, tag));
    return hb_blob_get_length(table.get());
}

} // namespace

int BareCffGlyphCount(const std::string &cff) {
    if (cff.empty() || cff.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;
    std::unique_ptr<FoFiType1C> parsed(
        FoFiType1C::make(reinterpret_cast<const unsigned char *>(cff.data()), static_cast<int>(cff.size())));
    return parsed ? parsed->getNumGlyphs() : 0;
}

std::optional<std::string> SubsetFontProgram(const FontSubsetRequest &request) {
    FacePtr source;
    BlobPtr sourceBlob;
    if (request.kind == FontProgramKind::kBareCff) {
        source = WrapCff(request.program, BareCffGlyphCount(request.program));
    } else {
        sourceBlob = BlobOf(request.program);
        if (sourceBlob)
            source.reset(hb_face_create(sourceBlob.get(), 0));
    }
    if (!source || hb_face_get_glyph_count(source.get()) == 0)
        return std::nullopt;
    const unsigned glyphCount = hb_face_get_glyph_count(source.get());

    InputPtr input(hb_subset_input_create_or_fail());
    if (!input)
        return std::nullopt;
    hb_set_t *glyphs = hb_subset_input_glyph_set(input.get());
    hb_set_add(glyphs, 0);
    for (uint32_t gid : request.glyphs)
        if (gid < glyphCount)
            hb_set_add(glyphs, gid);
    // Glyph ids stay where they are; glyph names stay in post (readers map
    // /Differences names through them); the OS/2 Unicode ranges stay as they
    // were.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_GLYPH_NAMES |
                                               HB_SUBSET_FLAGS_NO_PRUNE_UNICODE_RANGES);
    // Layout tables are never consulted for PDF text, and their closure
    // would pull in glyphs no content draws.
    hb_set_t *drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                         HB_TAG('M', 'A', 'T', 'H'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('B', 'A', 'S', 'E')})
        hb_set_add(drop, tag);
    if (request.keepCmap)
        hb_set_add(hb_subset_input_set(input.get(), HB_SUBSET_SETS_NO_SUBSET_TABLE_TAG), HB_TAG('c', 'm', 'a', 'p'));

    FacePtr subset(hb_subset_or_fail(source.get(), input.get()));
    if (!subset)
        return std::nullopt;
    std::string bytes;
    FacePtr result = Reopen(subset.get(), &bytes);
    if (!result || bytes.empty())
        return std::nullopt;
    // The subsetter answers an unusable source with an empty face rather
    // than a failure: demand outlines.
    const unsigned cffLength = TableLength(result.get(), kCffTag);
    if (request.kind == FontProgramKind::kBareCff) {
        if (cffLength == 0)
            return std::nullopt;
        BlobPtr cff(hb_face_reference_table(result.get(), kCffTag));
        return BytesOf(cff.get());
    }
    const unsigned glyfLength = TableLength(result.get(), HB_TAG('g', 'l', 'y', 'f'));
    if (cffLength == 0 && glyfLength == 0)
        return std::nullopt;
    return bytes;
}
