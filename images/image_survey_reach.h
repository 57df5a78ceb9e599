// Which pages can place an image XObject, found from the objects alone.
//
// The survey interprets a page only when something the page can draw holds
// an image: its resources (with everything reachable from them: forms,
// patterns, soft-mask groups, Type 3 fonts) or its annotations' appearance
// streams. The answer errs on the side of "yes": any stream whose /Subtype
// is /Image in that closure counts, whether or not the content uses it.
// Of a page that is interpreted, only the annotations that can draw an
// image are drawn.
//
// While it looks, it also spares the survey the decoding the reading core
// does for a JPEG 2000 image before drawing it: the core decodes the whole
// codestream only to learn its depth and colour space, and its depth is then
// 8 whatever the data holds, so for an image whose dictionary names its
// colour space nothing it decodes reaches the device. Such an image is
// replaced, for the survey only, by a stand-in with the same dictionary and
// filters but no data. So is an image that names no colour space when its
// codestream header tells which device space the decoded data would get;
// the stand-in's dictionary names that space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Object.h>

#include "jpx_header.h"

class Annot;
class Dict;
class Page;
class Stream;
class XRef;

// Bytes of JPEG 2000 data read to learn its header; larger data is left
// with what the placement gave.
constexpr size_t kMaxJpxHeaderRead = size_t(64) << 20;

// The coded data under the JPEG 2000 decoder of jpx (decrypted, earlier
// filters undone), up to kMaxJpxHeaderRead bytes; empty when there is more.
std::vector<unsigned char> JpxCodedData(Stream *jpx);

class ImageReach {
public:
    explicit ImageReach(XRef *xref);
    // Removes every stand-in still installed.
    ~ImageReach();
    ImageReach(const ImageReach &) = delete;
    ImageReach &operator=(const ImageReach &) = delete;

    // Whether interpreting page can draw an image XObject (true when the
    // walk was too long to finish: the page is then interpreted anyway).
    // Installs stand-ins for the JPEG 2000 images it finds.
    bool PageCanPlaceImages(Page *page);

    // Whether annot, one of the annotations of the page last passed to
    // PageCanPlaceImages, can draw an image XObject; the others need not be
    // drawn.
    bool AnnotCanPlaceImages(Annot *annot) const;

    // Puts the input's own objects back in place of the stand-ins.
    void RemoveStandIns();

    // Number of stand-ins installed so far (for tests).
    int32_t StandInCount() const { return standInCount_; }

    // Whether object num, fetched by a walk, was found not to be an image
    // XObject (not a stream, or a stream whose direct /Subtype is another
    // name or absent), and its cross-reference entry still points where it
    // did then, so that fetching it again would read the same object.
    bool KnownNotImage(int num) const;

    // The header of JPEG 2000 image num when the walk read it (for an image
    // that names no colour space), and its cross-reference entry still
    // points where it did then; false otherwise.
    bool JpxHeaderRead(int num, JpxHeader *header) const;

private:
    struct Result {
        bool image;
        bool cycle; // met an object still being walked: a "no" is not final
    };
    Result VisitRef(int num, int gen);
    Result VisitObject(const Object &obj, int depth);
    Result VisitDict(Dict *dict, int depth);
    Result VisitStream(Stream *stream, int num, int depth);
    // colourSpace: a device space name the stand-in's dictionary gets, or
    // null to keep the dictionary as it is.
    void InstallStandIn(int num, Stream *stream, const char *colourSpace);
    void NoteNotImage(int num, const Object &obj);
    void NoteJpxHeader(int num, const JpxHeader &header);
    // Whether the content streams of an appearance (and of the forms,
    // patterns and soft-mask groups it reaches) use a name that could lead
    // to an image in the resources of the page they are drawn on.
    bool AppearanceMayLookUp(const Object &appearance);

    XRef *xref_;
    std::vector<uint8_t> state_;
    int64_t steps_ = 0;
    int64_t stepLimit_;
    struct StandIn {
        int num;
        Stream *stream; // the stand-in the entry holds (owned by the entry)
    };
    std::vector<StandIn> standIns_;
    // Where the entry of each object found not to be an image pointed when
    // it was fetched (offset, or object stream number); -1 unknown.
    struct EntryAt {
        int64_t offset = -1;
        int32_t gen = 0;
        int32_t type = 0;
    };
    std::vector<EntryAt> notImage_;
    // Where object num's entry points now (offset -1 when it has none), and
    // whether it still points where it did.
    EntryAt EntryNow(int num) const;
    bool SameEntry(int num, const EntryAt &at) const;
    std::unordered_map<int, std::pair<EntryAt, JpxHeader>> jpxHeaders_;
    std::unordered_set<const Annot *> drawnAnnots_;
    int32_t standInCount_ = 0;
};
