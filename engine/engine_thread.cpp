// The engine thread: its command protocol, state machine and notifications,
// and the tuner pump thread.
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/hdd.hpp"
#include "core/msgq.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"
#include "engine/engine_subtitle.hpp"
#include "engine/rec.hpp"

namespace {

constexpr int APP_MOVIE = 1;
constexpr int APP_MUSIC = 2;
constexpr int APP_RECORDER = 8;
constexpr int APP_BROADCAST = 14;

int g_inbox = -1;
int g_ui = -1;
bool g_first_play = false;

// The engine condition. Wake-ups are counted: every command posted counts one,
// every command the thread takes counts one, and the thread sleeps only while
// it has taken all that were posted. So a command posted while the engine is
// busy is never missed, and a command already taken causes no extra turn.
std::mutex g_cv_lock;
std::condition_variable g_cv;
uint64_t g_posted = 0;
uint64_t g_taken = 0;

// the tuner pump
std::mutex g_pump_lock;
std::condition_variable g_pump_cv;
bool g_pump_pending = false;
std::atomic<int32_t> g_pump_mode{0};
std::atomic<int32_t> g_pump_running{0};
std::atomic<int32_t> g_pump_started{0};

media_object_t* M() { return &engine_media; }

void notify(int code, int arg) { engine_post(ENG_MSG_TYPE_NOTE, ENG_SENDER_ENGINE, code, arg, g_ui); }

bool is_bcast_type(int t) { return t == 17 || t == 72; }

void set_state(int s) { eng_ctl.state = s; }

// ---- handlers ----
void abort_open() { set_state(E.client == APP_RECORDER ? ENG_CMD_STOP_END : ENG_CMD_STOP); }

void do_open(int code) {
    media_object_t* m = M();
    int client = E.client;
    if (client == APP_BROADCAST) {
        uint8_t drop[512];
        if (auto read_ts = engine_hooks().tuner_read_ts) read_ts(drop, sizeof drop);
        tuner_pump_resume();
    }
    eng_ctl.pending_warning = 0;
    eng_ctl.last_accepted = ENG_CMD_OPEN;
    if (client == APP_RECORDER) rec_encoder_stop();
    engine_shared.ab_a_s = 0;
    engine_shared.ab_b_s = 0;
    engine_shared.ab_state = 0;
    eng_sleep_ms(5);
    bool start_now = code == ENG_CMD_OPEN;
    if (start_now) {
        engine_shared.position_s = 0;
        engine_shared.position_ms = 0;
    }
    engine_close_media(m);
    memcpy(eng_ctl.path, engine_shared.path, sizeof eng_ctl.path);
    eng_ctl.path[sizeof eng_ctl.path - 1] = 0;
    memset(m, 0, sizeof *m);
    m->handle = -1;
    memcpy(m->path, eng_ctl.path, sizeof m->path);
    int r = engine_open_media(m);
    if (r < 0) {
        eng_ctl.last_status = r;
        set_state(ENG_CMD_STOP_ERROR);
        return;
    }
    if (r > 0) {
        eng_ctl.last_status = r;
        eng_ctl.pending_warning = r;
    }
    if (client == APP_MOVIE) engine_subtitle_open(m);
    engine_shared.duration_s = m->duration;
    if (engine_shared.abort) return abort_open();
    r = engine_start_media(m, start_now ? 1 : 0);
    if (engine_shared.abort) return abort_open();
    if (r < 0) {
        eng_ctl.last_status = r;
        set_state(ENG_CMD_STOP_ERROR);
        return;
    }
    if (r > 0) {
        eng_ctl.pending_warning = r;
        engine_shared.position_s = 0;
    }
    if (!start_now) {
        int32_t ms = engine_shared.position_s * 1000;
        if (m->type == 17) engine_seek_broadcast_file(m);
        else engine_seek(m, &ms, 1);
        engine_shared.position_ms = ms;
        engine_shared.position_s = ms / 1000;
        if (engine_shared.abort) return abort_open();
    }
    engine_shared.open_progress += 1;
    g_first_play = true;
    set_state(ENG_CMD_PLAY);
}

void near_end_check() {
    if (engine_shared.duration_s - engine_shared.position_s <= 9 && !E.near_end) {
        eng_disk_wake();
        E.near_end = 1;
    }
}

int32_t play_time() {
    int32_t s = engine_shared.position_s, ms = engine_shared.position_ms;
    int t = engine_get_play_time(M(), &s, &ms);
    engine_shared.position_s = s;
    engine_shared.position_ms = ms;
    return t;
}

void do_play() {
    media_object_t* m = M();
    int client = E.client;
    eng_ctl.last_accepted = ENG_CMD_PLAY;
    if (g_first_play) {
        g_first_play = false;
        E.pause_state = 0;
        E.near_end = 0;
        int r = engine_start_playback(m);
        if (client == APP_MOVIE) engine_pause_decoders();
        if (r < 0) {
            eng_ctl.last_status = r;
            set_state(ENG_CMD_STOP_ERROR);
            return;
        }
        engine_shared.open_progress = 100;
        eng_volume_fade_in();
        notify(ENG_NOTE_STARTED, 0);
        if (r > 0) {
            eng_sleep_ms(100);
            notify(ENG_NOTE_INFO, r);
            eng_sleep_ms(1000);
        } else if (eng_ctl.pending_warning > 0) {
            eng_sleep_ms(100);
            notify(ENG_NOTE_INFO, eng_ctl.pending_warning);
            eng_ctl.pending_warning = 0;
            eng_sleep_ms(1000);
        }
        if (client == APP_MOVIE) engine_resume_decoders();
    }
    int ps = E.pause_state;
    if (ps == 2) engine_prefill(m, 50);
    if (ps == 1 || ps == 2) {
        engine_resume_decoders();
        E.pause_state = 0;
    }
    int r = engine_feed_step(m, 0);
    if (r < 0) {
        if (!is_bcast_type(m->type)) {
            set_state(ENG_CMD_STOP_END);
            return;
        }
        if (r == -610) {
            // Told once per loss: the reader gives -610 on every turn until
            // reception comes back, and a notice each second would put the
            // players' "Cannot receive signal." up again and again. The flag
            // records that this loss was told; 5021 below ends the episode.
            if (!E.rx_error) notify(ENG_NOTE_ERROR, -610);
            eng_sleep_ms(1000);
            E.rx_error = 1;
            return;
        }
    }
    if (E.rx_error) {
        notify(ENG_NOTE_STARTED, 0);
        E.rx_error = 0;
    }
    int32_t t = play_time();
    near_end_check();
    if (client == APP_MUSIC && engine_shared.ab_state == 2) {
        if (engine_shared.position_s >= engine_shared.ab_b_s) set_state(ENG_CMD_RESTART);
        return;
    }
    if (t > 0) return;
    if (t < 0) {
        eng_ctl.last_status = t;
        set_state(ENG_CMD_STOP_ERROR);
        return;
    }
    if (client == APP_MUSIC) set_state(eng_setting(6, 0) == 2 ? ENG_CMD_RESTART : ENG_CMD_STOP_END);
    else if (client == APP_MOVIE) set_state(eng_setting(24, 0) == 2 ? ENG_CMD_RESTART : ENG_CMD_STOP_END);
    else set_state(ENG_CMD_STOP_END);
}

void do_pause() {
    if (E.client == APP_BROADCAST) tuner_pump_pause();
    if (E.pause_state == 0) E.pause_state = 1;
    else if (E.pause_state == 3) E.pause_state = 2;
    engine_pause_decoders();
    eng_ctl.last_status = 0;
    eng_ctl.last_accepted = ENG_CMD_PAUSE;
    engine_wait_command();
}

void do_stop(int code) {
    media_object_t* m = M();
    int client = E.client;
    if (client == APP_BROADCAST) tuner_pump_pause();
    if (client == APP_MOVIE) engine_subtitle_save();
    bool recording = eng_ctl.recording != 0;
    if (recording) rec_stop();
    engine_close_media(m);
    if (client == APP_RECORDER) {
        engine_set_gain_offset(0);
        if (code == ENG_CMD_STOP_END || (code == ENG_CMD_STOP_ERROR && !recording)) rec_prepare(-1);
        if (code == ENG_CMD_REC_STOP_ENC || code == ENG_CMD_STOP_5030) {
            rec_encoder_stop();
            sysdev_req16_3();
        }
    }
    eng_ctl.recording = 0;
    int status = eng_ctl.last_status;
    switch (code) {
    case ENG_CMD_STOP_5025: notify(ENG_NOTE_STOPPED_5025, status); break;
    case ENG_CMD_STOP_5030: notify(ENG_NOTE_STOPPED_5030, status); break;
    case ENG_CMD_STOP_END: notify(ENG_NOTE_ENDED, status); break;
    case ENG_CMD_STOP_ERROR: notify(ENG_NOTE_ERROR, status); break;
    default: break;
    }
    eng_ctl.state = ENG_CMD_STOP;
    eng_ctl.saved_state = ENG_CMD_STOP;
    eng_ctl.last_accepted = ENG_CMD_STOP;
    if (code != ENG_CMD_STOP_KEEP) engine_shared.position_s = 0;
    engine_wait_command();
}

void do_restart() {
    media_object_t* m = M();
    engine_mute();
    if (E.pause_state != 0) {
        engine_resume_decoders();
        E.pause_state = 0;
    }
    eng_sleep_ms(hdd_is_mounted() ? 5 : 250);
    if (engine_shared.ab_state != 0) {
        engine_shared.position_s = engine_shared.ab_a_s.load();
        engine_shared.position_ms = engine_shared.ab_a_s * 1000;
    } else {
        engine_shared.position_s = 0;
        engine_shared.position_ms = 0;
    }
    engine_shared.duration_s = m->duration;
    if (E.client == APP_MOVIE) {
        engine_rewind_reader(m);
        notify(ENG_NOTE_STARTED, 0);
    }
    int32_t ms = engine_shared.position_ms;
    engine_seek(m, &ms, 0);
    engine_shared.position_ms = ms;
    engine_shared.position_s = ms / 1000;
    if (E.client == APP_MUSIC) notify(ENG_NOTE_RESTARTED, 0);
    g_first_play = false;
    set_state(ENG_CMD_PLAY);
    engine_unmute();
}

void do_exit() {
    if (eng_ctl.recording) rec_stop();
    if (E.client == APP_RECORDER) {
        rec_encoder_stop();
        sysdev_req16_3();
    }
    engine_close_media(M());
    eng_ctl.last_accepted = ENG_CMD_EXIT;
    eng_ctl.state = ENG_CMD_EXIT;
    if (E.client == APP_BROADCAST) tuner_pump_resume();
}

void do_jump(int code) {
    media_object_t* m = M();
    int saved = eng_ctl.saved_state;
    if (saved == ENG_CMD_STOP) return;
    bool fwd = code == ENG_CMD_JUMP_FWD;
    int dur = engine_shared.duration_s;
    if (E.client == APP_MOVIE && m->type == 17) {
        int pos = engine_shared.position_s;
        if (fwd) pos = static_cast<uint32_t>(pos + 10) >= static_cast<uint32_t>(dur) ? dur - 2 : pos + 10;
        else pos = pos - 10 < 0 ? 0 : pos - 10;
        engine_shared.position_s = pos;
        engine_seek_broadcast_file(m);
        return;
    }
    if (E.pause_state != 0) {
        engine_resume_decoders();
        E.pause_state = 2;
    }
    int r;
    if (fwd) {
        engine_set_trick_step(10, 0);
        r = engine_ff_start(m, engine_shared.position_ms, 0, E.pause_state);
    } else {
        engine_set_trick_step(-10, 0);
        r = engine_rew_start(m, engine_shared.position_ms, 0, E.pause_state);
    }
    if (r == 0) {
        int r2 = engine_feed_step(m, 0);
        if (r2 < 0) {
            set_state(ENG_CMD_STOP_END);
            return;
        }
        play_time();
    } else if (E.pause_state != 0) {
        engine_pause_decoders();
    }
    near_end_check();
    set_state(engine_shared.position_s == dur ? ENG_CMD_STOP_END : saved);
    r = fwd ? engine_ff_stop(m, engine_shared.position_ms) : engine_rew_stop(m, engine_shared.position_ms);
    if (r > 0) notify(ENG_NOTE_INFO, r);
}

void do_scan() {
    media_object_t* m = M();
    if (eng_ctl.saved_state == ENG_CMD_STOP) return;
    engine_mute();
    int client = E.client;
    if (client == APP_MUSIC) {
        if (E.pause_state != 0) engine_resume_decoders();
        eng_sleep_ms(5);
        engine_wait_command();
        return;
    }
    if (client != APP_MOVIE || m->type == 17) return;
    bool back = engine_shared.trick_dir == -1;
    int r;
    if (E.pause_state != 0) {
        E.pause_state = 3;
        engine_resume_decoders();
        r = back ? engine_rew_start(m, engine_shared.position_ms, 1, 1)
                 : engine_ff_start(m, engine_shared.position_ms, 1, 1);
        set_state(ENG_CMD_PLAY);
    } else {
        r = back ? engine_rew_start(m, engine_shared.position_ms, 1, 0)
                 : engine_ff_start(m, engine_shared.position_ms, 1, 0);
    }
    if (r != 0 && E.pause_state != 0) engine_pause_decoders();
}

void do_scan_end() {
    media_object_t* m = M();
    if (eng_ctl.saved_state == ENG_CMD_STOP) return;
    int client = E.client;
    if (client == APP_MUSIC || (client == APP_MOVIE && m->type == 17)) {
        int32_t ms = engine_shared.position_s * 1000;
        if (client == APP_MUSIC) {
            engine_seek(m, &ms, 0);
        } else {
            // The milliseconds follow the clamped seconds: taken before the
            // clamp they would put a place past the recording's end back into
            // the position words for a turn.
            int dur = engine_shared.duration_s;
            int pos = engine_shared.position_s;
            if (static_cast<uint32_t>(pos) >= static_cast<uint32_t>(dur)) pos = dur - 2;
            if (pos < 0) pos = 0;
            engine_shared.position_s = pos;
            engine_seek_broadcast_file(m);
            ms = pos * 1000;
        }
        engine_shared.position_ms = ms;
        engine_shared.position_s = ms / 1000;
        if (E.pause_state != 0) engine_pause_decoders();
        return;
    }
    int r = engine_shared.trick_dir == -1 ? engine_rew_stop(m, engine_shared.position_ms)
                                           : engine_ff_stop(m, engine_shared.position_ms);
    if (r > 0) notify(ENG_NOTE_INFO, r);
}

void do_record_start() {
    if (eng_ctl.recording) {
        set_state(ENG_CMD_REC_RUN);
        eng_ctl.last_accepted = ENG_CMD_REC_START;
        return;
    }
    engine_close_media(M());
    int r = rec_start();
    if (r >= 0) {
        eng_ctl.recording = 1;
        set_state(ENG_CMD_REC_RUN);
        eng_ctl.last_accepted = ENG_CMD_REC_START;
    } else {
        rec_stop();
        eng_ctl.recording = 0;
        set_state(ENG_CMD_STOP_ERROR);
        eng_ctl.last_status = r;
    }
}

void do_record_step(bool run) {
    if (!eng_ctl.recording) return;
    if (!run && E.pause_state != 0) return;
    if (run) engine_shared.position_s = rec_elapsed_s();
    eng_ctl.last_accepted = run ? ENG_CMD_REC_RUN : ENG_CMD_REC_PAUSE;
    rec_set_run(run ? 1 : 0);
    int r = rec_step();
    if (r < 0) {
        set_state(ENG_CMD_STOP_ERROR);
        eng_ctl.last_status = r;
    }
}

void do_screenshot() {
    if (E.client != APP_MOVIE && E.client != APP_BROADCAST) return;
    engine_pause_decoders();
    engine_screenshot();
    if (E.pause_state == 0) engine_resume_decoders();
    notify(ENG_NOTE_SCREENSHOT, 0);
}

void do_settings(int code) {
    media_object_t* m = M();
    bool music = E.client == APP_MUSIC;
    if (E.pause_state != 0) {
        engine_resume_decoders();
        E.pause_state = 2;
    }
    if (!music) {
        engine_set_trick_step(0, 0);
        engine_rew_start(m, engine_shared.position_ms, 0, E.pause_state);
    }
    int arg = E.cmd_arg;
    switch (code) {
    case ENG_CMD_AUDIO_TRACK:
        engine_select_audio_track(m, arg);
        break;
    case ENG_CMD_SUBTITLE_RESET:
        engine_subtitle_reset(arg);
        break;
    case ENG_CMD_SPEED:
        if (E.client == APP_MOVIE) engine_set_movie_speed(arg);
        else if (music) engine_set_music_speed(arg);
        break;
    case ENG_CMD_PITCH:
        engine_set_pitch_correction(arg);
        break;
    default: break;
    }
    if (!music) {
        if (engine_feed_step(m, 0) < 0) {
            set_state(ENG_CMD_STOP_END);
            return;
        }
    }
    set_state(eng_ctl.saved_state);
    if (!music) engine_rew_stop(m, engine_shared.position_ms);
}

void do_retune() {
    engine_shared.abort = 0;
    if (E.client == APP_BROADCAST) {
        tuner_pump_pause();
        if (engine_shared.abort) return set_state(ENG_CMD_PAUSE);
    }
    engine_close_media(M());
    if (engine_shared.abort) return set_state(ENG_CMD_PAUSE);
    auto tune = engine_hooks().tuner_tune_current;
    int r = tune ? tune(1) : 0;
    if (engine_shared.abort) set_state(ENG_CMD_PAUSE);
    else set_state(r <= 0 ? ENG_CMD_STOP : ENG_CMD_OPEN);
}

void dispatch(int code) {
    switch (code) {
    case ENG_CMD_OPEN:
    case ENG_CMD_REOPEN: do_open(code); break;
    case ENG_CMD_PLAY: do_play(); break;
    case ENG_CMD_PAUSE: do_pause(); break;
    case ENG_CMD_STOP:
    case ENG_CMD_REC_STOP:
    case ENG_CMD_REC_STOP_ENC:
    case ENG_CMD_STOP_KEEP:
    case ENG_CMD_STOP_END:
    case ENG_CMD_STOP_ERROR:
    case ENG_CMD_STOP_5025:
    case ENG_CMD_STOP_5030: do_stop(code); break;
    case ENG_CMD_RESTART: do_restart(); break;
    case ENG_CMD_EXIT: do_exit(); break;
    case ENG_CMD_JUMP_FWD:
    case ENG_CMD_JUMP_BACK: do_jump(code); break;
    case ENG_CMD_SCAN: do_scan(); break;
    case ENG_CMD_SCAN_END: do_scan_end(); break;
    case ENG_CMD_REC_START: do_record_start(); break;
    case ENG_CMD_REC_RUN: do_record_step(true); break;
    case ENG_CMD_REC_PAUSE: do_record_step(false); break;
    case ENG_CMD_SCREENSHOT: do_screenshot(); break;
    case ENG_CMD_AUDIO_TRACK:
    case ENG_CMD_SUBTITLE_RESET:
    case ENG_CMD_SPEED:
    case ENG_CMD_PITCH: do_settings(code); break;
    case ENG_CMD_RETUNE:
    case ENG_CMD_RETUNE2: do_retune(); break;
    default: break;  // a code without a handler does nothing this turn
    }
}

void turn() {
    engine_msg_t msg{};
    int code;
    result_code_t got = msgq_receive(g_inbox, &msg, ENG_MSG_TYPE_CMD, ENG_MSG_BODY);
    if (got == 1) {
        {
            std::lock_guard<std::mutex> g(g_cv_lock);
            ++g_taken;
        }
        E.client = msg.sender;
        E.cmd_arg = msg.arg;
        code = msg.code;
        switch (code) {
        case ENG_CMD_SCAN_END:
            eng_ctl.state = eng_ctl.saved_state.load();
            eng_ctl.last_accepted = eng_ctl.saved_state.load();
            break;
        case ENG_CMD_JUMP_FWD:
        case ENG_CMD_JUMP_BACK:
        case ENG_CMD_AUDIO_TRACK:
        case ENG_CMD_SUBTITLE_RESET:
        case ENG_CMD_SPEED:
        case ENG_CMD_PITCH: eng_ctl.saved_state = eng_ctl.state.load(); break;
        case ENG_CMD_SCAN:
            eng_ctl.saved_state = eng_ctl.state.load();
            if (msg.sender == APP_MUSIC || (msg.sender == APP_MOVIE && engine_media.type == 17)) {
                eng_ctl.state = ENG_CMD_PAUSE;
                eng_ctl.last_accepted = ENG_CMD_PAUSE;
            }
            break;
        case ENG_CMD_STOP:
        case ENG_CMD_REC_STOP:
        case ENG_CMD_REC_STOP_ENC:
        case ENG_CMD_SCREENSHOT: break;
        default: eng_ctl.state = code; break;
        }
    } else {
        // no message (or a failed receive): carry on with the current state
        if (got < 0) {
            // The queue is gone (it is removed as the process ends): commands
            // posted to it can no longer be taken, so they must not keep the
            // engine from sleeping.
            std::lock_guard<std::mutex> g(g_cv_lock);
            g_taken = g_posted;
        }
        code = eng_ctl.state;
    }
    dispatch(code);
}

void cleanup_handler(void*) { engine_thread_cleanup(); }
void pump_cleanup_handler(void*) { tuner_pump_cleanup(); }

}  // namespace

