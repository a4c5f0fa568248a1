// The Ogg Vorbis codec plug-in (see vorbis_plugin.hpp).
#include "codecs/vorbis/vorbis_plugin.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/vorbis/oggv_decoder.hpp"

namespace {

// A ring of twice the largest Ogg page, so that a whole page always finds
// room once the queue is below the decode threshold.
constexpr uint32_t kRingBytes = 2 * 65536;
constexpr uint32_t kFirstThreshold = 20480;
constexpr uint32_t kThreshold = 8192;
constexpr uint16_t kRequest = 1024;
// The most the decoder may take in one read, in 16-bit words.
constexpr int kReadWordsMax = 256;
// Output of one call: at most this much (the engine's buffer holds more);
// the rest of the queue is decoded on later calls.
constexpr uint32_t kOutCap = 256 * 1024;
constexpr uint32_t kEndCap = 38912;

struct plugin_t {
    uint8_t* ring;
    uint32_t wr;
    uint32_t rd;
    uint32_t queued;
    int16_t* pcm;
    uint32_t threshold;
    bool first;
    bool at_end;
    vorbis_time_queue_t tq;
    oggv_io_t io;
    uint32_t defaults[3];
};
plugin_t g;

// Output bytes per second of a rate (four per frame), kept within 32 bits
// for a damaged header's rate.
int32_t byte_rate(int32_t rate) {
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(rate) * 4, INT32_MAX));
}

void free_all() {
    delete[] g.ring;
    delete[] g.pcm;
    g.ring = nullptr;
    g.pcm = nullptr;
}

void ring_put(const uint8_t* in, uint32_t n) {
    const uint32_t first = std::min(n, kRingBytes - g.wr);
    std::memcpy(g.ring + g.wr, in, first);
    std::memcpy(g.ring, in + first, n - first);
    g.wr = (g.wr + n) % kRingBytes;
    g.queued += n;
}

// Runs the decoder while enough input is queued; appends the PCM to the output.
void run_decoder(audio_format_t* fmt, dec_buffer_t* out, uint8_t* dst, uint32_t cap) {
    const uint32_t queued_before = g.queued;
    uint32_t produced_bytes = 0;
    while (g.queued >= g.threshold && produced_bytes + kRequest * 2 <= cap) {
        g.io.out = g.pcm;
        g.io.requested = kRequest;
        oggv_decode(&g.io);
        if (g.io.produced) {
            std::memcpy(dst + out->length + produced_bytes, g.pcm, g.io.produced * 2u);
            produced_bytes += g.io.produced * 2u;
        }
        if (g.io.status == OGGV_NEED_DATA || g.io.status == OGGV_GAVE_UP || g.io.produced == 0) break;
    }
    // At the end of the stream the decoder may hold the last pages itself.
    if (g.at_end) {
        while (produced_bytes + kRequest * 2 <= cap) {
            g.io.out = g.pcm;
            g.io.requested = kRequest;
            oggv_decode(&g.io);
            // The input is used up: the last frames of a partly filled
            // 32-frame block come out too.
            if (!g.io.produced) oggv_drain(&g.io);
            if (!g.io.produced) break;
            std::memcpy(dst + out->length + produced_bytes, g.pcm, g.io.produced * 2u);
            produced_bytes += g.io.produced * 2u;
        }
    }
    if (produced_bytes) {
        if (g.first) {
            g.threshold = g.at_end ? 1 : kThreshold;
            g.first = false;
        }
        out->time_ms = static_cast<int32_t>(vorbis_tq_time(&g.tq));
        vorbis_tq_consume(&g.tq, queued_before - g.queued);
        out->length += produced_bytes;
    } else if (queued_before != g.queued) {
        vorbis_tq_consume(&g.tq, queued_before - g.queued);
    }
    if (g.io.rate > 0) {
        fmt->sample_rate = g.io.rate;
        fmt->bytes_per_sec = byte_rate(g.io.rate);
        if (g.io.channels > 0) fmt->channels = static_cast<uint8_t>(std::min<int>(g.io.channels, 2));
        if (g.io.bitrate > 0) fmt->bit_rate = g.io.bitrate;
    }
}

}  // namespace

void vorbis_tq_reset(vorbis_time_queue_t* q) {
    q->wr = 0;
    q->rd = 0;
}

void vorbis_tq_push(vorbis_time_queue_t* q, uint32_t bytes, uint32_t ms) {
    if (bytes == 0) return;
    auto& e = q->e[q->wr];
    e.start = ms;
    e.bytes = bytes;
    e.consumed = 0;
    q->wr = (q->wr + 1) % vorbis_time_queue_t::kEntries;
    q->e[q->wr].prev_start = ms;
    q->e[q->wr].prev_bytes = bytes;
}

