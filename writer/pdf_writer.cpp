// Serialization of the reading core's values in PDF syntax, and the object
// table. The file structure is in pdf_file.cpp, stream recompression in
// stream_recompress.cpp.
#include "pdf_writer.h"

#include "input_fetch.h"

#include <Array.h>
#include <Dict.h>
#include <Lexer.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "run_settings.h"
#include "work_pipeline.h"
#include "writer_internal.h"

//------------------------------------------------------------------------
// ObjectTable
//------------------------------------------------------------------------

ObjectTableEntry &ObjectTable::Get(int32_t num) { return entries_[num]; }

ObjectTableEntry *ObjectTable::Find(int32_t num) {
    auto it = entries_.find(num);
    return it == entries_.end() ? nullptr : &it->second;
}

const ObjectTableEntry *ObjectTable::Find(int32_t num) const {
    auto it = entries_.find(num);
    return it == entries_.end() ? nullptr : &it->second;
}

ObjectTableEntry &ObjectTable::Reset(int32_t num) {
    ObjectTableEntry &entry = entries_[num];
    entry = ObjectTableEntry();
    return entry;
}

//------------------------------------------------------------------------
// Dictionary helpers
//------------------------------------------------------------------------

namespace osselwriter {

void RemoveKeepingOrder(Dict *dict, const char *key) {
    if (!dict || !dict->hasKey(key)) {
        return;
    }
    // The reading core's own removal may move the last entry into the gap;
    // rebuild the dictionary so the other entries keep their order.
    std::vector<std::pair<std::string, Object>> kept;
    kept.reserve(static_cast<size_t>(dict->getLength()));
    for (int i = 0; i < dict->getLength(); ++i) {
        if (strcmp(dict->getKey(i), key) != 0) {
            kept.emplace_back(dict->getKey(i), dict->getValNF(i).copy());
        }
    }
    while (dict->getLength() > 0) {
        const std::string first = dict->getKey(0);
        dict->remove(first.c_str());
    }
    for (auto &entry : kept) {
        dict->add(entry.first.c_str(), std::move(entry.second));
    }
}

bool IntegerValue(const Object &value, int64_t *out) {
    if (value.isInt()) {
        *out = value.getInt();
        return true;
    }
    if (value.isInt64()) {
        *out = value.getInt64();
        return true;
    }
    return false;
}

} // namespace osselwriter

using namespace osselwriter;

//------------------------------------------------------------------------
// Construction
//------------------------------------------------------------------------

PDFWriter::PDFWriter(PDFDoc *doc, RunSettings *settings) : doc_(doc), settings_(settings) {
    // Before anyone plans objects from the input's table: a rebuild later
    // would add numbers that no plan covers.
    RepairInputTableIfDamaged();
}

PDFWriter::~PDFWriter() { CloseOutput(/*keep=*/false); }

int PDFWriter::FlateLevel() const { return settings_ ? settings_->recompressStreamsFlateLevel : 9; }

//------------------------------------------------------------------------
// Safe access to the input
//------------------------------------------------------------------------

Object PDFWriter::SafeFetch(int32_t num, int32_t gen, int recursion) {
    XRef *xref = doc_ ? doc_->getXRef() : nullptr;
    if (!EntryFetchable(xref, num, gen)) {
        return Object(objNull);
    }
    // An ordinary entry must also point at its own "num gen obj" header, or
    // the fetch would fail and rebuild the table.
    const XRefEntry *entry = xref->getEntry(num, false);
    if (entry->type == xrefEntryUncompressed && !ObjectHeaderAt(entry->offset, num, gen)) {
        return Object(objNull);
    }
    return xref->fetch(num, gen, recursion);
}

