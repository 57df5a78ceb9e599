#include "image_survey.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openjpeg.h>

#include <PDFDoc.h>
#include <Error.h>
#include <GlobalParams.h>
#include <Page.h>
#include <XRef.h>
#include <Stream.h>
#include <goo/GooString.h>

#include "placement_device.h"
#include "image_survey_reach.h"
#include "pdf_builder.h"
#include "test_jpeg.h"
#include "compression_codes.h"

using osseltest::Deflate;
using osseltest::PdfBuilder;
using surveytest::MakeJpeg;

namespace {

// PDFDoc and the survey read the reading core's globalParams, so it has to exist before any test
// opens a document; a global environment sets it up once for the whole binary.
class PopplerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // An instance that already exists is kept, so a second SetUp does not replace parameters
        // the core may already hold.
        if (!globalParams) {
            globalParams = std::make_unique<GlobalParams>();
        }
        // Damaged and deliberately odd inputs make the core complain; quiet mode keeps the test
        // output readable.
        globalParams->setErrQuiet(true);
    }
};
// AddGlobalTestEnvironment takes ownership of the environment and calls SetUp before the first
// test. Storing the returned pointer in a namespace-scope constant makes the registration happen
// during static initialisation, before main runs the tests.
const ::testing::Environment *const kPopplerEnvironment = ::testing::AddGlobalTestEnvironment(new PopplerEnvironment);

// One page (object 3) with content stream 4 and the given resources; extra
// entries go into the page dictionary.
PdfBuilder PageDoc(const std::string &content, const std::string &resources, const std::string &pageExtra = "") {
    // Objects 1 to 4 are always taken, so every case numbers its own objects from 5 up; kIm1 and
    // most cases rely on the image being object 5.
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // resources and pageExtra are pasted into the page dictionary as text. With empty resources
    // the page still gets an empty /Resources dictionary, and pageExtra carries entries such as
    // /Annots.
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                    " >> /Contents 4 0 R " + pageExtra + " >>");
    b.Stream(4, "", content);
    return b;
}

// A Flate-coded w x h image dictionary's entries (besides /Length).
std::string ImageDict(int w, int h, int bpc = 8, const std::string &extra = "") {
    // The dictionary is always gray. extra is appended after /Filter, which is where callers put
    // /SMask, /Mask or other image entries.
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceGray /BitsPerComponent " + std::to_string(bpc) + " /Filter /FlateDecode " + extra;
}
std::string ImageData(int w, int h, int bpc = 8) {
    // Each row is padded to whole bytes: a 300 x 300 image at 1 bit has (300 + 7) / 8 = 38 bytes
    // per row, 11400 bytes in all; at 8 bits it has 90000. Every byte is 0x80.
    return Deflate(std::string(static_cast<size_t>((w * bpc + 7) / 8 * h), '\x80'));
}
// A 300 x 300 gray image as object num.
void AddImage300(PdfBuilder &b, int num, const std::string &extra = "", int bpc = 8) {
    // At 300 pixels across, the resolutions the cases expect follow directly: drawn 72 points (one
    // inch) wide it is 300 dpi, 36 points gives 600 dpi, and 144 points gives 150 dpi.
    b.Stream(num, ImageDict(300, 300, bpc, extra), ImageData(300, 300, bpc));
}

// A width x height JPEG 2000 file (JP2 boxes around the codestream) with
// components 1 (gray) or 3 (sRGB), made with OpenJPEG; empty on failure.
std::string MakeJp2(int width, int height, int components) {
    // One parameter block per component, each at full resolution (dx = dy = 1) and 8 bits of
    // precision, so every component holds width x height samples.
    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(components));
    for (opj_image_cmptparm_t &p : parms) {
        p = {};
        p.dx = 1;
        p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = 8;
    }
    // Three components are tagged sRGB and any other count gray; the tests ask only for 1 or 3.
    opj_image_t *image = opj_image_create(static_cast<OPJ_UINT32>(components), parms.data(),
                                          components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (image == nullptr) {
        return {};
    }
    // The image area is set to cover the whole grid from the origin, matching the per-component
    // sizes.
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    for (int c = 0; c < components; ++c) {
        for (int i = 0; i < width * height; ++i) {
            // Samples vary along the data and between components, so the coded stream is not a
            // constant block; the modulo keeps every value within 8 bits.
            image->comps[c].data[i] = (i * 7 + c * 50) % 256;
        }
    }
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // A single resolution level: with the default number of levels the encoder needs larger images
    // than the 8 x 8 and 16 x 16 ones the tests make.
    params.numresolution = 1;
    // An in-memory output file. pos is the current write position, which the seek and skip
    // callbacks move independently of the string's size.
    struct Sink {
        std::string bytes;
        size_t pos = 0;
    } sink;
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_JP2);
    // OPJ_FALSE opens the stream for output.
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void *buf, OPJ_SIZE_T n, void *user) -> OPJ_SIZE_T {
        auto *s = static_cast<Sink *>(user);
        // The string grows only when a write runs past its end. After a seek back, the bytes
        // already there are overwritten in place by replace.
        if (s->bytes.size() < s->pos + n) {
            s->bytes.resize(s->pos + n);
        }
        s->bytes.replace(s->pos, n, static_cast<const char *>(buf), n);
        s->pos += n;
        return n;
    });
    // Skipping only advances the position. The gap is filled with zero bytes when the next write
    // resizes the string.
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_OFF_T {
        auto *s = static_cast<Sink *>(user);
        s->pos += static_cast<size_t>(n);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T pos, void *user) -> OPJ_BOOL {
        static_cast<Sink *>(user)->pos = static_cast<size_t>(pos);
        return OPJ_TRUE;
    });
    // The steps short-circuit, so a later step runs only after the earlier ones succeeded. Stream,
    // codec and image are released on every path before returning.
    const bool ok = opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // An empty string signals failure; callers check for it with empty().
    return ok ? sink.bytes : std::string();
}

// Opens a built document from a temporary file and runs the survey on it.
class SurveyRun {
public:
    // survey false opens the document without surveying it, for tests that call
    // BuildImageRecordTable, ImageReach or RunImageSurvey themselves on the same document.
    explicit SurveyRun(const PdfBuilder &b, RunCallbacks *callbacks = nullptr, bool survey = true)
        : path_(osseltest::TempPath(".pdf")) {
        // Zeroed settings hold no table (null pointer, count 0), so the destructor's
        // FreeImageRecordTable is harmless even when no survey ran.
        settings_ = {};
        settings_.callbacks = callbacks;
        // If the file cannot be written, doc_ stays null: Ok() then answers false and Status()
        // keeps -1.
        if (!b.WriteTo(path_)) {
            return;
        }
        // The last argument is called by the reading core when it has to reconstruct its
        // cross-reference table. The flag lets each resolution case check that the survey never
        // made the core rebuild.
        doc_ = std::make_unique<PDFDoc>(std::make_unique<GooString>(path_.c_str()), std::optional<GooString>(),
                                        std::optional<GooString>(), nullptr, [this]() { reconstructed_ = true; });
        // status_ stays -1 when the document did not open or the survey was not asked for.
        if (doc_->isOk() && survey) {
            status_ = RunImageSurvey(doc_.get(), &settings_);
        }
    }
    // The table is freed first, then the document is closed, and only then is the temporary file
    // it reads removed.
    ~SurveyRun() {
        FreeImageRecordTable(&settings_);
        doc_.reset();
        std::remove(path_.c_str());
    }
    bool Ok() const { return doc_ && doc_->isOk(); }
    int Status() const { return status_; }
    PDFDoc *Doc() { return doc_.get(); }
    RunSettings &Settings() { return settings_; }
    bool Reconstructed() const { return reconstructed_; }
    // An out-of-range number is reported as a test failure, but a static zero record is returned,
    // so the calling test goes on without reading outside the table.
    const ImageRecord &Rec(int num) const {
        EXPECT_TRUE(num > 0 && num < settings_.imageRecordCount) << "object " << num;
        static const ImageRecord kNone{};
        return num > 0 && num < settings_.imageRecordCount ? settings_.imageRecords[num] : kNone;
    }

private:
    std::string path_;
    std::unique_ptr<PDFDoc> doc_;
    RunSettings settings_;
    int status_ = -1;
    bool reconstructed_ = false;
};

// ---------------------------------------------------------------------------
// Resolutions and marks, as a table of small documents.

struct Expect {
    // hdpi and vdpi are -1 for an image that no page draws, since a record keeps -1 until its
    // first placement.
    int num;
    bool undrawn;
    bool maskTarget;
    double hdpi;
    double vdpi;
    int bits; // -1: not checked
};

// objects adds or redefines objects in the builder PageDoc made. pageExtra goes into the page
// dictionary, for example an /Annots array.
struct ResolutionCase {
    const char *name;
    std::string content;
    std::string resources;
    std::function<void(PdfBuilder &)> objects;
    std::vector<Expect> expect; // every other record must stay unplaced
    std::string pageExtra = {};
};

// Names object 5, the number each case gives its main image.
const char *kIm1 = "/XObject << /Im1 5 0 R >>";

