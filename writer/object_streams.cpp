// Compressed object streams and the cross-reference stream: with the
// ObjectStreams setting, objects that are not streams and have generation 0
// are serialized into a memory buffer instead of the file; every
// kObjectsPerStream of them become one Flate-compressed object stream (a new
// object numbered after all of the input's), and the file ends with a
// cross-reference stream instead of a classic table and trailer. Object
// numbers stay those of the input.
#include "pdf_writer.h"

#include <Dict.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_settings.h"
#include "writer_internal.h"

namespace {

// Objects per object stream: larger groups compress better; readers that
// fetch one object decompress its whole stream.
constexpr size_t kObjectsPerStream = 100;
// A group is also closed when its text passes this many bytes.
constexpr size_t kMaxPackedBytes = size_t(4) << 20;

// Compresses text with zlib at level (1..9) into out; false on failure.
bool Deflate(const std::string &text, int level, std::vector<unsigned char> &out) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    out.resize(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef *>(text.data()), static_cast<uLong>(text.size()),
                  level) != Z_OK) {
        return false;
    }
    out.resize(size);
    return true;
}

} // namespace

void PDFWriter::BeginPacking(int32_t firstFreeNumber) {
    packing_ =
        settings_ && (settings_->objectStreams || (settings_->objectStreamsFromInput && InputHasObjectStreams()));
    nextNumber_ = firstFreeNumber;
    packedIn_.clear();
    packText_.clear();
    packEntries_.clear();
}

bool PDFWriter::InputHasObjectStreams() const {
    XRef *xref = doc_ ? doc_->getXRef() : nullptr;
    if (!xref) {
        return false;
    }
    for (int i = 1; i < xref->getNumObjects(); ++i) {
        const XRefEntry *e = xref->getEntry(i, false);
        if (e && e->type == xrefEntryCompressed) {
            return true;
        }
    }
    return false;
}

bool PDFWriter::Packable(int32_t num, int32_t gen, const Object &value) const {
    return packing_ && gen == 0 && !value.isStream() && num != encryptObjNum_;
}

bool PDFWriter::PackObject(int32_t num, const Object *value, std::vector<int64_t> &offsets) {
    // The object's text goes to a memory stream for the time of its writing;
    // strings inside an object stream are not encrypted on their own (the
    // whole stream is).
    char *buffer = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&buffer, &size);
    if (!memory) {
        outFailed_ = true;
        return false;
    }
    FILE *file = out_;
    out_ = memory;
    {
        // A value without text of its own is written as null, as in the
        // file itself: nothing at all would end the stream early for readers.
        const EncryptionPause pause(this);
        WriteValue(*value, num, 0);
    }
    out_ = file;
    const bool ok = fclose(memory) == 0 && !outFailed_;
    if (ok) {
        packEntries_.emplace_back(num, static_cast<int64_t>(packText_.size()));
        packText_.append(buffer, size);
        packText_.push_back('\n');
    }
    free(buffer);
    if (!ok) {
        outFailed_ = true;
        return false;
    }
    offsets[num] = -1; // not in the file itself; see packedIn_
    if (packEntries_.size() >= kObjectsPerStream || packText_.size() >= kMaxPackedBytes) {
        return FlushObjectStream(offsets);
    }
    return true;
}

