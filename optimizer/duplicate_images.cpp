#include "duplicate_images.h"

#include <Array.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_survey.h"
#include "input_fetch.h"
#include "run_settings.h"
#include "run_report.h"
#include "same_value.h"

namespace {

constexpr int kReadBlock = 1024;
// Decoded bytes of a group's first image kept in memory for the byte
// comparison; a larger image is decoded again for each comparison instead.
constexpr size_t kMaxKeptBytes = size_t(64) << 20;
// Nesting depth beyond which two values are taken as different.
constexpr int kMaxCompareDepth = 32;

Object Resolve(XRef *xref, const Object &v) {
    if (v.isRef())
        return FetchInUse(xref, v.getRefNum(), v.getRefGen());
    return v.copy();
}

bool IntegerOf(const Object &v, int64_t *out) {
    if (v.isInt()) {
        *out = v.getInt();
        return true;
    }
    if (v.isInt64()) {
        *out = v.getInt64();
        return true;
    }
    return false;
}

// Reads the stream's decoded data once, in blocks, handing every block to
// sink.
template <class Sink>
void ReadBlocks(Stream *stream, Sink &&sink) {
    unsigned char block[kReadBlock];
    stream->reset();
    for (;;) {
        const int n = stream->doGetChars(kReadBlock, block);
        if (n <= 0)
            break;
        sink(block, static_cast<size_t>(n));
    }
    stream->close();
}

// Reads up to n decoded bytes; fewer only at the end of the data.
size_t ReadFull(Stream *stream, unsigned char *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const int m = stream->doGetChars(static_cast<int>(n - got), out + got);
        if (m <= 0)
            break;
        got += static_cast<size_t>(m);
    }
    return got;
}

// Whether two values agree after references are followed. Streams and
// dictionaries reached through different references count as different:
// they are separate resources (ICC profiles, palettes, optional content
// groups) even when they read alike.
bool SameValue(XRef *xref, const Object &a, const Object &b, int depth) {
    if (depth > kMaxCompareDepth)
        return false;
    if (a.isRef() && b.isRef() && a.getRef() == b.getRef())
        return true;
    Object va = Resolve(xref, a);
    Object vb = Resolve(xref, b);
    if (va.isStream() || vb.isStream())
        return false;
    if ((a.isRef() || b.isRef()) && (va.isDict() || vb.isDict()))
        return false;
    return SameDirectValue(va, vb, depth,
                           [xref](const Object &x, const Object &y, int d) { return SameValue(xref, x, y, d); });
}

// The data compared for an image: its decoded samples, except for JBIG2
// images, whose coded data (every earlier filter undone) is compared: the
// reading core's JBIG2 decoder has no bound on what damaged data costs, and
// equal coded data with equal decode parameters is the same picture.
Stream *ComparedData(Stream *s) { return s->getKind() == strJBIG2 && s->getNextStream() ? s->getNextStream() : s; }

// Whether two image streams hold the same coded data under the same filters
// and decode parameters, which decode to the same samples: then neither
// needs decoding. Encrypted data is not compared this way: each object's
// data is encrypted with a key of its own.
bool SameCodedData(XRef *xref, Stream *a, Dict *da, Stream *b, Dict *db) {
    static const char *const kCodingKeys[] = {"Filter", "F", "DecodeParms", "DP", "FFilter", "FDecodeParms"};
    if (xref->isEncrypted())
        return false;
    for (const char *key : kCodingKeys)
        if (!SameValue(xref, da->lookupNF(key), db->lookupNF(key), 0))
            return false;
    return SameStreamData(a->getUndecodedStream(), b->getUndecodedStream());
}

struct Candidate {
    int32_t num = 0;
    int32_t gen = 0;
    bool read = false; // its data was read (or found equal undecoded)
    std::string key;
};

// Redirects the duplicate r to first, with the report's notes and the
// verbose message. Returns the message's answer, else answer unchanged.
int32_t Redirect(ObjectTable &table, const RunSettings *settings, const Candidate &first, const Candidate &r,
                 int32_t answer) {
    ObjectTableEntry &entry = table.Get(r.num);
    entry.action = actionRedirect;
    entry.redirectNum = first.num;
    entry.redirectGen = first.gen;
    if (settings->report) {
        settings->report->Note("duplicates", r.num, "stored once as object " + std::to_string(first.num));
        ImageReport &image = settings->report->Image(r.num);
        image.decision = "merged";
        image.reason = "same image as object " + std::to_string(first.num);
    }
    if (OsselVerbose() && settings->callbacks) {
        char text[96];
        std::snprintf(text, sizeof text, "Removing duplicate image obj %d (dup of %d)\n", r.num, first.num);
        answer = ReportMessage(settings, text);
    }
    return answer;
}