// ---- posting and waiting ----
int engine_post(long type, int sender, int code, int arg, int qid) {
    engine_msg_t msg{type, sender, code, arg, 0};
    if (msgq_send(qid, &msg, ENG_MSG_BODY) < 0) {
        result_code_t w = 1;
        result_set_field(&w, 3, RESULT_FIELD_CODE);
        fprintf(stderr, "engine: message %d to queue %d was not sent\n", code, qid);
        return w;
    }
    if (sender == ENG_SENDER_ENGINE) {
        eng_ctl.last_status = 0;
    } else {
        // Counted whether the engine is busy or not, so a command posted during
        // the engine's last busy turn is found before it sleeps.
        std::lock_guard<std::mutex> g(g_cv_lock);
        ++g_posted;
        g_cv.notify_one();
    }
    return 1;
}

void engine_wait_command() {
    std::unique_lock<std::mutex> g(g_cv_lock);
    g_cv.wait(g, [] { return g_taken < g_posted; });
}

int engine_is_busy() {
    switch (eng_ctl.last_accepted.load()) {
    case ENG_CMD_OPEN:
    case ENG_CMD_PLAY:
    case ENG_CMD_RESTART:
    case ENG_CMD_REOPEN:
    case ENG_CMD_REC_START:
    case ENG_CMD_REC_RUN: return 1;
    default: return 0;
    }
}

