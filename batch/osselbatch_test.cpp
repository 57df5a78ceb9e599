// Program-level tests: run the real osselbatch (and through it the real
// osselcli, or small scripts standing in for it) on folder trees built here,
// and check exit status, outputs, journal and report. The journal and the
// report are read with Python's JSON reader, outputs with qpdf and cmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_builder.h"

namespace fs = std::filesystem;

namespace {

using osseltest::PdfBuilder;
using osseltest::ShellQuote;

const char *const kJournal = ".osselbatch.jsonl";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Under the sanitizers the optimizer reserves far more address space than
// any real limit allows, so those builds run it without one.
std::vector<std::string> MemoryArgs() {
#if OSSEL_SANITIZED
    return {"--memory", "0"};
#else
    return {};
#endif
}

Result RunBatch(const std::vector<std::string> &args) {
    const std::string errPath = osseltest::TempPath("_batch.stderr");
    std::string command = ShellQuote(OSSELBATCH_PATH);
    for (const std::string &a : args)
        command += " " + ShellQuote(a);
    command += " 2>" + ShellQuote(errPath) + " </dev/null";
    Result r;
    r.status = osseltest::RunCommand(command, &r.out);
    r.err = osseltest::ReadFile(errPath);
    ::unlink(errPath.c_str());
    return r;
}

// Batch options a (from MemoryArgs) before the rest of a command line b.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A page whose uncompressed content stream the optimizer compresses, so its
// output is smaller; label makes every file's content different.
std::string ShrinkingPdf(const std::string &label) {
    std::string content;
    for (int i = 0; i < 300; ++i)
        content += "BT /F1 12 Tf 72 " + std::to_string(700 - i % 60 * 10) + " Td (" + label + ") Tj ET\n";
    return PdfBuilder::SimplePage(content, "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>")
        .Build();
}

// A page and 200 small objects, for packing into an object stream.
std::string ManyObjectsPdf() {
    PdfBuilder b = PdfBuilder::SimplePage("BT /F1 12 Tf 72 720 Td (Hi) Tj ET");
    std::string refs;
    for (int i = 5; i < 205; ++i) {
        b.Object(i, "<< /N " + std::to_string(i) + " >>");
        refs += " " + std::to_string(i) + " 0 R";
    }
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R /Extra [" + refs + " ] >>");
    return b.Build();
}

// Complete objects but a cross-reference table whose offsets all miss.
std::string DamagedPdf() {
    std::string pdf = PdfBuilder::SimplePage("BT /F1 12 Tf 72 720 Td (Hi) Tj ET").Build();
    const size_t xref = pdf.find("xref\n");
    std::string table = pdf.substr(xref);
    std::string fixed;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() == 19 && line.substr(10, 8) == " 00000 n") {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%010ld", std::stol(line.substr(0, 10)) + 7);
            line = buf + line.substr(10);
        }
        fixed += line + "\n";
    }
    return pdf.substr(0, xref) + fixed;
}

void WriteFile(const std::string &path, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
}

// What a file of the crafted tree must become.
enum class Expect { Optimized, Copied, Done /* optimized or copied */, Failed };

struct TreeFile {
    std::string rel;
    Expect expect;
    int exit; // expected exit status of the optimizer run
};

const std::string kOddName = "with space/r\xc3\xa9sum\xc3\xa9 \xe9t\xe9 #1.pdf"; // UTF-8 and Latin-1 bytes

const std::vector<TreeFile> &CraftedFiles() {
    static const std::vector<TreeFile> files = {
        {"top.pdf", Expect::Optimized, 0},
        {"a/b/c/deep.pdf", Expect::Optimized, 0},
        {kOddName, Expect::Optimized, 0},
        {"folder.pdf/inner.pdf", Expect::Optimized, 0}, // a folder named like a PDF is walked, not run
        {"a/GROWS.PDF", Expect::Copied, 0},             // output not smaller under -minsize
        {"a/damaged.pdf", Expect::Done, 0},             // repaired by the reading core
        {"b/notes.pdf", Expect::Failed, 6},             // not a PDF
        {"b/empty.pdf", Expect::Failed, 6},
        {"locked.pdf", Expect::Failed, 5}, // encrypted, changes forbidden, no owner password
    };
    return files;
}

