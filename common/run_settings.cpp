// run_settings.cpp - the verbose flag and the reporter of a run.
#include "run_settings.h"

namespace {

// Process-wide: runs in one process never overlap.
bool gVerbose = false;

} // namespace

bool OsselVerbose() { return gVerbose; }

void SetOsselVerbose(bool verbose) { gVerbose = verbose; }

// The current thread's holder of errors and messages, when one is set.
thread_local HeldReports *tHeld = nullptr;

// This swaps in the new holder and returns the old one, so a caller can restore it afterwards.
// Passing null sends reports straight to the callbacks again.
HeldReports *HoldReports(HeldReports *held) {
    HeldReports *previous = tHeld;
    tHeld = held;
    return previous;
}

void SayHeldReports(const RunSettings *s, HeldReports &held) {
    // Holding is switched off while the held reports are said. Otherwise ReportError and
    // ReportMessage would append to a holder instead of reaching the callbacks. The previous
    // holder is restored once all reports are said.
    HeldReports *previous = HoldReports(nullptr);
    for (const HeldReport &r : held) {
        if (r.error) {
            ReportError(s, r.text.c_str());
        } else {
            ReportMessage(s, r.text.c_str());
        }
    }
    held.clear();
    HoldReports(previous);
}

int32_t ReportError(const RunSettings *s, const char *text) {
    // Null text is never held. It falls through to the callback. Held reports return 0, so a
    // callback's stop answer cannot come back here.
    if (tHeld != nullptr && text != nullptr) {
        tHeld->push_back({true, text});
        return 0;
    }
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->error != nullptr) ? cb->error(cb->userData, text) : 0;
}

int32_t ReportMessage(const RunSettings *s, const char *text) {
    if (tHeld != nullptr && text != nullptr) {
        tHeld->push_back({false, text});
        return 0;
    }
    const RunCallbacks *cb = s == nullptr ? nullptr : s->callbacks;
    return (cb != nullptr && cb->message != nullptr) ? cb->message(cb->userData, text) : 0;
}

int32_t ReportStatus(const RunSettings *s, const char *text) {
    // Status, begin, end and progress are never held. They reach the callbacks at once, even while
    // a holder is set.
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
