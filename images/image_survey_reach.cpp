#include "image_survey_reach.h"

#include <string_view>
#include <unordered_set>

#include <Object.h>
#include <Annot.h>
#include <Array.h>
#include <Dict.h>
#include <Page.h>
#include <Parser.h>
#include <Stream.h>
#include <XRef.h>

#include "input_fetch.h"
#include "jpx_header.h"

namespace {

enum : uint8_t { kUnseen = 0, kWalking = 1, kNoImage = 2, kImage = 3 };

// Direct objects nested deeper than this are not walked; the page then
// counts as able to place images.
constexpr int kMaxDepth = 100;

// Back-links that lead out of what a page's content can draw (to the page
// tree, a field hierarchy or an annotation's page).
bool IsBackLink(const char *key) { return key[0] == 'P' && (key[1] == '\0' || std::string_view(key) == "Parent"); }

// Entries under which no content stream the reading core interprets can
// lie: fonts (Type 3 glyphs are not entered), colour spaces, shadings and
// metadata. Their streams are font programs, profiles, functions and XML.
bool HoldsNoContent(const char *key) {
    const std::string_view k(key);
    return k == "Font" || k == "ColorSpace" || k == "Shading" || k == "Metadata";
}

// Whether the content stream in streamObj uses an operator that looks a name
// up in the resources and can lead to an image: an XObject, a graphics state
// (its soft mask) or a pattern colour.
bool UsesNamedResources(XRef *xref, Object *streamObj) {
    Parser parser(xref, streamObj, false);
    for (Object obj = parser.getObj(); !obj.isEOF(); obj = parser.getObj()) {
        if (obj.isCmd("Do") || obj.isCmd("gs") || obj.isCmd("scn") || obj.isCmd("SCN")) {
            return true;
        }
        if (obj.isError()) {
            // Content the lexer cannot read: assume the worst.
            return true;
        }
    }
    return false;
}

// obj itself, or what it refers to when fetching that cannot make the
// reading core rebuild its table.
Object Resolve(XRef *xref, const Object &obj) {
    if (obj.isRef()) {
        return FetchInUse(xref, obj.getRefNum(), obj.getRefGen());
    }
    return obj.copy();
}

// The device space the reading core gives a JPEG 2000 image whose
// dictionary names none, when its codestream header alone tells it: one or
// three components as coded, of one unsigned depth and not subsampled.
// Null when only decoding tells.
const char *DeviceSpaceFromHeader(const JpxHeader &header) {
    if (!header.plainComponents || !header.sameDepth || header.isSigned || header.subsampled) {
        return nullptr;
    }
    return header.components == 1 ? "DeviceGray" : header.components == 3 ? "DeviceRGB" : nullptr;
}

// Whether the dictionary asks for the data's alpha channel (/SMaskInData
// other than 0), which changes the components the reading core takes.
bool AsksForAlpha(XRef *xref, Dict *dict) {
    Object alpha = Resolve(xref, dict->lookupNF("SMaskInData"));
    return !alpha.isNull() && !(alpha.isInt() && alpha.getInt() == 0);
}

} // namespace