// The crafted input tree under dir, plus files the batch must ignore.
void BuildTree(const std::string &dir) {
    WriteFile(dir + "/top.pdf", ShrinkingPdf("top"));
    WriteFile(dir + "/a/b/c/deep.pdf", ShrinkingPdf("deep"));
    WriteFile(dir + "/" + kOddName, ShrinkingPdf("odd name"));
    WriteFile(dir + "/folder.pdf/inner.pdf", ShrinkingPdf("inner"));
    WriteFile(dir + "/a/damaged.pdf", DamagedPdf());
    WriteFile(dir + "/b/notes.pdf", "These are notes, not a PDF.\n");
    WriteFile(dir + "/b/empty.pdf", "");
    WriteFile(dir + "/a/readme.txt", ShrinkingPdf("not a .pdf name"));
    WriteFile(dir + "/a/pdf", ShrinkingPdf("no extension"));
    // Objects packed in a compressed object stream come out one by one in
    // the optimizer's classic layout: the output is several times larger.
    const std::string many = dir + "/many-source.tmp";
    WriteFile(many, ManyObjectsPdf());
    ASSERT_EQ(osseltest::RunCommand("qpdf --object-streams=generate " + ShellQuote(many) + " " +
                                    ShellQuote(dir + "/a/GROWS.PDF") + " 2>&1"),
              0);
    ::unlink(many.c_str());
    const std::string plain = dir + "/locked-source.tmp";
    WriteFile(plain, ShrinkingPdf("locked"));
    ASSERT_EQ(osseltest::RunCommand("qpdf --encrypt '' owner-secret 256 --modify=none -- " + ShellQuote(plain) + " " +
                                    ShellQuote(dir + "/locked.pdf") + " 2>&1"),
              0);
    ::unlink(plain.c_str());
}

struct Line {
    std::string input, status;
    long exit = -1;
    unsigned long long bytesIn = 0, bytesOut = 0;
};

// The journal read by Python's JSON reader (strict UTF-8, every required
// field present, seconds a number); file names come back as their bytes.
std::vector<Line> ReadJournal(const std::string &outDir, int *pythonStatus = nullptr) {
    const char *script = "import json,sys\n"
                         "for raw in open(sys.argv[1], encoding='utf-8'):\n"
                         "    e = json.loads(raw)\n"
                         "    assert isinstance(e['seconds'], (int, float)) and e['seconds'] >= 0\n"
                         "    print(e['input'].encode('utf-8', 'surrogateescape').hex(), e['status'], e['exit'],\n"
                         "          e['bytes_in'], e['bytes_out'])\n";
    std::string out;
    const int st = osseltest::RunCommand(
        "python3 -c " + ShellQuote(script) + " " + ShellQuote(outDir + "/" + kJournal) + " 2>&1", &out);
    if (pythonStatus)
        *pythonStatus = st;
    EXPECT_EQ(st, 0) << out;
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string hex;
    Line l;
    while (in >> hex >> l.status >> l.exit >> l.bytesIn >> l.bytesOut) {
        l.input.clear();
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            l.input.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        lines.push_back(l);
    }
    return lines;
}

unsigned long long SizeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

bool Exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every file under dir, relative, except the journal.
std::set<std::string> FilesUnder(const std::string &dir) {
    std::set<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_directory())
            files.insert(e.path().lexically_relative(dir).string());
    }
    files.erase(kJournal);
    return files;
}

std::set<std::string> ExpectedOutputs() {
    std::set<std::string> s;
    for (const TreeFile &f : CraftedFiles()) {
        if (f.expect != Expect::Failed)
            s.insert(f.rel);
    }
    return s;
}

struct Folders {
    std::string in, out;
};

Folders NewBatchFolders() {
    Folders f{osseltest::TempPath("_in"), osseltest::TempPath("_out")};
    BuildTree(f.in);
    return f;
}