// Whether "num gen obj" starts at offset of the input, as the reading core
// requires; if it does not, fetching would make it rebuild its table.
bool PDFWriter::ObjectHeaderAt(int64_t offset, int32_t num, int32_t gen) {
    BaseStream *base = doc_->getBaseStream();
    if (!base || offset > INT64_MAX - base->getStart() - kHeaderProbe) {
        return false;
    }
    Stream *probe = base->makeSubStream(base->getStart() + offset, true, kHeaderProbe, Object(objNull));
    if (!probe) {
        return false;
    }
    unsigned char bytes[kHeaderProbe];
    probe->reset();
    const int got = probe->doGetChars(static_cast<int>(kHeaderProbe), bytes);
    probe->close();
    delete probe;
    if (got <= 0) {
        return false;
    }
    const size_t n = static_cast<size_t>(got);
    size_t pos = 0;
    auto isSpace = [](unsigned char c) {
        return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    };
    auto skipBlanks = [&]() {
        while (pos < n) {
            if (isSpace(bytes[pos])) {
                ++pos;
            } else if (bytes[pos] == '%') {
                while (pos < n && bytes[pos] != '\n' && bytes[pos] != '\r') {
                    ++pos;
                }
            } else {
                break;
            }
        }
    };
    auto readNumber = [&](int64_t *value) {
        const size_t first = pos;
        int64_t v = 0;
        while (pos < n && bytes[pos] >= '0' && bytes[pos] <= '9') {
            v = std::min<int64_t>(v * 10 + (bytes[pos] - '0'), INT64_C(1) << 40);
            ++pos;
        }
        *value = v;
        return pos > first;
    };
    int64_t foundNum = -1;
    int64_t foundGen = -1;
    skipBlanks();
    if (!readNumber(&foundNum) || foundNum != num) {
        return false;
    }
    skipBlanks();
    if (!readNumber(&foundGen) || foundGen != gen) {
        return false;
    }
    skipBlanks();
    return pos + 3 <= n && memcmp(bytes + pos, "obj", 3) == 0;
}

Object PDFWriter::Resolve(const Object &value) {
    if (value.isRef()) {
        const Ref ref = value.getRef();
        return SafeFetch(ref.num, ref.gen);
    }
    return value.copy();
}

bool PDFWriter::DeclaredLength(Dict *dict, int64_t *length) {
    return dict && IntegerValue(Resolve(dict->lookupNF("Length")), length);
}

//------------------------------------------------------------------------
// Values
//------------------------------------------------------------------------

void PDFWriter::WriteObject(const Object *value, int32_t objNum, int32_t objGen) {
    if (!value) {
        return;
    }
    // The reading core limits nesting when it parses; values built in memory
    // could still nest without end (or hold themselves).
    if (depth_ >= kMaxDepth) {
        WriteText("null");
        return;
    }
    ++depth_;
    const ObjType type = value->getType();
    switch (type) {
    case objBool:
        WriteText(value->getBool() ? "true" : "false");
        break;
    case objInt:
        Printf("%d", value->getInt());
        break;
    case objInt64:
        // Integers beyond 32 bits are kept as such, never dropped.
        Printf("%lld", value->getInt64());
        break;
    case objReal:
        WriteReal(value->getReal());
        break;
    case objString:
        WriteString(value->getString(), objNum, objGen);
        break;
    case objHexString:
        WriteString(value->getHexString(), objNum, objGen);
        break;
    case objName:
        WriteName(value->getName());
        break;
    case objNull:
        WriteText("null");
        break;
    case objArray:
        WriteArray(value->getArray(), objNum, objGen);
        break;
    case objDict:
        WriteDict(value->getDict(), objNum, objGen);
        break;
    case objStream:
        WriteStream(value->getStream(), objNum, objGen);
        break;
    case objRef:
        WriteRef(value->getRef());
        break;
    case objCmd:
    case objError:
        break;
    default:
        fprintf(stderr, "Unknown Object type (%d) in WriteObject!\n", static_cast<int>(type));
        break;
    }
    --depth_;
}

// Whether the reading core reads text as the number value. Its own reading
// of decimals is not always exact: "596.276" becomes a double one unit in
// the last place above the nearest one.
static bool CoreReadsBack(const char *text, size_t length, double value) {
    // The lexer owns the stream, not the bytes.
    Lexer lexer(nullptr, new MemStream(text, 0, static_cast<Goffset>(length), Object(objNull)));
    const Object number = lexer.getObj();
    return number.isNum() && number.getNum() == value;
}

