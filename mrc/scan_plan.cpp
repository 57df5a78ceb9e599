/*
 * Turns page-scan images in the writer's plan into mixed raster content. For each planned image it
 * checks the survey record and dictionary (ScanRefusal) and checks that the first page draws it at
 * most once. It then picks a background size from the settings class, decodes the samples, splits
 * them with SplitScan and encodes the mask and colour layers. When the stream's Length is known,
 * it goes on only if the layers total fewer bytes. The layers then become new stored objects, and
 * the image's own entry becomes a unit-square form that paints the background and then the marks'
 * colour through the mask. Refusals and conversions go to messages when verbose, and conversions
 * go to the run's report.
 */
#include "scan_plan.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Lexer.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>

#include <algorithm>
#include <set>
#include <climits>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "image_choice.h"
#include "image_survey.h"
#include "input_fetch.h"
#include "layer_encode.h"
#include "run_report.h"
#include "scan_layers.h"

namespace {

// Decoded samples beyond this many bytes are not split (a 600-dpi A3 RGB
// scan is about 210 MB).
constexpr int64_t kMaxScanBytes = int64_t(256) << 20;

// A memory stream that owns its bytes (they live as long as the stream in
// the writer's plan).
struct OwnedBytes {
    // The storage the stream reads from; MemStream is given a raw pointer into it, so it must not
    // be resized while the stream lives.
    std::vector<unsigned char> bytes;
};
// OwnedBytes is the first base, so its vector is built from the moved-in data before MemStream is
// constructed, and the pointer MemStream gets stays valid for the object's whole life.
class OwnedMemStream : private OwnedBytes, public MemStream {
public:
    // Start 0 and length bytes.size() expose the whole buffer; the dictionary is moved into the
    // stream.
    OwnedMemStream(std::vector<unsigned char> data, Object &&dict)
        : OwnedBytes{std::move(data)},
          MemStream(reinterpret_cast<char *>(bytes.data()), 0, static_cast<Goffset>(bytes.size()), std::move(dict)) {}
};

// Sets /Length to the byte count before wrapping, so the written dictionary matches the data; the
// returned Object owns the new stream and, through it, the dictionary.
Object StreamObject(Dict *dict, std::vector<unsigned char> bytes) {
    dict->set("Length", Object(static_cast<int>(bytes.size())));
    return Object(static_cast<Stream *>(new OwnedMemStream(std::move(bytes), Object(dict))));
}

Object Name(const char *name) { return Object(objName, name); }

// Builds a new array of integer objects; used for the form's /BBox [0 0 1 1].
Object IntArray(XRef *xref, std::initializer_list<int> values) {
    Array *a = new Array(xref);
    for (int v : values)
        a->add(Object(v));
    return Object(a);
}

// The dictionary of a layer image: size, filter and its parameters.
Dict *LayerDict(XRef *xref, int width, int height, const EncodedLayer &layer) {
    Dict *d = new Dict(xref);
    d->add("Type", Name("XObject"));
    d->add("Subtype", Name("Image"));
    d->add("Width", Object(width));
    d->add("Height", Object(height));
    d->add("Filter", Name(LayerFilterName(layer).c_str()));
    // Group 4 data needs K -1 and the raster's size (Columns = width, Rows = height) to be
    // decoded.
    if (layer.code == kCompressionCcittFax4) {
        Dict *parms = new Dict(xref);
        parms->add("K", Object(-1));
        parms->add("Columns", Object(width));
        parms->add("Rows", Object(height));
        d->add("DecodeParms", Object(parms));
    } else if (layer.colorTransform) {
        Dict *parms = new Dict(xref);
        parms->add("ColorTransform", Object(1));
        d->add("DecodeParms", Object(parms));
    }
    return d;
}

// Adds obj as a new object of the output and returns its reference.
Ref AddObject(XRef *xref, ObjectTable &table, Object obj) {
    // The reading core's XRef hands out a fresh number and generation. The same object is then
    // recorded in the writer's table as stored, so both tables agree on the new object.
    const Ref ref = xref->addIndirectObject(obj);
    ObjectTableEntry &entry = table.Reset(ref.num);
    entry.gen = ref.gen;
    entry.action = actionStored;
    entry.object = std::move(obj);
    return ref;
}

// Builds the fill-colour operator for the flat colour, scaling each 0–255 channel to 0–1. For
// example, flatColor {25, 25, 30} in RGB gives "0.098 0.098 0.118 rg", while gray uses channel 0
// alone with "g".
std::string ColorText(const ScanLayers &layers, int components) {
    char text[64];
    if (components == 1)
        std::snprintf(text, sizeof text, "%.3f g", layers.flatColor[0] / 255.0);
    else
        std::snprintf(text, sizeof text, "%.3f %.3f %.3f rg", layers.flatColor[0] / 255.0, layers.flatColor[1] / 255.0,
                      layers.flatColor[2] / 255.0);
    return text;
}

// Reads the image's decoded samples; false when they end early.
bool ReadSamples(Stream *stream, std::vector<unsigned char> &samples) {
    // Reset first so decoding starts at the first sample. Chunks are capped at INT_MAX because
    // doGetChars takes an int count.
    stream->reset();
    size_t got = 0;
    while (got < samples.size()) {
        const int want = static_cast<int>(std::min<size_t>(samples.size() - got, INT_MAX));
        const int r = stream->doGetChars(want, samples.data() + got);
        // A zero or negative count ends the loop; the size check below then reports false.
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    stream->close();
    return got == samples.size();
}

void Say(const RunSettings *settings, const std::string &text) { ReportMessage(settings, text.c_str()); }

// Gives text such as "mask 5120 bytes (2550x3300 CCITTFaxDecode)"; snprintf cuts anything past 159
// characters.
std::string LayerText(const char *what, const EncodedLayer &layer, int width, int height) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %zu bytes (%dx%d %s)", what, layer.bytes.size(), width, height,
                  LayerFilterName(layer).c_str());
    return text;
}

