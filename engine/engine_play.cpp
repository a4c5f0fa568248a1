// Play state, play position, pause and mute, still pictures, and trick play.
#include <cstdint>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "core/debug_ini.hpp"
#include "core/hdd.hpp"
#include "platform/coproc_abi.hpp"
#include "codecs/flac/flac_plugin.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"
#include "engine/engine_internal.hpp"
#include "engine/engine_subtitle.hpp"
#include "engine/imgdec.hpp"
#include "engine/imgosd.hpp"
#include "media/readers/asf_reader.hpp"
#include "screen/draw.hpp"


namespace {

clock_rec_t clock_of_ms(int32_t ms) {
    if (ms < 0) ms = 0;
    return clock_rec_t{ms / 1000, (ms % 1000) * 1000};
}

// Milliseconds of a clock record; the clock's special second values lie far
// above any play time and saturate instead of overflowing.
int32_t ms_of(const clock_rec_t& c) {
    int64_t ms = int64_t(c.sec) * 1000 + c.usec / 1000;
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(ms);
}

// How long the sound may stay run out, before the reader has reported its
// end, without the turns being counted as turns without a clock.
constexpr int64_t kRanOutGiveUpMs = 10000;
// How long a broadcast recording handed over whole may stay without sound
// before it counts as unplayable.
constexpr int64_t kSilentAfterEndMs = 3000;
// "Can't play this file."
constexpr int kStatusCannotPlay = -10;
// "Unsupported codec.": the video decoder never produced a clock.
constexpr int kStatusNoPicture = -40;

// The status of a song whose sound never started. Ogg Vorbis and FLAC are
// codecs the player has: a file of theirs that gives no sound is damaged, or
// (Vorbis) larger than the decoder's memory holds, and says so instead of
// "Unsupported codec." (which stays for FLAC frames of a sample size or
// channel count the player does not take).
int no_sound_status() {
    if (engine_audio_fmt.kind == AKIND_VORBIS) {
        const int why = vorbis_plugin_failure();
        return why != 0 ? why : kVorbisDamaged;
    }
    if (engine_audio_fmt.kind == AKIND_FLAC) return flac_plugin_unsupported() ? -40 : -30;
    return -40;
}

// Media with pictures none of which the video decoder gave out (nothing in
// a damaged film decodes): the video clock never started.
bool no_picture_came() {
    if (!eng_has_video()) return false;
    clock_rec_t c{CLOCK_NONE_YET, 0};
    engine_dec_ioctl(DEC_VIDEO_CLOCK, &c);
    return c.sec == CLOCK_NONE_YET;
}

// No picture handed to the video decoder is still waiting to be shown.
bool last_picture_shown() {
    clock_rec_t c{CLOCK_NONE_YET, 0};
    engine_dec_ioctl(DEC_VIDEO_CLOCK, &c);
    return c.sec == CLOCK_NONE_YET || ms_of(c) + 1000 >= E.last_video_fed_ms;
}

// A film whose reader has handed over its last chunk far before the film's
// length (a damaged file whose reader cannot go on past the damage) was cut
// short: ending it as if it had played to its end left the user at a black
// picture with no word. It ends with "Can't play this file." instead.
bool cut_short(const media_object_t* m) {
    if (!eng_has_video() || !E.stream_end) return false;
    const int64_t length_ms = static_cast<int64_t>(m->duration) * 1000;
    const int64_t margin_ms = std::max<int64_t>(3000, length_ms / 10);
    return static_cast<int64_t>(E.last_clock_ms) + margin_ms < length_ms;
}

bool live_bcast(const media_object_t* m) { return m->type == 72 || (m->type == 17 && !E.file_flag); }

}  // namespace

play_state_t engine_play_state() { return static_cast<play_state_t>(E.play_state.load()); }