std::vector<ResolutionCase> ResolutionCases() {
    std::vector<ResolutionCase> cases;
    // Drawn 72 points wide, the 300-pixel image is 300 dpi; drawn 36 points wide it is 600 dpi.
    // The record keeps the lower, 300.
    cases.push_back({"drawn twice at 300 and 600 dpi keeps 300",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q q 36 0 0 36 200 200 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 300, 8}}});
    // The same two placements in the other order: keeping the lowest must not depend on which
    // placement comes first.
    cases.push_back({"drawn twice at 600 and 300 dpi keeps 300",
                     "q 36 0 0 36 200 200 cm /Im1 Do Q q 72 0 0 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 300, 8}}});
    // The first placement is 144 x 36 points (150 x 600 dpi), the second 36 x 144 (600 x 150).
    // Each direction keeps its own lowest, giving 150 x 150, a pair that neither placement had
    // alone.
    cases.push_back({"lowest per direction over different placements",
                     "q 144 0 0 36 0 0 cm /Im1 Do Q q 36 0 0 144 200 200 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 150, 150, 8}}});
    // 72 points wide gives 300 dpi across; 144 points high gives 150 dpi down.
    cases.push_back({"stretched to twice its height",
                     "q 72 0 0 144 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 150, 8}}});
    // A quarter turn moves the scale into the off-diagonal entries. The image's axes are still 72
    // points long, so both directions stay at 300.
    cases.push_back({"rotated by 90 degrees",
                     "q 0 72 -72 0 300 300 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 300, 8}}});
    // The matrix columns (62.354, 36) and (-72, 124.708) are 72 and 144 points long, so the
    // image's own width and height get 300 and 150 dpi even though the axes are tilted.
    cases.push_back({"rotated by 30 degrees and stretched",
                     "q 62.3538291 36 -72 124.7076581 300 300 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 150, 8}}});
    // A horizontal shear of 36 leaves the expected resolutions at 300 in both directions.
    cases.push_back({"sheared: measured along the image's own axes",
                     "q 72 0 36 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 300, 8}}});
    // Negative scale factors flip the image. Only their size counts, so both directions stay at
    // 300.
    cases.push_back({"mirrored",
                     "q -72 0 0 -72 300 300 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, false, false, 300, 300, 8}}});
    // The form's /Matrix doubles its content, so the image drawn 36 points wide inside it covers
    // 72 points on the page: 300 dpi.
    cases.push_back({"inside a scaled Form XObject",
                     "/Fm1 Do",
                     "/XObject << /Fm1 6 0 R >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Stream(6,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0] "
                                  "/Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 36 0 0 36 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 300, 300, 8}}});
    // An inline image is not an XObject and gets no record. Object 5 is referenced by nothing, so
    // the survey only marks it undrawn and its resolutions stay -1.
    cases.push_back({"inline images are ignored",
                     "q 72 0 0 72 0 0 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " + std::string(16, 'x') + "\nEI Q",
                     "",
                     [](PdfBuilder &b) { AddImage300(b, 5); },
                     {{5, true, false, -1, -1, 0}}});
    // A 144 x 72 point placement gives 150 x 300 dpi. The soft mask, object 6, is recorded with
    // the same resolutions but with its own /BitsPerComponent 4, not its image's 8.
    cases.push_back({"soft mask takes its image's resolutions and its own depth",
                     "q 144 0 0 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) {
                         AddImage300(b, 5, "/SMask 6 0 R");
                         AddImage300(b, 6, "", 4);
                     },
                     {{5, false, false, 150, 300, 8}, {6, false, true, 150, 300, 4}}});
    // /ImageMask true with no /BitsPerComponent must still be recorded as depth 1.
    cases.push_back({"stencil /Mask without a depth gets 1",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) {
                         AddImage300(b, 5, "/Mask 6 0 R");
                         b.Stream(6,
                                  "/Type /XObject /Subtype /Image /Width 300 /Height 300 /ImageMask true "
                                  "/Filter /FlateDecode",
                                  ImageData(300, 300, 1));
                     },
                     {{5, false, false, 300, 300, 8}, {6, false, true, 300, 300, 1}}});
    // The mask, object 5, has a lower number than the image that names it, object 6, and no page
    // draws it by name. It must still end up a mask target, not undrawn.
    cases.push_back({"mask numbered below its image loses the undrawn mark",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q",
                     "/XObject << /Im1 6 0 R >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         AddImage300(b, 6, "/SMask 5 0 R");
                     },
                     {{5, false, true, 300, 300, 8}, {6, false, false, 300, 300, 8}}});
    // Image 5 is drawn 72 points wide (300 dpi) and image 6 36 points wide (600 dpi). Their shared
    // mask 7 takes 600, the later image's values, not the lowest of the two as an image's own
    // resolutions would.
    cases.push_back({"mask shared by two images drawn at different sizes takes the later image's",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q q 36 0 0 36 0 0 cm /Im2 Do Q",
                     "/XObject << /Im1 5 0 R /Im2 6 0 R >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5, "/SMask 7 0 R");
                         AddImage300(b, 6, "/SMask 7 0 R");
                         AddImage300(b, 7);
                     },
                     {{5, false, false, 300, 300, 8}, {6, false, false, 600, 600, 8}, {7, false, true, 600, 600, 8}}});
    // A /Mask array is a colour-key range, not a reference, so no other object becomes a mask
    // target.
    cases.push_back({"colour-key /Mask array is no mask target",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) { AddImage300(b, 5, "/Mask [0 10]"); },
                     {{5, false, false, 300, 300, 8}}});
    // Object 5 carries /Type /XObject and is marked undrawn. Object 6, with the same data but no
    // /Type, is left unplaced.
    cases.push_back({"image XObject never drawn is undrawn; without /Type it is not marked",
                     "",
                     "",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Stream(6,
                                  "/Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /FlateDecode",
                                  ImageData(300, 300));
                     },
                     {{5, true, false, -1, -1, 0}}});
    // The undrawn image 5 names 6 as its soft mask, yet 6 stays neither a mask target nor placed.
    cases.push_back({"masks of an undrawn image are not mask targets",
                     "",
                     "",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5, "/SMask 6 0 R");
                         b.Stream(6,
                                  "/Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /FlateDecode",
                                  ImageData(300, 300));
                     },
                     {{5, true, false, -1, -1, 0}}});
    // A stream whose last filter is ASCII85 has code 0 in the compression table, so its placement
    // records nothing. Because it carries /Type /XObject, it is still marked undrawn.
    cases.push_back({"ASCII85-only image is not recorded by drawing but marked undrawn",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) {
                         b.Stream(5,
                                  "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /ASCII85Decode",
                                  "~>");
                     },
                     {{5, true, false, -1, -1, 0}}});
    // A stencil mask drawn on its own is an image in its own right, recorded with depth 1,
    // although it has no /Type.
    cases.push_back({"stencil mask drawn by itself",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) {
                         b.Stream(5, "/Subtype /Image /Width 300 /Height 300 /ImageMask true /Filter /FlateDecode",
                                  ImageData(300, 300, 1));
                     },
                     {{5, false, false, 300, 300, 1}}});
    // A matrix of zero height gives no resolution, so nothing is recorded. The image lacks /Type,
    // so it is not marked undrawn either, and no record is expected.
    cases.push_back({"degenerate matrix is ignored",
                     "q 72 0 0 0 0 0 cm /Im1 Do Q",
                     kIm1,
                     [](PdfBuilder &b) {
                         b.Stream(5,
                                  "/Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /FlateDecode",
                                  ImageData(300, 300));
                     },
                     {}});
    // The page has no resources and empty content; only the annotation's appearance draws the
    // image. The page must still be interpreted and the annotation drawn.
    cases.push_back({"image in an annotation appearance",
                     "",
                     "",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Object(7, "<< /Type /Annot /Subtype /Square /Rect [0 0 72 72] /AP << /N 8 0 R >> >>");
                         b.Stream(8,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 72 72] "
                                  "/Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 72 0 0 72 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 300, 300, 8}},
                     "/Annots [7 0 R]"});
    // The pattern's /Matrix doubles its cell, so the image drawn 36 points wide in the cell covers
    // 72 points on the page: 300 dpi.
    cases.push_back({"inside a tiling pattern cell",
                     "/Pattern cs /P1 scn 0 0 200 200 re f",
                     "/Pattern << /P1 6 0 R >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Stream(6,
                                  "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] "
                                  "/XStep 100 /YStep 100 /Matrix [2 0 0 2 0 0] "
                                  "/Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 36 0 0 36 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 300, 300, 8}}});
    // The first cell of P1 lies left of the filled area, so the area P2
    // fills in it is clipped away and draws nothing; the second cell draws.
    cases.push_back({"inside a tiling pattern nested in a cell that is clipped away in the first cell only",
                     "/Pattern cs /P1 scn 50 0 100 100 re f",
                     "/Pattern << /P1 6 0 R >>",
                     [](PdfBuilder &b) {
                         // Neither pattern has a matrix, so P2's 10-point cell shows the 300-pixel
                         // image over 10/72 inch: 300 / (10 / 72) = 2160 dpi.
                         AddImage300(b, 5);
                         b.Stream(6,
                                  "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] "
                                  "/XStep 100 /YStep 100 /Resources << /Pattern << /P2 7 0 R >> >>",
                                  "/Pattern cs /P2 scn 0 0 20 100 re f");
                         b.Stream(7,
                                  "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                  "/XStep 10 /YStep 10 /Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 10 0 0 10 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 2160, 2160, 8}}});
    // The image is reached only through the luminosity soft mask of a graphics state set by gs.
    // Drawn 144 points wide, it is 150 dpi.
    cases.push_back({"inside the soft-mask group of a graphics state",
                     "/GS1 gs 0 0 100 100 re f",
                     "/ExtGState << /GS1 << /SMask << /S /Luminosity /G 6 0 R >> >> >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Stream(6,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                  "/Group << /S /Transparency /CS /DeviceGray >> "
                                  "/Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 144 0 0 144 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 150, 150, 8}}});
    // Form 6 has no /Resources of its own, so its /Im1 is looked up in the page's resources, which
    // hold both the form and the image.
    cases.push_back({"form without resources draws from the page's",
                     "/Fm1 Do",
                     "/XObject << /Fm1 6 0 R /Im1 5 0 R >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                                  "q 72 0 0 72 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 300, 300, 8}}});
    // Objects 2 and 3 are redefined so that the resources sit on the page tree node, not on the
    // page. The survey must still find the image the page inherits.
    cases.push_back({"resources inherited from the page tree",
                     "q 72 0 0 72 0 0 cm /Im1 Do Q",
                     "",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 6 0 R >>");
                         b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
                         b.Object(6, "<< /XObject << /Im1 5 0 R >> >>");
                     },
                     {{5, false, false, 300, 300, 8}}});
    // The placement device does not interpret Type 3 glyph procedures, so the image that glyph a
    // would draw is never placed and stays undrawn.
    cases.push_back({"Type 3 glyphs are not entered: their image stays undrawn",
                     "BT /F1 12 Tf 100 100 Td (a) Tj ET",
                     "/Font << /F1 6 0 R >>",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Object(6, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                                     "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 7 0 R >> "
                                     "/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
                                     "/LastChar 97 /Widths [1000] /Resources << /XObject << /Im1 5 0 R >> >> >>");
                         b.Stream(7, "", "1000 0 d0 q 1000 0 0 1000 0 0 cm /Im1 Do Q");
                     },
                     {{5, true, false, -1, -1, 0}}});
    // /AS /On selects appearance 8, which draws image 5. Appearance 9 is not drawn, so its image 6
    // is marked undrawn.
    cases.push_back({"annotation appearance chosen by its state",
                     "",
                     "",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         AddImage300(b, 6);
                         b.Object(7, "<< /Type /Annot /Subtype /Square /Rect [0 0 72 72] /AS /On "
                                     "/AP << /N << /On 8 0 R /Off 9 0 R >> >> >>");
                         b.Stream(8,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 72 72] "
                                  "/Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 72 0 0 72 0 0 cm /Im1 Do Q");
                         b.Stream(9,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 72 72] "
                                  "/Resources << /XObject << /Im1 6 0 R >> >>",
                                  "q 72 0 0 72 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 300, 300, 8}, {6, true, false, -1, -1, 0}},
                     "/Annots [7 0 R]"});
    // Appearance 8 has no /Resources, so its /Im1 is found in the page's resources through kIm1.
    cases.push_back({"annotation appearance without resources draws from the page's",
                     "",
                     kIm1,
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Object(7, "<< /Type /Annot /Subtype /Square /Rect [0 0 72 72] /AP << /N 8 0 R >> >>");
                         b.Stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 72 72]", "q 72 0 0 72 0 0 cm /Im1 Do Q");
                     },
                     {{5, false, false, 300, 300, 8}},
                     "/Annots [7 0 R]"});
    // The widget names page 3 through /P, but the page's /Annots does not list it. Only the page's
    // own annotations are drawn, so the image stays undrawn.
    cases.push_back({"form field naming the page but missing from its annotations is not drawn",
                     "",
                     "",
                     [](PdfBuilder &b) {
                         AddImage300(b, 5);
                         b.Object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>");
                         b.Object(7, "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) /P 3 0 R "
                                     "/Rect [0 0 72 72] /AP << /N 8 0 R >> >>");
                         b.Stream(8,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 72 72] "
                                  "/Resources << /XObject << /Im1 5 0 R >> >>",
                                  "q 72 0 0 72 0 0 cm /Im1 Do Q");
                     },
                     {{5, true, false, -1, -1, 0}}});
    return cases;
}

// Each case is surveyed on its own. Listed objects are compared field by field; every other record
// must be neither placed nor a mask target. No case may make the reading core reconstruct its
// table.
TEST(ImageSurvey, ResolutionsAndMarks) {
    for (const ResolutionCase &c : ResolutionCases()) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = PageDoc(c.content, c.resources, c.pageExtra);
        c.objects(b);
        SurveyRun run(b);
        ASSERT_TRUE(run.Ok());
        ASSERT_EQ(run.Status(), 0);
        // Expectations are indexed by object number so each record in the table can be looked up
        // once.
        std::map<int, const Expect *> expected;
        for (const Expect &e : c.expect) {
            expected[e.num] = &e;
        }
        for (int i = 1; i < run.Settings().imageRecordCount; ++i) {
            const ImageRecord &r = run.Rec(i);
            auto it = expected.find(i);
            if (it == expected.end()) {
                EXPECT_FALSE(r.placed) << "object " << i;
                EXPECT_FALSE(r.maskTarget) << "object " << i;
                continue;
            }
            const Expect &e = *it->second;
            EXPECT_TRUE(r.inUse) << "object " << i;
            EXPECT_TRUE(r.placed) << "object " << i;
            EXPECT_EQ(r.undrawn, e.undrawn) << "object " << i;
            EXPECT_EQ(r.maskTarget, e.maskTarget) << "object " << i;
            // The 1e-4 tolerance absorbs the rounding of matrix entries written with seven
            // decimals, as in the 30-degree case.
            EXPECT_NEAR(r.horizontalDpi, e.hdpi, 1e-4) << "object " << i;
            EXPECT_NEAR(r.verticalDpi, e.vdpi, 1e-4) << "object " << i;
            if (e.bits >= 0) {
                EXPECT_EQ(r.bitsPerComponent, e.bits) << "object " << i;
            }
        }
        EXPECT_FALSE(run.Reconstructed());
    }
}

