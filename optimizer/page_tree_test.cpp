// Pages that only the reading core finds (through a linearized file's hint
// tables, while the catalog's /Pages reaches nothing) keep a page tree in
// the output, with the attributes they inherited. Checked with the peer
// tools on the written file: qpdf, pdfinfo, pdftoppm.
#include "ossel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pdf_builder.h"

using namespace osseltest;

namespace {

struct HandleDeleter {
    void operator()(tagopt_handle *h) const { tagopt_release(h); }
};

bool HaveTools() { return RunCommand("command -v qpdf pdfinfo pdftoppm >/dev/null 2>&1") == 0; }

// Replaces the bytes from..to with text padded by blanks to the same
// length, so every offset of the file stays valid.
bool Overwrite(std::string *file, size_t from, size_t to, const std::string &text) {
    if (from == std::string::npos || to == std::string::npos || to < from || text.size() > to - from)
        return false;
    file->replace(from, to - from, text + std::string(to - from - text.size(), ' '));
    return true;
}

// The end of the dictionary that starts at the first "<<" at or after pos.
size_t DictEnd(const std::string &file, size_t pos) {
    pos = file.find("<<", pos);
    int depth = 0;
    while (pos != std::string::npos && pos + 1 < file.size()) {
        if (file.compare(pos, 2, "<<") == 0) {
            ++depth;
            pos += 2;
        } else if (file.compare(pos, 2, ">>") == 0) {
            pos += 2;
            if (--depth == 0)
                return pos;
        } else {
            ++pos;
        }
    }
    return std::string::npos;
}

// A linearized two-page file whose first page inherits Resources, MediaBox
// and Rotate from the page tree's root (page two inherits Resources and
// Rotate). qpdf writes every page with its attributes, so they are moved to
// the root afterwards, over a padding entry, keeping every offset.
// Empty when qpdf's output does not have the expected form.
std::string InheritingLinearizedFile() {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /Pad (" + std::string(120, 'x') + ") >>");
    b.Object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /ExtGState << /GS1 << /ca 0.5 >> >> >> "
                "/Rotate 90 /MediaBox [0 0 200 100] >>");
    // Half-transparent only with the inherited resources.
    b.Stream(4, "", "/GS1 gs 1 0 0 rg 10 10 150 60 re f");
    b.Object(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /MediaBox [0 0 300 150] >>");
    b.Stream(6, "", "0 0 1 rg 10 10 50 50 re f");
    const std::string plain = TempPath(".pdf"), linear = TempPath(".pdf");
    if (!b.WriteTo(plain) || RunCommand("qpdf --linearize " + ShellQuote(plain) + " " + ShellQuote(linear)) != 0)
        return {};
    std::string file = ReadFile(linear);
    std::remove(plain.c_str());
    std::remove(linear.c_str());

    std::string moved;
    const size_t box = file.find("/MediaBox [ 0 0 200 100 ]");
    const size_t boxEnd = file.find(']', box);
    if (box == std::string::npos)
        return {};
    moved += file.substr(box, boxEnd + 1 - box) + " ";
    const size_t rotate = file.find("/Rotate 90");
    if (rotate == std::string::npos)
        return {};
    moved += "/Rotate 90 ";
    const size_t resources = file.find("/Resources <<");
    const size_t resourcesEnd = DictEnd(file, resources);
    if (resources == std::string::npos || resourcesEnd == std::string::npos)
        return {};
    moved += file.substr(resources, resourcesEnd - resources);
    const size_t pad = file.find("/Pad (");
    const size_t padEnd = pad == std::string::npos ? pad : file.find(')', pad);
    if (!Overwrite(&file, box, boxEnd + 1, "") || !Overwrite(&file, rotate, rotate + 10, "") ||
        !Overwrite(&file, resources, resourcesEnd, "") || padEnd == std::string::npos ||
        !Overwrite(&file, pad, padEnd + 1, moved))
        return {};
    return file;
}

// pdfinfo's size and rotation lines of the first two pages.
std::string PageGeometry(const std::string &path) {
    std::string out, lines;
    RunCommand("pdfinfo -f 1 -l 2 " + ShellQuote(path) + " 2>/dev/null", &out);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        if (line.rfind("Pages:", 0) == 0 || (line.rfind("Page ", 0) == 0 && (line.find(" size:") != std::string::npos ||
                                                                             line.find(" rot:") != std::string::npos)))
            lines += line + "\n";
        pos = end + 1;
    }
    return lines;
}

