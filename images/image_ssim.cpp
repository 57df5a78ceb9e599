/*
 * Measures how closely decoded samples match the samples that went into an encoder, and decodes
 * freshly written JPEG and JP2 streams back into interleaved samples for that comparison.
 * ImageSsim turns each image into planes of doubles with Plane (either one luma plane or one plane
 * per component), PlaneSsim averages WindowSsim over a grid of 8x8 windows, and per-channel mode
 * keeps the lowest plane score. The DCT path wires libjpeg's fatal errors to a longjmp back into
 * DecodeDctSamples, so the decompressor is destroyed on every path. The JP2 path owns its codec
 * and image through unique_ptr deleters and checks each component's size, sampling, depth and sign
 * before copying.
 */
#include "image_ssim.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <jpeglib.h>
#include <openjpeg.h>

#include "jpx_memory_stream.h"

namespace {

// Window side in pixels; a plane narrower or shorter than this is scored as one window over the
// whole plane.
constexpr int kWindow = 8;
// Windows overlap by half: origins 0, 4, 8, ... along each side.
constexpr int kStep = 4;
// C1 = 2.55² = 6.5025 and C2 = 7.65² = 58.5225; they keep both denominators positive on flat, dark
// windows where means and variances are 0.
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// SSIM of one window of two planes (stride w).
double WindowSsim(const double *a, const double *b, int w, int x0, int y0, int ww, int wh) {
    // One pass gathers sums and sums of squares and products; means, variances and covariance are
    // then derived from them.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = y0; y < y0 + wh; ++y) {
        const double *pa = a + static_cast<size_t>(y) * w;
        const double *pb = b + static_cast<size_t>(y) * w;
        for (int x = x0; x < x0 + ww; ++x) {
            sa += pa[x];
            sb += pb[x];
            saa += pa[x] * pa[x];
            sbb += pb[x] * pb[x];
            sab += pa[x] * pb[x];
        }
    }
    const double count = static_cast<double>(ww) * wh;
    const double ma = sa / count, mb = sb / count;
    // Variance taken as E[x²] − mean² can come out slightly negative from rounding, so it is
    // clamped at 0; covariance is not clamped, because a negative value is meaningful
    // (anticorrelated windows).
    const double va = std::max(0.0, saa / count - ma * ma);
    const double vb = std::max(0.0, sbb / count - mb * mb);
    const double cov = sab / count - ma * mb;
    // Example, a 3x2 plane {10..60} against its reverse: both means are 35, so the luminance
    // factor is 1; each variance is 291.67 and the covariance is −291.67, giving (−583.33 + 58.52)
    // / (583.33 + 58.52) ≈ −0.818.
    return ((2 * ma * mb + kC1) * (2 * cov + kC2)) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
}

// Mean of the window scores, each window weighted equally, including the extra edge windows.
double PlaneSsim(const std::vector<double> &a, const std::vector<double> &b, int w, int h) {
    if (w < kWindow || h < kWindow) {
        return WindowSsim(a.data(), b.data(), w, 0, 0, w, h);
    }
    double sum = 0;
    long count = 0;
    // Window origins on a grid of kStep, plus the last one that touches the
    // right and bottom edges.
    auto origins = [](int side) {
        std::vector<int> o;
        // For side 96 this yields 0, 4, ..., 88 (23 origins) and the last window ends exactly at
        // 96; for side 10 it yields only 0, and the check below adds 2.
        for (int p = 0; p + kWindow <= side; p += kStep) {
            o.push_back(p);
        }
        // o is never empty here: side is at least kWindow, so origin 0 always fits.
        if (o.back() + kWindow < side) {
            o.push_back(side - kWindow);
        }
        return o;
    };
    const std::vector<int> xs = origins(w), ys = origins(h);
    for (int y : ys) {
        for (int x : xs) {
            sum += WindowSsim(a.data(), b.data(), w, x, y, kWindow, kWindow);
            ++count;
        }
    }
    return sum / static_cast<double>(count);
}

// Fills out with one double per pixel, reusing its storage across calls; in luma mode c is ignored
// and px[0..2] are read, so the caller must only ask for luma when n is 3.
void Plane(const unsigned char *p, size_t pixels, int n, int c, bool luma, std::vector<double> &out) {
    out.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char *px = p + i * static_cast<size_t>(n);
        out[i] = luma ? 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2] : px[c];
    }
}

// pub must stay the first member: libjpeg hands back a pointer to it as cinfo->err, and
// OnJpegError casts that pointer to the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default fatal-error handler, which would end the process, with a jump back to
// the setjmp in DecodeDctSamples.
void OnJpegError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); }

// Warnings and trace messages are dropped rather than printed.
void OnJpegMessage(j_common_ptr) {}

