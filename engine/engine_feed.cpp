// The read-ahead ring and the feeding step that hands buffers to the decoders.
#include <algorithm>
#include <cstring>

#include "codecs/ac3/ac3_plugin.hpp"
#include "codecs/bsac/bsac_plugin.hpp"
#include "codecs/flac/flac_plugin.hpp"
#include "codecs/mpa/mpa_plugin.hpp"
#include "codecs/wma/wma_plugin.hpp"
#include "core/debug_ini.hpp"
#include "core/hdd.hpp"
#include "platform/coproc_abi.hpp"
#include "core/result.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"
#include "media/subtitle/xsub.hpp"
#include "screen/ui_text.hpp"

namespace {

// The status line text of a broadcast that delivers no data.
constexpr int kTextNoSignal = 506;

// The largest staged chunk: an audio buffer plus the pending-audio bytes.
constexpr uint32_t kStageSize = 0xe0000 + ENG_PENDING_SIZE;
// The MPEG audio plug-in's input area takes a whole staging area.
static_assert(kStageSize < kMpaPluginInputBytes);
constexpr uint32_t kSfxBlockBytes = 0x1fffc;
constexpr uint32_t kSfxBlockFrames = kSfxBlockBytes / 4;
// AC-3 frame sizes in 16-bit words for the 38 frame-size codes at 48, 44.1
// and 32 kHz (ATSC A/52): two codes per nominal bit rate; at 44.1 kHz the odd
// code carries one padding word.
constexpr uint16_t kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
}  // namespace

uint16_t engine_ac3_frame_words(unsigned rate_code, unsigned size_code) {
    if (rate_code > 2 || size_code > 37) return 0;
    unsigned kbps = kAc3Kbps[size_code / 2];
    switch (rate_code) {
    case 0: return static_cast<uint16_t>(2 * kbps);
    case 1: return static_cast<uint16_t>(kbps * 1536000u / (44100u * 16u) + (size_code & 1));
    default: return static_cast<uint16_t>(3 * kbps);
    }
}

namespace {

bool is_trick(int ps) { return ps == PLAY_FF || ps == PLAY_REW || ps == PLAY_FF_PAUSING || ps == PLAY_REW_PAUSING; }
bool is_bcast(int t) { return t == 17 || t == 72; }

uint8_t* stage_area() {
    if (!E.stage) E.stage = new uint8_t[kStageSize];
    return E.stage;
}

void stamp(dec_buffer_t* b, int32_t ms) {
    if (ms < 0) ms = 0;
    b->sec = ms / 1000;
    b->usec = (ms % 1000) * 1000;
}

// Bytes of the input that still fit the output buffer once decoded, widened
// and slowed down (at most 10/7 more frames).
uint32_t read_limit(const media_object_t* m, uint32_t capacity) {
    uint32_t expand = 1;
    if (m->bits_per_sample == 8) expand *= 2;
    if (engine_audio_fmt.channels == 1) expand *= 2;
    uint32_t room = static_cast<uint32_t>(static_cast<uint64_t>(capacity) * 7 / 10);
    return (room / expand) & ~3u;
}

// Finds an AC-3 frame start whose frame-size code is valid; -1 when none.
int ac3_sync(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i + 5 <= n; ++i) {
        if (p[i] != 0x0b || p[i + 1] != 0x77) continue;
        uint8_t code = p[i + 4];
        unsigned rate = code >> 6, size = code & 0x3f;
        if (rate < 3 && size < 38 && engine_ac3_frame_words(rate, size) <= 1920) return static_cast<int>(i);
    }
    return -1;
}

void run_effects(uint8_t* data, uint32_t len) {
    if (!E.sfx_work) E.sfx_work = new int32_t[kSfxBlockFrames * 2];
    auto* pcm = reinterpret_cast<int16_t*>(data);
    uint32_t frames = len / 4;
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = std::min(frames - done, kSfxBlockFrames);
        for (uint32_t i = 0; i < 2 * n; ++i) E.sfx_work[i] = pcm[2 * done + i];
        sfx_process(static_cast<int>(n), E.sfx_work);
        for (uint32_t i = 0; i < 2 * n; ++i) pcm[2 * done + i] = static_cast<int16_t>(E.sfx_work[i]);
        done += n;
    }
}

