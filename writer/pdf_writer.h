// PDFWriter: writes the optimized file. Every value of the reading core's
// object model is turned back into PDF syntax; the object loop writes every
// object number of the input as the ObjectTable says (copied, omitted,
// stored replacement, written by a callback, redirected), then one classic
// cross-reference table, the trailer and startxref. Streams other than
// images are recompressed with Flate.
//
// The output is written to a temporary file beside the requested path and
// renamed over it only when complete, so a failed or cancelled run leaves no
// partial file and never destroys an existing one.
#pragma once

#include <Object.h> // Poppler; must come before Stream.h / Dict.h / Array.h

#include <nettle/aes.h>
#include <nettle/arcfour.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace osselwriter {
struct OutputBlocks; // writer_internal.h
}
class PDFDoc;
class PipelineJob;
class WorkPipeline;
class Dict;
class Stream;
class XRef;
struct RunSettings; // optimizer/ossel.h

class PDFWriter;

enum ObjectAction : int32_t {
    actionCopy = 0,     // fetched from the input and written
    actionFree = 1,     // not written; free cross-reference entry
    actionStored = 2,   // the entry's object is written under this number
    actionCallback = 3, // writeCallback writes the object; growth check applies
    actionRedirect = 4, // not written; references name redirectNum/redirectGen
};

// Writes object objNum/objGen completely at the writer's current position.
// Returns the length of the stream data it wrote, or a value below 1 when it
// failed (the writer then cuts its output back and writes the input object).
typedef int32_t (*ObjectWriteCallback)(PDFWriter *writer, int32_t objNum, int32_t objGen);

struct ObjectTableEntry {
    int32_t gen = 0;
    int32_t action = actionCopy;
    int32_t redirectNum = 0;
    int32_t redirectGen = 0;
    Object object; // for actionStored; owned by the entry
    ObjectWriteCallback writeCallback = nullptr;
    // For actionCallback: tried when writeCallback's object is not kept,
    // before the input object is copied (the same growth check applies).
    ObjectWriteCallback fallbackCallback = nullptr;
};

// Per-object output instructions, ordered by object number. A number without
// an entry behaves like the default entry.
class ObjectTable {
public:
    // Get-or-create; a created entry is the default entry.
    ObjectTableEntry &Get(int32_t num);
    // No creation; nullptr when absent.
    ObjectTableEntry *Find(int32_t num);
    const ObjectTableEntry *Find(int32_t num) const;
    // Replaces the entry of num with a fresh default entry (freeing a stored
    // object it held) and returns it.
    ObjectTableEntry &Reset(int32_t num);
    size_t Size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    std::map<int32_t, ObjectTableEntry> entries_;
};

class PDFWriter {
public:
    // When entries of the input's classic cross-reference table do not point
    // at their objects, the reading core rebuilds the table here, before the
    // objects are planned.
    PDFWriter(PDFDoc *doc, RunSettings *settings);
    ~PDFWriter();
    PDFWriter(const PDFWriter &) = delete;
    PDFWriter &operator=(const PDFWriter &) = delete;

    ObjectTable &Table() { return table_; }
    PDFDoc *Doc() const { return doc_; }
    RunSettings *Settings() const { return settings_; }

    // Writes the whole output. Writes to a temporary file in the output's
    // folder and renames it over `path` only when complete; on failure or
    // cancel no file is left and an existing file at path is untouched.
    // (A path naming an existing non-regular file, such as a device, is
    // written directly.) False when the output cannot be created, a write,
    // flush or close fails, an offset does not fit the cross-reference
    // table, or the progress callback cancels. Called once per writer.
    bool WriteFile(const char *path);
    // Whether the last WriteFile was stopped by the progress callback.
    bool Cancelled() const { return cancelled_; }

    // Writes one value in PDF syntax at the current output position, on
    // behalf of the indirect object objNum/objGen that contains it.
    void WriteObject(const Object *value, int32_t objNum, int32_t objGen);

