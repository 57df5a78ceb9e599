#include "image_processor.h"
#include "run_report.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "image_choice.h"
#include "image_compress.h"
#include "image_object_text.h"
#include "work_pipeline.h"
#include "read_ahead.h"
#include "stream_bytes.h"
#include "image_quality.h"
#include "image_survey.h"
#include "input_fetch.h"
#include "dct_decoder.h"
#include "jbig2_decode.h"
#include "jbig2_stream.h"
#include "coded_source.h"
#include "compression_codes.h"
#include "run_settings.h"
#include "pdf_writer.h"
#include "scale.h"

namespace {

// Bounds applied before anything is allocated: pixels on one side, and
// bytes in one source or written row (which keeps the row's bit count
// within an int for the resampler).
constexpr int64_t kMaxSide = int64_t(1) << 24;
constexpr int64_t kMaxRowBytes = int64_t(1) << 27;

// Why an image is left as it is: in the run's report, and as a message
// when verbose.
void SendNote(const RunSettings *s, bool verbose, int32_t num, const char *why) {
    if (s->report) {
        ImageReport &r = s->report->Image(num);
        r.decision = "refused";
        r.reason = why;
    }
    if (!verbose || !s->callbacks)
        return;
    char text[200];
    std::snprintf(text, sizeof text, "Not processing image %d: %s\n", num, why);
    ReportMessage(s, text);
}

int64_t RowBytesOf(int64_t width, int components, int bits) {
    return bits == 1 ? components * ((width + 7) / 8) : components * width;
}

struct ScaleFree {
    void operator()(scale_state *s) const { scale_free(s); }
};

// Delivers the image's decoded samples: from the reading core's stream,
// which it closes on every return path once it was reset, from coded data
// decoded as it is read, or from samples decoded beforehand.
class StreamReader {
public:
    explicit StreamReader(Stream *s) : stream_(s) { stream_->reset(); }
    explicit StreamReader(CodedSourceReader *coded) : coded_(coded) {}
    explicit StreamReader(ReadAhead *ahead) : ahead_(ahead) {}
    explicit StreamReader(const std::vector<unsigned char> &decoded) : decoded_(&decoded) {}
    ~StreamReader() {
        if (stream_)
            stream_->close();
    }
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // Fills row with the next bytes of decoded data; returns how many came.
    size_t Read(unsigned char *row, size_t n) {
        if (decoded_) {
            const size_t got = std::min(n, decoded_->size() - offset_);
            std::memcpy(row, decoded_->data() + offset_, got);
            offset_ += got;
            return got;
        }
        if (coded_)
            return coded_->Read(row, n);
        if (ahead_)
            return ahead_->Read(row, n);
        return ReadStreamPiece(stream_, row, n, &ended_);
    }

private:
    Stream *stream_ = nullptr;
    CodedSourceReader *coded_ = nullptr;
    ReadAhead *ahead_ = nullptr;
    const std::vector<unsigned char> *decoded_ = nullptr;
    size_t offset_ = 0;
    bool ended_ = false;
};

// The values of the image dictionary the new object depends on.
struct ImageFacts {
    int width = 0;
    int height = 0;
    int bits = 0;
    bool imageMask = false;
    ImageColorSpace colorSpace;
    bool hasDecode = false;
    std::vector<double> decode;
    bool colorKeyMask = false;
    bool impliedColorSpace = false; // JPEG 2000 data without /ColorSpace: named from its components
};

// The device space of a JPEG 2000 image that has no /ColorSpace: the
// reading core takes it from the number of components in the data.
const char *DeviceSpaceFor(int components) {
    switch (components) {
    case 1:
        return "DeviceGray";
    case 3:
        return "DeviceRGB";
    case 4:
        return "DeviceCMYK";
    default:
        return nullptr;
    }
}

// Reads and checks the dictionary. Returns 0 when the image can be
// processed, else the result to return (nothing has been written).
// A JPEG 2000 image (jpx) takes its depth from the survey's record, which
// read it from the codestream header (the reading core delivers 8-bit
// samples for 8-bit components), and its colour space, when the dictionary
// has none, from the header's component count.
int32_t ReadFacts(const RunSettings *settings, bool verbose, int32_t num, Dict *dict, bool jpx,
                  const ImageRecord &record, ImageFacts *f) {
    Object im = dict->lookup("ImageMask");
    f->imageMask = im.isBool() && im.getBool();

    Object bpc = dict->lookup("BitsPerComponent");
    if (bpc.isNull())
        bpc = dict->lookup("BPC");
    if (jpx && !f->imageMask) {
        // The data's own depth rules; the reading core ignores the entry.
        if (record.codedBits != 8) {
            SendNote(settings, verbose, num, "its JPEG 2000 data has no usable depth");
            return kImageRefused;
        }
        f->bits = 8;
    } else if (bpc.isInt()) {
        f->bits = bpc.getInt();
    } else if (bpc.isNull() && f->imageMask) {
        f->bits = 1; // an image mask may leave out its depth
    } else {
        SendNote(settings, verbose, num, "it has no usable depth");
        return kImageRefused;
    }
    const bool otherDepth = settings->processAllDepths && (f->bits == 2 || f->bits == 4 || f->bits == 16);
    if (f->bits != 1 && f->bits != 8 && !otherDepth) {
        char text[80];
        std::snprintf(text, sizeof text, "Error: %d bit images aren't supported\n", f->bits);
        ReportError(settings, text);
        return kImageRefused;
    }
    if (f->imageMask && f->bits != 1) {
        SendNote(settings, verbose, num, "an image mask must have 1 bit per sample");
        return kImageRefused;
    }

    if (jpx && !f->imageMask && dict->lookup("ColorSpace").isNull()) {
        const char *space = DeviceSpaceFor(record.codedComponents);
        if (!space) {
            SendNote(settings, verbose, num, "its JPEG 2000 data has no usable colour space");
            return kImageRefused;
        }
        f->impliedColorSpace = true;
        f->colorSpace = ImageColorSpace{};
        f->colorSpace.name = space;
        f->colorSpace.components = record.codedComponents;
    } else {
        switch (ClassifyColorSpace(dict, f->imageMask, &f->colorSpace)) {
        case ColorSpaceVerdict::usable:
            break;
        case ColorSpaceVerdict::unsupported: {
            std::string text = "Error: Unsupported colorspace " + f->colorSpace.name + " \n";
            ReportError(settings, text.c_str());
            return kImageRefused;
        }
        case ColorSpaceVerdict::badDeviceN:
            ReportError(settings, "Error: Bad DeviceN colorspace\n");
            return kImageRefused;
        case ColorSpaceVerdict::unusable:
            SendNote(settings, verbose, num, "it has no usable colour space");
            return kImageRefused;
        }
    }
    const int n = f->colorSpace.components;
    if (jpx && !f->imageMask && n != record.codedComponents) {
        // Extra components (alpha) or a space that does not fit the data.
        SendNote(settings, verbose, num, "its JPEG 2000 data does not fit its colour space");
        return kImageRefused;
    }
    if (f->bits == 1 && n != 1) {
        // The fax codecs and the 1-bit resampler take one sample per pixel.
        SendNote(settings, verbose, num, "1-bit images with several components are not recompressed");
        return kImageRefused;
    }

    Object w = dict->lookup("Width");
    Object h = dict->lookup("Height");
    if (!w.isInt() || !h.isInt() || w.getInt() < 1 || h.getInt() < 1 || w.getInt() > kMaxSide ||
        h.getInt() > kMaxSide || RowBytesOf(w.getInt(), n, f->bits) > kMaxRowBytes) {
        SendNote(settings, verbose, num, "its size is missing or out of bounds");
        return kImageRefused;
    }
#ifdef OSSEL_FUZZ_MAX_PIXELS
    // Fuzz builds only: bounded work per input.
    if (int64_t{w.getInt()} * h.getInt() > OSSEL_FUZZ_MAX_PIXELS) {
        SendNote(settings, verbose, num, "its size is missing or out of bounds");
        return kImageRefused;
    }
#endif
    f->width = w.getInt();
    f->height = h.getInt();

    Object decode = dict->lookup("Decode");
    if (decode.isArray()) {
        f->hasDecode = true;
        for (int i = 0; i < decode.arrayGetLength(); ++i) {
            Object v = decode.arrayGet(i);
            if (!v.isNum()) {
                SendNote(settings, verbose, num, "its decode array holds a value that is not a number");
                return kImageRefused;
            }
            f->decode.push_back(v.getNum());
        }
        if (static_cast<int>(f->decode.size()) < 2 * n) {
            SendNote(settings, verbose, num, "its decode array is too short");
            return kImageRefused;
        }
    } else if (!decode.isNull()) {
        SendNote(settings, verbose, num, "its decode array is not an array");
        return kImageRefused;
    }

    // Entries whose meaning depends on the samples staying as they are.
    Object smaskInData = dict->lookup("SMaskInData");
    if (smaskInData.isNum() && smaskInData.getNum() != 0) {
        SendNote(settings, verbose, num, "its transparency is inside its JPEG 2000 data");
        return kImageRefused;
    }
    // A /Matte mask and its image must keep the same size; either may be
    // left as it is, so neither is resampled.
    if (!dict->lookupNF("Matte").isNull()) {
        SendNote(settings, verbose, num, "it is a soft mask with a matte colour");
        return kImageRefused;
    }
    Object smask = dict->lookup("SMask");
    if (smask.isStream() && smask.streamGetDict() && !smask.streamGetDict()->lookupNF("Matte").isNull()) {
        SendNote(settings, verbose, num, "its soft mask has a matte colour");
        return kImageRefused;
    }
    Object mask = dict->lookup("Mask");
    f->colorKeyMask = mask.isArray();
    if (f->colorKeyMask && mask.arrayGetLength() < 2 * n) {
        SendNote(settings, verbose, num, "its colour-key mask is too short");
        return kImageRefused;
    }
    if (f->bits != 1 && f->bits != 8) {
        // Samples of other depths are written at 8 bits. Key colours and a
        // palette's decode array count in the old depth's units.
        if (f->colorKeyMask) {
            SendNote(settings, verbose, num, "its colour-key mask is given at another depth than 8 bits");
            return kImageRefused;
        }
        if (f->colorSpace.indexed && f->hasDecode) {
            SendNote(settings, verbose, num, "its palette decode array is given at another depth than 8 bits");
            return kImageRefused;
        }
    }
    return 0;
}

// Turns count packed samples of 2, 4 or 16 bits into 8-bit samples: palette
// indices keep their values, other samples are scaled to the full range
// (16-bit samples rounded to the nearest 8-bit value).
void ExpandSamples(const unsigned char *packed, int bits, bool indexed, unsigned char *out, size_t count) {
    if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            const unsigned v = (unsigned(packed[2 * i]) << 8) | packed[2 * i + 1];
            out[i] = static_cast<unsigned char>((v * 255u + 32767u) / 65535u);
        }
        return;
    }
    const unsigned maxValue = (1u << bits) - 1;
    const int perByte = 8 / bits;
    for (size_t i = 0; i < count; ++i) {
        const unsigned shift = static_cast<unsigned>(8 - bits * (1 + static_cast<int>(i % perByte)));
        const unsigned v = (packed[i / perByte] >> shift) & maxValue;
        out[i] = static_cast<unsigned char>(indexed ? v : v * 255u / maxValue);
    }
}