int engine_start_playback(media_object_t* m) {
    // An Ogg Vorbis stream the decoder already gave up on while the media was
    // pre-fed (a setup or page larger than its memory, damaged headers), with
    // no sound out of it, cannot start: starting it anyway reported the start
    // and then the failure on the next turn, so the player took the song for
    // one that failed while playing and skipped it after half a second,
    // however it was chosen. Its failure fails the start instead.
    if (eng_has_audio() && engine_audio_fmt.kind == AKIND_VORBIS && E.fed_bytes == 0) {
        if (const int why = vorbis_plugin_failure(); why != 0) return why;
    }
    E.play_state = PLAY_PLAYING;
    if (eng_has_video()) {
        clock_rec_t st = clock_of_ms(E.first_video_ms);
        engine_dec_ioctl(DEC_START_TIME, &st);
        engine_dec_ioctl(DEC_APPLY_START, nullptr);
        engine_dec_value(DEC_VIDEO_STOP_A, 1);
        if (engine_dec_ioctl(DEC_VIDEO_START, &engine_video_cfg) < 0) return -1;
    }
    if (eng_has_audio()) {
        if (live_bcast(m)) {
            if (!E.muted) engine_mute();
        } else if (E.muted) {
            engine_unmute();
        }
        engine_dec_ioctl(DEC_AUDIO_START, &engine_audio_fmt);
    }
    if (engine_sw_audio_mode != 0) {
        eng_eq_reapply();
        return 0;
    }
    eng_eq_set_enable(0);
    eq_record_t rec = eng_eq_get();
    if (engine_dec_ioctl(DEC_EQ_SET, &rec) < 0) return -1;
    return engine_audio_fmt.kind == AKIND_UNDECODED ? 5 : 0;
}

