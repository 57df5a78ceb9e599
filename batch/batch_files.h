// The files of a batch: finding the PDFs of the input tree, splitting them
// into shards, and checking that the input and output trees stay apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace osselbatch {

// FNV-1a, 64 bits, over the bytes of text. Stable across machines and builds,
// so every machine of a sharded batch puts a file in the same shard.
uint64_t StableHash(const std::string &text);

// True when the file at relativePath belongs to shard index (1-based) of count.
bool InShard(const std::string &relativePath, int index, int count);

// Every regular file under root (recursively, not following links to
// folders) whose name ends in ".pdf" in any letter case, as paths relative
// to root with '/' separators, sorted bytewise. Folders that cannot be read
// are listed in *unreadable and skipped.
std::vector<std::string> FindPdfs(const std::string &root, std::vector<std::string> *unreadable);

// Absolute, normalized form of path with links resolved as far as the path
// exists (the rest is taken as written).
std::string ResolvedPath(const std::string &path);

// True when one of two resolved folder paths is the other or lies inside it.
bool PathsOverlap(const std::string &a, const std::string &b);

} // namespace osselbatch