// Writes `key` and the dictionary's unresolved value when present.
void CarryOver(PDFWriter *writer, Dict *dict, const char *key, int32_t num, int32_t gen) {
    const Object &value = dict->lookupNF(key);
    if (value.isNull())
        return;
    writer->Printf("/%s ", key);
    writer->WriteObject(&value, num, gen);
}

// Everything decided about one image before its object is written.
struct ImagePlan {
    PDFWriter *writer = nullptr;
    RunSettings *settings = nullptr;
    int32_t num = 0;
    int32_t gen = 0;
    bool verbose = false;
    ImageRecord *record = nullptr;
    Stream *stream = nullptr;
    Dict *dict = nullptr;
    ImageFacts f;
    int n = 0;          // colour components
    int sourceBits = 0; // depth of the input's samples
    int bits = 0;       // depth written: 1 or 8
    const ImageClassOptions *cls = nullptr;
    int64_t newWidth = 0;
    int64_t newHeight = 0;
    bool resample = false;
    int64_t inRowBytes = 0;
    int64_t outRowBytes = 0;
    int code = 0;        // compression code to write
    bool invert = false; // samples inverted for JPEG 2000, which cannot carry the decode array
    bool colorTransform = false;
    // Stream bytes beyond which the growth check is bound to keep the input
    // (its Length); -1 when there is no such bound or a report wants the
    // new stream's figures.
    int64_t keepInputAbove = -1;
};

