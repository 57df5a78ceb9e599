// Small renders of every page of a PDF through the reading core, as JPEG
// data: URIs for the HTML report.
#pragma once

#include <string>
#include <vector>

// Renders every page of the PDF at path (opened with the passwords, null
// when not given) so that its longer side is about longSide pixels, and
// returns one "data:image/jpeg;base64,..." text per page ("" for a page that
// could not be rendered). Empty when the file cannot be opened. Needs the
// reading core's parameter set (a CoreSession) to exist.
std::vector<std::string> RenderPageThumbnails(const std::string &path, const char *ownerPassword,
                                              const char *userPassword, int longSide);

// Standard base64 (RFC 4648, with padding) of bytes.
std::string Base64(const unsigned char *bytes, size_t n);
