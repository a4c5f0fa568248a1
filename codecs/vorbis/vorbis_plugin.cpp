// The Ogg Vorbis codec plug-in (see vorbis_plugin.hpp).
#include "codecs/vorbis/vorbis_plugin.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/vorbis/oggv_decoder.hpp"

namespace {

// The input ring. The raised thresholds below keep at most two pages and a
// kilobyte queued, and a page the decoder's memory holds is under 16 KB, so
// every stream that can play fits; a chunk that would overfill the ring is
// refused whole.
constexpr uint32_t kRingBytes = 65536;
constexpr uint32_t kFirstThreshold = 20480;
constexpr uint32_t kThreshold = 8192;
constexpr uint16_t kRequest = 1024;
// The most the decoder may take in one read, in 16-bit words.
constexpr int kReadWordsMax = 256;
// Output of one call: at most this much; the rest of the queue is decoded
// on later calls. Unbounded, one call decoding the first threshold of a
// low-rate stream (20 KB of input, seconds of sound) makes more PCM than the
// engine's output buffer holds (409,600 bytes for Ogg Vorbis, and the
// plug-in is not told its room): the decoder would write past its end.
constexpr uint32_t kOutCap = 256 * 1024;
// Output of one call at the end of the stream. What is still queued then is
// decoded on the next calls without input, not dropped: dropped, it would
// cut off the song's last seconds.
constexpr uint32_t kEndCap = 38912;

// Where the PCM handed out lies in the song. The time queue times the input
// bytes, and the Ogg reader stamps each page with its granule position, which
// is the time of the page's end: the decoder reads whole pages ahead of the
// samples it hands out, so those times ran ahead of the sound by a page or
// more (pages of a second or longer at low rates and in ffmpeg's files: the
// counter passed the song's length, A-B repeat looped the wrong stretch, and
// the time could step back). The time of the output is taken instead from
// the decoder's own place in the stream (the granule positions of the
// packets it decoded, less the samples it holds); until a packet has placed
// it, from the time queue's time of the first output counted on by the
// samples handed out since.
struct played_time_t {
    int64_t frames_out;     // frames handed out since the stream opened
    bool anchored;          // a time is known for some frame handed out
    int64_t anchor_frame;   // that frame (counted as frames_out)
    uint32_t anchor_ms;     // and its time
    int64_t link_base_ms;   // time of the start of the current logical stream
    int64_t last_end_ms;    // time just after the last frame handed out
    int64_t placed_end;     // position after the last output the decoder placed, -1 none
    uint32_t links_ended;   // the decoder's count of ended logical streams at that output
    uint32_t first_page_ms;     // time of the first page of sound queued (0 none yet)
    uint32_t first_page_bytes;  // and its length
    uint32_t second_page_ms;    // the same of the page after it
    uint32_t second_page_bytes;
    int64_t last_seq;           // page sequence number of the last page queued, -1 none
    bool landed;                // the first page of sound does not follow the pages queued before it
};

// Where the Ogg pages of the queued input end, read from their headers as
// the chunks arrive. The decoder gives up for good when a call runs out of
// input before its next packet is complete (a page of ffmpeg's, about a
// second of sound, is larger than the plug-in's fixed thresholds, and a
// comment header with a cover picture larger than the first one), so the
// thresholds are raised to hold the pages the decoder needs.
struct page_scan_t {
    uint8_t head[27 + 255];
    uint32_t have;        // header bytes collected of the current page
    uint32_t body_left;   // body bytes of the current page still to pass
    bool lost;            // no capture pattern where a page should start
    uint64_t at;          // stream offset of the current page's start
    int packets;          // packets ended so far, up to the three headers
    uint64_t headers_end; // end of the page that ends the third packet, 0 unknown
    uint32_t page_max;    // the largest page after the header pages
    uint64_t audio_end;   // end of the first page after them, 0 unknown
};

struct plugin_t {
    uint8_t* ring;
    uint32_t ring_bytes;
    uint32_t wr;
    uint32_t rd;
    uint32_t queued;
    int16_t* pcm;
    uint32_t threshold;
    bool first;
    bool at_end;
    vorbis_time_queue_t tq;
    played_time_t played;
    page_scan_t scan;
    uint64_t appended;  // stream bytes queued since open
    bool stalled;       // the decoder gave up with input still queued
    bool overfull;      // a chunk was refused for want of room in the ring
    int32_t out_rate;   // sample rate of the output of this call, 0 none yet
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
    const uint32_t first = std::min(n, g.ring_bytes - g.wr);
    std::memcpy(g.ring + g.wr, in, first);
    std::memcpy(g.ring, in + first, n - first);
    g.wr = (g.wr + n) % g.ring_bytes;
    g.queued += n;
    g.appended += n;
}

// Follows the page headers through a chunk as it is queued.
void scan_pages(const uint8_t* in, uint32_t n) {
    page_scan_t& sc = g.scan;
    uint32_t i = 0;
    while (i < n && !sc.lost) {
        if (sc.body_left) {
            const uint32_t k = std::min(sc.body_left, n - i);
            sc.body_left -= k;
            i += k;
            if (sc.body_left) break;
        } else {
            sc.head[sc.have++] = in[i++];
            if (sc.have == 4 && std::memcmp(sc.head, "OggS", 4) != 0) sc.lost = true;
            if (sc.have < 27 || sc.have < 27u + sc.head[26]) continue;
            uint32_t body = 0;
            for (int k = 0; k < sc.head[26]; ++k) {
                body += sc.head[27 + k];
                if (sc.head[27 + k] < 255 && sc.packets < 3) ++sc.packets;
            }
            sc.body_left = body;
            if (body) continue;
        }
        // A page ends here.
        const uint32_t len = 27u + sc.head[26] + [&] {
            uint32_t b = 0;
            for (int k = 0; k < sc.head[26]; ++k) b += sc.head[27 + k];
            return b;
        }();
        const uint64_t end = sc.at + len;
        if (sc.headers_end) {
            sc.page_max = std::max(sc.page_max, len);
            if (!sc.audio_end) sc.audio_end = end;
        }
        else if (sc.packets >= 3)
            sc.headers_end = end;
        sc.at = end;
        sc.have = 0;
    }
}

// The queued bytes below which the decoder is not asked for more: the
// fixed threshold, raised so that the queue holds the rest of the page being
// read and the whole next one (a packet may end there), with the 512 bytes
// past them that let the read callback hand over a page's last bytes; before
// the first output, also the header pages to their end. Held below the ring.
uint32_t safe_threshold() {
    if (g.threshold <= 1 || g.scan.lost) return g.threshold;
    uint64_t need = 2ull * g.scan.page_max + 1024;
    if (g.first) {
        // The header pages and the first page of sound whole, and room for
        // the next one.
        const uint64_t read = g.appended - g.queued;
        if (!g.scan.audio_end) return g.ring_bytes;  // not all here yet
        need = g.scan.page_max + 1024ull + (g.scan.audio_end > read ? g.scan.audio_end - read : 0);
    }
    // Below the ring less its largest page, so that the next page always
    // finds room once the queue is below the threshold.
    const uint32_t limit = g.ring_bytes - std::min(g.scan.page_max, g.ring_bytes / 2);
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(need, g.threshold), limit));
}