// How often the page's own content draws object num by name (forms it
// draws are not looked into); the operands of inline images may read as
// anything, which only ever adds names that are not the image's.
int PageDrawCount(XRef *xref, Page *page, int32_t num) {
    // Without resources or an XObject dictionary the page cannot name the image, so the count is
    // 0.
    Dict *resources = page->getResourceDict();
    if (!resources)
        return 0;
    Object xobjects = resources->lookup("XObject");
    if (!xobjects.isDict())
        return 0;
    // Collects every resource name whose unresolved value is a reference to num, since one image
    // may be listed under several names.
    std::set<std::string> names;
    for (int i = 0; i < xobjects.dictGetLength(); ++i) {
        const Object &value = xobjects.dictGetValNF(i);
        if (value.isRef() && value.getRefNum() == num)
            names.insert(xobjects.dictGetKey(i));
    }
    if (names.empty())
        return 0;
    Object contents = page->getContents();
    if (!contents.isStream() && !contents.isArray())
        return 0;
    // The lexer runs over the contents stream or over the array of streams.
    Lexer lexer(xref, &contents);
    int count = 0;
    std::string operand;
    // A name becomes the pending operand. A Do counts only when that operand is one of the
    // collected names, and any other token clears it. For example, "q /Im1 Do Q /Im1 Do" gives 2
    // when Im1 refers to num.
    for (;;) {
        Object token = lexer.getObj();
        if (token.isEOF() || token.isError())
            break;
        if (token.isName()) {
            operand = token.getName();
            continue;
        }
        if (token.isCmd("Do") && names.count(operand))
            ++count;
        operand.clear();
    }
    return count;
}

} // namespace

