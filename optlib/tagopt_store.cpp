// tagopt_store.cpp - the option handle: creation and release, adding tags,
// storing and reading values, list items and alias expansion.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tagopt_tree.h"

namespace {

// Copies src (null stays null). False when the copy cannot be allocated.
bool CopyText(const char *src, char **dst) noexcept {
    *dst = nullptr;
    if (src == nullptr)
        return true;
    *dst = strdup(src);
    return *dst != nullptr;
}

// The pointer that a pointer tag's definition text stands for: an unsigned
// number in C notation (decimal, 0x hexadecimal, leading-zero octal).
char *PointerFromText(const char *text) noexcept {
    if (text == nullptr)
        return nullptr;
    // strtoull may set errno (ERANGE on overflow), so errno is saved and restored to leave the
    // caller's value alone. Base 0 picks the notation from the prefix: "16", "0x10" and "020" all
    // give 16, and text that is not a number gives 0, which is a null pointer.
    const int savedErrno = errno;
    const unsigned long long v = std::strtoull(text, nullptr, 0);
    errno = savedErrno;
    return reinterpret_cast<char *>(static_cast<uintptr_t>(v));
}

// tree->expanding holds the names of the aliases being applied, from outermost to innermost.
// ExpandAlias pushes a name before applying its text and pops it afterwards.
bool IsExpanding(const tagopt_tree *tree, const char *name) {
    for (const std::string &n : tree->expanding) {
        if (n == name)
            return true;
    }
    return false;
}

// Stores a deep copy of node under its name, replacing a tag of that name or adding one when
// allowNew is set. It returns 3 when tagopt_check rejects the value and 1 for any other failure.
// The caller keeps its own strings.
int PutNode(tagopt_handle *handle, const tagopt_node *node, bool allowNew) {
    tagopt_tree *tree = TreeOf(handle);
    if (tree == nullptr)
        return 1;
    if (node == nullptr) {
        tagopt_set_error(handle, "node passed to tagopt_putnode was NULL");
        return 1;
    }
    if (node->name == nullptr) {
        tagopt_set_error(handle, "node passed to tagopt_putnode had NULL in key");
        return 1;
    }
    // Only a pointer tag may have a null value, because its value is an address the caller owns
    // rather than text.
    if (node->value == nullptr && node->type != TAGOPT_POINTER) {
        tagopt_set_error(handle, "node passed to tagopt_putnode had NULL in value");
        return 1;
    }
    if (node->type == TAGOPT_ALIAS && node->alias == nullptr) {
        tagopt_set_error(handle, "tag '%s' is an alias but does not have an alias", node->name);
        return 1;
    }
    if ((node->type == TAGOPT_SINGLE || node->type == TAGOPT_MULTI) &&
        (node->choices == nullptr || *node->choices == '\0')) {
        tagopt_set_error(handle, "tag '%s' is a single- or multi-choice and must have a set of valid values",
                         node->name);
        return 1;
    }
    // The value is checked before any lookup or allocation, so a rejected value leaves the tree as
    // it was.
    if (!tagopt_check(handle, node, node->value))
        return 3;

    auto existing = tree->nodes.find(std::string_view(node->name));
    if (existing == tree->nodes.end() && !allowNew)
        return 1;
    // A closed handle refuses replacement as well as new tags, and sets no error text. Initialize
    // sets this flag only after its definitions are in.
    if ((handle->flags & TAGOPT_CLOSED) != 0)
        return 1;

    TagNodePtr copy(new (std::nothrow) tagopt_node);
    if (!copy) {
        tagopt_set_error(handle, "error allocating new node: '%s'", std::strerror(ENOMEM));
        return 1;
    }
    copy->flags = node->flags;
    copy->type = node->type;
    copy->category = node->category;
    // The && chain stops at the first failed strdup, and errno from that call is reported below.
    bool copied = CopyText(node->name, &copy->name) && CopyText(node->alias, &copy->alias) &&
                  CopyText(node->summary, &copy->summary) && CopyText(node->help, &copy->help) &&
                  CopyText(node->choices, &copy->choices) && CopyText(node->extra, &copy->extra);
    if (copied) {
        if (node->type == TAGOPT_POINTER) {
            copy->value = node->value; // the caller's pointer, not a text
        } else {
            copied = CopyText(node->value, &copy->value);
        }
    }
    if (!copied) {
        tagopt_set_error(handle, "error calling strdup in tagopt_putnode: '%s'", std::strerror(errno));
        return 1;
    }

    if (existing != tree->nodes.end()) {
        // The key string stays and only the node is swapped. A tagopt_node* obtained earlier from
        // tagopt_find for this name refers to the freed node afterwards.
        existing->second = std::move(copy); // frees the replaced node
    } else {
        try {
            std::string key(node->name);
            tree->nodes.emplace(std::move(key), std::move(copy));
        } catch (...) {
            tagopt_set_error(handle, "error adding node for tag '%s' to tree", node->name);
            // node_count is refreshed on this path too, so it matches whatever the map holds after
            // the exception.
            handle->node_count = static_cast<int32_t>(tree->nodes.size());
            return 1;
        }
    }
    // Replacing a tag leaves the count unchanged; adding one raises it by one.
    handle->node_count = static_cast<int32_t>(tree->nodes.size());
    return 0;
}

// Applies the alias text of the alias tag name. True on success.
bool ExpandAlias(tagopt_handle *handle, const std::string &name, const std::string &text) {
    tagopt_tree *tree = TreeOf(handle);
    // With the name on the stack, Put can see through IsExpanding that the text sets this alias
    // again, even through other aliases.
    tree->expanding.push_back(name);
    const int position = tagopt_rdcmd(handle, text.c_str(), 0);
    tree->expanding.pop_back();
    // The flag is read first so that, once Put has written the self-reference message, this level
    // keeps it rather than overwriting it with the parse message.
    const bool loop = tree->loopReported;
    // The flag is cleared only when the outermost expansion ends. Example: A sets B and B sets A.
    // Put for A inside B's text reports the loop; if both parses then fail, B and A skip their own
    // messages, and A's level resets the flag.
    if (tree->expanding.empty())
        tree->loopReported = false;
    if (position == 0)
        return true;
    if (!loop) {
        tagopt_set_error(handle, "error occured parsing alias for '%s' at position %d:\n\t%s\n", name.c_str(), position,
                         text.c_str());
    }
    return false;
}

// Returns 0 when the value is stored or unchanged, 3 when tagopt_check rejects it, and 1
// otherwise. An unknown name becomes a new string tag unless the handle is closed.
int Put(tagopt_handle *handle, const char *name, const char *value) {
    tagopt_tree *tree = TreeOf(handle);
    if (tree == nullptr)
        return 1;
    tagopt_node *node = tagopt_find(handle, name);
    if (node == nullptr) {
        if ((handle->flags & TAGOPT_CLOSED) != 0)
            return 1;
        tagopt_node fresh;
        fresh.name = const_cast<char *>(name);
        fresh.value = const_cast<char *>(value);
        fresh.type = TAGOPT_STRING;
        return tagopt_putnode(handle, &fresh, true);
    }
    if (node->type != TAGOPT_POINTER) {
        if (value == nullptr) {
            tagopt_set_error(handle, "tag '%s' cannot be given a NULL value", node->name);
            return 1;
        }
        if (node->type == TAGOPT_ALIAS && IsExpanding(tree, node->name)) {
            // The alias text sets the alias itself, directly or through other
            // aliases: applying it again would never end.
            tagopt_set_error(handle, "alias '%s' sets itself in its alias text (directly or through other aliases)",
                             node->name);
            tree->loopReported = true;
            return 1;
        }
        // Setting the same text again returns 0 without validation, so setting an alias to "true"
        // again does not reapply its text.
        if (node->value != nullptr && std::strcmp(node->value, value) == 0)
            return 0;
    }
    if (!tagopt_check(handle, node, value))
        return 3;

    char *newValue = nullptr;
    switch (node->type) {
    case TAGOPT_BOOLEAN:
        // Booleans are stored as "true" or "false" whatever spelling IsTagTrue accepted, which
        // matches what tagopt_get_bool compares against.
        newValue = strdup(IsTagTrue(value) ? "true" : "false");
        break;
    case TAGOPT_ALIAS:
        if (IsTagTrue(value)) {
            const std::string aliasName(node->name);
            // The name and text are copied first because the alias text can replace this node
            // through tagopt_putnode, freeing the strings node points to.
            const std::string text(node->alias != nullptr ? node->alias : "");
            if (!ExpandAlias(handle, aliasName, text))
                return 1;
            // The alias text may have created tags; look the alias up again.
            node = tagopt_find(handle, aliasName.c_str());
            if (node == nullptr)
                return 1;
            newValue = strdup("true");
        } else {
            // A false value marks the alias unset but does not undo tags an earlier expansion set.
            newValue = strdup("");
        }
        break;
    case TAGOPT_POINTER:
        node->value = const_cast<char *>(value); // the caller's pointer; the old one is not ours to free
        return 0;
    default:
        newValue = strdup(value);
        break;
    }
    if (newValue == nullptr) {
        tagopt_set_error(handle, "error calling strdup in tagopt_put: '%s'", std::strerror(errno));
        return 1;
    }
    // The old value is freed only once the new one exists, so a failed strdup leaves the tag
    // unchanged.
    std::free(node->value);
    node->value = newValue;
    return 0;
}

// Puts a backslash before each comma so that an item keeps its commas inside the comma-separated
// list: "a,b" becomes "a\,b". Backslashes already in the item are copied unchanged.
std::string EscapeCommas(const char *item) {
    std::string out;
    for (const char *p = item; *p != '\0'; ++p) {
        if (*p == ',')
            out += '\\';
        out += *p;
    }
    return out;
}

// Appends item to a list tag's value. If the tag is missing or is not a list, tagopt_putnode
// redefines it as a list holding only this item, unless the handle is closed.
int AddItem(tagopt_handle *handle, const char *name, const char *item) {
    if (TreeOf(handle) == nullptr)
        return 1;
    if (item == nullptr) {
        tagopt_set_error(handle, "no item given for tag '%s' in tagopt_additem", name != nullptr ? name : "");
        return 1;
    }
    std::string escaped;
    try {
        escaped = EscapeCommas(item);
    } catch (const std::bad_alloc &) {
        tagopt_set_error(handle, "error allocating memory in tagopt_additem: '%s'", std::strerror(ENOMEM));
        return 1;
    }
    tagopt_node *node = tagopt_find(handle, name);
    if (node != nullptr && node->type == TAGOPT_LIST) {
        // The raw item is checked, not its escaped form.
        if (!tagopt_check(handle, node, item))
            return 3;
        const char *current = node->value != nullptr ? node->value : "";
        const size_t currentLength = std::strlen(current);
        // This holds the current text, a comma, the escaped item and the NUL. For current "x" and
        // item "a,b" that is 1+1+4+1 = 7 bytes, giving "x,a\,b".
        const size_t size = currentLength + 1 + escaped.size() + 1;
        char *joined = static_cast<char *>(std::malloc(size));
        if (joined == nullptr) {
            tagopt_set_error(handle, "error allocating memory in tagopt_additem: '%s'", std::strerror(errno));
            return 1;
        }
        // An empty value gets no leading comma, so the first item does not produce an empty item
        // before it.
        if (currentLength == 0) {
            std::memcpy(joined, escaped.c_str(), escaped.size() + 1);
        } else {
            std::memcpy(joined, current, currentLength);
            joined[currentLength] = ',';
            std::memcpy(joined + currentLength + 1, escaped.c_str(), escaped.size() + 1);
        }
        std::free(node->value);
        node->value = joined;
        return 0;
    }
    if ((handle->flags & TAGOPT_CLOSED) != 0)
        return 1;
    tagopt_node fresh;
    fresh.name = const_cast<char *>(name);
    // escaped lives until tagopt_putnode returns, and PutNode copies non-pointer text.
    fresh.value = const_cast<char *>(escaped.c_str());
    fresh.type = TAGOPT_LIST;
    return tagopt_putnode(handle, &fresh, true);
}

void ReleaseHandle(tagopt_handle *handle) noexcept {
    if (handle == nullptr)
        return;
    delete handle->nodes; // frees every node
    handle->nodes = nullptr;
    // Each of the comment_count entries is freed, then the array itself.
    for (int32_t i = 0; i < handle->comment_count; ++i)
        std::free(handle->comments[i]);
    std::free(handle->comments);
    std::free(handle);
}

tagopt_handle *Initialize(const tagopt_def *defs, unsigned flags) {
    // calloc zeroes the handle, so the flags, counts and comments start empty and ReleaseHandle
    // can free a half-built handle.
    tagopt_handle *handle = static_cast<tagopt_handle *>(std::calloc(1, sizeof(tagopt_handle)));
    if (handle == nullptr) {
        std::perror("tagopt_initialize");
        return nullptr;
    }
    handle->nodes = new (std::nothrow) tagopt_tree;
    if (handle->nodes == nullptr) {
        errno = ENOMEM;
        std::perror("tagopt_initialize");
        std::free(handle);
        return nullptr;
    }
    // Only KEEP_COMMENTS is taken from flags here. CLOSED is applied after the loop, because a
    // closed handle would refuse every definition.
    if ((flags & TAGOPT_KEEP_COMMENTS) != 0)
        handle->flags |= TAGOPT_KEEP_COMMENTS;
    // defs ends at the first entry with a null name, and a null defs adds no tags.
    for (const tagopt_def *def = defs; def != nullptr && def->name != nullptr; ++def) {
        tagopt_node node;
        node.name = const_cast<char *>(def->name);
        // A pointer tag gets its address parsed from the definition text; any other type passes
        // the text for PutNode to copy.
        node.value = def->type == TAGOPT_POINTER ? PointerFromText(def->value) : const_cast<char *>(def->value);
        node.alias = const_cast<char *>(def->alias);
        node.flags = def->flags;
        node.type = def->type;
        node.category = def->category;
        node.summary = const_cast<char *>(def->summary);
        node.help = const_cast<char *>(def->help);
        node.choices = const_cast<char *>(def->choices);
        node.extra = const_cast<char *>(def->extra);
        if (tagopt_putnode(handle, &node, true) != 0) {
            std::fprintf(stderr, "Error adding tag %s in tagopt_initialize:\n   %s\n", def->name, handle->error_text);
            ReleaseHandle(handle);
            return nullptr;
        }
    }
    if ((flags & TAGOPT_CLOSED) != 0)
        handle->flags |= TAGOPT_CLOSED;
    return handle;
}

// The text value of a tag for the typed getters; null for a missing tag, a
// null value and a pointer tag (whose value is an address, not text).
const char *TextValue(tagopt_handle *handle, const char *name) {
    const tagopt_node *node = tagopt_find(handle, name);
    if (node == nullptr || node->type == TAGOPT_POINTER)
        return nullptr;
    return node->value;
}

} // namespace

