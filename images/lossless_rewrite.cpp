/*
 * Rewrites one image stream of the document with a lossless encoding, and writes it only when it
 * is smaller than the stored stream. Images with no filter or only plain filters are decoded in
 * full and deflated at the level their image class asks for. When the samples fill whole rows, a
 * version with per-row PNG predictors is also tried, and the smaller one is kept. Images under a
 * lone DCT filter keep their JPEG coefficients and are re-encoded by libjpeg with Huffman tables
 * fitted to them. WriteImageLosslessly writes a copy of the dictionary with the new filter and
 * length, records the method in the run report, and returns -1 without writing anything whenever a
 * step declines.
 */
#include "lossless_rewrite.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image_choice.h"
#include "image_survey.h"
#include "input_fetch.h"
#include "run_settings.h"
#include "pdf_writer.h"
#include "plain_filters.h"
#include "run_report.h"

namespace {

// Decoded bytes beyond which an image is left as it is (all of it is held
// in memory, twice while deflating).
constexpr size_t kMaxDecodedBytes = size_t(256) << 20;

// none leaves the image as it is. flate decodes the image and deflates it again. dct keeps the
// JPEG data and only re-codes its entropy layer.
enum class Route { none, flate, dct };

// Which rewrite applies to the filter chain of dict.
Route RouteOf(Dict *dict) {
    // No Filter means raw samples, which flate can take. DCT counts only when it stands alone, as
    // a name or a one-element array; any other chain falls through to the plain-filter check.
    Object filter = dict->lookup("Filter");
    if (filter.isNull())
        return Route::flate;
    if (filter.isName("DCTDecode") || filter.isName("DCT"))
        return Route::dct;
    if (filter.isArray() && filter.arrayGetLength() == 1) {
        Object only = filter.arrayGet(0);
        if (only.isName("DCTDecode") || only.isName("DCT"))
            return Route::dct;
    }
    return UsesOnlyPlainFilters(dict) ? Route::flate : Route::none;
}

// Reads a whole stream; false when it holds more than kMaxDecodedBytes.
bool ReadAll(Stream *s, std::vector<unsigned char> &out) {
    out.clear();
    // doGetChars returns up to one 64 KiB block of decoded bytes per call, and 0 or less at the
    // end of the data.
    unsigned char block[65536];
    s->reset();
    bool ok = true;
    for (;;) {
        const int n = s->doGetChars(static_cast<int>(sizeof block), block);
        if (n <= 0)
            break;
        // The cap is checked before appending, so out never exceeds it; a stream of exactly
        // kMaxDecodedBytes still succeeds.
        if (out.size() + static_cast<size_t>(n) > kMaxDecodedBytes) {
            ok = false;
            break;
        }
        out.insert(out.end(), block, block + n);
    }
    // The stream is closed on both the full and the over-cap path.
    s->close();
    return ok;
}

bool Deflate(const unsigned char *data, size_t size, int level, std::vector<unsigned char> &out) {
    // compressBound is the worst-case size for size input bytes, so compress2 cannot run out of
    // room. On success, bound holds the actual length and the vector is shrunk to it.
    uLongf bound = compressBound(static_cast<uLong>(size));
    out.resize(bound);
    if (compress2(out.data(), &bound, data, static_cast<uLong>(size), level) != Z_OK) {
        out.clear();
        return false;
    }
    out.resize(bound);
    return true;
}

// Predicts from the left byte a, the byte above b and the upper-left byte c, choosing whichever is
// closest to a + b - c, with ties going first to a, then to b. Example: a=10, b=20, c=15 gives
// p=15 and distances 5, 5, 0, so c is chosen.
int PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// libjpeg's errors end the transcoding through a jump back to it.
struct JpegError {
    // mgr must be the first member so that info->err can be cast back to the whole struct in
    // JpegFail.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Never returns: it jumps to the setjmp in Transcode, which destroys whatever was created.
void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

// Drops libjpeg's warnings and trace messages instead of printing them.
void JpegQuiet(j_common_ptr, int) {}

// A libjpeg destination that writes into a vector the caller owns, so that
// an error anywhere in the transcoding leaves nothing to free: libjpeg's own
// memory destination frees and replaces its buffer as it grows and tells
// the caller the final one only at the end, which a failure never reaches.
struct VectorDestination {
    // pub must be the first member: libjpeg hands back info->dest, which points to pub, and each
    // callback casts it to the whole struct.
    jpeg_destination_mgr pub;
    std::vector<unsigned char> *out;

    static constexpr size_t kFirstBlock = 65536;

