// A buffer channel of a coprocessor node: an area cut into equal slots that
// the player and the node pass back and forth through buffer records. A slot
// is the player's (free to take) or the node's (busy: on a decoder a buffer
// handed back and waiting to be played, on an encoder output waiting to be
// read). The record type is a template parameter so that this header needs
// no knowledge of who defines it; any record with the fields used below fits.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

struct coproc_slot_t {
    uint32_t phys = 0;     // physical address of the slot
    uint32_t len = 0;      // bytes it holds
    int64_t time_us = 0;   // time stamp of those bytes
    int32_t gain_db = 0;   // output gain word of a decoder buffer
    int32_t rate = 0;      // sample rate a software codec wrote into a decoder buffer, 0 none
    bool trick = false;    // a picture of a scan (fast forward or rewind)
    bool busy = false;     // on the node's side
};

struct coproc_channel_t {
    bool configured = false;
    bool mapped = false;
    bool started = false;
    bool paused = false;
    uint32_t base = 0;
    uint32_t area = 0;
    uint32_t cap = 0;
    std::vector<coproc_slot_t> slots;
    std::deque<int> queue;  // busy slots, oldest first

    // Cuts area_size bytes at phys into slots of capacity bytes, at most count.
    void cut(uint32_t phys, uint32_t area_size, uint32_t capacity, uint32_t count = UINT32_MAX) {
        base = phys;
        area = area_size;
        cap = capacity;
        uint32_t n = capacity ? area_size / capacity : 0;
        if (count < n) n = count;
        slots.assign(n, coproc_slot_t{});
        for (uint32_t i = 0; i < n; ++i) slots[i].phys = phys + i * capacity;
        queue.clear();
    }
    // The first slot on the player's side, or -1.
    int free_slot() const {
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].busy) return static_cast<int>(i);
        return -1;
    }
    // Slot i goes to the node's side, behind the slots already there.
    void hand_over(int i) {
        slots[static_cast<size_t>(i)].busy = true;
        queue.push_back(i);
    }
    // Every slot back on the player's side.
    void release_all() {
        for (auto& sl : slots) sl.busy = false;
        queue.clear();
    }
};

// Describes slot i in *b: its address, length bytes and the time stamp, every
// other field zero.
template <class Record>
void coproc_record_fill(Record* b, const coproc_channel_t& ch, int i, uint32_t length, int64_t time_us) {
    static_assert(std::is_trivially_copyable_v<Record>, "a device record");
    memset(b, 0, sizeof *b);
    b->addr = ch.slots[static_cast<size_t>(i)].phys;
    b->length = length;
    b->drv_index = static_cast<uint32_t>(i);
    b->sec = static_cast<int32_t>(time_us / 1000000);
    b->usec = static_cast<int32_t>(time_us % 1000000);
}

// A decoder's take: the first free slot, empty, for the player to fill.
// Nothing is reserved: the slot is the node's only once it is given back.
template <class Record>
bool coproc_take_free(const coproc_channel_t& ch, Record* b) {
    int i = ch.free_slot();
    if (i < 0 || !ch.mapped) return false;
    coproc_record_fill(b, ch, i, ch.cap, 0);
    return true;
}

// A decoder's give: the slot a filled record names takes its length (at
// most the slot's capacity, cut to whole units of unit bytes), time stamp,
// gain word and sample rate. Returns the slot, or -EFAULT, -EINVAL for a slot that does not
// exist, -EBUSY for one already given. The caller hands the slot over.
template <class Record>
int coproc_give_filled(coproc_channel_t& ch, const Record* b, uint32_t unit) {
    if (!b) return -EFAULT;
    if (b->drv_index >= ch.slots.size()) return -EINVAL;
    coproc_slot_t& sl = ch.slots[b->drv_index];
    if (sl.busy) return -EBUSY;
    sl.len = b->length < ch.cap ? b->length : ch.cap;
    sl.len -= sl.len % unit;
    sl.time_us = static_cast<int64_t>(b->sec) * 1000000 + b->usec;
    sl.gain_db = b->gain;
    sl.rate = b->sample_rate;
    return static_cast<int>(b->drv_index);
}

// An encoder's take: the oldest output slot, left in place until given back.
template <class Record>
int coproc_take_oldest(const coproc_channel_t& ch, Record* b) {
    if (!b) return -EFAULT;
    if (!ch.mapped || ch.queue.empty()) return -EAGAIN;
    int i = ch.queue.front();
    const coproc_slot_t& sl = ch.slots[static_cast<size_t>(i)];
    coproc_record_fill(b, ch, i, sl.len, sl.time_us);
    return 0;
}

// An encoder's give: the oldest output slot is the node's to fill again.
inline int coproc_give_oldest(coproc_channel_t& ch) {
    if (ch.queue.empty()) return -EINVAL;
    ch.slots[static_cast<size_t>(ch.queue.front())].busy = false;
    ch.queue.pop_front();
    return 0;
}
