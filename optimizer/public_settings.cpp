// public_settings.cpp - reads the option handle into the public settings record
// and copies the record into the settings of the run.
#include "public_settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "compression_codes.h"
#include "tagopt_internal.h"

namespace {

// More image threads than this is a mistake, not a machine.
constexpr int32_t kMaxThreads = 256;

bool Equals(const char *value, const char *text) { return value != nullptr && std::strcmp(value, text) == 0; }

// Resampling filter names understood by the resampler.
const char *ResampleFilterFor(const char *downsampleType) {
    if (Equals(downsampleType, "Average")) {
        return "box";
    }
    if (Equals(downsampleType, "Bicubic")) {
        return "triangle";
    }
    return "point";
}

const char *NullIfEmpty(const char *text) { return (text == nullptr || text[0] == '\0') ? nullptr : text; }

// The option name before + prefix + after, e.g. "Encode" "Gray" "Images".
// Every name of the table fits the buffer.
class ClassOption {
public:
    ClassOption(const char *before, const char *prefix, const char *after) {
        std::snprintf(text_, sizeof text_, "%s%s%s", before, prefix, after);
    }
    const char *c_str() const { return text_; }

private:
    char text_[64];
};

// Reads the options of one image class, whose option names are built from
// prefix ("Mono", "Gray" or "Color"). Returns the error text of the first
// invalid value, or null.
const char *ReadImageClass(tagopt_handle *h, const char *prefix, ImageClassSettings *c) {
    auto name = [prefix](const char *before, const char *after) { return ClassOption(before, prefix, after); };
    c->downsample = tagopt_get_bool(h, name("Downsample", "Images").c_str()) != 0;
    c->resampleFilter = ResampleFilterFor(tagopt_get(h, name("", "ImageDownsampleType").c_str()));
    c->downsampleThreshold = tagopt_get_double(h, name("", "ImageDownsampleThreshold").c_str());
    c->resolution = tagopt_get_double(h, name("", "ImageResolution").c_str());
    // A resolution that is not a finite number would poison every size
    // computed from it, so it is refused like one that is too small.
    if (!std::isfinite(c->resolution) || c->resolution < 5.0) {
        return "Error: invalid resolution value\n";
    }
    c->encode = tagopt_get_bool(h, name("Encode", "Images").c_str()) != 0;
    c->compression = CompressionForOptionValue(tagopt_get(h, name("", "ImageFilter").c_str()));
    c->flateLevel = tagopt_get_int(h, name("", "ImageFlateLevel").c_str());
    if (c->flateLevel < 4) {
        return "Error: invalid flatelevel value\n";
    }
    if (!Equals(prefix, "Mono")) {
        c->jpegQuality = tagopt_get_int(h, name("", "ImageJPEGQuality").c_str());
        if (c->jpegQuality < 5) {
            return "Error: invalid JPEG quality value\n";
        }
        c->jpxQuality = tagopt_get_int(h, name("", "ImageJPXQuality").c_str());
        if (c->jpxQuality < 5) {
            return "Error: invalid JPX quality value\n";
        }
    }
    return nullptr;
}

// Reports an invalid value through the callbacks of the record being read.
void ReportErrorTo(const OptimizerSettings &c, const char *text) {
    RunCallbacks callbacks{};
    const RunSettings run = RunSettingsFrom(c, &callbacks);
    ReportError(&run, text);
}

} // namespace

