#include "mapped_input.h"

#include <Object.h> // before the other reading-core headers
#include <PDFDoc.h>
#include <Stream.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

// Bytes of the mapped file. It calls itself a file stream, as the reading
// core's file stream does, so that everything that asks what kind of stream
// an unfiltered object lies in gets the same answer. The stream that owns
// the map unmaps it; the streams made from it (objects, copies) only read.
class MappedFileStream : public BaseMemStream<const char> {
public:
    MappedFileStream(const char *map, Goffset start, Goffset length, Object &&dict, size_t mapBytes)
        : BaseMemStream(map, start, length, std::move(dict)), mapBytes_(mapBytes) {}
    ~MappedFileStream() override {
        if (mapBytes_ > 0)
            munmap(const_cast<char *>(buf), mapBytes_);
    }
    MappedFileStream(const MappedFileStream &) = delete;
    MappedFileStream &operator=(const MappedFileStream &) = delete;

    StreamKind getKind() const override { return strFile; }

    BaseStream *copy() override { return new MappedFileStream(buf, getStart(), getLength(), dict.copy(), 0); }

    Stream *makeSubStream(Goffset startA, bool limited, Goffset lengthA, Object &&dictA) override {
        const Goffset end = getStart() + getLength();
        const Goffset newLength = (!limited || startA + lengthA > end) ? end - startA : lengthA;
        return new MappedFileStream(buf, startA, newLength, std::move(dictA), 0);
    }

private:
    size_t mapBytes_; // nonzero: this stream unmaps the file
};

} // namespace

std::unique_ptr<PDFDoc> OpenMappedDocument(const char *fileName, const std::optional<GooString> &ownerPassword,
                                           const std::optional<GooString> &userPassword) {
    if (!fileName)
        return nullptr;
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // Positions within the mapped bytes are ints in the reading core.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size >= INT_MAX) {
        ::close(fd);
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(st.st_size);
    void *map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    auto *stream =
        new MappedFileStream(static_cast<const char *>(map), 0, static_cast<Goffset>(bytes), Object(objNull), bytes);
    // The document owns the stream, which owns the map.
    return std::make_unique<PDFDoc>(stream, ownerPassword, userPassword);
}