// Plans the image: reads and checks the dictionary, chooses the class, the
// size and the compression code. Returns 0 when the image is to be written
// anew, else the result to return (nothing has been written).
int32_t PlanImage(ImagePlan &p) {
    RunSettings *settings = p.settings;
    const int32_t num = p.num;
    const bool verbose = p.verbose;
    const ImageRecord &record = *p.record;
    ImageFacts &f = p.f;
    if (const int32_t refused = ReadFacts(settings, verbose, num, p.dict, p.stream->getKind() == strJPX, record, &f))
        return refused;
    const int n = f.colorSpace.components;
    p.n = n;
    // 2-, 4- and 16-bit samples are turned into 8-bit ones as they are read
    // (palette indices keep their values, other samples are scaled).
    p.sourceBits = f.bits;
    p.bits = p.sourceBits == 1 ? 1 : 8;
    const int bits = p.bits;

    // Class and size.
    p.cls = &ChooseImageClass(*settings, bits, n, f.colorSpace.indexed);
    const ImageClassOptions &cls = *p.cls;
    p.newWidth = f.width;
    p.newHeight = f.height;
    p.resample =
        ChooseTargetSize(cls, f.width, f.height, record.horizontalDpi, record.verticalDpi, &p.newWidth, &p.newHeight);
    if (verbose && settings->callbacks) {
        char text[160];
        if (p.resample)
            std::snprintf(text, sizeof text, "Scaling obj %d from [%.2f, %.2f] dpi to %.2f dpi.\n", num,
                          record.horizontalDpi, record.verticalDpi, cls.resolution);
        else
            std::snprintf(text, sizeof text, "Not scaling obj %d: [%.2f,%.2f] dpi.\n", num, record.horizontalDpi,
                          record.verticalDpi);
        ReportMessage(settings, text);
    }
    p.inRowBytes = RowBytesOf(f.width, n, bits);
    p.outRowBytes = RowBytesOf(p.newWidth, n, bits);
    if (p.newWidth > kMaxSide || p.newHeight > kMaxSide || p.outRowBytes > kMaxRowBytes) {
        SendNote(settings, verbose, num, "its new size is out of bounds");
        return kImageFailed;
    }

    // Compression code; JPEG 2000 cannot carry a decode array, so one that
    // only inverts every component is applied to the samples, and any other
    // sends the image to Flate.
    CompressionInputs ci;
    ci.indexed = f.colorSpace.indexed;
    ci.maskTarget = record.maskTarget;
    ci.colorKeyMask = f.colorKeyMask;
    ci.bits = bits;
    ci.components = n;
    ci.width = p.newWidth;
    ci.height = p.newHeight;
    p.code = ChooseCompression(cls, ci);
    p.invert = false;
    if (p.code == kCompressionJpeg2000 && f.hasDecode && !DecodeIsDefault(f.decode, n)) {
        if (DecodeIsInversion(f.decode, n))
            p.invert = true;
        else
            p.code = kCompressionDeflate;
    }

    // Neither resampled nor encoded: the image would only be written out
    // uncompressed. The lossless rewrite, when asked for, does better.
    if (settings->recompressImagesLosslessly && !p.resample && p.code == kCompressionNone && p.sourceBits == bits) {
        if (settings->report) {
            ImageReport &r = settings->report->Image(num);
            r.decision = "copied";
            r.reason = "it is neither resampled nor encoded";
        }
        return kImageRefused;
    }

    // Neither resampled nor encoded, the samples would be written as they
    // are; when that is more than the input's stream holds, the growth check
    // is bound to keep the input (it compares the stream bytes, which only
    // grow with encryption, with the input's Length, and keeps the input too
    // when that Length is unusable). The input is then copied without
    // decoding anything. A report wants the new stream's figures, so a run
    // with one takes the whole path.
    // The same bound stops any other encode once its stream is longer.
    if (settings->preventGrowth && !settings->report) {
        int64_t inputBytes = -1;
        const bool lengthKnown = p.writer->DeclaredLength(p.dict, &inputBytes);
        if (!p.resample && p.code == kCompressionNone && (!lengthKnown || p.outRowBytes * p.newHeight > inputBytes))
            return kImageKept;
        if (lengthKnown)
            p.keepInputAbove = inputBytes;
    }
    p.colorTransform = settings->colorTransform && !f.colorSpace.deviceN;
    return 0;
}

// The decoded samples of an image, read on the writer's thread for work on
// another: as much of the stream as the image needs (less when it ends
// early), or the samples JBIG2 data decodes to.
struct ImageSource {
    std::vector<unsigned char> decoded;
    bool jbig2Failed = false;
    // JBIG2 data read for a worker to decode (decoded then becomes its
    // samples, or jbig2Failed is set).
    std::optional<Jbig2Coded> jbig2;
    // Data under another filter, read for a worker to decode with the
    // reading core's decoder over memory (or zlib, for Flate), as the rows
    // are read: codedReader, once the worker made it.
    std::optional<CodedSource> coded;
    std::unique_ptr<CodedSourceReader> codedReader;
    // DCT data decoded by us: the size of the decoded samples, and the
    // reduction (1, 2, 4 or 8) they were decoded at. 0: the stream's own.
    int width = 0;
    int height = 0;
    int dctDenom = 0;
};

// A DCT image's coded bytes and how to decode them with our decoder: at a
// reduced size when the image is downsampled by 2 or more and its filter
// averages (a reduced decode averages too), else at full size, where the
// samples are the reading core's byte for byte.
struct DctPlan {
    std::vector<unsigned char> coded;
    int colorTransform = -1; // the /ColorTransform decode parameter; -1 absent
    int denom = 0;           // 0: not decoded by us
};

// Largest coded DCT stream read into memory, and largest full image
// decoded into memory before it is handed on (larger ones stream through
// the reading core's decoder as they are read).
constexpr int64_t kMaxDctCoded = int64_t(1) << 28;
constexpr int64_t kMaxDctDecoded = int64_t(1) << 28;

int64_t SourceRowBytes(const ImagePlan &p);

// The decode parameter dictionary of the image's outermost (DCT) filter,
// read the way the reading core reads it.
int DctColorTransformParameter(Dict *dict) {
    Object filter = dict->lookup("Filter");
    if (filter.isNull())
        filter = dict->lookup("F");
    Object params = dict->lookup("DecodeParms");
    if (params.isNull())
        params = dict->lookup("DP");
    Object own;
    if (filter.isArray()) {
        const int last = filter.arrayGetLength() - 1;
        if (last >= 0 && params.isArray() && last < params.arrayGetLength())
            own = params.arrayGet(last);
    } else if (params.isDict()) {
        own = params.copy();
    }
    if (!own.isDict())
        return -1;
    Object transform = own.dictLookup("ColorTransform");
    return transform.isInt() ? transform.getInt() : -1;
}

// Decides whether our decoder takes the image's DCT data and at what
// reduction; returns false when the reading core decodes it.
bool PlanDctDecode(const ImagePlan &p, int *denom) {
    if (p.stream->getKind() != strDCT || p.f.imageMask || p.sourceBits != 8 || p.bits != 8)
        return false;
    int d = 1;
    if (p.resample && std::strcmp(ChooseResampleFilter(*p.cls, p.bits, p.f.colorSpace.indexed, p.f.colorKeyMask),
                                  "point") != 0)
        d = ChooseDctScaleDenom(p.f.width, p.f.height, p.newWidth, p.newHeight);
    const int64_t w = (p.f.width + d - 1) / d, h = (p.f.height + d - 1) / d;
    if (w * h * p.n > kMaxDctDecoded)
        return false;
    *denom = d;
    return true;
}

// Reads the coded bytes under the DCT filter (decrypted, and through any
// filter below it). False when there are too many to hold.
bool ReadDctCoded(const ImagePlan &p, DctPlan *plan) {
    Stream *coded = p.stream->getNextStream();
    return coded && ReadStreamBytes(coded, static_cast<size_t>(kMaxDctCoded), plan->coded);
}

// Fills plan with what our decoder needs for the image: the reduction, the
// decode parameter and the coded bytes. False when the reading core decodes
// the image (plan is then left empty).
bool PrepareDctDecode(const ImagePlan &p, DctPlan *plan) {
    int denom = 0;
    if (!PlanDctDecode(p, &denom))
        return false;
    plan->denom = denom;
    plan->colorTransform = DctColorTransformParameter(p.dict);
    if (ReadDctCoded(p, plan))
        return true;
    *plan = DctPlan{};
    return false;
}