int ReadOptimizerSettings(tagopt_handle *options, OptimizerSettings *settings) {
    if (options == nullptr || settings == nullptr) {
        return -1;
    }
    ossel_set_defaults(settings);
    SetOsselVerbose(tagopt_get_bool(options, "v") != 0);
    settings->callbacks =
        reinterpret_cast<StatusCallbackRecord *>(const_cast<char *>(tagopt_get(options, "StatusCallbacks")));

    struct Class {
        const char *prefix;
        ImageClassSettings *settings;
    };
    const Class classes[] = {
        {"Mono", &settings->mono},
        {"Gray", &settings->gray},
        {"Color", &settings->color},
    };
    for (const Class &c : classes) {
        if (const char *error = ReadImageClass(options, c.prefix, c.settings)) {
            ReportErrorTo(*settings, error);
            return -1;
        }
    }

    settings->encrypt = tagopt_get_bool(options, "encrypt") != 0;
    settings->keyLength = tagopt_get_int(options, "keyLength");
    settings->ownerPass = NullIfEmpty(tagopt_get(options, "ownerPass"));
    settings->openPass = NullIfEmpty(tagopt_get(options, "openPass"));

    struct Permission {
        const char *option;
        uint32_t bit;
        bool needs128;
    };
    static const Permission kPermissions[] = {
        {"allowPrinting", kPermitPrint, false}, {"allowEditing", kPermitModify, false},
        {"allowCopying", kPermitCopy, false},   {"allowNotes", kPermitNotes, false},
        {"allowFill", kPermitFillForms, true},  {"allowAccess", kPermitAccessibility, true},
        {"allowAssem", kPermitAssemble, true},  {"allowHQPrint", kPermitHighQualityPrint, true},
    };
    settings->permissions = 0;
    for (const Permission &p : kPermissions) {
        if (p.needs128 && settings->keyLength < 128) {
            continue;
        }
        if (tagopt_get_bool(options, p.option) != 0) {
            settings->permissions |= p.bit;
        }
    }

    settings->colorPredictor = tagopt_get_bool(options, "ColorPredictor") != 0;
    settings->colorTransform = tagopt_get_bool(options, "ColorTransform") != 0;
    settings->removeDuplicateObjects = tagopt_get_bool(options, "RemoveDuplicateObjects") != 0;
    settings->recompressStreams = tagopt_get_bool(options, "RecompressStreams") != 0;
    settings->recompressStreamsFlateLevel = tagopt_get_int(options, "RecompressStreamsFlateLevel");
    settings->removePieceInfo = tagopt_get_bool(options, "RemovePieceInfo") != 0;
    settings->removeMetadata = tagopt_get_bool(options, "RemoveMetadata") != 0;
    settings->removeThumbnails = tagopt_get_bool(options, "RemoveThumbnails") != 0;
    settings->removeBase14Fonts = tagopt_get_bool(options, "RemoveBase14Fonts") != 0;
    settings->removeAllFonts = tagopt_get_bool(options, "RemoveAllFonts") != 0;
    settings->preventGrowth = tagopt_get_bool(options, "PreventGrowth") != 0;
    // "auto" follows the input: a file whose objects were packed is not
    // unpacked into a larger one.
    const char *objectStreams = tagopt_get(options, "ObjectStreams");
    // 1 and 0 are still taken, as when the option was a plain switch.
    settings->objectStreams =
        objectStreams != nullptr && (strcasecmp(objectStreams, "true") == 0 || Equals(objectStreams, "1"));
    settings->objectStreamsFromInput = objectStreams != nullptr && strcasecmp(objectStreams, "auto") == 0;
    settings->removeDuplicateStreams = tagopt_get_bool(options, "RemoveDuplicateStreams") != 0;
    settings->removeUnreferencedObjects = tagopt_get_bool(options, "RemoveUnreferencedObjects") != 0;
    settings->recompressImagesLosslessly = tagopt_get_bool(options, "RecompressImagesLosslessly") != 0;
    settings->processAllDepths = tagopt_get_bool(options, "ProcessAllDepths") != 0;
    settings->downsampleLowQualityJPEG = tagopt_get_bool(options, "DownsampleLowQualityJPEG") != 0;
    // SSIM is at most 1; a value that cannot be reached is refused rather
    // than sending every image to the slowest path.
    for (const auto &[option, field] : {std::pair{"ImageSSIMFloor", &settings->imageSSIMFloor},
                                        std::pair{"ImageSSIMTarget", &settings->imageSSIMTarget}}) {
        *field = tagopt_get_double(options, option);
        if (!std::isfinite(*field) || *field < 0.0 || *field >= 1.0) {
            *field = 0.0;
            ReportErrorTo(*settings, "Error: invalid SSIM value\n");
            return -1;
        }
    }
    settings->subsetFonts = tagopt_get_bool(options, "SubsetFonts") != 0;
    settings->mrcColorScans = tagopt_get_bool(options, "MRCColorScans") != 0;
    settings->threads = tagopt_get_int(options, "Threads");
    if (settings->threads < 0 || settings->threads > kMaxThreads) {
        settings->threads = 0;
        ReportErrorTo(*settings, "Error: invalid Threads value\n");
        return -1;
    }
    return 0;
}

