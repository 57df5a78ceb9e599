#include "duplicate_streams.h"

#include <Object.h> // before the other reading-core headers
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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "duplicate_images.h"
#include "image_survey.h"
#include "input_fetch.h"
#include "plain_filters.h"
#include "run_settings.h"
#include "run_report.h"
#include "same_value.h"

namespace {

// Nesting depth beyond which two values are taken as different.
constexpr int kMaxCompareDepth = 64;
// Rounds of merging: a merge can make the dictionaries of others equal
// (forms whose resources were merged).
constexpr int kMaxRounds = 3;

// Dictionary entries that describe how the data is stored, not what it is:
// left out when the decoded data is compared.
bool EncodingKey(const char *key, bool decoded) {
    if (std::strcmp(key, "Length") == 0)
        return true;
    if (!decoded)
        return false;
    return std::strcmp(key, "Filter") == 0 || std::strcmp(key, "DecodeParms") == 0 || std::strcmp(key, "DL") == 0;
}

struct Candidate {
    int32_t num = 0;
    int32_t gen = 0;
    bool decoded = false; // data compared after decoding
    int64_t bytes = 0;    // length of the compared data
    unsigned char digest[MD5_DIGEST_SIZE] = {};
};

// The data compared for a stream: decoded through plain filters, else the
// stored bytes (decrypted).
Stream *ComparedData(Stream *s, bool decoded) { return decoded ? s : s->getUndecodedStream(); }

// Reads the compared data into the digest and counts it.
void Digest(Stream *s, Candidate *c) {
    md5_ctx ctx;
    md5_init(&ctx);
    unsigned char block[4096];
    int64_t total = 0;
    s->reset();
    for (;;) {
        const int n = s->doGetChars(static_cast<int>(sizeof block), block);
        if (n <= 0)
            break;
        md5_update(&ctx, static_cast<size_t>(n), block);
        total += n;
    }
    s->close();
    md5_digest(&ctx, MD5_DIGEST_SIZE, c->digest);
    c->bytes = total;
}

class Comparer {
public:
    Comparer(XRef *xref, const ObjectTable &table) : xref_(xref), table_(table) {}

    // Whether the dictionaries of streams ra and rb agree, encoding entries
    // aside. While they are compared, the pair counts as equal where it is
    // met again (a form whose resources name the form itself).
    bool SameStreamDicts(Ref ra, Dict *a, Ref rb, Dict *b, bool decoded) {
        open_.insert(Key(ra, rb));
        for (int i = 0; i < a->getLength(); ++i) {
            const char *key = a->getKey(i);
            if (EncodingKey(key, decoded))
                continue;
            if (!Same(a->getValNF(i), b->lookupNF(key), 0))
                return false;
        }
        for (int i = 0; i < b->getLength(); ++i) {
            const char *key = b->getKey(i);
            if (EncodingKey(key, decoded) || a->hasKey(key))
                continue;
            if (!Same(Object(objNull), b->getValNF(i), 0))
                return false;
        }
        return true;
    }

private:
    using PairKey = std::pair<std::pair<int, int>, std::pair<int, int>>;

    // Equality is symmetric: one key for both orders of a pair.
    static PairKey Key(Ref a, Ref b) {
        auto x = std::make_pair(a.num, a.gen);
        auto y = std::make_pair(b.num, b.gen);
        return x < y ? std::make_pair(x, y) : std::make_pair(y, x);
    }

    // The number an object is written under: a redirected one names its
    // target.
    Ref Written(Ref r) const {
        if (const ObjectTableEntry *e = table_.Find(r.num); e && e->action == actionRedirect)
            return Ref{e->redirectNum, e->redirectGen};
        return r;
    }

    bool Same(const Object &a, const Object &b, int depth) {
        if (depth > kMaxCompareDepth)
            return false;
        if (a.isRef() && b.isRef()) {
            const Ref ra = Written(a.getRef());
            const Ref rb = Written(b.getRef());
            if (ra == rb)
                return true;
            // A pair already being compared is taken as equal: the cycle
            // ends here, and the comparison that started it decides.
            const auto pair = Key(ra, rb);
            if (!open_.insert(pair).second)
                return true;
            Object va = FetchInUse(xref_, a.getRefNum(), a.getRefGen());
            Object vb = FetchInUse(xref_, b.getRefNum(), b.getRefGen());
            // Streams behind different references are different resources
            // unless they were merged.
            const bool same = !va.isStream() && !vb.isStream() && SameDirect(va, vb, depth);
            open_.erase(pair);
            return same;
        }
        if (a.isRef() || b.isRef()) {
            Object va = a.isRef() ? FetchInUse(xref_, a.getRefNum(), a.getRefGen()) : a.copy();
            Object vb = b.isRef() ? FetchInUse(xref_, b.getRefNum(), b.getRefGen()) : b.copy();
            return !va.isStream() && !vb.isStream() && SameDirect(va, vb, depth);
        }
        return SameDirect(a, b, depth);
    }

    bool SameDirect(const Object &a, const Object &b, int depth) {
        return SameDirectValue(a, b, depth, [this](const Object &x, const Object &y, int d) { return Same(x, y, d); });
    }

