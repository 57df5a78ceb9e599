// tagopt_parse.cpp - readers that turn text into tag values: argument
// vectors, command strings (alias texts) and setup files.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tagopt_tree.h"

namespace {

// Longest tag name and value that a command string may hold.
constexpr size_t kMaxCommandName = 255;
// The read loop stops appending once a value holds 2032 characters, so an over-long value is
// detected and refused without growing without bound.
constexpr size_t kMaxCommandValue = 2031;
// Longest piece of a setup-file line read at once.
constexpr size_t kMaxSetupLine = 2046;

// "1" and "0" must match exactly, while "true" and "false" may be in any case, so "FaLsE" counts
// as a boolean word.
bool IsBoolWord(const char *s) {
    return std::strcmp(s, "1") == 0 || std::strcmp(s, "0") == 0 || strcasecmp(s, "true") == 0 ||
           strcasecmp(s, "false") == 0;
}

// A failing command string reports the position it reached; a failure at the
// very start still reports 1 so that it cannot read as success (0).
int FailedAt(long long position) {
    // A failure before any character is counted, such as a lone "-", still returns 1, so it cannot
    // be mistaken for success.
    if (position < 1)
        return 1;
    // The position is a long long and can exceed an int, so it is clamped to INT_MAX.
    if (position > INT_MAX)
        return INT_MAX;
    return static_cast<int>(position);
}

// Applies options and compacts the arguments that are kept into the front of argv in place, with k
// as the next write slot. It returns the kept count on success or minus the failing option's
// index. Settings made before a failure stay in place.
int Argv(tagopt_handle *handle, int argc, char **argv, unsigned flags) {
    if (handle == nullptr)
        return -1;
    // error_text is cleared up front, so a successful call always leaves it empty.
    std::memset(handle->error_text, 0, sizeof handle->error_text);
    // Fewer than two entries means only a program name, or nothing at all. The result is 1 and
    // argv is not read.
    if (argc < 2)
        return 1;
    if (argv == nullptr)
        return -1;
    // TAGOPT_BARE_BOOLEANS changes nothing here: with or without it a boolean
    // takes the next argument only when that is a boolean word.
    static_cast<void>(flags);
    int k = 1;
    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        // A null entry is kept in its slot and occupies a place in the count like any other kept
        // argument.
        if (arg == nullptr) {
            argv[k++] = arg;
            continue;
        }
        // A lone "-" is dropped, and everything after it is copied unread, so words such as "-o"
        // there stay ordinary arguments.
        if (std::strcmp(arg, "-") == 0) {
            int moved = 0;
            for (int j = i + 1; j < argc; ++j)
                argv[k + moved++] = argv[j];
            return k + moved;
        }
        // Only a word starting with '-' that names a defined tag is an option. "-5" and "-xyz" are
        // kept as arguments, and no tag is ever created here.
        const tagopt_node *node = arg[0] == '-' ? tagopt_find(handle, arg + 1) : nullptr;
        if (node == nullptr) {
            argv[k++] = arg; // a plain argument, or a word that names no tag
            continue;
        }
        const int option = i;
        const char *name = arg + 1;
        // TAGOPT_NO_ARGV tags fail without writing any message.
        if ((node->flags & TAGOPT_NO_ARGV) != 0)
            return -option;
        if (node->type == TAGOPT_POINTER) {
            // An address typed on a command line would be followed blindly.
            tagopt_set_error(handle, "tag '%s' holds a pointer and cannot be set from an argument vector", name);
            return -option;
        }
        // Alias and boolean tags take the next word only when it is a boolean word. Otherwise
        // "true" is used, so "-v yes" sets v and keeps "yes". An alias given "false" is then
        // refused by tagopt_put.
        if (node->type == TAGOPT_ALIAS || node->type == TAGOPT_BOOLEAN) {
            // The value is optional: take the next argument only when it is a
            // boolean word.
            const char *value = "true";
            if (i + 1 < argc && argv[i + 1] != nullptr && IsBoolWord(argv[i + 1]))
                value = argv[++i];
            if (tagopt_put(handle, name, value) != 0)
                return -option;
            continue;
        }
        // Every other type needs a following argument. That argument is taken even if it starts
        // with '-', so "-o -v" sets o to "-v".
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
            tagopt_set_error(handle, "missing value for tag '%s'", name);
            return -option;
        }
        const char *value = argv[i + 1];
        // A list tag that already has a value is extended with tagopt_additem, which escapes
        // commas. The first item is stored with tagopt_put exactly as given.
        const bool append = node->type == TAGOPT_LIST && node->value != nullptr && node->value[0] != '\0';
        const int result = append ? tagopt_additem(handle, name, value) : tagopt_put(handle, name, value);
        if (result != 0)
            return -option;
        // Skips the consumed value so that it is not examined as an argument.
        ++i;
    }
    return k;
}

