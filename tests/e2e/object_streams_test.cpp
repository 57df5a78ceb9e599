// Object streams: with -ObjectStreams true, objects that are not streams and
// have generation 0 are stored in compressed object streams and the file
// ends with a cross-reference stream. qpdf, an independent reader, must
// find every object of the classic output with the same value, and the
// file must pass its check.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "corpus_support.h"
#include "ossel.h"
#include "pdf_builder.h"
#include "shared_runs.h"

using namespace osseltest;

namespace {

const std::vector<std::pair<std::string, std::string>> kObjectStreams = {{"ObjectStreams", "true"}};

// Exit status of the object-by-object comparison of two files.
int SameObjects(const std::string &a, const std::string &b, std::string *log) {
    const std::string script = std::string(OSSEL_SOURCE_DIR) + "/tests/e2e/same_objects.py";
    return RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(a) + " " + ShellQuote(b) + " 2>&1", log);
}

// "N/G: compressed; ..." lines of qpdf --show-xref, by object number.
std::map<int, std::string> XrefKinds(const std::string &path) {
    std::string text;
    RunCommand("qpdf --show-xref " + ShellQuote(path) + " 2>/dev/null", &text);
    std::map<int, std::string> kinds;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        const size_t semicolon = line.find(';');
        if (colon == std::string::npos || semicolon == std::string::npos) {
            continue;
        }
        kinds[std::atoi(line.c_str())] = line.substr(colon + 2, semicolon - colon - 2);
    }
    return kinds;
}

bool HaveQpdf() {
    return RunCommand("qpdf --version >/dev/null 2>&1") == 0 && RunCommand("python3 -c 1 >/dev/null 2>&1") == 0;
}

// A small document with every kind of object the packing rules tell apart:
// dictionaries and arrays (packed), streams and an object of generation 1
// (left in the file), an Info string with bytes that need escaping.
TEST(ObjectStreams, PacksWhatMayBePackedAndKeepsEveryValue) {
    if (!HaveQpdf()) {
        GTEST_SKIP() << "qpdf and python3 are needed to read the output independently";
    }
    PdfBuilder b("1.4");
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200.5 100.25] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> /Annots 7 1 R >>");
    b.Stream(4, "", "BT /F1 12 Tf 10 50 Td (Packed \\(objects\\)) Tj ET");
    b.Object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Object(6, "<< /Title (caf\\351 \\000 \\\\ end) /Producer <FEFF0041> >>");
    b.Object(7, "[]", 1);
    b.TrailerExtra("/Info 6 0 R");
    const std::string in = TempPath("_objstm_in.pdf");
    const std::string classic = TempPath("_objstm_classic.pdf");
    const std::string packed = TempPath("_objstm_packed.pdf");
    ASSERT_TRUE(b.WriteTo(in));

    ASSERT_EQ(RunOptimizer(in, classic, "", "minsize", {}), 0);
    ASSERT_EQ(RunOptimizer(in, packed, "", "minsize", kObjectStreams), 0);

    const std::string text = ReadFile(packed);
    EXPECT_EQ(text.rfind("%PDF-1.5\n", 0), 0u) << "object streams need PDF 1.5";
    EXPECT_EQ(text.find("\ntrailer"), std::string::npos) << "no classic trailer";
    std::string log;
    EXPECT_EQ(QpdfCheckStatus(packed, &log), 0) << log;
    EXPECT_EQ(SameObjects(classic, packed, &log), 0) << log;

    const std::map<int, std::string> kinds = XrefKinds(packed);
    for (int num : {1, 2, 3, 5, 6}) {
        EXPECT_EQ(kinds.count(num) ? kinds.at(num) : "", "compressed") << "object " << num;
    }
    EXPECT_EQ(kinds.count(4) ? kinds.at(4) : "", "uncompressed") << "a stream stays in the file";
    EXPECT_EQ(kinds.count(7) ? kinds.at(7) : "", "uncompressed") << "generation 1 stays in the file";
    EXPECT_LT(text.size(), ReadFile(classic).size());

    // Without the option the classic layout is unchanged.
    EXPECT_NE(ReadFile(classic).find("\nxref\n"), std::string::npos);
}

class ObjectStreamsCorpus : public ::testing::TestWithParam<CorpusFile> {};

