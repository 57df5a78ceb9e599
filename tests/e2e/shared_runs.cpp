/*
 * Caches costly end-to-end work as files under the build tree's test-cache folder: optimizer runs,
 * pdftoppm page renders and qpdf checks. Each entry is keyed by the SHA-256 of a text that lists
 * everything the result depends on. Entry looks a key up; on a miss it takes a per-key file lock,
 * checks again, computes the record through a callback, and renames a per-process temporary into
 * place. Records are a '+' followed by length-prefixed fields that PutField writes and Fields
 * splits. The public functions build their keys with Line, ContentDigest, ToolFile and
 * LoadedLibraries, and decode their own fields; process-wide static maps remember digests and tool
 * lookups.
 */
#include "shared_runs.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <link.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corpus_support.h"
#include "pdf_builder.h"

namespace osseltest {

// Hashes the whole string with nettle and writes each of the 32 digest bytes as two lowercase hex
// digits, high nibble first, giving 64 characters; a byte 0xa7 becomes "a7".
std::string Sha256Hex(const std::string &bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

namespace {

// Describes a file by path, size and modification time down to nanoseconds, so a rewrite that
// changes size or time gives a different text. A file that stat cannot see yields the path plus "
// (absent)" instead of an error.
std::string StatText(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return path + " (absent)";
    }
    return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// The SHA-256 of a file's bytes; the same path with the same size and time
// is hashed once per process.
std::string ContentDigest(const std::string &path) {
    // Keyed by StatText rather than by path, so a file replaced at the same path is read and
    // hashed again; entries are never removed.
    static std::map<std::string, std::string> known;
    const std::string stamp = StatText(path);
    auto it = known.find(stamp);
    if (it != known.end()) {
        return it->second;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        // An unreadable file gives a marker text that still differs per path, and it is not
        // remembered, so a later call tries to read the file again.
        return "(unreadable " + path + ")";
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return known[stamp] = Sha256Hex(ss.str());
}

// The GNU build id of a loaded object from its notes; empty when it has none.
std::string BuildId(const dl_phdr_info *info) {
    // Walks each PT_NOTE segment in memory at the load bias dlpi_addr plus the segment's virtual
    // address; a note is a header, a name and a descriptor, each padded to 4 bytes.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) {
            continue;
        }
        const char *at = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        const char *end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
            const char *name = at + sizeof(ElfW(Nhdr));
            // The name length rounds up to a multiple of 4: "GNU" with its terminator has n_namesz
            // 4 and takes 4 bytes, while a 5-byte name would take 8.
            const char *desc = name + ((note->n_namesz + 3) & ~3u);
            // Only a note of type NT_GNU_BUILD_ID named "GNU" whose descriptor fits inside the
            // segment counts; any other note is stepped over.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                desc + note->n_descsz <= end) {
                std::string id;
                static const char hex[] = "0123456789abcdef";
                for (unsigned k = 0; k < note->n_descsz; ++k) {
                    const auto b = static_cast<unsigned char>(desc[k]);
                    id += hex[b >> 4];
                    id += hex[b & 15];
                }
                return id;
            }
            // Skips the descriptor, padded the same way, to reach the next note header.
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return {};
}

// Every shared library of this process (not the test program itself, whose
// tests may change without changing any result): its build id, or its file
// when it has none. The optimizer library changes its build id with every
// change of its bytes.
const std::string &LoadedLibraries() {
    // Computed once per process on first use, so libraries loaded later do not enter the text.
    static const std::string text = [] {
        std::vector<std::string> rows;
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                // Objects with an empty name, the main program among them, are skipped; an object
                // without a build id is described by its StatText instead.
                if (info->dlpi_name && info->dlpi_name[0]) {
                    const std::string id = BuildId(info);
                    static_cast<std::vector<std::string> *>(data)->push_back(id.empty() ? StatText(info->dlpi_name)
                                                                                        : id);
                }
                // Returning 0 lets dl_iterate_phdr go on to the next object.
                return 0;
            },
            &rows);
        // Sorting makes the text independent of the order in which objects are reported, so the
        // same set of libraries gives the same key.
        std::sort(rows.begin(), rows.end());
        std::string all;
        for (const std::string &r : rows) {
            all += r + "\n";
        }
        return all;
    }();
    return text;
}

