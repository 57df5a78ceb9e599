#include "image_survey.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <Page.h>
#include <PDFDoc.h>
#include <XRef.h>
#include <Object.h>
#include <Dict.h>
#include <Stream.h>

#include "placement_device.h"
#include "image_survey_reach.h"
#include "input_fetch.h"
#include "jpx_header.h"
#include "output_intents_hidden.h"
#include "compression_codes.h"

namespace {

// Hands the resolutions of the drawn image `from` on to the stream its dict
// entry `key` refers to.
void MarkMaskTarget(XRef *xref, ImageRecord *records, int32_t count, Dict *dict, const char *key,
                    const ImageRecord &from) {
    const Object &ref = dict->lookupNF(key);
    if (!ref.isRef()) {
        return; // absent, or a colour-key /Mask array
    }
    const int num = ref.getRefNum();
    if (num <= 0 || num >= count) {
        return;
    }
    // Only a stream that really exists becomes a mask target; a dangling
    // reference must not turn a free entry into one the writer fetches.
    Object target = FetchInUse(xref, num, ref.getRefGen());
    if (!target.isStream()) {
        return;
    }
    Dict *td = target.getStream()->getDict();
    ImageRecord &rec = records[num];
    rec.inUse = true;
    rec.placed = true;
    rec.maskTarget = true;
    rec.undrawn = false;
    rec.horizontalDpi = from.horizontalDpi;
    rec.verticalDpi = from.verticalDpi;
    Object bpc = td->lookup("BitsPerComponent");
    if (bpc.isInt()) {
        rec.bitsPerComponent = bpc.getInt();
    } else {
        // A stencil mask may omit the depth: it is 1. Anything else stays
        // at 0, which leaves the object unprocessed.
        Object imageMask = td->lookup("ImageMask");
        rec.bitsPerComponent = imageMask.isBool() && imageMask.getBool() ? 1 : 0;
    }
}

// After the pages: masks of drawn images take over their resolutions, and
// image XObjects that no page draws are marked. Objects the walk over the
// pages already found not to be images are not fetched again.
void PostPass(XRef *xref, ImageRecord *records, int32_t count, const ImageReach &reach) {
    for (int32_t i = 1; i < count; ++i) {
        ImageRecord &rec = records[i];
        if (!rec.inUse) {
            continue;
        }
        if (!rec.placed) {
            if (reach.KnownNotImage(i)) {
                continue;
            }
            Object obj = FetchInUse(xref, i, rec.generation);
            if (!obj.isStream()) {
                continue;
            }
            Dict *d = obj.getStream()->getDict();
            Object type = d->lookup("Type");
            Object subtype = d->lookup("Subtype");
            if (type.isName("XObject") && subtype.isName("Image")) {
                rec.placed = true;
                rec.undrawn = true;
            }
            continue;
        }
        if (rec.undrawn) {
            continue; // marked in this pass; its masks are not drawn either
        }
        Object obj = FetchInUse(xref, i, rec.generation);
        if (!obj.isStream()) {
            continue;
        }
        Dict *d = obj.getStream()->getDict();
        const ImageRecord from = rec;
        MarkMaskTarget(xref, records, count, d, "SMask", from);
        MarkMaskTarget(xref, records, count, d, "Mask", from);
    }
}

// JPEG 2000 images are not decoded by the survey, so the depth and the
// component count of each drawn one are read from its codestream header
// (codedBits, codedComponents). A header with components of differing,
// signed or subsampled samples gets depth 0, which leaves the image as it
// is. Headers the page walk read already are taken from it.
void ReadJpxHeaders(XRef *xref, ImageRecord *records, int32_t count, const ImageReach &reach) {
    for (int32_t i = 1; i < count; ++i) {
        ImageRecord &rec = records[i];
        if (!rec.inUse || !rec.placed || rec.sourceCompression != kCompressionJpeg2000) {
            continue;
        }
        JpxHeader header;
        if (!reach.JpxHeaderRead(i, &header)) {
            Object obj = FetchInUse(xref, i, rec.generation);
            if (!obj.isStream() || obj.getStream()->getKind() != strJPX) {
                continue;
            }
            const std::vector<unsigned char> coded = JpxCodedData(obj.getStream());
            if (!ReadJpxHeader(coded.data(), coded.size(), &header)) {
                continue;
            }
        }
        rec.codedComponents = header.components;
        rec.codedBits = header.sameDepth && !header.isSigned && !header.subsampled ? header.bits : 0;
    }
}

} // namespace

