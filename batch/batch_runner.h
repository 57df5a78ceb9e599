// Runs a whole batch: finds the files, skips those a previous run finished,
// runs the optimizer on the rest in child processes, keeps each output only
// when it is smaller (else copies the input), journals every file, shows
// progress and a summary.
#pragma once

#include <string>

#include "batch_options.h"

namespace osselbatch {

// Exit statuses of osselbatch.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitSomeFailed = 3;
inline constexpr int kExitInterrupted = 130;

// Name of the journal inside OUTPUT_DIR.
inline constexpr const char *kJournalName = ".osselbatch.jsonl";

// Runs the batch described by options (already checked: the folders exist
// and do not overlap, osselcli is the program to run, jobs >= 1). Returns
// the exit status.
int RunBatch(const BatchOptions &options);

} // namespace osselbatch
