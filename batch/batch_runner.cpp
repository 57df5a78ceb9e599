#include "batch_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "batch_files.h"
#include "child_process.h"
#include "journal.h"

namespace fs = std::filesystem;

namespace osselbatch {

namespace {

using Clock = std::chrono::steady_clock;

struct Task {
    std::string rel;     // relative to both folders
    std::string input;   // absolute
    std::string output;  // final name
    std::string workDir; // private folder of the run, beside the output
    std::string temp;    // the child's output inside workDir, renamed to output when kept
    uint64_t bytesIn = 0;
};

struct Running {
    Task task;
    Child child;
    Clock::time_point start;
    bool timedOut = false;
};

struct Totals {
    size_t files = 0, optimized = 0, copied = 0, failed = 0, skipped = 0;
    uint64_t bytesIn = 0, bytesOut = 0;                        // over files done (this run and skipped)
    uint64_t runBytesIn = 0;                                   // input bytes finished in this run, any outcome
    uint64_t pendingBytes = 0;                                 // input bytes still to run at the start
    std::vector<std::pair<std::string, std::string>> failures; // file, reason
};

bool StatFile(const std::string &path, struct stat *st) {
    return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

bool NotOlder(const struct stat &a, const struct stat &b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec;
}

std::string Quote(const std::string &s) {
    if (!s.empty() && s.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos)
        return s;
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// The options that decide what an output looks like; a journal entry made
// under other options does not let a file be skipped.
std::string OptionsText(const BatchOptions &o) {
    std::string t = o.keepLarger ? "--keep-larger --" : "--";
    for (const std::string &a : o.childOptions)
        t += " " + Quote(a);
    return t;
}

// The child's command line before its output and input. Children run side
// by side on the cores, so each takes one image thread unless the options
// say otherwise (the output does not depend on it).
std::vector<std::string> ChildArguments(const BatchOptions &o) {
    std::vector<std::string> args{o.osselcli};
    if (std::find(o.childOptions.begin(), o.childOptions.end(), "-Threads") == o.childOptions.end())
        args.insert(args.end(), {"-Threads", "1"});
    args.insert(args.end(), o.childOptions.begin(), o.childOptions.end());
    return args;
}

std::string Bytes(uint64_t n) {
    char buf[32];
    const double v = static_cast<double>(n);
    if (n < 1000)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    else if (n < 1000000)
        std::snprintf(buf, sizeof buf, "%.1f kB", v / 1e3);
    else if (n < 1000000000)
        std::snprintf(buf, sizeof buf, "%.1f MB", v / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.2f GB", v / 1e9);
    return buf;
}

std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string Saving(uint64_t in, uint64_t out) {
    char buf[64];
    const double pct = in ? 100.0 * (static_cast<double>(in) - static_cast<double>(out)) / static_cast<double>(in) : 0;
    std::snprintf(buf, sizeof buf, "%.1f%%", pct);
    return buf;
}

// Copies the input over the temporary output (in the work folder beside the
// final name, so the rename that follows stays on one file system).
bool CopyFile(const std::string &from, const std::string &to, std::string *error) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy the input: " + ec.message();
        return false;
    }
    return true;
}

bool FlushToDisk(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

class Batch {
public:
    explicit Batch(const BatchOptions &o) : o_(o), options_(OptionsText(o)), tty_(::isatty(2) == 1) {}

    int Run();

private:
    void Plan();
    bool StartNext();
    void Reap(bool block);
    void Finish(Running &r, int waitStatus);
    void CheckTimeouts();
    void StopAll();
    void Progress(bool force);
    void ClearProgress();
    void Summary(bool interrupted);
    void WriteReport(bool interrupted);

    const BatchOptions &o_;
    const std::string options_;
    const bool tty_;
    std::vector<Task> pending_;
    size_t next_ = 0;
    std::vector<Running> running_;
    Totals t_;
    JournalWriter journal_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastProgress_{};
    bool progressShown_ = false;
};

void Batch::Plan() {
    std::vector<std::string> unreadable;
    std::vector<std::string> files = FindPdfs(o_.inputDir, &unreadable);
    for (const std::string &u : unreadable) {
        std::fprintf(stderr, "osselbatch: cannot read the folder %s\n", u.c_str());
    }
    std::map<std::string, JournalEntry> last;
    for (JournalEntry &e : ReadJournal(o_.outputDir + "/" + kJournalName)) {
        last[e.input] = std::move(e);
    }
    for (const std::string &rel : files) {
        if (!InShard(rel, o_.shardIndex, o_.shardCount))
            continue;
        Task task;
        task.rel = rel;
        task.input = o_.inputDir + "/" + rel;
        task.output = o_.outputDir + "/" + rel;
        // The child writes into a folder of its own beside the output (the
        // same file system, so the finished file is renamed into place);
        // whatever an interrupted child leaves there goes with the folder.
        // Its name has a fixed length whatever the file name's.
        char tag[40];
        std::snprintf(tag, sizeof tag, ".osselbatch-tmp-%016llx", static_cast<unsigned long long>(StableHash(rel)));
        task.workDir = (fs::path(task.output).parent_path() / tag).string();
        task.temp = task.workDir + "/out.pdf";
        std::error_code gone;
        fs::remove_all(task.workDir, gone); // left by a batch that was killed outright
        struct stat in, done;
        if (!StatFile(task.input, &in))
            continue; // vanished since the walk
        task.bytesIn = static_cast<uint64_t>(in.st_size);
        ++t_.files;
        // Finished before: a journal entry of a kept output, made under the
        // same options, that still describes both files, and an output at
        // least as new as its input.
        auto it = last.find(rel);
        if (it != last.end() && IsDone(it->second) && it->second.options == options_ &&
            it->second.bytesIn == task.bytesIn && StatFile(task.output, &done) &&
            static_cast<uint64_t>(done.st_size) == it->second.bytesOut && NotOlder(done, in)) {
            ++t_.skipped;
            t_.bytesIn += it->second.bytesIn;
            t_.bytesOut += it->second.bytesOut;
            continue;
        }
        t_.pendingBytes += task.bytesIn;
        pending_.push_back(std::move(task));
    }
    // Largest first: the long runs start early and short ones fill the gaps
    // at the end, instead of one big file running alone after all others.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Task &a, const Task &b) { return a.bytesIn > b.bytesIn; });
}

bool Batch::StartNext() {
    Task &task = pending_[next_++];
    std::error_code ec;
    fs::remove_all(task.workDir, ec);
    fs::create_directories(task.workDir, ec);
    std::string error;
    Child child;
    if (ec) {
        error = "cannot create the output folder: " + ec.message();
        fs::remove_all(task.workDir, ec);
    } else {
        std::vector<std::string> args = ChildArguments(o_);
        args.insert(args.end(), {"-o", task.temp, task.input});
        ChildLimits limits;
        limits.memoryMB = o_.memoryMB;
        child = StartChild(o_.osselcli, args, limits, &error);
    }
    if (child.pid < 0) {
        JournalEntry e;
        e.input = task.rel;
        e.status = kStatusFailed;
        e.exit = -1;
        e.bytesIn = task.bytesIn;
        e.options = options_;
        e.message = error;
        ++t_.failed;
        t_.runBytesIn += task.bytesIn;
        t_.failures.emplace_back(task.rel, error);
        ClearProgress();
        std::fprintf(stderr, "osselbatch: %s failed: %s\n", task.rel.c_str(), error.c_str());
        journal_.Append(e);
        return false;
    }
    running_.push_back(Running{task, child, Clock::now(), false});
    return true;
}

void Batch::Finish(Running &r, int ws) {
    const Task &task = r.task;
    JournalEntry e;
    e.input = task.rel;
    e.bytesIn = task.bytesIn;
    e.options = options_;
    e.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
    const std::string said = LastMessage(r.child.logFd);
    r.child.logFd = -1;
    bool keep = false;
    if (WIFSIGNALED(ws)) {
        const int sig = WTERMSIG(ws);
        e.exit = 128 + sig;
        if (r.timedOut) {
            e.status = kStatusTimeout;
            e.message = "stopped after the time limit of " + std::to_string(o_.timeoutSeconds) + " s";
        } else {
            e.status = kStatusCrashed;
            e.message = std::string("ended by signal ") + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
            if (!said.empty())
                e.message += ": " + said;
        }
    } else if (WEXITSTATUS(ws) != 0) {
        e.status = kStatusFailed;
        e.exit = WEXITSTATUS(ws);
        e.message = said.empty() ? "exit status " + std::to_string(e.exit) : said;
    } else {
        struct stat st;
        if (!StatFile(task.temp, &st) || st.st_size == 0) {
            // Success claimed without a usable file is still a failure.
            e.status = kStatusFailed;
            e.message = "no output written";
        } else if (!o_.keepLarger && static_cast<uint64_t>(st.st_size) >= task.bytesIn) {
            e.status = kStatusCopied;
            e.message = "output not smaller (" + std::to_string(st.st_size) + " bytes): input copied";
            std::string error;
            if (CopyFile(task.input, task.temp, &error)) {
                e.bytesOut = task.bytesIn;
                keep = true;
            } else {
                e.status = kStatusFailed;
                e.message = error;
            }
        } else {
            e.status = kStatusOptimized;
            e.bytesOut = static_cast<uint64_t>(st.st_size);
            keep = true;
        }
    }
    if (keep) {
        // The output appears under its name only once it is complete.
        FlushToDisk(task.temp);
        if (::rename(task.temp.c_str(), task.output.c_str()) != 0) {
            e.status = kStatusFailed;
            e.message = std::string("cannot rename the output: ") + std::strerror(errno);
            e.bytesOut = 0;
            keep = false;
        }
    }
    std::error_code ec;
    fs::remove_all(task.workDir, ec);

    t_.runBytesIn += task.bytesIn;
    if (IsDone(e)) {
        (e.status == std::string(kStatusOptimized) ? t_.optimized : t_.copied)++;
        t_.bytesIn += e.bytesIn;
        t_.bytesOut += e.bytesOut;
    } else {
        ++t_.failed;
        t_.failures.emplace_back(task.rel, e.status + ": " + e.message);
        ClearProgress();
        std::fprintf(stderr, "osselbatch: %s %s: %s\n", task.rel.c_str(), e.status.c_str(), e.message.c_str());
    }
    if (!journal_.Append(e)) {
        ClearProgress();
        std::fprintf(stderr, "osselbatch: cannot write the journal entry of %s\n", task.rel.c_str());
    }
}

void Batch::Reap(bool block) {
    for (;;) {
        int ws = 0;
        const pid_t pid = ::waitpid(-1, &ws, block ? 0 : WNOHANG);
        if (pid <= 0) {
            if (pid < 0 && errno == EINTR)
                continue;
            return;
        }
        for (size_t i = 0; i < running_.size(); ++i) {
            if (running_[i].child.pid == pid) {
                Finish(running_[i], ws);
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        block = false;
    }
}

void Batch::CheckTimeouts() {
    if (o_.timeoutSeconds <= 0)
        return;
    const auto now = Clock::now();
    for (Running &r : running_) {
        if (!r.timedOut && now - r.start >= std::chrono::seconds(o_.timeoutSeconds)) {
            r.timedOut = true;
            SignalChild(r.child.pid, SIGKILL);
        }
    }
}

// Ctrl-C: ask every child to end, give them a moment, then force them; their
// temporary outputs are removed and nothing is journaled for them.
void Batch::StopAll() {
    for (Running &r : running_)
        SignalChild(r.child.pid, SIGTERM);
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    while (!running_.empty()) {
        int ws;
        pid_t pid = ::waitpid(-1, &ws, WNOHANG);
        if (pid == 0) {
            if (Clock::now() >= giveUp) {
                for (Running &r : running_)
                    SignalChild(r.child.pid, SIGKILL);
                pid = ::waitpid(-1, &ws, 0);
            } else {
                struct timespec nap = {0, 20 * 1000 * 1000};
                ::nanosleep(&nap, nullptr);
                continue;
            }
        }
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < running_.size(); ++i) {
            if (running_[i].child.pid == pid) {
                LastMessage(running_[i].child.logFd);
                std::error_code ec;
                fs::remove_all(running_[i].task.workDir, ec);
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    for (Running &r : running_) {
        std::error_code ec;
        fs::remove_all(r.task.workDir, ec);
    }
}

void Batch::ClearProgress() {
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

void Batch::Progress(bool force) {
    if (!tty_)
        return;
    const auto now = Clock::now();
    if (!force && now - lastProgress_ < std::chrono::milliseconds(250))
        return;
    lastProgress_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const size_t done = t_.optimized + t_.copied + t_.failed + t_.skipped;
    std::string left = "--:--";
    if (t_.runBytesIn > 0 && t_.pendingBytes >= t_.runBytesIn) {
        left = Duration(elapsed * static_cast<double>(t_.pendingBytes - t_.runBytesIn) /
                        static_cast<double>(t_.runBytesIn));
    }
    std::fprintf(stderr, "\r\033[K%zu/%zu files, %s -> %s (saving %s), %zu failed, %s elapsed, %s left", done, t_.files,
                 Bytes(t_.bytesIn).c_str(), Bytes(t_.bytesOut).c_str(), Saving(t_.bytesIn, t_.bytesOut).c_str(),
                 t_.failed, Duration(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    progressShown_ = true;
}

void Batch::Summary(bool interrupted) {
    ClearProgress();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    if (interrupted) {
        std::printf("Interrupted: run osselbatch again with the same folders to continue.\n");
    }
    std::printf("%zu files: %zu optimized, %zu copied unchanged (not smaller), %zu failed, "
                "%zu skipped (done before)\n",
                t_.files, t_.optimized, t_.copied, t_.failed, t_.skipped);
    std::printf("Total in %s, out %s, saving %s (%s) in %s\n", Bytes(t_.bytesIn).c_str(), Bytes(t_.bytesOut).c_str(),
                Bytes(t_.bytesIn >= t_.bytesOut ? t_.bytesIn - t_.bytesOut : 0).c_str(),
                Saving(t_.bytesIn, t_.bytesOut).c_str(), Duration(elapsed).c_str());
    if (!t_.failures.empty()) {
        std::printf("Failed:\n");
        for (const auto &[file, why] : t_.failures)
            std::printf("  %s: %s\n", file.c_str(), why.c_str());
    }
    std::fflush(stdout);
}

void Batch::WriteReport(bool interrupted) {
    std::vector<std::string> raw;
    ReadJournal(o_.outputDir + "/" + kJournalName, &raw);
    std::string doc =
        "{\n\"input_dir\": " + JsonString(o_.inputDir) + ",\n\"output_dir\": " + JsonString(o_.outputDir) +
        ",\n\"shard\": \"" + std::to_string(o_.shardIndex) + "/" + std::to_string(o_.shardCount) +
        "\",\n\"options\": " + JsonString(options_) + ",\n\"summary\": {\"files\": " + std::to_string(t_.files) +
        ", \"optimized\": " + std::to_string(t_.optimized) + ", \"copied\": " + std::to_string(t_.copied) +
        ", \"failed\": " + std::to_string(t_.failed) + ", \"skipped\": " + std::to_string(t_.skipped) +
        ", \"bytes_in\": " + std::to_string(t_.bytesIn) + ", \"bytes_out\": " + std::to_string(t_.bytesOut) +
        ", \"interrupted\": " + (interrupted ? "true" : "false") + "},\n\"journal\": [";
    for (size_t i = 0; i < raw.size(); ++i)
        doc += (i ? ",\n" : "\n") + raw[i];
    doc += "\n]\n}\n";
    const std::string temp = o_.reportPath + ".osselbatch-tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    if (f)
        ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), o_.reportPath.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "osselbatch: cannot write the report %s\n", o_.reportPath.c_str());
    }
}

int Batch::Run() {
    // Signals are taken synchronously with sigtimedwait: blocked here, with
    // handlers so that none is discarded, and unblocked again in children.
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&watched, s);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {};
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        ::sigaction(s, &sa, nullptr);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string journalPath = o_.outputDir + "/" + kJournalName;
    Plan();
    if (!journal_.Open(journalPath)) {
        std::fprintf(stderr, "osselbatch: cannot write the journal %s: %s\n", journalPath.c_str(),
                     std::strerror(errno));
        return kExitUsage;
    }
    bool interrupted = false;
    Progress(true);
    while (!interrupted && (next_ < pending_.size() || !running_.empty())) {
        while (running_.size() < static_cast<size_t>(o_.jobs) && next_ < pending_.size()) {
            StartNext();
        }
        if (running_.empty())
            continue;
        struct timespec wait = {0, 250 * 1000 * 1000};
        siginfo_t info;
        const int sig = ::sigtimedwait(&watched, &info, &wait);
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            interrupted = true;
            break;
        }
        Reap(false);
        CheckTimeouts();
        Progress(sig == SIGCHLD);
    }
    if (interrupted)
        StopAll();
    Summary(interrupted);
    if (!o_.reportPath.empty())
        WriteReport(interrupted);
    if (interrupted)
        return kExitInterrupted;
    return t_.failed ? kExitSomeFailed : kExitOk;
}

} // namespace

int RunBatch(const BatchOptions &options) { return Batch(options).Run(); }

} // namespace osselbatch