bool PDFWriter::FlushObjectStream(std::vector<int64_t> &offsets) {
    if (packEntries_.empty()) {
        return true;
    }
    const int32_t streamNum = nextNumber_++;
    std::string header;
    for (const auto &[num, offset] : packEntries_) {
        header += std::to_string(num) + " " + std::to_string(offset) + " ";
    }
    header.back() = '\n';
    const std::string text = header + packText_;

    const int level = FlateLevel();
    std::vector<unsigned char> data;
    const bool compressed = level >= 1 && level <= 9 && Deflate(text, level, data);
    if (!compressed) {
        data.assign(text.begin(), text.end());
    }

    if (offsets.size() <= static_cast<size_t>(streamNum)) {
        offsets.resize(static_cast<size_t>(streamNum) + 1, -1);
    }
    offsets[streamNum] = Tell();
    Printf("%d 0 obj%c<</Type/ObjStm/N %zu/First %zu", streamNum, '\n', packEntries_.size(), header.size());
    if (compressed) {
        Printf("/Filter/FlateDecode");
    }
    // The stream sink encrypts the data as any stream of this object when the
    // output is encrypted (an AES stream is longer than its data).
    Printf("/Length %llu>>%cstream%c", static_cast<unsigned long long>(EncryptedLength(data.size())), '\n', '\n');
    BeginStreamData(streamNum, 0);
    StreamData(data.data(), data.size());
    EndStreamData();
    Printf("%cendstream%cendobj%c", '\n', '\n', '\n');

    uint32_t index = 0;
    for (const auto &entry : packEntries_) {
        if (packedIn_.size() <= static_cast<size_t>(entry.first)) {
            packedIn_.resize(static_cast<size_t>(entry.first) + 1, {0, 0});
        }
        packedIn_[entry.first] = {streamNum, index++};
    }
    packEntries_.clear();
    packText_.clear();
    return !outFailed_;
}

// The cross-reference stream ends the file: one entry per object number,
// type 0 (free), 1 (offset in the file, generation) or 2 (object stream,
// index); big-endian fields of widths /W. It is never encrypted.
bool PDFWriter::WriteXrefStream(const std::vector<int64_t> &offsets) {
    const int32_t xrefNum = nextNumber_++;
    const int32_t size = xrefNum + 1;
    const int64_t xrefPos = Tell();
    if (xrefPos < 0) {
        return false;
    }
    int64_t maxOffset = xrefPos;
    for (const int64_t offset : offsets) {
        maxOffset = std::max(maxOffset, offset);
    }
    int offsetWidth = 1;
    while (offsetWidth < 8 && (maxOffset >> (8 * offsetWidth)) != 0) {
        ++offsetWidth;
    }

    std::string rows;
    rows.reserve(static_cast<size_t>(size) * (3 + offsetWidth));
    const auto put = [&rows](uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k) {
            rows.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
        }
    };
    for (int32_t i = 0; i < size; ++i) {
        const size_t at = static_cast<size_t>(i);
        if (i == xrefNum) {
            put(1, 1), put(static_cast<uint64_t>(xrefPos), offsetWidth), put(0, 2);
        } else if (at < packedIn_.size() && packedIn_[at].first > 0) {
            put(2, 1), put(static_cast<uint64_t>(packedIn_[at].first), offsetWidth), put(packedIn_[at].second, 2);
        } else if (at < offsets.size() && offsets[at] > 0) {
            const ObjectTableEntry *entry = table_.Find(i);
            const int32_t gen = (entry && entry->gen >= 0 && entry->gen <= 65534) ? entry->gen : 0;
            put(1, 1), put(static_cast<uint64_t>(offsets[at]), offsetWidth), put(static_cast<uint64_t>(gen), 2);
        } else {
            put(0, 1), put(0, offsetWidth), put(i == 0 ? 65535 : 0, 2);
        }
    }
    std::vector<unsigned char> data;
    const bool compressed = Deflate(rows, 9, data);
    if (!compressed) {
        data.assign(rows.begin(), rows.end());
    }

    Printf("%d 0 obj%c<</Type/XRef/Size %d/W[1 %d 2]", xrefNum, '\n', size, offsetWidth);
    WriteTrailerEntries(TrailerForm::kStream, size);
    if (compressed) {
        Printf("/Filter/FlateDecode");
    }
    Printf("/Length %zu>>%cstream%c", data.size(), '\n', '\n');
    WriteBytes(data.data(), data.size());
    Printf("%cendstream%cendobj%c", '\n', '\n', '\n');
    Printf("startxref%c%lld%c", '\n', static_cast<long long>(xrefPos), '\n');
    Printf("%%%%EOF%c", '\n');
    return !outFailed_;
}
