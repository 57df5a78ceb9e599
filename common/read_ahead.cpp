/*
 * Runs the producer on its own thread, filling a ring of fixed-size pieces that Read drains in
 * order. filled_ counts the pieces ready, head_ and offset_ track the reader, and the producer's
 * own tail follows the reader round the ring. A piece shorter than its buffer marks the end.
 */
#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

ReadAhead::ReadAhead(Producer produce, size_t chunkBytes, int chunks)
    : produce_(std::move(produce)), pieces_(static_cast<size_t>(std::max(chunks, 2))) {
    for (Piece &piece : pieces_)
        piece.bytes.resize(std::max<size_t>(chunkBytes, 1));
    thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadAhead::Run() {
    size_t tail = 0; // the piece to fill next
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || filled_ < pieces_.size(); });
            if (stop_)
                return;
        }
        // The piece at tail is not being read: fewer than all are filled.
        Piece &piece = pieces_[tail];
        size_t got = 0;
        try {
            while (got < piece.bytes.size()) {
                const size_t r = produce_(piece.bytes.data() + got, piece.bytes.size() - got);
                if (r == 0)
                    break;
                got += r;
            }
        } catch (...) {
            // What came before still counts; nothing more comes.
        }
        piece.size = got;
        // A short piece ends the run. With 4096-byte pieces and 4096 bytes in all, the first piece
        // is full, so the next call returns 0, and a second, empty piece carries the end.
        const bool last = got < piece.bytes.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++filled_;
            ended_ = last;
        }
        changed_.notify_all();
        if (last)
            return;
        tail = (tail + 1) % pieces_.size();
    }
}

size_t ReadAhead::Read(unsigned char *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return filled_ > 0 || ended_; });
        if (filled_ == 0)
            break; // ended, and every piece was read
        Piece &piece = pieces_[head_];
        lock.unlock();
        // The producer does not touch a filled piece until it is released.
        const size_t take = std::min(n - got, piece.size - offset_);
        std::memcpy(out + got, piece.bytes.data() + offset_, take);
        got += take;
        offset_ += take;
        if (offset_ < piece.size)
            continue;
        // Taken before --filled_ below, since once the piece is released the producer may refill
        // it.
        const bool wasLast = piece.size < piece.bytes.size();
        lock.lock();
        --filled_;
        head_ = (head_ + 1) % pieces_.size();
        offset_ = 0;
        lock.unlock();
        changed_.notify_all();
        if (wasLast)
            break;
    }
    return got;
}
