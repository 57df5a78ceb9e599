// Mixed raster content in the writer's plan: every image XObject that is a
// colour or gray page scan of text is split into a full-resolution text mask
// and low-resolution colour layers. The image's object keeps its number and
// becomes a form XObject with /BBox [0 0 1 1], drawn by the same pages with
// the same matrix, that paints the background image and then the marks'
// colours through the mask (a stencil mask filled with one colour, or a
// foreground image whose /Mask is the mask). The layers are new objects at
// the end of the file; nothing else changes.
#pragma once

#include <cstdint>
#include <string>

#include "compression_codes.h"
#include "run_settings.h"
#include "pdf_writer.h"

class Dict;
class PDFDoc;

// Why an image is not a page scan this step takes, from its survey record
// and dictionary alone (before anything is decoded); empty when it is one.
// pageArea is the page's crop box area in square points.
std::string ScanRefusal(const ImageRecord &record, Dict *dict, double pageArea);

// Lowest placement resolution and share of its page a scan must have.
constexpr double kMinScanDpi = 150.0;
constexpr double kMinPageShare = 0.8;

// With settings->mrcColorScans, converts each image that the plan hands to
// the image path or copies, that the content of its first page draws at most
// once (forms are not looked into), and that qualifies (see ScanRefusal and
// SplitScan); imageCallback is the image path's writer (a build without one
// converts nothing). The image's table entry then stores the form, and the
// layers are added to the reading core's table and stored as new objects.
// Images not converted keep their entries; with verbose, a message says why
// (for 8-bit gray and colour images only). The run's report gets each
// converted image with its page and its layers' sizes.
void PlanMixedRasterContent(PDFDoc *doc, RunSettings *settings, ObjectTable &table, ObjectWriteCallback imageCallback,
                            bool verbose);