// Decodes or copies one audio chunk into the audio buffer; false when nothing came out.
bool audio_to_buffer(media_object_t* m, const uint8_t* src, uint32_t len, int32_t time_ms) {
    dec_buffer_t* out = &engine_audio_desc;
    uint32_t cap = eng_audio_capacity();
    codec_plugin_t* plug = codec_current_audio();
    out->time_ms = time_ms;
    if (E.sw_decode && plug && plug->decode) {
        // the debug overlay's event line marks the stages of a software decode
        debug_draw_av(0, 2, 0);
        debug_draw_av(0, 2, 1);
        struct decode_marks_t {
            ~decode_marks_t() {
                debug_draw_av(0, 2, 2);
                debug_draw_av(0, 2, 3);
                debug_draw_av(0, 2, -1);
            }
        } marks;
        if (engine_audio_fmt.kind == AKIND_FLAC) {
            // the plug-in writes at most the length it is given
            out->length = static_cast<uint32_t>(static_cast<uint64_t>(cap) * 7 / 10) & ~3u;
            if (plug->decode(&engine_audio_fmt, nullptr, 0, out) < 0) out->length = 0;
        } else {
            // PCM: no more input than the buffer holds once widened and doubled
            // (a chunk of a movie's audio arrives in the larger video buffer).
            // The compressed codecs' readers hand over one frame at a time.
            if (plug->decode == pcm_plugin_decode) len = std::min(len, read_limit(m, cap));
            uint8_t* st = stage_area();
            uint32_t n;
            if (m->bits_per_sample == 8) {
                // Samples are widened before the plug-in sees them, so a mono
                // stream is doubled sample by sample, not byte pair by byte pair.
                uint32_t k = std::min(len, kStageSize / 2);
                auto* w = reinterpret_cast<int16_t*>(st);
                for (uint32_t i = 0; i < k; ++i) w[i] = static_cast<int16_t>((src[i] - 128) * 256);
                n = 2 * k;
            } else {
                n = std::min(len, kStageSize);
                memmove(st, src, n);
            }
            // The MPEG audio, WMA, BSAC and AC-3 plug-ins are told the room
            // (what slowed-down playback may add left free, as for FLAC); the
            // MPEG audio, WMA and AC-3 ones keep the input or PCM that would
            // not fit for the next call; the others start from 0.
            const bool told_room = plug->decode == mpa_plugin_decode ||
                                   plug->decode == wma_plugin_decode || plug->decode == bsac_plugin_decode ||
                                   plug->decode == ac3_plugin_decode;
            out->length = told_room ? static_cast<uint32_t>(static_cast<uint64_t>(cap) * 7 / 10) & ~3u : 0;
            if (plug->decode(&engine_audio_fmt, st, static_cast<int>(n), out) < 0) out->length = 0;
        }
    } else {
        uint32_t n = std::min(len, cap);
        if (src != dec_buffer_data(out)) memmove(dec_buffer_data(out), src, n);
        out->length = n;
    }
    if (out->length > cap) out->length = cap;
    return out->length != 0;
}

}  // namespace

void eng_clear_pending() {
    delete[] E.pending;
    E.pending = nullptr;
    E.pending_len = 0;
}