int engine_is_exiting() { return eng_ctl.state == ENG_CMD_EXIT ? 1 : 0; }
int engine_recording_active() { return eng_ctl.recording; }
int engine_state_word() { return eng_ctl.state; }
int engine_last_status() { return eng_ctl.last_status; }
int engine_pause_state() { return E.pause_state; }
int engine_client() { return E.client; }
int engine_inbox_qid() { return g_inbox; }
int engine_ui_qid() { return g_ui; }

void engine_command_wait(int code) {
    if (E.client == APP_BROADCAST) engine_shared.abort = 1;
    if (engine_is_busy()) {
        int q = g_inbox >= 0 ? g_inbox : msgq_open(MSGQ_KEY_ENGINE);
        if (code > 0) engine_post(ENG_MSG_TYPE_CMD, eng_app_current_id(), code, 0, q);
        eng_sleep_ms(250);
        time_t start = time(nullptr);
        while (engine_is_busy() && time(nullptr) <= start + 10) eng_sleep_ms(5);
        eng_sleep_ms(5);
    }
    engine_shared.abort = 0;
}

void engine_close_media(media_object_t* m) {
    if (codec_plugin_t* a = codec_current_audio()) {
        if (a->close) a->close(m);
        codec_lookup(-1, -1);
    }
    engine_close_reader(m);
}