int engine_get_play_time(media_object_t* m, int32_t* pos_s, int32_t* pos_ms) {
    E.last_clock_ms = *pos_ms;
    const int32_t entry_s = *pos_s, entry_ms = *pos_ms;
    int t = m->type;
    int ps = E.play_state;
    auto ended = [&] {
        *pos_s = 0;
        *pos_ms = 0;
        return 0;
    };
    auto audio_clock = [&](clock_rec_t& c) {
        c = clock_rec_t{CLOCK_UNAVAILABLE, 0};
        if (engine_dec_ioctl(DEC_AUDIO_CLOCK, &c) < 0) c = clock_rec_t{CLOCK_UNAVAILABLE, 0};
    };
    if (t == 17) {
        clock_rec_t c;
        audio_clock(c);
        if (c.sec == CLOCK_AUDIO_RAN_OUT || c.sec == CLOCK_UNAVAILABLE) {
            // A recording whose reader has handed over its last unit has
            // ended once its sound is out, wherever the position stands: the
            // length comes from the stamps of the file's two ends, and a
            // damaged one can claim hours for a recording of seconds, which
            // would leave the last picture standing for ever.
            // One whose pictures never came out of the decoder says so, as a
            // film does that never gets a video clock.
            if (E.file_flag && E.stream_end) return no_picture_came() ? kStatusNoPicture : cut_short(m) ? kStatusCannotPlay : 0;
            *pos_ms = E.last_clock_ms;
            *pos_s = E.last_clock_ms / 1000;
            if (!E.dmb_episode) {
                E.dmb_episode = 1;
                codec_plugin_t* p = codec_current_audio();
                if (p) {
                    if (p->close) p->close(m);
                    if (p->open) p->open(m, &engine_audio_fmt);
                }
            }
            return 1;
        }
        if (c.sec == CLOCK_NONE_YET || (E.file_flag && c.sec == CLOCK_LIVE_WAITING)) {
            // A recording handed over whole without a sound coming out of it
            // (nothing in it decodes) cannot be played: it says so instead
            // of waiting for a sound that will not come.
            if (E.file_flag && E.stream_end) {
                int64_t now = eng_now_ms();
                if (E.ran_out_since_ms == 0) E.ran_out_since_ms = now;
                if (now - E.ran_out_since_ms >= kSilentAfterEndMs) return kStatusCannotPlay;
            }
            // no sound out yet: the last position stays
            *pos_ms = E.last_clock_ms;
            *pos_s = E.last_clock_ms / 1000;
            return 1;
        }
        if (!E.file_flag && c.sec == CLOCK_LIVE_WAITING) {
            *pos_ms = E.last_clock_ms;
            *pos_s = E.last_clock_ms / 1000;
            engine_live_wait = 1;
            return 1;
        }
        E.dmb_episode = 0;
        E.ran_out_since_ms = 0;
        engine_live_wait = 0;
        int32_t p = std::max(ms_of(c), E.first_audio_ms);
        *pos_ms = p;
        *pos_s = p / 1000;
        if (E.muted && (!E.file_flag || p >= E.unmute_ms)) engine_unmute();
        E.last_clock_ms = p;
        return 1;
    }
    if (t == 72) {
        clock_rec_t c;
        audio_clock(c);
        // no sound out yet, or waiting for the tuner: the last position stays
        if (c.sec == CLOCK_AUDIO_RAN_OUT || c.sec == CLOCK_UNAVAILABLE || c.sec == CLOCK_NONE_YET ||
            c.sec == CLOCK_LIVE_WAITING)
            return 1;
        *pos_ms = ms_of(c);
        *pos_s = c.sec;
        if (E.muted) engine_unmute();
        return 1;
    }
    bool known = (t >= 11 && t <= 16) || t == 18 || t == 19 || (t >= 63 && t <= 71) || t == 73 || t == 74;
    if (!known) {
        *pos_s = entry_s + 1;
        eng_sleep_ms(1000);
        return 1;
    }
    if (ps == PLAY_FF || ps == PLAY_REW) {
        *pos_ms = E.last_chunk_ms;
        *pos_s = E.last_chunk_ms / 1000;
        return 1;
    }
    if (eng_has_audio() && !E.audio_resync_pending && ps != PLAY_FF_PAUSING && ps != PLAY_REW_PAUSING) {
        clock_rec_t c;
        audio_clock(c);
        int32_t s = c.sec;
        if (s == CLOCK_NONE_YET) {
            if (entry_ms != 0) return 1;
            debug_draw_av(1, 0, 0);
            return no_sound_status();
        }
        // The sound running out ends the media only once the reader has
        // delivered its last chunk; before that the feeding merely fell
        // behind and the sound resumes with the next buffer.
        bool given_up = false;
        if (s == CLOCK_AUDIO_RAN_OUT) {
            // ... unless nothing comes for long: a reader that never says
            // it reached the end is then counted out as below.
            int64_t now = eng_now_ms();
            if (E.ran_out_since_ms == 0) E.ran_out_since_ms = now;
            given_up = now - E.ran_out_since_ms >= kRanOutGiveUpMs;
            if (!E.stream_end && !given_up) {
                debug_draw_av(0, 0, entry_s);
                return 1;
            }
        }
        // Without an audio clock the position stays or the media ends; the
        // debug overlay's event line shows which.
        // A film whose pictures never came out of the video decoder (none
        // of them decodes) ends with the status of one that never gets a
        // video clock, instead of ending as if it had played.
        auto clock_missing_ends = [&] {
            debug_draw_av(1, 0, 0);
            if (no_picture_came()) return kStatusNoPicture;
            // An Ogg Vorbis song whose decoder gave up partway for want of
            // memory (a page or a packet's work areas larger than it holds)
            // has not played to its end: ending it as if it had was a failure
            // reported as success, the rest of the song never heard and the
            // next one started with no word. It ends with the failure.
            if (eng_has_audio() && engine_audio_fmt.kind == AKIND_VORBIS &&
                vorbis_plugin_failure() == kVorbisBeyondMemory)
                return kVorbisBeyondMemory;
            return cut_short(m) ? kStatusCannotPlay : ended();
        };
        if (s == CLOCK_AUDIO_RAN_OUT &&
            static_cast<uint32_t>(entry_s + 30) >= static_cast<uint32_t>(engine_shared.duration_s))
            return clock_missing_ends();
        // Out of sound further from the end than that (a length from damaged
        // time stamps, a film of seconds that claims hours), with the reader
        // at its end: once the pictures still queued are shown there is
        // nothing more to play. Counting 2048 turns without a clock first
        // left the last picture standing, the counter stopped, for about
        // three and a half minutes before the film ended: a plainly wrong
        // result, a film that has ended shown as still playing.
        if (s == CLOCK_AUDIO_RAN_OUT && eng_has_video() && E.stream_end && last_picture_shown())
            return clock_missing_ends();
        // Otherwise the turns without a clock are counted, and the media ends
        // once they are enough with the reader at its end.
        if (s == CLOCK_AUDIO_RAN_OUT || s == CLOCK_UNAVAILABLE) {
            if (E.no_clock >= 2048 && engine_ring.end) return clock_missing_ends();
            // A damaged film whose sound has run out with the whole file read
            // and not one picture decoded has nothing more to show: counting
            // the turns first left the user at a black panel, "playing", for
            // minutes when its damaged stamps claim a long length (a film
            // that cannot play shown as playing, a plainly wrong result). It ends
            // now with the status of a film whose pictures never came.
            if (E.stream_end && engine_ring.end && no_picture_came()) return clock_missing_ends();
            if (E.no_clock < 2048 && E.no_clock > 256 && !eng_has_video()) return clock_missing_ends();
            if (E.no_clock < 2048) ++E.no_clock;
            debug_draw_av(0, 0, entry_s);
            return 1;
        }
        E.no_clock = 0;
        E.ran_out_since_ms = 0;
        int32_t p = std::max(ms_of(c), E.first_audio_ms);
        *pos_ms = p;
        *pos_s = p / 1000;
        if (ps == PLAY_PLAYING && E.muted && p >= E.unmute_ms) engine_unmute();
        E.last_clock_ms = p;
        return 1;
    }
    clock_rec_t c{CLOCK_NONE_YET, 0};
    engine_dec_ioctl(DEC_VIDEO_CLOCK, &c);
    if (c.sec == CLOCK_NONE_YET) {
        if (entry_ms == 0) {
            debug_draw_av(1, 0, 0);
            // A song whose sound never started: its codec says why.
            return eng_has_video() ? -40 : no_sound_status();
        }
    } else {
        *pos_ms = ms_of(c);
        *pos_s = c.sec;
    }
    // The end only once the reader has handed over its last picture: the
    // read-ahead having the whole file (a small one at once) says nothing
    // about the pictures still to come, and a busy machine whose feeding fell
    // behind the clock would end the movie early.
    if (E.stream_end && *pos_ms + 1000 >= E.last_video_fed_ms) {
        eng_sleep_ms(2000);
        return cut_short(m) ? kStatusCannotPlay : ended();
    }
    E.last_clock_ms = *pos_ms;
    return 1;
}

