#include "object_plan.h"

#include <PDFDoc.h>
#include <XRef.h>
#include <Object.h>
#include <Dict.h>
#include <Stream.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "cleanup.h"
#include "duplicate_images.h"
#include "duplicate_streams.h"
#include "unreferenced_objects.h"
#include "font_plan.h"
#include "work_pipeline.h"
#include "image_processor.h"
#include "image_survey.h"
#include "lossless_rewrite.h"
#include "input_fetch.h"
#include "compression_codes.h"
#include "result_codes.h"
#include "run_settings.h"
#include "page_tree.h"
#include "run_report.h"
#include "scan_plan.h"

namespace {

// The Length step: when object num is a stream whose /Length is an indirect
// reference to a number, that number object is not written (the writer
// writes every stream's length directly). A /Length that refers to anything
// else (a damaged or hostile file) leaves that object alone.
void FreeIndirectLength(XRef *xref, ObjectTable &table, int num, int gen) {
    // A stream is never stored inside an object stream: skip those without parsing them.
    if (num > 0 && num < xref->getNumObjects()) {
        XRefEntry *entry = xref->getEntry(num, false);
        if (!entry || entry->type != xrefEntryUncompressed)
            return;
    }
    Object obj = FetchInUse(xref, num, gen);
    if (!obj.isStream())
        return;
    Dict *dict = obj.streamGetDict();
    if (!dict)
        return;
    const Object &length = dict->lookupNF("Length");
    if (!length.isRef())
        return;
    Ref ref = length.getRef();
    if (ref.num == num)
        return;
    Object target = FetchInUse(xref, ref.num, ref.gen);
    if (!target.isInt() && !target.isInt64() && !target.isReal())
        return;
    table.Get(ref.num).action = actionFree;
}

// Whether the JPEG rule keeps image i as it is: a DCT image that would be
// downsampled and written as JPEG again, whose estimated quality is already
// at most the quality setting + 5. Reports it when verbose.
bool KeepJpegAsIs(const RunSettings *settings, const ImageRecord &e, int i) {
    if (e.bitsPerComponent != 8 || e.sourceCompression != kCompressionJpeg)
        return false;
    const ImageClassOptions &c = (e.components == 1) ? settings->gray : settings->color;
    double k = c.downsampleThreshold * c.resolution + 0.5;
    bool wouldDownsample = c.downsample && (e.horizontalDpi > k || e.verticalDpi > k);
    // With DownsampleLowQualityJPEG the rule keeps only images that are not
    // downsampled: re-encoding those at their size would only lose quality.
    if (settings->downsampleLowQualityJPEG == wouldDownsample || !c.encode || c.compression != kCompressionJpeg ||
        e.sourceJpegQuality > c.jpegQuality + 5)
        return false;
    if (OsselVerbose() && settings->callbacks) {
        char text[160];
        std::snprintf(text, sizeof text, "Not recompressing JPEG image %d because current quality %d < setting %d\n", i,
                      e.sourceJpegQuality, c.jpegQuality + 5);
        ReportMessage(settings, text);
    }
    return true;
}

// Starts the report's record of image i from the survey and the image's own
// dictionary (pixels and stored bytes).
ImageReport *RecordImage(XRef *xref, RunSettings *settings, int32_t i, const ImageRecord &e) {
    if (!settings->report)
        return nullptr;
    ImageReport &r = settings->report->Image(i);
    r.horizontalDpi = e.horizontalDpi;
    r.verticalDpi = e.verticalDpi;
    r.imageClass = e.bitsPerComponent == 1 ? "mono" : (e.components == 1 ? "gray" : "color");
    r.oldFilter = e.sourceCompression;
    r.page = e.firstPage;
    Object obj = FetchInUse(xref, i, e.generation);
    if (obj.isStream() && obj.streamGetDict()) {
        Dict *dict = obj.streamGetDict();
        Object w = dict->lookup("Width"), h = dict->lookup("Height"), len = dict->lookup("Length");
        r.width = w.isInt() ? w.getInt() : 0;
        r.height = h.isInt() ? h.getInt() : 0;
        r.oldBytes = len.isInt() ? len.getInt() : (len.isInt64() ? len.getInt64() : -1);
    }
    if (e.undrawn)
        r.reason = "not drawn on any page";
    return &r;
}

void Decide(ImageReport *r, const char *decision, const char *reason) {
    if (r) {
        r->decision = decision;
        r->reason = reason;
    }
}

// Output encryption with the standard security handler. Without an owner
// password the restrictions protect nothing: whoever opens the file can open
// it as its owner. The run goes on and says so once.
bool SetupOutputEncryption(PDFWriter *writer, const RunSettings *settings) {
    const uint32_t all = settings->keyLength >= 128 ? 0xF3Cu : 0x3Cu;
    if (settings->ownerPass == nullptr && (settings->permissions & all) != all)
        ReportMessage(
            settings,
            "Warning: No owner password is set; anyone who can open the document can lift its restrictions\n");
    if (!writer->SetupEncryption(settings->permissions, settings->keyLength, settings->ownerPass, settings->openPass)) {
        ReportError(settings, "Error: Output encryption could not be set up\n");
        return false;
    }
    return true;
}

} // namespace