void PDFWriter::WriteReal(double value) {
    // A value that is not a number has no PDF form; 0 is the harmless one.
    if (!std::isfinite(value)) {
        PutChar('0');
        return;
    }
    // The shortest plain decimal (no exponent, which PDF does not allow)
    // that reads back as the same double: geometry is kept exactly, and
    // whole numbers have no point ("612", "0.5", "-0.00001"). The largest
    // double needs 309 integer digits, the smallest about 330 fraction
    // digits.
    char text[512];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (r.ec != std::errc()) {
        PutChar('0');
        return;
    }
    const size_t length = static_cast<size_t>(r.ptr - text);
    // A value the reading core read inexactly from the input has a shorter
    // text that it reads back as the same double: the input's own text
    // ("596.276", not "596.2760000000001"). That text keeps the value for
    // the reading core and the written decimal for every exact reader.
    const char *point = static_cast<const char *>(memchr(text, '.', length));
    const int fraction = point ? static_cast<int>(text + length - point - 1) : 0;
    for (int digits = 1; digits < fraction; ++digits) {
        char shorter[512];
        const std::to_chars_result s =
            std::to_chars(shorter, shorter + sizeof shorter, value, std::chars_format::fixed, digits);
        if (s.ec != std::errc()) {
            break;
        }
        size_t n = static_cast<size_t>(s.ptr - shorter);
        while (n > 0 && shorter[n - 1] == '0') {
            --n;
        }
        if (n > 0 && shorter[n - 1] == '.') {
            --n;
        }
        if (CoreReadsBack(shorter, n, value)) {
            WriteBytes(shorter, n);
            return;
        }
    }
    WriteBytes(text, length);
}

void PDFWriter::WriteName(const char *name) {
    std::string text = "/";
    if (name) {
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
            const unsigned char c = *p;
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' ||
                               c == '_' || c == '.' || c == '-' || c == '+';
            if (plain) {
                text += static_cast<char>(c);
            } else {
                char hex[4];
                snprintf(hex, sizeof hex, "#%.2X", c);
                text += hex;
            }
        }
    }
    WriteBytes(text.data(), text.size());
}

// Characters a byte takes in a literal string: '(', ')' and '\\' are
// escaped with a backslash, control and high bytes as backslash and three
// octal digits, everything else stands as it is.
static size_t LiteralWidth(unsigned char c) {
    if (c == '(' || c == ')' || c == '\\') {
        return 2;
    }
    return (c < 0x20 || c >= 0x80) ? 4 : 1;
}

void PDFWriter::WriteString(const GooString *s, int32_t objNum, int32_t objGen) {
    static const char upperHex[] = "0123456789ABCDEF";
    static const char lowerHex[] = "0123456789abcdef";
    const size_t len = s ? static_cast<size_t>(s->getLength()) : 0;
    const unsigned char *bytes = s ? reinterpret_cast<const unsigned char *>(s->c_str()) : nullptr;
    std::string text;

    if (encrypting_ && objNum != encryptObjNum_) {
        // Each string is encrypted on its own (RC4 from a fresh cipher state
        // of its object, AES with its own IV). Only the Encrypt dictionary
        // (and the trailer, written unencrypted) keep their strings in clear.
        const std::string copy = EncryptString(bytes, len, objNum, objGen);
        text.reserve(2 * copy.size() + 2);
        text += '<';
        for (unsigned char c : copy) {
            text += upperHex[c >> 4];
            text += upperHex[c & 15];
        }
        text += '>';
        WriteBytes(text.data(), text.size());
        return;
    }

    // Both forms hold any bytes: take the shorter one (the literal form when
    // they are equal). Binary data is shorter in hexadecimal, text with an
    // odd NUL or line break in the literal form.
    size_t literal = 0;
    for (size_t i = 0; i < len; ++i) {
        literal += LiteralWidth(bytes[i]);
    }
    if (literal > 2 * len) {
        text.reserve(2 * len + 2);
        text += '<';
        for (size_t i = 0; i < len; ++i) {
            text += lowerHex[bytes[i] >> 4];
            text += lowerHex[bytes[i] & 15];
        }
        text += '>';
    } else {
        text.reserve(literal + 2);
        text += '(';
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = bytes[i];
            if (c == '(' || c == ')' || c == '\\') {
                text += '\\';
                text += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x80) {
                text += '\\';
                text += static_cast<char>('0' + (c >> 6));
                text += static_cast<char>('0' + ((c >> 3) & 7));
                text += static_cast<char>('0' + (c & 7));
            } else {
                text += static_cast<char>(c);
            }
        }
        text += ')';
    }
    WriteBytes(text.data(), text.size());
}