int readahead_fill(media_object_t* m) {
    readahead_ring_t& r = engine_ring;
    if (r.image_busy && engine_sw_audio_mode != 0 && r.avail > 0x80000) return 1;
    if (r.end) return 1;
    if (r.idle) {
        if (r.avail >= r.threshold) {
            if (r.avail < RING_WAKE_MARK && r.disk_wake) {
                if (r.disk_managed) eng_disk_wake();
                r.disk_wake = 0;
            }
            return 1;
        }
    } else if (r.avail > RING_FULL_MARK) {
        r.idle = 1;
        if (r.disk_managed) eng_mark_disk_idle();
        r.disk_wake = 1;
        return 1;
    }
    // refill
    uint32_t chunk = r.chunk;
    if (chunk == 0 || chunk > RING_SIZE - r.avail) chunk = RING_SIZE - r.avail;
    uint32_t got_total = 0;
    uint32_t wr = r.wr;
    bool short_read = false;
    if (wr + chunk >= RING_SIZE) {
        uint32_t first = RING_SIZE - wr;
        int n = engine_file_ops.read(m->handle, r.data + wr, static_cast<int>(first));
        if (n < 0) return 10;
        r.avail += static_cast<uint32_t>(n);
        got_total += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < first) {
            r.wr = wr + static_cast<uint32_t>(n);
            short_read = true;
        } else {
            r.wr = 0;
        }
        chunk -= first;
    }
    if (!short_read && chunk > 0) {
        wr = r.wr;
        int n = engine_file_ops.read(m->handle, r.data + wr, static_cast<int>(chunk));
        if (n < 0) return 10;
        r.wr = (wr + static_cast<uint32_t>(n)) % RING_SIZE;
        r.avail += static_cast<uint32_t>(n);
        got_total += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < chunk) short_read = true;
    }
    r.idle = 0;
    if (short_read) {
        r.end = 1;
        if (r.disk_managed) eng_mark_disk_idle();
        r.disk_wake = 1;
    } else {
        r.disk_wake = 1;
    }
    (void)got_total;
    return 1;
}

