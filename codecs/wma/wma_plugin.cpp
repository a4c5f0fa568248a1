#include "codecs/wma/wma_plugin.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "codecs/wma/wma_api.hpp"
#include "codecs/wma/wma_time_queue.hpp"
#include "codecs/codec_api.hpp"
#include "media/info/minfo_formats.hpp"

namespace {

constexpr uint32_t kRingSize = 65536;
constexpr uint32_t kMaxBlockAlign = 21845;  // three packets must fit the ring
constexpr int kPieceFrames = 2048;

struct plugin_state_t {
    wma::wma_context_t ctx;
    uint8_t* ring = nullptr;
    uint32_t wr = 0;
    uint32_t rd = 0;
    uint32_t queued = 0;
    uint8_t staging[128] = {};
    uint32_t threshold = 0;
    uint32_t block_align = 0;
    int channels = 2;
    int64_t out_time = -1;
    int64_t last_time = 0;  // the time of the last output
    int32_t rate = 0;
    wma::wma_time_queue_t<32> times;
    int16_t piece[kPieceFrames * 2] = {};
};

plugin_state_t* g_state = nullptr;

void ring_clear(plugin_state_t& s) {
    s.wr = s.rd = s.queued = 0;
    s.times.reset();
    s.out_time = -1;
}

bool ring_append(plugin_state_t& s, const uint8_t* in, uint32_t len) {
    if (s.queued + len > kRingSize) return false;
    uint32_t first = std::min(len, kRingSize - s.wr);
    std::memcpy(s.ring + s.wr, in, first);
    std::memcpy(s.ring, in + first, len - first);
    s.wr = (s.wr + len) % kRingSize;
    s.queued += len;
    return true;
}

int open_decoder(plugin_state_t& s) {
    return wma::wma_api_open(&s.ctx) == wma::WMA_API_OK ? 0 : -1;
}

// Moves the decoder's waiting PCM into the output as far as its capacity
// allows; false when the output is full (the rest waits in the decoder).
// The engine tells the room it has: a call that wrote every packet's PCM
// whatever the room would write past the engine's buffer when a chunk holds
// more sound than it (a film's audio chunk, slowed-down playback).
bool drain(plugin_state_t& s, uint8_t* base, uint32_t capacity, uint32_t& length, bool& produced) {
    for (;;) {
        const int room = static_cast<int>((capacity - length) / 4);
        if (room <= 0) return false;
        const int n = wma::wma_api_get_pcm(&s.ctx, s.piece, std::min(room, kPieceFrames));
        if (n <= 0) return true;
        produced = true;
        uint8_t* dst = base + length;
        if (s.channels == 1) {
            for (int i = 0; i < n; ++i) {
                std::memcpy(dst + 4 * i, &s.piece[i], 2);
                std::memcpy(dst + 4 * i + 2, &s.piece[i], 2);
            }
        } else {
            std::memcpy(dst, s.piece, static_cast<size_t>(n) * 4);
        }
        length += static_cast<uint32_t>(n) * 4;
    }
}

}  // namespace

int wma_plugin_read(void* ctx, int count, const uint8_t** data) {
    (void)ctx;
    plugin_state_t* s = g_state;
    if (count == 0) return 0;
    if (!s || !s->ring || !data) return -1;
    if (count < 0 || static_cast<uint32_t>(count) > s->queued) return 0;
    uint32_t c = static_cast<uint32_t>(count);
    if (s->rd + c <= kRingSize) {
        *data = s->ring + s->rd;
    } else {
        if (c > sizeof s->staging) return 0;
        uint32_t first = kRingSize - s->rd;
        std::memcpy(s->staging, s->ring + s->rd, first);
        std::memcpy(s->staging + first, s->ring, c - first);
        *data = s->staging;
    }
    s->rd = (s->rd + c) % kRingSize;
    s->queued -= c;
    if (s->out_time < 0) s->out_time = s->times.read_start();
    s->times.consume(c);
    return count;
}

