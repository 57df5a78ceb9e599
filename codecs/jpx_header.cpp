// The JPEG 2000 header reader: OpenJPEG's header step over a memory stream.
#include "jpx_header.h"

#include <openjpeg.h>

#include <algorithm>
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
            *header = h;
            ok = true;
        }
        opj_image_destroy(image);
        opj_destroy_codec(codec);
    }
    return ok;
}
