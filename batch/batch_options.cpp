#include "batch_options.h"

#include <charconv>
#include <cstring>

namespace osselbatch {

namespace {

// A whole decimal number in [lo, hi]; nothing else in the text.
bool ParseNumber(const std::string &text, long long lo, long long hi, long long *out) {
    long long v = 0;
    const char *end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

} // namespace

const char *UsageText() {
    return "Usage: osselbatch [batch options] INPUT_DIR OUTPUT_DIR [-- osselcli options]\n"
           "Optimizes every *.pdf under INPUT_DIR into the same place under OUTPUT_DIR.\n"
           "  --jobs N        files processed at once (default: the number of cores)\n"
           "  --timeout S     seconds one file may take, 0 for no limit (default 600)\n"
           "  --memory MB     address-space limit of one run, 0 for no limit (default 4096)\n"
           "  --keep-larger   keep outputs that are not smaller than their input\n"
           "                  (by default the input is copied instead)\n"
           "  --report FILE   write the whole journal as one JSON document at the end\n"
           "  --shard K/N     handle only the files of shard K out of N (1 <= K <= N)\n"
           "  --osselcli PATH program that optimizes one file (default: the osselcli\n"
           "                  beside osselbatch)\n"
           "  --help          show this text\n"
           "Exit status: 0 all files optimized or copied, 1 usage error, 3 some files\n"
           "failed, 130 interrupted.\n";
}

std::optional<BatchOptions> ParseArguments(int argc, const char *const *argv, std::string *error) {
    BatchOptions o;
    std::vector<std::string> plain;
    int i = 1;
    // Options that take a value accept "--name VALUE" and "--name=VALUE".
    auto valueOf = [&](const std::string &arg, const char *name, std::string *value) -> int {
        const size_t n = std::strlen(name);
        if (arg == name) {
            if (i + 1 >= argc) {
                *error = std::string("missing value after ") + name;
                return -1;
            }
            *value = argv[++i];
            return 1;
        }
        if (arg.size() > n && arg.compare(0, n, name) == 0 && arg[n] == '=') {
            *value = arg.substr(n + 1);
            return 1;
        }
        return 0;
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) {
                o.childOptions.push_back(argv[i]);
            }
            break;
        }
        std::string value;
        int r;
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--keep-larger") {
            o.keepLarger = true;
        } else if ((r = valueOf(arg, "--jobs", &value)) != 0) {
            if (r < 0)
                return std::nullopt;
            if (!ParseNumber(value, 1, 1024, &n)) {
                *error = "--jobs needs a whole number from 1 to 1024, not '" + value + "'";
                return std::nullopt;
            }
            o.jobs = static_cast<int>(n);
        } else if ((r = valueOf(arg, "--timeout", &value)) != 0) {
            if (r < 0)
                return std::nullopt;
            if (!ParseNumber(value, 0, 1000000000, &n)) {
                *error = "--timeout needs a whole number of seconds, not '" + value + "'";
                return std::nullopt;
            }
            o.timeoutSeconds = static_cast<int>(n);
        } else if ((r = valueOf(arg, "--memory", &value)) != 0) {
            if (r < 0)
                return std::nullopt;
            // The limit in bytes must fit the platform's rlim_t on 64-bit systems.
            if (!ParseNumber(value, 0, 1LL << 40, &n)) {
                *error = "--memory needs a whole number of megabytes, not '" + value + "'";
                return std::nullopt;
            }
            o.memoryMB = n;
        } else if ((r = valueOf(arg, "--report", &value)) != 0) {
            if (r < 0)
                return std::nullopt;
            if (value.empty()) {
                *error = "--report needs a file name";
                return std::nullopt;
            }
            o.reportPath = value;
        } else if ((r = valueOf(arg, "--osselcli", &value)) != 0) {
            if (r < 0)
                return std::nullopt;
            if (value.empty()) {
                *error = "--osselcli needs a program path";
                return std::nullopt;
            }
            o.osselcli = value;
        } else if ((r = valueOf(arg, "--shard", &value)) != 0) {
            if (r < 0)
                return std::nullopt;
            const size_t slash = value.find('/');
            long long k = 0;
            if (slash == std::string::npos || !ParseNumber(value.substr(0, slash), 1, 1000000, &k) ||
                !ParseNumber(value.substr(slash + 1), 1, 1000000, &n) || k > n) {
                *error = "--shard needs K/N with 1 <= K <= N, not '" + value + "'";
                return std::nullopt;
            }
            o.shardIndex = static_cast<int>(k);
            o.shardCount = static_cast<int>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg + " (osselcli options go after --)";
            return std::nullopt;
        } else {
            plain.push_back(arg);
        }
    }
    if (o.help) {
        return o;
    }
    if (plain.size() != 2) {
        *error = plain.size() < 2 ? "INPUT_DIR and OUTPUT_DIR are needed" : "unexpected argument " + plain[2];
        return std::nullopt;
    }
    o.inputDir = plain[0];
    o.outputDir = plain[1];
    return o;
}

} // namespace osselbatch