// Decodes the coded bytes into source. False when the decoder finds the
// data damaged or the samples do not fit the image (the reading core then
// decodes it, as it always did).
bool DecodeDct(const ImagePlan &p, const DctPlan &plan, ImageSource *source) {
    DctDecoder decoder;
    if (!decoder.Begin(plan.coded.data(), plan.coded.size(), plan.colorTransform, plan.denom))
        return false;
    const int expectW = static_cast<int>((p.f.width + plan.denom - 1) / plan.denom);
    const int expectH = static_cast<int>((p.f.height + plan.denom - 1) / plan.denom);
    if (decoder.Components() != p.n || decoder.Width() != expectW || decoder.Height() != expectH)
        return false;
    const size_t rowBytes = decoder.RowBytes();
    try {
        source->decoded.resize(rowBytes * static_cast<size_t>(expectH));
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int y = 0; y < expectH; ++y)
        if (decoder.ReadRow(source->decoded.data() + rowBytes * static_cast<size_t>(y)) == false ||
            decoder.Warnings() > 0)
            return false;
    if (!decoder.Finish())
        return false;
    source->width = expectW;
    source->height = expectH;
    source->dctDenom = plan.denom;
    return true;
}

int64_t SourceRowBytes(const ImagePlan &p) { return (int64_t(p.f.width) * p.n * p.sourceBits + 7) / 8; }

// Largest coded stream read into memory for a worker to decode; a larger
// one is decoded by the reading core as it is read.
constexpr size_t kMaxCodedBytes = size_t(64) << 20;

// JBIG2 data is decoded by us, within a memory budget, rather than by the
// reading core, whose decoder has no bound on what damaged data can cost.
bool DecodeJbig2Samples(const ImagePlan &p, std::vector<unsigned char> &samples) {
    return DecodeJbig2Stream(p.stream, Jbig2MemoryBudget(p.f.width, p.f.height), samples);
}

// Reads the image's samples into memory; JBIG2 data, and data under the
// filters the reading core can decode over memory, only as their coded
// bytes, which the worker decodes (away from the document).
void ReadSource(const ImagePlan &p, ImageSource *source) {
    if (p.stream->getKind() == strJBIG2) {
        source->jbig2.emplace();
        source->jbig2Failed = !ReadJbig2Coded(p.stream, Jbig2MemoryBudget(p.f.width, p.f.height), &*source->jbig2);
        if (source->jbig2Failed)
            source->jbig2.reset();
        return;
    }
    CodedSource coded;
    if (ReadCodedSource(p.stream, p.dict, kMaxCodedBytes, &coded)) {
        source->coded = std::move(coded);
        return;
    }
    source->decoded.resize(static_cast<size_t>(SourceRowBytes(p)) * static_cast<size_t>(p.f.height));
    StreamReader reader(p.stream);
    source->decoded.resize(reader.Read(source->decoded.data(), source->decoded.size()));
}

// The rows of the image: read in whole rows from the decoded stream (or
// from samples read beforehand), through the resampler when resampling,
// handed to a sink top to bottom.
class RowPump {
public:
    explicit RowPump(const ImagePlan &p, const ImageSource *source = nullptr) : p_(p), source_(source) {}

    // Sets up the resampler and the row buffers. Returns 0, or the result
    // to return.
    int32_t Prepare() {
        const ImagePlan &p = p_;
        const int denom = source_ && source_->dctDenom > 0 ? source_->dctDenom : 1;
        width_ = denom > 1 ? source_->width : p.f.width;
        height_ = denom > 1 ? source_->height : p.f.height;
        if (p.resample) {
            const int pixelBits = p.bits * p.n;
            // A reduced decode keeps the geometry of the full image: its last
            // column and row stand for fewer source pixels when the
            // reduction does not divide the size, so the scale factors come
            // from the full size.
            const double xScale = denom > 1 ? double(p.newWidth) * denom / p.f.width : 0;
            const double yScale = denom > 1 ? double(p.newHeight) * denom / p.f.height : 0;
            scaler_.reset(scale_init(width_, height_, static_cast<int>(p.newWidth), static_cast<int>(p.newHeight),
                                     xScale, yScale,
                                     ChooseResampleFilter(*p.cls, p.bits, p.f.colorSpace.indexed, p.f.colorKeyMask),
                                     p.bits, pixelBits, width_ * pixelBits, p.bits, pixelBits,
                                     static_cast<int>(p.newWidth * pixelBits), p.n));
            if (!scaler_) {
                ReportError(p.settings, "Error: couldn't init scale library\n");
                return kImageFailed;
            }
        }
        const int64_t sourceRowBytes = SourceRowBytes(p);
        try {
            inRow_.resize(static_cast<size_t>(denom > 1 ? RowBytesOf(width_, p.n, p.bits) : p.inRowBytes));
            if (p.sourceBits != p.bits)
                sourceRow_.resize(static_cast<size_t>(sourceRowBytes));
        } catch (const std::bad_alloc &) {
            return kImageFailed;
        }
        return 0;
    }

