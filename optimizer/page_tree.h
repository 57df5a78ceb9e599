// page_tree.h - a page tree for pages that the catalog does not reach.
//
// The reading core can find pages that the catalog's page tree does not
// reach: a linearized file names its pages in its hint tables, so its pages
// open even when the catalog's /Pages names an object that does not exist.
// A rewritten file carries no hint tables, so without a tree of their own
// those pages would be lost.
#pragma once

#include "pdf_writer.h"

class PDFDoc;

// When some page that the reading core lists is not reached from the
// catalog's /Pages, plans a new page tree: one /Pages object under the next
// object number after the input's highest (the input's cross-reference table
// grows by that entry), whose Kids are all the reading core's pages in its
// order; the catalog's /Pages and every page's /Parent point at it, and each
// page receives the inheritable attributes (Resources, MediaBox, CropBox,
// Rotate) it took from its former ancestors. Pages and catalog are planned
// as stored objects, built from the object the plan already stores when it
// stores one. Returns the number of pages that the catalog did not reach (0
// when nothing was changed).
int RepairPageTree(PDFDoc *doc, ObjectTable &table);