int wma_plugin_open(media_object_t* m, audio_format_t* fmt) {
    if (!fmt) {
        errno = EINVAL;
        return -1;
    }
    if (!g_state) g_state = new (std::nothrow) plugin_state_t;
    if (!g_state) {
        errno = ENOMEM;
        return -1;
    }
    plugin_state_t& s = *g_state;
    delete[] s.ring;
    s.ring = new (std::nothrow) uint8_t[kRingSize];
    if (!s.ring) {
        errno = ENOMEM;
        return -1;
    }
    ring_clear(s);
    uint32_t ba = fmt->asf_block_align > 0 ? static_cast<uint32_t>(fmt->asf_block_align) : 0;
    s.threshold = ba * 3;
    s.block_align = ba;
    s.channels = fmt->channels > 1 ? 2 : 1;
    s.rate = fmt->sample_rate;
    s.last_time = 0;
    uint32_t byte_rate = fmt->bit_rate > 0 ? static_cast<uint32_t>(fmt->bit_rate) / 8
                                           : static_cast<uint32_t>(std::max(fmt->kbps, 0)) * 125;
    wma::wma_api_reset(&s.ctx, wma_plugin_read, &s);
    // The first version of the format is told by the media object's audio
    // format; anything else is decoded as the second. (Told the second
    // always, a first-version stream would be decoded with the other
    // version's tables and come out garbled.)
    const uint16_t version = m && m->audio_format == FORMAT_WMA1 ? 1 : 2;
    wma::wma_set_format(&s.ctx, static_cast<uint16_t>(std::clamp(fmt->sample_rate, 0, 65535)),
                        static_cast<uint16_t>(std::min<uint32_t>(byte_rate, 65535)),
                        static_cast<uint16_t>(std::min<uint32_t>(ba, 65535)), version,
                        static_cast<uint16_t>(fmt->channels), fmt->asf_options);
    if (ba == 0 || ba > kMaxBlockAlign || open_decoder(s) != 0) {
        errno = EINVAL;
        return -1;
    }
    return 1;
}

int wma_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    plugin_state_t* sp = g_state;
    if (len == 0 && (!sp || sp->queued == 0) && (!sp || !sp->ring || sp->ctx.decoder == nullptr ||
                                                 sp->ctx.decoder->waiting() == 0)) {
        if (out) out->length = 0;
        return 0;
    }
    if (!sp || !sp->ring || !out || len < 0 || (len > 0 && !in)) {
        if (out) out->length = 0;
        return -1;
    }
    plugin_state_t& s = *sp;
    const uint32_t capacity = out->length;
    uint8_t* base = dec_buffer_data(out);
    uint32_t length = 0;
    out->length = 0;
    if (len > 0 && s.queued + static_cast<uint32_t>(len) > kRingSize) return -1;
    s.times.push(static_cast<uint32_t>(len), static_cast<uint32_t>(std::max(out->time_ms, 0)));
    if (len > 0) ring_append(s, in, static_cast<uint32_t>(len));
    const uint32_t threshold = len == 0 ? 1 : s.threshold;
    int result = 1;
    if (base) {
        // A call that neither takes bytes nor gives PCM nor finishes a step
        // three times in a row has stalled (a partial packet at the end).
        int idle = 0;
        while (!engine_shared.abort && idle < 3) {
            bool produced = false;
            if (!drain(s, base, capacity, length, produced)) break;  // the rest goes out next call
            if (s.queued < threshold) break;
            const uint32_t before = s.queued;
            const int r = wma::wma_api_decode(&s.ctx);
            if (r != wma::WMA_API_OK && r != wma::WMA_API_UNDERRUN) {
                // At the end of the stream (length 0) a failed header read is
                // a last packet cut short: the stream ends there, which is no
                // decode failure (test PartialPacketAtTheEndIsNotAnError).
                if (len != 0) result = -1;
                break;
            }
            drain(s, base, capacity, length, produced);
            const bool moved = wma::wma_decoder_t::progress(s.ctx.last_word);
            idle = (s.queued == before && !produced && !moved) ? idle + 1 : 0;
        }
    }
    out->length = length;
    out->bytes_per_sec = fmt ? fmt->sample_rate * 4 : 0;
    out->sample_rate = fmt ? fmt->sample_rate : 0;
    // PCM the decoder already held (the rest of a call whose output was
    // full) comes out with no read in this call, so no time was set: it
    // would carry -1, which the engine stamps as 0 and the counter jumps to
    // the start of the song. It keeps the time of the output before it.
    if (length > 0 && s.out_time < 0) s.out_time = s.last_time;
    out->time_ms = static_cast<int32_t>(s.out_time);
    if (length > 0) {
        s.last_time = s.out_time;
        s.out_time = -1;
    }
    return result;
}

int wma_plugin_close(media_object_t* m) {
    (void)m;
    if (!g_state) return 1;
    wma::wma_api_close(&g_state->ctx);
    delete[] g_state->ring;
    g_state->ring = nullptr;
    ring_clear(*g_state);
    return 1;
}

int wma_plugin_reset(int) {
    plugin_state_t* s = g_state;
    if (!s || !s->ring) return 0;
    ring_clear(*s);
    if (open_decoder(*s) != 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
