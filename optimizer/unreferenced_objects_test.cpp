// Unreferenced objects: whole runs through the exported optimizer over
// crafted one-page documents with extra objects; the output is read back
// with qpdf. Objects nothing reaches are left out, everything the trailer
// reaches (through changed, merged and processed objects too) stays, and a
// plan whose catalog does not reach every page keeps everything.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <PDFDoc.h>
#include <Dict.h>
#include <goo/GooString.h>

#include "optimize_run_test_util.h"
#include "pdf_builder.h"
#include "reading_core_setup.h"
#include "run_settings.h"
#include "unreferenced_objects.h"

using namespace osseltest;

namespace {

struct ReachCase {
    const char *name;
    std::string catalog; // object 1
    std::vector<std::pair<int, std::string>> objects;
    std::vector<std::pair<const char *, const char *>> options;
    std::string trailerExtra;
    std::set<int> removed; // of the objects above and 1 to 4
    int leftOut;           // how many the run says it left out (merged ones are not)
};

std::vector<ReachCase> Cases() {
    const std::string plain = "<< /Type /Catalog /Pages 2 0 R >>";
    return {
        {"NothingNamesIt", plain, {{20, "<< /Orphan true >>"}}, {}, "", {20}, 1},
        {"WhatOnlyAnOrphanNamesGoesWithIt",
         plain,
         {{20, "<< /Next 21 0 R >>"}, {21, "[22 0 R]"}, {22, "(end)"}},
         {},
         "",
         {20, 21, 22},
         3},
        {"OrphansNamingEachOther",
         plain,
         {{20, "<< /Other 21 0 R >>"}, {21, "<< /Other 20 0 R >>"}},
         {},
         "",
         {20, 21},
         2},
        // What an orphan names stays when the document names it too.
        {"SharedWithTheDocument",
         "<< /Type /Catalog /Pages 2 0 R /Extra 21 0 R >>",
         {{20, "<< /Uses 21 0 R >>"}, {21, "(shared)"}},
         {},
         "",
         {20},
         1},
        {"ReachedFromTheInformation",
         plain,
         {{20, "<< /Title 21 0 R >>"}, {21, "(title)"}, {22, "(orphan)"}},
         {},
         "/Info 20 0 R",
         {22},
         1},
        {"ReachedFromAnotherTrailerEntry", plain, {{20, "<< /Private true >>"}}, {}, "/Extra 20 0 R", {}, 0},
        // A cycle through the page tree ends the walk.
        {"CycleThroughThePage",
         "<< /Type /Catalog /Pages 2 0 R /Extra 20 0 R >>",
         {{20, "<< /Page 3 0 R /Back 20 0 R >>"}, {21, "<< /Page 3 0 R >>"}},
         {},
         "",
         {21},
         1},
        // Private data the cleanup takes off the page is not written, with
        // what only it named; what the page still uses stays.
        {"LeftBehindByPageCleanup",
         plain,
         {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/PieceInfo << /SomeEditor << /Private 20 0 R >> >> >>"},
          {20, "<< /Data 21 0 R /Content 4 0 R >>"},
          {21, "(private)"}},
         {{"RemovePieceInfo", "true"}},
         "",
         {20, 21},
         2},
        // The page names the copy 21, which is merged into 20: 20 stays.
        {"ReachedOnlyThroughAMerge",
         plain,
         {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /ColorSpace << /C [/ICCBased 21 0 R] >> >> >>"},
          {20, "<< /N 1 /Length 12 >>\nstream\nprofile data\nendstream"},
          {21, "<< /N 1 /Length 12 >>\nstream\nprofile data\nendstream"}},
         {{"RemoveDuplicateStreams", "true"}},
         "",
         {21},
         0},
    };
}

class UnreferencedObjects : public OptimizeRun, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(UnreferencedObjects, OnlyWhatNothingReachesIsLeftOut) {
    const ReachCase &c = GetParam();
    PdfBuilder b = PdfBuilder::SimplePage("0 0 10 10 re f");
    b.Object(1, c.catalog);
    for (const auto &[num, body] : c.objects)
        b.Object(num, body);
    if (!c.trailerExtra.empty())
        b.TrailerExtra(c.trailerExtra);
    Set("RemoveUnreferencedObjects", "true");
    Set("ObjectStreams", "false");
    for (const auto &[name, value] : c.options)
        Set(name, value);
    const std::string report = TempPath(".json");
    Set("report", report.c_str());
    ASSERT_EQ(Run(b), 0);
    const std::string json = ReadFile(report);
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    EXPECT_TRUE(out.dangling.empty());
    std::set<int> numbers = {1, 2, 3, 4};
    for (const auto &[num, body] : c.objects)
        numbers.insert(num);
    for (int num : numbers) {
        EXPECT_EQ(out.Has(num), c.removed.count(num) == 0) << "object " << num;
        const std::string note =
            "{\"object\": " + std::to_string(num) + ", \"detail\": \"Removed unreferenced object\"}";
        EXPECT_EQ(json.find(note) != std::string::npos, c.removed.count(num) != 0 && c.leftOut > 0) << json;
    }
    std::vector<std::string> said;
    for (const std::string &text : Messages("Removed "))
        if (text.find("unreferenced") != std::string::npos)
            said.push_back(text);
    const std::string count = "Removed " + std::to_string(c.leftOut) + " unreferenced objects\n";
    EXPECT_EQ(said, c.leftOut ? std::vector<std::string>{count} : std::vector<std::string>{});
    std::string log;
    EXPECT_EQ(QpdfCheckStatus(out_, &log), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreferencedObjects, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReachCase> &i) { return std::string(i.param.name); });

class UnreferencedObjectRuns : public OptimizeRun {};

// Off by default: an orphan is copied.
TEST_F(UnreferencedObjectRuns, OffByDefault) {
    PdfBuilder b = PdfBuilder::SimplePage("0 0 10 10 re f");
    b.Object(20, "<< /Orphan true >>");
    ASSERT_EQ(Run(b), 0);
    const OutputObjects out = ReadOutputObjects(out_);
    ASSERT_TRUE(out.read);
    EXPECT_TRUE(out.Has(20));
}

// A plan whose catalog no longer reaches a page the reading core finds (as
// in a damaged file whose pages only the reading core finds) leaves
// everything in: the page is never lost.
TEST(UnreferencedObjectPlan, PagesTheCatalogMissesKeepEverything) {
    CoreSession core(true);
    PdfBuilder b = PdfBuilder::SimplePage("0 0 10 10 re f");
    b.Object(20, "<< /Orphan true >>");
    const std::string path = TempPath(".pdf");
    ASSERT_TRUE(b.WriteTo(path));
    PDFDoc doc(std::make_unique<GooString>(path));
    ASSERT_TRUE(doc.isOk());
    ASSERT_EQ(doc.getNumPages(), 1);
    RunSettings settings{};
    for (const bool catalogReachesPage : {true, false}) {
        SCOPED_TRACE(catalogReachesPage);
        ObjectTable table;
        for (int num : {1, 2, 3, 4, 20})
            table.Get(num);
        if (!catalogReachesPage) {
            ObjectTableEntry &catalog = table.Get(1);
            catalog.action = actionStored;
            catalog.object = Object(new Dict(doc.getXRef()));
        }
        EXPECT_EQ(RemoveUnreferencedObjects(&doc, table, &settings, false), catalogReachesPage ? 1 : 0);
        EXPECT_EQ(table.Get(20).action, catalogReachesPage ? actionFree : actionCopy);
        for (int num : {2, 3, 4})
            EXPECT_EQ(table.Get(num).action, actionCopy) << num;
    }
}

} // namespace
