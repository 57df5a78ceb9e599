#include "batch_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace osselbatch {

uint64_t StableHash(const std::string &text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool InShard(const std::string &relativePath, int index, int count) {
    if (count <= 1) {
        return true;
    }
    return StableHash(relativePath) % static_cast<uint64_t>(count) == static_cast<uint64_t>(index - 1);
}

namespace {

bool HasPdfExtension(const std::string &name) {
    if (name.size() < 4) {
        return false;
    }
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ext == ".pdf";
}

} // namespace

std::vector<std::string> FindPdfs(const std::string &root, std::vector<std::string> *unreadable) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        unreadable->push_back(root);
        return found;
    }
    for (const fs::recursive_directory_iterator end; it != end;) {
        const fs::directory_entry &entry = *it;
        std::error_code typeEc;
        // A link to a regular file counts as that file; links to folders are
        // not followed, so the walk cannot loop.
        if (entry.is_regular_file(typeEc) && HasPdfExtension(entry.path().filename().string())) {
            found.push_back(entry.path().lexically_relative(root).generic_string());
        }
        if (entry.is_directory(typeEc) && !entry.is_symlink(typeEc)) {
            // Probe the folder now so that an unreadable one is named, not
            // silently skipped by the iterator.
            std::error_code probe;
            fs::directory_iterator test(entry.path(), probe);
            if (probe) {
                unreadable->push_back(entry.path().string());
                it.disable_recursion_pending();
            }
        }
        it.increment(ec);
        if (ec) {
            unreadable->push_back(it == end ? root : it->path().string());
            break;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string ResolvedPath(const std::string &path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal();
    // "/a/b/" names the same folder as "/a/b".
    if (p.has_relative_path() && p.filename().empty()) {
        p = p.parent_path();
    }
    return p.string();
}

bool PathsOverlap(const std::string &a, const std::string &b) {
    // Compare component by component so "/x/ab" does not count as inside "/x/a".
    auto inside = [](const fs::path &outer, const fs::path &inner) {
        auto o = outer.begin();
        auto i = inner.begin();
        for (; o != outer.end(); ++o, ++i) {
            if (i == inner.end() || *o != *i) {
                return false;
            }
        }
        return true;
    };
    const fs::path pa(a), pb(b);
    return inside(pa, pb) || inside(pb, pa);
}

} // namespace osselbatch