// ---- the engine thread ----
namespace {
// The engine thread's start-up: 0 while it opens its devices, then its result.
std::mutex g_start_lock;
std::condition_variable g_start_cv;
int g_start_result = 0;
bool g_start_done = false;

void start_publish(int result) {
    std::lock_guard<std::mutex> g(g_start_lock);
    g_start_result = result;
    g_start_done = true;
    g_start_cv.notify_all();
}

int engine_thread_open() {
    eng_ctl.recording = 0;
    eng_ctl.last_status = 0;
    eng_ctl.saved_state = 0;
    eng_ctl.pending_warning = 0;
    memset(eng_ctl.path, 0, sizeof eng_ctl.path);
    eng_ctl.state = ENG_CMD_STOP;
    eng_ctl.last_accepted = ENG_CMD_STOP;
    g_inbox = msgq_open(MSGQ_KEY_ENGINE);
    g_ui = msgq_open(MSGQ_KEY_UI);
    if (g_inbox < 0 || g_ui < 0) {
        result_code_t w = 1;
        result_set_field(&w, 3, RESULT_FIELD_CODE);
        return w;
    }
    int r = engine_devices_open();
    if (r < 0) return r;
    return rec_encoder_open();
}
}  // namespace

int engine_thread_init() {
    if (E.init_done) return 1;
    int r = engine_thread_open();
    if (r >= 0) E.init_done = 1;
    // From here the devices (and the encoder nodes) may be used by others.
    start_publish(r);
    if (r < 0) return r;
    engine_wait_command();
    return 1;
}