// A program found through PATH, as its file: path, size and time.
std::string ToolFile(const std::string &name) {
    // Remembered by name for the whole process, so a tool rebuilt while one test process runs
    // keeps its first description.
    static std::map<std::string, std::string> known;
    auto it = known.find(name);
    if (it != known.end()) {
        return it->second;
    }
    std::string found = name + " (not found)";
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    // Directories are tried in PATH order and the first executable match wins, as a shell would
    // choose; if PATH is unset, the "(not found)" text still goes into keys.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            found = StatText(candidate);
            break;
        }
    }
    return known[name] = found;
}

// Makes the folder on every call and ignores mkdir's result, which only fails with EEXIST once the
// folder is there.
std::string CacheRoot() {
    const std::string root = std::string(OSSEL_BINARY_DIR) + "/test-cache";
    ::mkdir(root.c_str(), 0777);
    return root;
}

// Holds an exclusive lock on a file while it lives.
class FileLock {
public:
    // Opens or creates the lock file and blocks in flock until the exclusive lock is granted,
    // waiting again when a signal interrupts it. If open fails, fd_ stays negative and the object
    // holds no lock.
    explicit FileLock(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock; the lock file itself stays on disk.
    ~FileLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd_;
};

// Success means the stream stayed good through write and flush; false keeps Entry from installing
// a partial record.
bool WriteWhole(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f.flush());
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of key: a file holding `record`'s text, made by make() when it
// is not there yet. make() may also leave a file at <entry>.pdf, which is
// renamed with it (before it, so that a complete record always has its
// file).
std::string Entry(const std::string &kind, const std::string &keyText,
                  const std::function<std::string(const std::string &pdf)> &make, std::string *pdf = nullptr) {
    // The file name is the kind plus the SHA-256 of the key text: kind "run" gives
    // test-cache/run-<64 hex digits>. Key length and characters therefore never reach the file
    // system.
    const std::string base = CacheRoot() + "/" + kind + "-" + Sha256Hex(keyText);
    if (pdf) {
        *pdf = base + ".pdf";
    }
    // Lock-free fast path; a complete record is never empty because every record starts with '+'.
    std::string record = ReadFile(base);
    if (!record.empty()) {
        return record;
    }
    FileLock lock(base + ".lock");
    // Reading again under the lock covers another process that finished the same entry while this
    // one waited.
    record = ReadFile(base);
    if (!record.empty()) {
        return record;
    }
    // A per-process temporary name keeps writers apart. Any pdf left from an earlier process with
    // the same pid is removed before make runs.
    const std::string temp = base + ".part" + std::to_string(::getpid());
    std::remove((temp + ".pdf").c_str());
    record = "+" + make(temp + ".pdf"); // never empty: an empty file is no entry
    // If a pdf exists but cannot be renamed, the record is returned without being stored, so no
    // record points at a missing pdf; the next call computes it again.
    if (Exists(temp + ".pdf") && std::rename((temp + ".pdf").c_str(), (base + ".pdf").c_str()) != 0) {
        return record;
    }
    // The rename replaces the name in one step on one file system, so readers see either no record
    // or all of it. A failed write leaves the entry absent, to be computed again later.
    if (WriteWhole(temp, record)) {
        std::rename(temp.c_str(), base.c_str());
    }
    return record;
}

// Records are "+" followed by fields, each "<length>:<bytes>".
void PutField(std::string *record, const std::string &field) { *record += std::to_string(field.size()) + ":" + field; }

// Parsing starts at index 1, after the '+'; each field is a decimal length, a colon and that many
// bytes, so fields may contain colons. For example, "+1:02:ab" gives "0" and "ab". Parsing stops
// at a field without a colon or one that runs past the end, and returns the fields read so far.
std::vector<std::string> Fields(const std::string &record) {
    std::vector<std::string> fields;
    size_t at = 1;
    while (at < record.size()) {
        const size_t colon = record.find(':', at);
        if (colon == std::string::npos) {
            break;
        }
        const size_t length = std::strtoull(record.c_str() + at, nullptr, 10);
        if (colon + 1 + length > record.size()) {
            break;
        }
        fields.push_back(record.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return fields;
}

// Joins fields without the '+'. The length prefixes keep keys apart: ("ab","c") gives "2:ab1:c"
// and ("a","bc") gives "1:a2:bc".
std::string Line(const std::vector<std::string> &parts) {
    std::string text;
    for (const std::string &p : parts) {
        PutField(&text, p);
    }
    return text;
}

} // namespace

SharedRun SharedOptimizerRun(const std::string &in, const std::string &password, const char *preset,
                             const OptionList &options) {
    // A null preset is written as "(none)", and options go in as given, so the same options in
    // another order make a separate entry.
    std::vector<std::string> key = {"optimizer", ContentDigest(in), password, preset ? preset : "(none)"};
    for (const auto &[name, value] : options) {
        key.push_back(name);
        key.push_back(value);
    }
    key.push_back(LoadedLibraries());
    std::string pdf;
    const std::string record = Entry(
        "run", Line(key),
        [&](const std::string &out) {
            Recorder recorder;
            // Writes to the temporary pdf path that Entry supplies. The record holds the result
            // code, whether a file was left, then each recorded error.
            const int result = RunOptimizer(in, out, password, preset, options, &recorder);
            std::string fields;
            PutField(&fields, std::to_string(result));
            PutField(&fields, Exists(out) ? "left" : "none");
            for (const std::string &e : recorder.errors) {
                PutField(&fields, e);
            }
            // A failed run's output is deleted so Entry renames no pdf for it; "left" was recorded
            // before the deletion, and leftOutput reports it later.
            if (result != 0) {
                std::remove(out.c_str());
            }
            return fields;
        },
        &pdf);
    const std::vector<std::string> fields = Fields(record);
    SharedRun run;
    // A record without at least the result and the left flag becomes an error message with result
    // -1.
    if (fields.size() < 2) {
        run.errors.push_back("(the shared run's record cannot be read)");
        return run;
    }
    run.result = std::atoi(fields[0].c_str());
    // True only for failed runs; a successful run's file is reported through output instead.
    run.leftOutput = fields[1] == "left" && run.result != 0;
    run.errors.assign(fields.begin() + 2, fields.end());
    if (run.result == 0) {
        // The path of the cached pdf, which other test processes may be reading at the same time.
        run.output = pdf;
    }
    return run;
}

namespace {

// PrefetchRenders computes this same key to test for and fill the entries that SharedRender reads,
// so the two must stay identical.
std::string RenderKey(const std::string &path, const std::string &passwordArgs, int page, int dpi) {
    return Line({"pdftoppm", ContentDigest(path), passwordArgs, std::to_string(page), std::to_string(dpi),
                 ToolFile("pdftoppm"), LoadedLibraries()});
}

std::string RenderRecord(const std::string &ppm) {
    std::string fields;
    PutField(&fields, ppm);
    return fields;
}

} // namespace

// The callback ignores its pdf path, so render entries have no pdf. An empty render is stored as
// "+0:" and returned as empty, so a page that fails to render is cached as well.
std::string SharedRender(const std::string &path, const std::string &passwordArgs, int page, int dpi) {
    const std::vector<std::string> fields =
        Fields(Entry("render", RenderKey(path, passwordArgs, page, dpi),
                     [&](const std::string &) { return RenderRecord(RenderAt(path, passwordArgs, page, dpi)); }));
    return fields.empty() ? std::string() : fields[0];
}

// Does nothing for a single page (last <= first) or when every page already has an entry;
// SharedRender then renders the page alone.
void PrefetchRenders(const std::string &path, const std::string &passwordArgs, int first, int last, int dpi) {
    auto missing = [&] {
        for (int page = first; page <= last; ++page) {
            if (!Exists(CacheRoot() + "/render-" + Sha256Hex(RenderKey(path, passwordArgs, page, dpi)))) {
                return true;
            }
        }
        return false;
    };
    if (last <= first || !missing()) {
        return;
    }
    // Named after the first page's key and the last page number, so concurrent prefetches of the
    // same range wait for one another; the per-page locks inside Entry still guard each stored
    // page.
    FileLock lock(CacheRoot() + "/pages-" +
                  Sha256Hex(Line({RenderKey(path, passwordArgs, first, dpi), std::to_string(last)})) + ".lock");
    // Checking again after taking the lock skips the run if another process filled every page in
    // the meantime.
    if (!missing()) {
        return;
    }
    const std::string dir = TempPath(".pages");
    ::mkdir(dir.c_str(), 0777);
    // passwordArgs goes in unquoted and directly before the quoted path, so when it is not empty
    // it has to end with a space.
    const std::string cmd = "timeout 300 pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(first) + " -l " +
                            std::to_string(last) + " " + passwordArgs + ShellQuote(path) + " " +
                            ShellQuote(dir + "/p") + " >/dev/null 2>&1";
    // Only a run that renders every page counts; pages it leaves out are
    // rendered one by one when asked for.
    const bool rendered = RunCommand(cmd) == 0;
    // The folder is listed even when pdftoppm failed, so its files are deleted either way before
    // rmdir.
    std::string names;
    RunCommand("ls " + ShellQuote(dir), &names);
    std::istringstream list(names);
    for (std::string name; std::getline(list, name);) {
        const std::string file = dir + "/" + name;
        // pdftoppm names the pages p-<number>.ppm, with as many digits as
        // the document's page count has.
        const size_t dash = name.rfind('-');
        // The number is read after the last dash: "p-07.ppm" gives 7, because atoi stops at the
        // dot.
        const int page = dash == std::string::npos ? 0 : std::atoi(name.c_str() + dash + 1);
        // Pages are stored only when the whole run succeeded; files outside the range or not
        // ending in .ppm are only deleted. Entry keeps any page another process has already
        // stored.
        if (rendered && page >= first && page <= last && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".ppm") == 0) {
            const std::string ppm = ReadFile(file);
            Entry("render", RenderKey(path, passwordArgs, page, dpi),
                  [&](const std::string &) { return RenderRecord(ppm); });
        }
        std::remove(file.c_str());
    }
    ::rmdir(dir.c_str());
}

// Runs qpdf under a 300-second timeout with the password quoted, and stores the exit status and
// combined output. Returns -1 without touching log when the record cannot be parsed.
int SharedQpdfCheck(const std::string &path, const std::string &password, std::string *log) {
    const std::vector<std::string> key = {"qpdf --check", ContentDigest(path), password, ToolFile("qpdf"),
                                          LoadedLibraries()};
    const std::vector<std::string> fields = Fields(Entry("check", Line(key), [&](const std::string &) {
        std::string text;
        const int status =
            RunCommand("timeout 300 qpdf " + (password.empty() ? "" : "--password=" + ShellQuote(password) + " ") +
                           "--check " + ShellQuote(path) + " 2>&1",
                       &text);
        std::string fields;
        PutField(&fields, std::to_string(status));
        PutField(&fields, text);
        return fields;
    }));
    if (fields.size() < 2) {
        return -1;
    }
    if (log) {
        *log = fields[1];
    }
    return std::atoi(fields[0].c_str());
}

} // namespace osseltest
