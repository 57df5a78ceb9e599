#include "jbig2_stream.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>

#include "jbig2_decode.h"
#include "stream_bytes.h"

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

bool ReadJbig2Coded(Stream *imageStream, size_t budget, Jbig2Coded *coded) {
    *coded = Jbig2Coded{};
    if (!imageStream || imageStream->getKind() != strJBIG2)
        return false;
    // The stream under the JBIG2 filter: the coded data, every earlier
    // filter (and decryption) undone.
    Stream *data = imageStream->getNextStream();
    if (!data)
        return false;
    if (!ReadStreamBytes(data, budget, coded->data) || coded->data.empty())
        return false;
    Object globalsObj = GlobalsOf(imageStream->getDict());
    if (globalsObj.isStream() && !ReadStreamBytes(globalsObj.getStream(), budget, coded->globals))
        return false;
    return true;
}

bool DecodeJbig2Coded(const Jbig2Coded &coded, size_t budget, std::vector<unsigned char> &samples) {
    samples.clear();
    return DecodeJbig2Data(coded.data.data(), coded.data.size(), coded.globals.data(), coded.globals.size(), budget,
                           samples);
}

bool DecodeJbig2Stream(Stream *imageStream, size_t budget, std::vector<unsigned char> &samples) {
    samples.clear();
    Jbig2Coded coded;
    return ReadJbig2Coded(imageStream, budget, &coded) && DecodeJbig2Coded(coded, budget, samples);
}