// The checks run in order, and the text of the first one that fails is returned.
std::string ScanRefusal(const ImageRecord &record, Dict *dict, double pageArea) {
    if (!dict)
        return "it is not a stream";
    // lookupNF only tests that the key is there (a null value counts as absent); what the key
    // refers to is never fetched.
    for (const char *key : {"SMask", "Mask", "Decode", "SMaskInData"})
        if (!dict->lookupNF(key).isNull())
            return "it has a soft mask, mask or decode array of its own";
    Object imageMask = dict->lookup("ImageMask");
    if (imageMask.isBool() && imageMask.getBool())
        return "it is an image mask";
    // The space must be usable and not indexed, must be DeviceGray, DeviceRGB or ICCBased, and
    // must have 1 or 3 components equal to record.components. An RGB dictionary with a
    // one-component survey record is therefore refused.
    ImageColorSpace space;
    if (ClassifyColorSpace(dict, false, &space) != ColorSpaceVerdict::usable || space.indexed ||
        (space.name != "DeviceGray" && space.name != "DeviceRGB" && space.name != "ICCBased") ||
        (space.components != 1 && space.components != 3) || space.components != record.components)
        return "its colour space is not gray, RGB or ICC-based gray or RGB";
    if (record.bitsPerComponent != 8)
        return "it does not have 8 bits per component";
    if (record.horizontalDpi < kMinScanDpi || record.verticalDpi < kMinScanDpi)
        return "it is drawn at less than 150 dpi";
    Object w = dict->lookup("Width");
    Object h = dict->lookup("Height");
    if (!w.isInt() || !h.isInt() || w.getInt() < 1 || h.getInt() < 1)
        return "its size is missing";
    // Drawn size in points is pixels × 72 / dpi. For example, 2550 × 3300 at 300 dpi gives 612 ×
    // 792 = 484704 square points, the whole of a Letter page.
    const double drawn = (w.getInt() * 72.0 / record.horizontalDpi) * (h.getInt() * 72.0 / record.verticalDpi);
    // A page area of zero or less (page unknown) is refused too.
    if (pageArea <= 0 || drawn < kMinPageShare * pageArea)
        return "it covers less than 80% of its page";
    return "";
}