    // Hands all newHeight rows to sink. Returns 0 when they all went to the
    // sink, else the result to return. After each row, enough (when given)
    // tells whether what the sink holds already decides the outcome: the
    // pump then stops, says nothing and returns kImageKept. Runs once.
    int32_t Run(const std::function<bool(const unsigned char *)> &sink,
                const std::function<bool()> &enough = nullptr) {
        const ImagePlan &p = p_;
        RunSettings *settings = p.settings;
        const int bitOffset = p.n == 1 ? 0 : 8;
        int64_t rowsWritten = 0;
        bool stopped = false;
        // Hands count rows of the written width, starting at rows, to sink.
        const auto deliver = [&](const unsigned char *rows, int count) {
            for (int i = 0; i < count; ++i, ++rowsWritten) {
                if (rowsWritten >= p.newHeight || !sink(rows + static_cast<size_t>(i) * p.outRowBytes)) {
                    ReportError(settings, "Error: WriteScanline failed\n");
                    return false;
                }
                if (enough && enough()) {
                    stopped = true;
                    return false;
                }
            }
            return true;
        };
        const auto undelivered = [&] { return stopped ? kImageKept : kImageFailed; };
        std::vector<unsigned char> jbig2Samples;
        const bool jbig2 = source_ ? false : p.stream->getKind() == strJBIG2;
        if ((source_ && source_->jbig2Failed) || (jbig2 && !DecodeJbig2Samples(p, jbig2Samples))) {
            ReportError(settings, "Error: JBIG2 data can't be decoded\n");
            return kImageFailed;
        }
        std::unique_ptr<StreamReader> readerOwner;
        if (source_ && source_->codedReader)
            readerOwner = std::make_unique<StreamReader>(source_->codedReader.get());
        else if (source_)
            readerOwner = std::make_unique<StreamReader>(source_->decoded);
        else if (jbig2)
            readerOwner = std::make_unique<StreamReader>(jbig2Samples);
        else if (ReadFlateCoded())
            readerOwner = readAhead_ ? std::make_unique<StreamReader>(readAhead_.get())
                                     : std::make_unique<StreamReader>(ownCodedReader_.get());
        else
            readerOwner = std::make_unique<StreamReader>(p.stream);
        StreamReader &reader = *readerOwner;
        for (int y = 0; y < height_; ++y) {
            std::vector<unsigned char> &target = p.sourceBits != p.bits ? sourceRow_ : inRow_;
            const size_t got = reader.Read(target.data(), target.size());
            if (got == target.size() && p.sourceBits != p.bits)
                ExpandSamples(sourceRow_.data(), p.sourceBits, p.f.colorSpace.indexed, inRow_.data(), inRow_.size());
            if (got < target.size()) {
                if (settings->callbacks) {
                    char text[96];
                    std::snprintf(text, sizeof text, "Warning: Raster data for image %d ended early\n", p.num);
                    ReportMessage(settings, text);
                }
                // Readers differ in what they show for missing samples (the
                // reading core's renderer shows them white, others black);
                // any value written here would change the image for some of
                // them, so the input's object is kept.
                return kImageFailed;
            }
            if (p.invert)
                for (unsigned char &b : inRow_)
                    b = static_cast<unsigned char>(255 - b);
            if (!scaler_) {
                if (!deliver(inRow_.data(), 1))
                    return undelivered();
                continue;
            }
            unsigned char *block = nullptr;
            int first = 0;
            int count = 0;
            if (!scale_do(scaler_.get(), inRow_.data(), bitOffset, y, 1, &block, bitOffset, &first, &count)) {
                ReportError(settings, "Error: scale_do failed\n");
                return kImageFailed;
            }
            if (!deliver(block, count))
                return undelivered();
        }
        if (scaler_) {
            // The rows the resampler still holds.
            unsigned char *block = nullptr;
            int first = 0;
            int count = 0;
            if (!scale_flush(scaler_.get(), &block, bitOffset, &first, &count)) {
                ReportError(settings, "Error: scale_flush failed\n");
                return kImageFailed;
            }
            if (!deliver(block, count))
                return undelivered();
            scaler_.reset();
        }
        return rowsWritten == p.newHeight ? 0 : kImageFailed;
    }

private:
    // Flate data read from the document is inflated by zlib, much faster
    // than by the reading core's stream: its coded bytes are read first.
    // A large image is inflated on a thread of its own, ahead of the
    // resampler and encoder working on this one (with more than one
    // thread allowed): readAhead_ then delivers the rows.
    bool ReadFlateCoded() {
        if (p_.stream->getKind() != strFlate || !ReadCodedSource(p_.stream, p_.dict, kMaxCodedBytes, &ownCoded_))
            return false;
        ownCodedReader_ = std::make_unique<CodedSourceReader>(ownCoded_);
        if (!ownCodedReader_->Ok())
            return false;
        const int64_t decodedBytes = SourceRowBytes(p_) * p_.f.height;
        if (decodedBytes >= kReadAheadFrom && WorkPipeline::WorkersFor(p_.settings->threads) > 1) {
            // No more than the image's rows are decoded.
            CodedSourceReader *reader = ownCodedReader_.get();
            auto left = static_cast<size_t>(decodedBytes);
            try {
                readAhead_ = std::make_unique<ReadAhead>(
                    [reader, left](unsigned char *out, size_t n) mutable {
                        const size_t got = reader->Read(out, std::min(n, left));
                        left -= got;
                        return got;
                    },
                    kReadAheadPiece);
            } catch (const std::exception &) {
                // No thread or no memory for the pieces: read here instead.
                readAhead_.reset();
            }
        }
        return true;
    }

    // Decoded sizes from which reading ahead pays for its thread, and the
    // size of the pieces it hands over.
    static constexpr int64_t kReadAheadFrom = int64_t(16) << 20;
    static constexpr size_t kReadAheadPiece = size_t(2) << 20;

    const ImagePlan &p_;
    const ImageSource *source_ = nullptr; // samples read beforehand; else the stream
    CodedSource ownCoded_;
    std::unique_ptr<CodedSourceReader> ownCodedReader_;
    std::unique_ptr<ReadAhead> readAhead_; // destroyed first: it reads ownCodedReader_
    int width_ = 0;                       // size of the samples read (reduced by a DCT decode)
    int height_ = 0;
    std::unique_ptr<scale_state, ScaleFree> scaler_;
    std::vector<unsigned char> inRow_;
    std::vector<unsigned char> sourceRow_; // packed samples of another depth
};

// A DCT or JPEG 2000 image encoded in memory and measured.
struct MeasuredImage {
    std::vector<unsigned char> samples; // the rows that went in
    LossyResult lossy;
    bool lossless = false; // no encode reached the SSIM floor: Flate instead
    const char *refusal = nullptr; // why it could not be measured, for SendNote
};

// DCT and JPEG 2000 at 8 bits are encoded in memory first, so that each
// encode can be decoded and measured (SSIM against the samples that go in)
// and the quality chosen by the SSIM target and floor. An image that stays
// under the floor is written losslessly (Flate) instead. Measuring costs a
// decode per encode: it is done only when something reads the result (a
// report, the verbose messages, a target or a floor).
bool WantsMeasuring(const ImagePlan &p) {
    const RunSettings *settings = p.settings;
    const bool wanted = settings->report || p.verbose || settings->imageSSIMFloor > 0 || settings->imageSSIMTarget > 0;
    return wanted && (p.code == kCompressionJpeg || p.code == kCompressionJpeg2000) && p.bits == 8;
}

// Pumps the rows into memory and encodes them at the quality the SSIM goal
// asks for. Turns the plan to Flate when the image is to be written
// losslessly. Returns 0, or the result to return.
int32_t MeasureImage(ImagePlan &p, RowPump &pump, MeasuredImage *m) {
    RunSettings *settings = p.settings;
    const int32_t num = p.num;
    try {
        m->samples.resize(static_cast<size_t>(p.outRowBytes) * static_cast<size_t>(p.newHeight));
    } catch (const std::bad_alloc &) {
        m->refusal = "its samples do not fit in memory for measuring";
        return kImageFailed;
    }
    size_t filled = 0;
    const int32_t pumped = pump.Run([&](const unsigned char *row) {
        std::memcpy(m->samples.data() + filled, row, static_cast<size_t>(p.outRowBytes));
        filled += static_cast<size_t>(p.outRowBytes);
        return true;
    });
    if (pumped != 0)
        return pumped;
    LossyImage image;
    image.code = p.code;
    image.width = static_cast<int>(p.newWidth);
    image.height = static_cast<int>(p.newHeight);
    image.components = p.n;
    image.samples = m->samples.data();
    image.colorTransform = p.colorTransform;
    image.colorSpaceName = p.f.colorSpace.name;
    // Colour is judged on luma; CMYK, DeviceN, Lab and two-component
    // images on every channel.
    image.compare = p.n == 3 && !p.f.colorSpace.deviceN && p.f.colorSpace.name != "Lab" ? SsimComponents::luma
                                                                                        : SsimComponents::perChannel;
    QualityGoal goal;
    goal.quality = p.code == kCompressionJpeg ? p.cls->jpegQuality : p.cls->jpxQuality;
    goal.floor = settings->imageSSIMFloor;
    goal.target = settings->imageSSIMTarget;
    LossyResult &lossy = m->lossy;
    if (!EncodeLossy(image, goal, &lossy)) {
        ReportError(settings, "Error: WriteScanline failed\n");
        return kImageFailed;
    }
    m->lossless = lossy.underFloor;
    if (p.verbose && settings->callbacks) {
        char text[320];
        std::snprintf(text, sizeof text, "SSIM of image %d: %.4f at %s quality %d after %d encode%s%s%s%s\n", num,
                      lossy.ssim, p.code == kCompressionJpeg ? "JPEG" : "JPX", lossy.quality, lossy.encodes,
                      lossy.encodes == 1 ? "" : "s", lossy.note.empty() ? "" : " (", lossy.note.c_str(),
                      lossy.note.empty() ? "" : ")");
        ReportMessage(settings, text);
    }
    if (m->lossless) {
        lossy.stream.clear();
        // Flate carries the decode array itself: undo an inversion made
        // for JPEG 2000.
        if (p.invert)
            for (unsigned char &b : m->samples)
                b = static_cast<unsigned char>(255 - b);
        p.invert = false;
        p.code = kCompressionDeflate;
    }
    return 0;
}

