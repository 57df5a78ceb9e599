// Lossless image rewriting on arbitrary bytes, with the reader as the
// judge. The first byte picks the case:
// - PNG predictors: the rest are rows of a layout chosen by the next bytes
//   (components, depth, columns); the predicted rows, deflated, must decode
//   through the reading core's FlateDecode with /Predictor 15 to exactly
//   the rows that went in.
// - JPEG Huffman optimisation: the rest is JPEG data; when the transcode
//   succeeds, the new data must decode with libjpeg to exactly the samples
//   the input decodes to.
// A mismatch aborts (a finding), as do crashes and sanitizer reports.
#include <fuzzer/FuzzedDataProvider.h>
#include <jpeglib.h>
#include <poppler/Object.h>
#include <poppler/Stream.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lossless_rewrite.h"

namespace {

using Bytes = std::vector<unsigned char>;

void PngRoundTrip(FuzzedDataProvider &in) {
    static const int kBits[] = {1, 2, 4, 8, 16};
    const int colors = in.ConsumeIntegralInRange<int>(1, 4);
    const int bits = in.PickValueInArray(kBits);
    const int columns = in.ConsumeIntegralInRange<int>(1, 300);
    const size_t rowBytes = (static_cast<size_t>(columns) * colors * bits + 7) / 8;
    Bytes rows = in.ConsumeRemainingBytes<unsigned char>();
    rows.resize(rows.size() / rowBytes * rowBytes);
    if (rows.empty()) {
        return;
    }
    const size_t bpp = static_cast<size_t>((colors * bits + 7) / 8); // as readers take it
    const Bytes predicted = PngPredictRows(rows, rowBytes, bpp);
    if (predicted.size() != rows.size() / rowBytes * (rowBytes + 1)) {
        std::abort(); // one filter byte per row
    }
    uLongf size = compressBound(predicted.size());
    Bytes deflated(size);
    if (compress2(deflated.data(), &size, predicted.data(), predicted.size(), 6) != Z_OK) {
        return;
    }
    // The stream and its parameters exactly as the rewrite writes them.
    Dict *parms = new Dict(static_cast<XRef *>(nullptr));
    parms->add("Predictor", Object(15));
    parms->add("Colors", Object(colors));
    parms->add("BitsPerComponent", Object(bits));
    parms->add("Columns", Object(columns));
    Dict *dict = new Dict(static_cast<XRef *>(nullptr));
    dict->add("Filter", Object(objName, "FlateDecode"));
    dict->add("DecodeParms", Object(parms));
    Object dictObj(dict);
    Stream *s = (new MemStream(reinterpret_cast<const char *>(deflated.data()), 0, size, dictObj.copy()))
                    ->addFilters(dictObj.getDict());
    Bytes decoded;
    s->reset();
    for (int c; (c = s->getChar()) != EOF;) {
        decoded.push_back(static_cast<unsigned char>(c));
    }
    delete s;
    if (decoded != rows) {
        std::abort(); // the predictors lost or changed samples
    }
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

void Quiet(j_common_ptr, int) {}

// The samples libjpeg decodes from data (components as coded, no block
// smoothing); false when it does not decode or is larger than a megapixel.
bool DecodeJpeg(const Bytes &data, Bytes &samples) {
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = Quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK ||
        static_cast<uint64_t>(d.image_width) * d.image_height > 1000000) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    d.do_block_smoothing = FALSE;
    jpeg_start_decompress(&d);
    const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
    samples.assign(stride * d.output_height, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = samples.data() + d.output_scanline * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

void JpegRoundTrip(FuzzedDataProvider &in) {
    const Bytes jpeg = in.ConsumeRemainingBytes<unsigned char>();
    Bytes before;
    if (!DecodeJpeg(jpeg, before)) {
        return;
    }
    Bytes out;
    if (!OptimizeJpegHuffman(jpeg, out)) {
        return;
    }
    Bytes after;
    if (!DecodeJpeg(out, after) || after != before) {
        std::abort(); // the transcode changed the image
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        JpegRoundTrip(in);
    } else {
        PngRoundTrip(in);
    }
    return 0;
}