namespace {

// The writer's callback for planned images: the image processor with the
// run's verbose flag (process-wide, kept by the settings).
int32_t WriteImageObject(PDFWriter *writer, int32_t objNum, int32_t objGen) {
    return ProcessImage(writer, objNum, objGen, OsselVerbose());
}

} // namespace

ObjectWriteCallback ImageWriteCallback() { return &WriteImageObject; }

void PlanObjects(PDFDoc *doc, RunSettings *settings, ObjectTable &table, ObjectWriteCallback imageCallback) {
    if (!doc || !settings || !settings->imageRecords)
        return;
    XRef *xref = doc->getXRef();
    if (!xref)
        return;
    // Marks the containers of cross-reference streams and object streams.
    xref->scanSpecialFlags();
    const int32_t count = settings->imageRecordCount;
    const bool verbose = OsselVerbose();
    for (int32_t i = 1; i < count; ++i) {
        const ImageRecord &e = settings->imageRecords[i];
        if (!e.inUse) {
            table.Get(i).action = actionFree;
            continue;
        }
        ObjectTableEntry &entry = table.Get(i);
        entry.gen = e.generation;
        if (!e.placed) {
            if (i < xref->getNumObjects()) {
                XRefEntry *x = xref->getEntry(i, false);
                if (x && x->type == xrefEntryUncompressed && x->getFlag(XRefEntry::DontRewrite)) {
                    entry.action = actionFree;
                    continue;
                }
            }
            if (settings->recompressStreams)
                FreeIndirectLength(xref, table, i, e.generation);
            continue;
        }
        ImageReport *report = RecordImage(xref, settings, i, e);
        // An image the plan copies may still be stored anew without a
        // change to its samples.
        const ObjectWriteCallback lossless = settings->recompressImagesLosslessly ? &WriteImageLosslessly : nullptr;
        auto copyImage = [&] {
            if (!lossless)
                return;
            entry.action = actionCallback;
            entry.writeCallback = lossless;
            FreeIndirectLength(xref, table, i, e.generation);
        };
        const int bits = e.bitsPerComponent;
        const bool otherDepth = settings->processAllDepths && (bits == 2 || bits == 4 || bits == 16);
        if (bits != 1 && bits != 8 && !otherDepth) {
            Decide(report, "refused", "only 1 and 8 bits per component are processed");
            copyImage();
            if (verbose && settings->callbacks) {
                char text[96];
                std::snprintf(text, sizeof text, "Skipping image %d because it isn't 8 or 16 bits per pixel\n", i);
                ReportMessage(settings, text);
            }
            continue;
        }
        if (KeepJpegAsIs(settings, e, i)) {
            Decide(report, "copied", "its JPEG quality is already at most the quality setting");
            copyImage();
            continue;
        }
        if (!imageCallback) {
            Decide(report, "copied", "no image processing in this build");
            copyImage();
            continue; // no image processor: copied unchanged
        }
        entry.action = actionCallback; // std::map keeps references valid across inserts
        entry.writeCallback = imageCallback;
        entry.fallbackCallback = lossless;
        FreeIndirectLength(xref, table, i, e.generation);
    }
    // The reading core rebuilds the cross-reference table of a damaged file
    // when an object it needs is missing, which can happen during the
    // survey, after the record table was made. Numbers beyond the records
    // are planned from the rebuilt table: free entries are not written,
    // entries in use are copied with their generation.
    const int32_t size = xref->getNumObjects();
    for (int32_t i = std::max<int32_t>(count, 1); i < size; ++i) {
        XRefEntry *x = xref->getEntry(i, false);
        ObjectTableEntry &entry = table.Get(i);
        if (x && x->type == xrefEntryUncompressed) {
            entry.gen = x->gen;
        } else if (x && x->type == xrefEntryCompressed) {
            entry.gen = 0;
        } else {
            entry.action = actionFree;
        }
    }
}