// Every corpus file that the optimizer writes gives the same objects with
// and without object streams, and the packed file passes qpdf's check
// whenever the classic output does.
TEST_P(ObjectStreamsCorpus, SameObjectsAsTheClassicOutput) {
    const CorpusFile &f = GetParam();
    if (f.name == "(no corpus)") {
        GTEST_SKIP() << "corpus folder " << CorpusDir() << " is absent";
    }
    if (!HaveQpdf()) {
        GTEST_SKIP() << "qpdf and python3 are needed to read the output independently";
    }
    const std::string in = CorpusDir() + "/" + f.name;
    // The classic output is the corpus test's run.
    const SharedRun classicRun = SharedOptimizerRun(in, f.password, "minsize", {{"ObjectStreams", "false"}});
    const std::string &classic = classicRun.output;
    const std::string packed = TempPath("_objstm_p_" + CorpusTestName(f) + ".pdf");
    const int result = classicRun.result;
    const int packedResult = RunOptimizer(in, packed, f.password, "minsize", kObjectStreams);
    ASSERT_EQ(packedResult, result) << "the option changes no result";
    if (result != 0) {
        GTEST_SKIP() << "not written (result " << result << ")";
    }
    std::string log;
    const int classicCheck = SharedQpdfCheck(classic, "", &log);
    const int packedCheck = QpdfCheckStatus(packed, &log);
    if (classicCheck == 0) {
        EXPECT_EQ(packedCheck, 0) << log;
    }
    if (kSanitizerBuild) {
        return; // the object comparison exercises only the peer tools
    }
    EXPECT_EQ(SameObjects(classic, packed, &log), 0) << log;
    std::remove(packed.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, ObjectStreamsCorpus, ::testing::ValuesIn(ReadManifest()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) { return CorpusTestName(info.param); });

} // namespace

namespace {

// A document of many small dictionaries, which object streams store in
// far fewer bytes than the classic layout.
PdfBuilder ManySmallObjects() {
    PdfBuilder b("1.4");
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string names;
    for (int i = 0; i < 300; ++i) {
        names += "/A" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
        b.Object(10 + i, "<< /Type /ExtGState /CA 1 /ca 1 /LW " + std::to_string(i % 7) + " >>");
    }
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /ExtGState << " +
                    names + ">> >> >>");
    b.Stream(4, "", "q /A1 gs 10 10 50 50 re f Q");
    return b;
}

struct FollowCase {
    const char *name;
    bool packedInput;
    const char *option; // "" leaves the option unset
    bool packedOutput;
};

const FollowCase kFollowCases[] = {
    {"PackedInputStaysPacked", true, "", true},     {"PackedInputUnpackedWhenAsked", true, "false", false},
    {"ClassicInputStaysClassic", false, "", false}, {"ClassicInputPackedWhenAsked", false, "true", true},
    {"PackedInputWithAuto", true, "auto", true},
};

class ObjectStreamsFollowInput : public ::testing::TestWithParam<FollowCase> {};

// Without the option the output keeps the input's layout; the option's
// explicit values still decide. A finished output larger than the input is
// said in the report with both sizes.
TEST_P(ObjectStreamsFollowInput, LayoutAndGrowthWarning) {
    const FollowCase &c = GetParam();
    if (!HaveQpdf()) {
        GTEST_SKIP() << "qpdf is needed to make an input with object streams";
    }
    const std::string classicIn = TempPath("_follow_classic.pdf");
    ASSERT_TRUE(ManySmallObjects().WriteTo(classicIn));
    std::string in = classicIn;
    if (c.packedInput) {
        in = TempPath("_follow_packed.pdf");
        ASSERT_EQ(RunCommand("qpdf --object-streams=generate " + ShellQuote(classicIn) + " " + ShellQuote(in) +
                             " >/dev/null 2>&1"),
                  0);
        ASSERT_FALSE(XrefKinds(in).empty());
    }
    const std::string out = TempPath("_follow_out.pdf");
    const std::string report = TempPath("_follow_report.json");
    std::vector<std::pair<std::string, std::string>> options = {{"report", report}};
    if (*c.option) {
        options.emplace_back("ObjectStreams", c.option);
    }
    ASSERT_EQ(RunOptimizer(in, out, "", "minsize", options), 0);

    int compressed = 0;
    for (const auto &[num, kind] : XrefKinds(out)) {
        compressed += kind == "compressed" ? 1 : 0;
    }
    const std::string text = ReadFile(out);
    if (c.packedOutput) {
        EXPECT_GT(compressed, 300);
        EXPECT_EQ(text.find("\nxref\n"), std::string::npos);
    } else {
        EXPECT_EQ(compressed, 0);
        EXPECT_NE(text.find("\nxref\n"), std::string::npos);
    }
    std::string log;
    EXPECT_EQ(QpdfCheckStatus(out, &log), 0) << log;

    const size_t inBytes = ReadFile(in).size();
    const std::string json = ReadFile(report);
    const std::string warning = "Warning: the output (" + std::to_string(text.size()) +
                                " bytes) is larger than the input (" + std::to_string(inBytes) + " bytes)";
    if (text.size() > inBytes) {
        EXPECT_NE(json.find("\"warnings\": [\"" + warning + "\"]"), std::string::npos) << json;
    } else {
        EXPECT_NE(json.find("\"warnings\": []"), std::string::npos) << json;
    }
    // Unpacking this input makes it grow: the case that must be reported.
    if (c.packedInput && !c.packedOutput) {
        EXPECT_GT(text.size(), inBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectStreamsFollowInput, ::testing::ValuesIn(kFollowCases),
                         [](const ::testing::TestParamInfo<FollowCase> &i) { return std::string(i.param.name); });

} // namespace
