// public_settings.h - the public settings record of one optimizer run: read from an
// option handle and copied into the run's own settings.
//
// The settings reader turns the values of an option handle into an
// OptimizerSettings record (declared in ossel.h) and validates the numeric
// image settings. The entry point copies the record into a RunSettings
// (common/run_settings.h), which every later step reads.
#pragma once

#include <cstdint>
#include <utility>

#include "ossel.h"
#include "run_settings.h"

// Fills *settings from the option handle: ossel_set_defaults first, then
// every option the optimizer reads, in a fixed order. Sets the process-wide
// verbose flag from option "v". Returns 0, or -1 after reporting an invalid
// resolution, Flate level, JPEG or JPEG 2000 quality through the error
// callback (the fields read so far keep their values, the rest keep the
// defaults). A null handle or record gives -1 without a report.
int ReadOptimizerSettings(tagopt_handle *options, OptimizerSettings *settings);

// The run's settings with the values of c. The caller's callbacks, when c
// has any, are copied into *callbacksCopy, which the result points to and
// which must outlive it.
RunSettings RunSettingsFrom(const OptimizerSettings &c, RunCallbacks *callbacksCopy);

// Permission bits of the standard security handler's P entry built by the
// reader from the eight permission options.
constexpr uint32_t kPermitPrint = 0x4;
constexpr uint32_t kPermitModify = 0x8;
constexpr uint32_t kPermitCopy = 0x10;
constexpr uint32_t kPermitNotes = 0x20;
constexpr uint32_t kPermitFillForms = 0x100;        // 128-bit keys only
constexpr uint32_t kPermitAccessibility = 0x200;    // 128-bit keys only
constexpr uint32_t kPermitAssemble = 0x400;         // 128-bit keys only
constexpr uint32_t kPermitHighQualityPrint = 0x800; // 128-bit keys only

// Runs the body of an exported function so that nothing is thrown across the
// C boundary: any exception becomes the function's documented failure value.
template <typename Result, typename Body>
Result OsselGuarded(Result failure, Body &&body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}
