// Document cleanup: drops optional data from the catalog (Enfocus private
// data, XMP metadata, job ticket) and from pages (application private data
// under /PieceInfo, thumbnails, embedded TrueType programs of fonts), by
// changing the writer's plan. The input is never edited: changed
// dictionaries are copies stored in the plan, removed objects get
// actionFree.
//
// Removed data may refer to objects that kept data still uses (a private
// dictionary of a drawing program often names the page's own fonts and
// images). After the steps, KeepReferencedObjects gives every such object
// its plan back, so no written reference names an object that is not
// written.
#pragma once

#include <Object.h>

#include <cstdint>
#include <map>

#include "pdf_writer.h"

class PDFDoc;
struct RunSettings;

// The objects cleanup freed, each with the action it had before, so those
// that kept data still reaches can get their plan back.
class CleanupMarks {
public:
    // Gives num actionFree in table, remembering its action of before the
    // first time cleanup frees it.
    void Free(ObjectTable &table, int32_t num);
    bool Empty() const { return prior_.empty(); }
    // The action num had before cleanup freed it; false when cleanup did
    // not free it.
    bool Prior(int32_t num, int32_t *action) const;

private:
    std::map<int32_t, int32_t> prior_;
};

// Frees every object reachable from value through references: a reference
// is fetched, its value walked, and its object freed; arrays, dictionaries
// and the dictionaries of streams are walked entry by entry, except the
// dictionary entries whose key equals skip1 or skip2 (either may be null).
// No object is entered twice, so cyclic data ends the walk. References to
// objects that are not in use (or carry another generation) are passed over.
void MarkTreeOmitted(const Object &value, PDFDoc *doc, ObjectTable &table, CleanupMarks &marks, const char *skip1,
                     const char *skip2);

// Whether name, after its subset tag ("ABCDEF+"), is one of the 13 base font
// names ("Symbol" is not among them).
bool IsBaseFontName(const char *name);

// Catalog cleanup: removes /FICL:Enfocus, /Metadata and /JT when they are
// references, with everything they reach, and stores the changed catalog.
// Each removal is reported through the message callback, whose answer
// becomes *stopRequested.
void CatalogCleanup(PDFDoc *doc, ObjectTable &table, RunSettings *settings, CleanupMarks &marks, bool *stopRequested);

// Page cleanup, page by page as the settings ask: /PieceInfo (with the
// private data of Illustrator and Photoshop), /Thumb, and the /FontFile2
// programs of the fonts in the page's own /Resources /Font (base fonts only,
// or every font). Reports like CatalogCleanup; font removal reports nothing.
void PageCleanup(PDFDoc *doc, ObjectTable &table, RunSettings *settings, CleanupMarks &marks, bool *stopRequested);

// Walks every object that will be written (and the trailer), following
// redirected references to their target; each object cleanup freed that
// such an object refers to gets its earlier action back and is walked in
// turn.
void KeepReferencedObjects(PDFDoc *doc, ObjectTable &table, const CleanupMarks &marks);