    // Stream-data sink of the image path: BeginStreamData, any number of
    // StreamData calls, EndStreamData. StreamData writes `length` bytes
    // (encrypted first when the output is encrypted; with RC4 in place, so
    // the caller's buffer holds the ciphertext). With AES-256 the writer
    // puts a 16-byte IV in front at the beginning, keeps a partial block
    // between data calls and pads at the end, so the stream occupies more
    // bytes than were delivered. EndStreamData returns that excess (0
    // without AES): the stream's Length is the delivered count plus it.
    void BeginStreamData(int32_t objNum, int32_t objGen);
    void StreamData(unsigned char *bytes, size_t length);
    int64_t EndStreamData();
    // The excess of the last stream ended through EndStreamData (see
    // there); the growth check adds it to the count a callback returns.
    int64_t LastStreamDataExtra() const { return streamExtra_; }

    // The input stream's Length as the growth check reads it: dict's entry,
    // resolved without making the reading core rebuild its table. False
    // when it is missing or not an integer.
    bool DeclaredLength(Dict *dict, int64_t *length);

    // Makes dict's Length the direct integer n. An indirect Length object
    // holding a number is freed in the table (the lengths are written
    // directly).
    void SetStreamLength(Dict *dict, int64_t n);

    // Output stream for the image path: position, raw writes, formatted text,
    // and an absolute seek (for patching a length placeholder). Write
    // failures are remembered and make WriteFile fail.
    int64_t Tell();
    bool WriteBytes(const void *data, size_t n);
    bool Printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool Seek(int64_t pos);

    // Turns output encryption on with the standard security handler:
    // keyBits 40 (RC4, revision 2), 128 (RC4, revision 3) or 256 (AES-256,
    // revision 6). Replaces the trailer's ID with a new identifier, adds
    // the Encrypt dictionary as a new last object (its number grows the
    // reading core's table by one) and refers to it from the trailer. Call
    // once, before the object table is planned. False only when no random
    // bytes can be had for AES-256.
    bool SetupEncryption(uint32_t permissionBits, int32_t keyBits, const char *ownerPassword, const char *userPassword);
    // The number of the Encrypt dictionary's object (0 when not encrypting);
    // its strings are written unencrypted.
    int32_t EncryptObjectNum() const { return encryptObjNum_; }

    // Per-object RC4 primitives: derive the key of one object and restart
    // the cipher; run the cipher over bytes in place, continuing its state.
    void SetObjectKey(int32_t objNum, int32_t objGen);
    void EncryptBytes(unsigned char *buffer, size_t length);
    // The file key (5 or 16 bytes for RC4, 32 for AES-256), and the switch
    // that encrypts strings and stream data while on. SetupEncryption uses
    // them; tests set a known key directly.
    void SetFileKey(const unsigned char *key, size_t keyBytes);
    void SetEncrypting(bool on) { encrypting_ = on; }
    bool Encrypting() const { return encrypting_; }
    // The bytes n bytes of stream data occupy in the output: n unless the
    // output is encrypted with AES-256 (IV in front, padding behind).
    uint64_t EncryptedLength(uint64_t n) const;

    // Individual value writers (WriteObject dispatches to them).
    void WriteReal(double value);
    void WriteName(const char *name);
    void WriteString(const GooString *s, int32_t objNum, int32_t objGen);
    void WriteArray(Array *array, int32_t objNum, int32_t objGen);
    void WriteDict(Dict *dict, int32_t objNum, int32_t objGen);
    void WriteRef(Ref ref);
    // WriteObject for a value that must stand where it is (an array element,
    // a dictionary value, an object's body): a kind without a text of its
    // own (none, error, end of file, command) is written as null.
    void WriteValue(const Object &value, int32_t objNum, int32_t objGen);
    void WriteStream(Stream *stream, int32_t objNum, int32_t objGen);

    // Test and embedding hooks: write values to an already open stream (not
    // owned) instead of a file; false once any write has failed.
    void AttachOutput(FILE *out);
    void DetachOutput();
    bool OutputFailed() const { return outFailed_; }

