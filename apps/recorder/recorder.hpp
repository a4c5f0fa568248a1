// The recorder (application 8): video and audio from the line input and
// audio from the microphone, recorded through the engine, and the host of
// the FM radio's and the broadcast player's recordings. Its panel (the
// recording bar) is drawn by the recorder screen below, which the FM radio
// uses for its own recordings too.
#pragma once
#include <cstdint>

#include "screen/font.hpp"

// Record kinds.
enum : int {
    REC_KIND_VIDEO = 0,
    REC_KIND_AUDIO = 1,
    REC_KIND_FM = 2,
    REC_KIND_VOICE = 3,
    REC_KIND_BROADCAST = 100,
};

// Record states.
enum : int {
    REC_STATE_IDLE = 0,
    REC_STATE_RECORDING = 1,
    REC_STATE_RECORDED = 2,
    REC_STATE_PLAYING = 3,
};

// ---- The recorder ----
int recorder_init();
// Clears the record as a first init does (tests).
int recorder_reset_for_test();
// The panel's own images, made once when the toolkit starts.
void recui_load_images();
void recorder_select_kind(int kind);
int recorder_get_kind();
int recorder_kind_of_alarm(int timer_kind);
void recorder_set_engine_arg(int value);
int recorder_start(int record_state);
void recorder_on_engine_msg(int code);
int recorder_key_handler(int key);
void recorder_clock_control(int mode);
int recorder_record_state();
// The state dump's fields: kind, record state, elapsed seconds, file name.
const char* recorder_state_json();
// The shown name of the file the recorder last named (empty before the first).
const ucs2_t* recorder_file_name();

// ---- The recorder screen (the recording panel) ----
// Builds the screen of the screen kind (recorder switch-in).
void recorder_screen_build();
// Draws the panel of a kind (0 video, 1 line-in audio, 2 FM, 3 microphone).
void recorder_draw_panel(int kind);
// Value boxes: video quality index 0..3, audio quality index 0..2, channels 1 or 2.
void recorder_show_video_quality(int index);
void recorder_show_audio_quality(int index);
void recorder_show_channels(int channels);
// The file name field (also resets the time to 0:00:00) and the elapsed time.
void recorder_show_name(const ucs2_t* name);
void recorder_show_time(int hours, int minutes, int seconds);
// Soft keys: 0 idle, 1 recording, 3 playback.
void recorder_soft_keys(int mode);
// The one-second clock: stop (the paused cell when paused), start.
void recorder_clock_stop(int paused);
void recorder_clock_start();
// The panel is no longer shown: the value entries draw nothing.
void recorder_screen_hide();
int recorder_screen_shown();
// The screen kind the panel is drawn for.
void recorder_screen_set_kind(int kind);
// The popup menu's option changes.
void recui_quality_changed(int value);
void recui_channel_changed(int value);
void recui_video_quality_changed(int value);

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* recorder_app_module();
