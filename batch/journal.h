// The journal of a batch: OUTPUT_DIR/.osselbatch.jsonl, one JSON object per
// line, one line per file handled (failures included), appended and flushed
// to disk as each file ends. A later run reads it to skip finished files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace osselbatch {

// Outcome of one file.
inline constexpr const char *kStatusOptimized = "optimized"; // the optimizer's output was kept
inline constexpr const char *kStatusCopied = "copied";       // output not smaller: the input was copied
inline constexpr const char *kStatusFailed = "failed";       // nonzero exit or no usable output
inline constexpr const char *kStatusTimeout = "timeout";     // killed at its time limit
inline constexpr const char *kStatusCrashed = "crashed";     // ended by a signal

struct JournalEntry {
    std::string input;  // path relative to INPUT_DIR
    std::string status; // one of the kStatus* texts
    int exit = 0;       // child's exit status; 128 + signal number when a signal ended it
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0; // size of the file written to OUTPUT_DIR; 0 when none
    double seconds = 0;
    std::string options; // osselcli options and --keep-larger, as one text
    std::string message; // why it failed or was copied; empty otherwise
};

bool IsDone(const JournalEntry &e); // optimized or copied

// One JSON object, no line end. Texts are UTF-8; bytes that are not part
// of valid UTF-8 (file names need not be) are written as the escapes
// \udc80..\udcff, which ParseJournalLine maps back to the same bytes.
std::string ToJson(const JournalEntry &e);

// A JSON text literal for arbitrary bytes, with the same escaping.
std::string JsonString(const std::string &bytes);

// One line of the journal; nothing when it is not a complete entry (for
// example the torn last line of a run that lost power).
std::optional<JournalEntry> ParseJournalLine(const std::string &line);

// Every complete entry of the journal file, in file order; the raw text of
// each is returned too when raw is given. A missing file gives no entries.
std::vector<JournalEntry> ReadJournal(const std::string &path, std::vector<std::string> *raw = nullptr);

// Appends entries to the journal file, each with one write and a flush to disk.
class JournalWriter {
public:
    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    bool Open(const std::string &path); // false when the file cannot be opened for appending
    bool Append(const JournalEntry &e);

private:
    int fd_ = -1;
};

} // namespace osselbatch