// ---------------------------------------------------------------------------
// What is recorded about an image at its first placement.

struct FieldCase {
    // recorded false means the placement records nothing and the record stays unplaced. quality is
    // -1 for data other than DCT and 0 for a DCT header that cannot be read.
    const char *name;
    std::string dict; // width and height 8 are added
    std::string data;
    bool recorded;
    int bits;
    int components;
    int compression;
    int quality;
};

std::vector<FieldCase> FieldCases() {
    // The JPEG 2000 and JPEG samples are made once per call and shared by the cases below.
    const std::string jp2Gray = MakeJp2(8, 8, 1);
    const std::string jp2Rgb = MakeJp2(8, 8, 3);
    // EXPECT rather than ASSERT: an encoder failure is reported, and the JPEG 2000 cases then run
    // on empty data and fail on their own.
    EXPECT_FALSE(jp2Gray.empty() || jp2Rgb.empty()) << "OpenJPEG made no test image";
    const std::string jpegGray = MakeJpeg(8, 8, 1, 75);
    const std::string jpegRgb = MakeJpeg(8, 8, 3, 90);
    const std::string gray8 = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    const std::string gray1 = "/ColorSpace /DeviceGray /BitsPerComponent 1 ";
    // The expectations follow a few rules. The last filter decides the code (ASCII85 then Flate is
    // Deflate). CCITT with /K 0 is filed as group 4. An unreadable DCT header gives quality 0.
    // JPEG 2000 always gets depth 8, with the components of the space the dictionary names, or of
    // the data when it names none. ASCIIHex data and a DCT stencil are not recorded.
    return {
        {"unfiltered gray", gray8, std::string(64, 'x'), true, 8, 1, kCompressionNone, -1},
        {"Flate RGB", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", Deflate(std::string(192, 'x')),
         true, 8, 3, kCompressionDeflate, -1},
        {"LZW CMYK", "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /LZWDecode", "\x80\x0b\x60\x50", true, 8, 4,
         kCompressionLzw, -1},
        {"RunLength gray 4-bit", "/ColorSpace /DeviceGray /BitsPerComponent 4 /Filter /RunLengthDecode", "\x80", true,
         4, 1, kCompressionCcittRle, -1},
        {"Flate gray 16-bit", "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /FlateDecode",
         Deflate(std::string(128, 'x')), true, 16, 1, kCompressionDeflate, -1},
        {"Indexed", "/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8", std::string(64, '\1'),
         true, 8, 1, kCompressionNone, -1},
        {"CCITT group 4", gray1 + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 /Rows 8 >>", "xxxx", true,
         1, 1, kCompressionCcittFax4, -1},
        {"CCITT group 3 is recorded as group 4",
         gray1 + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 8 /Rows 8 >>", "xxxx", true, 1, 1,
         kCompressionCcittFax4, -1},
        {"JBIG2", gray1 + "/Filter /JBIG2Decode", "xxxx", true, 1, 1, kCompressionJbig2, -1},
        {"DCT gray quality 75", gray8 + "/Filter /DCTDecode", jpegGray, true, 8, 1, kCompressionJpeg, 75},
        {"DCT RGB quality 90", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpegRgb, true, 8, 3,
         kCompressionJpeg, 80},
        {"Flate then DCT: quality from the inflated header", gray8 + "/Filter [/FlateDecode /DCTDecode]",
         Deflate(jpegGray), true, 8, 1, kCompressionJpeg, 75},
        {"DCT with a truncated header", gray8 + "/Filter /DCTDecode", jpegGray.substr(0, 25), true, 8, 1,
         kCompressionJpeg, 0},
        {"DCT with garbage", gray8 + "/Filter /DCTDecode", "this is no jpeg at all", true, 8, 1, kCompressionJpeg, 0},
        {"DCT with no data", gray8 + "/Filter /DCTDecode", "", true, 8, 1, kCompressionJpeg, 0},
        {"JPX", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", "xxxx", true, 8, 3,
         kCompressionJpeg2000, -1},
        // A JPEG 2000 image's depth is the decoder's 8, whatever the
        // dictionary says; its colour space is the dictionary's when named.
        {"JPX gray data under /ColorSpace /DeviceRGB and depth 4",
         "/ColorSpace /DeviceRGB /BitsPerComponent 4 "
         "/Filter /JPXDecode",
         jp2Gray, true, 8, 3, kCompressionJpeg2000, -1},
        {"JPX colour space under the short key /CS", "/CS /DeviceCMYK /Filter /JPXDecode", jp2Rgb, true, 8, 4,
         kCompressionJpeg2000, -1},
        {"JPX without a colour space: RGB from the data", "/Filter /JPXDecode", jp2Rgb, true, 8, 3,
         kCompressionJpeg2000, -1},
        {"JPX without a colour space: gray from the data", "/Filter /JPXDecode", jp2Gray, true, 8, 1,
         kCompressionJpeg2000, -1},
        {"Flate then JPX", "/ColorSpace /DeviceGray /Filter [/FlateDecode /JPXDecode]", Deflate(jp2Rgb), true, 8, 1,
         kCompressionJpeg2000, -1},
        {"ASCIIHex is not recorded", gray8 + "/Filter /ASCIIHexDecode", "00>", false, 0, 0, 0, 0},
        {"ASCII85 then Flate: the last filter counts", gray8 + "/Filter [/ASCII85Decode /FlateDecode]", "~>", true, 8,
         1, kCompressionDeflate, -1},
        {"unfiltered stencil mask", "/ImageMask true", std::string(8, 'x'), true, 1, 1, kCompressionNone, -1},
        {"Flate stencil mask", "/ImageMask true /Filter /FlateDecode", Deflate(std::string(8, 'x')), true, 1, 1,
         kCompressionDeflate, -1},
        {"CCITT stencil mask", "/ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >>", "xxxx",
         true, 1, 1, kCompressionCcittFax4, -1},
        {"DCT stencil mask is not recorded", "/ImageMask true /Filter /DCTDecode", jpegGray, false, 0, 0, 0, 0},
    };
}