int ShrinkPass(PDFDoc *doc, RunSettings *settings, const char *outFile) {
    if (!doc || !settings || !outFile)
        return kResultArguments;
    if (settings->callbacks && ReportStatus(settings, "Shrinking PDF...") != 0)
        return kResultStopped;

    std::unique_ptr<PDFWriter> writer(new (std::nothrow) PDFWriter(doc, settings));
    if (!writer)
        return kResultWrite;
    if (settings->encrypt && !SetupOutputEncryption(writer.get(), settings))
        return kResultWrite;

    ObjectTable &table = writer->Table();
    PlanObjects(doc, settings, table, ImageWriteCallback());

    bool stopRequested = false;
    if (settings->removeDuplicateObjects)
        RemoveDuplicateImages(doc, table, settings);
    PlanMixedRasterContent(doc, settings, table, ImageWriteCallback(), OsselVerbose());
    CleanupMarks marks;
    if (settings->removeMetadata)
        CatalogCleanup(doc, table, settings, marks, &stopRequested);
    if (settings->removePieceInfo || settings->removeThumbnails || settings->removeBase14Fonts ||
        settings->removeAllFonts)
        PageCleanup(doc, table, settings, marks, &stopRequested);
    if (stopRequested)
        return kResultStopped;
    // After cleanup: a program it removed is not subset.
    if (settings->subsetFonts) {
        std::function<void(const std::string &)> message;
        if (OsselVerbose() && settings->callbacks)
            message = [settings](const std::string &text) { ReportMessage(settings, text.c_str()); };
        PlanFontSubsets(doc, table, settings->report, message);
    }
    // Over the plan the other steps made: pages that only the reading core
    // finds would otherwise be lost.
    RepairPageTree(doc, table);
    // Objects the removed data shared with kept data are written after all.
    KeepReferencedObjects(doc, table, marks);
    // Over the final plan: only objects that are written unchanged merge.
    if (settings->removeDuplicateStreams)
        RemoveDuplicateStreams(doc, table, settings);
    // Last: what the other steps changed, merged or freed decides what is
    // still referred to.
    if (settings->removeUnreferencedObjects)
        RemoveUnreferencedObjects(doc, table, settings, OsselVerbose());

    // Images go to worker threads ahead of the writer when the run has
    // more than one; the writer still writes every object in order.
    std::vector<std::pair<int32_t, int32_t>> images;
    const ObjectWriteCallback imageCallback = ImageWriteCallback();
    for (int32_t i = 1; i < settings->imageRecordCount; ++i) {
        const ObjectTableEntry *entry = table.Find(i);
        if (entry && entry->action == actionCallback && entry->writeCallback == imageCallback)
            images.emplace_back(i, entry->gen);
    }
    const std::unique_ptr<WorkPipeline> pipeline = StartImagePipeline(writer.get(), std::move(images), OsselVerbose());
    settings->imagePipeline = pipeline.get();
    const bool written = writer->WriteFile(outFile);
    settings->imagePipeline = nullptr;
    return written ? kResultOk : kResultWrite;
}