    XRef *xref_;
    const ObjectTable &table_;
    std::set<PairKey> open_;
};

// Whether object num is a stream this step may merge: written as it is,
// not an image, not a cross-reference or object stream of the input.
bool Mergeable(XRef *xref, const ObjectTable &table, const RunSettings *settings, int32_t num, int32_t *gen) {
    if (num <= 0 || num >= xref->getNumObjects())
        return false;
    if (settings->imageRecords && num < settings->imageRecordCount && settings->imageRecords[num].placed)
        return false;
    XRefEntry *x = xref->getEntry(num, false);
    if (!x || x->type != xrefEntryUncompressed || x->getFlag(XRefEntry::DontRewrite))
        return false;
    if (const ObjectTableEntry *e = table.Find(num); e && e->action != actionCopy)
        return false;
    *gen = x->gen;
    return true;
}

} // namespace

void RemoveDuplicateStreams(PDFDoc *doc, ObjectTable &table, RunSettings *settings) {
    XRef *xref = doc ? doc->getXRef() : nullptr;
    if (!xref || !settings)
        return;
    const bool verbose = OsselVerbose() && settings->callbacks;

    std::vector<Candidate> records;
    for (int32_t num = 1; num < xref->getNumObjects(); ++num) {
        Candidate c;
        c.num = num;
        if (!Mergeable(xref, table, settings, num, &c.gen))
            continue;
        Object obj = FetchInUse(xref, num, c.gen);
        if (!obj.isStream() || !obj.streamGetDict())
            continue;
        Dict *dict = obj.streamGetDict();
        Object type = dict->lookup("Type");
        Object subtype = dict->lookup("Subtype");
        if (type.isName("XRef") || type.isName("ObjStm") || subtype.isName("Image"))
            continue;
        // Streams with only plain filters are compared decoded, so copies
        // stored with different compression merge.
        c.decoded = UsesOnlyPlainFilters(dict);
        Stream *data = ComparedData(obj.getStream(), c.decoded);
        if (!data)
            continue;
        Digest(data, &c);
        records.push_back(c);
    }
    // Equal digests and lengths next to each other, lowest number first.
    std::sort(records.begin(), records.end(), [](const Candidate &x, const Candidate &y) {
        const int d = std::memcmp(x.digest, y.digest, MD5_DIGEST_SIZE);
        if (d != 0)
            return d < 0;
        if (x.bytes != y.bytes)
            return x.bytes < y.bytes;
        if (x.decoded != y.decoded)
            return x.decoded < y.decoded;
        return x.num < y.num;
    });

    std::vector<bool> merged(records.size(), false);
    for (int round = 0; round < kMaxRounds; ++round) {
        bool changed = false;
        size_t begin = 0;
        while (begin < records.size()) {
            size_t end = begin + 1;
            while (end < records.size() && records[end].bytes == records[begin].bytes &&
                   records[end].decoded == records[begin].decoded &&
                   std::memcmp(records[end].digest, records[begin].digest, MD5_DIGEST_SIZE) == 0)
                ++end;
            for (size_t k = begin; k < end; ++k) {
                if (merged[k])
                    continue;
                const Candidate &keep = records[k];
                Object keepObj = FetchInUse(xref, keep.num, keep.gen);
                for (size_t m = k + 1; m < end; ++m) {
                    if (merged[m])
                        continue;
                    const Candidate &r = records[m];
                    Object obj = FetchInUse(xref, r.num, r.gen);
                    Comparer compare(xref, table);
                    if (!keepObj.isStream() || !obj.isStream() ||
                        !compare.SameStreamDicts(Ref{keep.num, keep.gen}, keepObj.streamGetDict(), Ref{r.num, r.gen},
                                                 obj.streamGetDict(), keep.decoded) ||
                        !SameStreamData(ComparedData(keepObj.getStream(), keep.decoded),
                                        ComparedData(obj.getStream(), r.decoded)))
                        continue;
                    merged[m] = true;
                    changed = true;
                    ObjectTableEntry &entry = table.Get(r.num);
                    entry.action = actionRedirect;
                    entry.redirectNum = keep.num;
                    entry.redirectGen = keep.gen;
                    if (settings->report)
                        settings->report->Note("duplicates", r.num,
                                               "stream stored once as object " + std::to_string(keep.num));
                    if (verbose) {
                        char text[96];
                        std::snprintf(text, sizeof text, "Removing duplicate stream obj %d (dup of %d)\n", r.num,
                                      keep.num);
                        if (ReportMessage(settings, text) != 0)
                            return;
                    }
                }
            }
            begin = end;
        }
        if (!changed)
            break;
    }
    // A keeper of one round may be merged in a later one: references go
    // straight to the object that is written.
    for (size_t k = 0; k < records.size(); ++k) {
        if (!merged[k])
            continue;
        ObjectTableEntry &entry = table.Get(records[k].num);
        for (size_t hops = 0; hops < records.size(); ++hops) {
            const ObjectTableEntry *next = table.Find(entry.redirectNum);
            if (!next || next->action != actionRedirect)
                break;
            entry.redirectGen = next->redirectGen;
            entry.redirectNum = next->redirectNum;
        }
    }
}