// Reads one JPEG stream into samples; separate from the caller so that no
// object with a destructor lives across setjmp.
bool DecodeJpeg(jpeg_decompress_struct *d, const std::vector<unsigned char> &stream, int w, int h, int n,
                unsigned char *samples) {
    jpeg_mem_src(d, stream.data(), static_cast<unsigned long>(stream.size()));
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    // Samples come back as they were coded: only YCbCr is converted.
    if (d->jpeg_color_space == JCS_YCbCr && n == 3) {
        d->out_color_space = JCS_RGB;
    } else {
        d->out_color_space = d->jpeg_color_space;
    }
    jpeg_start_decompress(d);
    // Output dimensions are only known after jpeg_start_decompress, so a size or component
    // mismatch is caught here, before any row is written into samples.
    if (static_cast<int>(d->output_width) != w || static_cast<int>(d->output_height) != h ||
        d->output_components != n) {
        return false;
    }
    const size_t stride = static_cast<size_t>(w) * n;
    while (d->output_scanline < d->output_height) {
        // Each decoded row lands at its scanline times w·n bytes, so samples must already hold h
        // rows.
        JSAMPROW row = samples + d->output_scanline * stride;
        if (jpeg_read_scanlines(d, &row, 1) != 1) {
            return false;
        }
    }
    jpeg_finish_decompress(d);
    return true;
}

// Discards OpenJPEG's error, warning and info messages; failures are seen through return values
// instead.
void JpxQuiet(const char *, void *) {}

struct CodecFree {
    void operator()(opj_codec_t *c) const { opj_destroy_codec(c); }
};
struct ImageFree {
    void operator()(opj_image_t *i) const { opj_image_destroy(i); }
};

} // namespace

double ImageSsim(const unsigned char *a, const unsigned char *b, int w, int h, int n, SsimComponents mode) {
    // Either pointer null or any dimension below 1 yields −1.
    if (!a || !b || w < 1 || h < 1 || n < 1) {
        return -1;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<double> pa, pb;
    // Luma is honoured only for three components; with any other count the per-channel branch
    // below is used.
    if (mode == SsimComponents::luma && n == 3) {
        Plane(a, pixels, n, 0, true, pa);
        Plane(b, pixels, n, 0, true, pb);
        return PlaneSsim(pa, pb, w, h);
    }
    // Starting at infinity lets the first plane's score win; the result is the worst component, so
    // one damaged channel is enough to lower it.
    double lowest = std::numeric_limits<double>::infinity();
    for (int c = 0; c < n; ++c) {
        Plane(a, pixels, n, c, false, pa);
        Plane(b, pixels, n, c, false, pb);
        lowest = std::min(lowest, PlaneSsim(pa, pb, w, h));
    }
    return lowest;
}

bool DecodeDctSamples(const std::vector<unsigned char> &stream, int w, int h, int n,
                      std::vector<unsigned char> &samples) {
    // Only 1 to 4 components are accepted on the DCT path.
    if (stream.empty() || w < 1 || h < 1 || n < 1 || n > 4) {
        return false;
    }
    samples.assign(static_cast<size_t>(w) * h * n, 0);
    jpeg_decompress_struct d{};
    JpegError err{};
    // The error manager is wired before jpeg_create_decompress, which may itself report errors
    // through it.
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.pub.output_message = OnJpegMessage;
    jpeg_create_decompress(&d);
    bool ok = false;
    // setjmp returns 0 on the direct call; after a longjmp from OnJpegError it returns nonzero and
    // ok keeps false.
    if (setjmp(err.jump) == 0) {
        ok = DecodeJpeg(&d, stream, w, h, n, samples.data());
    }
    jpeg_destroy_decompress(&d);
    return ok;
}

bool DecodeJpxSamples(const std::vector<unsigned char> &stream, int w, int h, int n,
                      std::vector<unsigned char> &samples) {
    if (stream.empty() || w < 1 || h < 1 || n < 1) {
        return false;
    }
    JpxSource source{stream.data(), stream.size(), 0};
    JpxStream s = OpenJpxInput(&source, OPJ_J2K_STREAM_CHUNK_SIZE);
    std::unique_ptr<opj_codec_t, CodecFree> codec(opj_create_decompress(OPJ_CODEC_JP2));
    if (!s || !codec) {
        return false;
    }
    opj_set_error_handler(codec.get(), JpxQuiet, nullptr);
    opj_set_warning_handler(codec.get(), JpxQuiet, nullptr);
    opj_set_info_handler(codec.get(), JpxQuiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    if (!opj_setup_decoder(codec.get(), &p)) {
        return false;
    }
    opj_image_t *raw = nullptr;
    if (!opj_read_header(s.get(), codec.get(), &raw)) {
        return false;
    }
    std::unique_ptr<opj_image_t, ImageFree> image(raw);
    if (!opj_decode(codec.get(), s.get(), image.get()) || !opj_end_decompress(codec.get(), s.get())) {
        return false;
    }
    // Extra components beyond n are ignored; fewer is a mismatch.
    if (static_cast<int>(image->numcomps) < n) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (int c = 0; c < n; ++c) {
        const opj_image_comp_t &comp = image->comps[c];
        // Every component used must be full size, unsubsampled, present, unsigned and 8-bit, so
        // each value maps directly to one byte.
        if (static_cast<int>(comp.w) != w || static_cast<int>(comp.h) != h || comp.dx != 1 || comp.dy != 1 ||
            !comp.data || comp.prec != 8 || comp.sgnd) {
            return false;
        }
    }
    samples.assign(pixels * n, 0);
    for (int c = 0; c < n; ++c) {
        const OPJ_INT32 *src = image->comps[c].data;
        for (size_t i = 0; i < pixels; ++i) {
            // The clamp bounds each value to 0..255 before narrowing it to a byte.
            samples[i * n + c] = static_cast<unsigned char>(std::clamp<OPJ_INT32>(src[i], 0, 255));
        }
    }
    return true;
}
