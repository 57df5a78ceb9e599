// Helpers shared by the fuzz targets: a private temporary folder per
// process and writing the input bytes to a file there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace osselfuzz {

// A folder of this process's own, made on first use and reused.
const std::string &TempFolder();

// Writes the bytes to TempFolder()/name and returns the path ("" on failure).
std::string WriteTemp(const char *name, const uint8_t *data, size_t size);

} // namespace osselfuzz