// Each case draws its 8 x 8 image 8 points wide and high: 8 pixels over 8/72 inch is 72 dpi in
// both directions.
TEST(ImageSurvey, RecordFieldsPerFilter) {
    for (const FieldCase &c : FieldCases()) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = PageDoc("q 8 0 0 8 0 0 cm /Im1 Do Q", kIm1);
        b.Stream(5, "/Subtype /Image /Width 8 /Height 8 " + c.dict, c.data);
        SurveyRun run(b);
        ASSERT_TRUE(run.Ok());
        ASSERT_EQ(run.Status(), 0);
        const ImageRecord &r = run.Rec(5);
        EXPECT_EQ(r.placed, c.recorded);
        // The image is drawn, so it can never be undrawn, whether or not it was recorded.
        EXPECT_FALSE(r.undrawn);
        if (!c.recorded) {
            // An unrecorded image keeps the -1 the table starts with.
            EXPECT_EQ(r.horizontalDpi, -1.0);
            continue;
        }
        EXPECT_EQ(r.bitsPerComponent, c.bits);
        EXPECT_EQ(r.components, c.components);
        EXPECT_EQ(r.sourceCompression, c.compression);
        EXPECT_EQ(r.sourceJpegQuality, c.quality);
        EXPECT_NEAR(r.horizontalDpi, 72.0, 1e-9);
        EXPECT_NEAR(r.verticalDpi, 72.0, 1e-9);
    }
}