    // Decoded bytes beyond which a stream is copied as stored instead of
    // being recompressed (default 1 GiB).
    void SetDecodedStreamLimit(uint64_t bytes) { decodedLimit_ = bytes; }

private:
    int FlateLevel() const;
    bool OpenOutput(const char *path);
    bool FinishOutput();
    void CloseOutput(bool keep);
    bool WriteHeader();
    bool PutChar(int c);
    bool WriteText(const char *text);
    bool VPrintf(const char *fmt, va_list ap);

    // limit >= 0 copies at most that many bytes of the stored data.
    void WriteStreamCopy(Stream *stream, Dict *dict, int32_t objNum, int32_t objGen, int64_t limit = -1);
    bool WriteStreamRecompressed(Stream *stream, Dict *dict, int32_t objNum, int32_t objGen);
    // Whether a stream with this dictionary is decoded and compressed again
    // (else it is copied as stored).
    bool Recompressible(Dict *dict);
    // The stream to decode for recompression: stream itself when proven is
    // -1, else the same filters over its proven extent (owned by *holder);
    // null when that cannot be made (the stream is then copied as stored).
    Stream *RecompressSource(Stream *stream, Dict *dict, int64_t proven, std::unique_ptr<Stream> *holder);
    // The dictionary (without the old filters, with Flate when compressed
    // and the new Length) and the data of a recompressed stream.
    void WriteRecompressedStream(Dict *dict, int32_t objNum, int32_t objGen, bool compressed,
                                 osselwriter::OutputBlocks &out);

    // Streams compressed by worker threads ahead of the object loop, which
    // takes each object's fetched value and result in its turn
    // (stream_recompress.cpp). No workers with one thread or without
    // compression.
    void StartStreamWorkers(int32_t count);
    void StopStreamWorkers();
    // Fetches object num, and for a stream that is recompressed reads its
    // decoded data for a worker to compress (see WorkPipeline::Prepare).
    std::unique_ptr<PipelineJob> PrepareStreamJob(int32_t num, int32_t gen, int64_t room, bool *later);
    // The input object a job fetched, handed over to the loop.
    static Object TakeFetchedObject(PipelineJob &job);
    // Writes stream from the result of the job the loop took for the object
    // being written; false when there is none for it.
    bool WriteStreamFromJob(Stream *stream, Dict *dict, int32_t objNum, int32_t objGen);
    // When the input's table was rebuilt, the reading core sizes a stream up
    // to the next "endstream" that starts a line, which may lie objects
    // further on. Returns the stream's own Length when that is shorter and
    // the input bytes right after it are blanks and "endstream"; -1 when the
    // stream keeps the size the reading core gave it.
    int64_t ProvenStreamLength(Stream *stream, Dict *dict);
    // Whether optional blanks and "endstream" follow at file position pos.
    bool EndstreamAt(int64_t pos);
    bool FiltersDecodable(Dict *dict);
    bool NamesJbig2(const Object &filter);
    // Fetches an object only when the input's cross-reference entry allows it
    // (so the reading core never rebuilds its table); null otherwise.
    Object SafeFetch(int32_t num, int32_t gen, int recursion = 0);
    bool ObjectHeaderAt(int64_t offset, int32_t num, int32_t gen);
    void RepairInputTableIfDamaged();
    Object Resolve(const Object &value);
    bool WriteObjectLoop(int32_t count, std::vector<int64_t> &offsets);
    bool WriteCallbackObject(int32_t num, const ObjectTableEntry &entry, std::vector<int64_t> &offsets);
    bool TruncateTo(int64_t pos);

