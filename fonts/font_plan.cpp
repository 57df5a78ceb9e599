/*
 * Plans font subsetting by writing decisions into the writer's ObjectTable, without touching the
 * input document. PlanFontSubsets collects glyph usage, marks programs whose use cannot be known,
 * merges programs with equal decoded bytes by redirecting one object to another, then subsets each
 * remaining program and tags the fonts that use it. Planned, Writable and Store read and replace
 * table entries, so an object stored earlier (such as a shared descriptor) is edited in its stored
 * form rather than from the input again.
 */
#include "font_plan.h"

#include <Object.h> // Poppler; must come before Array.h, Dict.h, Stream.h
#include <Array.h>
#include <Dict.h>
#include <GfxFont.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <goo/gmem.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "font_inventory.h"
#include "font_subset.h"
#include "glyph_usage.h"
#include "pdf_writer.h"
#include "run_report.h"

namespace {

// A memory stream that owns its bytes (they live as long as the stream in
// the writer's plan).
struct OwnedBytes {
    std::string bytes;
};
// OwnedBytes is listed as the first base, so its string is built before MemStream is given a
// pointer to it. Base order, not the order of the initializer list, decides this.
class OwnedMemStream : private OwnedBytes, public MemStream {
public:
    OwnedMemStream(std::string data, Object &&dict)
        : OwnedBytes{std::move(data)}, MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), std::move(dict)) {
    }
};

// Font programs beyond this many decoded bytes stay as they are (no real
// font comes near it; a stream that decodes without end does).
constexpr size_t kMaxProgramBytes = 64u << 20;