    static void Init(j_compress_ptr info) {
        auto *self = reinterpret_cast<VectorDestination *>(info->dest);
        self->out->resize(kFirstBlock);
        self->pub.next_output_byte = self->out->data();
        self->pub.free_in_buffer = self->out->size();
    }
    static boolean Grow(j_compress_ptr info) {
        auto *self = reinterpret_cast<VectorDestination *>(info->dest);
        // libjpeg calls this with the whole buffer full, whatever
        // free_in_buffer says.
        const size_t used = self->out->size();
        // The buffer doubles (64 KiB, 128 KiB, and so on). Resizing can move the data, so the next
        // output byte is recomputed from data(), just past the old contents.
        self->out->resize(used * 2);
        self->pub.next_output_byte = self->out->data() + used;
        self->pub.free_in_buffer = self->out->size() - used;
        return TRUE;
    }
    static void Term(j_compress_ptr info) {
        auto *self = reinterpret_cast<VectorDestination *>(info->dest);
        // Trims the unused tail: the final size is what was handed out minus what libjpeg left
        // free.
        self->out->resize(self->out->size() - self->pub.free_in_buffer);
    }
};

bool Transcode(const std::vector<unsigned char> &jpeg, std::vector<unsigned char> &out) {
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    // One error manager for both objects: either fails back to one point.
    JpegError err{};
    src.err = jpeg_std_error(&err.mgr);
    dst.err = &err.mgr;
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegQuiet;
    VectorDestination destination{};
    destination.pub.init_destination = VectorDestination::Init;
    destination.pub.empty_output_buffer = VectorDestination::Grow;
    destination.pub.term_destination = VectorDestination::Term;
    destination.out = &out;
    // volatile keeps their values reliable after the longjmp; they tell the error path which of
    // the two objects exist and must be destroyed.
    volatile bool srcMade = false, dstMade = false;
    if (setjmp(err.jump) != 0) {
        if (dstMade)
            jpeg_destroy_compress(&dst);
        if (srcMade)
            jpeg_destroy_decompress(&src);
        out.clear();
        return false;
    }
    jpeg_create_decompress(&src);
    srcMade = true;
    jpeg_mem_src(&src, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // APP0 (JFIF) and APP14 (Adobe) markers are saved in full so they can be copied to the output.
    // The Adobe marker can carry the colour transform a reader needs to interpret the components.
    jpeg_save_markers(&src, JPEG_APP0, 0xFFFF);
    jpeg_save_markers(&src, JPEG_APP0 + 14, 0xFFFF);
    // Any return other than JPEG_HEADER_OK is sent to the same failure path as a libjpeg error.
    if (jpeg_read_header(&src, TRUE) != JPEG_HEADER_OK)
        std::longjmp(err.jump, 1);
    // The DCT coefficients are read without decoding to pixels, so writing them back leaves the
    // decoded image unchanged.
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&src);
    jpeg_create_compress(&dst);
    dstMade = true;
    dst.dest = &destination.pub;
    // Copies the quantisation tables, the sampling factors and the dimensions, so that only the
    // entropy coding can differ.
    jpeg_copy_critical_parameters(&src, &dst);
    // Makes libjpeg compute Huffman tables fitted to these coefficients; this is the size gain.
    dst.optimize_coding = TRUE;
    // The saved markers are copied as they were: the library adds none.
    dst.write_JFIF_header = FALSE;
    dst.write_Adobe_marker = FALSE;
    jpeg_write_coefficients(&dst, coefficients);
    // The markers are written after jpeg_write_coefficients, which starts the output, and before
    // any scan data, in their source order.
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next)
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    // Compression is finished first because it still reads the coefficient arrays owned by the
    // decompressor.
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    return true;
}

// Samples per pixel and bits per sample of an image dictionary; false when
// they cannot be told (the predictor is then not tried).
bool SampleLayout(Dict *dict, int *colors, int *bits, int *width, int *height) {
    Object w = dict->lookup("Width"), h = dict->lookup("Height");
    // Width and Height must be integers of at least 1.
    if (!w.isInt() || !h.isInt() || w.getInt() < 1 || h.getInt() < 1)
        return false;
    Object im = dict->lookup("ImageMask");
    const bool mask = im.isBool() && im.getBool();
    Object bpc = dict->lookup("BitsPerComponent");
    // An image mask is always 1 bit per sample, whatever BitsPerComponent says.
    if (mask) {
        *bits = 1;
    } else if (bpc.isInt() && (bpc.getInt() == 1 || bpc.getInt() == 2 || bpc.getInt() == 4 || bpc.getInt() == 8 ||
                               bpc.getInt() == 16)) {
        *bits = bpc.getInt();
    } else {
        return false;
    }
    ImageColorSpace cs;
    // The component count comes from the colour-space classification; a space that is not usable,
    // or has no components, gives no layout.
    if (ClassifyColorSpace(dict, mask, &cs) != ColorSpaceVerdict::usable || cs.components < 1)
        return false;
    *colors = cs.components;
    *width = w.getInt();
    *height = h.getInt();
    return true;
}

} // namespace