// A JPEG 2000 image's own depth and component count come from its
// codestream header, read without decoding, whatever the dictionary says;
// data that is no JPEG 2000 leaves them unread.
TEST(ImageSurvey, JpxHeaderFields) {
    const std::string jp2Gray = MakeJp2(8, 8, 1);
    const std::string jp2Rgb = MakeJp2(8, 8, 3);
    // The coded depth and components come from the codestream header whatever the dictionary says:
    // gray data named DeviceRGB still gives 1 component, and RGB data named DeviceCMYK gives 3.
    // Data that is not JPEG 2000, or a stream that is not JPXDecode, leaves both fields 0.
    struct Case {
        const char *name;
        std::string dict;
        std::string data;
        int bits;
        int components;
    } cases[] = {
        {"RGB data without depth or space", "/Filter /JPXDecode", jp2Rgb, 8, 3},
        {"gray data under /DeviceRGB and depth 4", "/ColorSpace /DeviceRGB /BitsPerComponent 4 /Filter /JPXDecode",
         jp2Gray, 8, 1},
        {"RGB data under /CS /DeviceCMYK", "/CS /DeviceCMYK /Filter /JPXDecode", jp2Rgb, 8, 3},
        {"Flate then JPX", "/ColorSpace /DeviceGray /Filter [/FlateDecode /JPXDecode]", Deflate(jp2Rgb), 8, 3},
        {"no JPEG 2000 data", "/ColorSpace /DeviceRGB /Filter /JPXDecode", "xxxx", 0, 0},
        {"not JPEG 2000 at all", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
         Deflate(std::string(192, 'x')), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = PageDoc("q 8 0 0 8 0 0 cm /Im1 Do Q", kIm1);
        b.Stream(5, "/Subtype /Image /Width 8 /Height 8 " + c.dict, c.data);
        SurveyRun run(b);
        ASSERT_TRUE(run.Ok());
        ASSERT_EQ(run.Status(), 0);
        EXPECT_EQ(run.Rec(5).codedBits, c.bits);
        EXPECT_EQ(run.Rec(5).codedComponents, c.components);
    }
}

// The first placement decides the fields; later ones only lower resolutions.
TEST(ImageSurvey, FirstPlacementKeepsFields) {
    // Placements of 8, 16 and 4 points give 72, 36 and 144 dpi; the record keeps 36. Quality 50
    // and the JPEG code come from the first placement. encodedLength stays 0 because only the
    // image processor writes it.
    const std::string jpeg = MakeJpeg(8, 8, 1, 50);
    PdfBuilder b = PageDoc("q 8 0 0 8 0 0 cm /Im1 Do Q q 16 0 0 16 0 0 cm /Im1 Do Q q 4 0 0 4 0 0 cm /Im1 Do Q", kIm1);
    b.Stream(5, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
             jpeg);
    SurveyRun run(b);
    ASSERT_EQ(run.Status(), 0);
    const ImageRecord &r = run.Rec(5);
    EXPECT_EQ(r.sourceJpegQuality, 50);
    EXPECT_EQ(r.sourceCompression, kCompressionJpeg);
    EXPECT_NEAR(r.horizontalDpi, 36.0, 1e-9);
    EXPECT_NEAR(r.verticalDpi, 36.0, 1e-9);
    EXPECT_EQ(r.encodedLength, 0);
}

// ---------------------------------------------------------------------------
// Pages that cannot draw an image, and JPEG 2000 images, cost the survey
// little; nothing of it remains in the document.

// The reading core's messages while it is alive, collected instead of
// printed.
class CoreMessages {
public:
    // setErrorCallback takes a plain function, so the lambda cannot capture, and the messages live
    // in a static vector. The constructor clears it so each instance counts only what came after
    // it; only one instance may be alive at a time.
    CoreMessages() {
        messages_.clear();
        setErrorCallback([](ErrorCategory, Goffset, const char *msg) { messages_.emplace_back(msg); });
    }
    // Unhooks the callback so later tests do not write into the vector.
    ~CoreMessages() { setErrorCallback(nullptr); }
    // Counts messages containing part anywhere, so the operator name alone identifies the core's
    // report about it.
    int Count(const std::string &part) const {
        int n = 0;
        for (const std::string &m : messages_) {
            n += m.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    static std::vector<std::string> messages_;
};
std::vector<std::string> CoreMessages::messages_;

// Three pages whose content all use the unknown operator "zzq" (the reading
// core reports it each time it interprets one): page 1 draws only text and
// a shading, page 2 an image, page 3 nothing, but one of its annotations
// draws an image. Pages 2 and 3 also show an annotation whose appearance
// uses "zzq" but neither holds nor names anything that could be an image.
TEST(ImageSurveyPages, OnlyPagesThatCanDrawAnImageAreInterpreted) {
    // Page 1's resources hold only a font and a shading, so nothing reachable is an image and the
    // page is never interpreted. Annotation 22's appearance neither holds an image nor uses Do, gs
    // or scn, so neither page 2 nor page 3 draws it.
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [10 0 R 20 0 R 30 0 R] /Count 3 >>");
    b.Object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R /Resources << /Font << "
                 "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /Shading << /Sh1 << /ShadingType 2 "
                 "/ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] "
                 "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >> >>");
    b.Stream(11, "", "zzq BT /F1 12 Tf 72 72 Td (text) Tj ET /Sh1 sh");
    b.Object(20, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 21 0 R "
                 "/Resources << /XObject << /Im1 5 0 R >> >> /Annots [22 0 R] >>");
    b.Stream(21, "", "zzq q 72 0 0 72 0 0 cm /Im1 Do Q");
    b.Object(22, "<< /Type /Annot /Subtype /Square /Rect [0 0 72 72] /AP << /N 23 0 R >> >>");
    b.Stream(23, "/Type /XObject /Subtype /Form /BBox [0 0 72 72]", "zzq 0 0 10 10 re f");
    b.Object(30, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 31 0 R "
                 "/Annots [32 0 R 22 0 R] >>");
    b.Stream(31, "", "zzq");
    b.Object(32, "<< /Type /Annot /Subtype /Square /Rect [0 0 72 72] /AP << /N 33 0 R >> >>");
    b.Stream(33, "/Type /XObject /Subtype /Form /BBox [0 0 72 72] /Resources << /XObject << /Im1 6 0 R >> >>",
             "q 36 0 0 36 0 0 cm /Im1 Do Q");
    AddImage300(b, 5);
    AddImage300(b, 6);
    // The callback is installed before the document is opened, so every message the core produces
    // during the survey is collected.
    CoreMessages messages;
    SurveyRun run(b);
    ASSERT_EQ(run.Status(), 0);
    // Page 2 draws its own image, and page 3 draws one through annotation 32. Each content stream
    // is interpreted once, and annotation 22's own zzq is never reported.
    EXPECT_EQ(messages.Count("zzq"), 2); // the content of pages 2 and 3 only
    // Image 5 is drawn 72 points wide on page 2 (300 dpi), and image 6 36 points wide in
    // annotation 32's appearance (600 dpi).
    EXPECT_NEAR(run.Rec(5).horizontalDpi, 300.0, 1e-9);
    EXPECT_NEAR(run.Rec(6).horizontalDpi, 600.0, 1e-9);
    EXPECT_FALSE(run.Rec(5).undrawn || run.Rec(6).undrawn);
}

// A JPEG 2000 image is looked at through a stand-in while the pages are
// walked when its dictionary names its colour space, or when its header
// tells the space the decoded data would get; the survey sees what it sees
// of the decoded image. Afterwards the document gives its own object again,
// data and all.
TEST(ImageSurveyPages, JpegTwoThousandStandInsAreRemoved) {
    const std::string jp2Rgb = MakeJp2(16, 16, 3);
    const std::string jp2Gray = MakeJp2(16, 16, 1);
    const std::string notJpx = "not a codestream";
    ASSERT_FALSE(jp2Rgb.empty() || jp2Gray.empty());
    struct Case {
        const char *name;
        std::string entries;
        const std::string &data;
        int standIns;
        int components;
    } cases[] = {
        {"named colour space", "/ColorSpace /DeviceRGB", jp2Rgb, 1, 3},
        {"RGB data naming no space", "", jp2Rgb, 1, 3},
        {"gray data naming no space", "", jp2Gray, 1, 1},
        {"alpha asked of the data", "/SMaskInData 1", jp2Rgb, 0, 3},
        {"data that is no JPEG 2000", "", notJpx, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = PageDoc("q 16 0 0 16 0 0 cm /Im1 Do Q", kIm1);
        b.Stream(5, "/Type /XObject /Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode " + c.entries, c.data);
        // Opened without a survey, so ImageReach sees the cross-reference table before anything
        // has touched object 5.
        SurveyRun run(b, nullptr, false);
        ASSERT_TRUE(run.Ok());
        XRef *xref = run.Doc()->getXRef();
        {
            // The block ends the ImageReach's life, and its destructor must put the input's object
            // back before the survey runs.
            ImageReach reach(xref);
            EXPECT_TRUE(reach.PageCanPlaceImages(run.Doc()->getPage(1)));
            EXPECT_EQ(reach.StandInCount(), c.standIns);
        }
        ASSERT_EQ(RunImageSurvey(run.Doc(), &run.Settings()), 0);
        EXPECT_EQ(run.Rec(5).components, c.components);
        EXPECT_EQ(run.Rec(5).bitsPerComponent, 8);
        EXPECT_EQ(run.Rec(5).sourceCompression, kCompressionJpeg2000);
        // The stored bytes, read back undecoded, and the decoded samples.
        Object obj = xref->fetch(5, 0);
        ASSERT_TRUE(obj.isStream());
        // No Updated flag: putting the entry back to null must not look like an edit to the
        // document.
        EXPECT_FALSE(xref->getEntry(5)->getFlag(XRefEntry::Updated));
        // The input's own dictionary, without the stand-in's colour space.
        EXPECT_EQ(obj.streamGetDict()->lookup("ColorSpace").isNull(), c.entries.find("ColorSpace") == std::string::npos);
        Stream *raw = obj.getStream()->getUndecodedStream();
        raw->reset();
        std::string bytes;
        for (int ch = raw->getChar(); ch != EOF; ch = raw->getChar()) {
            bytes.push_back(static_cast<char>(ch));
        }
        EXPECT_TRUE(bytes == c.data) << bytes.size() << " bytes read, " << c.data.size() << " stored";
        if (&c.data == &notJpx) {
            continue; // nothing to decode
        }
        // Decoding the real data must give every sample: 16 x 16 x 3 = 768 bytes for RGB, 256 for
        // gray.
        Stream *decoded = obj.getStream();
        decoded->reset();
        int samples = 0;
        while (decoded->getChar() != EOF) {
            ++samples;
        }
        EXPECT_EQ(samples, 16 * 16 * c.components);
    }
}

// ---------------------------------------------------------------------------
// The table itself.

TEST(ImageRecordTable, FromCrossReferenceTable) {
    // Objects 1 to 4 come from PageDoc. Object 5 has generation 2, 6 is free with generation 3, 7
    // is never defined, and 8 is the highest, so the table has 9 records counting the unused
    // record 0.
    PdfBuilder b = PageDoc("", "");
    b.Object(5, "(five)", 2);
    b.Free(6, 3);
    b.Object(8, "(eight)");
    SurveyRun run(b, nullptr, false);
    ASSERT_TRUE(run.Ok());
    RunSettings &s = run.Settings();
    ASSERT_EQ(BuildImageRecordTable(run.Doc(), &s), 0);
    ASSERT_EQ(s.imageRecordCount, 9);
    ASSERT_NE(s.imageRecords, nullptr);
    struct Row {
        int num;
        bool inUse;
        int gen;
    } rows[] = {{1, true, 0}, {4, true, 0}, {5, true, 2}, {6, false, 3}, {7, false, 0}, {8, true, 0}};
    for (const Row &row : rows) {
        const ImageRecord &r = s.imageRecords[row.num];
        EXPECT_EQ(r.inUse, row.inUse) << "object " << row.num;
        EXPECT_EQ(r.generation, row.gen) << "object " << row.num;
    }
    for (int i = 0; i < s.imageRecordCount; ++i) {
        const ImageRecord &r = s.imageRecords[i];
        // A freshly built table holds only xref data: no marks, resolutions -1 and compression 0.
        EXPECT_FALSE(r.placed || r.maskTarget || r.undrawn) << "object " << i;
        EXPECT_EQ(r.horizontalDpi, -1.0) << "object " << i;
        EXPECT_EQ(r.verticalDpi, -1.0) << "object " << i;
        EXPECT_EQ(r.sourceCompression, 0) << "object " << i;
    }
    // Building again replaces the table; freeing twice is harmless.
    EXPECT_EQ(BuildImageRecordTable(run.Doc(), &s), 0);
    FreeImageRecordTable(&s);
    EXPECT_EQ(s.imageRecords, nullptr);
    EXPECT_EQ(s.imageRecordCount, 0);
    FreeImageRecordTable(&s);
    // A null document or null settings gives code 7 and leaves no table.
    EXPECT_EQ(BuildImageRecordTable(nullptr, &s), 7);
    EXPECT_EQ(s.imageRecords, nullptr);
    EXPECT_EQ(BuildImageRecordTable(run.Doc(), nullptr), 7);
    FreeImageRecordTable(nullptr);
}

// Objects inside object streams: generation 0 although the reading core's
// slot holds the index inside the stream.
TEST(ImageRecordTable, ObjectStreamEntries) {
    // The test needs qpdf to write object streams and is skipped without it.
    std::string version;
    if (osseltest::RunCommand("qpdf --version 2>/dev/null", &version) != 0) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    PdfBuilder b = PageDoc("q 72 0 0 72 0 0 cm /Im1 Do Q", kIm1);
    AddImage300(b, 5);
    for (int i = 6; i < 12; ++i) {
        b.Object(i, "<< /N " + std::to_string(i) + " >>");
    }
    const std::string in = osseltest::TempPath(".pdf");
    const std::string out = osseltest::TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(in));
    // --preserve-unreferenced keeps objects 6 to 11, which nothing refers to, so there is enough
    // to pack into object streams. The image is then found by counting placed records rather than
    // by its number.
    ASSERT_EQ(osseltest::RunCommand("qpdf --object-streams=generate --preserve-unreferenced " + in + " " + out), 0);
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(out.c_str()));
    ASSERT_TRUE(doc->isOk());
    RunSettings s{};
    ASSERT_EQ(RunImageSurvey(doc.get(), &s), 0);
    XRef *xref = doc->getXRef();
    int compressed = 0;
    for (int i = 1; i < s.imageRecordCount; ++i) {
        XRefEntry *e = xref->getEntry(i, false);
        if (e->type == xrefEntryCompressed) {
            ++compressed;
            // An object inside an object stream must be in use with generation 0.
            EXPECT_TRUE(s.imageRecords[i].inUse) << i;
            EXPECT_EQ(s.imageRecords[i].generation, 0) << i;
        }
    }
    EXPECT_GT(compressed, 0);
    int placed = 0;
    for (int i = 1; i < s.imageRecordCount; ++i) {
        if (s.imageRecords[i].placed) {
            ++placed;
            EXPECT_NEAR(s.imageRecords[i].horizontalDpi, 300.0, 1e-9);
        }
    }
    EXPECT_EQ(placed, 1);
    FreeImageRecordTable(&s);
    doc.reset();
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// References to free entries, missing objects or the wrong generation do not
// turn anything into a mask target. (Drawing such an image makes the reading
// core itself rebuild its table when it resolves the mask.)
TEST(ImageSurvey, DanglingMaskReferences) {
    // Image 5's /SMask points at free object 7, and its /Mask asks for generation 1 of object 8,
    // which has generation 0. Image 6's /SMask names 40, beyond the table. /Im2 is drawn after Q,
    // with the page's own matrix.
    PdfBuilder b = PageDoc("q 72 0 0 72 0 0 cm /Im1 Do Q /Im2 Do", "/XObject << /Im1 5 0 R /Im2 6 0 R >>");
    AddImage300(b, 5, "/SMask 7 0 R /Mask 8 1 R");
    AddImage300(b, 6, "/SMask 40 0 R");
    b.Free(7, 1);
    AddImage300(b, 8);
    SurveyRun run(b);
    ASSERT_EQ(run.Status(), 0);
    EXPECT_FALSE(run.Rec(7).inUse);
    EXPECT_FALSE(run.Rec(7).placed);
    EXPECT_FALSE(run.Rec(8).maskTarget);
    // Object 8 is an image XObject that no page draws, so it ends undrawn rather than a mask
    // target.
    EXPECT_TRUE(run.Rec(8).undrawn);
    EXPECT_TRUE(run.Rec(5).placed);
    EXPECT_TRUE(run.Rec(6).placed);
}

// With no pages the survey has nothing to interpret, but the post-pass still marks image 3 and its
// mask 4 undrawn. 4 is no mask target because 3 is not drawn, and the only progress report is the
// final 1.0.
TEST(ImageSurvey, DocumentWithoutPagesRunsThePostPass) {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    AddImage300(b, 3, "/SMask 4 0 R");
    AddImage300(b, 4);
    std::vector<double> progress;
    RunCallbacks cb{};
    cb.userData = &progress;
    cb.progress = [](void *u, double f) -> int32_t {
        static_cast<std::vector<double> *>(u)->push_back(f);
        return 0;
    };
    SurveyRun run(b, &cb);
    ASSERT_TRUE(run.Ok());
    ASSERT_EQ(run.Doc()->getNumPages(), 0);
    EXPECT_EQ(run.Status(), 0);
    EXPECT_TRUE(run.Rec(3).undrawn);
    EXPECT_TRUE(run.Rec(4).undrawn);
    EXPECT_FALSE(run.Rec(4).maskTarget);
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

// A document read from memory: an unfiltered image is still code 1.
TEST(ImageSurvey, DocumentInMemory) {
    PdfBuilder b = PageDoc("q 8 0 0 8 0 0 cm /Im1 Do Q", kIm1);
    b.Stream(5, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(64, 'x'));
    std::string text = b.Build();
    std::vector<char> buf(text.begin(), text.end());
    // buf was declared before doc, so it outlives the document that reads from it.
    auto doc =
        std::make_unique<PDFDoc>(new MemStream(buf.data(), 0, static_cast<Goffset>(buf.size()), Object(objNull)));
    ASSERT_TRUE(doc->isOk());
    RunSettings s{};
    ASSERT_EQ(RunImageSurvey(doc.get(), &s), 0);
    ASSERT_GT(s.imageRecordCount, 5);
    EXPECT_TRUE(s.imageRecords[5].placed);
    EXPECT_EQ(s.imageRecords[5].sourceCompression, kCompressionNone);
    FreeImageRecordTable(&s);
}

// Encrypted documents: an unfiltered image is still code 1 (its data is only
// decrypted), and the JPEG header is read after decryption.
TEST(ImageSurvey, EncryptedDocuments) {
    // The test needs qpdf to encrypt and is skipped without it.
    std::string version;
    if (osseltest::RunCommand("qpdf --version 2>/dev/null", &version) != 0) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    PdfBuilder b =
        PageDoc("q 8 0 0 8 0 0 cm /Im1 Do Q q 16 0 0 16 0 0 cm /Im2 Do Q", "/XObject << /Im1 5 0 R /Im2 6 0 R >>");
    b.Stream(5, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(64, 'x'));
    b.Stream(6,
             "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
             "/Filter /DCTDecode",
             MakeJpeg(8, 8, 1, 90));
    const std::string in = osseltest::TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(in));
    // RC4 with 128-bit keys, which qpdf only writes with --allow-weak-crypto, and AES with 128-bit
    // keys. --stream-data=preserve keeps the image data as built, apart from encryption.
    const char *modes[] = {"--allow-weak-crypto --encrypt user owner 128 --use-aes=n",
                           "--encrypt user owner 128 --use-aes=y"};
    for (const char *mode : modes) {
        SCOPED_TRACE(mode);
        const std::string out = osseltest::TempPath(".pdf");
        ASSERT_EQ(osseltest::RunCommand(std::string("qpdf --stream-data=preserve ") + mode + " -- " + in + " " + out),
                  0);
        // Opened with the user password given to qpdf.
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(out.c_str()), std::optional<GooString>(),
                                            std::optional<GooString>(GooString("user")));
        ASSERT_TRUE(doc->isOk());
        ASSERT_TRUE(doc->isEncrypted());
        RunSettings s{};
        ASSERT_EQ(RunImageSurvey(doc.get(), &s), 0);
        ASSERT_GT(s.imageRecordCount, 6);
        EXPECT_TRUE(s.imageRecords[5].placed);
        EXPECT_EQ(s.imageRecords[5].sourceCompression, kCompressionNone);
        EXPECT_TRUE(s.imageRecords[6].placed);
        EXPECT_EQ(s.imageRecords[6].sourceCompression, kCompressionJpeg);
        EXPECT_EQ(s.imageRecords[6].sourceJpegQuality, 90);
        // Image 6 is 8 pixels drawn 16 points wide: 8 / (16 / 72) = 36 dpi. Its quality of 90 can
        // only come from the decrypted header.
        EXPECT_NEAR(s.imageRecords[6].horizontalDpi, 36.0, 1e-9);
        FreeImageRecordTable(&s);
        doc.reset();
        std::remove(out.c_str());
    }
    std::remove(in.c_str());
}

// The device is usable only with a cross-reference table. It works upside down, takes no
// character-by-character drawing and does not enter Type 3 glyphs.
TEST(ImageLocateDevice, OkOnlyWithCrossReferenceTable) {
    PdfBuilder b = PageDoc("", "");
    SurveyRun run(b, nullptr, false);
    ASSERT_TRUE(run.Ok());
    PlacementDevice good(run.Doc()->getXRef());
    EXPECT_TRUE(good.isOk());
    EXPECT_TRUE(good.upsideDown());
    EXPECT_FALSE(good.useDrawChar());
    EXPECT_FALSE(good.interpretType3Chars());
    PlacementDevice bad(nullptr);
    EXPECT_FALSE(bad.isOk());
}

// Each row gives the code for an image and for a stencil mask. DCT and JPX give 0 for a stencil,
// which is why a DCT stencil goes unrecorded.
TEST(ImageLocateDevice, CompressionCodes) {
    struct Row {
        StreamKind kind;
        int image;
        int stencil;
    } rows[] = {
        {strFile, 1, 1},    {strCachedFile, 1, 1},    {strCrypt, 1, 1},         {strASCIIHex, 0, 0},
        {strASCII85, 0, 0}, {strLZW, 5, 5},           {strRunLength, 2, 2},     {strCCITTFax, 4, 4},
        {strDCT, 7, 0},     {strFlate, 32946, 32946}, {strJBIG2, 34715, 34715}, {strJPX, 34716, 0},
        {strWeird, 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(CompressionForStreamKind(r.kind, false), r.image) << "kind " << r.kind;
        EXPECT_EQ(CompressionForStreamKind(r.kind, true), r.stencil) << "kind " << r.kind;
    }
}

// ---------------------------------------------------------------------------
// Progress and cancellation.

constexpr int kPages = 30;

// kPages pages, page p drawing its own 8 x 8 image (object 12 + 3p) at 72
// dpi; object 5 is an image XObject that no page draws.
PdfBuilder ManyPages() {
    // Page p is object 10 + 3p, its content 11 + 3p and its image 12 + 3p: page 1 uses 13, 14 and
    // 15, page 30 uses 100, 101 and 102. Each 8 x 8 image is drawn 8 points wide, which is 72 dpi.
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p = 1; p <= kPages; ++p) {
        kids += std::to_string(10 + 3 * p) + " 0 R ";
        b.Object(10 + 3 * p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
                                 std::to_string(12 + 3 * p) + " 0 R >> >> /Contents " + std::to_string(11 + 3 * p) +
                                 " 0 R >>");
        b.Stream(11 + 3 * p, "", "q 8 0 0 8 0 0 cm /Im1 Do Q");
        b.Stream(12 + 3 * p, ImageDict(8, 8), ImageData(8, 8));
    }
    b.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
    AddImage300(b, 5);
    return b;
}
int PageImage(int p) { return 12 + 3 * p; }

// Logs every callback in call order. Each answer is configurable, and an answer of 1 cancels the
// run.
struct Recorder {
    std::vector<std::string> events;
    std::vector<double> progress;
    int32_t statusAnswer = 0;
    int32_t beginAnswer = 0;
    int32_t endAnswer = 0;
    int cancelAtProgressCall = -1; // index of the progress call answered 1
    bool cancelFinal = false;      // answer 1 to the final 1.0

    RunCallbacks Callbacks() {
        RunCallbacks cb{};
        cb.userData = this;
        cb.status = [](void *u, const char *text) -> int32_t {
            auto *r = static_cast<Recorder *>(u);
            r->events.push_back(std::string("status:") + text);
            return r->statusAnswer;
        };
        cb.begin = [](void *u) -> int32_t {
            auto *r = static_cast<Recorder *>(u);
            r->events.push_back("begin");
            return r->beginAnswer;
        };
        cb.end = [](void *u) -> int32_t {
            auto *r = static_cast<Recorder *>(u);
            r->events.push_back("end");
            return r->endAnswer;
        };
        cb.progress = [](void *u, double f) -> int32_t {
            auto *r = static_cast<Recorder *>(u);
            r->events.push_back("progress");
            r->progress.push_back(f);
            // The report just pushed has index size - 1, so cancelAtProgressCall counts progress
            // calls from 0.
            if (static_cast<int>(r->progress.size()) - 1 == r->cancelAtProgressCall) {
                return 1;
            }
            return f == 1.0 && r->cancelFinal ? 1 : 0;
        };
        return cb;
    }
};

int PlacedPages(SurveyRun &run) {
    int n = 0;
    for (int p = 1; p <= kPages; ++p) {
        n += run.Rec(PageImage(p)).placed ? 1 : 0;
    }
    return n;
}

// The event order must be the status line, then begin, then end last. Object 5 is marked by the
// post-pass.
TEST(ImageSurveyProgress, CompleteRun) {
    Recorder rec;
    RunCallbacks cb = rec.Callbacks();
    SurveyRun run(ManyPages(), &cb);
    ASSERT_EQ(run.Status(), 0);
    EXPECT_EQ(PlacedPages(run), kPages);
    EXPECT_TRUE(run.Rec(5).undrawn);
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events.front(), "status:Scanning PDF...");
    EXPECT_EQ(rec.events[1], "begin");
    EXPECT_EQ(rec.events.back(), "end");
    // Reports in hundredths, at least 0.05 apart, the first after two pages
    // (2 x 0.98 / 30 = 0.065), the last 1.0 after the post-pass.
    ASSERT_GE(rec.progress.size(), 3u);
    // Two pages out of 30, scaled to 0.98, give 0.065, reported as 0.06, so values are cut to
    // hundredths rather than rounded.
    EXPECT_DOUBLE_EQ(rec.progress.front(), 0.06);
    EXPECT_EQ(rec.progress.back(), 1.0);
    for (size_t i = 0; i < rec.progress.size(); ++i) {
        double f = rec.progress[i];
        EXPECT_NEAR(f * 100.0, std::round(f * 100.0), 1e-9) << i;
        if (i > 0 && i + 1 < rec.progress.size()) {
            EXPECT_GE(f - rec.progress[i - 1], 0.04) << i;
            EXPECT_LE(f, 0.98) << i;
        }
    }
}

