// Duplicate streams: a stream that is not an image (ICC profile, font
// program, embedded CMap, function, form XObject, content stream) stored
// several times as separate objects is written once; every reference to a
// copy names the kept object.
//
// Streams are grouped by the MD5 digest and the length of their decoded
// data; within a group, two streams are the same when their decoded bytes
// are equal (compared byte for byte, as for duplicate images) and their
// dictionaries are equal after references are followed. Dictionaries are
// compared structurally: values reached through different references count
// as equal when they are equal themselves, and a pair met again while it
// is being compared (a cycle through resources) is taken as equal, which
// ends the comparison. Streams reached from a dictionary count as equal when
// they are one object or stored once after merging.
#pragma once

#include "pdf_writer.h"

class PDFDoc;
struct RunSettings;

// Redirects every stream that duplicates another; only objects the plan
// copies unchanged are considered, and the lowest number of a group is
// kept. With verbose and callbacks, each is named in a message; a nonzero
// answer ends the search (not the run). Merges are noted in the report.
void RemoveDuplicateStreams(PDFDoc *doc, ObjectTable &table, RunSettings *settings);