// Builds rows for a FlateDecode stream with Predictor 15. Each output row is a filter-type byte (0
// none, 1 left, 2 up, 3 average, 4 Paeth) followed by the residuals. Each row gets the type whose
// residuals, read as signed bytes, have the smallest sum of absolute values.
std::vector<unsigned char> PngPredictRows(const std::vector<unsigned char> &data, size_t rowBytes,
                                          size_t bytesPerPixel) {
    std::vector<unsigned char> out;
    // Empty input, or input that is not a whole number of rows, gives an empty result.
    if (rowBytes == 0 || data.size() % rowBytes != 0)
        return out;
    const size_t rows = data.size() / rowBytes;
    out.resize(rows * (rowBytes + 1));
    std::vector<unsigned char> candidate[5];
    for (auto &c : candidate)
        c.resize(rowBytes);
    // The row above the first is taken as zeros, as PNG decoding does.
    std::vector<unsigned char> zeroRow(rowBytes, 0);
    for (size_t y = 0; y < rows; ++y) {
        const unsigned char *row = data.data() + y * rowBytes;
        const unsigned char *up = y > 0 ? row - rowBytes : zeroRow.data();
        long best = -1;
        int bestType = 0;
        for (int type = 0; type < 5; ++type) {
            unsigned char *c = candidate[type].data();
            long cost = 0;
            for (size_t x = 0; x < rowBytes; ++x) {
                // The left neighbours lie bytesPerPixel bytes back and are 0 before the first
                // pixel.
                const int a = x >= bytesPerPixel ? row[x - bytesPerPixel] : 0;
                const int b = up[x];
                const int cc = x >= bytesPerPixel ? up[x - bytesPerPixel] : 0;
                int predicted = 0;
                switch (type) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // Floor of the mean; a and b are 0..255, so the sum cannot overflow.
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = PaethPredictor(a, b, cc);
                    break;
                default:
                    break;
                }
                // The residual wraps modulo 256, which decoding undoes by adding the prediction
                // back modulo 256.
                c[x] = static_cast<unsigned char>(row[x] - predicted);
                // Read as signed, residual 255 costs 1, not 255. Example: byte 5 with prediction 7
                // gives residual 254, which costs 2.
                cost += std::abs(static_cast<int>(static_cast<signed char>(c[x])));
            }
            // A strict comparison, so on a tie the lower filter type is kept.
            if (best < 0 || cost < best) {
                best = cost;
                bestType = type;
            }
        }
        unsigned char *dst = out.data() + y * (rowBytes + 1);
        dst[0] = static_cast<unsigned char>(bestType);
        std::memcpy(dst + 1, candidate[bestType].data(), rowBytes);
    }
    return out;
}

bool OptimizeJpegHuffman(const std::vector<unsigned char> &jpeg, std::vector<unsigned char> &out) {
    out.clear();
    // Fewer than 4 bytes are refused without calling libjpeg.
    if (jpeg.size() < 4)
        return false;
    return Transcode(jpeg, out);
}

