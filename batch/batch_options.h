// The command line of osselbatch:
//   osselbatch [batch options] INPUT_DIR OUTPUT_DIR [-- osselcli options]
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace osselbatch {

struct BatchOptions {
    std::string inputDir;
    std::string outputDir;
    std::vector<std::string> childOptions; // passed to every osselcli run, in order
    int jobs = 0;                          // children at once; 0 until resolved to the core count
    int timeoutSeconds = 600;              // per child; 0 = no limit
    long long memoryMB = 4096;             // address-space limit per child; 0 = no limit
    bool keepLarger = false;               // keep an output that is not smaller than its input
    std::string reportPath;                // whole journal as one JSON document, when set
    int shardIndex = 1;                    // K of --shard K/N
    int shardCount = 1;                    // N of --shard K/N
    std::string osselcli;                  // program to run; empty = found next to osselbatch
    bool help = false;
};

// Reads argv (argv[0] is the program name). On a usage error returns nothing
// and sets *error to a one-line message without a line end.
std::optional<BatchOptions> ParseArguments(int argc, const char *const *argv, std::string *error);

// The usage text printed by --help and after a usage error.
const char *UsageText();

} // namespace osselbatch