// Whether a chunk is an Ogg page of sound: its granule position is neither 0
// (the header pages) nor -1 (no packet ends on it).
bool audio_page(const uint8_t* in, uint32_t n) {
    if (n < 27 || std::memcmp(in, "OggS", 4) != 0) return false;
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | in[6 + i];
    return granule != 0 && granule != ~uint64_t{0};
}

// Milliseconds of a place in frames, held to what the 32-bit time handed out
// can reach. The place comes from the stream's granule positions, and a
// damaged one (a flipped high bit claims some 2^54 frames) overflowed
// frames x 1000.
int64_t place_ms(int64_t frames, int64_t rate) {
    constexpr int64_t kMostSeconds = int64_t{UINT32_MAX} / 1000 + 1;
    return std::min(frames / rate, kMostSeconds) * 1000 + frames % rate * 1000 / rate;
}

// The time of the first of `frames` frames just handed out (see played_time_t).
uint32_t played_ms(uint32_t frames, uint32_t queue_ms) {
    played_time_t& p = g.played;
    const int64_t rate = g.io.rate > 0 ? g.io.rate : 0;
    const int64_t first_frame = p.frames_out;
    p.frames_out += frames;
    if (rate == 0) return queue_ms;
    int64_t ms;
    const int64_t next = oggv_next_output_position();
    if (next >= 0) {
        const int64_t first = std::max<int64_t>(next - frames, 0);
        // A chained stream's next link counts its granule positions from 0
        // again: its time goes on from where the last one ended. A place
        // that goes back within the same link is a jump the engine made
        // without opening the plug-in again (a ten-second jump back): the
        // time is the new place's.
        const uint32_t links = oggv_links_ended();
        if (p.placed_end >= 0 && first < p.placed_end - rate / 10 && links != p.links_ended)
            p.link_base_ms = p.last_end_ms - place_ms(first, rate);
        p.placed_end = next;
        p.links_ended = links;
        ms = p.link_base_ms + place_ms(first, rate);
        p.anchored = true;
        p.anchor_frame = first_frame;
        p.anchor_ms = static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX));
    } else {
        if (!p.anchored) {
            p.anchored = true;
            p.anchor_frame = first_frame;
            p.anchor_ms = queue_ms;
            // After a jump the first page's time is that of its end, and
            // its sound is what comes out first: its start is put its
            // length earlier, at the byte rate of the page after it (or
            // else the stream's nominal bit rate).
            // The header pages handed in again ahead of a jump's landing
            // page carry their own time, 0: the landing page (whose number
            // does not follow theirs) times the output then.
            if (p.first_page_ms > 0 && (queue_ms >= p.first_page_ms || p.landed)) {
                uint64_t length_ms = 0;
                if (p.second_page_ms > p.first_page_ms && p.second_page_bytes > 0)
                    length_ms = static_cast<uint64_t>(p.second_page_ms - p.first_page_ms) * p.first_page_bytes /
                                p.second_page_bytes;
                else if (g.io.bitrate > 0)
                    length_ms = static_cast<uint64_t>(p.first_page_bytes) * 8000u / static_cast<uint64_t>(g.io.bitrate);
                p.anchor_ms = static_cast<uint32_t>(p.first_page_ms - std::min<uint64_t>(length_ms, p.first_page_ms));
            }
        }
        ms = p.anchor_ms + (first_frame - p.anchor_frame) * 1000 / rate;
    }
    p.last_end_ms = ms + static_cast<int64_t>(frames) * 1000 / rate;
    return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(ms, 0), UINT32_MAX));
}

