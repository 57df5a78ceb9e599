// Recompression of non-image streams: the decoded data is compressed again
// with Flate at the configured level (level 0 or below writes the decoded
// bytes themselves).
//
// With more than one thread, the object loop's input is fetched ahead of it
// in its order on the writer's thread; the decoded data of each stream that
// is recompressed is read then too, and compressed on a worker while the
// loop writes the objects before it. The compressor gets the same bytes in
// the same blocks either way, so the output does not depend on the number
// of threads.
#include "pdf_writer.h"

#include <Dict.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "fast_inflate.h"
#include "outermost_filter.h"
#include "stream_bytes.h"
#include "run_settings.h"
#include "work_pipeline.h"
#include "writer_internal.h"

using namespace osselwriter;

OutputBlocks::Block &OutputBlocks::Current() {
    if (blocks.empty() || blocks.back().used == kOutputBlock) {
        // Not zeroed: only the bytes written are read.
        blocks.push_back(Block{std::make_unique_for_overwrite<unsigned char[]>(kOutputBlock), 0});
    }
    return blocks.back();
}

void OutputBlocks::Append(const unsigned char *bytes, size_t n) {
    while (n > 0) {
        Block &b = Current();
        const size_t take = std::min(n, kOutputBlock - b.used);
        memcpy(b.data.get() + b.used, bytes, take);
        b.used += take;
        total += take;
        bytes += take;
        n -= take;
    }
}

bool OutputBlocks::Deflate(z_stream &zs, unsigned char *input, size_t have, bool finish) {
    zs.next_in = input;
    zs.avail_in = static_cast<uInt>(have);
    for (;;) {
        Block &b = Current();
        zs.next_out = b.data.get() + b.used;
        zs.avail_out = static_cast<uInt>(kOutputBlock - b.used);
        const int rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
        const size_t produced = kOutputBlock - b.used - zs.avail_out;
        b.used += produced;
        total += produced;
        if (rc == Z_STREAM_ERROR) {
            return false;
        }
        if (finish) {
            if (rc == Z_STREAM_END) {
                return true;
            }
        } else if (zs.avail_in == 0) {
            return true;
        }
    }
}