// One whole batch over the crafted tree, found through the default osselcli
// beside osselbatch: outputs, journal, report, summary and exit status.
TEST(Osselbatch, CraftedTreeOutputsJournalAndReport) {
    const Folders f = NewBatchFolders();
    const std::string report = osseltest::TempPath("_report.json");
    const Result r = RunBatch(Concat(MemoryArgs(), {"--jobs", "2", "--report", report, f.in, f.out, "--", "-minsize"}));
    ASSERT_EQ(r.status, 3) << r.out << r.err;

    // The journal: one entry per PDF, with the figures of the files on disk.
    const std::vector<Line> lines = ReadJournal(f.out);
    std::map<std::string, Line> byInput;
    for (const Line &l : lines)
        EXPECT_TRUE(byInput.emplace(l.input, l).second) << "twice: " << l.input;
    ASSERT_EQ(byInput.size(), CraftedFiles().size()) << r.out << r.err;
    for (const TreeFile &tf : CraftedFiles()) {
        SCOPED_TRACE(tf.rel);
        ASSERT_TRUE(byInput.count(tf.rel));
        const Line &l = byInput[tf.rel];
        const std::string in = f.in + "/" + tf.rel;
        const std::string out = f.out + "/" + tf.rel;
        EXPECT_EQ(l.exit, tf.exit);
        EXPECT_EQ(l.bytesIn, SizeOf(in));
        switch (tf.expect) {
        case Expect::Optimized:
            EXPECT_EQ(l.status, "optimized");
            break;
        case Expect::Copied:
            EXPECT_EQ(l.status, "copied");
            break;
        case Expect::Done:
            EXPECT_TRUE(l.status == "optimized" || l.status == "copied") << l.status;
            break;
        case Expect::Failed:
            EXPECT_EQ(l.status, "failed");
            break;
        }
        if (tf.expect == Expect::Failed) {
            EXPECT_FALSE(Exists(out));
            EXPECT_EQ(l.bytesOut, 0u);
            EXPECT_NE(r.out.find("  " + tf.rel + ": failed"), std::string::npos) << r.out;
            continue;
        }
        // Never larger; a copied file is the input byte for byte.
        ASSERT_TRUE(Exists(out));
        EXPECT_EQ(l.bytesOut, SizeOf(out));
        if (l.status == "copied") {
            EXPECT_EQ(l.bytesOut, l.bytesIn);
            EXPECT_EQ(osseltest::RunCommand("cmp -s " + ShellQuote(in) + " " + ShellQuote(out)), 0);
        } else {
            EXPECT_LT(l.bytesOut, l.bytesIn);
            std::string log;
            EXPECT_EQ(osseltest::QpdfCheckStatus(out, &log), 0) << log;
        }
    }
    // Nothing else in the output: no temporary files, no ignored inputs.
    EXPECT_EQ(FilesUnder(f.out), ExpectedOutputs());
    EXPECT_NE(r.out.find("9 files: 4 optimized, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 failed, 0 skipped"), std::string::npos) << r.out;

    // The report holds the whole journal and the same counts.
    std::string counts;
    const char *script = "import json,sys\n"
                         "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                         "s = d['summary']\n"
                         "print(len(d['journal']), s['files'], s['optimized'] + s['copied'], s['failed'],\n"
                         "      s['bytes_in'], s['bytes_out'], sorted(set(e['status'] for e in d['journal'])))\n";
    ASSERT_EQ(osseltest::RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(report) + " 2>&1", &counts),
              0)
        << counts;
    unsigned long long in = 0, out = 0;
    for (const Line &l : lines) {
        if (l.status != "failed") {
            in += l.bytesIn;
            out += l.bytesOut;
        }
    }
    EXPECT_EQ(counts,
              "9 9 6 3 " + std::to_string(in) + " " + std::to_string(out) + " ['copied', 'failed', 'optimized']\n");
}

// A second run skips every finished file and leaves its output alone; only
// the failures are tried again. A changed input or other options make a
// file count as unfinished.
TEST(Osselbatch, SecondRunSkipsFinishedFiles) {
    const Folders f = NewBatchFolders();
    const std::vector<std::string> args = Concat(MemoryArgs(), {"--jobs", "2", f.in, f.out, "--", "-minsize"});
    ASSERT_EQ(RunBatch(args).status, 3);
    std::map<std::string, struct timespec> stamps;
    for (const std::string &rel : ExpectedOutputs()) {
        struct stat st;
        ASSERT_EQ(::stat((f.out + "/" + rel).c_str(), &st), 0) << rel;
        stamps[rel] = st.st_mtim;
    }
    const size_t firstLines = ReadJournal(f.out).size();

    const Result again = RunBatch(args);
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.out.find("0 optimized, 0 copied unchanged (not smaller), 3 failed, 6 skipped"), std::string::npos)
        << again.out;
    std::vector<Line> lines = ReadJournal(f.out);
    ASSERT_EQ(lines.size(), firstLines + 3);
    for (size_t i = firstLines; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].status, "failed") << lines[i].input;
    for (const auto &[rel, stamp] : stamps) {
        struct stat st;
        ASSERT_EQ(::stat((f.out + "/" + rel).c_str(), &st), 0) << rel;
        EXPECT_TRUE(st.st_mtim.tv_sec == stamp.tv_sec && st.st_mtim.tv_nsec == stamp.tv_nsec) << rel << " rewritten";
    }

    // A new input under an old name is optimized again.
    WriteFile(f.in + "/top.pdf", ShrinkingPdf("top, second edition"));
    const Result third = RunBatch(args);
    EXPECT_NE(third.out.find("1 optimized, 0 copied unchanged (not smaller), 3 failed, 5 skipped"), std::string::npos)
        << third.out;
    lines = ReadJournal(f.out);
    ASSERT_EQ(lines.size(), firstLines + 7);
    const auto redone = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(firstLines) + 3, lines.end(),
                                     [](const Line &l) { return l.input == "top.pdf"; });
    ASSERT_NE(redone, lines.end());
    EXPECT_EQ(redone->status, "optimized");
    EXPECT_EQ(redone->bytesIn, SizeOf(f.in + "/top.pdf"));
    EXPECT_EQ(redone->bytesOut, SizeOf(f.out + "/top.pdf"));

    // Other optimizer options: nothing counts as finished.
    const Result other = RunBatch(Concat(MemoryArgs(), {"--jobs", "2", f.in, f.out, "--", "-screen"}));
    EXPECT_NE(other.out.find("3 failed, 0 skipped"), std::string::npos) << other.out;
}