int engine_pause_decoders() {
    if (E.h_decode < 0) return -1;
    if (eng_has_audio()) engine_dec_value(DEC_AUDIO_PAUSE, 1);
    if (eng_has_video() && engine_dec_value(DEC_VIDEO_PAUSE, 1) < 0) return -1;
    return 1;
}

int engine_resume_decoders() {
    if (eng_has_video()) {
        clock_rec_t st = clock_of_ms(E.last_clock_ms);
        engine_dec_ioctl(DEC_START_TIME, &st);
        engine_dec_ioctl(DEC_APPLY_START, nullptr);
        if (engine_dec_ioctl(DEC_VIDEO_START, &engine_video_cfg) < 0) return -1;
    }
    if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_START, &engine_audio_fmt);
    if (engine_sw_audio_mode != 0) eng_eq_reapply();
    return 1;
}

void engine_mute() {
    if (eng_sysdev_volume(0, 0) >= 0) E.muted = 1;
}

void engine_unmute() {
    if (eng_sysdev_volume(E.vol_left, E.vol_right) >= 0) {
        E.unmute_ms = 0;
        E.muted = 0;
    }
}

int engine_is_muted() { return E.muted; }

void engine_rewind_reader(media_object_t* m) {
    E.restart_marker = 1;
    int t = m->type;
    if (t == 12 || t == 13 || t == 15 || t == 19) {
        asf_reader_reset();
    } else if (t == 17 && E.reader) {
        E.reader->close(m);
        E.reader->open(m, 512, &engine_ring.end);
    }
}