namespace {

// zlib knows no level above 9; such a setting compresses at 9. Level 0 or
// below writes the decoded bytes.
int ZlibLevel(int level) { return std::min(level, 9); }

bool StartDeflate(z_stream &zs, int level) {
    return deflateInit2(&zs, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Coded bytes of Flate data read into memory to be inflated by zlib (as
// many as a stream job may hold decoded); more are decoded by the reading
// core as they are read, in bounded memory.
constexpr size_t kMaxCodedRead = size_t(16) << 20;

// The decoded bytes of a stream, read through its decoders (reset here,
// closed when done). When the outermost filter is Flate without a
// predictor, the data under it is read first and inflated by zlib, several
// times faster than the reading core's decoder and with its bytes (see
// fast_inflate.h).
class DecodedReader {
public:
    explicit DecodedReader(Stream *decoders) : decoders_(decoders) {
        if (!StartInflate()) {
            decoders_->reset();
            reset_ = true;
        }
    }
    ~DecodedReader() {
        inflate_.reset();
        if (reset_) {
            decoders_->close();
        }
    }
    DecodedReader(const DecodedReader &) = delete;
    DecodedReader &operator=(const DecodedReader &) = delete;

    // Fills out with the next decoded bytes; fewer than n only at the end.
    size_t Read(unsigned char *out, size_t n) {
        if (inflate_) {
            return inflate_->Read(out, n);
        }
        return ReadStreamPiece(decoders_, out, n, &ended_);
    }

private:
    bool StartInflate() {
        Stream *under = decoders_->getNextStream();
        Dict *dict = decoders_->getDict();
        if (decoders_->getKind() != strFlate || !under || !dict) {
            return false;
        }
        Object name, params;
        if (!OutermostFilter(dict, &name, &params) || !FlateParamsWithoutPredictor(params)) {
            return false;
        }
        if (!ReadStreamBytes(under, kMaxCodedRead, coded_)) {
            return false;
        }
        inflate_.emplace(coded_.data(), coded_.size(), [this] {
            decoders_->reset();
            reset_ = true;
            return decoders_;
        });
        if (!inflate_->Ok()) {
            inflate_.reset();
            return false;
        }
        return true;
    }

    Stream *decoders_;
    std::vector<unsigned char> coded_;
    std::optional<FastInflate> inflate_;
    bool reset_ = false; // the decoders were reset: they are closed at the end
    bool ended_ = false;
};

// Decoded bytes a stream may hold to go to a worker; a larger one is done
// by the object loop, streaming.
constexpr size_t kMaxJobDecoded = size_t(16) << 20;
// Bytes of streams in flight at once, and objects fetched ahead at most.
constexpr int64_t kStreamBudget = int64_t(64) << 20;
constexpr size_t kObjectsAhead = 64;

// One object of the loop fetched ahead of it; for a stream that is
// recompressed, its decoded data, compressed by a worker.
class StreamJob : public PipelineJob {
public:
    void Run() override {
        try {
            z_stream zs{};
            if (!StartDeflate(zs, level)) {
                return;
            }
            // The blocks the loop would feed: whole input blocks, the end
            // told with the block in which the data ended (an empty one when
            // it ended on a block boundary).
            size_t at = 0;
            bool fine = true;
            for (;;) {
                const size_t have = std::min(kInputBlock, decoded.size() - at);
                const bool ended = have < kInputBlock;
                if (!out.Deflate(zs, decoded.data() + at, have, ended)) {
                    fine = false;
                    break;
                }
                at += have;
                if (ended) {
                    break;
                }
            }
            deflateEnd(&zs);
            ok = fine;
        } catch (const std::bad_alloc &) {
            ok = false; // copied as stored
        }
        std::vector<unsigned char>().swap(decoded);
    }

    Object obj;               // the input object, handed to the loop
    Stream *stream = nullptr; // its stream, when it is one
    bool read = false;        // the decoded data was read: the fields below stand
    int64_t proven = -1;      // the stream's proven length (see ProvenStreamLength)
    bool tooLarge = false;    // decoded beyond the limit: copied as stored
    int level = 0;
    std::vector<unsigned char> decoded;
    OutputBlocks out;
    bool ok = false; // out holds the compressed stream
};

} // namespace

bool PDFWriter::Recompressible(Dict *dict) {
    int64_t declared = -1;
    bool image = false;
    if (dict) {
        Object length = Resolve(dict->lookupNF("Length"));
        if (!IntegerValue(length, &declared)) {
            declared = -1;
        }
        Object subtype = Resolve(dict->lookupNF("Subtype"));
        image = subtype.isName("Image");
    }
    // A filter the reading core does not know would decode to nothing: such
    // a stream is copied as stored rather than losing its data.
    return declared >= kMinRecompressLength && !image && FiltersDecodable(dict) &&
           !NamesJbig2(Resolve(dict->lookupNF("Filter")));
}

Stream *PDFWriter::RecompressSource(Stream *stream, Dict *dict, int64_t proven, std::unique_ptr<Stream> *holder) {
    if (proven < 0) {
        return stream;
    }
    // Decode from the proven extent only: the same input bytes with the same
    // filters, without what follows the stream's end.
    BaseStream *base = doc_->getBaseStream();
    XRef *xref = doc_->getXRef();
    Stream *bounded = base->makeSubStream(stream->getBaseStream()->getStart(), true, proven, Object(dict->copy(xref)));
    if (!bounded) {
        return nullptr;
    }
    // The outermost decoder owns the streams beneath it.
    Stream *chain = bounded->addFilters(bounded->getDict());
    holder->reset(chain ? chain : bounded);
    return chain;
}

bool PDFWriter::WriteStreamRecompressed(Stream *stream, Dict *dict, int32_t objNum, int32_t objGen) {
    const int level = ZlibLevel(FlateLevel());
    const bool compress = level >= 1;

    z_stream zs{};
    if (compress && !StartDeflate(zs, level)) {
        return false;
    }

    OutputBlocks out;
    // Not zeroed: only the bytes read into it are used.
    const std::unique_ptr<unsigned char[]> inputBuffer = std::make_unique_for_overwrite<unsigned char[]>(kInputBlock);
    const std::span<unsigned char> input(inputBuffer.get(), kInputBlock);
    uint64_t decoded = 0;
    bool ok = true;
    bool ended = false;
    std::optional<DecodedReader> reader(stream);
    while (!ended) {
        const size_t have = reader->Read(input.data(), input.size());
        ended = have < input.size();
        decoded += have;
        if (decoded > decodedLimit_) {
            ok = false;
            break;
        }
        if (compress) {
            if (!out.Deflate(zs, input.data(), have, ended)) {
                ok = false;
                break;
            }
        } else {
            out.Append(input.data(), have);
        }
    }
    if (compress) {
        deflateEnd(&zs);
    }
    reader.reset(); // closes the decoders
    if (!ok) {
        // Too large once decoded, or the compressor failed: the caller copies
        // the stream as stored. Nothing has been written or changed yet.
        return false;
    }
    WriteRecompressedStream(dict, objNum, objGen, compress, out);
    return true;
}

void PDFWriter::WriteRecompressedStream(Dict *dict, int32_t objNum, int32_t objGen, bool compressed,
                                        OutputBlocks &out) {
    RemoveKeepingOrder(dict, "Filter");
    RemoveKeepingOrder(dict, "DecodeParms");
    if (compressed && dict) {
        dict->add("Filter", Object(objName, "FlateDecode"));
    }
    SetStreamLength(dict, static_cast<int64_t>(EncryptedLength(out.total)));
    WriteDict(dict, objNum, objGen);
    Printf("%cstream%c", '\n', '\n');
    // One cipher stream runs over all blocks.
    if (encrypting_) {
        BeginStreamCipher(objNum, objGen);
    }
    for (auto &block : out.blocks) {
        if (block.used == 0) {
            continue;
        }
        if (encrypting_) {
            WriteStreamCipher(block.data.get(), block.used);
        } else {
            WriteBytes(block.data.get(), block.used);
        }
        block.data.reset();
    }
    if (encrypting_) {
        EndStreamCipher();
    }
    WriteText("endstream");
}

void PDFWriter::StartStreamWorkers(int32_t count) {
    streamWorkers_.reset();
    const int workers = WorkPipeline::WorkersFor(settings_ ? settings_->threads : 1);
    if (workers <= 1 || ZlibLevel(FlateLevel()) < 1 || count <= 1) {
        return;
    }
    // Every object the loop fetches from the input, in its order.
    std::vector<std::pair<int32_t, int32_t>> order;
    for (int32_t i = 1; i < count; ++i) {
        const ObjectTableEntry *entry = table_.Find(i);
        if (!entry || entry->action == actionCopy) {
            order.emplace_back(i, entry ? entry->gen : 0);
        }
    }
    streamWorkers_ = std::make_unique<WorkPipeline>(
        workers, kStreamBudget, std::move(order),
        [this](int32_t num, int32_t gen, int64_t room, bool *later) {
            return PrepareStreamJob(num, gen, room, later);
        },
        kObjectsAhead);
}

void PDFWriter::StopStreamWorkers() {
    readyStream_.reset();
    streamWorkers_.reset();
}

std::unique_ptr<PipelineJob> PDFWriter::PrepareStreamJob(int32_t num, int32_t gen, int64_t room, bool *later) {
    auto job = std::make_unique<StreamJob>();
    job->needsRun = false;
    job->obj = SafeFetch(num, gen);
    if (!job->obj.isStream() || !job->obj.getStream()) {
        return job;
    }
    Stream *stream = job->obj.getStream();
    job->stream = stream;
    Dict *dict = stream->getDict();
    if (!Recompressible(dict)) {
        return job;
    }
    const int64_t proven = ProvenStreamLength(stream, dict);
    std::unique_ptr<Stream> holder;
    Stream *source = RecompressSource(stream, dict, proven, &holder);
    if (!source) {
        return job; // the loop finds the same and copies the stream
    }
    // The decoded data, up to what a job may hold.
    std::vector<unsigned char> &bytes = job->decoded;
    const uint64_t keep = decodedLimit_ >= kMaxJobDecoded ? kMaxJobDecoded + 1 : decodedLimit_ + 1;
    {
        DecodedReader reader(source);
        for (;;) {
            const size_t at = bytes.size();
            if (at >= keep) {
                break;
            }
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kInputBlock, keep - at));
            bytes.resize(at + want);
            const size_t got = reader.Read(bytes.data() + at, want);
            bytes.resize(at + got);
            if (got < want) {
                break;
            }
        }
    }
    if (bytes.size() > decodedLimit_) {
        // Copied as stored, as the loop would find reading it.
        std::vector<unsigned char>().swap(bytes);
        job->read = true;
        job->tooLarge = true;
        job->proven = proven;
        return job;
    }
    if (bytes.size() > kMaxJobDecoded) {
        std::vector<unsigned char>().swap(bytes);
        return job; // the loop recompresses it, streaming
    }
    // The decoded data, and the compressed data of about its size at most.
    const int64_t held = static_cast<int64_t>(bytes.size()) * 2 + 4096;
    if (held > room) {
        *later = true;
        return nullptr;
    }
    job->bytes = held;
    job->read = true;
    job->proven = proven;
    job->level = ZlibLevel(FlateLevel());
    job->needsRun = true;
    return job;
}

Object PDFWriter::TakeFetchedObject(PipelineJob &job) { return std::move(static_cast<StreamJob &>(job).obj); }

bool PDFWriter::WriteStreamFromJob(Stream *stream, Dict *dict, int32_t objNum, int32_t objGen) {
    auto *job = static_cast<StreamJob *>(readyStream_.get());
    if (!job || !job->read || job->stream != stream) {
        return false;
    }
    if (job->ok) {
        WriteRecompressedStream(dict, objNum, objGen, true, job->out);
    } else {
        // Too large once decoded, or the compressor failed.
        WriteStreamCopy(stream, dict, objNum, objGen, job->proven);
    }
    return true;
}
