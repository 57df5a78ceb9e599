// The input file for the reading core as one read-only memory map.
//
// The reading core's own file stream reads the file 256 bytes per system
// call; on a large file those calls cost more than the parsing. Mapped, the
// file is read by the kernel on demand instead, and its pages are shared
// with the page cache.
#pragma once

#include <memory>
#include <optional>

#include <goo/GooString.h>

class PDFDoc;

// Opens fileName from a memory map with the passwords; null when the file
// cannot be mapped (not a regular file, empty, 2 GB or more, or the map
// fails): the caller then opens it by name.
std::unique_ptr<PDFDoc> OpenMappedDocument(const char *fileName, const std::optional<GooString> &ownerPassword,
                                           const std::optional<GooString> &userPassword);