void tagopt_set_error(tagopt_handle *handle, const char *format, ...) {
    if (handle == nullptr || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a message that does not fit and always ends it with NUL.
    const int n = std::vsnprintf(handle->error_text, sizeof handle->error_text, format, args);
    va_end(args);
    // A formatting failure leaves an empty message instead of a partial one.
    if (n < 0)
        handle->error_text[0] = '\0';
}

void tagopt_freenode(tagopt_node *node) noexcept {
    if (node == nullptr)
        return;
    std::free(node->name);
    // A pointer tag's value belongs to the caller and is not freed.
    if (node->type != TAGOPT_POINTER)
        std::free(node->value);
    std::free(node->alias);
    std::free(node->summary);
    std::free(node->help);
    std::free(node->choices);
    std::free(node->extra);
    delete node;
}

// The returned node is owned by the tree and stays valid until its tag is replaced or the handle
// is released.
tagopt_node *tagopt_find(tagopt_handle *handle, const char *name) {
    tagopt_tree *tree = TreeOf(handle);
    if (tree == nullptr || name == nullptr)
        return nullptr;
    auto it = tree->nodes.find(std::string_view(name));
    return it != tree->nodes.end() ? it->second.get() : nullptr;
}

int tagopt_putnode(tagopt_handle *handle, const tagopt_node *node, bool allow_new) {
    return TagoptGuard(handle, "tagopt_putnode", 1, [&] { return PutNode(handle, node, allow_new); });
}

int tagopt_additem(tagopt_handle *handle, const char *name, const char *item) {
    return TagoptGuard(handle, "tagopt_additem", 1, [&] { return AddItem(handle, name, item); });
}

// Only the exact texts "1" and "true" give 1. A missing tag, a pointer tag and any other text all
// give 0.
int tagopt_get_bool(tagopt_handle *handle, const char *name) {
    return TagoptGuard(handle, "tagopt_get_bool", 0, [&] {
        const char *v = TextValue(handle, name);
        return v != nullptr && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0) ? 1 : 0;
    });
}

