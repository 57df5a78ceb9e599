// Starting one optimizer run as a child process: its own process group (so a
// timeout or Ctrl-C can end it with everything it started), an address-space
// limit, its messages captured in an unnamed temporary file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace osselbatch {

struct ChildLimits {
    long long memoryMB = 0; // RLIMIT_AS in megabytes; 0 = unchanged
};

struct Child {
    pid_t pid = -1;
    int logFd = -1; // the child's standard output and error; read after it ends
};

// Starts program with args (argv[0] is program itself). The signal mask and
// dispositions the child inherits are reset to the defaults. Returns a child
// with pid -1 and sets *error when it cannot be started; a program that
// cannot be executed shows as a child that exits with status 127.
Child StartChild(const std::string &program, const std::vector<std::string> &args, const ChildLimits &limits,
                 std::string *error);

// The last useful line of a child's messages: the last line starting with
// "Error" or "ERROR" when there is one, else the last non-empty line. Closes fd.
std::string LastMessage(int fd);

// Ends the child's whole process group with sig.
void SignalChild(pid_t pid, int sig);

} // namespace osselbatch