// Runs the decoder while enough input is queued; appends the PCM to the output.
void run_decoder(audio_format_t* fmt, dec_buffer_t* out, uint8_t* dst, uint32_t cap) {
    const uint32_t queued_before = g.queued;
    uint32_t produced_bytes = 0;
    // The output of one call is of one rate, the one its record names: the
    // next link of a chained stream may have another, and its samples come
    // out on the next call (else they played at the earlier link's rate, an
    // octave off and at double or half speed).
    auto same_rate = [&] { return g.out_rate == 0 || g.io.rate == g.out_rate; };
    auto note_rate = [&](int32_t before) {
        if (g.io.produced && g.out_rate == 0) g.out_rate = before > 0 ? before : g.io.rate;
    };
    while (g.queued >= safe_threshold() && produced_bytes + kRequest * 2 <= cap && same_rate()) {
        g.io.out = g.pcm;
        g.io.requested = kRequest;
        const int32_t rate_before = g.io.rate;
        oggv_decode(&g.io);
        note_rate(rate_before);
        // Only the samples the decoder made are appended: a whole request
        // appended when it made fewer (at a packet's or the stream's end)
        // would put the PCM area's stale samples into the song.
        if (g.io.produced) {
            std::memcpy(dst + out->length + produced_bytes, g.pcm, g.io.produced * 2u);
            produced_bytes += g.io.produced * 2u;
        }
        if (g.io.status == OGGV_GAVE_UP && g.queued > 0) g.stalled = true;
        if (g.io.status == OGGV_NEED_DATA || g.io.status == OGGV_GAVE_UP || g.io.produced == 0) break;
    }
    // At the end of the stream the decoder may hold the last pages itself.
    if (g.at_end) {
        while (produced_bytes + kRequest * 2 <= cap && same_rate()) {
            g.io.out = g.pcm;
            g.io.requested = kRequest;
            const int32_t rate_before = g.io.rate;
            oggv_decode(&g.io);
            // The input is used up: the last frames of a partly filled
            // 32-frame block come out too.
            if (!g.io.produced) oggv_drain(&g.io);
            note_rate(rate_before);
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
        const uint32_t queue_ms = vorbis_tq_time(&g.tq);
        out->time_ms = static_cast<int32_t>(std::min<uint32_t>(played_ms(produced_bytes / 4, queue_ms), INT32_MAX));
        vorbis_tq_consume(&g.tq, queued_before - g.queued);
        out->length += produced_bytes;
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
        q->rd = (q->rd + 1) % vorbis_time_queue_t::kEntries;
        if (q->rd == q->wr) return -1;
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
    g.ring_bytes = kRingBytes;
    g.pcm = new (std::nothrow) int16_t[kRequest];
    if (!g.ring || !g.pcm) {
        free_all();
        return -1;
    }
    g.wr = g.rd = g.queued = 0;
    g.threshold = kFirstThreshold;
    g.first = true;
    g.at_end = false;
    g.scan = page_scan_t{};
    g.appended = 0;
    g.stalled = false;
    g.overfull = false;
    vorbis_tq_reset(&g.tq);
    g.played = played_time_t{};
    g.played.placed_end = -1;
    g.played.last_seq = -1;
    g.played.links_ended = oggv_links_ended();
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
    g.out_rate = 0;
    if (len <= 0 || !in) {
        g.at_end = true;
        g.threshold = 1;
        run_decoder(fmt, out, dst, kEndCap);
        out->sample_rate = g.out_rate > 0 ? g.out_rate : fmt->sample_rate;
        out->bytes_per_sec = byte_rate(out->sample_rate);
        return 1;
    }
    const auto n = static_cast<uint32_t>(len);
    if (g.queued + n > g.ring_bytes) {
        g.overfull = true;
        return -1;
    }
    vorbis_tq_push(&g.tq, n, static_cast<uint32_t>(std::max(out->time_ms, 0)));
    const int64_t seq = n >= 27 && std::memcmp(in, "OggS", 4) == 0
                            ? int64_t{in[18]} | int64_t{in[19]} << 8 | int64_t{in[20]} << 16 | int64_t{in[21]} << 24
                            : -1;
    if (out->time_ms > 0 && audio_page(in, n)) {
        played_time_t& p = g.played;
        if (p.first_page_ms == 0) {
            p.first_page_ms = static_cast<uint32_t>(out->time_ms);
            p.first_page_bytes = n;
            p.landed = p.last_seq >= 0 && seq != p.last_seq + 1;
        } else if (p.second_page_ms == 0) {
            p.second_page_ms = static_cast<uint32_t>(out->time_ms);
            p.second_page_bytes = n;
        }
    }
    if (seq >= 0) g.played.last_seq = seq;
    ring_put(in, n);
    scan_pages(in, n);
    g.at_end = false;
    run_decoder(fmt, out, dst, kOutCap);
    out->sample_rate = g.out_rate > 0 ? g.out_rate : fmt->sample_rate;
    out->bytes_per_sec = byte_rate(out->sample_rate);
    return 1;
}

int vorbis_plugin_failure() {
    const int err = oggv_stream_error();
    // The stream's setup, or one of its pages, does not fit the decoder's
    // memory: the file is whole, the player cannot hold it.
    if (err == -129 || (g.stalled && oggv_input_out_of_room())) return kVorbisBeyondMemory;
    // Headers that are not those of a Vorbis stream, or input in which the
    // decoder found no page.
    if (err != 0 || g.stalled) return kVorbisDamaged;
    // Pages that the ring could not take beside the ones it must keep.
    if (g.overfull) return kVorbisBeyondMemory;
    return 0;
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
        g.rd = (g.rd + 1) % g.ring_bytes;
        uint8_t lo = 0;
        if (i + 1 < n) {
            lo = g.ring[g.rd];
            g.rd = (g.rd + 1) % g.ring_bytes;
        }
        out[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
    }
    g.queued -= n;
    return static_cast<int>((n + 1) / 2);
}