// The decoded bytes of a stream; nothing when it decodes to more than
// kMaxProgramBytes.
std::optional<std::string> DecodedBytes(Stream *stream) {
    std::string out;
    if (!stream)
        return std::nullopt;
    stream->reset();
    char buffer[8192];
    int n;
    // Reads in 8192-byte chunks until doGetChars returns 0.
    while ((n = stream->doGetChars(sizeof buffer, reinterpret_cast<unsigned char *>(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
        // The size is checked after each chunk, so at most kMaxProgramBytes (64 MiB) plus one
        // chunk is held before giving up.
        if (out.size() > kMaxProgramBytes) {
            stream->close();
            return std::nullopt;
        }
    }
    stream->close();
    return out;
}

// A text for comparing two values; references compare by number.
void Signature(const Object &o, std::string &out, int depth) {
    // Past depth 8 the value is written as "?", which bounds the work on deeply nested or cyclic
    // values.
    if (depth > 8) {
        out += "?";
        return;
    }
    switch (o.getType()) {
    case objBool:
        out += o.getBool() ? "T" : "F";
        break;
    case objInt:
        out += "i" + std::to_string(o.getInt());
        break;
    case objInt64:
        out += "i" + std::to_string(o.getInt64());
        break;
    case objReal:
        out += "r" + std::to_string(o.getReal());
        break;
    case objString:
        // The length prefix keeps a string from running into the text that follows. Example: "a b"
        // gives "s3:a b".
        out += "s" + std::to_string(o.getString()->getLength()) + ":" + o.getString()->toStr();
        break;
    case objName:
        out += "/" + std::string(o.getName());
        break;
    case objNull:
        out += "n";
        break;
    case objRef:
        out += "R" + std::to_string(o.getRefNum()) + "." + std::to_string(o.getRefGen());
        break;
    case objArray:
        out += "[";
        for (int i = 0; i < o.arrayGetLength(); ++i)
            Signature(o.arrayGetNF(i), out, depth + 1), out += " ";
        out += "]";
        break;
    case objDict:
        out += "<<";
        for (int i = 0; i < o.dictGetLength(); ++i) {
            out += std::string("/") + o.dictGetKey(i) + " ";
            Signature(o.dictGetValNF(i), out, depth + 1);
            out += " ";
        }
        out += ">>";
        break;
    default:
        out += "?";
        break;
    }
}

// The dictionary of a font file stream without the entries that describe
// its encoding in the file.
std::string StreamDictSignature(Dict *dict) {
    // Keys go through a std::map, so entry order in the file does not change the text. Length,
    // Filter, DecodeParms and DL are left out because programs are compared by their decoded
    // bytes.
    std::map<std::string, std::string> entries;
    for (int i = 0; i < dict->getLength(); ++i) {
        const char *key = dict->getKey(i);
        if (!std::strcmp(key, "Length") || !std::strcmp(key, "Filter") || !std::strcmp(key, "DecodeParms") ||
            !std::strcmp(key, "DL"))
            continue;
        std::string v;
        Signature(dict->getValNF(i), v, 0);
        entries[key] = v;
    }
    std::string out;
    for (const auto &[k, v] : entries)
        out += "/" + k + " " + v + "\n";
    return out;
}

struct Program {
    Ref ref;
    std::string bytes;
    std::string dictSignature;
};

const char *KindName(int fontType) {
    switch (fontType) {
    case fontTrueType:
        return "TrueType";
    case fontCIDType2:
        return "CID TrueType";
    case fontTrueTypeOT:
    case fontType1COT:
    case fontCIDType0COT:
    case fontCIDType2OT:
        return "OpenType";
    case fontType1C:
        return "CFF";
    case fontCIDType0C:
        return "CID CFF";
    case fontType1:
        return "Type 1";
    case fontCIDType0:
        return "CID Type 1";
    default:
        return "unknown";
    }
}

// Type 1 and CID Type 1 have no kind here, so their programs are kept whole.
std::optional<FontProgramKind> SubsetKind(int fontType) {
    switch (fontType) {
    case fontTrueType:
    case fontCIDType2:
        return FontProgramKind::kTrueType;
    case fontTrueTypeOT:
    case fontType1COT:
    case fontCIDType0COT:
    case fontCIDType2OT:
        return FontProgramKind::kOpenType;
    case fontType1C:
    case fontCIDType0C:
        return FontProgramKind::kBareCff;
    default:
        return std::nullopt;
    }
}

// The object as the plan will write it: a stored replacement, or the input's.
Object Planned(XRef *xref, ObjectTable &table, Ref ref) {
    // Returns a copy of a stored replacement when there is one, so that a later edit builds on an
    // earlier one.
    ObjectTableEntry *e = table.Find(ref.num);
    if (e && e->action == actionStored)
        return e->object.copy();
    return xref->fetch(ref);
}

// Only objects with no entry, or with a copy or stored entry, may be replaced. A redirected or
// otherwise handled object is left alone.
bool Writable(ObjectTable &table, Ref ref) {
    ObjectTableEntry *e = table.Find(ref.num);
    return !e || e->action == actionCopy || e->action == actionStored;
}

void Store(ObjectTable &table, Ref ref, Object &&obj) {
    ObjectTableEntry &e = table.Get(ref.num);
    // The generation is set along with the action, so the entry matches the reference it replaces.
    e.gen = ref.gen;
    e.action = actionStored;
    e.object = std::move(obj);
}

bool HasSubsetTag(const char *name) {
    // A subset tag is six capital letters and a '+', as in "ABCDEF+Helvetica". The length check
    // makes name[6] readable.
    if (std::strlen(name) < 7 || name[6] != '+')
        return false;
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z')
            return false;
    return true;
}

// Puts tag in front of the name under key in dict when it has none.
void TagName(Dict *dict, const char *key, const std::string &tag) {
    Object name = dict->lookup(key);
    if (!name.isName() || HasSubsetTag(name.getName()))
        return;
    const std::string tagged = tag + "+" + name.getName();
    dict->set(key, Object(objName, tagged.c_str()));
}

// Tags the descriptor (indirect only) and returns whether it changed.
void TagDescriptor(XRef *xref, ObjectTable &table, const Object &descriptorRaw, const std::string &tag) {
    if (!descriptorRaw.isRef() || !Writable(table, descriptorRaw.getRef()))
        return;
    Object descriptor = Planned(xref, table, descriptorRaw.getRef());
    if (!descriptor.isDict())
        return;
    // The dictionary is copied so that the edit goes into the table and not into the input's
    // object.
    Object copy(descriptor.getDict()->copy(xref));
    TagName(copy.getDict(), "FontName", tag);
    Store(table, descriptorRaw.getRef(), std::move(copy));
}

// Gives the font dictionary fontRef (and its descendant and descriptors) the
// subset tag on /BaseFont and /FontName where they have none.
void TagFont(XRef *xref, ObjectTable &table, Ref fontRef, const std::string &tag) {
    if (!Writable(table, fontRef))
        return;
    Object font = Planned(xref, table, fontRef);
    if (!font.isDict())
        return;
    Object base = font.dictLookup("BaseFont");
    // A font whose /BaseFont is already tagged is left as it is, descriptors included.
    if (base.isName() && HasSubsetTag(base.getName()))
        return;
    Object copy(font.getDict()->copy(xref));
    Dict *dict = copy.getDict();
    TagName(dict, "BaseFont", tag);
    Object subtype = dict->lookup("Subtype");
    if (subtype.isName("Type0")) {
        Object descendants = dict->lookup("DescendantFonts");
        // Only the first descendant is tagged, along with its descriptor.
        if (descendants.isArray() && descendants.arrayGetLength() >= 1) {
            const Object &raw = descendants.arrayGetNF(0);
            if (raw.isRef() && Writable(table, raw.getRef())) {
                Object d = Planned(xref, table, raw.getRef());
                if (d.isDict()) {
                    Object dcopy(d.getDict()->copy(xref));
                    TagName(dcopy.getDict(), "BaseFont", tag);
                    TagDescriptor(xref, table, dcopy.getDict()->lookupNF("FontDescriptor"), tag);
                    Store(table, raw.getRef(), std::move(dcopy));
                }
            }
        }
    } else {
        TagDescriptor(xref, table, dict->lookupNF("FontDescriptor"), tag);
    }
    Store(table, fontRef, std::move(copy));
}

// The new font file stream: the old dictionary without its filters, with
// the subset's length (and /Length1 for TrueType programs).
Object SubsetStream(XRef *xref, Dict *old, std::string bytes) {
    // Filters are removed because the new bytes are stored unencoded. /Length1 is updated only for
    // programs that already carry it.
    Dict *dict = old->copy(xref);
    dict->remove("Filter");
    dict->remove("DecodeParms");
    dict->remove("DL");
    const int length = static_cast<int>(bytes.size());
    dict->set("Length", Object(length));
    if (dict->hasKey("Length1"))
        dict->set("Length1", Object(length));
    Stream *stream = new OwnedMemStream(std::move(bytes), Object(dict));
    return Object(stream);
}

} // namespace

// The same name and glyph set always give the same tag. Each glyph id is mixed as four bytes, low
// byte first. The six letters are the hash's base-26 digits, lowest first.
std::string SubsetTag(const std::string &fontName, const std::set<uint32_t> &glyphs) {
    // FNV-1a over the name and the glyph ids.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (char c : fontName)
        mix(static_cast<uint8_t>(c));
    for (uint32_t g : glyphs)
        for (int s = 0; s < 32; s += 8)
            mix(static_cast<uint8_t>(g >> s));
    std::string tag(6, 'A');
    for (char &c : tag) {
        c = static_cast<char>('A' + h % 26);
        h /= 26;
    }
    return tag;
}

void PlanFontSubsets(PDFDoc *doc, ObjectTable &table, RunReport *report,
                     const std::function<void(const std::string &)> &message) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    if (!xref)
        return;
    GlyphUsage usage;
    // Glyph usage comes first. Its per-program entries are then filled in, or marked as unknown,
    // by the inventory passes below.
    CollectGlyphUsage(doc, usage);

    // A font in the resources the interpreter ran through and never selected
    // draws nothing; one outside them may be drawn by content that was not
    // interpreted, so its programs stay whole.
    const std::set<Ref> interpreted = FontsOfInterpretedResources(doc);
    for (const FontRecord &f : ListIndirectFonts(xref)) {
        for (size_t i = 0; i < f.programs.size(); ++i) {
            // operator[] also creates entries for programs no content drew, with no glyphs and
            // fontType 0.
            ProgramUsage &u = usage.programs[f.programs[i]];
            if (u.fontName.empty())
                u.fontName = f.name;
            if (u.kind.empty())
                u.kind = f.kinds[i];
            // Only the first reason is kept. A program is marked when this font dictionary is
            // neither among those that used it nor in the interpreted resources.
            if (!u.fontDicts.count(f.dict) && !interpreted.count(f.dict) && u.unknownReason.empty())
                u.unknownReason = "font " + std::to_string(f.dict.num) + " is outside the content interpreted";
        }
    }
    for (const Ref &p : FormFontPrograms(doc)) {
        ProgramUsage &u = usage.programs[p];
        // This overwrites any earlier reason, because form filling may type any glyph.
        u.unknownReason = "a form field may type with it";
    }

    // Identical programs (equal decoded bytes and dictionaries) become one.
    // Candidates meet by dictionary, length and hash; the bytes are compared
    // before a merge, so only one program is held in memory at a time.
    std::map<std::string, std::vector<Ref>> candidates;
    std::map<Ref, Ref> mergedInto;
    std::map<Ref, int64_t> decodedSize;
    for (auto &[ref, u] : usage.programs) {
        ObjectTableEntry *e = table.Find(ref.num);
        // Only programs the table still copies unchanged take part in merging.
        if (e && e->action != actionCopy)
            continue;
        Object stream = xref->fetch(ref);
        if (!stream.isStream())
            continue;
        std::optional<std::string> bytes = DecodedBytes(stream.getStream());
        if (!bytes)
            continue;
        decodedSize[ref] = static_cast<int64_t>(bytes->size());
        // The key joins the dictionary signature, the size and the hash. Equal keys only make
        // programs candidates; hash collisions are ruled out by the byte compare below.
        const std::string key = StreamDictSignature(stream.streamGetDict()) + '\0' + std::to_string(bytes->size()) +
                                ':' + std::to_string(std::hash<std::string>{}(*bytes));
        std::vector<Ref> &same = candidates[key];
        // Each earlier candidate is decoded again for the compare, so only two programs are held
        // at a time.
        for (const Ref &other : same) {
            Object o = xref->fetch(other);
            std::optional<std::string> otherBytes = o.isStream() ? DecodedBytes(o.getStream()) : std::nullopt;
            if (otherBytes && *otherBytes == *bytes) {
                // The first equal program wins. Only programs that were not merged are pushed into
                // same, so a redirect always points to a program that is itself kept.
                mergedInto[ref] = other;
                break;
            }
        }
        if (!mergedInto.count(ref))
            same.push_back(ref);
    }
    // The kept program takes the union of glyphs and font dictionaries, so its subset covers every
    // font that used either program. A reason to keep it whole carries over.
    for (const auto &[from, to] : mergedInto) {
        ProgramUsage &src = usage.programs[from];
        ProgramUsage &dst = usage.programs[to];
        dst.glyphs.insert(src.glyphs.begin(), src.glyphs.end());
        dst.fontDicts.insert(src.fontDicts.begin(), src.fontDicts.end());
        if (dst.unknownReason.empty())
            dst.unknownReason = src.unknownReason;
        if (dst.fontType == 0)
            dst.fontType = src.fontType;
        dst.simpleUse = dst.simpleUse || src.simpleUse;
        // The redirect entry makes the writer point references to from at to.
        ObjectTableEntry &e = table.Get(from.num);
        e.gen = from.gen;
        e.action = actionRedirect;
        e.redirectNum = to.num;
        e.redirectGen = to.gen;
        if (report) {
            FontReport &r = report->Font(from.num);
            r.name = src.fontName;
            r.kind = src.kind.empty() ? KindName(src.fontType) : src.kind;
            r.decision = "merged";
            r.mergedInto = to.num;
            r.oldBytes = decodedSize[from];
        }
    }

    for (auto &entry : usage.programs) {
        // Plain references rather than structured bindings: the lambda
        // below captures them.
        const auto &ref = entry.first;
        auto &u = entry.second;
        if (mergedInto.count(ref))
            continue;
        FontReport scratch;
        // scratch lets the code fill in r the same way when there is no report.
        FontReport &r = report ? report->Font(ref.num) : scratch;
        r.name = u.fontName;
        // The kind comes from the font type when content drew the program, otherwise from the
        // inventory's kind text.
        r.kind = u.fontType != 0 || u.kind.empty() ? KindName(u.fontType) : u.kind;
        auto keep = [&](const std::string &reason) {
            r.decision = "kept whole";
            r.reason = reason;
            if (message)
                message("Keeping font program " + std::to_string(ref.num) + " (" + u.fontName + ") whole: " + reason +
                        "\n");
        };
        ObjectTableEntry *e = table.Find(ref.num);
        if (e && e->action != actionCopy) {
            keep("another step already handles its object");
            continue;
        }
        Object stream = xref->fetch(ref);
        if (!stream.isStream()) {
            keep("it is not a stream");
            continue;
        }
        std::optional<std::string> bytes = DecodedBytes(stream.getStream());
        if (!bytes) {
            keep("its stream cannot be decoded or is too large");
            continue;
        }
        r.oldBytes = static_cast<int64_t>(bytes->size());
        // The decoded size is recorded before this check, so programs kept for an unknown use
        // still report their size.
        if (!u.unknownReason.empty()) {
            keep(u.unknownReason);
            continue;
        }
        // A program no content draws is known by its font file key only.
        std::optional<FontProgramKind> kind = SubsetKind(u.fontType);
        // Without a font type, the inventory's kind decides. "Type 1" and "OpenType" from
        // /FontFile3 are treated as described, and Type 1 gets no kind.
        if (u.fontType == 0) {
            if (u.kind == "TrueType")
                kind = FontProgramKind::kTrueType;
            else if (u.kind == "OpenType")
                kind = FontProgramKind::kOpenType;
            else if (u.kind == "CFF" || u.kind == "CID CFF")
                kind = FontProgramKind::kBareCff;
        }
        if (!kind) {
            keep(r.kind + " programs are not subset");
            continue;
        }
        FontSubsetRequest request;
        request.kind = *kind;
        // The cmap is kept when no font type is known, or when a simple font uses the program.
        request.keepCmap = u.fontType == 0 || u.simpleUse;
        request.program = std::move(*bytes);
        request.glyphs = u.glyphs;
        std::optional<std::string> subset = SubsetFontProgram(request);
        if (!subset) {
            keep("the subsetter refused the program");
            continue;
        }
        // A subset that is not smaller leaves the original in place.
        if (subset->size() >= request.program.size()) {
            keep("the subset is not smaller");
            continue;
        }
        r.decision = "subset";
        r.newBytes = static_cast<int64_t>(subset->size());
        Store(table, ref, SubsetStream(xref, stream.streamGetDict(), std::move(*subset)));
        // Every font dictionary using the program gets the same tag, built from its name and glyph
        // set.
        const std::string tag = SubsetTag(u.fontName, u.glyphs);
        for (const Ref &font : u.fontDicts)
            TagFont(xref, table, font, tag);
    }
}