int engine_wait_started() {
    std::unique_lock<std::mutex> g(g_start_lock);
    g_start_cv.wait(g, [] { return g_start_done; });
    return g_start_result;
}

void* engine_thread_main(void*) {
    int old_type = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old_type);
    void* result = nullptr;
    pthread_cleanup_push(cleanup_handler, nullptr);
    int r = engine_thread_init();
    if (r < 0) {
        result = reinterpret_cast<void*>(static_cast<intptr_t>(r));
    } else {
        while (eng_ctl.state != ENG_CMD_EXIT) turn();
    }
    pthread_setcanceltype(old_type, nullptr);
    pthread_cleanup_pop(1);
    return result;
}

int engine_thread_cleanup() {
    engine_close_media(&engine_media);
    return 1;
}

// ---- the tuner pump ----
void tuner_pump_wait() {
    std::unique_lock<std::mutex> g(g_pump_lock);
    g_pump_cv.wait(g, [] { return g_pump_pending; });
    g_pump_pending = false;
}

int tuner_pump_init() {
    if (g_pump_started) return 1;
    g_pump_started = 1;
    g_pump_mode = 0;
    tuner_pump_wait();
    return 1;
}

void* tuner_pump_main(void*) {
    tuner_pump_init();
    pthread_cleanup_push(pump_cleanup_handler, nullptr);
    while (eng_ctl.state != ENG_CMD_EXIT) {
        if (g_pump_mode == 0) {
            g_pump_running = 0;
            tuner_pump_wait();
        } else {
            // A pause (retune, stop) is seen between two blocks, also while
            // the tuner keeps delivering.
            auto block = engine_hooks().tuner_pump_block;
            while (g_pump_mode && block && block() >= 0) {
            }
            eng_sleep_ms(5);
        }
    }
    g_pump_running = 0;
    pthread_cleanup_pop(1);
    return nullptr;
}