int engine_set_window(int a, int b) {
    window_rec_t w{static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
    return engine_dec_ioctl(DEC_WINDOW, &w);
}

int engine_set_gain_offset(int value) {
    int16_t v = static_cast<int16_t>(value);
    E.gain_offset = v;
    return engine_dec_ioctl(DEC_GAIN_OFFSET, &v);
}

int engine_gain_offset() { return E.gain_offset; }

int engine_image_decoder_free() { return (engine_sw_audio_mode == 0 || E.sw_decode) ? 1 : 0; }

// The engine's picture buffer: the output area of the image node's memory as
// last reserved, with its budget (0x570000 while music plays on the software
// path, else 0x680000).
uint8_t* engine_picture_buffer(uint32_t* size) {
    if (size) *size = E.picture_area ? E.picture_budget : 0;
    return E.picture_area;
}

void engine_hand_out_picture_buffer(uint32_t offset, uint32_t budget) {
    E.picture_area = E.image_area + offset;
    E.picture_budget = budget;
    imgosd_set_target_buffer(E.picture_area, budget);
}

int engine_decode_still(int force) {
    E.picture_byte = 0;
    // Music on the software path: its program already serves pictures. The
    // software-audio mode alone does not say so: an open refused before its
    // start (a codec the player lacks) leaves the mode set while the engine
    // stands stopped with another program loaded, and the picture would go to
    // a program that has no image decoder. So a stopped engine loads it.
    bool music_sw = engine_sw_audio_mode != 0 && E.sw_decode && E.play_state != PLAY_STOPPED;
    if (!music_sw) {
        if (E.still_ready) return 1;
        if (!force) {
            int i = 0;
            while (E.play_state != PLAY_STOPPED && i < 10) {
                eng_sleep_ms(500);
                ++i;
            }
            if (E.play_state != PLAY_STOPPED) return -1;
        }
        if (E.picture_held) {
            hdd_ioctl(E.h_img, IMG_STOP, nullptr);
            E.picture_held = 0;
        }
        E.still_ready = 1;
        if (engine_mgr_ioctl(MGR_UNLOAD, nullptr) < 0) return eng_fail(29);
        if (engine_load_program("jpeg_pcm_dec") < 0) return eng_fail(61);
    }
    if (E.picture_held) return 1;
    if (hdd_ioctl(E.h_img, IMG_CODEC, const_cast<char*>("image")) < 0) return eng_fail(62);
    if (!E.image_area) {
        void* p = hdd_mmap(nullptr, IMG_NODE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, E.h_img, 0);
        if (p == MAP_FAILED) return eng_fail(63);
        E.image_area = static_cast<uint8_t*>(p);
    }
    hdd_ioctl(E.h_img, IMG_START, nullptr);
    img_out_area_t out{music_sw ? 0x570000u : 0x680000u, 0};
    if (hdd_ioctl(E.h_img, IMG_OUT_AREA, &out) < 0) return eng_fail(63);
    engine_hand_out_picture_buffer(out.offset, out.budget);
    img_work_area_t work{0x2d0000, 0xb4000, 0xb4000, 0};
    if (hdd_ioctl(E.h_img, IMG_WORK_AREA, &work) < 0) return eng_fail(63);
    E.picture_held = 1;
    return 1;
}

int engine_image_fits(int width, int height, int size_check, int type, uint64_t file_size) {
    if (!engine_image_decoder_free()) return 0;
    bool music_sw = engine_sw_audio_mode != 0 && E.sw_decode && E.play_state != PLAY_STOPPED;
    uint32_t budget = music_sw ? 0x570000 : 0x680000;
    if (type == 111 || type == 113 || type == 218 || size_check) {
        auto ok = [&](uint32_t lim) { return image_size_ok(type, width, height, 1, 0, lim) > 0; };
        if (!ok(0x680000)) return -1;
        return ok(budget) ? 1 : 0;
    }
    if (file_size <= budget) return 1;
    if (file_size <= 0x680000) return 0;
    return -1;
}

// ---- trick play ----
void engine_set_trick_step(int seconds, int pause_us) {
    E.trick_step_ms = seconds * 1000;
    E.trick_pause_us = pause_us;
}

namespace {

int trick_start(media_object_t* m, int32_t position_ms, int pause_flag, int pause_state, int dir) {
    if (E.play_state == PLAY_STOPPED) return -1;
    if (eng_has_video() && engine_video_cfg.seekable == 0) return 17;
    if (!E.reader) return 17;
    uint32_t pos = static_cast<uint32_t>(std::max(position_ms, 0));
    if (E.reader->seek(m, &pos) < 0) return 17;
    engine_ring_reset();
    E.pending_len = 0;
    if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_FLUSH, nullptr);
    if (eng_has_video()) engine_dec_ioctl(DEC_VIDEO_FLUSH, nullptr);
    int ps = E.play_state;
    bool same = dir > 0 ? (ps == PLAY_FF || ps == PLAY_FF_PAUSING) : (ps == PLAY_REW || ps == PLAY_REW_PAUSING);
    if (same) return 0;
    if (eng_has_audio()) engine_dec_value(DEC_AUDIO_PAUSE, 1);
    if (eng_has_video()) {
        engine_dec_ioctl(dir > 0 ? DEC_TRICK_FF : DEC_TRICK_REW, &E.trick_rec);
        E.trick_restart_ms = E.last_chunk_ms;
    }
    E.play_state = dir > 0 ? (pause_flag ? PLAY_FF_PAUSING : PLAY_FF) : (pause_flag ? PLAY_REW_PAUSING : PLAY_REW);
    E.trick_entry_pause = pause_state;
    E.trick_dir = dir;
    return 0;
}

int trick_stop(media_object_t* m, int32_t position_ms, int dir) {
    if (E.play_state == PLAY_STOPPED) return -1;
    if (eng_has_video() && engine_video_cfg.seekable == 0) return 17;
    if (!E.reader) return 17;
    uint32_t pos = static_cast<uint32_t>(std::max(position_ms, 0));
    if (E.reader->seek(m, &pos) < 0) return 17;
    eng_sleep_ms(500);
    int ps = E.play_state;
    bool in = dir > 0 ? (ps == PLAY_FF || ps == PLAY_FF_PAUSING) : (ps == PLAY_REW || ps == PLAY_REW_PAUSING);
    if (!in) return 0;
    E.play_state = PLAY_PLAYING;
    if (eng_has_video()) {
        engine_dec_value(DEC_VIDEO_PAUSE, 0);
        engine_dec_ioctl(DEC_TRICK_END, &E.trick_rec);
    }
    if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_FLUSH, nullptr);
    if (eng_has_video()) engine_dec_ioctl(DEC_VIDEO_FLUSH, nullptr);
    engine_subtitle_reset(0);
    // the restart position: the nearest landing of the reader
    int32_t T = std::max(E.last_chunk_ms, 0);
    int32_t dur_ms = engine_shared.duration_s * 1000;
    int32_t landing = T;
    if (dir > 0) {
        int32_t target = std::max(T - 250, 0);
        // (a damaged file's reader may land at one place whatever it is
        // asked: the steps are bounded by the file's length, so that the
        // search cannot run for ever)
        for (int k = 0;; ++k) {
            uint32_t p = static_cast<uint32_t>(target);
            if (E.reader->seek(m, &p) < 0) break;
            landing = static_cast<int32_t>(p);
            if (landing >= T || landing >= (engine_shared.duration_s - k) * 1000 || k > 4 * (dur_ms / 250 + 2)) break;
            target += 250;
        }
    } else {
        int32_t target = T + 250;
        for (int k = 0;; ++k) {
            uint32_t p = static_cast<uint32_t>(target);
            if (E.reader->seek(m, &p) < 0) break;
            landing = static_cast<int32_t>(p);
            // (the same bound; and a place before the start is never asked for)
            if (landing <= T || landing <= 249 || target - 250 < 0 || k > 4 * (dur_ms / 250 + 2)) break;
            target -= 250;
        }
    }
    E.trick_restart_ms = landing;
    // The Vorbis plug-in still holds input of the place left, which it would
    // decode first: that sound would play after the jump, and the position
    // would show the place left until it had. It starts afresh from the
    // landing page, as after a positioned jump.
    if (engine_audio_fmt.kind == AKIND_VORBIS && E.sw_decode) {
        codec_plugin_t* plug = codec_current_audio();
        if (plug && plug->close && plug->open) {
            plug->close(m);
            if (plug->open(m, &engine_audio_fmt) >= 0) eng_refeed_vorbis_headers(m);
        }
    }
    if (E.trick_entry_pause == 0) {
        engine_prefill(m, 50);
        if (!E.muted) engine_mute();
        if (eng_has_video()) {
            clock_rec_t st = clock_of_ms(engine_shared.position_ms);
            engine_dec_ioctl(DEC_START_TIME, &st);
            engine_dec_ioctl(DEC_APPLY_START, nullptr);
            engine_dec_ioctl(DEC_VIDEO_START, &E.trick_rec);
        }
        if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_START, &engine_audio_fmt);
    } else if (!E.muted) {
        engine_mute();
    }
    return 0;
}

}  // namespace