int engine_feed_step(media_object_t* m, int timeout_ms) {
    int ps = E.play_state;
    if (E.bitmap_subs && ps == PLAY_PLAYING) xsub_update(engine_shared.position_ms.load());
    int type = m->type;
    bool video = eng_has_video();
    bool audio = eng_has_audio();
    if (E.file_flag && engine_ring.disk_managed && type != 66 && type != 14 && type != 73 && !is_trick(ps))
        readahead_fill(m);
    if (video) {
        hdd_poll_rec_t p{E.h_vdec[0], DEC_POLL_READY, 0};
        int r = hdd_poll(&p, 1, timeout_ms);
        if (r < 0) return -1;
        if (r == 0) {
            debug_draw_av(0, 1, 0);  // no video buffer free
            return 4;
        }
    }
    if (audio) {
        hdd_poll_rec_t p{E.h_adec[0], DEC_POLL_READY, 0};
        int r = hdd_poll(&p, 1, timeout_ms);
        if (r < 0) return -1;
        if (r == 0) return 4;
    }
    if (audio || !video) {
        if (engine_dec_ioctl(DEC_AUDIO_TAKE, &engine_audio_desc) < 0) return 1;
        uintptr_t host = reinterpret_cast<uintptr_t>(E.audio_map) + (engine_audio_desc.addr - E.audio_phys);
        engine_audio_desc.addr = static_cast<uint32_t>(host);
        engine_audio_desc.length = video ? eng_audio_capacity() : read_limit(m, eng_audio_capacity());
        engine_cur_desc = &engine_audio_desc;
    }
    if (video) {
        if (engine_dec_ioctl(DEC_VIDEO_TAKE, &engine_video_desc) < 0) {
            debug_draw_av(0, 1, 0);
            return 1;
        }
        uintptr_t host = reinterpret_cast<uintptr_t>(E.video_map) + (engine_video_desc.addr - E.video_phys);
        engine_video_desc.addr = static_cast<uint32_t>(host);
        engine_video_desc.length = eng_video_capacity();
        engine_cur_desc = &engine_video_desc;
    }
    if (!E.reader) return 1;
    // trick play: jump through the file
    if (is_trick(ps)) {
        int32_t dur_ms = engine_shared.duration_s * 1000;
        int32_t base = std::max(E.last_chunk_ms + E.trick_step_ms, 0);
        E.last_chunk_ms = base;
        while (!engine_shared.abort) {
            base = std::max(base + E.trick_dir * 250, 0);
            uint32_t target = static_cast<uint32_t>(base >= dur_ms ? std::max(dur_ms - 250, 0) : base);
            if (E.reader->seek(m, &target) < 0) {
                E.last_chunk_ms -= E.trick_step_ms;
                if (int32_t pause = E.trick_pause_us.load(); pause > 0) sleep_sec_usec(0, pause);
                return 1;
            }
            if (base >= dur_ms) break;
            int32_t reached = static_cast<int32_t>(target);
            if (ps == PLAY_REW || ps == PLAY_REW_PAUSING) {
                if (!(reached >= E.last_chunk_ms && reached > 249)) break;
            } else if (!(reached <= E.last_chunk_ms && reached < dur_ms)) {
                break;
            }
        }
        if (E.file_flag && engine_ring.disk_managed && type != 66 && type != 14 && type != 73) readahead_fill(m);
    }
    int kind = 0;
    dec_buffer_t* cur = engine_cur_desc;
    int r = E.reader->read(m, cur, &kind);
    cur = engine_cur_desc;  // the reader may have switched it
    cur->trick = 0;
    if (r < 0) {
        if (is_bcast(type)) {
            if (r == -2) {
                auto status_line = engine_hooks().broadcast_status_line;
                if (!E.status_line_shown && status_line) {
                    // The no-signal text in the menu language, as the broadcast screen shows it itself.
                    ucs2_t text[UI_TEXT_OUT_UNITS];
                    if (ui_text(ui_text_current, kTextNoSignal, 0, text) == 0) status_line(text, 0);
                }
                E.status_line_shown = 1;
                return -610;
            }
            if (r == -3) {
                codec_plugin_t* p = codec_current_audio();
                if (p && p->open) p->open(m, &engine_audio_fmt);
                return 1;
            }
            return 1;
        }
        engine_ring.end = 0;
        engine_ring_reset();
        if (engine_audio_fmt.kind == AKIND_AC3) {
            codec_plugin_t* p = codec_current_audio();
            if (p && p->open) p->open(m, &engine_audio_fmt);
            E.audio_resync_pending = 1;
        }
        return 1;
    }
    if (E.status_line_shown) {
        if (auto status_line = engine_hooks().broadcast_status_line) status_line(nullptr, 0);
        E.status_line_shown = 0;
    }
    bool draining = false;
    if (r == 3) {
        E.stream_end = 1;
        int ak = engine_audio_fmt.kind;
        codec_plugin_t* plug = codec_current_audio();
        if (!video && (ak == AKIND_MPA || ak == AKIND_MPA_A) && E.sw_decode && plug &&
            plug->decode == mpa_plugin_decode) {
            // The MPEG audio plug-in still holds the last frame (no header
            // follows it): a call without input delivers it, one buffer per step.
            draining = true;
            cur->length = 0;
            cur->time_ms = E.last_chunk_ms;
            kind = 2;
        } else if (video || (ak != AKIND_AVI && ak != AKIND_VORBIS)) {
            engine_ring.end = 1;
            eng_sleep_ms(100);
            return 3;
        } else {
            eng_sleep_ms(1);
            cur->length = 0;
            kind = 2;
        }
    }
    E.last_chunk_ms = cur->time_ms;
    if (is_trick(ps)) cur->trick = 1;

    if (kind == 1) {
        if (cur->length != 0) {
            if (E.first_video_pending) {
                E.first_video_ms = cur->time_ms;
                if (!audio) E.last_clock_ms = cur->time_ms;
                E.first_video_pending = 0;
            }
            E.last_video_fed_ms = cur->time_ms;
            stamp(cur, cur->time_ms);
            cur->pacing = E.has_video;
            engine_dec_ioctl(DEC_VIDEO_GIVE, cur);
        }
    } else if (kind == 2 && (audio || !video)) {
        const uint8_t* src = dec_buffer_data(cur);
        uint32_t len = cur->length;
        int32_t t = cur->time_ms;
        int ak = engine_audio_fmt.kind;
        if (E.audio_resync_pending && ak != AKIND_FLAC) {
            if (ak == AKIND_AC3) {
                int at = ac3_sync(src, len);
                if (at < 0) return 1;
                src += at;
                len -= static_cast<uint32_t>(at);
            }
            if (video) {
                E.first_audio_ms = E.last_clock_ms = t;
                E.unmute_ms = t + 500;
                E.audio_resync_pending = 0;
            }
        }
        if (video && ak == AKIND_MPA && len >= 1 && len <= 31) {
            if (!E.pending) E.pending = new uint8_t[ENG_PENDING_SIZE];
            if (E.pending_len + len <= ENG_PENDING_SIZE) {
                memcpy(E.pending + E.pending_len, src, len);
                E.pending_len += len;
                return kind;
            }
        }
        if (E.pending_len > 0) {
            // the pending bytes go in front of this chunk
            uint8_t* st = stage_area();
            uint32_t n = std::min(len, kStageSize - E.pending_len);
            memmove(st + E.pending_len, src, n);
            memcpy(st, E.pending, E.pending_len);
            src = st;
            len = n + E.pending_len;
            E.pending_len = 0;
        }
        if (!audio_to_buffer(m, src, len, t)) {
            // The FLAC plug-in reads the file itself: nothing out of it is the
            // end of its stream once its decoder has ended; before that it
            // passed over a metadata block.
            if (ak == AKIND_FLAC) {
                if (!flac_plugin_at_end()) return 1;
                E.stream_end = 1;
            }
            if (!draining) return 1;
            engine_ring.end = 1;
            eng_sleep_ms(100);
            return 3;
        }
        dec_buffer_t* out = &engine_audio_desc;
        // FLAC too clears the flag here, from the time of its output: left
        // set, the play time would read the video clock, which an audio-only
        // file never starts, and a FLAC song would show no position.
        if (E.audio_resync_pending && (ak == AKIND_FLAC || !video)) {
            E.first_audio_ms = E.last_clock_ms = out->time_ms;
            E.unmute_ms = out->time_ms + (video || !E.file_flag ? 500 : 0);
            E.audio_resync_pending = 0;
        }
        if (!video) {
            if (E.sfx_on && (E.eq_strong || sfx_any_level())) run_effects(dec_buffer_data(out), out->length);
            out->gain = E.gain_offset * 3 / 2;
        } else {
            out->gain = 0;
        }
        if (out->length != 0) {
            int32_t tt = std::max(out->time_ms - E.audio_latency_ms, 0);
            stamp(out, tt);
            out->length = static_cast<uint32_t>(
                speed_apply(dec_buffer_data(out), static_cast<int>(out->length), static_cast<int>(eng_audio_capacity())));
            uint32_t second = static_cast<uint32_t>(std::max(engine_audio_fmt.bytes_per_sec, 0));
            if (E.fed_bytes < second) E.fed_bytes += out->length;
            engine_dec_ioctl(DEC_AUDIO_GIVE, out);
        }
    }
    // a bitmap-subtitle chunk goes into the subtitle ring when it fits
    if (kind == 3 && E.bitmap_subs && cur->length != 0 && xsub_ring_has_room(cur->length) == 1)
        xsub_push_chunk(dec_buffer_data(cur), cur->length);
    if (ps == PLAY_FF_PAUSING || ps == PLAY_REW_PAUSING) {
        if (int32_t pause = E.trick_pause_us.load(); pause > 0) sleep_sec_usec(pause / 1000000, pause % 1000000);
    }
    return kind;
}

