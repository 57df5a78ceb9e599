// The JPEG 2000 encoder over OpenJPEG: the image goes in as one tile with one
// quality layer, the JP2 file comes out through stream callbacks that append
// to a growing buffer, and the colour box (colr) is then set to the
// enumerated space the PDF colour space name asks for.
#include "jpx_encode.h"

#include "jpx_memory_stream.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// Largest image accepted, counted in samples (pixels times components),
// checked before anything is allocated. OpenJPEG holds every sample as a
// 32-bit integer (its single tile works in the image's own buffer) and adds
// its code-block state: about 7 bytes a sample in all, so this bounds the
// encoder near 2 GiB.
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 28;

// Enumerated colour spaces of the JP2 family's colour box (colr).
enum class EnumCs : std::uint32_t {
    CMYK = 12,
    CIELab = 14,
    SRGB = 16,
    Greyscale = 17,
};

std::uint32_t ComponentsOf(EnumCs cs) {
    switch (cs) {
    case EnumCs::Greyscale:
        return 1;
    case EnumCs::CMYK:
        return 4;
    case EnumCs::SRGB:
    case EnumCs::CIELab:
        return 3;
    }
    return 0;
}

// The enumerated space for a PDF colour space name. Names without a space of
// their own (ICCBased, Separation, DeviceN, ...) and names that do not fit
// the component count get the plain space of that count: greyscale, sRGB or
// CMYK. A PDF reader draws a JPX image with the dictionary's /ColorSpace and
// ignores the file's own colour box, so this choice only keeps
// the file valid for readers of the bare JP2 file; it never carries colour
// semantics (no ICC profile, no Lab parameters) that could compete with the
// PDF's colour space.
EnumCs ColourSpecFor(const std::string &name, int n) {
    EnumCs cs = n == 1 ? EnumCs::Greyscale : n == 3 ? EnumCs::SRGB : EnumCs::CMYK;
    EnumCs named = cs;
    if (name == "DeviceCMYK") {
        named = EnumCs::CMYK;
    } else if (name == "DeviceRGB" || name == "CalRGB") {
        named = EnumCs::SRGB;
    } else if (name == "Lab") {
        named = EnumCs::CIELab;
    } else if (name == "DeviceGray" || name == "CalGray" || name == "Indexed") {
        named = EnumCs::Greyscale;
    }
    return ComponentsOf(named) == static_cast<std::uint32_t>(n) ? named : cs;
}

// OpenJPEG's messages: info and warnings are dropped, the first error is
// kept (without its line end) for the caller.
void IgnoreMessage(const char *, void *) {}

void KeepError(const char *msg, void *user) {
    auto *text = static_cast<std::string *>(user);
    if (!text->empty() || !msg) {
        return;
    }
    try {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
            text->pop_back();
        }
    } catch (...) {
        text->clear();
    }
}

struct CodecFree {
    void operator()(opj_codec_t *c) const { opj_destroy_codec(c); }
};
struct ImageFree {
    void operator()(opj_image_t *i) const { opj_image_destroy(i); }
};

