#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace osselbatch {

bool IsDone(const JournalEntry &e) { return e.status == kStatusOptimized || e.status == kStatusCopied; }

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t Utf8Length(const std::string &s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

void AppendUtf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A small reader for the flat objects this file writes: texts, numbers,
// true, false and null as values. Keeps numbers as their text.
class FlatObjectReader {
public:
    explicit FlatObjectReader(const std::string &s) : s_(s) {}

    bool Read(std::map<std::string, std::string> *fields) {
        Space();
        if (!Take('{'))
            return false;
        Space();
        if (Take('}'))
            return End();
        for (;;) {
            std::string key, value;
            Space();
            if (!String(&key))
                return false;
            Space();
            if (!Take(':'))
                return false;
            Space();
            if (Peek() == '"') {
                if (!String(&value))
                    return false;
            } else if (!Scalar(&value)) {
                return false;
            }
            (*fields)[key] = value;
            Space();
            if (Take('}'))
                return End();
            if (!Take(','))
                return false;
        }
    }

private:
    char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c || pos_ >= s_.size())
            return false;
        ++pos_;
        return true;
    }
    void Space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    bool End() {
        Space();
        return pos_ == s_.size();
    }
    bool Hex4(uint32_t *v) {
        if (pos_ + 4 > s_.size())
            return false;
        uint32_t r = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            r <<= 4;
            if (c >= '0' && c <= '9')
                r |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                r |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                r |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        *v = r;
        return true;
    }
    bool String(std::string *out) {
        if (!Take('"'))
            return false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (pos_ >= s_.size())
                return false;
            const char e = s_[pos_++];
            switch (e) {
            case '"':
                out->push_back('"');
                break;
            case '\\':
                out->push_back('\\');
                break;
            case '/':
                out->push_back('/');
                break;
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                uint32_t cp;
                if (!Hex4(&cp))
                    return false;
                if (cp >= 0xDC80 && cp <= 0xDCFF) {
                    out->push_back(static_cast<char>(cp - 0xDC00)); // a raw byte
                } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t lo;
                    if (!Take('\\') || !Take('u') || !Hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF)
                        return false;
                    AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                } else {
                    AppendUtf8(out, cp);
                }
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool Scalar(std::string *out) {
        const size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '}' && s_[pos_] != ' ')
            ++pos_;
        *out = s_.substr(start, pos_ - start);
        return !out->empty();
    }

    const std::string &s_;
    size_t pos_ = 0;
};

template <typename T>
bool NumberOf(const std::map<std::string, std::string> &f, const char *key, T *out) {
    auto it = f.find(key);
    if (it == f.end())
        return false;
    const std::string &t = it->second;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
    return ec == std::errc() && p == t.data() + t.size();
}

std::string FormatSeconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

} // namespace

std::string JsonString(const std::string &bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const size_t n = Utf8Length(bytes, i);
        char buf[8];
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\udc%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out += "\"";
    return out;
}

std::string ToJson(const JournalEntry &e) {
    return "{\"input\":" + JsonString(e.input) + ",\"status\":" + JsonString(e.status) +
           ",\"exit\":" + std::to_string(e.exit) + ",\"bytes_in\":" + std::to_string(e.bytesIn) +
           ",\"bytes_out\":" + std::to_string(e.bytesOut) + ",\"seconds\":" + FormatSeconds(e.seconds) +
           ",\"options\":" + JsonString(e.options) + ",\"message\":" + JsonString(e.message) + "}";
}

std::optional<JournalEntry> ParseJournalLine(const std::string &line) {
    std::map<std::string, std::string> f;
    if (!FlatObjectReader(line).Read(&f)) {
        return std::nullopt;
    }
    JournalEntry e;
    if (!f.count("input") || !f.count("status") || !NumberOf(f, "exit", &e.exit) ||
        !NumberOf(f, "bytes_in", &e.bytesIn) || !NumberOf(f, "bytes_out", &e.bytesOut) ||
        !NumberOf(f, "seconds", &e.seconds)) {
        return std::nullopt;
    }
    e.input = f["input"];
    e.status = f["status"];
    e.options = f["options"];
    e.message = f["message"];
    return e;
}

std::vector<JournalEntry> ReadJournal(const std::string &path, std::vector<std::string> *raw) {
    std::vector<JournalEntry> entries;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (auto e = ParseJournalLine(line)) {
            entries.push_back(std::move(*e));
            if (raw)
                raw->push_back(line);
        }
    }
    return entries;
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool JournalWriter::Open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return false;
    // A torn last line (power lost mid-write) must not glue itself to the
    // next entry: start on a fresh line when the file does not end in one.
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size > 0) {
        char last = '\n';
        const int rd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (rd >= 0) {
            if (::pread(rd, &last, 1, size - 1) != 1)
                last = '\n';
            ::close(rd);
        }
        if (last != '\n' && ::write(fd_, "\n", 1) != 1)
            return false;
    }
    return true;
}

bool JournalWriter::Append(const JournalEntry &e) {
    if (fd_ < 0)
        return false;
    const std::string line = ToJson(e) + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd_, line.data() + done, line.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return ::fsync(fd_) == 0 || errno == EINVAL;
}

} // namespace osselbatch
