// ReadAhead: bytes produced on a thread of their own while the caller uses
// the bytes produced before (a decoder working ahead of the resampler and
// encoder that take its rows). The bytes come in the order produced, the
// same bytes as reading the producer directly; at most `chunks` pieces of
// chunkBytes are held at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ReadAhead {
public:
    // Fills its buffer with the next bytes and returns how many came; fewer
    // than asked for only at the end. Runs on the read-ahead thread only.
    using Producer = std::function<size_t(unsigned char *, size_t)>;

    ReadAhead(Producer produce, size_t chunkBytes, int chunks = 3);
    ~ReadAhead(); // stops the producer after its current piece and joins it
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Fills out with the next bytes; fewer than n only at the end.
    size_t Read(unsigned char *out, size_t n);

private:
    struct Piece {
        std::vector<unsigned char> bytes;
        size_t size = 0;
    };
    void Run();

    Producer produce_;
    std::vector<Piece> pieces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t head_ = 0;   // the piece being read
    size_t offset_ = 0; // bytes of it already read
    size_t filled_ = 0; // pieces produced and not yet read to their end
    bool ended_ = false; // the producer has no more (all filled pieces count)
    bool stop_ = false;
    std::thread thread_;
};