std::uint32_t ReadU32(const unsigned char *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

unsigned ReadU16(const unsigned char *p) { return (unsigned{p[0]} << 8) | p[1]; }

// One box of the JP2 file: type and the byte range of its contents.
struct Box {
    std::uint32_t type = 0;
    std::size_t body = 0;
    std::size_t end = 0;
};

constexpr std::uint32_t BoxType(const char (&t)[5]) {
    return (std::uint32_t(static_cast<unsigned char>(t[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(t[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(t[2])) << 8) | std::uint32_t(static_cast<unsigned char>(t[3]));
}

// Finds the first box of the given type among the boxes in [from, to).
bool FindBox(const std::vector<unsigned char> &f, std::size_t from, std::size_t to, std::uint32_t type, Box &box) {
    std::size_t at = from;
    while (to - at >= 8) {
        std::uint64_t len = ReadU32(&f[at]);
        std::size_t header = 8;
        if (len == 1) {
            if (to - at < 16) {
                return false;
            }
            len = (std::uint64_t{ReadU32(&f[at + 8])} << 32) | ReadU32(&f[at + 12]);
            header = 16;
        } else if (len == 0) {
            len = to - at;
        }
        if (len < header || len > to - at) {
            return false;
        }
        if (ReadU32(&f[at + 4]) == type) {
            box = {type, at + header, at + static_cast<std::size_t>(len)};
            return true;
        }
        at += static_cast<std::size_t>(len);
    }
    return false;
}

// Writes the enumerated colour space into the colour box (colr)
// (method 1: enumerated). OpenJPEG has no way to ask for CMYK or CIELab and
// writes 0 for them, so every space is set here.
bool SetColourSpec(std::vector<unsigned char> &file, EnumCs cs) {
    Box header, colr;
    if (!FindBox(file, 0, file.size(), BoxType("jp2h"), header) ||
        !FindBox(file, header.body, header.end, BoxType("colr"), colr) || colr.end - colr.body != 7 ||
        file[colr.body] != 1) {
        return false;
    }
    const auto v = static_cast<std::uint32_t>(cs);
    unsigned char *p = &file[colr.body + 3];
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return true;
}

// The quality layer as written: the packet bytes of all tile-parts (after
// each SOD) and whether any code-block is included. OpenJPEG writes a packet
// in which no code-block is included as the header byte 0x80 followed by
// zero bits, while included code-blocks add header bits and arithmetic-coded
// bytes; packets of 0x80 and 0 bytes only form an empty layer, which would
// decode as a flat grey field. False when the codestream cannot be walked.
bool MeasureLayer(const std::vector<unsigned char> &file, std::uint64_t &bytes, bool &coded) {
    bytes = 0;
    coded = false;
    Box jp2c;
    if (!FindBox(file, 0, file.size(), BoxType("jp2c"), jp2c)) {
        return false;
    }
    const unsigned char *c = file.data() + jp2c.body;
    const std::size_t size = jp2c.end - jp2c.body;
    if (size < 2 || ReadU16(c) != 0xFF4F) { // SOC
        return false;
    }
    std::size_t at = 2;
    // Main header: marker segments up to the first SOT.
    while (at + 4 <= size && ReadU16(c + at) != 0xFF90) {
        at += 2 + ReadU16(c + at + 2);
    }
    bool any = false;
    while (at + 12 <= size && ReadU16(c + at) == 0xFF90) {
        const std::size_t sot = at;
        const std::uint32_t psot = ReadU32(c + at + 6);
        const std::size_t end = psot == 0 ? size - 2 : sot + psot;
        if (end > size || end < sot + 12) {
            return false;
        }
        at += 2 + ReadU16(c + at + 2);
        // Tile-part header: marker segments up to SOD.
        while (at + 4 <= end && ReadU16(c + at) != 0xFF93) {
            at += 2 + ReadU16(c + at + 2);
        }
        if (at + 2 > end || ReadU16(c + at) != 0xFF93) {
            return false;
        }
        bytes += end - (at + 2);
        coded = coded || std::any_of(c + at + 2, c + end, [](unsigned char b) { return b != 0 && b != 0x80; });
        any = true;
        at = end;
    }
    return any;
}

bool Fail(std::vector<unsigned char> &out, std::string *error, const std::string &why) {
    out.clear();
    out.shrink_to_fit();
    if (error) {
        *error = why;
    }
    return false;
}

} // namespace

namespace {

bool Encode(int n, int w, int h, const unsigned char *pixels, float quality, const std::string &colorSpace,
            std::vector<unsigned char> &out, std::string *error) {
    if (n != 1 && n != 3 && n != 4) {
        return Fail(out, error, "JPEG 2000: unsupported number of components");
    }
    if (w < 1 || h < 1 || !pixels) {
        return Fail(out, error, "JPEG 2000: empty image");
    }
    const std::uint64_t pixelCount = std::uint64_t(w) * std::uint64_t(h);
    if (pixelCount * std::uint64_t(n) > kMaxSamples) {
        return Fail(out, error, "JPEG 2000: image too large");
    }
    if (!std::isfinite(quality) || quality <= 0.0f) {
        return Fail(out, error, "JPEG 2000: invalid quality");
    }

    // Indexed samples are palette indices, and quality 1 asks for everything:
    // both are coded losslessly with the reversible 5/3 wavelet and no budget.
    const bool lossless = quality == 1.0f || colorSpace == "Indexed";
    std::uint64_t budget = 0;
    if (!lossless) {
        const float scaled = quality * static_cast<float>(pixelCount);
        budget = static_cast<std::uint64_t>(std::trunc(static_cast<double>(scaled) * 0.125));
        if (budget == 0) {
            return Fail(out, error, "JPEG 2000: the byte budget is zero");
        }
    }

    const EnumCs cs = ColourSpecFor(colorSpace, n);
    OPJ_COLOR_SPACE opjSpace = OPJ_CLRSPC_UNSPECIFIED;
    if (cs == EnumCs::SRGB) {
        opjSpace = OPJ_CLRSPC_SRGB;
    } else if (cs == EnumCs::Greyscale) {
        opjSpace = OPJ_CLRSPC_GRAY;
    } else if (cs == EnumCs::CMYK) {
        opjSpace = OPJ_CLRSPC_CMYK;
    }

    opj_image_cmptparm_t parms[4];
    std::memset(parms, 0, sizeof parms);
    for (int c = 0; c < n; ++c) {
        parms[c].dx = 1;
        parms[c].dy = 1;
        parms[c].w = static_cast<OPJ_UINT32>(w);
        parms[c].h = static_cast<OPJ_UINT32>(h);
        parms[c].prec = 8;
        parms[c].sgnd = 0;
    }
    std::unique_ptr<opj_image_t, ImageFree> image(opj_image_create(static_cast<OPJ_UINT32>(n), parms, opjSpace));
    if (!image) {
        return Fail(out, error, "JPEG 2000: out of memory");
    }
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(w);
    image->y1 = static_cast<OPJ_UINT32>(h);
    const std::size_t step = n == 1 ? 1 : 4;
    const std::size_t count = static_cast<std::size_t>(pixelCount);
    // A field of 128 in every component is all zero after the level shift:
    // its empty layer is exact.
    bool allMidGrey = true;
    for (int c = 0; c < n; ++c) {
        OPJ_INT32 *dst = image->comps[c].data;
        const unsigned char *src = pixels + c;
        for (std::size_t i = 0; i < count; ++i, src += step) {
            dst[i] = *src;
            allMidGrey = allMidGrey && *src == 128;
        }
    }

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // OpenJPEG refuses more resolution levels than the smaller side allows
    // (each level halves it); six at most, as its default.
    const int side = std::min(w, h);
    int levels = 1;
    while (levels < 6 && (side >> levels) >= 1) {
        ++levels;
    }
    p.numresolution = levels;
    p.tcp_numlayers = 1;
    p.tcp_mct = n == 3 ? 1 : 0;
    if (lossless) {
        // Rate 0 with rate allocation on: one layer holding every coding
        // pass. (Without an allocation mode OpenJPEG 2.5 can crash.)
        p.irreversible = 0;
        p.cp_disto_alloc = 1;
        p.tcp_rates[0] = 0;
    } else {
        // OpenJPEG's rate is the ratio of raw bytes to the target size; a
        // ratio at or below 1 means no limit, which a budget larger than
        // the raw image asks for anyway.
        p.irreversible = 1;
        p.cp_disto_alloc = 1;
        const double raw = static_cast<double>(pixelCount) * n;
        p.tcp_rates[0] = static_cast<float>(raw / static_cast<double>(budget));
    }

    std::string opjError;
    std::unique_ptr<opj_codec_t, CodecFree> codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!codec) {
        return Fail(out, error, "JPEG 2000: cannot create the encoder");
    }
    opj_set_info_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_warning_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_error_handler(codec.get(), KeepError, &opjError);
    if (!opj_setup_encoder(codec.get(), &p, image.get())) {
        return Fail(out, error, opjError.empty() ? "JPEG 2000: encoder setup failed" : "JPEG 2000: " + opjError);
    }

    JpxSink sink{&out, 0};
    JpxStream stream = OpenJpxOutput(&sink);
    if (!stream) {
        return Fail(out, error, "JPEG 2000: out of memory");
    }

    const bool encoded = opj_start_compress(codec.get(), image.get(), stream.get()) &&
                         opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    stream.reset();
    codec.reset();
    image.reset();
    if (!encoded) {
        return Fail(out, error, opjError.empty() ? "JPEG 2000: encoding failed" : "JPEG 2000: " + opjError);
    }
    // OpenJPEG meets a budget below what any coded data needs either with an
    // empty layer or by including the first coding passes regardless; both
    // miss what was asked, so the image fails and its input is kept.
    std::uint64_t layerBytes = 0;
    bool coded = false;
    if (!MeasureLayer(out, layerBytes, coded)) {
        return Fail(out, error, "JPEG 2000: the encoded codestream is malformed");
    }
    if (!coded && !allMidGrey) {
        return Fail(out, error, "JPEG 2000: the byte budget leaves no coded data");
    }
    if (!lossless && layerBytes > budget) {
        return Fail(out, error, "JPEG 2000: the coded layer exceeds its byte budget");
    }
    if (!SetColourSpec(out, cs)) {
        return Fail(out, error, "JPEG 2000: no colour box in the encoded file");
    }
    return true;
}

} // namespace

bool JpxEncode(int n, int w, int h, const unsigned char *pixels, float quality, const std::string &colorSpace,
               std::vector<unsigned char> &out, std::string *error) {
    out.clear();
    // Nothing escapes to the image writer: a failed allocation in our own
    // code is a failed image like any other.
    try {
        return Encode(n, w, h, pixels, quality, colorSpace, out, error);
    } catch (...) {
        out.clear();
        if (error) {
            try {
                *error = "JPEG 2000: out of memory";
            } catch (...) {
            }
        }
        return false;
    }
}