int engine_ff_start(media_object_t* m, int32_t position_ms, int pause_flag, int pause_state) {
    return trick_start(m, position_ms, pause_flag, pause_state, 1);
}

int engine_rew_start(media_object_t* m, int32_t position_ms, int pause_flag, int pause_state) {
    return trick_start(m, position_ms, pause_flag, pause_state, -1);
}

int engine_ff_stop(media_object_t* m, int32_t position_ms, int) { return trick_stop(m, position_ms, 1); }

int engine_rew_stop(media_object_t* m, int32_t position_ms, int) { return trick_stop(m, position_ms, -1); }

int engine_seek_broadcast_file(media_object_t* m, int) {
    engine_ring_reset();
    E.pending_len = 0;
    if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_FLUSH, nullptr);
    if (eng_has_video()) engine_dec_ioctl(DEC_VIDEO_FLUSH, nullptr);
    if (eng_has_audio()) engine_dec_value(DEC_AUDIO_PAUSE, 1);
    if (eng_has_video()) engine_dec_ioctl(DEC_TRICK_FF, &E.trick_rec);
    if (E.reader) {
        E.reader->close(m);
        codec_plugin_t* p = codec_current_audio();
        if (p && p->open) p->open(m, &engine_audio_fmt);
        E.reader->open(m, 512, &engine_ring.end);
        engine_prefill(m, 1);
        uint32_t pos = static_cast<uint32_t>(std::max(engine_shared.position_s.load(), 0)) * 1000u;
        E.reader->seek(m, &pos);
        engine_prefill(m, 10);
    }
    if (eng_has_video()) {
        clock_rec_t st = clock_of_ms(engine_shared.position_ms);
        engine_dec_ioctl(DEC_START_TIME, &st);
        engine_dec_ioctl(DEC_APPLY_START, nullptr);
        engine_dec_ioctl(DEC_VIDEO_START, &E.trick_rec);
    }
    if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_START, &engine_audio_fmt);
    if (E.muted) engine_unmute();
    return 1;
}