// Puts what measuring found in the run's report.
void RecordMeasure(const ImagePlan &p, const MeasuredImage &m) {
    if (!p.settings->report)
        return;
    ImageReport &r = p.settings->report->Image(p.num);
    r.ssim = m.lossy.ssim;
    r.quality = m.lossy.quality;
    r.qualityNote = m.lossy.note;
    if (m.lossless)
        r.qualityNote += "; written losslessly";
}

// Measures the image (MeasureImage) and records what it found, or why it
// could not be measured.
int32_t MeasureAndRecord(ImagePlan &p, RowPump &pump, MeasuredImage *m) {
    const int32_t result = MeasureImage(p, pump, m);
    if (m->refusal)
        SendNote(p.settings, p.verbose, p.num, m->refusal);
    else if (result == 0)
        RecordMeasure(p, *m);
    return result;
}

// The encoder settings of the image's class.
void ConfigureEncoder(const ImagePlan &p, ImageCompress &encoder) {
    encoder.SetColorSpaceName(p.f.colorSpace.name);
    if (p.code == kCompressionJpeg)
        encoder.SetJpegQuality(p.cls->jpegQuality);
    else if (p.code == kCompressionDeflate)
        encoder.SetFlateLevel(p.cls->flateLevel);
    else if (p.code == kCompressionJpeg2000)
        encoder.SetJpxQuality(p.cls->jpxQuality);
}

// Where the /Length number goes, patched once the stream is written.
struct LengthPlaceholder {
    int width = 0;
    int64_t position = 0;
};

// Writes the object's text up to "stream" and sets up the encoder, which
// begins the stream data; with preEncoded, for data encoded beforehand.
// Returns 0, or the result to return.
int32_t WriteImageDictionary(const ImagePlan &p, ImageCompress &encoder, LengthPlaceholder *length,
                             bool preEncoded = false) {
    PDFWriter *writer = p.writer;
    const int32_t num = p.num;
    const int32_t gen = p.gen;
    const int n = p.n;
    const int bits = p.bits;
    const int code = p.code;
    const ImageFacts &f = p.f;
    Dict *dict = p.dict;
    // The object text up to the colour space.
    writer->Printf("%d %d obj%c", num, gen, '\n');
    writer->Printf("<</Type/XObject/Subtype/Image");
    if (f.imageMask) {
        writer->Printf("/ImageMask true");
    } else {
        writer->Printf("/BitsPerComponent %d", bits);
        Object cs = dict->lookup("ColorSpace");
        if (f.impliedColorSpace) {
            writer->Printf("/ColorSpace/%s", f.colorSpace.name.c_str());
        } else if (cs.isName()) {
            writer->Printf("/ColorSpace");
            writer->WriteName(cs.getName());
        } else {
            writer->Printf("/ColorSpace ");
            writer->WriteObject(&dict->lookupNF("ColorSpace"), num, gen);
        }
    }

    const int width = static_cast<int>(p.newWidth);
    const int height = static_cast<int>(p.newHeight);
    const bool ready =
        preEncoded ? encoder.InitEncoded(writer, num, gen, code, width, height, bits, n)
                   : encoder.Init(writer, num, gen, code, width, height, bits, n, p.settings->colorPredictor,
                                  p.colorTransform);
    if (!ready || encoder.RowBytes() != static_cast<size_t>(p.outRowBytes)) {
        ReportError(p.settings, "Error: Can't create ImageCompress object\n");
        return kImageFailed;
    }
    if (const char *filter = CompressionPdfFilter(code))
        writer->Printf("/Filter/%sDecode", filter);
    ConfigureEncoder(p, encoder);

    length->width = LengthPlaceholderWidth(p.newWidth, p.newHeight, n, bits);
    writer->Printf("/Length ");
    length->position = writer->Tell();
    writer->Printf("%*d", length->width, 0);
    writer->Printf("/Width %d/Height %d", static_cast<int>(p.newWidth), static_cast<int>(p.newHeight));

    std::vector<double> decode = f.decode;
    if ((code == kCompressionDeflate || code == kCompressionLzw) && p.settings->colorPredictor && bits == 8 &&
        (n == 3 || n == 4)) {
        writer->Printf("/DecodeParms<</Predictor 2/Colors %d/BitsPerComponent %d/Columns %d>>", n, 8,
                       static_cast<int>(p.newWidth));
    } else if (code == kCompressionCcittFax3 || code == kCompressionCcittFax4) {
        // The fax codec codes 0 bits as white: BlackIs1 (or, with a decode
        // array, its swapped first pair) gives the samples back unchanged.
        writer->Printf("/DecodeParms<</K %d/Columns %d/Rows %d/EndOfBlock false",
                       code == kCompressionCcittFax3 ? 0 : -1, static_cast<int>(p.newWidth),
                       static_cast<int>(p.newHeight));
        if (f.hasDecode) {
            std::swap(decode.at(0), decode.at(1));
            writer->Printf(">>");
        } else {
            writer->Printf("/BlackIs1 true>>");
        }
    } else if (code == kCompressionJpeg && p.colorTransform && n == 3) {
        writer->Printf("/DecodeParms<</ColorTransform 1>>");
    }
    if (f.hasDecode && code != kCompressionJpeg2000 && !DecodeIsDefault(decode, n)) {
        const std::string text = DecodeArrayText(decode, n);
        writer->WriteBytes(text.data(), text.size());
    }

    const Object &maskNF = dict->lookupNF("Mask");
    if (maskNF.isRef() || f.colorKeyMask)
        CarryOver(writer, dict, "Mask", num, gen);
    if (dict->lookupNF("SMask").isRef())
        CarryOver(writer, dict, "SMask", num, gen);
    // Entries that change how or whether the image shows.
    CarryOver(writer, dict, "Intent", num, gen);
    CarryOver(writer, dict, "Interpolate", num, gen);
    CarryOver(writer, dict, "OC", num, gen);
    writer->Printf(">>%cstream%c", '\n', '\n');
    return 0;
}

