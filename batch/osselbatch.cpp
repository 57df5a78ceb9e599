// osselbatch: optimizes a folder tree of PDF files with osselcli, several
// files at once, never keeping an output larger than its input, resumable
// after an interruption, and splittable across machines by shards.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "batch_files.h"
#include "batch_options.h"
#include "batch_runner.h"

namespace fs = std::filesystem;

namespace {

int UsageError(const std::string &message) {
    std::fprintf(stderr, "osselbatch: %s\n%s", message.c_str(), osselbatch::UsageText());
    return osselbatch::kExitUsage;
}

// osselcli beside this program's own executable.
std::string DefaultOsselcli() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "osselcli";
    return (self.parent_path() / "osselcli").string();
}

} // namespace

int main(int argc, char **argv) {
    std::string error;
    auto parsed = osselbatch::ParseArguments(argc, argv, &error);
    if (!parsed)
        return UsageError(error);
    osselbatch::BatchOptions o = *parsed;
    if (o.help) {
        std::fputs(osselbatch::UsageText(), stdout);
        return osselbatch::kExitOk;
    }
    if (o.jobs == 0) {
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        o.jobs = cores > 0 ? static_cast<int>(cores) : 1;
    }
    if (o.osselcli.empty())
        o.osselcli = DefaultOsselcli();
    if (::access(o.osselcli.c_str(), X_OK) != 0) {
        return UsageError("cannot run " + o.osselcli + " (name the optimizer program with --osselcli)");
    }
    std::error_code ec;
    if (!fs::is_directory(o.inputDir, ec))
        return UsageError("no input folder " + o.inputDir);
    const std::string input = osselbatch::ResolvedPath(o.inputDir);
    const std::string output = osselbatch::ResolvedPath(o.outputDir);
    // Outputs must never land on inputs, and a walk of the input must not
    // find outputs: the trees may not contain each other.
    if (osselbatch::PathsOverlap(input, output)) {
        return UsageError("the input and output folders overlap: " + input + " and " + output);
    }
    fs::create_directories(output, ec);
    if (!fs::is_directory(output, ec))
        return UsageError("cannot create the output folder " + output);
    o.inputDir = input;
    o.outputDir = output;
    return osselbatch::RunBatch(o);
}