std::vector<unsigned char> JpxCodedData(Stream *jpx) {
    std::vector<unsigned char> bytes;
    Stream *coded = jpx->getNextStream();
    if (coded == nullptr) {
        return bytes;
    }
    coded->reset();
    unsigned char block[16384];
    for (;;) {
        const int n = coded->doGetChars(static_cast<int>(sizeof block), block);
        if (n <= 0) {
            break;
        }
        if (bytes.size() + static_cast<size_t>(n) > kMaxJpxHeaderRead) {
            bytes.clear();
            break;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    coded->close();
    return bytes;
}

ImageReach::ImageReach(XRef *xref)
    : xref_(xref), state_(xref != nullptr ? static_cast<size_t>(xref->getNumObjects()) : 0, kUnseen),
      stepLimit_(64 * static_cast<int64_t>(state_.size()) + 100000), notImage_(state_.size()) {}

ImageReach::~ImageReach() { RemoveStandIns(); }

bool ImageReach::PageCanPlaceImages(Page *page) {
    if (xref_ == nullptr || page == nullptr) {
        return true;
    }
    bool resourcesImage = false;
    Object *resources = page->getResourceDictObject();
    if (resources != nullptr) {
        resourcesImage = VisitObject(*resources, 0).image;
    }
    bool image = resourcesImage;
    // The reading core draws the page's annotations after its content:
    // whatever an appearance stream of theirs can draw counts too, in any of
    // its states. A name an appearance's resources lack is looked up in the
    // page's: when those hold an image, an annotation whose content streams
    // use a name that can lead to one is drawn too.
    drawnAnnots_.clear();
    Annots *annots = page->getAnnots();
    if (annots != nullptr) {
        for (Annot *annot : annots->getAnnots()) {
            bool annotImage = VisitObject(annot->getAppearance(), 0).image;
            const Ref ref = annot->getRef();
            Object apDict;
            if (ref != Ref::INVALID()) {
                Object dict = FetchInUse(xref_, ref.num, ref.gen);
                NoteNotImage(ref.num, dict);
                if (dict.isDict()) {
                    apDict = Resolve(xref_, dict.dictLookupNF("AP"));
                    annotImage = VisitObject(apDict, 0).image || annotImage;
                }
            }
            if (annotImage || steps_ > stepLimit_ ||
                (resourcesImage &&
                 (AppearanceMayLookUp(annot->getAppearance()) || (apDict.isDict() && AppearanceMayLookUp(apDict))))) {
                drawnAnnots_.insert(annot);
                image = true;
            }
        }
    }
    return image || steps_ > stepLimit_;
}

bool ImageReach::AppearanceMayLookUp(const Object &appearance) {
    std::unordered_set<int> seen;
    std::vector<Object> pending;
    pending.push_back(appearance.copy());
    while (!pending.empty()) {
        if (++steps_ > stepLimit_) {
            return true;
        }
        Object obj = std::move(pending.back());
        pending.pop_back();
        if (obj.isRef()) {
            if (!seen.insert(obj.getRefNum()).second) {
                continue;
            }
            obj = FetchInUse(xref_, obj.getRefNum(), obj.getRefGen());
        }
        Dict *dict = nullptr;
        if (obj.isStream()) {
            dict = obj.getStream()->getDict();
            if (dict == nullptr || Resolve(xref_, dict->lookupNF("Subtype")).isName("Image")) {
                continue;
            }
            if (UsesNamedResources(xref_, &obj)) {
                return true;
            }
        } else if (obj.isDict()) {
            dict = obj.getDict();
        } else if (obj.isArray()) {
            for (int i = 0; i < obj.arrayGetLength(); ++i) {
                pending.push_back(obj.arrayGetNF(i).copy());
            }
            continue;
        } else {
            continue;
        }
        for (int i = 0; i < dict->getLength(); ++i) {
            if (!IsBackLink(dict->getKey(i)) && !HoldsNoContent(dict->getKey(i))) {
                pending.push_back(dict->getValNF(i).copy());
            }
        }
    }
    return false;
}

bool ImageReach::AnnotCanPlaceImages(Annot *annot) const { return drawnAnnots_.count(annot) != 0; }

ImageReach::Result ImageReach::VisitRef(int num, int gen) {
    if (num <= 0 || static_cast<size_t>(num) >= state_.size()) {
        return {false, false};
    }
    switch (state_[num]) {
    case kImage:
        return {true, false};
    case kNoImage:
        return {false, false};
    case kWalking:
        return {false, true};
    default:
        break;
    }
    state_[num] = kWalking;
    Object obj = FetchInUse(xref_, num, gen);
    NoteNotImage(num, obj);
    Result r = obj.isStream() ? VisitStream(obj.getStream(), num, 0) : VisitObject(obj, 0);
    if (r.image) {
        state_[num] = kImage;
        return {true, false};
    }
    // A "no" found while an enclosing object was still open may change once
    // that object is done: it is only kept when no such object was met.
    state_[num] = r.cycle ? kUnseen : kNoImage;
    return r;
}

ImageReach::Result ImageReach::VisitObject(const Object &obj, int depth) {
    if (++steps_ > stepLimit_ || depth > kMaxDepth) {
        return {true, false};
    }
    Result r{false, false};
    switch (obj.getType()) {
    case objRef:
        return VisitRef(obj.getRefNum(), obj.getRefGen());
    case objDict:
        return VisitDict(obj.getDict(), depth);
    case objArray: {
        for (int i = 0; i < obj.arrayGetLength(); ++i) {
            const Result sub = VisitObject(obj.arrayGetNF(i), depth + 1);
            r.image = r.image || sub.image;
            r.cycle = r.cycle || sub.cycle;
        }
        break;
    }
    case objStream:
        return VisitStream(obj.getStream(), 0, depth);
    default:
        break;
    }
    return r;
}

ImageReach::Result ImageReach::VisitStream(Stream *stream, int num, int depth) {
    Dict *dict = stream->getDict();
    if (dict == nullptr) {
        return {false, false};
    }
    Object subtype = Resolve(xref_, dict->lookupNF("Subtype"));
    if (subtype.isName("Image")) {
        if (num > 0 && stream->getKind() == strJPX) {
            // The reading core takes the colour space from /ColorSpace, or
            // from /CS when that is absent, and decodes only without either.
            Object cs = Resolve(xref_, dict->lookupNF("ColorSpace"));
            if (cs.isNull()) {
                cs = Resolve(xref_, dict->lookupNF("CS"));
            }
            if (!cs.isNull()) {
                InstallStandIn(num, stream, nullptr);
            } else if (!AsksForAlpha(xref_, dict)) {
                const std::vector<unsigned char> coded = JpxCodedData(stream);
                JpxHeader header;
                if (ReadJpxHeader(coded.data(), coded.size(), &header)) {
                    NoteJpxHeader(num, header);
                    // The space the decoded data would give, named in the
                    // stand-in's dictionary.
                    if (const char *space = DeviceSpaceFromHeader(header)) {
                        InstallStandIn(num, stream, space);
                    }
                }
            }
        }
        return {true, false};
    }
    return VisitDict(dict, depth);
}

ImageReach::Result ImageReach::VisitDict(Dict *dict, int depth) {
    Result r{false, false};
    for (int i = 0; i < dict->getLength(); ++i) {
        if (IsBackLink(dict->getKey(i))) {
            continue;
        }
        const Result sub = VisitObject(dict->getValNF(i), depth + 1);
        r.image = r.image || sub.image;
        r.cycle = r.cycle || sub.cycle;
    }
    return r;
}

void ImageReach::NoteNotImage(int num, const Object &obj) {
    if (obj.isNull() || static_cast<size_t>(num) >= notImage_.size() || num >= xref_->getNumObjects()) {
        return; // not fetched: a later fetch may find something else
    }
    if (obj.isStream()) {
        Dict *dict = obj.getStream()->getDict();
        if (dict == nullptr) {
            return;
        }
        // An indirect /Subtype would need a fetch of its own to judge.
        const Object &subtype = dict->lookupNF("Subtype");
        if (subtype.isRef() || subtype.isName("Image")) {
            return;
        }
    }
    notImage_[num] = EntryNow(num);
}

ImageReach::EntryAt ImageReach::EntryNow(int num) const {
    const XRefEntry *entry =
        xref_ != nullptr && num > 0 && num < xref_->getNumObjects() ? xref_->getEntry(num, false) : nullptr;
    if (entry == nullptr) {
        return {};
    }
    return {static_cast<int64_t>(entry->offset), entry->gen, static_cast<int32_t>(entry->type)};
}

bool ImageReach::SameEntry(int num, const EntryAt &at) const {
    const EntryAt now = EntryNow(num);
    return at.offset >= 0 && now.offset == at.offset && now.gen == at.gen && now.type == at.type;
}

bool ImageReach::KnownNotImage(int num) const {
    return num > 0 && static_cast<size_t>(num) < notImage_.size() && SameEntry(num, notImage_[num]);
}

void ImageReach::NoteJpxHeader(int num, const JpxHeader &header) {
    const EntryAt at = EntryNow(num);
    if (at.offset >= 0) {
        jpxHeaders_[num] = {at, header};
    }
}

bool ImageReach::JpxHeaderRead(int num, JpxHeader *header) const {
    const auto it = jpxHeaders_.find(num);
    if (it == jpxHeaders_.end() || !SameEntry(num, it->second.first)) {
        return false;
    }
    *header = it->second.second;
    return true;
}

void ImageReach::InstallStandIn(int num, Stream *stream, const char *colourSpace) {
    XRefEntry *entry = xref_->getEntry(num, false);
    if (entry == nullptr || !entry->obj.isNull()) {
        return; // already replaced, by the reading core's user or by us
    }
    static const char kNoData[1] = {0};
    // A copied object shares the dictionary: one that gains a colour space
    // is copied entry by entry, so the input's own stays as it is.
    Object dict = colourSpace != nullptr ? Object(stream->getDict()->copy(xref_)) : stream->getDictObject()->copy();
    if (colourSpace != nullptr) {
        dict.dictSet("ColorSpace", Object(objName, colourSpace));
    }
    auto *mem = new MemStream(kNoData, 0, 0, std::move(dict));
    Stream *standIn = mem->addFilters(stream->getDict());
    Object holder(standIn);
    if (standIn->getKind() != strJPX) {
        return; // the holder frees the chain
    }
    // The reading core's fetch hands out an entry's own object when it holds
    // one, until it is put back to null.
    entry->obj = std::move(holder);
    standIns_.push_back({num, standIn});
    ++standInCount_;
}

void ImageReach::RemoveStandIns() {
    for (const StandIn &s : standIns_) {
        if (s.num >= xref_->getNumObjects()) {
            continue;
        }
        XRefEntry *entry = xref_->getEntry(s.num, false);
        // A table the reading core rebuilt no longer holds the stand-in.
        if (entry != nullptr && entry->obj.isStream() && entry->obj.getStream() == s.stream) {
            entry->obj = Object(objNull);
        }
    }
    standIns_.clear();
}
