// run_settings.h - the settings of one optimizer run as every stage reads
// them, and the one reporter through which stages reach the caller.
//
// The entry point reads the caller's option handle into the public settings
// record and copies it into a RunSettings; no stage sees the public record.
// Field names and meanings are those of the public record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageRecord; // the survey's per-object table (images/image_survey.h)
struct RunReport;   // run_report.h
class WorkPipeline; // work_pipeline.h

// The caller's callbacks, copied at the start of the run. Every member may
// be null; userData is passed back as the first argument. A nonzero answer
// asks the run to stop where the stage documents it.
struct RunCallbacks {
    void *userData;
    int32_t (*begin)(void *userData);
    int32_t (*end)(void *userData);
    int32_t (*progress)(void *userData, double fraction);
    int32_t (*error)(void *userData, const char *text);
    int32_t (*message)(void *userData, const char *text);
    int32_t (*status)(void *userData, const char *text);
};

// Settings of one image class (mono, gray, color).
struct ImageClassOptions {
    bool downsample;
    const char *resampleFilter; // "box", "triangle" or "point" (static)
    bool encode;
    int32_t compression;        // kCompression* (compression_codes.h)
    double resolution;          // target dots per inch
    double downsampleThreshold; // image/target ratio that triggers it
    int32_t jpegQuality;
    int32_t jpxQuality;
    int32_t flateLevel;
};

// The settings of one run. Value-initialised ({}) every field is zero or
// null; the entry point fills them from the caller's options.
struct RunSettings {
    int32_t imageRecordCount;
    ImageRecord *imageRecords; // owned by the run (image_survey.h)
    ImageClassOptions mono;
    ImageClassOptions gray;
    ImageClassOptions color;
    bool colorPredictor;
    bool colorTransform;
    bool recompressStreams;
    int32_t recompressStreamsFlateLevel;
    bool removeDuplicateObjects;
    bool removePieceInfo;
    bool removeMetadata;
    bool removeThumbnails;
    bool removeBase14Fonts;
    bool removeAllFonts;
    bool preventGrowth;
    bool encrypt;
    const char *ownerPass;           // null when empty; belongs to the caller
    const char *openPass;            // null when empty; belongs to the caller
    int32_t keyLength;               // 40 or 128 (RC4), 256 (AES)
    uint32_t permissions;            // bits of the standard security handler's P
    const RunCallbacks *callbacks;   // null when the caller gave none
    bool objectStreams;              // objects in object streams, cross-reference stream
    RunReport *report;               // what the run did, when a report was asked for; else null
    bool objectStreamsFromInput;     // objectStreams unset: object streams when the input has any
    bool removeDuplicateStreams;     // equal non-image streams stored once
    bool removeUnreferencedObjects;  // objects nothing refers to left out
    bool recompressImagesLosslessly; // copied images rewritten without changing a sample
    bool processAllDepths;           // 2-, 4- and 16-bit images processed at 8 bits
    bool downsampleLowQualityJPEG;   // the low-quality JPEG rule only when not downsampled
    double imageSSIMFloor;           // lowest SSIM accepted for a DCT or JPX image; 0 = off
    double imageSSIMTarget;          // SSIM the lowest quality is searched for; 0 = off
    bool subsetFonts;                // embedded TrueType/OpenType/CFF programs cut to the glyphs drawn
    bool mrcColorScans;              // colour and gray page scans split into text mask and colour layers
    int32_t threads;                 // worker threads for images and streams; 0 = one per core, 1 = one

    // Not from the public record: the run's image workers while the writer
    // runs with more than one thread; else null.
    WorkPipeline *imagePipeline = nullptr;
    // Not from the public record: the input's file name as the caller gave
    // it (the reading core may read the file from a memory map, which has no
    // name); null when unknown.
    const char *inputFileName = nullptr;
};

// The process-wide verbose flag, set from option "v" at the start of every
// run. Detail messages are produced only while it is set.
bool OsselVerbose();
void SetOsselVerbose(bool verbose);

// The reporter. Each call does nothing and returns 0 when s, s->callbacks or
// the callback member is null; otherwise it calls the member with the
// callbacks' userData and returns the callback's answer.
int32_t ReportError(const RunSettings *s, const char *text);
int32_t ReportMessage(const RunSettings *s, const char *text);
int32_t ReportStatus(const RunSettings *s, const char *text);
int32_t ReportBegin(const RunSettings *s);
int32_t ReportEnd(const RunSettings *s);
int32_t ReportProgress(const RunSettings *s, double fraction);

// Errors and messages of work done ahead of the writer (an image prepared
// on a worker thread, or planned before the writer reaches it). They are
// kept in order and said when the writer reaches that object, so a run
// says the same things in the same order whatever the number of threads.
struct HeldReport {
    bool error = false; // ReportError; else ReportMessage
    std::string text;
};
using HeldReports = std::vector<HeldReport>;

// While set on a thread, ReportError and ReportMessage on that thread
// append to held (and return 0) instead of calling the callbacks. Returns
// the holder it replaces; null says the reports at once.
HeldReports *HoldReports(HeldReports *held);

// Says what was held, in order, and empties it.
void SayHeldReports(const RunSettings *s, HeldReports &held);
