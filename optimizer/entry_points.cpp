// The exported processing entry points: ossel_check_encrypted,
// ossel_process_encrypted and ossel_process. Each runs its body through one
// catch-all wrapper, so nothing is thrown across the C boundary.
#include <PDFDoc.h>
#include <goo/GooString.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mapped_input.h"
#include "compression_codes.h"
#include "reading_core_setup.h"
#include "page_thumbnails.h"
#include "result_codes.h"
#include "image_survey.h"
#include "ossel.h"
#include "run_report.h"
#include "public_settings.h"
#include "object_plan.h"

// The run's own codes are the public ones.
static_assert(kResultOk == OSSEL_OK && kResultArguments == OSSEL_ERR_ARGUMENTS && kResultStopped == OSSEL_ERR_STOPPED &&
              kResultDevice == OSSEL_ERR_DEVICE && kResultWrite == OSSEL_ERR_WRITE &&
              kResultPermission == OSSEL_ERR_PERMISSION && kResultOpen == OSSEL_ERR_OPEN);
static_assert(kCompressionNone == OSSEL_COMPRESSION_NONE && kCompressionCcittRle == OSSEL_COMPRESSION_CCITTRLE &&
              kCompressionCcittFax3 == OSSEL_COMPRESSION_CCITTFAX3 &&
              kCompressionCcittFax4 == OSSEL_COMPRESSION_CCITTFAX4 && kCompressionLzw == OSSEL_COMPRESSION_LZW &&
              kCompressionJpeg == OSSEL_COMPRESSION_JPEG && kCompressionDeflate == OSSEL_COMPRESSION_DEFLATE &&
              kCompressionJbig2 == OSSEL_COMPRESSION_JBIG2 && kCompressionJpeg2000 == OSSEL_COMPRESSION_JPEG2000);

