// Work that several end-to-end tests need for the same corpus file, done
// once per test run and kept on disk under the build tree (test-cache/):
// an optimizer run per input and configuration, the first render of a page
// at a resolution, and qpdf's check of a file. Each test is a process of its
// own, so the entries are files: written beside their place and renamed into
// it when complete, and computed under a lock so that two tests asking for
// the same entry at once wait for one computation.
//
// Keys hold everything the result depends on, so an entry can never stand
// for another input, configuration or program:
// - an optimizer run: the SHA-256 of the input's bytes, the password, the
//   preset and options in order, and the build ids of every shared library
//   the test program has loaded (the optimizer library among them);
// - a render or a check: the SHA-256 of the file's bytes, the tool's
//   arguments, the tool's file (path, size, time) and the loaded libraries'
//   build ids (the reading core the tools share among them).
// CTest empties test-cache/ before the end-to-end tests of a run (a fixture),
// so every run makes each optimizer run at least once.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace osseltest {

using OptionList = std::vector<std::pair<std::string, std::string>>;

// What a run of the optimizer gave, as RunOptimizer makes it.
struct SharedRun {
    int result = -1;
    std::vector<std::string> errors; // the error callback's messages, in order
    bool leftOutput = false;         // a failed run left a file at the output path
    std::string output;              // the written file when result is 0; shared: read it, never change it
};

// RunOptimizer(in, <cache file>, password, preset, options), made once per
// test run for each input content and configuration.
SharedRun SharedOptimizerRun(const std::string &in, const std::string &password, const char *preset,
                             const OptionList &options);

// Page `page` of path rendered by pdftoppm at dpi as binary PPM, as Render
// makes it; empty when it cannot be rendered. Rendered once per test run for
// each file content, page, resolution and password: callers that render a
// page again to see pdftoppm's other faces call pdftoppm themselves.
std::string SharedRender(const std::string &path, const std::string &passwordArgs, int page, int dpi);

// Renders pages first to last in one pdftoppm run for later SharedRender
// calls (pdftoppm reads the file once instead of once per page). Pages
// already rendered this test run are kept.
void PrefetchRenders(const std::string &path, const std::string &passwordArgs, int first, int last, int dpi);

// Exit status of `qpdf [--password=pw] --check path` and its output (both
// streams), checked once per test run for each file content and password.
int SharedQpdfCheck(const std::string &path, const std::string &password, std::string *log = nullptr);

// Lowercase hex SHA-256 of bytes.
std::string Sha256Hex(const std::string &bytes);

} // namespace osseltest