// A script standing in for osselcli, at dir/name.
std::string WriteScript(const std::string &path, const std::string &body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Interrupted after its first file with Ctrl-C while the second file's
// output is half done, restarted, a batch ends with the same outputs as one
// that ran straight through.
TEST(Osselbatch, InterruptedRunResumesToTheSameOutputs) {
    const Folders f = NewBatchFolders();
    const std::string straight = osseltest::TempPath("_straight");
    ASSERT_EQ(RunBatch(Concat(MemoryArgs(), {"--jobs", "2", f.in, straight, "--", "-minsize"})).status, 3);

    // Each run after the first journal entry writes its output, then a
    // half-written file beside it (as an optimizer killed mid-write leaves),
    // and waits: the interrupt always finds a child with unfinished files.
    const std::string journal = f.out + "/" + kJournal;
    const std::string wrapper =
        WriteScript(osseltest::TempPath("_slow.sh"),
                    ShellQuote(OSSELCLI_PATH) + " \"$@\"; rc=$?\n" + "if [ -s " + ShellQuote(journal) +
                        " ]; then\n"
                        "  out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                        "  printf '%%PDF-1.4\\n%%half' > \"$out.partial\"\n"
                        "  sleep 600\n"
                        "fi\n"
                        "exit $rc\n");
    std::vector<std::string> args =
        Concat(MemoryArgs(), {"--jobs", "1", "--osselcli", wrapper, f.in, f.out, "--", "-minsize"});
    std::vector<char *> argv{const_cast<char *>(OSSELBATCH_PATH)};
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(OSSELBATCH_PATH, argv.data());
        ::_exit(127);
    }
    // Wait for the first entry (a guard against a hang, not a time check).
    bool started = false;
    for (int i = 0; i < 6000 && !started; ++i) {
        started = SizeOf(journal) > 0;
        struct timespec nap = {0, 20 * 1000 * 1000};
        if (!started)
            ::nanosleep(&nap, nullptr);
    }
    ::kill(pid, SIGINT);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 130);
    // Only complete outputs: the first file's (if it was kept), no temporary one.
    const std::vector<Line> first = ReadJournal(f.out);
    ASSERT_EQ(first.size(), 1u);
    std::set<std::string> kept;
    if (first[0].status != "failed")
        kept.insert(first[0].input);
    EXPECT_EQ(FilesUnder(f.out), kept);

    const Result resumed = RunBatch(Concat(MemoryArgs(), {"--jobs", "2", f.in, f.out, "--", "-minsize"}));
    EXPECT_EQ(resumed.status, 3) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find(kept.empty() ? "0 skipped" : "1 skipped"), std::string::npos) << resumed.out;
    ASSERT_EQ(FilesUnder(f.out), FilesUnder(straight));
    for (const std::string &rel : FilesUnder(straight)) {
        EXPECT_EQ(
            osseltest::RunCommand("cmp -s " + ShellQuote(f.out + "/" + rel) + " " + ShellQuote(straight + "/" + rel)),
            0)
            << rel;
    }
    // Every file has one entry with its outcome, as in the straight run.
    std::map<std::string, std::string> a, b;
    for (const Line &l : ReadJournal(f.out))
        EXPECT_TRUE(a.emplace(l.input, l.status).second) << l.input;
    for (const Line &l : ReadJournal(straight))
        b.emplace(l.input, l.status);
    EXPECT_EQ(a, b);
}

