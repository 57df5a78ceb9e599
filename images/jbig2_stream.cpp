#include "jbig2_stream.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>

#include <new>

#include "jbig2_decode.h"

namespace {

// Reads a stream's decoded bytes, at most `limit` of them.
bool ReadAll(Stream *s, size_t limit, std::vector<unsigned char> &out) {
    out.clear();
    s->reset();
    bool ok = true;
    unsigned char chunk[16384];
    for (;;) {
        const int got = s->doGetChars(static_cast<int>(sizeof chunk), chunk);
        if (got <= 0)
            break;
        if (static_cast<size_t>(got) > limit - out.size()) {
            ok = false;
            break;
        }
        try {
            out.insert(out.end(), chunk, chunk + got);
        } catch (const std::bad_alloc &) {
            ok = false;
            break;
        }
    }
    s->close();
    return ok;
}

} // namespace

namespace {

// The JBIG2Globals stream named by the decode parameters of the image's
// last filter (the JBIG2 one); null when there is none.
Object GlobalsOf(Dict *dict) {
    if (!dict)
        return Object(objNull);
    Object parms = dict->lookup("DecodeParms");
    if (parms.isNull())
        parms = dict->lookup("DP");
    if (parms.isArray()) {
        const int n = parms.arrayGetLength();
        parms = n > 0 ? parms.arrayGet(n - 1) : Object(objNull);
    }
    if (!parms.isDict())
        return Object(objNull);
    return parms.dictLookup("JBIG2Globals");
}

} // namespace

bool DecodeJbig2Stream(Stream *imageStream, size_t budget, std::vector<unsigned char> &samples) {
    samples.clear();
    if (!imageStream || imageStream->getKind() != strJBIG2)
        return false;
    // The stream under the JBIG2 filter: the coded data, every earlier
    // filter (and decryption) undone.
    Stream *coded = imageStream->getNextStream();
    if (!coded)
        return false;
    std::vector<unsigned char> data;
    if (!ReadAll(coded, budget, data) || data.empty())
        return false;
    std::vector<unsigned char> globals;
    Object globalsObj = GlobalsOf(imageStream->getDict());
    if (globalsObj.isStream() && !ReadAll(globalsObj.getStream(), budget, globals))
        return false;
    return DecodeJbig2Data(data.data(), data.size(), globals.data(), globals.size(), budget, samples);
}
