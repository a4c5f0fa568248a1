// The engine's calls up to the screens that show its state and to the tuner.
// They are set once at start-up, before the engine thread and the tuner pump
// start, and never change after; those threads read them without a lock. A
// hook left empty is skipped: the engine then runs without that screen or
// tuner (as in its own tests).
#pragma once

#include <cstdint>

#include "media/media_types.hpp"

struct engine_hooks_t {
    // The popup menu's entries the engine fills and reads: a movie's audio
    // tracks and the one chosen (numbered from 1), the subtitle languages and
    // the one chosen (0: none chosen yet), the pan-and-scan percentage.
    int (*popup_set_audio_tracks)(int count) = nullptr;
    int (*popup_get_audio_track)() = nullptr;
    int (*popup_set_subtitle)(int count, int entry) = nullptr;
    int (*popup_get_subtitle)() = nullptr;
    void (*popup_set_pan_scan)(int percent) = nullptr;
    // The photo viewer's decode state (1 while its picture is on the screen).
    int (*photo_decode_state)() = nullptr;
    // Where the movie screen shows the video.
    void (*movie_video_rect)(int x, int y, int w, int h) = nullptr;
    // The broadcast screen's status line; a null text takes it away.
    void (*broadcast_status_line)(const uint16_t* text, int indicator) = nullptr;
    // The tuner: read stream bytes (the engine drops what is waiting when a
    // broadcast opens), tune the current channel again (1: asked by the
    // engine), and the tuner pump's step, one block into the ring and the
    // recording (negative when nothing came).
    int (*tuner_read_ts)(void* buf, int len) = nullptr;
    int (*tuner_tune_current)(int from_engine) = nullptr;
    int (*tuner_pump_block)() = nullptr;
    // The DAB slideshow mode (0 off, 1 slides, 2 slides with the label),
    // handed to the broadcast screen when live DAB starts.
    void (*dmb_set_slideshow_mode)(int mode) = nullptr;
    // The broadcast stream reader (live DMB and DAB, DMB recordings),
    // registered after the WAV reader.
    stream_reader_t* broadcast_reader = nullptr;
};

// Installs the hooks; call before engine_thread_main and tuner_pump_main run.
// Hooks not given stay empty.
void engine_hooks_set(const engine_hooks_t& hooks);
const engine_hooks_t& engine_hooks();