// Three shards over one output folder handle every file exactly once.
TEST(Osselbatch, ShardsCoverEveryFileOnce) {
    const Folders f = NewBatchFolders();
    std::vector<size_t> perShard;
    for (const char *shard : {"1/3", "2/3", "3/3"}) {
        const size_t before = SizeOf(f.out + "/" + kJournal) ? ReadJournal(f.out).size() : 0;
        const Result r = RunBatch(Concat(MemoryArgs(), {"--shard", shard, f.in, f.out, "--", "-minsize"}));
        EXPECT_TRUE(r.status == 0 || r.status == 3) << shard << r.out << r.err;
        perShard.push_back(ReadJournal(f.out).size() - before);
    }
    std::map<std::string, int> seen;
    for (const Line &l : ReadJournal(f.out))
        ++seen[l.input];
    ASSERT_EQ(seen.size(), CraftedFiles().size());
    for (const TreeFile &tf : CraftedFiles())
        EXPECT_EQ(seen[tf.rel], 1) << tf.rel;
    // The split is real: no shard took everything (9 paths, fixed hash).
    for (size_t n : perShard)
        EXPECT_LT(n, CraftedFiles().size());
    EXPECT_EQ(FilesUnder(f.out), ExpectedOutputs());
}

// A child that hangs is killed at its time limit, one that crashes is
// reported; the others are optimized all the same.
TEST(Osselbatch, HangingAndCrashingChildrenDoNotStopTheBatch) {
    const std::string in = osseltest::TempPath("_in"), out = osseltest::TempPath("_out");
    WriteFile(in + "/hang.pdf", ShrinkingPdf("hang"));
    WriteFile(in + "/crash.pdf", ShrinkingPdf("crash"));
    WriteFile(in + "/ok1.pdf", ShrinkingPdf("ok1"));
    WriteFile(in + "/sub/ok2.pdf", ShrinkingPdf("ok2"));
    const std::string stand =
        WriteScript(osseltest::TempPath("_stand.sh"), "for a in \"$@\"; do last=$a; done\n"
                                                      "case \"$last\" in\n"
                                                      "  */hang.pdf) sleep 600 ;;\n"
                                                      "  */crash.pdf) echo 'Scanning PDF...' >&2; kill -SEGV $$ ;;\n"
                                                      "esac\n"
                                                      "exec " +
                                                          ShellQuote(OSSELCLI_PATH) + " \"$@\"\n");
    const Result r = RunBatch(
        Concat(MemoryArgs(), {"--jobs", "2", "--timeout", "1", "--osselcli", stand, in, out, "--", "-minsize"}));
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    std::map<std::string, Line> byInput;
    for (const Line &l : ReadJournal(out))
        byInput[l.input] = l;
    ASSERT_EQ(byInput.size(), 4u);
    EXPECT_EQ(byInput["hang.pdf"].status, "timeout");
    EXPECT_EQ(byInput["hang.pdf"].exit, 128 + SIGKILL);
    EXPECT_EQ(byInput["crash.pdf"].status, "crashed");
    EXPECT_EQ(byInput["crash.pdf"].exit, 128 + SIGSEGV);
    EXPECT_EQ(byInput["ok1.pdf"].status, "optimized");
    EXPECT_EQ(byInput["sub/ok2.pdf"].status, "optimized");
    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"ok1.pdf", "sub/ok2.pdf"}));
    EXPECT_NE(r.out.find("  hang.pdf: timeout"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  crash.pdf: crashed"), std::string::npos) << r.out;
}

// --keep-larger keeps what the optimizer wrote even when it is larger.
TEST(Osselbatch, KeepLargerKeepsTheOptimizerOutput) {
    const std::string in = osseltest::TempPath("_in"), out = osseltest::TempPath("_out");
    const std::string many = osseltest::TempPath("_many.pdf");
    WriteFile(many, ManyObjectsPdf());
    fs::create_directories(in);
    ASSERT_EQ(osseltest::RunCommand("qpdf --object-streams=generate " + ShellQuote(many) + " " +
                                    ShellQuote(in + "/grows.pdf") + " 2>&1"),
              0);
    const Result r = RunBatch(Concat(MemoryArgs(), {"--keep-larger", in, out, "--", "-minsize"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<Line> lines = ReadJournal(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, "optimized");
    EXPECT_GT(lines[0].bytesOut, lines[0].bytesIn);
    EXPECT_EQ(lines[0].bytesOut, SizeOf(out + "/grows.pdf"));
    std::string log;
    EXPECT_EQ(osseltest::QpdfCheckStatus(out + "/grows.pdf", &log), 0) << log;
}

// --memory becomes the child's address-space limit.
TEST(Osselbatch, MemoryLimitReachesTheChild) {
    const std::string in = osseltest::TempPath("_in"), out = osseltest::TempPath("_out");
    const std::string seen = osseltest::TempPath("_limit.txt");
    WriteFile(in + "/one.pdf", ShrinkingPdf("one"));
    const std::string stand =
        WriteScript(osseltest::TempPath("_limit.sh"), "ulimit -v > " + ShellQuote(seen) + "\nexit 4\n");
    const Result r = RunBatch({"--memory", "300", "--osselcli", stand, in, out});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(osseltest::ReadFile(seen), "307200\n"); // KiB
}

// Children run side by side, so each takes one image thread unless the
// options after -- name a number.
TEST(Osselbatch, ChildrenTakeOneImageThreadUnlessTold) {
    struct Case {
        std::vector<std::string> childOptions;
        std::string expected; // the child's arguments before -o
    };
    const Case cases[] = {
        {{}, "-Threads 1"},
        {{"-minsize"}, "-Threads 1 -minsize"},
        {{"-Threads", "3", "-screen"}, "-Threads 3 -screen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string in = osseltest::TempPath("_in"), out = osseltest::TempPath("_out");
        const std::string seen = osseltest::TempPath("_args.txt");
        fs::remove_all(out);
        WriteFile(in + "/one.pdf", ShrinkingPdf("one"));
        const std::string stand = WriteScript(osseltest::TempPath("_args.sh"),
                                              "for a in \"$@\"; do [ \"$a\" = -o ] && break; printf '%s ' \"$a\"; done > " +
                                                  ShellQuote(seen) + "\nexit 4\n");
        std::vector<std::string> args{"--osselcli", stand, in, out};
        if (!c.childOptions.empty()) {
            args.push_back("--");
            args.insert(args.end(), c.childOptions.begin(), c.childOptions.end());
        }
        RunBatch(args);
        EXPECT_EQ(osseltest::ReadFile(seen), c.expected + " ");
    }
}

// Usage errors end with status 1 before anything is written.
TEST(Osselbatch, UsageErrors) {
    const std::string in = osseltest::TempPath("_in");
    WriteFile(in + "/one.pdf", ShrinkingPdf("one"));
    const std::string elsewhere = osseltest::TempPath("_out");
    struct Case {
        const char *label;
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {"output inside input", {in, in + "/out"}, "overlap"},
        {"output inside input, written roundabout", {in, in + "/sub/../out/"}, "overlap"},
        {"same folder", {in, in + "/."}, "overlap"},
        {"input inside output", {in, fs::path(in).parent_path().string()}, "overlap"},
        {"one folder only", {in}, "INPUT_DIR and OUTPUT_DIR"},
        {"no input folder", {in + "/missing", elsewhere}, "no input folder"},
        {"shard 0", {"--shard", "0/3", in, elsewhere}, "--shard"},
        {"shard past count", {"--shard", "4/3", in, elsewhere}, "--shard"},
        {"shard text", {"--shard=two", in, elsewhere}, "--shard"},
        {"no jobs", {"--jobs", "0", in, elsewhere}, "--jobs"},
        {"negative timeout", {"--timeout", "-1", in, elsewhere}, "--timeout"},
        {"unknown option", {"--fast", in, elsewhere}, "unknown option --fast"},
        {"optimizer option before --", {"-minsize", in, elsewhere}, "unknown option -minsize"},
        {"missing value", {in, elsewhere, "--jobs"}, "missing value"},
        {"no optimizer", {"--osselcli", in + "/none", in, elsewhere}, "cannot run"},
    };
    for (const Case &c : cases) {
        const Result r = RunBatch(c.args);
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find("Usage: osselbatch"), std::string::npos) << c.label;
        EXPECT_FALSE(Exists(elsewhere)) << c.label;
        EXPECT_EQ(FilesUnder(in), std::set<std::string>{"one.pdf"}) << c.label;
    }
}

} // namespace