int tuner_pump_cleanup() { return 1; }

int tuner_pump_running() { return g_pump_running; }

void tuner_pump_resume() {
    g_pump_mode = 1;
    if (!g_pump_running) {
        std::lock_guard<std::mutex> g(g_pump_lock);
        g_pump_pending = true;
        g_pump_running = 1;
        g_pump_cv.notify_one();
    }
}

void tuner_pump_pause() {
    if (!g_pump_running) return;
    g_pump_mode = 0;
    time_t start = time(nullptr);
    while (g_pump_running && time(nullptr) <= start + 10) eng_sleep_ms(50);
    eng_sleep_ms(50);
}

void engine_reset_for_tests() {
    eng_ctl.state = ENG_CMD_STOP;
    eng_ctl.saved_state = ENG_CMD_STOP;
    eng_ctl.last_accepted = ENG_CMD_STOP;
    eng_ctl.last_status = 0;
    eng_ctl.recording = 0;
    E.init_done = 0;
    {
        std::lock_guard<std::mutex> g(g_start_lock);
        g_start_done = false;
        g_start_result = 0;
    }
    E.pause_state = 0;
    E.client = 0;
    g_first_play = false;
    engine_msg_t msg{};
    if (g_inbox >= 0)
        while (msgq_receive(g_inbox, &msg, ENG_MSG_TYPE_CMD, ENG_MSG_BODY) == 1) {
        }
    if (g_ui >= 0)
        while (msgq_receive(g_ui, &msg, ENG_MSG_TYPE_NOTE, ENG_MSG_BODY) == 1) {
        }
    std::lock_guard<std::mutex> g(g_cv_lock);
    g_taken = g_posted = 0;
}
