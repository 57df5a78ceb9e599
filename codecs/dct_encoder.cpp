/*
 * Wraps libjpeg compression behind a row-by-row interface. Open checks the geometry, creates the
 * compressor and installs a destination manager whose callbacks pass each full 64 KiB buffer, then
 * the leftover tail, to the caller's sink. The first WriteRow calls Start, which sets colour
 * space, sampling, markers and quality and begins compression, so SetQuality only matters before
 * that row. libjpeg errors longjmp back to the setjmp in whichever call is running and mark the
 * encoder failed. After that, every later WriteRow and Finish returns false.
 */
#include "dct_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr size_t kOutputBuffer = 65536;

// pub must stay the first member so that the cinfo->err pointer can be cast back to the whole
// struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's error_exit and jumps to whichever setjmp last armed err.jump, so every call
// into libjpeg must arm it first.
void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1); }

// Drops the text libjpeg would otherwise print.
void OnMessage(j_common_ptr) {}

} // namespace

struct DctEncoder::State {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    jpeg_destination_mgr dest{};
    std::vector<unsigned char> buffer;
    DctEncoder::Sink sink;
    bool created = false;
    bool started = false;
    bool failed = false;
    int width = 0;
    int height = 0;
    int n = 1;
    bool transform = false;
    int quality = 75;

    ~State() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
    }

    // client_data is set to the State in Open, which lets the destination callbacks reach the
    // buffer and sink.
    static State *Of(j_compress_ptr cinfo) { return static_cast<State *>(cinfo->client_data); }
    static void InitDestination(j_compress_ptr cinfo) {
        State *s = Of(cinfo);
        cinfo->dest->next_output_byte = s->buffer.data();
        cinfo->dest->free_in_buffer = s->buffer.size();
    }
    // libjpeg calls this when the buffer is full: the whole buffer goes to the sink and is reused
    // from the start. TRUE means libjpeg continues without suspending.
    static boolean EmptyBuffer(j_compress_ptr cinfo) {
        State *s = Of(cinfo);
        s->sink(s->buffer.data(), s->buffer.size());
        cinfo->dest->next_output_byte = s->buffer.data();
        cinfo->dest->free_in_buffer = s->buffer.size();
        return TRUE;
    }
    // Only bytes written since the last flush are passed on: 70000 bytes in total sends 65536
    // earlier and 4464 here.
    static void TermDestination(j_compress_ptr cinfo) {
        State *s = Of(cinfo);
        const size_t used = s->buffer.size() - cinfo->dest->free_in_buffer;
        if (used > 0) {
            s->sink(s->buffer.data(), used);
        }
    }
};

DctEncoder::DctEncoder() = default;
DctEncoder::~DctEncoder() = default;

void DctEncoder::YCbCrSampling(int width, int height, int *horizontal, int *vertical) {
    // Both sides under 200 gives 1x1, with no chroma subsampling. A 400 wide, 600 high image takes
    // the second branch and gets 1x2; at 800 wide it fails width <= 480 and gets 2x2.
    if (height < 200 && width < 200) {
        *horizontal = 1;
        *vertical = 1;
    } else if (height <= 640 && width <= 480) {
        *horizontal = 1;
        *vertical = 2;
    } else {
        *horizontal = 2;
        *vertical = 2;
    }
}

bool DctEncoder::Open(int width, int height, int n, bool colorTransform, Sink sink) {
    if (width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION || n < 1 || n > 4) {
        return false;
    }
    auto s = std::make_unique<State>();
    s->buffer.resize(kOutputBuffer);
    s->sink = std::move(sink);
    s->width = width;
    s->height = height;
    s->n = n;
    // Only three components are transformed; for other counts the flag is dropped.
    s->transform = colorTransform && n == 3;
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = OnError;
    s->err.pub.output_message = OnMessage;
    s->cinfo.client_data = s.get();
    // Armed before jpeg_create_compress so that an error during creation returns here, and s_ is
    // not replaced.
    if (setjmp(s->err.jump)) {
        return false; // s destroys the compressor if it was created
    }
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    s->dest.init_destination = State::InitDestination;
    s->dest.empty_output_buffer = State::EmptyBuffer;
    s->dest.term_destination = State::TermDestination;
    s->cinfo.dest = &s->dest;
    s_ = std::move(s);
    return true;
}

void DctEncoder::SetQuality(int quality) {
    if (s_ && !s_->started) {
        // 0 becomes 1 and 150 becomes 100.
        s_->quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    }
}

// Only WriteRow calls this, after checking that s_ exists.
bool DctEncoder::Start() {
    State &s = *s_;
    jpeg_compress_struct &c = s.cinfo;
    // An error in any setup call below marks the state failed, so later rows and Finish are
    // refused.
    if (setjmp(s.err.jump)) {
        s.failed = true;
        return false;
    }
    c.image_width = static_cast<JDIMENSION>(s.width);
    c.image_height = static_cast<JDIMENSION>(s.height);
    c.input_components = s.n;
    switch (s.n) {
    case 1:
        c.in_color_space = JCS_GRAYSCALE;
        break;
    case 3:
        c.in_color_space = JCS_RGB;
        break;
    case 4:
        c.in_color_space = JCS_CMYK;
        break;
    // n == 2 lands here, and libjpeg codes the components as they are.
    default:
        c.in_color_space = JCS_UNKNOWN;
        break;
    }
    // jpeg_set_defaults derives its defaults from in_color_space, so it must follow the switch and
    // come before the overrides below.
    jpeg_set_defaults(&c);
    if (s.n == 3) {
        jpeg_set_colorspace(&c, s.transform ? JCS_YCbCr : JCS_RGB);
    }
    if (s.transform) {
        int h = 1;
        int v = 1;
        YCbCrSampling(s.width, s.height, &h, &v);
        // Only the luma component takes the chosen factors and chroma stays 1x1, so 2x2 halves
        // chroma resolution both ways.
        c.comp_info[0].h_samp_factor = h;
        c.comp_info[0].v_samp_factor = v;
        for (int i = 1; i < 3; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
    }
    // jpeg_set_colorspace decides the markers; these are the ones wanted.
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = TRUE;
    // This follows jpeg_set_defaults, which installs quality-75 tables that these calls replace.
    jpeg_set_quality(&c, s.quality, TRUE);
    c.optimize_coding = TRUE;
    // TRUE writes the tables into this stream; after this the parameters can no longer change.
    jpeg_start_compress(&c, TRUE);
    s.started = true;
    return true;
}

bool DctEncoder::WriteRow(const unsigned char *row) {
    if (!s_ || s_->failed) {
        return false;
    }
    // The first row starts compression with whatever quality was set so far.
    if (!s_->started && !Start()) {
        return false;
    }
    State &s = *s_;
    // Re-armed because the jump buffer set in Start or for an earlier row points into a frame that
    // has returned.
    if (setjmp(s.err.jump)) {
        s.failed = true;
        return false;
    }
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    // row must hold width * n bytes. libjpeg's row type is non-const, hence the cast.
    return jpeg_write_scanlines(&s.cinfo, rows, 1) == 1;
}

bool DctEncoder::Finish() {
    // A stream that never started has nothing to terminate.
    if (!s_ || s_->failed || !s_->started) {
        return false;
    }
    State &s = *s_;
    if (setjmp(s.err.jump)) {
        s.failed = true;
        return false;
    }
    // Writes the remaining data; TermDestination then hands the last partial buffer to the sink.
    jpeg_finish_compress(&s.cinfo);
    return true;
}
