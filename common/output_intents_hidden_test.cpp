/*
 * Checks that while an OutputIntentsHidden lives, a page walk builds no display profile and the
 * catalog lacks /OutputIntents, and that the input's catalog returns after it ends. Also checks
 * that it stays inactive for a catalog without intents, for an entry already replaced, and for a
 * null table. ProfileProbe records, from its fill, whether the state carried a display profile.
 */
#include "output_intents_hidden.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <GfxState.h>
#include <GlobalParams.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <XRef.h>
#include <goo/GooString.h>

#include "pdf_builder.h"

using osseltest::PdfBuilder;

namespace {

// Records whether the page's fill saw a display profile.
class ProfileProbe : public OutputDev {
public:
    bool upsideDown() override { return true; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
    void fill(GfxState *state) override {
        filled = true;
        // Only the last fill is kept; each fixture page fills exactly once.
        sawProfile = state->getDisplayProfile() != nullptr;
    }
    bool filled = false;
    bool sawProfile = false;
};

// The smallest profile the colour library opens: a 128-byte header and an
// empty tag table (a gray display profile).
std::string MinimalProfile() {
    std::string p(132, '\0');
    auto put32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    // The first field is the whole length, 132, which matches the string's size.
    put32(0, 132);
    put32(8, 0x02100000);
    p.replace(12, 4, "mntr");
    p.replace(16, 4, "GRAY");
    p.replace(20, 4, "XYZ ");
    p.replace(36, 4, "acsp");
    return p;
}

// One page that fills a rectangle; catalogExtra goes into the catalog.
std::string Document(const std::string &catalogExtra) {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
    b.Stream(4, "", "0.5 g 0 0 10 10 re f\n");
    // Object 5 is the stream that kIntents names as /DestOutputProfile; Document("") still writes
    // it, but nothing refers to it.
    b.Stream(5, "/N 1", MinimalProfile());
    const std::string path = osseltest::TempPath(".pdf");
    EXPECT_TRUE(b.WriteTo(path));
    return path;
}

const char *const kIntents = "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 5 0 R >>]";

std::unique_ptr<PDFDoc> Open(const std::string &path) {
    // Made once and quiet, then shared by every later test in the process.
    if (!globalParams) {
        globalParams = std::make_unique<GlobalParams>();
        globalParams->setErrQuiet(true);
    }
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    EXPECT_TRUE(doc->isOk());
    return doc;
}

bool PageSawProfile(PDFDoc *doc) {
    ProfileProbe probe;
    // Renders page 1 at 72 dpi with the probe as the output device, so the probe's fill sees the
    // page's graphics state.
    doc->displayPage(&probe, 1, 72, 72, 0, false, true, false);
    EXPECT_TRUE(probe.filled);
    return probe.sawProfile;
}

TEST(OutputIntentsHidden, PageWalkBuildsNoDisplayProfileWhileHidden) {
    auto doc = Open(Document(kIntents));
    XRef *xref = doc->getXRef();
    // The fixture is one the interpreter takes a display profile from.
    ASSERT_TRUE(PageSawProfile(doc.get()));
    {
        OutputIntentsHidden hidden(xref);
        EXPECT_TRUE(hidden.Active());
        EXPECT_FALSE(PageSawProfile(doc.get()));
        Object catalog = xref->getCatalog();
        ASSERT_TRUE(catalog.isDict());
        EXPECT_FALSE(catalog.getDict()->hasKey("OutputIntents"));
        EXPECT_TRUE(catalog.getDict()->lookupNF("Pages").isRef()); // the rest is kept
    }
    // The destructor has put the entry back to null, so the table fetches the input's own catalog
    // again.
    Object catalog = xref->getCatalog();
    ASSERT_TRUE(catalog.isDict());
    EXPECT_TRUE(catalog.getDict()->hasKey("OutputIntents"));
    EXPECT_TRUE(PageSawProfile(doc.get()));
}

TEST(OutputIntentsHidden, LeavesCatalogsItHasNoReasonToReplace) {
    {
        auto doc = Open(Document(""));
        OutputIntentsHidden hidden(doc->getXRef());
        EXPECT_FALSE(hidden.Active());
    }
    {
        // An entry that already holds a replacement keeps it.
        auto doc = Open(Document(kIntents));
        XRef *xref = doc->getXRef();
        // An empty dictionary is put in the catalog's entry first; own keeps its address to check
        // that the constructor leaves it there.
        Object mine(new Dict(xref));
        Dict *own = mine.getDict();
        xref->getEntry(xref->getRootNum(), false)->obj = std::move(mine);
        {
            OutputIntentsHidden hidden(xref);
            EXPECT_FALSE(hidden.Active());
        }
        EXPECT_EQ(xref->getEntry(xref->getRootNum(), false)->obj.getDict(), own);
        // Resetting the entry returns the table to how it was opened before doc goes out of scope.
        xref->getEntry(xref->getRootNum(), false)->obj = Object(objNull);
    }
    // With a null table the constructor returns at once, and the destructor does nothing because
    // dict_ stays null.
    OutputIntentsHidden none(nullptr);
    EXPECT_FALSE(none.Active());
}

} // namespace
