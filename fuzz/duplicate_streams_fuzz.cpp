// Duplicate streams through the whole optimizer: a one-page document whose
// object 9 names two streams (20 and 21) built from the input (dictionary
// entries, data, whether either is deflated, two objects 30 and 31 their
// dictionaries may name), optimized with "RemoveDuplicateStreams". When
// the output's object 9 names one object for both, the two input streams
// must decode to the same bytes; a merge of different data aborts (a
// finding), as do crashes and sanitizer reports.
#include <fuzzer/FuzzedDataProvider.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_callbacks.h"
#include "fuzz_support.h"
#include "ossel.h"
#include "tagopt.h"

namespace {

std::string Deflate(const std::string &data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), data.size(),
              6);
    out.resize(size);
    return out;
}

// A document with a classic cross-reference table; bodies by number.
std::string Build(const std::vector<std::pair<int, std::string>> &objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::pair<int, size_t>> offsets;
    int size = 1;
    for (const auto &[num, body] : objects) {
        offsets.emplace_back(num, out.size());
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        size = std::max(size, num + 1);
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n";
    for (int i = 0; i < size; ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu %05d %c \n", size_t{0}, i == 0 ? 65535 : 1, 'f');
        for (const auto &[num, at] : offsets) {
            if (num == i) {
                std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
            }
        }
        out += line;
    }
    return out + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
}

std::string StreamObject(const std::string &entries, const std::string &data, bool deflate) {
    const std::string stored = deflate ? Deflate(data) : data;
    return "<< " + entries + (deflate ? " /Filter /FlateDecode" : "") + " /Length " + std::to_string(stored.size()) +
           " >>\nstream\n" + stored + "\nendstream";
}

// The decoded data of stream num in doc; false when it is not a stream.
bool Decoded(PDFDoc &doc, int num, std::string &out) {
    Object obj = doc.getXRef()->fetch(num, 0);
    if (!obj.isStream()) {
        return false;
    }
    Stream *s = obj.getStream();
    s->reset();
    out.clear();
    for (int c; (c = s->getChar()) != EOF && out.size() < (1u << 22);) {
        out += static_cast<char>(c);
    }
    s->close();
    return true;
}

void Optimize(const std::string &input, const std::string &output) {
    tagopt_handle *h = tagopt_initialize(ossel_get_opts(), 0);
    if (!h) {
        return;
    }
    StatusCallbackRecord callbacks = osselfuzz::QuietCallbacks();
    tagopt_put(h, "StatusCallbacks", reinterpret_cast<const char *>(&callbacks));
    tagopt_put(h, "RemoveDuplicateStreams", "true");
    tagopt_put(h, "v", "true");
    ossel_process_encrypted(input.c_str(), output.c_str(), nullptr, nullptr, h);
    tagopt_release(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool sameDict = in.ConsumeBool();
    const bool sameData = in.ConsumeBool();
    const bool deflateA = in.ConsumeBool();
    const bool deflateB = in.ConsumeBool();
    const std::string dictA = in.ConsumeRandomLengthString(120);
    const std::string dictB = sameDict ? dictA : in.ConsumeRandomLengthString(120);
    const std::string obj30 = in.ConsumeRandomLengthString(80);
    const std::string obj31 = in.ConsumeRandomLengthString(80);
    const std::string dataA = in.ConsumeRandomLengthString(4000);
    const std::string dataB = sameData ? dataA : in.ConsumeRemainingBytesAsString();

    const std::string pdf = Build({
        {1, "<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
            "/Resources << /Properties << /A 20 0 R /B 21 0 R >> >> >>"},
        {4, StreamObject("", "q 10 0 0 10 0 0 cm Q", false)},
        {9, "[20 0 R 21 0 R]"},
        {20, StreamObject(dictA, dataA, deflateA)},
        {21, StreamObject(dictB, dataB, deflateB)},
        {30, obj30.empty() ? "null" : obj30},
        {31, obj31.empty() ? "null" : obj31},
    });
    const std::string input = osselfuzz::WriteTemp("in.pdf", reinterpret_cast<const uint8_t *>(pdf.data()), pdf.size());
    if (input.empty()) {
        return 0;
    }
    const std::string output = osselfuzz::TempFolder() + "/out.pdf";
    std::remove(output.c_str());
    Optimize(input, output);

    // The optimizer's run has ended and released the reading core's
    // parameters; reading the files back needs a set of its own.
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    {
        PDFDoc out(std::make_unique<GooString>(output.c_str()));
        if (out.isOk()) {
            Object root = out.getXRef()->getTrailerDict()->dictLookup("Root");
            Object names = root.isDict() ? root.dictLookup("Extra") : Object(objNull);
            if (names.isArray() && names.arrayGetLength() == 2) {
                const Object a = names.arrayGetNF(0).copy(), b = names.arrayGetNF(1).copy();
                if (a.isRef() && b.isRef() && a.getRef() == b.getRef()) {
                    PDFDoc in(std::make_unique<GooString>(input.c_str()));
                    std::string da, db;
                    if (!in.isOk() || !Decoded(in, 20, da) || !Decoded(in, 21, db) || da != db) {
                        std::abort(); // two streams of different data stored as one
                    }
                }
            }
        }
    }
    globalParams.reset();
    return 0;
}
