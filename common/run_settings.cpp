// run_settings.cpp - the verbose flag and the reporter of a run.
#include "run_settings.h"

namespace {

// Process-wide: runs in one process never overlap.
bool gVerbose = false;

} // namespace

bool OsselVerbose() { return gVerbose; }

void SetOsselVerbose(bool verbose) { gVerbose = verbose; }

int32_t ReportError(const RunSettings *s, const char *text) {
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->error != nullptr) ? cb->error(cb->userData, text) : 0;
}

int32_t ReportMessage(const RunSettings *s, const char *text) {
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->message != nullptr) ? cb->message(cb->userData, text) : 0;
}

int32_t ReportStatus(const RunSettings *s, const char *text) {
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->status != nullptr) ? cb->status(cb->userData, text) : 0;
}

int32_t ReportBegin(const RunSettings *s) {
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->begin != nullptr) ? cb->begin(cb->userData) : 0;
}

int32_t ReportEnd(const RunSettings *s) {
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->end != nullptr) ? cb->end(cb->userData) : 0;
}

int32_t ReportProgress(const RunSettings *s, double fraction) {
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->progress != nullptr) ? cb->progress(cb->userData, fraction) : 0;
}