namespace {

constexpr const char *kOpenFailed = "Error: PDF can't be opened\n";
constexpr const char *kNeedsOwnerPassword = "Error: User password must be provided to process an encrypted PDF\n";
constexpr const char *kOutputIsInput = "Error: the output file is the input file\n";

std::optional<GooString> Password(const char *text) {
    if (!text)
        return std::nullopt;
    return GooString(text);
}

// Opens fileName with the passwords (null: not given). Never null; test isOk().
std::unique_ptr<PDFDoc> OpenDocument(const char *fileName, const char *ownerPassword, const char *userPassword) {
    if (std::unique_ptr<PDFDoc> mapped = OpenMappedDocument(fileName, Password(ownerPassword), Password(userPassword)))
        return mapped;
    return std::make_unique<PDFDoc>(std::make_unique<GooString>(fileName), Password(ownerPassword),
                                    Password(userPassword));
}

// Whether the document may be changed: not encrypted, owner password
// verified, or modification granted by the P entry.
bool MayChange(PDFDoc *doc) { return doc->okToChange(false); }

// True when outFile names the same file as inFile, by any path (links
// included). Only an existing output can be the input.
bool SameFile(const char *inFile, const char *outFile) {
    struct stat in {
    }, out{};
    if (::stat(outFile, &out) != 0 || ::stat(inFile, &in) != 0)
        return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Frees the image record table however the run ends.
struct ImageTableGuard {
    RunSettings *settings;
    ~ImageTableGuard() { FreeImageRecordTable(settings); }
};

int CheckEncrypted(const char *fileName, const char *userPassword, const char *ownerPassword) {
    if (!fileName)
        return OSSEL_ERR_ARGUMENTS;
    CoreSession core(false); // the reading core's messages are shown here
    HeldCoreMessages held;
    std::unique_ptr<PDFDoc> doc = OpenDocument(fileName, ownerPassword, userPassword);
    if (!doc->isOk())
        return OSSEL_OK; // the processing call reports it
    return MayChange(doc.get()) ? OSSEL_OK : OSSEL_ERR_PERMISSION;
}

int64_t FileBytes(const char *path) {
    struct stat st {};
    return (path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ? static_cast<int64_t>(st.st_size) : 0;
}

int ProcessDocument(const char *inFile, const char *outFile, const char *userPassword, const char *ownerPassword,
                    RunSettings &settings);

// A report file name ending in ".html" (any case) asks for the HTML page.
bool IsHtmlPath(const char *path) {
    const std::string p(path);
    if (p.size() < 5)
        return false;
    std::string suffix = p.substr(p.size() - 5);
    for (char &c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".html";
}

// Longer side of a page thumbnail in the HTML report, in pixels.
constexpr int kThumbnailSide = 160;

// The before and after thumbnails of every page: the input opened as the
// run opened it, the output (null when none was written) with the
// passwords it was written with.
std::vector<PageThumbnails> Thumbnails(const char *inFile, const char *outFile, const char *userPassword,
                                       const char *ownerPassword, const RunSettings &settings) {
    CoreSession core(true);
    const std::vector<std::string> before =
        RenderPageThumbnails(inFile, ownerPassword, userPassword ? userPassword : "", kThumbnailSide);
    std::vector<std::string> after;
    if (outFile) {
        const bool encrypted = settings.encrypt;
        after = RenderPageThumbnails(outFile, encrypted ? settings.ownerPass : nullptr,
                                     encrypted && settings.openPass ? settings.openPass : "", kThumbnailSide);
    }
    std::vector<PageThumbnails> pages(std::max(before.size(), after.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i < before.size())
            pages[i].before = before[i];
        if (i < after.size())
            pages[i].after = after[i];
    }
    return pages;
}

int ProcessEncrypted(const char *inFile, const char *outFile, const char *userPassword, const char *ownerPassword,
                     tagopt_handle *options) {
    if (!inFile || !outFile || !options)
        return OSSEL_ERR_ARGUMENTS;
    OptimizerSettings publicSettings{};
    ossel_set_defaults(&publicSettings);
    if (ReadOptimizerSettings(options, &publicSettings) != 0)
        return OSSEL_ERR_ARGUMENTS;
    // Every stage reads the run's own copy; the callbacks are copied once.
    RunCallbacks callbacks{};
    RunSettings settings = RunSettingsFrom(publicSettings, &callbacks);

    // A report asked for is written at the end whatever happens, so a path
    // that cannot be written is refused before anything else; it may name
    // neither the input nor the output.
    const char *reportPath = tagopt_get(options, "report");
    std::unique_ptr<RunReport> report;
    if (reportPath && *reportPath) {
        FILE *probe =
            SameFile(reportPath, inFile) || SameFile(reportPath, outFile) ? nullptr : std::fopen(reportPath, "a");
        if (!probe) {
            char text[1200];
            std::snprintf(text, sizeof text, "Error: can't write the report file %.1024s\n", reportPath);
            ReportError(&settings, text);
            return OSSEL_ERR_ARGUMENTS;
        }
        std::fclose(probe);
        report.reset(new RunReport);
        settings.report = report.get();
    }
    settings.inputFileName = inFile;
    const auto start = std::chrono::steady_clock::now();
    const int result = ProcessDocument(inFile, outFile, userPassword, ownerPassword, settings);
    if (result == OSSEL_OK) {
        // A finished output larger than its input is said plainly: the run
        // succeeded, but it did not do what was asked of it.
        const int64_t inBytes = FileBytes(inFile);
        const int64_t outBytes = FileBytes(outFile);
        if (outBytes > inBytes && inBytes > 0) {
            char text[160];
            std::snprintf(text, sizeof text, "Warning: the output (%lld bytes) is larger than the input (%lld bytes)\n",
                          static_cast<long long>(outBytes), static_cast<long long>(inBytes));
            ReportMessage(&settings, text);
            if (report)
                report->Warn(text);
        }
    }
    if (report) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int64_t outputBytes = result == OSSEL_OK ? FileBytes(outFile) : 0;
        std::string text;
        if (IsHtmlPath(reportPath)) {
            const std::vector<PageThumbnails> pages =
                Thumbnails(inFile, result == OSSEL_OK ? outFile : nullptr, userPassword, ownerPassword, settings);
            text = report->Html(inFile, outFile, FileBytes(inFile), outputBytes, result, seconds, pages);
        } else {
            text = report->Json(inFile, outFile, FileBytes(inFile), outputBytes, result, seconds);
        }
        FILE *f = std::fopen(reportPath, "w");
        const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if ((f && std::fclose(f) != 0) || !written) {
            ReportError(&settings, "Error: the report file could not be written\n");
        }
    }
    return result;
}

int ProcessDocument(const char *inFile, const char *outFile, const char *userPassword, const char *ownerPassword,
                    RunSettings &settings) {
    // The input stays open and is read while the output is written: writing
    // over it would destroy it.
    if (SameFile(inFile, outFile)) {
        ReportError(&settings, kOutputIsInput);
        return OSSEL_ERR_WRITE;
    }

    CoreSession core(true); // quiet while processing
    ImageTableGuard tableGuard{&settings};
    std::unique_ptr<PDFDoc> doc = OpenDocument(inFile, ownerPassword, userPassword ? userPassword : "");
    if (!doc->isOk()) {
        ReportError(&settings, kOpenFailed);
        return OSSEL_ERR_OPEN;
    }
    if (!MayChange(doc.get())) {
        ReportError(&settings, kNeedsOwnerPassword);
        return OSSEL_ERR_PERMISSION;
    }
    int result = RunImageSurvey(doc.get(), &settings);
    if (result == OSSEL_OK)
        result = ShrinkPass(doc.get(), &settings, outFile);
    return result;
    // doc, then the image table, then the parameter set are destroyed here.
}

// The one place where an unexpected failure inside a call becomes a result
// code. An exception during processing (out of memory, a fault in the reading
// core) counts as a failed write: the writer leaves no partial file.
template <typename Body>
int Guarded(int failureCode, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failureCode;
    }
}

} // namespace

extern "C" {

OSSEL_API int ossel_check_encrypted(const char *fileName, const char *userPassword, const char *ownerPassword) {
    return Guarded(OSSEL_OK, [&] { return CheckEncrypted(fileName, userPassword, ownerPassword); });
}

OSSEL_API int ossel_process_encrypted(const char *inFile, const char *outFile, const char *userPassword,
                                      const char *ownerPassword, tagopt_handle *options) {
    return Guarded(OSSEL_ERR_WRITE,
                   [&] { return ProcessEncrypted(inFile, outFile, userPassword, ownerPassword, options); });
}

OSSEL_API int ossel_process(const char *inFile, const char *outFile, tagopt_handle *options) {
    return Guarded(OSSEL_ERR_WRITE, [&] { return ProcessEncrypted(inFile, outFile, nullptr, nullptr, options); });
}

} // extern "C"
