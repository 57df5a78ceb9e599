#include "dct_decoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1); }

// Level -1 is a warning about the data (corrupt, truncated, extraneous
// bytes); levels 0 and up are trace messages. Nothing is printed.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        ++cinfo->err->num_warnings;
    }
}

void OnOutput(j_common_ptr) {}

// Where the JPEG starts: the first 0xFF 0xD8 pair, looked for the way the
// reading core does (a 0xFF not followed by 0xD8 is skipped together with
// the byte after it), so that leading garbage is treated alike.
bool FindStart(const unsigned char *data, size_t size, size_t *start) {
    size_t i = 0;
    while (i < size) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        if (i + 1 < size && data[i + 1] == 0xD8) {
            *start = i;
            return true;
        }
        i += 2;
    }
    return false;
}

// The coded colour space the reading core's DCTDecode filter settles on.
// An Adobe marker's transform wins over everything; without one, an absent
// /ColorTransform (-1) is guessed: three components are YCbCr unless the
// image has no JFIF marker and its components are named 'R','G','B'; other
// counts are not transformed. Any nonzero transform means YCbCr (YCCK for
// four components); the output colour space stays libjpeg's default (RGB or
// CMYK), and Adobe CMYK is not inverted.
void SetCodedColorSpace(jpeg_decompress_struct *cinfo, int colorTransform) {
    int transform = colorTransform;
    if (cinfo->saw_Adobe_marker) {
        transform = cinfo->Adobe_transform;
    } else if (transform == -1) {
        if (cinfo->num_components == 3) {
            // The ids of the first scan's components in scan order; a first
            // scan with fewer components falls back to the frame's order.
            int ids[3];
            for (int c = 0; c < 3; ++c) {
                const jpeg_component_info *info =
                    cinfo->comps_in_scan >= 3 ? cinfo->cur_comp_info[c] : &cinfo->comp_info[c];
                ids[c] = info->component_id;
            }
            if (cinfo->saw_JFIF_marker) {
                transform = 1;
            } else if (ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B') {
                transform = 0;
            } else {
                transform = 1;
            }
        } else {
            transform = 0;
        }
    }
    if (cinfo->num_components == 3) {
        cinfo->jpeg_color_space = transform ? JCS_YCbCr : JCS_RGB;
    } else if (cinfo->num_components == 4) {
        cinfo->jpeg_color_space = transform ? JCS_YCCK : JCS_CMYK;
    }
}

} // namespace

struct DctDecoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    uint64_t maxPixels = 0;
    size_t maxMemory = 0;
    bool created = false;
    bool started = false;
    bool failed = false;

    ~State() { Drop(); }

    void Drop() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
        created = false;
        started = false;
        failed = false;
    }
};

namespace {

// The libjpeg calls of Begin(), apart from any C++ object with a destructor
// (a longjmp must not skip one).
bool StartDecompress(jpeg_decompress_struct *cinfo, ErrorManager *err, bool *created, const unsigned char *data,
                     size_t size, int colorTransform, int scaleDenom, uint64_t maxPixels, size_t maxMemory) {
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = OnError;
    err->pub.emit_message = OnMessage;
    err->pub.output_message = OnOutput;
    if (setjmp(err->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    *created = true;
    cinfo->mem->max_memory_to_use = static_cast<long>(maxMemory);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    SetCodedColorSpace(cinfo, colorTransform);
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned>(scaleDenom);
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width == 0 || cinfo->output_height == 0 ||
        uint64_t{cinfo->output_width} * cinfo->output_height > maxPixels) {
        return false;
    }
    return jpeg_start_decompress(cinfo) == TRUE;
}

bool ReadScanline(jpeg_decompress_struct *cinfo, ErrorManager *err, unsigned char *row) {
    if (setjmp(err->jump)) {
        return false;
    }
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(cinfo, rows, 1) == 1;
}

bool FinishDecompress(jpeg_decompress_struct *cinfo, ErrorManager *err) {
    if (setjmp(err->jump)) {
        return false;
    }
    return jpeg_finish_decompress(cinfo) == TRUE;
}

} // namespace

DctDecoder::DctDecoder(uint64_t maxPixels, size_t maxMemory) : s_(std::make_unique<State>()) {
    s_->maxPixels = maxPixels;
    s_->maxMemory = maxMemory;
}

DctDecoder::~DctDecoder() = default;

bool DctDecoder::Begin(const unsigned char *data, size_t size, int colorTransform, int scaleDenom) {
    s_->Drop();
    size_t start = 0;
    if (!data || (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8) ||
        !FindStart(data, size, &start)) {
        return false;
    }
    s_->started = StartDecompress(&s_->cinfo, &s_->err, &s_->created, data + start, size - start, colorTransform,
                                  scaleDenom, s_->maxPixels, s_->maxMemory);
    s_->failed = !s_->started;
    return s_->started;
}

int DctDecoder::Width() const { return s_->started ? static_cast<int>(s_->cinfo.output_width) : 0; }

int DctDecoder::Height() const { return s_->started ? static_cast<int>(s_->cinfo.output_height) : 0; }

int DctDecoder::Components() const { return s_->started ? s_->cinfo.output_components : 0; }

size_t DctDecoder::RowBytes() const {
    return s_->started ? size_t{s_->cinfo.output_width} * static_cast<size_t>(s_->cinfo.output_components) : 0;
}

bool DctDecoder::ReadRow(unsigned char *row) {
    if (!s_->started || s_->failed || !row || s_->cinfo.output_scanline >= s_->cinfo.output_height) {
        return false;
    }
    if (!ReadScanline(&s_->cinfo, &s_->err, row)) {
        s_->failed = true;
        return false;
    }
    return true;
}

int DctDecoder::Warnings() const { return s_->created ? static_cast<int>(s_->err.pub.num_warnings) : 0; }

bool DctDecoder::Finish() {
    if (!s_->started) {
        return false;
    }
    s_->started = false;
    if (s_->failed || s_->cinfo.output_scanline < s_->cinfo.output_height) {
        jpeg_abort_decompress(&s_->cinfo);
        return false;
    }
    if (!FinishDecompress(&s_->cinfo, &s_->err)) {
        s_->failed = true;
        jpeg_abort_decompress(&s_->cinfo);
        return false;
    }
    return s_->err.pub.num_warnings == 0;
}

int ChooseDctScaleDenom(int64_t width, int64_t height, int64_t targetWidth, int64_t targetHeight) {
    constexpr int64_t kLimit = int64_t(1) << 40;
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 || width > kLimit || height > kLimit ||
        targetWidth > kLimit || targetHeight > kLimit) {
        return 1;
    }
    for (int d : {8, 4, 2}) {
        if ((width + d - 1) / d >= 2 * targetWidth && (height + d - 1) / d >= 2 * targetHeight) {
            return d;
        }
    }
    return 1;
}