static bool NeedsBlankBefore(const Object &value) { return !value.isName() && !value.isArray() && !value.isDict(); }

// Whether a value kind has a text of its own. The reading core also hands
// out values that stand for nothing (none, error, end of file; a command
// never belongs in a value): where a value must stand, such as in an array
// or after a dictionary key, they are written as null so the syntax stays
// valid.
static bool HasText(ObjType type) {
    switch (type) {
    case objBool:
    case objInt:
    case objInt64:
    case objReal:
    case objString:
    case objHexString:
    case objName:
    case objNull:
    case objArray:
    case objDict:
    case objStream:
    case objRef:
        return true;
    default:
        return false;
    }
}

void PDFWriter::WriteValue(const Object &value, int32_t objNum, int32_t objGen) {
    if (HasText(value.getType())) {
        WriteObject(&value, objNum, objGen);
    } else {
        WriteText("null");
    }
}

void PDFWriter::WriteArray(Array *array, int32_t objNum, int32_t objGen) {
    PutChar('[');
    if (array) {
        for (int i = 0; i < array->getLength(); ++i) {
            const Object &element = array->getNF(i);
            if (i > 0 && NeedsBlankBefore(element)) {
                PutChar(' ');
            }
            WriteValue(element, objNum, objGen);
        }
    }
    PutChar(']');
}

// Signature and document timestamp dictionaries: readers take their
// Contents (the signature's bytes) as stored, never decrypted.
static bool IsSignatureDict(Dict *dict) {
    const Object &type = dict->lookupNF("Type");
    return type.isName("Sig") || type.isName("DocTimeStamp");
}

// Which entries of a dictionary have their key again later. Readers take
// the last of repeated keys (a damaged input may hold them); only that one
// is written, so that every reader finds the same value. Small
// dictionaries are scanned; larger ones go through a set.
class RepeatedKeys {
public:
    explicit RepeatedKeys(Dict *dict) : dict_(dict), n_(dict->getLength()) {
        if (n_ > kScanLimit) {
            later_.assign(static_cast<size_t>(n_), false);
            std::unordered_set<std::string_view> seen;
            for (int i = n_ - 1; i >= 0; --i) {
                later_[static_cast<size_t>(i)] = !seen.insert(dict->getKey(i)).second;
            }
        }
    }