// With the spacing CompleteRun checks, in-loop reports fall after pages 2, 4 and 6 (0.06, 0.13,
// 0.19). The expected 3 and 7 pages are one more than the cancelled report had counted. A begin
// answer of 1 lets all 30 pages run but skips the post-pass; answers to the final 1.0 or to end
// come after the post-pass, so object 5 is still marked.
TEST(ImageSurveyProgress, CancelAnswers) {
    struct Case {
        const char *name;
        std::function<void(Recorder &)> setup;
        int pagesPlaced; // -1: not checked
        bool postPass;   // the undrawn image got marked
        bool tableBuilt;
        std::vector<std::string> firstEvents;
    } cases[] = {
        {"status line cancels: nothing else happens",
         [](Recorder &r) { r.statusAnswer = 1; },
         0,
         false,
         false,
         {"status:Scanning PDF..."}},
        {"begin cancels: pages still run, no post-pass",
         [](Recorder &r) { r.beginAnswer = 1; },
         kPages,
         false,
         true,
         {"status:Scanning PDF...", "begin"}},
        {"first progress report cancels before the next page",
         [](Recorder &r) { r.cancelAtProgressCall = 0; },
         3,
         false,
         true,
         {"status:Scanning PDF...", "begin", "progress", "end"}},
        {"third progress report cancels", [](Recorder &r) { r.cancelAtProgressCall = 2; }, 7, false, true, {}},
        {"the final 1.0 report cancels after the post-pass",
         [](Recorder &r) { r.cancelFinal = true; },
         kPages,
         true,
         true,
         {}},
        {"end cancels", [](Recorder &r) { r.endAnswer = 1; }, kPages, true, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        c.setup(rec);
        RunCallbacks cb = rec.Callbacks();
        SurveyRun run(ManyPages(), &cb);
        // Every case ends with code 2, whichever callback answered 1.
        EXPECT_EQ(run.Status(), 2);
        // A cancel at the status line comes before the table is built, so there is no table and no
        // other event.
        if (!c.tableBuilt) {
            EXPECT_EQ(run.Settings().imageRecords, nullptr);
            EXPECT_EQ(rec.events, c.firstEvents);
            continue;
        }
        EXPECT_EQ(PlacedPages(run), c.pagesPlaced);
        EXPECT_EQ(run.Rec(5).undrawn, c.postPass);
        EXPECT_EQ(rec.events.back(), "end");
        // The last report is 1.0 exactly when the post-pass ran.
        EXPECT_EQ(rec.progress.empty() ? 0.0 : rec.progress.back() == 1.0, c.postPass);
        for (size_t i = 0; i < c.firstEvents.size(); ++i) {
            ASSERT_LT(i, rec.events.size());
            EXPECT_EQ(rec.events[i], c.firstEvents[i]) << i;
        }
    }
}

// A cancel answered to the report before the last page still stops the run.
TEST(ImageSurveyProgress, CancelAtLastReport) {
    // A full run first counts the reports. The last is the final 1.0 after the post-pass, so the
    // one before it is the last report made inside the page loop.
    Recorder plain;
    RunCallbacks cb0 = plain.Callbacks();
    { SurveyRun run(ManyPages(), &cb0); }
    ASSERT_GE(plain.progress.size(), 2u);
    Recorder rec;
    rec.cancelAtProgressCall = static_cast<int>(plain.progress.size()) - 2; // the last in-loop report
    RunCallbacks cb = rec.Callbacks();
    SurveyRun run(ManyPages(), &cb);
    EXPECT_EQ(run.Status(), 2);
    // Cancelled there, the post-pass does not run and object 5 stays unmarked.
    EXPECT_FALSE(run.Rec(5).undrawn);
    EXPECT_NE(rec.progress.back(), 1.0);
}

// Zeroed callbacks, whose function pointers are null, and no callback struct at all must both let
// the survey run to the end. A null document gives 7 with or without settings.
TEST(ImageSurveyProgress, AbsentCallbacks) {
    RunCallbacks empty{};
    SurveyRun withEmpty(ManyPages(), &empty);
    EXPECT_EQ(withEmpty.Status(), 0);
    EXPECT_EQ(PlacedPages(withEmpty), kPages);
    SurveyRun without(ManyPages(), nullptr);
    EXPECT_EQ(without.Status(), 0);
    EXPECT_TRUE(without.Rec(5).undrawn);
    RunSettings s{};
    EXPECT_EQ(RunImageSurvey(nullptr, &s), 7);
    EXPECT_EQ(RunImageSurvey(nullptr, nullptr), 7);
}

// ---------------------------------------------------------------------------
// Damaged input: no crash, the survey completes.

TEST(ImageSurvey, DamagedDocuments) {
    // Each case only needs the document to open and the survey to finish with 0: sizes that
    // overflow, a negative width, an image that is no stream, a missing object 5, masks naming
    // their own image, a non-stream mask and a mask beyond the table.
    struct Case {
        const char *name;
        std::function<void(PdfBuilder &)> objects;
    } cases[] = {
        {"image dictionary with absurd size",
         [](PdfBuilder &b) {
             b.Stream(5,
                      "/Subtype /Image /Width 2147483647 /Height 2147483647 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /Filter /DCTDecode",
                      "\xff\xd8\xff\xdb\x00\x43");
         }},
        {"negative size",
         [](PdfBuilder &b) {
             b.Stream(5, "/Subtype /Image /Width -5 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", "x");
         }},
        {"image is not a stream", [](PdfBuilder &b) { b.Object(5, "<< /Subtype /Image /Width 8 /Height 8 >>"); }},
        {"missing image object", [](PdfBuilder &) {}},
        {"/SMask to itself", [](PdfBuilder &b) { AddImage300(b, 5, "/SMask 5 0 R /Mask 5 0 R"); }},
        {"/SMask to a non-stream",
         [](PdfBuilder &b) {
             AddImage300(b, 5, "/SMask 6 0 R");
             b.Object(6, "42");
         }},
        {"/SMask out of range", [](PdfBuilder &b) { AddImage300(b, 5, "/SMask 1000000 0 R"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = PageDoc("q 72 0 0 72 0 0 cm /Im1 Do Q", kIm1);
        c.objects(b);
        SurveyRun run(b);
        ASSERT_TRUE(run.Ok());
        EXPECT_EQ(run.Status(), 0);
    }
}

// ---------------------------------------------------------------------------
// Real files: resolutions match what `pdfimages -list` reports per object.

TEST(ImageSurveyCorpus, MatchesPdfimages) {
    const std::string dir = osseltest::CorpusDir();
    std::string probe;
    // Skipped when pdfimages cannot be run or its version output does not name it.
    if (osseltest::RunCommand("pdfimages -v 2>&1", &probe) < 0 || probe.find("pdfimages") == std::string::npos) {
        GTEST_SKIP() << "pdfimages is not installed";
    }
    // Files without tiling patterns: pdfimages fills a pattern cell once
    // with its own matrix, while the survey sees every repeated cell.
    const char *files[] = {"ocrm-masks.pdf",        "pdfjs-images.pdf",   "pdfjs-bug1669099.pdf",
                           "ocrm-rotated_skew.pdf", "ocrm-multipage.pdf", "pdfjs-freeculture.pdf"};
    int checked = 0;
    for (const char *name : files) {
        const std::string path = dir + "/" + name;
        if (osseltest::ReadFile(path).empty()) {
            continue;
        }
        SCOPED_TRACE(name);
        std::string listing;
        ASSERT_EQ(osseltest::RunCommand("pdfimages -list '" + path + "' 2>/dev/null", &listing), 0);
        // Lowest x-ppi / y-ppi per object of the image and stencil rows.
        std::map<int, std::pair<double, double>> lowest;
        std::istringstream lines(listing);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string page, num, type, w, h, color, comp, bpc, enc, interp, obj, gen, xppi, yppi;
            // Reads the 14 whitespace-separated columns of each pdfimages -list row. Header and
            // separator lines fail to parse or are dropped by the type check below.
            if (!(f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> obj >> gen >> xppi >>
                  yppi)) {
                continue;
            }
            if (type != "image" && type != "stencil") {
                continue;
            }
            // pdfimages lists object 0 for an inline image, which has no record.
            int o = std::atoi(obj.c_str());
            if (o <= 0) {
                continue; // inline image
            }
            // A file may place one object several times; each direction keeps its own minimum, as
            // the survey does.
            double x = std::atof(xppi.c_str()), y = std::atof(yppi.c_str());
            auto it = lowest.find(o);
            if (it == lowest.end()) {
                lowest[o] = {x, y};
            } else {
                it->second.first = std::min(it->second.first, x);
                it->second.second = std::min(it->second.second, y);
            }
        }
        ASSERT_FALSE(lowest.empty());
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.c_str()));
        ASSERT_TRUE(doc->isOk());
        RunSettings s{};
        ASSERT_EQ(RunImageSurvey(doc.get(), &s), 0);
        for (const auto &[o, ppi] : lowest) {
            ASSERT_LT(o, s.imageRecordCount);
            const ImageRecord &r = s.imageRecords[o];
            EXPECT_TRUE(r.placed) << "object " << o;
            // pdfimages prints whole numbers.
            EXPECT_NEAR(r.horizontalDpi, ppi.first, 0.5 + 1e-6 * ppi.first) << "object " << o;
            EXPECT_NEAR(r.verticalDpi, ppi.second, 0.5 + 1e-6 * ppi.second) << "object " << o;
            ++checked;
        }
        FreeImageRecordTable(&s);
    }
    // No corpus file was found, so nothing was compared.
    if (checked == 0) {
        GTEST_SKIP() << "corpus files not found in " << dir;
    }
}

// Every corpus file (damaged ones included) is surveyed without a crash,
// and the table keeps its invariants.
TEST(ImageSurveyCorpus, EveryFileKeepsTheInvariants) {
    // Without the corpus manifest there is nothing to survey.
    const std::string dir = osseltest::CorpusDir();
    const std::string manifest = osseltest::ReadFile(dir + "/MANIFEST.tsv");
    if (manifest.empty()) {
        GTEST_SKIP() << "corpus not found in " << dir;
    }
    std::istringstream lines(manifest);
    std::string line;
    // The manifest's first line names its columns. In each later line, column 0 is the file name
    // and column 9, when present, the user password.
    std::getline(lines, line); // header
    int surveyed = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> cols;
        std::istringstream f(line);
        std::string col;
        while (std::getline(f, col, '\t')) {
            cols.push_back(col);
        }
        if (cols.empty() || cols[0].empty()) {
            continue;
        }
        SCOPED_TRACE(cols[0]);
        const std::string password = cols.size() > 9 ? cols[9] : "";
        std::optional<GooString> user;
        if (!password.empty()) {
            user = GooString(password.c_str());
        }
        const std::string path = dir + "/" + cols[0];
        auto doc =
            std::make_unique<PDFDoc>(std::make_unique<GooString>(path.c_str()), std::optional<GooString>(), user);
        // Files the reading core cannot open at all are skipped; every file that opens must survey
        // with code 0.
        if (!doc->isOk()) {
            continue;
        }
        RunSettings s{};
        EXPECT_EQ(RunImageSurvey(doc.get(), &s), 0);
        ASSERT_NE(s.imageRecords, nullptr);
        for (int i = 1; i < s.imageRecordCount; ++i) {
            const ImageRecord &r = s.imageRecords[i];
            // An unplaced record carries no marks and keeps resolution -1.
            if (!r.placed) {
                EXPECT_FALSE(r.maskTarget || r.undrawn) << i;
                EXPECT_EQ(r.horizontalDpi, -1.0) << i;
                continue;
            }
            EXPECT_TRUE(r.inUse) << i;
            // A record is never both undrawn and a mask target. An undrawn one keeps -1. A drawn
            // image that is no mask target has positive finite resolutions, a non-zero code and a
            // quality from -1 to 100, with quality 0 or more exactly for JPEG.
            EXPECT_FALSE(r.undrawn && r.maskTarget) << i;
            if (r.undrawn) {
                EXPECT_EQ(r.horizontalDpi, -1.0) << i;
                EXPECT_EQ(r.verticalDpi, -1.0) << i;
            } else if (!r.maskTarget) {
                EXPECT_TRUE(std::isfinite(r.horizontalDpi) && r.horizontalDpi > 0.0) << i;
                EXPECT_TRUE(std::isfinite(r.verticalDpi) && r.verticalDpi > 0.0) << i;
                EXPECT_NE(r.sourceCompression, 0) << i;
                EXPECT_TRUE(r.sourceJpegQuality >= -1 && r.sourceJpegQuality <= 100) << i;
                EXPECT_EQ(r.sourceJpegQuality >= 0, r.sourceCompression == kCompressionJpeg) << i;
            }
        }
        FreeImageRecordTable(&s);
        ++surveyed;
    }
    EXPECT_GT(surveyed, 0);
}

} // namespace