// Hands the samples to the encoder: the measured encode as it is, the
// measured rows for the lossless encode, or the rows pumped from the input.
// Returns 0, or the result to return.
int32_t WriteImageData(const ImagePlan &p, ImageCompress &encoder, RowPump &pump, const MeasuredImage *measured) {
    if (measured && !measured->lossless) {
        if (!encoder.WriteEncoded(measured->lossy.stream.data(), measured->lossy.stream.size())) {
            ReportError(p.settings, "Error: WriteScanline failed\n");
            return kImageFailed;
        }
    } else if (measured) {
        for (int64_t y = 0; y < p.newHeight; ++y) {
            if (!encoder.WriteScanline(measured->samples.data() +
                                       static_cast<size_t>(y) * static_cast<size_t>(p.outRowBytes))) {
                ReportError(p.settings, "Error: WriteScanline failed\n");
                return kImageFailed;
            }
        }
    } else {
        // Once the stream is longer than the input's, the growth check is
        // bound to keep the input: the rest is neither decoded nor encoded.
        const auto outgrown = [&] {
            return p.keepInputAbove >= 0 && encoder.Delivered() > static_cast<uint64_t>(p.keepInputAbove);
        };
        if (const int32_t pumped =
                pump.Run([&](const unsigned char *row) { return encoder.WriteScanline(row); }, outgrown))
            return pumped;
    }
    return 0;
}

// Ends the stream and the object, patches the Length and decides whether a
// lossless stream replaces the input. Returns the stream length, or the
// result to return.
int32_t FinishImageObject(const ImagePlan &p, ImageCompress &encoder, const LengthPlaceholder &length,
                          const MeasuredImage *measured, bool encodedClosed = true) {
    PDFWriter *writer = p.writer;
    RunSettings *settings = p.settings;
    const int32_t num = p.num;
    // A codec that could not finish leaves a damaged stream: never keep it.
    // (encodedClosed: whether the codec of data encoded beforehand finished.)
    const bool closed = encoder.Close() && encodedClosed;
    const uint64_t delivered = encoder.Delivered();
    if (!closed && delivered > 0)
        return kImageFailed;

    // An AES-encrypted stream holds more bytes than were delivered (its IV
    // and padding); the Length counts what is in the file.
    const uint64_t streamBytes =
        delivered + (closed && delivered > 0 ? static_cast<uint64_t>(writer->LastStreamDataExtra()) : 0);
    writer->Printf("endstream%cendobj%c", '\n', '\n');
    if (!LengthFitsPlaceholder(streamBytes, length.width) || streamBytes > static_cast<uint64_t>(INT32_MAX))
        return kImageFailed;
    if (length.position > 0) {
        const int64_t end = writer->Tell();
        writer->Seek(length.position);
        writer->Printf("%*d", length.width, static_cast<int>(streamBytes));
        writer->Seek(end);
    }
    if (measured && measured->lossless) {
        // The lossless stream replaces the input only when it is smaller.
        Object inputLength = p.dict->lookup("Length");
        const int64_t inputBytes =
            inputLength.isInt() ? inputLength.getInt() : (inputLength.isInt64() ? inputLength.getInt64() : -1);
        if (inputBytes < 0 || streamBytes >= static_cast<uint64_t>(inputBytes)) {
            const char *why = "no encode reached the SSIM floor and the lossless stream is not smaller";
            if (settings->report) {
                ImageReport &r = settings->report->Image(num);
                r.decision = "kept input";
                r.reason = why;
                r.qualityNote = measured->lossy.note;
            }
            if (p.verbose && settings->callbacks) {
                char text[200];
                std::snprintf(text, sizeof text, "Keeping image %d: %s\n", num, why);
                ReportMessage(settings, text);
            }
            return kImageRefused;
        }
    }
    p.record->encodedLength = static_cast<int32_t>(delivered);
    if (settings->report) {
        // The writer decides whether the new object is kept.
        ImageReport &r = settings->report->Image(num);
        r.newFilter = encoder.Code();
        r.newWidth = static_cast<int32_t>(p.newWidth);
        r.newHeight = static_cast<int32_t>(p.newHeight);
        r.newBytes = static_cast<int64_t>(streamBytes);
    }
    return static_cast<int32_t>(delivered);
}

// An image prepared on the writer's thread, encoded on a worker, and
// written when the writer reaches it: the same stages as on one thread,
// with the encoder's output held in memory and what the stages say held
// until then.
class ImageJob : public PipelineJob {
public:
    void Run() override {
        if (source.coded) {
            source.codedReader = std::make_unique<CodedSourceReader>(*source.coded);
            // Our decoder stack could not be made: the writer's thread
            // does the image again through the reading core.
            fallback = !source.codedReader->Ok();
            if (fallback) {
                source.codedReader.reset();
                source.coded.reset();
                return;
            }
        }
        if (source.jbig2) {
            source.jbig2Failed =
                !DecodeJbig2Coded(*source.jbig2, Jbig2MemoryBudget(plan.f.width, plan.f.height), source.decoded);
            source.jbig2.reset();
        }
        if (dct.denom > 0) {
            fallback = !DecodeDct(plan, dct, &source);
            dct = DctPlan{};
            if (fallback)
                return;
        }
        HeldReports *previous = HoldReports(&held);
        result = Encode();
        HoldReports(previous);
    }

    Object obj; // the input object; keeps plan.stream and plan.dict alive
    ImagePlan plan;
    DctPlan dct; // coded DCT data to decode first, when denom > 0
    ImageSource source;
    // Our DCT decoder refused the data: the image is done again on the
    // writer's thread, where the reading core decodes it.
    bool fallback = false;
    HeldReports held;
    int32_t result = 0; // nonzero: the result to return
    std::optional<MeasuredImage> measured;
    std::vector<unsigned char> encoded;
    bool closed = false;

private:
    // Pump, measure, encode into memory: what ProcessImage does from the
    // pump on, in the same order, without the object text.
    int32_t Encode() {
        ImagePlan &p = plan;
        RowPump pump(p, &source);
        if (const int32_t r = pump.Prepare())
            return r;
        if (WantsMeasuring(p)) {
            measured.emplace();
            if (const int32_t r = MeasureImage(p, pump, &*measured))
                return r;
        }
        ImageCompress encoder;
        if (!encoder.InitToMemory(&encoded, p.code, static_cast<int>(p.newWidth), static_cast<int>(p.newHeight),
                                  p.bits, p.n, p.settings->colorPredictor, p.colorTransform) ||
            encoder.RowBytes() != static_cast<size_t>(p.outRowBytes)) {
            ReportError(p.settings, "Error: Can't create ImageCompress object\n");
            return kImageFailed;
        }
        ConfigureEncoder(p, encoder);
        const int32_t written = WriteImageData(p, encoder, pump, measured ? &*measured : nullptr);
        source = ImageSource{};
        if (measured)
            measured->samples = std::vector<unsigned char>{};
        if (written != 0)
            return written;
        closed = encoder.Close();
        return 0;
    }
};

// Fetches image num and starts its plan; the object keeps the plan's stream
// and dictionary alive. False when the object is not a usable image stream.
bool StartPlan(PDFWriter *writer, int32_t num, int32_t gen, bool verbose, Object *obj, ImagePlan *plan) {
    RunSettings *settings = writer->Settings();
    if (!settings->imageRecords || num <= 0 || num >= settings->imageRecordCount)
        return false;
    ImageRecord &record = settings->imageRecords[num];
    *obj = FetchInUse(writer->Doc()->getXRef(), num, record.generation);
    if (!obj->isStream() || !obj->getStream()->getDict())
        return false;
    *plan = ImagePlan{.writer = writer,
                      .settings = settings,
                      .num = num,
                      .gen = gen,
                      .verbose = verbose,
                      .record = &record,
                      .stream = obj->getStream(),
                      .dict = obj->getStream()->getDict(),
                      .f = {}};
    return true;
}