int vorbis_tq_consume(vorbis_time_queue_t* q, uint32_t n) {
    if (n == 0) return 0;
    while (true) {
        auto& e = q->e[q->rd];
        const uint32_t left = e.bytes - e.consumed;
        if (left >= n) {
            e.consumed += n;
            return 1;
        }
        e.consumed = e.bytes;
        n -= left;
        const int next = (q->rd + 1) % vorbis_time_queue_t::kEntries;
        if (next == q->wr) return -1;
        q->rd = next;
    }
}

uint32_t vorbis_tq_time(vorbis_time_queue_t* q) {
    auto& e = q->e[q->rd];
    if (e.bytes == 0) return 0;
    const int next = (q->rd + 1) % vorbis_time_queue_t::kEntries;
    uint32_t t = e.start;
    if (next != q->wr && q->e[next].start >= e.start) {
        t = e.start + static_cast<uint32_t>(static_cast<uint64_t>(e.consumed) * (q->e[next].start - e.start) / e.bytes);
    } else if (e.start > e.prev_start) {
        const uint64_t rate = static_cast<uint64_t>(e.prev_bytes) * 1000u / (e.start - e.prev_start);
        if (rate) t = e.start + static_cast<uint32_t>(static_cast<uint64_t>(e.consumed) * 1000u / rate);
    }
    e.bytes -= e.consumed;
    e.consumed = 0;
    e.start = t;
    return t;
}

int vorbis_plugin_open(media_object_t* m, audio_format_t* fmt) {
    (void)m;
    (void)fmt;
    free_all();
    g.ring = new (std::nothrow) uint8_t[kRingBytes];
    g.pcm = new (std::nothrow) int16_t[kRequest];
    if (!g.ring || !g.pcm) {
        free_all();
        return -1;
    }
    g.wr = g.rd = g.queued = 0;
    g.threshold = kFirstThreshold;
    g.first = true;
    g.at_end = false;
    vorbis_tq_reset(&g.tq);
    // entries of the last stream would lend their chunk rate to the first
    // times of this one
    std::memset(g.tq.e, 0, sizeof g.tq.e);
    oggv_default_format(g.defaults);
    oggv_set_reader(vorbis_plugin_read);
    g.io = oggv_io_t{};
    if (oggv_init(&g.io) != 1) {
        free_all();
        return -1;
    }
    return 1;
}

int vorbis_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    out->length = 0;
    if (!g.ring) return -1;
    uint8_t* dst = dec_buffer_data(out);
    if (!dst) return -1;
    if (len <= 0 || !in) {
        g.at_end = true;
        g.threshold = 1;
        run_decoder(fmt, out, dst, kEndCap);
        out->sample_rate = fmt->sample_rate;
        out->bytes_per_sec = byte_rate(fmt->sample_rate);
        return 1;
    }
    const auto n = static_cast<uint32_t>(len);
    // Room first: decode what is queued until the chunk fits.
    if (g.queued + n > kRingBytes) {
        const uint32_t keep = g.threshold;
        g.threshold = 1;
        run_decoder(fmt, out, dst, kOutCap);
        g.threshold = keep;
        if (g.queued + n > kRingBytes) return -1;
    }
    vorbis_tq_push(&g.tq, n, static_cast<uint32_t>(std::max(out->time_ms, 0)));
    ring_put(in, n);
    g.at_end = false;
    run_decoder(fmt, out, dst, kOutCap);
    out->sample_rate = fmt->sample_rate;
    out->bytes_per_sec = byte_rate(fmt->sample_rate);
    return 1;
}

int vorbis_plugin_close(media_object_t* m) {
    (void)m;
    free_all();
    return 1;
}

int vorbis_plugin_read(int16_t* out, int words) {
    if (words <= 0 || words > kReadWordsMax || !g.ring || g.queued == 0) return 0;
    uint32_t n = static_cast<uint32_t>(words) * 2;
    if (g.queued < n) {
        // Fewer bytes than asked wait for the next page; but at the end of
        // the stream none follows, and the last bytes of the last page (fewer
        // than a request) are handed over as they are, an odd one last with a
        // zero partner: else the song would lose its last frames.
        if (!g.at_end) return 0;
        n = g.queued;
    }
    for (uint32_t i = 0; i < n; i += 2) {
        const uint8_t hi = g.ring[g.rd];
        g.rd = (g.rd + 1) % kRingBytes;
        uint8_t lo = 0;
        if (i + 1 < n) {
            lo = g.ring[g.rd];
            g.rd = (g.rd + 1) % kRingBytes;
        }
        out[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
    }
    g.queued -= n;
    return static_cast<int>((n + 1) / 2);
}