// Compares the group's first image with every other one and redirects the
// duplicates. Returns the latest answer to the verbose message (0 without).
int32_t ResolveGroup(XRef *xref, ObjectTable &table, const RunSettings *settings, Candidate *group, size_t count) {
    Candidate &first = group[0];
    Object firstObj = FetchInUse(xref, first.num, first.gen);
    if (!firstObj.isStream())
        return 0;
    Dict *firstDict = firstObj.streamGetDict();
    std::vector<unsigned char> firstBytes;
    bool firstKept = false;
    int32_t answer = 0;

    for (size_t k = 1; k < count; ++k) {
        Candidate &r = group[k];
        Object obj = FetchInUse(xref, r.num, r.gen);
        if (!obj.isStream())
            continue;
        // Dictionaries that draw differently are never merged; this needs no
        // decoding.
        if (!SameAppearance(xref, firstDict, obj.streamGetDict()))
            continue;
        const bool jbig2 = firstObj.getStream()->getKind() == strJBIG2;
        if (jbig2 != (obj.getStream()->getKind() == strJBIG2))
            continue;
        // JBIG2 data is compared coded: its global segments must be the same.
        Dict *dict = obj.streamGetDict();
        if (jbig2 && (!SameValue(xref, firstDict->lookupNF("DecodeParms"), dict->lookupNF("DecodeParms"), 0) ||
                      !SameValue(xref, firstDict->lookupNF("DP"), dict->lookupNF("DP"), 0)))
            continue;
        // Equal coded data needs no decoding (JBIG2 data is compared coded
        // anyway).
        if (SameCodedData(xref, firstObj.getStream(), firstDict, obj.getStream(), dict)) {
            r.read = true;
            answer = Redirect(table, settings, first, r, answer);
            continue;
        }
        if (!first.read) {
            firstKept = true;
            // Room for the samples up front: growing the buffer block by
            // block would copy it and touch fresh pages again and again.
            // (Four bytes a sample per pixel at most, unless the colour
            // space has more components; room never used costs nothing.)
            const ImageAttributes a = ReadImageAttributes(xref, firstDict);
            if (a.width > 0 && a.height > 0 && a.bitsPerComponent > 0) {
                const uint64_t bytesPerSample = (uint64_t(std::min<int64_t>(a.bitsPerComponent, 32)) + 7) / 8;
                const uint64_t pixels = uint64_t(std::min<int64_t>(a.width, 1 << 24)) *
                                        uint64_t(std::min<int64_t>(a.height, 1 << 24));
                firstBytes.reserve(static_cast<size_t>(std::min<uint64_t>(
                    kMaxKeptBytes, std::min<uint64_t>(pixels, kMaxKeptBytes) * 4 * bytesPerSample)));
            }
            ReadBlocks(ComparedData(firstObj.getStream()), [&](const unsigned char *block, size_t n) {
                if (!firstKept)
                    return;
                if (firstBytes.size() + n > kMaxKeptBytes) {
                    firstKept = false;
                    std::vector<unsigned char>().swap(firstBytes);
                    return;
                }
                firstBytes.insert(firstBytes.end(), block, block + n);
            });
            first.read = true;
        }
        if (r.read)
            continue; // cannot happen: every candidate is in one group only
        // One decoding of r gives the byte comparison: with the first
        // image's bytes in memory, or decoded again beside it.
        bool same = true;
        size_t at = 0;
        Stream *other = firstKept ? nullptr : ComparedData(firstObj.getStream());
        if (other)
            other->reset();
        ReadBlocks(ComparedData(obj.getStream()), [&](const unsigned char *block, size_t n) {
            if (!same)
                return;
            if (other) {
                unsigned char peer[kReadBlock];
                same = ReadFull(other, peer, n) == n && std::memcmp(peer, block, n) == 0;
            } else {
                same = at + n <= firstBytes.size() && std::memcmp(firstBytes.data() + at, block, n) == 0;
                at += n;
            }
        });
        if (other) {
            if (same)
                same = other->getChar() == EOF;
            other->close();
        } else if (same) {
            same = at == firstBytes.size();
        }
        r.read = true;
        if (!same)
            continue;
        answer = Redirect(table, settings, first, r, answer);
    }
    return answer;
}

} // namespace

