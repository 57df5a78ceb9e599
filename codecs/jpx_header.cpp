// The JPEG 2000 header reader: OpenJPEG's header step over a memory stream.
#include "jpx_header.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "jpx_memory_stream.h"

namespace {

void Quiet(const char *, void *) {}

// The format from the first bytes: the JP2 signature box, or the SOC marker
// followed by SIZ of a bare codestream.
bool FormatOf(const unsigned char *data, std::size_t size, OPJ_CODEC_FORMAT *format) {
    static const unsigned char kJp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0) {
        *format = OPJ_CODEC_JP2;
        return true;
    }
    if (size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51) {
        *format = OPJ_CODEC_J2K;
        return true;
    }
    return false;
}

uint64_t BigEndian(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

bool IsBox(const unsigned char *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

// Walks the boxes in [data, data + size). For each one, call(type, payload,
// payload size) may end the walk by returning true. False when a box's
// length does not fit, which the callers take as "cannot tell".
template <typename Call> bool WalkBoxes(const unsigned char *data, std::size_t size, Call call) {
    std::size_t pos = 0;
    while (size - pos >= 8) {
        uint64_t length = BigEndian(data + pos, 4);
        std::size_t header = 8;
        if (length == 1) {
            if (size - pos < 16) {
                return false;
            }
            length = BigEndian(data + pos + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = size - pos; // the last box runs to the end
        }
        if (length < header || length > size - pos) {
            return false;
        }
        if (call(data + pos + 4, data + pos + header, static_cast<std::size_t>(length) - header)) {
            return true;
        }
        pos += static_cast<std::size_t>(length);
    }
    return true;
}

// Whether the JP2 header box lies within the data and holds none of the
// boxes that change the components a decoder gives: palette (pclr),
// component mapping (cmap) and channel definition (cdef).
bool Jp2ComponentsArePlain(const unsigned char *data, std::size_t size) {
    bool found = false;
    bool plain = false;
    const bool walked = WalkBoxes(data, size, [&](const unsigned char *type, const unsigned char *body, std::size_t n) {
        if (!IsBox(type, "jp2h")) {
            return false;
        }
        found = true;
        bool mapping = false;
        const bool inner = WalkBoxes(body, n, [&](const unsigned char *sub, const unsigned char *, std::size_t) {
            mapping = IsBox(sub, "pclr") || IsBox(sub, "cmap") || IsBox(sub, "cdef");
            return mapping;
        });
        plain = inner && !mapping;
        return true;
    });
    return walked && found && plain;
}

} // namespace

bool ReadJpxHeader(const unsigned char *data, std::size_t size, JpxHeader *header) {
    OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
    if (data == nullptr || header == nullptr || !FormatOf(data, size, &format)) {
        return false;
    }
    JpxSource src{data, size, 0};
    // A small chunk: the header is read without copying much of the data.
    JpxStream input = OpenJpxInput(&src, 4096);
    if (!input) {
        return false;
    }
    opj_stream_t *stream = input.get();
    opj_codec_t *codec = opj_create_decompress(format);
    bool ok = false;
    if (codec != nullptr) {
        opj_set_error_handler(codec, Quiet, nullptr);
        opj_set_warning_handler(codec, Quiet, nullptr);
        opj_set_info_handler(codec, Quiet, nullptr);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        opj_image_t *image = nullptr;
        if (opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) && image != nullptr &&
            image->numcomps > 0 && image->comps != nullptr) {
            JpxHeader h;
            h.components = static_cast<int>(image->numcomps);
            h.bits = static_cast<int>(image->comps[0].prec);
            h.sameDepth = true;
            for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
                const opj_image_comp_t &c = image->comps[i];
                h.sameDepth = h.sameDepth && static_cast<int>(c.prec) == h.bits;
                h.isSigned = h.isSigned || c.sgnd != 0;
                h.subsampled = h.subsampled || c.dx != 1 || c.dy != 1;
            }
            h.plainComponents = format == OPJ_CODEC_J2K || Jp2ComponentsArePlain(data, size);
            *header = h;
            ok = true;
        }
        opj_image_destroy(image);
        opj_destroy_codec(codec);
    }
    return ok;
}