    bool RepeatedLater(int i) const {
        if (n_ > kScanLimit) {
            return later_[static_cast<size_t>(i)];
        }
        const char *key = dict_->getKey(i);
        for (int j = i + 1; j < n_; ++j) {
            if (strcmp(dict_->getKey(j), key) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int kScanLimit = 16;
    Dict *dict_;
    int n_;
    std::vector<bool> later_;
};

void PDFWriter::WriteDict(Dict *dict, int32_t objNum, int32_t objGen) {
    const bool linePerEntry = FlateLevel() == 0;
    const bool signature = encrypting_ && dict && IsSignatureDict(dict);
    WriteText("<<");
    if (linePerEntry) {
        PutChar('\n');
    }
    if (dict) {
        const RepeatedKeys repeated(dict);
        for (int i = 0; i < dict->getLength(); ++i) {
            if (repeated.RepeatedLater(i)) {
                continue;
            }
            const char *key = dict->getKey(i);
            WriteName(key);
            const Object &value = dict->getValNF(i);
            if (NeedsBlankBefore(value)) {
                PutChar(' ');
            }
            if (signature && strcmp(key, "Contents") == 0) {
                encrypting_ = false;
                WriteValue(value, objNum, objGen);
                encrypting_ = true;
            } else {
                WriteValue(value, objNum, objGen);
            }
            if (linePerEntry) {
                PutChar('\n');
            }
        }
    }
    WriteText(">>");
}

void PDFWriter::WriteRef(Ref ref) {
    int num = ref.num;
    int gen = ref.gen;
    if (const ObjectTableEntry *entry = table_.Find(num); entry && entry->action == actionRedirect) {
        num = entry->redirectNum;
        gen = entry->redirectGen;
    }
    Printf("%d %d R", num, gen);
}

//------------------------------------------------------------------------
// Streams
//------------------------------------------------------------------------

void PDFWriter::SetStreamLength(Dict *dict, int64_t n) {
    if (!dict) {
        return;
    }
    const Object &length = dict->lookupNF("Length");
    if (length.isRef()) {
        // The length is now written directly, so its object is no longer
        // needed: free it (one already written stays in the file). Only an
        // object that holds a number is freed; a reference to anything else
        // is damage and must not cost the document that object.
        const Ref ref = length.getRef();
        Object target = SafeFetch(ref.num, ref.gen);
        if (ref.num != currentObject_ && (target.isInt() || target.isInt64() || target.isReal())) {
            table_.Reset(ref.num).action = actionFree;
        }
    }
    if (n >= INT32_MIN && n <= INT32_MAX) {
        dict->set("Length", Object(static_cast<int>(n)));
    } else {
        dict->set("Length", Object(static_cast<long long>(n)));
    }
}

static bool KnownFilter(const Object &name) {
    static const char *const known[] = {
        "ASCIIHexDecode", "AHx", "ASCII85Decode",   "A85",       "LZWDecode",      "LZW",
        "FlateDecode",    "Fl",  "RunLengthDecode", "RL",        "CCITTFaxDecode", "CCF",
        "DCTDecode",      "DCT", "JBIG2Decode",     "JPXDecode", "Crypt"};
    if (!name.isName()) {
        return false;
    }
    for (const char *k : known) {
        if (strcmp(name.getName(), k) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the stream's filters include JBIG2Decode. The reading core's
// JBIG2 decoder has no bound on what damaged data costs, so such streams
// outside images (where they draw nothing) are copied as stored.
bool PDFWriter::NamesJbig2(const Object &filter) {
    if (filter.isName()) {
        return filter.isName("JBIG2Decode");
    }
    if (filter.isArray()) {
        for (int i = 0; i < filter.arrayGetLength(); ++i) {
            if (Resolve(filter.arrayGetNF(i)).isName("JBIG2Decode")) {
                return true;
            }
        }
    }
    return false;
}

bool PDFWriter::FiltersDecodable(Dict *dict) {
    if (!dict) {
        return true;
    }
    Object filter = Resolve(dict->lookupNF("Filter"));
    if (filter.isNull()) {
        return true;
    }
    if (filter.isArray()) {
        Array *list = filter.getArray();
        for (int i = 0; i < list->getLength(); ++i) {
            if (!KnownFilter(Resolve(list->getNF(i)))) {
                return false;
            }
        }
        return true;
    }
    return KnownFilter(filter);
}

void PDFWriter::WriteStream(Stream *stream, int32_t objNum, int32_t objGen) {
    if (!stream) {
        return;
    }
    Dict *dict = stream->getDict();
    if (WriteStreamFromJob(stream, dict, objNum, objGen)) {
        return;
    }
    const int64_t proven = ProvenStreamLength(stream, dict);
    if (Recompressible(dict)) {
        std::unique_ptr<Stream> holder;
        Stream *source = RecompressSource(stream, dict, proven, &holder);
        if (source && WriteStreamRecompressed(source, dict, objNum, objGen)) {
            return;
        }
    }
    WriteStreamCopy(stream, dict, objNum, objGen, proven);
}

int64_t PDFWriter::ProvenStreamLength(Stream *stream, Dict *dict) {
    if (!doc_ || !dict || !doc_->getXRef() || !doc_->getBaseStream()) {
        return -1;
    }
    // Only streams read from the unencrypted input file: their stored bytes
    // are the file's bytes. (A decrypting layer could not be rebuilt over a
    // shorter extent here.)
    BaseStream *file = doc_->getBaseStream();
    BaseStream *base = stream->getBaseStream();
    if (doc_->getXRef()->isEncrypted() || !base || stream->getUndecodedStream() != base ||
        (file->getKind() != strFile && file->getKind() != strCachedFile) || base->getKind() != file->getKind()) {
        return -1;
    }
    int64_t declared = -1;
    if (!IntegerValue(Resolve(dict->lookupNF("Length")), &declared)) {
        return -1;
    }
    const int64_t start = base->getStart();
    const int64_t given = base->getLength();
    if (declared < 0 || start < 0 || declared >= given || !EndstreamAt(start + declared)) {
        return -1;
    }
    return declared;
}

bool PDFWriter::EndstreamAt(int64_t pos) {
    BaseStream *file = doc_->getBaseStream();
    if (pos < 0 || pos > INT64_MAX - kEndstreamProbe) {
        return false;
    }
    std::unique_ptr<Stream> probe(file->makeSubStream(pos, true, kEndstreamProbe, Object(objNull)));
    if (!probe) {
        return false;
    }
    unsigned char bytes[kEndstreamProbe];
    probe->reset();
    const int got = probe->doGetChars(static_cast<int>(kEndstreamProbe), bytes);
    probe->close();
    if (got <= 0) {
        return false;
    }
    const size_t n = static_cast<size_t>(got);
    size_t i = 0;
    while (i < n && (bytes[i] == 0 || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\f' || bytes[i] == '\r' ||
                     bytes[i] == ' ')) {
        ++i;
    }
    static const char marker[] = "endstream";
    const size_t markerLen = sizeof marker - 1;
    return n - i >= markerLen && memcmp(bytes + i, marker, markerLen) == 0;
}

void PDFWriter::WriteStreamCopy(Stream *stream, Dict *dict, int32_t objNum, int32_t objGen, int64_t limit) {
    // The bytes as stored (after decryption of an encrypted input, before
    // any filter); the bytes delivered, not the declared Length, decide.
    std::vector<unsigned char> data;
    Stream *raw = stream->getUndecodedStream();
    if (raw) {
        int64_t declared = 0;
        if (dict) {
            Object length = Resolve(dict->lookupNF("Length"));
            if (!IntegerValue(length, &declared)) {
                declared = 0;
            }
        }
        // The declared Length only sizes the first buffer, and it comes from
        // the file: bound it.
        if (declared > 0) {
            data.reserve(static_cast<size_t>(std::min<int64_t>(declared, kMaxInitialCopyBuffer)));
        }
        raw->reset();
        unsigned char block[kCopyBlock];
        for (;;) {
            size_t want = sizeof block;
            if (limit >= 0) {
                const uint64_t left = static_cast<uint64_t>(limit) - data.size();
                want = static_cast<size_t>(std::min<uint64_t>(want, left));
                if (want == 0) {
                    break;
                }
            }
            const int got = raw->doGetChars(static_cast<int>(want), block);
            if (got <= 0) {
                break;
            }
            data.insert(data.end(), block, block + got);
        }
        raw->close();
    }

    SetStreamLength(dict, static_cast<int64_t>(EncryptedLength(data.size())));
    WriteDict(dict, objNum, objGen);
    Printf("%cstream%c", '\n', '\n');
    if (encrypting_) {
        BeginStreamCipher(objNum, objGen);
        WriteStreamCipher(data.data(), data.size());
        EndStreamCipher();
    } else {
        WriteBytes(data.data(), data.size());
    }
    WriteText("endstream");
}

void PDFWriter::BeginStreamData(int32_t objNum, int32_t objGen) {
    streamExtra_ = 0;
    if (encrypting_) {
        BeginStreamCipher(objNum, objGen);
    }
}

void PDFWriter::StreamData(unsigned char *bytes, size_t length) {
    if (!bytes || length == 0) {
        return;
    }
    if (encrypting_) {
        WriteStreamCipher(bytes, length);
    } else {
        WriteBytes(bytes, length);
    }
}

int64_t PDFWriter::EndStreamData() { return encrypting_ ? EndStreamCipher() : 0; }