int32_t WriteImageLosslessly(PDFWriter *writer, int32_t num, int32_t gen) {
    if (!writer || !writer->Doc() || !writer->Settings())
        return -1;
    RunSettings *settings = writer->Settings();
    // num must index imageRecords. The object is fetched with the recorded generation, while gen
    // is the number written in the output.
    if (!settings->imageRecords || num <= 0 || num >= settings->imageRecordCount)
        return -1;
    XRef *xref = writer->Doc()->getXRef();
    Object obj = FetchInUse(xref, num, settings->imageRecords[num].generation);
    if (!obj.isStream() || !obj.getStream()->getDict())
        return -1;
    Stream *stream = obj.getStream();
    Dict *dict = stream->getDict();
    Object length = dict->lookup("Length");
    // A missing or non-positive Length leaves no stored size to beat, so the image is not
    // rewritten.
    const int64_t stored = length.isInt() ? length.getInt() : (length.isInt64() ? length.getInt64() : -1);
    if (stored <= 0)
        return -1;

#ifdef OSSEL_FUZZ_MAX_PIXELS
    // Fuzz builds only: bounded work per input.
    Object fw = dict->lookup("Width"), fh = dict->lookup("Height");
    if (fw.isInt() && fh.isInt() && int64_t{fw.getInt()} * fh.getInt() > OSSEL_FUZZ_MAX_PIXELS)
        return -1;
#endif
    const Route route = RouteOf(dict);
    std::vector<unsigned char> data;
    std::string how;
    Object parms(objNull);
    const char *filter = nullptr;
    if (route == Route::flate) {
        std::vector<unsigned char> decoded;
        if (!ReadAll(stream, decoded) || decoded.empty())
            return -1;
        int colors = 0, bits = 0, width = 0, height = 0;
        const bool layout = SampleLayout(dict, &colors, &bits, &width, &height);
        // bits is 0 when no layout was found, and that case is treated like 8 bits. The level is
        // clamped to 1..9, so neither store-only nor zlib's default level is used.
        const ImageClassOptions &cls = ChooseImageClass(*settings, bits == 1 ? 1 : 8, colors, false);
        const int level = std::clamp(cls.flateLevel, 1, 9);
        if (!Deflate(decoded.data(), decoded.size(), level, data))
            return -1;
        how = "Flate";
        // Computed in 64 bits because width * colors * bits can exceed 32 bits. Example: width 61,
        // 1 colour, 1 bit gives 61 bits, which rounds up to 8 bytes per row.
        const uint64_t rowBits = layout ? uint64_t(width) * colors * bits : 0;
        const size_t rowBytes = static_cast<size_t>((rowBits + 7) / 8);
        // The predictor is tried only when the decoded size is exactly height whole rows;
        // otherwise the plain deflate stands.
        if (layout && rowBytes > 0 && decoded.size() == rowBytes * static_cast<size_t>(height)) {
            // Bytes per complete pixel rounded up, as readers take it
            // (3 samples of 4 bits: 2 bytes to the left neighbour).
            const size_t bpp = static_cast<size_t>((colors * bits + 7) / 8);
            const std::vector<unsigned char> predicted = PngPredictRows(decoded, rowBytes, bpp);
            std::vector<unsigned char> withPredictor;
            // The predicted version replaces the plain one only when it is strictly smaller.
            if (!predicted.empty() && Deflate(predicted.data(), predicted.size(), level, withPredictor) &&
                withPredictor.size() < data.size()) {
                data.swap(withPredictor);
                how = "Flate with PNG predictors";
                // Predictor 15 tells readers that every row carries its own PNG filter byte.
                // Columns, Colors and BitsPerComponent let them derive the same row and pixel
                // sizes used here.
                Dict *p = new Dict(xref);
                p->add("Predictor", Object(15));
                p->add("Colors", Object(colors));
                p->add("BitsPerComponent", Object(bits));
                p->add("Columns", Object(width));
                parms = Object(p);
            }
        }
        filter = "FlateDecode";
    } else if (route == Route::dct) {
        std::vector<unsigned char> coded;
        // The bytes under the DCT filter are the JPEG file itself, which is re-coded, not its
        // decoded pixels.
        Stream *under = stream->getNextStream();
        if (!under || !ReadAll(under, coded) || !OptimizeJpegHuffman(coded, data))
            return -1;
        how = "JPEG with optimised Huffman tables";
    } else {
        return -1;
    }
    // Nothing is written unless the new data, measured by EncryptedLength, is strictly shorter
    // than the stored Length and its size fits the int32 result.
    if (data.empty() || static_cast<int64_t>(writer->EncryptedLength(data.size())) >= stored ||
        data.size() > static_cast<size_t>(INT32_MAX))
        return -1;

    // The input's dictionary with the new encoding.
    Object newDict(dict->copy(xref));
    Dict *d = newDict.getDict();
    if (filter) {
        // For flate, any old DecodeParms and DL are dropped along with the old Filter. For DCT,
        // filter is null and only Length changes.
        d->remove("Filter");
        d->remove("DecodeParms");
        d->remove("DL");
        d->set("Filter", Object(objName, filter));
        if (parms.isDict())
            d->set("DecodeParms", std::move(parms));
    }
    // The same EncryptedLength value that was compared against the stored length above.
    d->set("Length", Object(static_cast<long long>(writer->EncryptedLength(data.size()))));
    // The object header, the dictionary, the stream keyword, the data and the closing keywords are
    // written in that order. The data is bracketed by BeginStreamData and EndStreamData for this
    // object's number and generation.
    writer->Printf("%d %d obj%c", num, gen, '\n');
    writer->WriteObject(&newDict, num, gen);
    writer->Printf("%cstream%c", '\n', '\n');
    writer->BeginStreamData(num, gen);
    writer->StreamData(data.data(), data.size());
    writer->EndStreamData();
    writer->Printf("%cendstream%cendobj%c", '\n', '\n', '\n');

    if (settings->report) {
        ImageReport &r = settings->report->Image(num);
        r.lossless = how;
        r.newBytes = static_cast<int64_t>(writer->EncryptedLength(data.size()));
    }
    // Returns the size of the new data before encryption, while the report records the
    // EncryptedLength value.
    return static_cast<int32_t>(data.size());
}