ImageAttributes ReadImageAttributes(XRef *xref, Dict *dict) {
    ImageAttributes a;
    if (!dict)
        return a;
    auto integer = [&](const char *key, int64_t fallback) {
        int64_t v = fallback;
        return IntegerOf(Resolve(xref, dict->lookupNF(key)), &v) ? v : fallback;
    };
    a.width = integer("Width", 0);
    a.height = integer("Height", 0);
    if (dict->hasKey("BitsPerComponent"))
        a.bitsPerComponent = integer("BitsPerComponent", 0);
    else
        a.bitsPerComponent = integer("BPC", 0);
    Object imageMask = Resolve(xref, dict->lookupNF("ImageMask"));
    a.imageMask = imageMask.isBool() && imageMask.getBool();
    const Object &mask = dict->lookupNF("Mask");
    const Object &smask = dict->lookupNF("SMask");
    if (mask.isRef())
        a.maskNum = mask.getRefNum();
    else if (smask.isRef())
        a.maskNum = smask.getRefNum();
    if (a.imageMask) {
        a.colorSpace = "DeviceGray";
    } else {
        Object cs = Resolve(xref, dict->lookupNF("ColorSpace"));
        if (cs.isName()) {
            a.colorSpace = cs.getName();
        } else if (cs.isArray() && cs.arrayGetLength() > 0) {
            Object head = Resolve(xref, cs.arrayGetNF(0));
            if (head.isName())
                a.colorSpace = head.getName();
        }
        a.indexed = a.colorSpace == "Indexed";
    }
    Object filter = Resolve(xref, dict->lookupNF("Filter"));
    if (filter.isName()) {
        a.filter = filter.getName();
    } else if (filter.isArray() && filter.arrayGetLength() > 0) {
        Object last = Resolve(xref, filter.arrayGetNF(filter.arrayGetLength() - 1));
        if (last.isName())
            a.filter = last.getName();
    }
    a.length = integer("Length", -1);
    return a;
}

std::string ImageKey(const ImageAttributes &a) {
    char text[150];
    std::snprintf(text, sizeof text, "%lld %lld %lld %c %c %d %s %s %lld", static_cast<long long>(a.width),
                  static_cast<long long>(a.height), static_cast<long long>(a.bitsPerComponent), a.imageMask ? 't' : 'f',
                  a.indexed ? 't' : 'f', a.maskNum, a.colorSpace.c_str(), a.filter.c_str(),
                  static_cast<long long>(a.length));
    return text;
}

void HashStreamData(Stream *stream, unsigned char digest[16]) {
    md5_ctx ctx;
    md5_init(&ctx);
    if (stream)
        ReadBlocks(stream, [&ctx](const unsigned char *block, size_t n) { md5_update(&ctx, n, block); });
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
}

bool SameStreamData(Stream *a, Stream *b) {
    if (!a || !b)
        return false;
    a->reset();
    b->reset();
    unsigned char blockA[kReadBlock];
    unsigned char blockB[kReadBlock];
    bool same = true;
    for (;;) {
        const size_t n = ReadFull(a, blockA, kReadBlock);
        const size_t m = ReadFull(b, blockB, kReadBlock);
        if (n != m || std::memcmp(blockA, blockB, n) != 0) {
            same = false;
            break;
        }
        if (n < static_cast<size_t>(kReadBlock))
            break;
    }
    a->close();
    b->close();
    return same;
}

bool SameAppearance(XRef *xref, Dict *a, Dict *b) {
    static const char *const kKeys[] = {"ColorSpace",  "Decode", "Mask", "SMask",      "ImageMask",
                                        "Interpolate", "Intent", "OC",   "SMaskInData"};
    if (!a || !b)
        return false;
    for (const char *key : kKeys)
        if (!SameValue(xref, a->lookupNF(key), b->lookupNF(key), 0))
            return false;
    return true;
}

void RemoveDuplicateImages(PDFDoc *doc, ObjectTable &table, RunSettings *settings) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    if (!xref || !settings || !settings->imageRecords)
        return;
    std::vector<int32_t> numbers;
    for (int32_t i = 1; i < settings->imageRecordCount; ++i)
        if (settings->imageRecords[i].inUse && settings->imageRecords[i].placed)
            numbers.push_back(i);
    if (numbers.size() < 2)
        return;

    std::vector<Candidate> records;
    records.reserve(numbers.size());
    for (int32_t num : numbers) {
        const int32_t gen = settings->imageRecords[num].generation;
        Object obj = FetchInUse(xref, num, gen);
        if (!obj.isStream())
            continue;
        Candidate c;
        c.num = num;
        c.gen = gen;
        c.key = ImageKey(ReadImageAttributes(xref, obj.streamGetDict()));
        records.push_back(std::move(c));
    }
    // std::string compares its bytes as unsigned characters. Equal keys are
    // ordered by object number, so the lowest number of a group is kept.
    std::sort(records.begin(), records.end(),
              [](const Candidate &x, const Candidate &y) { return x.key != y.key ? x.key < y.key : x.num < y.num; });

    size_t begin = 0;
    while (begin < records.size()) {
        size_t end = begin + 1;
        while (end < records.size() && records[end].key == records[begin].key)
            ++end;
        if (end - begin >= 2 && ResolveGroup(xref, table, settings, &records[begin], end - begin) != 0)
            break; // asked to stop: later groups are not examined
        begin = end;
    }
}
