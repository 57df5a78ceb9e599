// tagopt_help.cpp - help lines and usage listings made from the tag
// definitions of a handle.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tagopt_tree.h"

namespace {

// The label printed after a tag name in usage listings.
const char *TypeLabel(uint32_t type) {
    // The leading blank separates the label from the name in a usage head, so "-o" becomes "-o
    // <string>". The pointer label has no leading blank, which gives heads such as "-b0<pointer>".
    // Any type not listed here, such as TAGOPT_ALIAS, TAGOPT_LIST or TAGOPT_UNTYPED, falls to the
    // default and gets an empty label, so its head is just "-name".
    switch (type) {
    case TAGOPT_BOOLEAN:
        return " <0|1>";
    case TAGOPT_INT:
        return " <int>";
    case TAGOPT_DOUBLE:
        return " <float>";
    case TAGOPT_STRING:
        return " <string>";
    case TAGOPT_SINGLE:
        return " <single>";
    case TAGOPT_MULTI:
        return " <multi>";
    case TAGOPT_POINTER:
        return "<pointer>";
    default:
        return "";
    }
}

// Builds the line "-name - text" in a malloc'd buffer whose ownership passes to the caller. An
// unknown name gives null and leaves error_text as it was, because only tagopt_find is consulted.
// A null name or a handle without a tree also gives null; only the null name writes a message.
char *Help(tagopt_handle *handle, const char *name) {
    // errno is cleared first so that the strerror text reported after a failed malloc describes
    // that allocation and not some earlier call.
    errno = 0;
    if (TreeOf(handle) == nullptr)
        return nullptr;
    if (name == nullptr) {
        tagopt_set_error(handle, "tagopt_help with key == NULL not yet implemented");
        return nullptr;
    }
    const tagopt_node *node = tagopt_find(handle, name);
    if (node == nullptr)
        return nullptr;
    // The long help text wins over the one-line summary. With neither present the fixed text is
    // used, so the result is never an empty description.
    const char *text = node->help != nullptr      ? node->help
                       : node->summary != nullptr ? node->summary
                                                  : "No help available";
    // Worked example: name "o" and text "Set output filename" (19 characters) give 1 + 19 + 5 = 25
    // bytes, which holds the 24-character line "-o - Set output filename" and its terminating NUL.
    const size_t size = std::strlen(name) + std::strlen(text) + 5; // "-", " - ", NUL
    char *line = static_cast<char *>(std::malloc(size));
    if (line == nullptr) {
        tagopt_set_error(handle, "error allocating space for string: '%s'", std::strerror(errno));
        return nullptr;
    }
    // The size computed above fits the whole line, so snprintf never truncates here.
    std::snprintf(line, size, "-%s - %s", name, text);
    return line;
}

// Appends head padded with blanks to width characters.
void AppendPadded(std::string &out, const std::string &head, size_t width) {
    // A head already at or beyond width is appended whole, with no padding and no cut. Only
    // shorter heads are filled with blanks up to width.
    out += head;
    if (head.size() < width)
        out.append(width - head.size(), ' ');
}

// Formats one usage entry. A width above 30 selects the long layout, with the head and the
// description on separate lines. Otherwise the short layout is used, with the head padded to width
// and the description on the same line. The entry always ends in a newline.
std::string UsageEntry(const tagopt_node *node, size_t width, unsigned flags) {
    std::string head = "-";
    head += node->name;
    // With TAGOPT_BARE_BOOLEANS a boolean head loses its "<0|1>" label. Usage still counted that
    // label when it computed width, so the columns do not shift.
    if (!(node->type == TAGOPT_BOOLEAN && (flags & TAGOPT_BARE_BOOLEANS) != 0))
        head += TypeLabel(node->type);
    const char *s = node->summary;
    const char *a = node->alias;
    const char *c = node->choices;
    std::string entry;
    // In the long layout the alias text is shown only for tags of type TAGOPT_ALIAS, whereas the
    // short layout shows it for any type. An entry with no summary, alias or choices still gets an
    // empty second line, as in "-bare <string>\n\n".
    if (width > 30) {
        entry = head + "\n";
        if (s != nullptr) {
            entry += s;
        } else if (node->type == TAGOPT_ALIAS && a != nullptr) {
            entry += "Equivalent to '";
            entry += a;
            entry += "'";
        }
        if (c != nullptr) {
            entry += " (";
            entry += c;
            entry += ")";
        }
        entry += "\n";
        return entry;
    }
    // In the short layout an entry with nothing to describe is the bare head, with no padding and
    // no trailing blank.
    if (s == nullptr && a == nullptr && c == nullptr)
        return head + "\n";
    // The head is padded to width and then one blank is added, so every description starts at
    // column width + 2. For example, width 14 puts the text in column 16.
    AppendPadded(entry, head, width);
    entry += ' ';
    if (s != nullptr) {
        entry += s;
        if (c != nullptr)
            entry += std::string(" (") + c + ")";
    } else if (a != nullptr) {
        entry += std::string("Equivalent to '") + a + "'";
        if (c != nullptr)
            entry += std::string(" (") + c + ")";
    } else {
        // This branch is reached only when the summary and alias are both null and the choices are
        // not, because the earlier return caught the case where all three are null.
        entry += std::string("can be (") + c + ")";
    }
    entry += "\n";
    return entry;
}

// Runs two passes over the same sorted name array. The first pass fixes the column width and the
// second builds the text. Either pass returns null if the handle has no tree or the name list
// cannot be built.
char *Usage(tagopt_handle *handle, unsigned flags) {
    if (TreeOf(handle) == nullptr)
        return nullptr;
    const char **names = tagopt_tags(handle);
    if (names == nullptr)
        return nullptr;
    // The deleter frees only the array. The names inside it point into the handle's nodes and stay
    // owned by the handle.
    std::unique_ptr<const char *, void (*)(const char **)> owned(names, [](const char **p) { std::free(p); });

    // Width of the name column: the longest name and type label, hidden tags
    // included, booleans always with their label.
    size_t width = 0;
    // Hidden tags count toward the width even though they are never printed. Each tag counts its
    // full type label, even when TAGOPT_BARE_BOOLEANS will drop a boolean's label later.
    for (const char **n = names; *n != nullptr; ++n) {
        const tagopt_node *node = tagopt_find(handle, *n);
        const size_t w = std::strlen(*n) + std::strlen(TypeLabel(node->type));
        if (w > width)
            width = w;
    }
    // The extra 1 accounts for the leading '-', so width equals the length of the longest head.
    // For example, "mode" with " <single>" is 13 characters, giving a width of 14, which is the
    // length of "-mode <single>".
    width += 1;

    std::string text;
    for (const char **n = names; *n != nullptr; ++n) {
        const tagopt_node *node = tagopt_find(handle, *n);
        // Hidden tags are skipped only here, at output time, after they have already widened the
        // column.
        if ((node->flags & TAGOPT_HIDDEN) != 0)
            continue;
        text += UsageEntry(node, width, flags);
    }
    // The text is copied into malloc'd memory, NUL included, so the caller can release it with
    // free. A handle with no visible tags yields "" rather than null.
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

// The names come out in the iteration order of tree->nodes, which the header describes as byte
// order. The entries point at node names owned by the handle, not at copies.
const char **tagopt_tags(tagopt_handle *handle) {
    return TagoptGuard(handle, "tagopt_tags", static_cast<const char **>(nullptr), [&]() -> const char ** {
        tagopt_tree *tree = TreeOf(handle);
        if (tree == nullptr)
            return nullptr;
        // The array grows in steps of 256 pointers.
        constexpr size_t kStep = 256;
        size_t capacity = kStep;
        const char **names = static_cast<const char **>(std::malloc(capacity * sizeof(char *)));
        if (names == nullptr) {
            tagopt_set_error(handle, "Error growing tags list in tagopt_tags (realloc)");
            return nullptr;
        }
        size_t count = 0;
        for (const auto &entry : tree->nodes) {
            // One slot is always kept free for the closing null. With capacity 256, names 0 to 254
            // fit; when count reaches 255 the check 255 + 1 >= 256 grows the array to 512 before
            // the next name is stored.
            if (count + 1 >= capacity) { // keep room for the closing null
                const char **grown =
                    static_cast<const char **>(std::realloc(names, (capacity + kStep) * sizeof(char *)));
                if (grown == nullptr) {
                    // On a failed realloc the old block is still allocated, so it is freed here
                    // before the function returns null.
                    std::free(names);
                    tagopt_set_error(handle, "Error growing tags list in tagopt_tags (realloc)");
                    return nullptr;
                }
                names = grown;
                capacity += kStep;
            }
            names[count++] = entry.second->name;
        }
        // The null entry ends the list. An empty tree gives a one-element array holding only this
        // null, not a null result.
        names[count] = nullptr;
        return names;
    });
}

extern "C" {

// Passes the call name and a null fallback to TagoptGuard, with Help doing the work.
TAGOPT_API char *tagopt_help(tagopt_handle *handle, const char *name) {
    return TagoptGuard(handle, "tagopt_help", static_cast<char *>(nullptr), [&] { return Help(handle, name); });
}

// Passes the call name and a null fallback to TagoptGuard, with Usage building the listing.
TAGOPT_API char *tagopt_usage(tagopt_handle *handle, unsigned flags) {
    return TagoptGuard(handle, "tagopt_usage", static_cast<char *>(nullptr), [&] { return Usage(handle, flags); });
}

} // extern "C"
