// The plug-in's time queue: remembers when each input chunk arrived so that the
// time of decoded PCM can be derived from the bytes the decoder has consumed.
#pragma once

#include <cstdint>

namespace wma {

struct wma_time_entry_t {
    uint32_t start = 0;       // ms of the chunk's first byte
    uint32_t bytes = 0;       // bytes not yet accounted for
    uint32_t consumed = 0;    // of them, consumed by the decoder
    uint32_t prev_start = 0;  // start of the entry pushed before this one
    uint32_t prev_bytes = 0;  // byte count of the entry pushed before this one
};

template <int Size>
class wma_time_queue_t {
public:
    void reset() { rd_ = wr_ = 0; }

    // Adds a chunk. When the ring is full the chunk is merged into the newest
    // entry instead of overtaking the reader.
    void push(uint32_t bytes, uint32_t time_ms) {
        int next = (wr_ + 1) % Size;
        if (next == rd_) {
            int newest = (wr_ + Size - 1) % Size;
            e_[newest].bytes += bytes;
            return;
        }
        e_[wr_].start = time_ms;
        e_[wr_].bytes = bytes;
        e_[wr_].consumed = 0;
        wr_ = next;
        e_[wr_].prev_start = time_ms;
        e_[wr_].prev_bytes = bytes;
    }

    // Accounts n consumed bytes, entry by entry, never past the write entry.
    // 1 when done, -1 when the bytes ran past the newest entry.
    int consume(uint32_t n) {
        if (n == 0) return 1;
        while (rd_ != wr_) {
            wma_time_entry_t& e = e_[rd_];
            uint32_t left = e.bytes - e.consumed;
            if (left >= n) {
                e.consumed += n;
                return 1;
            }
            e.consumed = e.bytes;
            n -= left;
            rd_ = (rd_ + 1) % Size;
        }
        return -1;
    }

    // Time of the next unconsumed byte; rebases the read entry onto it.
    uint32_t current_time() {
        wma_time_entry_t& e = e_[rd_];
        if (e.bytes == 0) return 0;
        int nx = (rd_ + 1) % Size;
        uint32_t t = e.start;
        if (nx != wr_ && e_[nx].start >= e.start) {
            t = e.start + static_cast<uint32_t>(uint64_t{e.consumed} * (e_[nx].start - e.start) / e.bytes);
        } else if (e.start != e.prev_start) {
            uint32_t dt = e.start - e.prev_start;
            uint64_t rate = uint64_t{e.prev_bytes} * 1000 / dt;
            if (rate != 0) t = e.start + static_cast<uint32_t>(uint64_t{e.consumed} * 1000 / rate);
        }
        e.bytes -= e.consumed;
        e.consumed = 0;
        e.start = t;
        return t;
    }

    // The start time of the read entry.
    uint32_t read_start() const { return e_[rd_].start; }
    bool empty() const { return rd_ == wr_; }
    // True when the read entry holds no bytes (current_time() has no time).
    bool read_entry_empty() const { return e_[rd_].bytes == e_[rd_].consumed; }

private:
    wma_time_entry_t e_[Size];
    int rd_ = 0;
    int wr_ = 0;
};

}  // namespace wma
