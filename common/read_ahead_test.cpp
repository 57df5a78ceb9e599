// Reading ahead on a thread of its own: every split of the bytes into
// pieces and reads gives the bytes in order, the end comes once, a reader
// that stops early ends the thread, and a producer that fails ends the
// bytes where it failed.
#include "read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace {

// Bytes 0, 1, 2, ... (mod 251) up to total, handed out at most `most` at a
// time; throws after failAt bytes when failAt is set.
struct Counter {
    size_t total;
    size_t most;
    size_t failAt = SIZE_MAX;
    size_t at = 0;
    size_t operator()(unsigned char *out, size_t n) {
        if (at >= failAt)
            throw std::runtime_error("decoder failed");
        const size_t give = std::min({n, most, total - at, failAt - at});
        for (size_t i = 0; i < give; ++i)
            out[i] = static_cast<unsigned char>((at + i) % 251);
        at += give;
        return give;
    }
};

std::vector<unsigned char> Expected(size_t total) {
    std::vector<unsigned char> v(total);
    for (size_t i = 0; i < total; ++i)
        v[i] = static_cast<unsigned char>(i % 251);
    return v;
}

TEST(ReadAhead, GivesTheBytesInOrderForEverySplit) {
    struct Case {
        size_t total, most, chunk;
        int chunks;
        size_t read;
    } cases[] = {
        {0, 10, 16, 3, 7},          // nothing at all
        {1, 10, 16, 3, 7},          // less than a piece
        {64, 10, 16, 3, 16},        // whole pieces, read a piece at a time
        {1000, 7, 16, 2, 5},        // the producer gives less than asked
        {1000, 1000, 64, 3, 1000},  // one read across many pieces
        {100000, 4096, 1000, 4, 3}, // tiny reads
        {4096, 4096, 4096, 3, 100}, // exactly one piece: the end comes after it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " bytes, pieces of " << c.chunk << ", reads of " << c.read);
        Counter counter{c.total, c.most};
        ReadAhead ahead([&](unsigned char *out, size_t n) { return counter(out, n); }, c.chunk, c.chunks);
        std::vector<unsigned char> got;
        std::vector<unsigned char> buffer(c.read);
        for (;;) {
            const size_t r = ahead.Read(buffer.data(), buffer.size());
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r));
            if (r < buffer.size())
                break;
        }
        EXPECT_EQ(got, Expected(c.total));
        EXPECT_EQ(ahead.Read(buffer.data(), buffer.size()), 0u); // the end stays the end
    }
}

TEST(ReadAhead, AReaderThatStopsEarlyEndsTheProducer) {
    Counter counter{size_t(1) << 30, 4096};
    {
        ReadAhead ahead([&](unsigned char *out, size_t n) { return counter(out, n); }, 4096, 3);
        unsigned char b[100];
        ASSERT_EQ(ahead.Read(b, sizeof b), sizeof b);
        EXPECT_EQ(b[99], 99);
    } // joins: the producer waits for room, sees the stop and returns
    EXPECT_LT(counter.at, size_t(1) << 20);
}

TEST(ReadAhead, AFailingProducerEndsTheBytesWhereItFailed) {
    Counter counter{100000, 1000, 2500};
    ReadAhead ahead([&](unsigned char *out, size_t n) { return counter(out, n); }, 1024, 3);
    std::vector<unsigned char> got(100000);
    const size_t r = ahead.Read(got.data(), got.size());
    got.resize(r);
    EXPECT_EQ(got, Expected(2500));
}

} // namespace