// A missing tag, or text that ReadTagInteger rejects, gives 0, the same as a stored 0.
int tagopt_get_int(tagopt_handle *handle, const char *name) {
    return TagoptGuard(handle, "tagopt_get_int", 0, [&] {
        int32_t n = 0;
        return ReadTagInteger(TextValue(handle, name), &n) ? static_cast<int>(n) : 0;
    });
}

double tagopt_get_double(tagopt_handle *handle, const char *name) {
    return TagoptGuard(handle, "tagopt_get_double", 0.0, [&] {
        double d = 0.0;
        return ReadTagDouble(TextValue(handle, name), &d) ? d : 0.0;
    });
}

extern "C" {

// No handle exists yet, so null is passed both as the handle and as the fallback result.
TAGOPT_API tagopt_handle *tagopt_initialize(const tagopt_def *defs, unsigned flags) {
    return TagoptGuard(static_cast<tagopt_handle *>(nullptr), "tagopt_initialize",
                       static_cast<tagopt_handle *>(nullptr), [&] { return Initialize(defs, flags); });
}

TAGOPT_API void tagopt_release(tagopt_handle *handle) {
    TagoptGuard(static_cast<tagopt_handle *>(nullptr), "tagopt_release", 0, [&] {
        ReleaseHandle(handle);
        return 0;
    });
}

// Unlike the typed getters, this returns a pointer tag's stored address as it is. Text it returns
// is freed by the next put that changes this tag.
TAGOPT_API const char *tagopt_get(tagopt_handle *handle, const char *name) {
    return TagoptGuard(handle, "tagopt_get", static_cast<const char *>(nullptr), [&]() -> const char * {
        const tagopt_node *node = tagopt_find(handle, name);
        return node != nullptr ? node->value : nullptr;
    });
}

TAGOPT_API int tagopt_put(tagopt_handle *handle, const char *name, const char *value) {
    return TagoptGuard(handle, "tagopt_put", 1, [&] { return Put(handle, name, value); });
}

} // extern "C"