void PlanMixedRasterContent(PDFDoc *doc, RunSettings *settings, ObjectTable &table, ObjectWriteCallback imageCallback,
                            bool verbose) {
    // Without the option, the records, the writer callback or the XRef, nothing in the plan
    // changes.
    if (!doc || !settings || !settings->mrcColorScans || !settings->imageRecords || !imageCallback)
        return;
    XRef *xref = doc->getXRef();
    if (!xref)
        return;
    const int32_t count = settings->imageRecordCount;
    // Record index and object number coincide; object 0 is never an image.
    for (int32_t num = 1; num < count; ++num) {
        // Images the plan hands to the image path, and those it copies
        // (the JPEG rule keeps a low-quality JPEG as it is, which for a
        // page scan keeps all of its bytes); not merged or removed ones.
        const ObjectTableEntry *planned = table.Find(num);
        if (!planned || (planned->action != actionCopy && planned->action != actionCallback))
            continue;
        const ImageRecord &record = settings->imageRecords[num];
        // These are skipped without a message, so verbose output only ever explains 8-bit gray and
        // RGB images.
        if (!record.placed || record.maskTarget || record.undrawn || record.firstPage < 1 ||
            record.bitsPerComponent != 8 || (record.components != 1 && record.components != 3))
            continue;
        auto refuse = [&](const std::string &why) {
            if (verbose)
                Say(settings,
                    "Not converting image " + std::to_string(num) + " to mixed raster content: " + why + "\n");
        };
        Object obj = FetchInUse(xref, num, record.generation);
        if (!obj.isStream() || !obj.streamGetDict())
            continue;
        Dict *dict = obj.streamGetDict();
        double pageArea = 0;
        // A first page past the document's end leaves the area at 0, which ScanRefusal refuses.
        // std::abs keeps the area positive for boxes given with their corners swapped.
        Page *page = record.firstPage <= doc->getNumPages() ? doc->getPage(record.firstPage) : nullptr;
        if (page) {
            const PDFRectangle *box = page->getCropBox();
            pageArea = std::abs((box->x2 - box->x1) * (box->y2 - box->y1));
        }
        const std::string why = ScanRefusal(record, dict, pageArea);
        if (!why.empty()) {
            refuse(why);
            continue;
        }
        // Only the first page's own content is counted; forms it draws are not looked into.
        if (page && PageDrawCount(xref, page, num) > 1) {
            refuse("its page draws it more than once");
            continue;
        }
        const int width = dict->lookup("Width").getInt();
        const int height = dict->lookup("Height").getInt();
        const int n = record.components;
        const ImageClassOptions &cls = ChooseImageClass(*settings, 8, n, false);
        int64_t backgroundWidth = width;
        int64_t backgroundHeight = height;
        // ChooseTargetSize writes the background size. When it returns false the class would keep
        // the full size, and the image is refused, so every background is the class's reduced
        // size.
        if (!ChooseTargetSize(cls, width, height, record.horizontalDpi, record.verticalDpi, &backgroundWidth,
                              &backgroundHeight)) {
            refuse("its settings class does not downsample it");
            continue;
        }
        // Checked in 64-bit arithmetic before allocating. For example, 2550 × 3300 × 3 = 25245000
        // bytes is well under the 256 MB cap.
        if (int64_t(width) * height * n > kMaxScanBytes) {
            refuse("its samples are too many to split");
            continue;
        }
        std::vector<unsigned char> samples;
        // A failed allocation becomes a refusal of this image, and the loop moves on to the next
        // one.
        try {
            samples.resize(size_t(width) * height * n);
        } catch (const std::bad_alloc &) {
            refuse("its samples do not fit in memory");
            continue;
        }
        if (!ReadSamples(obj.getStream(), samples)) {
            refuse("its samples end early");
            continue;
        }
        ScanImage scan;
        scan.width = width;
        scan.height = height;
        scan.components = n;
        scan.samples = samples.data();
        // SplitScan takes the smaller of the two resolutions as the scan's dpi, which decides
        // whether the mask is coarsened.
        scan.dpi = std::min(record.horizontalDpi, record.verticalDpi);
        ScanLayers layers;
        std::string splitWhy;
        bool split = false;
        try {
            split = SplitScan(scan, int(backgroundWidth), int(backgroundHeight), &layers, &splitWhy);
        } catch (const std::bad_alloc &) {
            splitWhy = "splitting it does not fit in memory";
        }
        if (!split) {
            refuse(splitWhy);
            continue;
        }
        // Frees the decoded samples before the layers are encoded.
        samples.clear();
        samples.shrink_to_fit();

        ImageColorSpace space;
        // Classified again only for space.name, which both encoders take; ScanRefusal has already
        // found the space usable.
        ClassifyColorSpace(dict, false, &space);
        EncodedLayer mask, background, foreground;
        // A flat split has no foreground to encode, so its byte vector stays empty and adds 0 to
        // the total.
        if (!EncodeMask(layers, &mask) || !EncodeLayer(layers.background, cls, *settings, space.name, &background) ||
            (!layers.flat && !EncodeLayer(layers.foreground, cls, *settings, space.name, &foreground))) {
            refuse("encoding its layers failed");
            continue;
        }
        const size_t total = mask.bytes.size() + background.bytes.size() + foreground.bytes.size();
        Object length = dict->lookup("Length");
        // Length may be an int or an int64. Otherwise inputBytes is -1 and the size comparison is
        // skipped. For example, layers of 400000 bytes against a Length of 380000 are refused.
        const int64_t inputBytes = length.isInt() ? length.getInt() : (length.isInt64() ? length.getInt64() : -1);
        if (inputBytes >= 0 && int64_t(total) >= inputBytes) {
            refuse("its layers are not smaller than its stream");
            continue;
        }

        std::string detail = LayerText("mask", mask, layers.maskWidth, layers.maskHeight) + ", " +
                             LayerText("background", background, layers.background.width, layers.background.height);
        if (layers.flat)
            detail += ", one foreground colour";
        else
            detail += ", " + LayerText("foreground", foreground, layers.foreground.width, layers.foreground.height);
        // Sizes are taken now because the byte vectors are moved into the new streams below.
        const int64_t maskBytes = int64_t(mask.bytes.size());
        const int64_t backgroundBytes = int64_t(background.bytes.size());
        const int64_t foregroundBytes = int64_t(foreground.bytes.size());

        // The layers.
        const Object &colorSpace = dict->lookupNF("ColorSpace");
        Dict *maskDict = LayerDict(xref, layers.maskWidth, layers.maskHeight, mask);
        // A stencil mask, so it gets no ColorSpace or BitsPerComponent.
        maskDict->add("ImageMask", Object(true));
        const Ref maskRef = AddObject(xref, table, StreamObject(maskDict, std::move(mask.bytes)));
        Dict *backgroundDict = LayerDict(xref, layers.background.width, layers.background.height, background);
        backgroundDict->add("ColorSpace", colorSpace.copy());
        backgroundDict->add("BitsPerComponent", Object(8));
        const Ref backgroundRef = AddObject(xref, table, StreamObject(backgroundDict, std::move(background.bytes)));
        // Stays invalid when flat; only the non-flat branch below uses it.
        Ref foregroundRef = Ref::INVALID();
        if (!layers.flat) {
            Dict *foregroundDict = LayerDict(xref, layers.foreground.width, layers.foreground.height, foreground);
            foregroundDict->add("ColorSpace", colorSpace.copy());
            foregroundDict->add("BitsPerComponent", Object(8));
            // The same mask object serves as the foreground's /Mask, so the foreground's colours
            // show only where the mask lets them.
            foregroundDict->add("Mask", Object(maskRef));
            foregroundRef = AddObject(xref, table, StreamObject(foregroundDict, std::move(foreground.bytes)));
        }

        // The form in the image's place: the same unit square.
        Dict *xobjects = new Dict(xref);
        xobjects->add("B", Object(backgroundRef));
        // The background is painted first and the marks over it. q/Q keep the flat fill colour
        // from leaking past its Do.
        std::string content = "q /B Do Q\n";
        if (layers.flat) {
            xobjects->add("M", Object(maskRef));
            content += "q " + ColorText(layers, n) + " /M Do Q\n";
        } else {
            xobjects->add("F", Object(foregroundRef));
            content += "q /F Do Q\n";
        }
        Dict *resources = new Dict(xref);
        resources->add("XObject", Object(xobjects));
        Dict *form = new Dict(xref);
        form->add("Type", Name("XObject"));
        form->add("Subtype", Name("Form"));
        // The unit square is where an image is drawn in its own space, so the page's existing cm
        // places the form exactly where the image was.
        form->add("BBox", IntArray(xref, {0, 0, 1, 1}));
        form->add("Resources", Object(resources));
        // The image's optional-content membership moves to the form, so the layers show and hide
        // as the image did.
        const Object &oc = dict->lookupNF("OC");
        if (!oc.isNull())
            form->add("OC", oc.copy());
        // The image's number and generation now hold the form, so every page reference to the
        // image reaches the form instead.
        ObjectTableEntry &entry = table.Reset(num);
        entry.gen = record.generation;
        entry.action = actionStored;
        entry.object = StreamObject(form, std::vector<unsigned char>(content.begin(), content.end()));

        if (settings->report) {
            ImageReport &r = settings->report->Image(num);
            r.decision = "mixed raster content";
            r.reason = detail;
            // The report records the background's code and size as the image's new filter and
            // dimensions, with the total of all layers as its new size.
            r.newFilter = background.code;
            r.newWidth = layers.background.width;
            r.newHeight = layers.background.height;
            r.newBytes = int64_t(total);
            r.layers = {{"mask", maskBytes}, {"background", backgroundBytes}};
            if (!layers.flat)
                r.layers.emplace_back("foreground", foregroundBytes);
        }
        if (verbose)
            Say(settings, "Converted image " + std::to_string(num) + " on page " + std::to_string(record.firstPage) +
                              " to mixed raster content: " + detail + "\n");
    }
}