int engine_prefill(media_object_t* m, int n) {
    engine_live_wait = 0;
    eng_clear_pending();
    E.first_video_pending = 1;
    E.audio_resync_pending = 1;
    bool video = eng_has_video();
    int count = video ? 2 * n : n;
    engine_ring.chunk = 4096;
    engine_ring.end = 0;
    E.first_audio_ms = 0;
    E.first_video_ms = 0;
    engine_ring_reset();
    int ak = engine_audio_fmt.kind;
    if (ak == AKIND_ASF_A || ak == AKIND_ASF_B || ak == AKIND_AVI) {
        wma_plugin_reset(4096);
    } else if (ak == AKIND_AC3) {
        ac3_plugin_reset();
    } else if (ak == AKIND_MPA_A || ak == AKIND_MPA) {
        mpa_plugin_open(m, &engine_audio_fmt);
    }
    E.fed_bytes = 0;
    int r = 0;
    uint32_t second = static_cast<uint32_t>(std::max(engine_audio_fmt.bytes_per_sec, 0));
    for (int i = 1; i <= count; ++i) {
        if (engine_shared.abort) break;
        r = engine_feed_step(m, 0);
        if (m->type == 17 && !E.file_flag && E.fed_bytes >= second / 4) break;
        if (engine_sw_audio_mode != 0 && E.fed_bytes >= second) break;
        if (r == 3 || r == 4 || r < 0) break;
        if (video) engine_shared.open_progress = std::min(100, static_cast<int>(i * 100.0 / count) + 10);
    }
    if (video) engine_shared.open_progress = 100;
    return r == -610 ? -600 : 0;
}