extern "C" OSSEL_API OptimizerSettings *ossel_set_defaults(OptimizerSettings *s) {
    return OsselGuarded(static_cast<OptimizerSettings *>(nullptr), [s]() -> OptimizerSettings * {
        if (s == nullptr) {
            return nullptr;
        }
        s->callbacks = nullptr;
        for (ImageClassSettings *c : {&s->mono, &s->gray, &s->color}) {
            c->downsample = false;
            c->encode = false;
        }
        s->encrypt = false;
        s->colorTransform = false;
        s->removeDuplicateObjects = false;
        s->removePieceInfo = false;
        s->removeMetadata = false;
        s->removeThumbnails = false;
        s->removeBase14Fonts = false;
        s->removeAllFonts = false;
        s->preventGrowth = false;
        s->objectStreams = false;
        s->objectStreamsFromInput = false;
        s->removeDuplicateStreams = false;
        s->removeUnreferencedObjects = false;
        s->recompressImagesLosslessly = false;
        s->processAllDepths = false;
        s->downsampleLowQualityJPEG = false;
        s->imageSSIMFloor = 0.0;
        s->imageSSIMTarget = 0.0;
        s->subsetFonts = false;
        s->mrcColorScans = false;
        s->threads = 0;
        s->colorPredictor = true;
        s->recompressStreams = true;
        s->recompressStreamsFlateLevel = 9;
        return s;
    });
}

namespace {

ImageClassOptions ImageClassFrom(const ImageClassSettings &c) {
    return ImageClassOptions{c.downsample,          c.resampleFilter, c.encode,     c.compression, c.resolution,
                             c.downsampleThreshold, c.jpegQuality,    c.jpxQuality, c.flateLevel};
}

} // namespace

RunSettings RunSettingsFrom(const OptimizerSettings &c, RunCallbacks *callbacksCopy) {
    RunSettings r{};
    r.imageRecordCount = c.imageRecordCount;
    r.imageRecords = c.imageRecords;
    r.mono = ImageClassFrom(c.mono);
    r.gray = ImageClassFrom(c.gray);
    r.color = ImageClassFrom(c.color);
    r.colorPredictor = c.colorPredictor;
    r.colorTransform = c.colorTransform;
    r.recompressStreams = c.recompressStreams;
    r.recompressStreamsFlateLevel = c.recompressStreamsFlateLevel;
    r.removeDuplicateObjects = c.removeDuplicateObjects;
    r.removePieceInfo = c.removePieceInfo;
    r.removeMetadata = c.removeMetadata;
    r.removeThumbnails = c.removeThumbnails;
    r.removeBase14Fonts = c.removeBase14Fonts;
    r.removeAllFonts = c.removeAllFonts;
    r.preventGrowth = c.preventGrowth;
    r.encrypt = c.encrypt;
    r.ownerPass = c.ownerPass;
    r.openPass = c.openPass;
    r.keyLength = c.keyLength;
    r.permissions = c.permissions;
    if (c.callbacks != nullptr && callbacksCopy != nullptr) {
        const StatusCallbackRecord &cb = *c.callbacks;
        *callbacksCopy = RunCallbacks{cb.userData, cb.begin, cb.end, cb.progress, cb.error, cb.message, cb.status};
        r.callbacks = callbacksCopy;
    }
    r.objectStreams = c.objectStreams;
    r.report = c.report;
    r.objectStreamsFromInput = c.objectStreamsFromInput;
    r.removeDuplicateStreams = c.removeDuplicateStreams;
    r.removeUnreferencedObjects = c.removeUnreferencedObjects;
    r.recompressImagesLosslessly = c.recompressImagesLosslessly;
    r.processAllDepths = c.processAllDepths;
    r.downsampleLowQualityJPEG = c.downsampleLowQualityJPEG;
    r.imageSSIMFloor = c.imageSSIMFloor;
    r.imageSSIMTarget = c.imageSSIMTarget;
    r.subsetFonts = c.subsetFonts;
    r.mrcColorScans = c.mrcColorScans;
    r.threads = c.threads;
    return r;
}
