#include "coded_source.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "fast_inflate.h"
#include "outermost_filter.h"
#include "stream_bytes.h"

namespace {

bool Taken(StreamKind kind) {
    switch (kind) {
    case strFlate:
    case strLZW:
    case strRunLength:
    case strCCITTFax:
    case strJPX:
    case strASCIIHex:
    case strASCII85:
        return true;
    default:
        return false;
    }
}

bool Plain(const Object &v) { return v.isInt() || v.isInt64() || v.isReal() || v.isBool() || v.isName() || v.isNull(); }

// A copy of params (the outermost filter's decode parameters, already
// resolved) whose values are all plain; false when one is not. Anything but
// a dictionary gives null, as the decoders read only dictionaries.
bool PlainParams(const Object &params, Object *out) {
    *out = Object(objNull);
    if (!params.isDict())
        return true;
    Dict *from = params.getDict();
    auto *to = new Dict(static_cast<XRef *>(nullptr));
    Object holder(to);
    for (int i = 0; i < from->getLength(); ++i) {
        Object value = from->getVal(i);
        if (!Plain(value))
            return false;
        to->add(from->getKey(i), std::move(value));
    }
    *out = std::move(holder);
    return true;
}

// The entries JPEG 2000's decoder reads from its stream's dictionary: the
// length (a buffer size), whether the colour space is Indexed (only the
// family's name is read) and SMaskInData.
Object JpxStreamDict(Dict *dict) {
    auto *to = new Dict(static_cast<XRef *>(nullptr));
    Object holder(to);
    Object length = dict->lookup("Length");
    if (length.isInt())
        to->add("Length", std::move(length));
    Object space = dict->lookup("ColorSpace");
    if (space.isArray() && space.arrayGetLength() > 0) {
        Object family = space.arrayGet(0);
        if (family.isName()) {
            auto *array = new Array(static_cast<XRef *>(nullptr));
            array->add(std::move(family));
            to->add("ColorSpace", Object(array));
        }
    }
    Object smaskInData = dict->lookup("SMaskInData");
    if (smaskInData.isInt())
        to->add("SMaskInData", std::move(smaskInData));
    return holder;
}

} // namespace

bool ReadCodedSource(Stream *imageStream, Dict *dict, size_t maxCoded, CodedSource *c) {
    *c = CodedSource{};
    if (!imageStream || !dict || !Taken(imageStream->getKind()))
        return false;
    Stream *under = imageStream->getNextStream();
    if (!under)
        return false;
    Object name, params, plainParams;
    if (!OutermostFilter(dict, &name, &params) || !PlainParams(params, &plainParams))
        return false;
    if (!ReadStreamBytes(under, maxCoded, c->coded)) {
        *c = CodedSource{};
        return false;
    }
    auto *filter = new Dict(static_cast<XRef *>(nullptr));
    c->filterDict = Object(filter);
    filter->add("Filter", std::move(name));
    if (!plainParams.isNull())
        filter->add("DecodeParms", std::move(plainParams));
    c->streamDict =
        imageStream->getKind() == strJPX ? JpxStreamDict(dict) : Object(new Dict(static_cast<XRef *>(nullptr)));
    c->kind = static_cast<int>(imageStream->getKind());
    return true;
}

struct CodedSourceReader::State {
    const CodedSource &source;
    // The reading core's decoder over memory: the whole decode, or zlib's
    // takeover for Flate data without a predictor.
    std::unique_ptr<Stream> decoder;
    bool ended = false; // the decoder ended
    std::optional<FastInflate> inflate;

    explicit State(const CodedSource &c) : source(c) {}
    ~State() {
        if (decoder)
            decoder->close();
    }

    // Makes the reading core's decoder, reset; null when it cannot be made.
    Stream *StartDecoder() {
        if (!source.filterDict.isDict() || !source.streamDict.isDict())
            return nullptr;
        auto *memory = new MemStream(reinterpret_cast<const char *>(source.coded.data()), 0,
                                     static_cast<Goffset>(source.coded.size()), source.streamDict.copy());
        // The decoder owns the stream under it; a filter that could not be
        // made leaves the memory stream itself.
        std::unique_ptr<Stream> made(memory->addFilters(source.filterDict.getDict()));
        if (!made || made.get() == memory || static_cast<int>(made->getKind()) != source.kind)
            return nullptr;
        made->reset();
        decoder = std::move(made);
        return decoder.get();
    }
};

CodedSourceReader::CodedSourceReader(const CodedSource &c) : state_(std::make_unique<State>(c)) {
    State &s = *state_;
    if (c.kind == static_cast<int>(strFlate) && c.filterDict.isDict() &&
        FlateParamsWithoutPredictor(c.filterDict.dictLookup("DecodeParms"))) {
        s.inflate.emplace(c.coded.data(), c.coded.size(), [&s] { return s.StartDecoder(); });
        if (s.inflate->Ok())
            return;
        s.inflate.reset();
    }
    s.StartDecoder();
}

CodedSourceReader::~CodedSourceReader() = default;

bool CodedSourceReader::Ok() const { return state_->inflate || state_->decoder; }

size_t CodedSourceReader::Read(unsigned char *out, size_t n) {
    State &s = *state_;
    if (s.inflate)
        return s.inflate->Read(out, n);
    return s.decoder ? ReadStreamPiece(s.decoder.get(), out, n, &s.ended) : 0;
}
