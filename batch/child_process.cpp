#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace osselbatch {

namespace {

int AnonymousTempFile() {
    std::error_code ec;
    std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty())
        dir = "/tmp";
    std::string pattern = dir + "/osselbatch-log-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

} // namespace

Child StartChild(const std::string &program, const std::vector<std::string> &args, const ChildLimits &limits,
                 std::string *error) {
    Child c;
    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are made.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log = AnonymousTempFile();
    if (devNull < 0 || log < 0) {
        *error = std::string("cannot prepare a child process: ") + std::strerror(errno);
        if (devNull >= 0)
            ::close(devNull);
        if (log >= 0)
            ::close(log);
        return c;
    }
    struct rlimit rl;
    const bool limitMemory = limits.memoryMB > 0;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limits.memoryMB) * 1024 * 1024;

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE, SIGQUIT})
            ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (limitMemory)
            ::setrlimit(RLIMIT_AS, &rl);
        ::dup2(devNull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execv(program.c_str(), argv.data());
        static const char msg[] = "osselbatch: cannot run the optimizer program\n";
        if (::write(2, msg, sizeof msg - 1) < 0) {
        }
        ::_exit(127);
    }
    ::close(devNull);
    if (pid < 0) {
        *error = std::string("cannot start a child process: ") + std::strerror(errno);
        ::close(log);
        return c;
    }
    // Set the group here too: whichever of parent and child runs first, the
    // group exists before the parent may signal it.
    ::setpgid(pid, pid);
    c.pid = pid;
    c.logFd = log;
    return c;
}

std::string LastMessage(int fd) {
    if (fd < 0)
        return {};
    // The end of the log holds the final messages; 8 KiB is plenty.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const off_t start = size > 8192 ? size - 8192 : 0;
    std::string text(static_cast<size_t>(size - start), '\0');
    const ssize_t got = text.empty() ? 0 : ::pread(fd, text.data(), text.size(), start);
    ::close(fd);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::string lastError, lastLine;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty()) {
            lastLine = line;
            if (line.rfind("Error", 0) == 0 || line.rfind("ERROR", 0) == 0)
                lastError = line;
        }
        pos = end + 1;
    }
    return lastError.empty() ? lastLine : lastError;
}

void SignalChild(pid_t pid, int sig) {
    if (pid > 0) {
        ::kill(-pid, sig);
        ::kill(pid, sig); // in case it was never placed in its own group
    }
}

} // namespace osselbatch
