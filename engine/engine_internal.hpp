// The engine's own words, shared by its modules (engine thread unless noted).
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/engine.hpp"

constexpr int ENG_SUBMODULE = 11;  // sub-module of the engine's failure words

// A packed failure word (severity 1, class 2, sub-module 11) with a code.
int32_t eng_fail(int code);

struct engine_ctl_t {
    std::atomic<int32_t> recording{0};
    std::atomic<int32_t> last_status{0};
    std::atomic<int32_t> state{ENG_CMD_STOP};
    std::atomic<int32_t> saved_state{ENG_CMD_STOP};
    std::atomic<int32_t> last_accepted{ENG_CMD_STOP};
    std::atomic<int32_t> pending_warning{0};
    char path[512];
};

struct engine_words_t {
    // thread and protocol
    std::atomic<int32_t> client{0};
    std::atomic<int32_t> pause_state{0};
    int32_t near_end = 0;
    int32_t rx_error = 0;
    int32_t cmd_arg = 0;
    std::atomic<int32_t> init_done{0};

    // devices (disk-file-layer slots)
    int h_manage = -1, h_decode = -1, h_mem = -1, h_img = -1;
    int h_vdec[4] = {-1, -1, -1, -1};
    int h_adec[4] = {-1, -1, -1, -1};

    // media
    stream_reader_t* reader = nullptr;
    std::atomic<int32_t> file_flag{1};
    std::atomic<int32_t> play_state{PLAY_STOPPED};
    int32_t decoders_started = 0;
    std::atomic<int32_t> sw_decode{1};      // the engine decodes the audio itself
    std::atomic<int32_t> sfx_on{0};         // the sound-effect chain runs
    std::atomic<int32_t> has_video{0};
    int32_t bitmap_subs = 0;
    int32_t default_zoom = 100;
    int32_t output_mode = 1;
    int32_t tv_variant = 1;
    int32_t subs_shown = 0;
    int32_t display_mode = 0;
    int32_t audio_latency_ms = 0;
    int32_t restart_marker = 0;
    uint8_t* audio_map = nullptr;   // mapped audio area
    uint32_t audio_phys = 0;
    uint32_t audio_map_len = 0;
    uint8_t* video_map = nullptr;
    uint32_t video_phys = 0;
    uint32_t video_map_len = 0;

    // feeding
    int32_t last_chunk_ms = 0;
    int32_t first_audio_ms = 0;
    int32_t first_video_ms = 0;
    int32_t last_video_fed_ms = 0;
    std::atomic<int32_t> unmute_ms{0};
    uint32_t fed_bytes = 0;
    int32_t first_video_pending = 0;
    int32_t audio_resync_pending = 0;
    uint8_t* pending = nullptr;     // pending-audio buffer (204,800 bytes)
    uint32_t pending_len = 0;
    uint8_t* stage = nullptr;       // staged copy of an audio chunk
    int32_t* sfx_work = nullptr;    // 32-bit work area for the effects
    int32_t trick_dir = 1;
    std::atomic<int32_t> trick_step_ms{0};  // set by the players while the engine feeds
    std::atomic<int32_t> trick_pause_us{0};
    int32_t trick_entry_pause = 0;
    int32_t trick_restart_ms = 0;
    dec_buffer_t trick_rec{};
    int32_t status_line_shown = 0;

    // play position
    std::atomic<int32_t> muted{0};
    std::atomic<uint16_t> vol_left{0}, vol_right{0};
    int32_t last_clock_ms = 0;
    int32_t no_clock = 0;
    int32_t dmb_episode = 0;
    // The reader reported the end of its stream since the ring was last
    // reset. Only then does an audio clock that ran out mean the media ended:
    // before, it means the feeding fell behind (a busy machine).
    int32_t stream_end = 0;
    int64_t ran_out_since_ms = 0;  // when the sound ran out before the end (0: it has not)
    std::atomic<int16_t> gain_offset{0};

    // image decoder
    std::atomic<int32_t> still_ready{0};
    std::atomic<int32_t> picture_held{0};
    uint8_t* image_area = nullptr;
    // The picture buffer last handed to the picture loaders: the output area
    // within the image area and its budget.
    uint8_t* picture_area = nullptr;
    uint32_t picture_budget = 0;
    std::atomic<int32_t> picture_byte{0};

    // speed and pitch
    std::atomic<int32_t> movie_speed{100};
    std::atomic<int32_t> music_speed{100};
    std::atomic<int32_t> pitch{0};

    // equaliser and effects
    eq_record_t eq{};
    std::atomic<int32_t> eq_strong{0};
    std::atomic<int32_t> fx_level[4] = {};
    std::atomic<int32_t> eq_bypass{0};
    std::atomic<int32_t> effect_on_video{0};

    // counters for tests and the state dump
    std::atomic<int32_t> disk_idle_marks{0};
    std::atomic<int32_t> disk_wakes{0};
};

extern engine_ctl_t eng_ctl;
extern engine_words_t E;

// Capacity of one buffer of each channel (as configured at the start).
inline uint32_t eng_audio_capacity() { return engine_audio_fmt.desc_capacity; }
inline uint32_t eng_video_capacity() { return engine_video_cfg.desc_capacity; }
inline bool eng_has_audio() {
    int k = engine_audio_fmt.kind;
    return k != AKIND_NONE && k != AKIND_UNDECODED;
}
inline bool eng_has_video() { return engine_video_cfg.kind != VKIND_NONE; }

// Services of other subsystems the engine calls when they are linked in.
void eng_disk_wake();
void eng_mark_disk_idle();
// Whether the engine words allow the disk idle mark (see eng_mark_disk_idle).
bool eng_disk_may_idle();
void eng_volume_fade_in();
// Hands a freshly opened Vorbis plug-in the stream's header pages from the
// start of the file; the file and the ring go back to where they were.
void eng_refeed_vorbis_headers(media_object_t* m);
int eng_sysdev_volume(int left, int right);  // requests 5/6 then 25/26
int eng_app_current_id();
int eng_minfo_set_type(media_object_t* m);
void eng_popup_tracks(media_object_t* m);
void eng_popup_pan_scan(int percent);
int eng_setting(int slot, int fallback);
void eng_sleep_ms(int ms);
// Gives the output area at offset within the image area (budget bytes) to the
// picture loaders and remembers it as the engine's picture buffer.
void engine_hand_out_picture_buffer(uint32_t offset, uint32_t budget);
int64_t eng_now_ms();

// The stored equaliser record is set from the screens' threads and read by the
// engine thread: these take the record's lock.
eq_record_t eng_eq_get();
void eng_eq_set_enable(int16_t enable);
void eng_eq_set_bands(const int16_t bands[5]);
void eng_eq_reapply();  // engine_set_equalizer with the stored bands

// AC-3 frame size in 16-bit words (0 for a code outside the table).
uint16_t engine_ac3_frame_words(unsigned rate_code, unsigned size_code);

// Feeding internals shared with trick play and the seek.
void eng_clear_pending();
constexpr uint32_t ENG_PENDING_SIZE = 204800;