    // Stream data of one stream through the output cipher: begin (RC4 key
    // or AES IV, which is written), encrypt and write (RC4 in place), end
    // (AES padding; returns the bytes written beyond the data).
    void BeginStreamCipher(int32_t objNum, int32_t objGen);
    void WriteStreamCipher(unsigned char *bytes, size_t length);
    int64_t EndStreamCipher();
    void WritePendingIv();
    // One string encrypted for object objNum/objGen (AES: IV in front).
    std::string EncryptString(const unsigned char *bytes, size_t length, int32_t objNum, int32_t objGen);
    // The next random IV; false (and the output failed) without a random
    // source.
    bool NextIv(unsigned char iv[16]);
    bool WriteTail(int32_t count, const std::vector<int64_t> &offsets);
    // The trailer's entries, taken from the input's trailer, for either
    // kind of cross-reference section (see pdf_file.cpp).
    enum class TrailerForm { kTable, kStream };
    void WriteTrailerEntries(TrailerForm form, int32_t size);
    // Whether this output is encrypted: its Encrypt dictionary was added.
    bool OutputEncrypted() const { return encryptObjNum_ > 0; }

    // Turns the encryption of strings and streams off for as long as it
    // lives (the trailer, and objects packed into an object stream, are not
    // encrypted on their own).
    class EncryptionPause {
    public:
        explicit EncryptionPause(PDFWriter *writer) : writer_(writer), saved_(writer->encrypting_) {
            writer_->encrypting_ = false;
        }
        ~EncryptionPause() { writer_->encrypting_ = saved_; }
        EncryptionPause(const EncryptionPause &) = delete;
        EncryptionPause &operator=(const EncryptionPause &) = delete;

    private:
        PDFWriter *writer_;
        bool saved_;
    };

    // Object streams (object_streams.cpp).
    void BeginPacking(int32_t firstFreeNumber);
    // Whether some object of the input is stored in an object stream.
    bool InputHasObjectStreams() const;
    bool Packable(int32_t num, int32_t gen, const Object &value) const;
    bool PackObject(int32_t num, const Object *value, std::vector<int64_t> &offsets);
    bool FlushObjectStream(std::vector<int64_t> &offsets);
    bool WriteXrefStream(const std::vector<int64_t> &offsets);

    PDFDoc *doc_;
    RunSettings *settings_;
    FILE *out_ = nullptr;
    bool ownsOut_ = false;
    bool outFailed_ = false;
    bool cancelled_ = false;

    // Output encryption state (off unless set up).
    bool encrypting_ = false;
    std::string ownerPassword_;
    std::string userPassword_;
    int32_t permissions_ = -1;
    int32_t keyBits_ = 0;
    uint8_t keyBytes_ = 0;
    uint8_t revision_ = 0;
    uint8_t version_ = 0;
    std::vector<unsigned char> fileKey_;

    ObjectTable table_;

    int32_t encryptObjNum_ = 0;
    bool aesCipher_ = false; // AES-256 (revision 6) instead of RC4
    arcfour_ctx rc4_{};
    aes256_ctx aes_{};
    unsigned char aesIv_[16] = {};      // CBC chaining value of the stream
    unsigned char aesPending_[16] = {}; // partial block of the stream
    size_t aesPendingLen_ = 0;
    bool aesIvPending_ = false; // the stream's IV is still to be written
    int64_t streamExtra_ = 0;   // bytes written beyond the data
    unsigned char randomPool_[4096] = {};
    size_t randomUsed_ = sizeof randomPool_;

    // Object streams: on with the ObjectStreams setting.
    bool packing_ = false;
    int32_t nextNumber_ = 0;                               // next number for an object the writer adds
    std::string packText_;                                 // text of the objects of the open group
    std::vector<std::pair<int32_t, int64_t>> packEntries_; // number, offset in packText_
    std::vector<std::pair<int32_t, uint32_t>> packedIn_;   // per number: object stream, index

    int depth_ = 0;             // nesting depth of WriteObject (guards against cycles)
    int32_t currentObject_ = 0; // object being written by the object loop
    uint64_t decodedLimit_ = uint64_t(1) << 30;
    std::unique_ptr<WorkPipeline> streamWorkers_;
    std::unique_ptr<PipelineJob> readyStream_; // the job of the object the loop writes
    std::string tempPath_;  // temporary output, removed unless renamed
    std::string finalPath_; // where the output goes when complete
};