// Reads "-name value" pairs left to right. p counts characters read, excluding each name's '-',
// and is the result on failure. Each value is stored before the next pair is read, so earlier
// pairs stay set when a later one fails.
int ReadCommand(tagopt_handle *handle, const char *text, unsigned flags) {
    if (handle == nullptr)
        return 1;
    if (text == nullptr)
        return 0;
    size_t i = 0;
    long long p = 0;
    for (;;) {
        if (text[i] == '\0')
            return 0;
        while (text[i] == ' ')
            ++i, ++p;
        if (text[i] == '\0')
            return 0;
        // A word not starting with '-' ends reading and returns p without a message. When that
        // word comes first, p is 0, so "x -o a" returns 0 with nothing set.
        if (text[i] != '-')
            return static_cast<int>(p < INT_MAX ? p : INT_MAX);
        ++i; // the '-' is not counted
        const size_t nameStart = i;
        // The name ends only at a blank or the end of text, so a tab is part of the name, as in
        // "o\ta".
        while (text[i] != '\0' && text[i] != ' ')
            ++i;
        const size_t nameLength = i - nameStart;
        p += static_cast<long long>(nameLength);
        if (nameLength > kMaxCommandName) {
            tagopt_set_error(handle, "tag name of %zu characters in tagopt_rdcmd is longer than %zu characters",
                             nameLength, kMaxCommandName);
            return FailedAt(p);
        }
        const std::string name(text + nameStart, nameLength);
        while (text[i] == ' ')
            ++i, ++p;

        const tagopt_node *node = tagopt_find(handle, name.c_str());
        std::string value;
        // Alias tags, and booleans under TAGOPT_BARE_BOOLEANS, consume no word and get "1".
        // Without the flag a boolean takes the next word even if it is "-o", which tagopt_put then
        // refuses.
        if (node != nullptr &&
            (node->type == TAGOPT_ALIAS || (node->type == TAGOPT_BOOLEAN && (flags & TAGOPT_BARE_BOOLEANS) != 0))) {
            value = "1";
        } else {
            if (text[i] == '\0') {
                tagopt_set_error(handle, "missing argument for tag '%s' in tagopt_rdcmd", name.c_str());
                return FailedAt(p);
            }
            bool quoted = false;
            // A double quote toggles quoting and is dropped. Blanks inside quotes are kept, so a"b
            // c"d becomes "ab cd".
            while (text[i] != '\0' && (quoted || text[i] != ' ')) {
                if (text[i] == '"') {
                    quoted = !quoted;
                } else if (value.size() <= kMaxCommandValue) {
                    value += text[i];
                }
                ++i, ++p;
            }
            if (quoted) {
                tagopt_set_error(handle, "missing close quote");
                return FailedAt(p);
            }
            if (value.size() > kMaxCommandValue) {
                tagopt_set_error(handle, "value for tag '%s' in tagopt_rdcmd is longer than %zu characters",
                                 name.c_str(), kMaxCommandValue);
                return FailedAt(p);
            }
            // The pointer refusal comes after the value is read, so the position includes the
            // value. For "-StatusCallbacks 0x1234" that is 15 + 1 + 6 = 22.
            if (node != nullptr && node->type == TAGOPT_POINTER) {
                tagopt_set_error(handle, "tag '%s' holds a pointer and cannot be set from a command string",
                                 name.c_str());
                return FailedAt(p);
            }
        }
        // An unknown name goes to tagopt_put, which creates a string tag on an open handle and
        // refuses the name on a closed one.
        if (tagopt_put(handle, name.c_str(), value.c_str()) != 0)
            return FailedAt(p);
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The quoted value that starts after the opening quote at s, up to the next
// quote that is not escaped (or the end of the line).
std::string Unquote(const char *s) {
    std::string out;
    while (*s != '\0' && *s != '"') {
        if (*s != '\\') {
            out += *s++;
            continue;
        }
        ++s;
        if (*s == '\0')
            break; // a lone backslash at the end of the line
        if (IsOctal(*s)) {
            int v = 0;
            for (int n = 0; n < 3 && IsOctal(*s); ++n)
                v = v * 8 + (*s++ - '0');
            out += static_cast<char>(v & 0xff);
            continue;
        }
        const char c = *s++;
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

int KeepComment(tagopt_handle *handle, const char *line) {
    // A full comment count is reported as an allocation failure before any memory is taken.
    if (handle->comment_count >= INT32_MAX) {
        tagopt_set_error(handle, "error allocating in tagopt_parse: '%s'", std::strerror(ENOMEM));
        return 1;
    }
    char *copy = strdup(line);
    if (copy == nullptr) {
        tagopt_set_error(handle, "error allocating in tagopt_parse: '%s'", std::strerror(errno));
        return 1;
    }
    const size_t count = static_cast<size_t>(handle->comment_count) + 1;
    // The array grows by exactly one slot per kept comment.
    char **grown = static_cast<char **>(std::realloc(handle->comments, count * sizeof(char *)));
    if (grown == nullptr) {
        tagopt_set_error(handle, "error allocating in tagopt_parse: '%s'", std::strerror(errno));
        // The copy is freed when the array cannot grow, so a failed call leaves no orphan.
        std::free(copy);
        return 1;
    }
    handle->comments = grown;
    handle->comments[handle->comment_count++] = copy;
    return 0;
}

// Applies one "name = value" or "name: value" line. It returns 0 on acceptance, 1 for a malformed
// or refused line, 2 for an empty value, or whatever tagopt_put, tagopt_additem or tagopt_putnode
// returns.
int Parse(const char *line, tagopt_handle *handle) {
    if (TreeOf(handle) == nullptr || line == nullptr)
        return 1;
    // Only a '#' in column one makes a comment. " # o = x" instead sets a tag named "# o".
    if (line[0] == '#') {
        return (handle->flags & TAGOPT_KEEP_COMMENTS) != 0 ? KeepComment(handle, line) : 0;
    }
    const char *s = line;
    while (IsBlank(*s))
        ++s;
    if (*s == '\0')
        return 0;
    // The first '=' or ':' splits the line, so "o=a=b:c" gives the value "a=b:c". Blanks inside
    // the name are kept, as in "two words".
    const char *separator = std::strpbrk(s, "=:");
    if (separator == nullptr)
        return 1;
    const char *nameEnd = separator;
    while (nameEnd > s && IsBlank(nameEnd[-1]))
        --nameEnd;
    if (nameEnd == s)
        return 1;
    const std::string name(s, nameEnd);

    const char *v = separator + 1;
    while (IsBlank(*v))
        ++v;
    std::string value;
    if (*v == '"') {
        value = Unquote(v + 1);
    } else {
        const char *e = v + std::strlen(v);
        while (e > v && IsBlank(e[-1]))
            --e;
        // An unquoted value that is empty after trimming fails with 2 and changes nothing. A
        // quoted empty value is accepted.
        if (e == v)
            return 2;
        value.assign(v, e);
    }

    uint32_t newType = TAGOPT_STRING;
    bool prefixed = false;
    bool nullValue = false;
    // Only the prefix is compared. "BOOLEAN:x" becomes "true" only when x is "true" in any case,
    // and "false" otherwise. Without a colon the value stays "BOOLEAN", which a new boolean tag
    // refuses.
    if (value.compare(0, 7, "BOOLEAN") == 0) {
        newType = TAGOPT_BOOLEAN;
        prefixed = true;
        if (value.size() > 7 && value[7] == ':')
            value = strcasecmp(value.c_str() + 8, "true") == 0 ? "true" : "false";
    } else if (value.compare(0, 7, "POINTER") == 0) {
        newType = TAGOPT_POINTER;
        prefixed = true;
        // A POINTER prefix means storing a null value. For a defined string tag that null is
        // refused, while a new name becomes a pointer tag holding null.
        nullValue = true;
    }

    const tagopt_node *node = tagopt_find(handle, name.c_str());
    if (node != nullptr) {
        // A defined pointer tag is never set from a setup line, whatever the value says.
        if (node->type == TAGOPT_POINTER) {
            tagopt_set_error(handle, "tag '%s' holds a pointer and cannot be set from a setup file", name.c_str());
            return 1;
        }
        // For a defined tag the prefix changes only the value, never the type. "o = BOOLEAN:x"
        // stores "false" in the string tag o.
        const char *text = nullValue ? nullptr : value.c_str();
        if (node->type == TAGOPT_LIST)
            return tagopt_additem(handle, name.c_str(), text);
        return tagopt_put(handle, name.c_str(), text);
    }
    // An unknown name on a closed handle prints a warning to stderr and still counts as accepted.
    if ((handle->flags & TAGOPT_CLOSED) != 0) {
        std::fprintf(stderr, "\"%s\" not a valid option.  Please correct your setup file.\n", name.c_str());
        return 0;
    }
    if (!prefixed)
        return tagopt_put(handle, name.c_str(), value.c_str());
    // fresh points into the local name and value strings. tagopt_putnode copies its texts, so
    // these locals may end with the call.
    tagopt_node fresh;
    fresh.name = const_cast<char *>(name.c_str());
    fresh.value = nullValue ? nullptr : const_cast<char *>(value.c_str());
    fresh.type = newType;
    return tagopt_putnode(handle, &fresh, true);
}

// Lets the unique_ptr close the file on every return path.
struct FileCloser {
    void operator()(FILE *f) const noexcept { std::fclose(f); }
};

// Returns 2 when the handle, path or file is unusable. Otherwise it returns 0, or the number of
// the first failing line. Every line is applied regardless of earlier failures.
int Merge(tagopt_handle *handle, const char *path) {
    if (TreeOf(handle) == nullptr || path == nullptr)
        return 2;
    errno = 0;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "r"));
    if (!file)
        return 2;
    // fgets returns at most kMaxSetupLine characters at a time, so a longer line arrives in
    // pieces, each numbered as a line of its own.
    char line[kMaxSetupLine + 1];
    int number = 0;
    int firstFailed = 0;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        // The counter stops at INT_MAX instead of overflowing.
        if (number < INT_MAX)
            ++number;
        size_t n = std::strlen(line);
        // The newline is removed first and then a carriage return, so both "\n" and "\r\n" line
        // ends are stripped.
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r')
            line[--n] = '\0';
        if (tagopt_parse(line, handle) != 0 && firstFailed == 0)
            firstFailed = number;
    }
    return firstFailed;
}

} // namespace

int tagopt_rdcmd(tagopt_handle *handle, const char *text, unsigned flags) {
    // The 1 handed to TagoptGuard alongside the call is the same code ReadCommand gives for a null
    // handle.
    return TagoptGuard(handle, "tagopt_rdcmd", 1, [&] { return ReadCommand(handle, text, flags); });
}

int tagopt_parse(const char *line, tagopt_handle *handle) {
    // The 1 handed to TagoptGuard is the same code Parse gives for a null handle or line.
    return TagoptGuard(handle, "tagopt_parse", 1, [&] { return Parse(line, handle); });
}

extern "C" {

TAGOPT_API int tagopt_argv(tagopt_handle *handle, int argc, char **argv, unsigned flags) {
    // The -1 handed to TagoptGuard is the same code Argv gives for a null handle.
    return TagoptGuard(handle, "tagopt_argv", -1, [&] { return Argv(handle, argc, argv, flags); });
}

TAGOPT_API int tagopt_merge(tagopt_handle *handle, const char *path) {
    // The 2 handed to TagoptGuard is the same code Merge gives when it cannot read the file.
    return TagoptGuard(handle, "tagopt_merge", 2, [&] { return Merge(handle, path); });
}

} // extern "C"
