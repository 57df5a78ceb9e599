// Which images are page scans the split is tried on: the survey record and
// the dictionary decide before anything is decoded.
#include <gtest/gtest.h>

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>

#include <functional>
#include <memory>
#include <string>

#include "image_survey.h"
#include "scan_plan.h"

namespace {

// A 2550 x 3300 image drawn at 300 dpi over a US Letter page.
constexpr double kLetterArea = 612.0 * 792.0;

// Deletes the dictionary when the unique_ptr that holds it goes out of scope.
struct DictOwner {
    void operator()(Dict *d) const { delete d; }
};

// Built with a null XRef, which is enough for direct values. At 300 dpi, 2550 and 3300 pixels give
// 612 × 792 points, exactly kLetterArea, so the base case passes the 80% rule.
std::unique_ptr<Dict, DictOwner> ScanDict() {
    std::unique_ptr<Dict, DictOwner> d(new Dict(static_cast<XRef *>(nullptr)));
    d->add("Type", Object(objName, "XObject"));
    d->add("Subtype", Object(objName, "Image"));
    d->add("Width", Object(2550));
    d->add("Height", Object(3300));
    d->add("BitsPerComponent", Object(8));
    d->add("ColorSpace", Object(objName, "DeviceRGB"));
    return d;
}

// Matches ScanDict: 3 components at 8 bits and 300 dpi both ways, placed, first drawn on page 1.
ImageRecord ScanRecord() {
    ImageRecord r{};
    r.inUse = true;
    r.placed = true;
    r.bitsPerComponent = 8;
    r.components = 3;
    r.horizontalDpi = 300;
    r.verticalDpi = 300;
    r.firstPage = 1;
    return r;
}

// Each case changes one thing in a scan that ScanRefusal takes. The changed area cases pick shares
// on each side of 0.8: Letter / 0.85 leaves an 85% share, Letter / 0.75 a 75% one.
TEST(ScanRefusal, TakesOnlyPageScansWithoutMasks) {
    struct Case {
        const char *what;
        std::function<void(Dict *, ImageRecord &, double &)> change;
        const char *refusal; // part of the text; "" = taken
    };
    const Case cases[] = {
        {"an RGB page scan", [](Dict *, ImageRecord &, double &) {}, ""},
        {"a gray page scan",
         [](Dict *d, ImageRecord &r, double &) {
             d->set("ColorSpace", Object(objName, "DeviceGray"));
             // The record's component count changes with the dictionary, so the colour space check
             // still sees them agree.
             r.components = 1;
         },
         ""},
        {"drawn over 85% of the page", [](Dict *, ImageRecord &, double &area) { area = kLetterArea / 0.85; }, ""},
        {"a soft mask",
         [](Dict *d, ImageRecord &, double &) {
             // The reference is never fetched; the key's presence alone refuses the image.
             d->add("SMask", Object(Ref{9, 0}));
         },
         "soft mask, mask or decode"},
        {"a colour-key mask",
         [](Dict *d, ImageRecord &, double &) {
             Array *a = new Array(static_cast<XRef *>(nullptr));
             for (int i = 0; i < 6; ++i)
                 a->add(Object(i));
             // Six integers form a colour-key range pair for each of three components.
             d->add("Mask", Object(a));
         },
         "soft mask, mask or decode"},
        {"a decode array",
         [](Dict *d, ImageRecord &, double &) {
             Array *a = new Array(static_cast<XRef *>(nullptr));
             // Pairs 1 0 for each component make an inverting decode array.
             for (int i = 0; i < 6; ++i)
                 a->add(Object(i % 2 ? 0 : 1));
             d->add("Decode", Object(a));
         },
         "soft mask, mask or decode"},
        {"CMYK", [](Dict *d, ImageRecord &, double &) { d->set("ColorSpace", Object(objName, "DeviceCMYK")); },
         "colour space"},
        {"RGB by its dictionary, one component by the survey",
         [](Dict *, ImageRecord &r, double &) { r.components = 1; }, "colour space"},
        {"16 bits", [](Dict *, ImageRecord &r, double &) { r.bitsPerComponent = 16; }, "8 bits"},
        {"drawn at 120 dpi",
         [](Dict *, ImageRecord &r, double &) {
             // Both values below kMinScanDpi; the next case shows one direction alone is enough to
             // refuse.
             r.horizontalDpi = 120;
             r.verticalDpi = 120;
         },
         "less than 150 dpi"},
        {"drawn at 300 by 140 dpi", [](Dict *, ImageRecord &r, double &) { r.verticalDpi = 140; }, "less than 150 dpi"},
        {"over 75% of its page", [](Dict *, ImageRecord &, double &area) { area = kLetterArea / 0.75; },
         "less than 80%"},
        {"on a page of unknown size", [](Dict *, ImageRecord &, double &area) { area = 0; }, "less than 80%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto dict = ScanDict();
        ImageRecord record = ScanRecord();
        // Each case starts from the full Letter area unless it changes it.
        double area = kLetterArea;
        c.change(dict.get(), record, area);
        const std::string why = ScanRefusal(record, dict.get(), area);
        // An empty refusal means the scan must be taken, so the result is compared exactly;
        // otherwise the expected text only has to appear within it.
        if (*c.refusal == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

} // namespace
