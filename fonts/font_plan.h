// The font step of the shrink pass: embedded TrueType, OpenType and CFF
// programs are cut down to the glyphs the document can draw, identical
// programs are stored once, and the decisions go into the writer's plan.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class PDFDoc;
class ObjectTable;
struct RunReport;

// Plans every embedded font program of doc in table: merged into an
// identical program (actionRedirect), replaced by its subset (actionStored,
// also for the font dictionaries and descriptors that get a subset tag), or
// left as it is. Only programs whose table entry is still actionCopy are
// touched. report (may be null) gets one record per program; message (may
// be empty) gets one line per program kept whole, saying why.
void PlanFontSubsets(PDFDoc *doc, ObjectTable &table, RunReport *report,
                     const std::function<void(const std::string &)> &message);

// The subset tag of a glyph set: six capital letters, the same for the
// same set in every run.
std::string SubsetTag(const std::string &fontName, const std::set<uint32_t> &glyphs);