// The bytes a job holds at most: the coded data and the samples read, the
// decoder's planes for JPEG 2000 input, the rows measured, the stream
// encoded (at most about the samples written), and JPEG 2000's whole-image
// buffer of 1 or 4 bytes a pixel.
int64_t JobBytes(const ImagePlan &p) {
    const int64_t in = SourceRowBytes(p) * p.f.height;
    const int64_t out = p.outRowBytes * p.newHeight;
    int64_t bytes = in + out + out / 8 + 4096;
    // The coded data decoded on the worker, and JPEG 2000's decoder's
    // planes of 4 bytes a sample (one more component for alpha).
    int64_t coded = 0;
    if (p.writer->DeclaredLength(p.dict, &coded) && coded > 0)
        bytes += coded;
    if (p.stream->getKind() == strJPX)
        bytes += int64_t(4) * p.f.width * p.f.height * (p.n + 1);
    if (WantsMeasuring(p))
        bytes += out;
    if (p.code == kCompressionJpeg2000)
        bytes += p.newWidth * p.newHeight * (p.n == 1 ? 1 : 4);
    return bytes;
}

// Prepares image num for a worker (see WorkPipeline::Prepare): plans it
// and reads its samples, saying nothing until the writer reaches it.
std::unique_ptr<PipelineJob> PrepareImageJob(PDFWriter *writer, bool verbose, int64_t maxBytes, int32_t num,
                                             int32_t gen, int64_t room, bool *later) {
    auto job = std::make_unique<ImageJob>();
    if (!StartPlan(writer, num, gen, verbose, &job->obj, &job->plan))
        return nullptr; // the writer's thread says why
    HeldReports *previous = HoldReports(&job->held);
    job->result = PlanImage(job->plan);
    HoldReports(previous);
    if (job->result != 0) {
        job->needsRun = false;
        return job;
    }
    const int64_t bytes = JobBytes(job->plan);
    if (bytes > maxBytes)
        return nullptr; // done on the writer's thread, streaming
    if (bytes > room) {
        *later = true;
        return nullptr;
    }
    job->bytes = bytes;
    previous = HoldReports(&job->held);
    if (!PrepareDctDecode(job->plan, &job->dct))
        ReadSource(job->plan, &job->source);
    HoldReports(previous);
    return job;
}

int32_t ProcessImageHere(PDFWriter *writer, int32_t num, int32_t gen, bool verbose);

// Writes the object of a job the workers finished: what its stages said,
// then the object text around the encoded stream, as ProcessImage would.
int32_t WritePreparedImage(ImageJob &job) {
    ImagePlan &p = job.plan;
    if (job.fallback)
        return ProcessImageHere(p.writer, p.num, p.gen, p.verbose);
    SayHeldReports(p.settings, job.held);
    if (job.measured && job.measured->refusal)
        SendNote(p.settings, p.verbose, p.num, job.measured->refusal);
    if (job.result != 0)
        return job.result;
    const MeasuredImage *measured = job.measured ? &*job.measured : nullptr;
    if (measured)
        RecordMeasure(p, *measured);
    ImageCompress encoder;
    LengthPlaceholder length;
    if (const int32_t result = WriteImageDictionary(p, encoder, &length, true))
        return result;
    if (!job.encoded.empty() && !encoder.WriteEncoded(job.encoded.data(), job.encoded.size())) {
        ReportError(p.settings, "Error: WriteScanline failed\n");
        return kImageFailed;
    }
    return FinishImageObject(p, encoder, length, measured, job.closed);
}

// Bytes of images in flight at once.
constexpr int64_t kPipelineBudget = int64_t(256) << 20;
// Bytes one image may hold to go to a worker. A larger one is done on the
// writer's thread, streaming its rows as with one thread: held whole in
// memory it would cost more in fresh pages than a worker saves.
constexpr int64_t kMaxJobBytes = int64_t(64) << 20;

} // namespace

std::unique_ptr<WorkPipeline> StartImagePipeline(PDFWriter *writer, std::vector<std::pair<int32_t, int32_t>> images,
                                                  bool verbose) {
    // One image gains nothing from a worker: it would only wait for it.
    if (!writer || !writer->Doc() || !writer->Settings() || images.size() < 2)
        return nullptr;
    const int workers = WorkPipeline::WorkersFor(writer->Settings()->threads);
    if (workers <= 1)
        return nullptr;
    return std::make_unique<WorkPipeline>(
        workers, kPipelineBudget, std::move(images),
        [writer, verbose](int32_t num, int32_t gen, int64_t room, bool *later) {
            return PrepareImageJob(writer, verbose, kMaxJobBytes, num, gen, room, later);
        });
}

int32_t ProcessImage(PDFWriter *writer, int32_t num, int32_t gen, bool verbose) {
    if (!writer || !writer->Doc() || !writer->Settings())
        return kImageFailed;
    if (WorkPipeline *pipeline = writer->Settings()->imagePipeline) {
        if (std::unique_ptr<PipelineJob> job = pipeline->Take(num))
            return WritePreparedImage(static_cast<ImageJob &>(*job));
    }
    return ProcessImageHere(writer, num, gen, verbose);
}

namespace {

// The stages: plan, measure (lossy encodes only), object text, data, and
// the finish that patches the Length.
int32_t ProcessImageHere(PDFWriter *writer, int32_t num, int32_t gen, bool verbose) {
    RunSettings *settings = writer->Settings();
    Object obj;
    ImagePlan plan;
    if (!StartPlan(writer, num, gen, verbose, &obj, &plan)) {
        const bool known = settings->imageRecords && num > 0 && num < settings->imageRecordCount;
        if (known && settings->callbacks) {
            char text[64];
            std::snprintf(text, sizeof text, "Object %d isn't a stream", num);
            ReportMessage(settings, text);
        }
        return kImageFailed;
    }
    if (const int32_t result = PlanImage(plan))
        return result;

    // DCT data our decoder takes; the reading core decodes everything else
    // as it is read, and DCT data our decoder finds damaged.
    ImageSource dctSource;
    const ImageSource *source = nullptr;
    DctPlan dct;
    if (PrepareDctDecode(plan, &dct) && DecodeDct(plan, dct, &dctSource))
        source = &dctSource;
    RowPump pump(plan, source);
    if (const int32_t result = pump.Prepare())
        return result;

    std::optional<MeasuredImage> measured;
    if (WantsMeasuring(plan)) {
        measured.emplace();
        if (const int32_t result = MeasureAndRecord(plan, pump, &*measured))
            return result;
    }
    const MeasuredImage *measuredImage = measured ? &*measured : nullptr;

    ImageCompress encoder;
    LengthPlaceholder length;
    if (const int32_t result = WriteImageDictionary(plan, encoder, &length))
        return result;
    if (const int32_t result = WriteImageData(plan, encoder, pump, measuredImage))
        return result;
    return FinishImageObject(plan, encoder, length, measuredImage);
}

} // namespace