int BuildImageRecordTable(PDFDoc *doc, RunSettings *settings) {
    if (settings == nullptr) {
        return kSurveyNoMemory;
    }
    FreeImageRecordTable(settings);
    XRef *xref = doc != nullptr ? doc->getXRef() : nullptr;
    if (xref == nullptr) {
        return kSurveyNoMemory;
    }
    int n = xref->getNumObjects();
    if (n < 1) {
        n = 1; // element 0 always exists
    }
    auto *records = static_cast<ImageRecord *>(std::calloc(static_cast<size_t>(n), sizeof(ImageRecord)));
    if (records == nullptr) {
        return kSurveyNoMemory;
    }
    for (int i = 0; i < n; ++i) {
        ImageRecord &rec = records[i];
        rec.horizontalDpi = -1.0;
        rec.verticalDpi = -1.0;
        if (i >= xref->getNumObjects()) {
            continue;
        }
        const XRefEntry *e = xref->getEntry(i, false);
        if (e == nullptr) {
            continue;
        }
        switch (e->type) {
        case xrefEntryUncompressed:
            rec.inUse = true;
            rec.generation = e->gen;
            break;
        case xrefEntryCompressed:
            rec.inUse = true;
            rec.generation = 0;
            break;
        case xrefEntryFree:
            rec.generation = e->gen;
            break;
        default:
            break;
        }
    }
    settings->imageRecords = records;
    settings->imageRecordCount = n;
    return kSurveyOk;
}

void FreeImageRecordTable(RunSettings *settings) {
    if (settings == nullptr) {
        return;
    }
    std::free(settings->imageRecords);
    settings->imageRecords = nullptr;
    settings->imageRecordCount = 0;
}

int RunImageSurvey(PDFDoc *doc, RunSettings *settings) {
    if (settings == nullptr) {
        return kSurveyNoMemory;
    }
    int status = kSurveyOk;
    if (ReportStatus(settings, "Scanning PDF...") != 0) {
        return kSurveyCancelled;
    }
    if (ReportBegin(settings) != 0) {
        status = kSurveyCancelled; // the pages are still surveyed
    }

    if (BuildImageRecordTable(doc, settings) != kSurveyOk) {
        ReportEnd(settings);
        return kSurveyNoMemory;
    }
    XRef *xref = doc->getXRef();

    ImageReach reach(xref);
    {
        // The walk looks at no colour: the page interpreter need not build
        // display transforms from an output intent for every page.
        OutputIntentsHidden plainCatalog(xref);
        auto dev = std::make_unique<PlacementDevice>(xref);
        dev->SetTable(settings->imageRecords, settings->imageRecordCount);
        if (!dev->isOk()) {
            status = kSurveyDeviceNotOk;
        } else {
            const int pages = doc->getNumPages();
            const double step = pages > 0 ? 0.98 / pages : 0.0;
            double progress = 0.0;
            double lastReported = 0.0;
            int32_t cancel = 0;
            for (int p = 1; p <= pages; ++p) {
                if (cancel != 0) {
                    status = kSurveyCancelled;
                    break;
                }
                if (settings->callbacks != nullptr && lastReported + 0.05 <= progress) {
                    cancel = ReportProgress(settings, std::floor(progress * 100.0) / 100.0);
                    lastReported = progress;
                }
                Page *page = doc->getPage(p); // null: the reading core has no such page to display
                if (page != nullptr && reach.PageCanPlaceImages(page)) {
                    // Annotations whose appearances can draw no image are
                    // left out.
                    doc->displayPage(
                        dev.get(), p, 72.0, 72.0, 0, false /*useMediaBox*/, true /*crop*/, false /*printing*/, nullptr,
                        nullptr,
                        [](Annot *annot, void *data) {
                            return static_cast<const ImageReach *>(data)->AnnotCanPlaceImages(annot);
                        },
                        &reach);
                } else if (page != nullptr) {
                    // Nothing on the page can draw an image. Its content
                    // streams are still fetched, as displaying it would
                    // (its annotations were, to look at them), so that a
                    // damaged file meets the same repairs at the same point.
                    Object contents = page->getContents();
                }
                progress += step;
            }
            reach.RemoveStandIns();
            // A cancel answered at the last page still stops the run.
            if (cancel != 0) {
                status = kSurveyCancelled;
            }
        }
    }

    if (status == kSurveyOk) {
        PostPass(xref, settings->imageRecords, settings->imageRecordCount, reach);
        ReadJpxHeaders(xref, settings->imageRecords, settings->imageRecordCount, reach);
        if (settings->callbacks != nullptr && ReportProgress(settings, 1.0) != 0) {
            status = kSurveyCancelled;
        }
    }
    if (settings->callbacks != nullptr && ReportEnd(settings) != 0) {
        status = kSurveyCancelled;
    }
    return status;
}
