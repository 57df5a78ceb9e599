// Unreferenced objects: objects of the input that nothing in the document
// refers to (left behind by editors, by incremental updates, or by removed
// private data) are not written.
//
// The walk starts at the trailer (catalog, document information, any other
// entry) and at every object the plan writes other than as a plain copy
// (changed dictionaries, processed images, new objects), and follows
// references through the values the writer writes: a stored object's own
// value, else the input's (a superset of what an image or font callback
// writes), a redirected number's target. Only objects the plan copies
// unchanged and the walk never reaches are left out.
//
// A damaged file may hold pages that the reading core finds but the catalog
// does not reach; then nothing is left out, so no page is ever lost.
#pragma once

#include <cstdint>

#include "pdf_writer.h"

class PDFDoc;
struct RunSettings;

// Frees every unreachable copied object in table and returns how many; 0
// when the catalog or a page cannot be reached (nothing is freed then).
// With verbose and callbacks the count is said in a message; each object
// left out is noted in the report's cleanup list.
int32_t RemoveUnreferencedObjects(PDFDoc *doc, ObjectTable &table, RunSettings *settings, bool verbose);