std::string RenderPage(const std::string &path, int page) {
    const std::string prefix = TempPath(".render");
    if (RunCommand("pdftoppm -r 36 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " +
                   ShellQuote(path) + " " + ShellQuote(prefix) + " >/dev/null 2>&1") != 0)
        return {};
    std::string image = ReadFile(prefix + ".ppm");
    std::remove((prefix + ".ppm").c_str());
    return image;
}

// The trailer's Size of a file, read by qpdf.
int TrailerSize(const std::string &path) {
    std::string out;
    RunCommand("qpdf --show-object=trailer " + ShellQuote(path) + " 2>/dev/null", &out);
    const size_t p = out.find("/Size ");
    return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + 6);
}

TEST(PageTreeTest, PagesOutsideTheCatalogsTreeGetATreeOfTheirOwn) {
    if (!HaveTools())
        GTEST_SKIP() << "qpdf, pdfinfo or pdftoppm not installed";
    const std::string inheriting = InheritingLinearizedFile();
    ASSERT_FALSE(inheriting.empty()) << "qpdf's linearized file does not have the expected form";
    const size_t catalogPages = inheriting.find("/Pages 3 0 R /Type /Catalog");
    ASSERT_NE(catalogPages, std::string::npos);

    // The reference: the intact document rewritten by qpdf without
    // linearization, so that every reader takes the pages from the tree
    // with their inherited attributes.
    const std::string intact = TempPath(".pdf"), reference = TempPath(".pdf");
    {
        FILE *f = std::fopen(intact.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(inheriting.data(), 1, inheriting.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(RunCommand("qpdf " + ShellQuote(intact) + " " + ShellQuote(reference)), 0);
    const std::string geometry = PageGeometry(reference);
    ASSERT_NE(geometry.find("Page    1 rot:   90"), std::string::npos) << geometry;
    const int inputSize = TrailerSize(intact);
    ASSERT_GT(inputSize, 0);

    const struct {
        const char *label;
        const char *catalog; // replaces "/Pages 3 0 R" in the catalog
        bool rebuilt;        // whether the output needs a tree of its own
    } cases[] = {
        {"catalog intact", "/Pages 3 0 R", false},
        {"catalog without a page tree", "/Pagez 3 0 R", true},
        {"page tree root does not exist", "/Pages 0 0 R", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string file = inheriting;
        file.replace(catalogPages, 12, c.catalog);
        const std::string in = TempPath(".pdf"), out = TempPath(".pdf");
        {
            FILE *f = std::fopen(in.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
        std::unique_ptr<tagopt_handle, HandleDeleter> h(tagopt_initialize(ossel_get_opts(), 0));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(tagopt_put(h.get(), "minsize", "true"), 0);
        ASSERT_EQ(ossel_process(in.c_str(), out.c_str(), h.get()), 0);

        std::string log;
        const int check = QpdfCheckStatus(out, &log);
        EXPECT_TRUE(check == 0 || check == 3) << log;
        EXPECT_EQ(PageGeometry(out), geometry);
        for (int page = 1; page <= 2; ++page) {
            const std::string expected = RenderPage(reference, page);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(RenderPage(out, page) == expected) << "page " << page << " renders differently";
        }
        // A new tree takes the number after the input's highest.
        EXPECT_EQ(TrailerSize(out), c.rebuilt ? inputSize + 1 : inputSize);
        if (c.rebuilt) {
            std::string root;
            RunCommand("qpdf --show-object=$(qpdf --show-object=trailer " + ShellQuote(out) +
                           " | sed -n 's#.*/Root \\([0-9]*\\) 0 R.*#\\1#p') " + ShellQuote(out) + " 2>/dev/null",
                       &root);
            EXPECT_NE(root.find("/Pages " + std::to_string(inputSize) + " 0 R"), std::string::npos) << root;
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
    std::remove(intact.c_str());
    std::remove(reference.c_str());
}

} // namespace
