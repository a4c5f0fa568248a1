// The recorder (application 8): chooses the record kind, names the output
// file, checks the free space, sets the inputs and gains, drives the engine's
// recording commands through a delayed action, shows the elapsed time, and
// plays the new recording back on request.
#include "apps/recorder/recorder.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/app_module.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/key.hpp"
#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "apps/system/app_players.hpp"
#include "core/msgq.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "engine/rec.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/ui_text.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "core/playlist.hpp"
#include "engine/engine_types.hpp"
#include "media/info/minfo.hpp"

namespace {

// Passed as the sender to engine_post with each command this recorder posts.
constexpr int kSender = APP_RECORDER;
constexpr uint64_t kMiB = 0x100000;
constexpr int kStatusDiskFullWarning = -310;
constexpr int kStatusFailed = -300;
constexpr int kStatusTooBig = -330;
constexpr int kStatusFilesOver = 10;
constexpr int kTextLoading = 441;
constexpr int kPopupMenu = 12;
constexpr int kActionStart = 0, kActionPause = 1, kActionResume = 2;
constexpr int kInputLineIn = 0, kInputMic = 1;
constexpr int kIconPlay = 6, kIconStop = 7;
// Five leading spaces, the eight characters of "Stand by" and a closing zero make 14 entries.
// show_stand_by copies exactly 14, so a change of text needs the same change in its loop bound.
constexpr int kStandBy[] = {' ', ' ', ' ', ' ', ' ', 'S', 't', 'a', 'n', 'd', ' ', 'b', 'y', 0};

// Key words.
constexpr int kKeySelect = KEY_SELECT, kKeyBack = KEY_BACK, kKeyUp = KEY_UP, kKeyDown = KEY_DOWN,
              kKeyFunction = KEY_FUNCTION, kKeyMenu = KEY_MENU, kKeyNinth = KEY_NINTH;
constexpr int kKeyUpRepeat = key_word(KEY_STATE_REPEAT, KEY_UP), kKeyDownRepeat = key_word(KEY_STATE_REPEAT, KEY_DOWN);

struct recorder_t {
    // Set to 1 only while a video playback is being opened with its progress box up. Select, Back
    // and the function key all look at it to decide whether an open has to be aborted first.
    std::atomic<int> loading{0};
    // The last value handed in through recorder_set_engine_arg. NOTE_ERROR reads it to learn what
    // went wrong, so it has to be stored before that message is handled.
    std::atomic<int> status{0};
    int jump_step = 2;
    // Set once the recorder's own screen is up and cleared by leave. An engine error that arrives
    // while it is 0 changes the state but shows no error box.
    int armed = 0;
    std::atomic<int> record_state{REC_STATE_IDLE};
    // Marks that the popup menu was opened from here. The next open then prepares the same kind
    // again instead of building the whole screen, and clears the mark.
    int from_popup = 0;
    int popup_context = 7;
    std::atomic<int> kind{REC_KIND_VIDEO};
    char prefix[8] = "VIDEO";
    // Holds three letters and the terminator. name_files cuts anything longer, as it cuts a prefix
    // after seven characters.
    char extension[4] = "asf";
    char output_name[FILEDB_PATH_BYTES] = {};
    ucs2_t display_name[128] = {};
};
recorder_t R;

int g_mic = 0;
// Playbacks of a recording that started, for the state dump. Counted in the
// main loop and read by a dump from another thread: one atomic word.
std::atomic<int> g_playbacks{0};
// The action armed last. It keeps its value after the timer has fired, which is how the Select key
// knows that the recording is paused and the next press must resume it.
int g_action = kActionStart;
guint g_action_timer = 0;
int g_queue = -1;
guint g_loading_timer = 0;

bool main_window_visible() {
    GtkWidget* area = ui_screen.ui_drawing_area;
    // Without a drawing area the window counts as visible; otherwise the key handler would spend
    // every key on showing it.
    return !area || GTK_WIDGET_VISIBLE(area);
}

int queue_id() {
    // Opened on first use if reset_state has not done so. A failed open leaves the value negative,
    // so the next post tries again.
    if (g_queue < 0) g_queue = msgq_open(MSGQ_KEY_ENGINE);
    return g_queue;
}

int post(int code) { return engine_post(ENG_MSG_TYPE_CMD, kSender, code, 0, queue_id()); }

uint64_t free_bytes() {
    // Both start at zero, so if the query fills in nothing the disk counts as full and
    // recorder_start refuses to record.
    uint64_t total = 0, free_b = 0;
    filedb_disk_space(&total, &free_b);
    return free_b;
}

void set_gains() {
    // The microphone has a volume and an automatic gain setting of its own; the other kinds, FM
    // and broadcast included, take the line-in volume.
    if (R.kind == REC_KIND_VOICE) {
        sysdev_req30_31(env_get(ENV_MIC_VOLUME));
        sysdev_req38(env_get(ENV_MIC_AGC));
    } else {
        sysdev_req36_37(env_get(ENV_LINEIN_VOLUME));
    }
}

gboolean action_fire(gpointer) {
    // Returning FALSE destroys the source, so its id is forgotten first. A stale id would make
    // arm_action or drop_action remove a source that no longer exists.
    g_action_timer = 0;
    switch (g_action) {
    case kActionStart: post(ENG_CMD_REC_START); break;
    // Pause and resume are checked against the engine when they fire, not when the key is pressed.
    // If pause and then resume are pressed within one second, the resume replaces the waiting
    // pause, finds the engine still busy and is dropped, and the recording runs on without a gap.
    case kActionPause:
        if (engine_is_busy()) post(ENG_CMD_REC_PAUSE);
        break;
    case kActionResume:
        if (!engine_is_busy()) post(ENG_CMD_REC_RUN);
        break;
    default: break;
    }
    return FALSE;
}

void arm_action(int action) {
    // Taken before the timer is removed and g_action overwritten, since both are needed to tell
    // that a start has not yet gone out.
    const bool start_waiting = g_action_timer && g_action == kActionStart;
    if (g_action_timer) g_source_remove(g_action_timer);
    // A pause pressed in the second before the start went out took the
    // start's place: the engine never began, the screen showed a recording
    // running after the resume, and the user's recording was lost without a
    // word. The start waiting goes out first; the pause follows it.
    if (start_waiting && action != kActionStart) post(ENG_CMD_REC_START);
    g_action = action;
    // One timer serves all three actions, so a new press restarts the full second. Priority 200
    // ranks after GLib's default of 0, so ordinary timeouts that are due at the same time run
    // first.
    g_action_timer = g_timeout_add_full(200, 1000, action_fire, nullptr, nullptr);
}

void drop_action() {
    if (g_action_timer) g_source_remove(g_action_timer);
    g_action_timer = 0;
}

void close_loading_box() {
    // The timer goes before the box, so no tick is left behind. Both steps are skipped when there
    // is nothing to close, so callers may use this without checking whether a box is up.
    if (g_loading_timer) g_source_remove(g_loading_timer);
    g_loading_timer = 0;
    if (g_app_state.box_state != 0) app_msgbox_close(0);
}

void show_box(int title, int status) { app_msgbox_show(title, status, 0); }

void status_icons(int left, int right) {
    osd_icon_291(left);
    osd_icon_309(right);
}

void to_display_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    // The whole field is cleared and the conversion gets one unit less than its size, so the name
    // always ends in a zero: at most 127 units of text out of 128. Only the part after the last
    // slash is shown.
    std::memset(R.display_name, 0, sizeof R.display_name);
    size_t written = 0;
    charset_convert_retry(name, std::strlen(name), "UTF-8", "UCS-2LE", '?', R.display_name,
                          sizeof R.display_name - sizeof(ucs2_t), nullptr, &written);
}

void show_stand_by() {
    ucs2_t t[16];
    for (size_t i = 0; i < 14; ++i) t[i] = static_cast<ucs2_t>(kStandBy[i]);
    recorder_show_name(t);
}

// Leaving the screen (back, 3013, 3014).
void leave() {
    recorder_clock_control(0);
    recorder_soft_keys(0);
    // A start (or pause, resume) armed less than a second ago must not reach
    // the engine after the screen has gone: 1341 would then begin a recording
    // that no screen shows and no key stops.
    drop_action();
    // The state decides how the engine is shut down and is read before it is reset to idle below.
    // A recording and a playback are each stopped by a posted command and waited for; from idle or
    // recorded only the encoder and the input are released.
    int state = R.record_state;
    if (state == REC_STATE_RECORDING) {
        if (engine_recording_active()) {
            post(ENG_CMD_REC_STOP_ENC);
            engine_command_wait(-1);
        }
    } else if (state == REC_STATE_PLAYING) {
        if (engine_is_busy()) {
            engine_shared.abort = 1;
            post(ENG_CMD_STOP);
            engine_command_wait(-1);
        }
        // A playback still opening has its "Loading" box up: it goes with
        // the screen, not over the application that comes next.
        close_loading_box();
        R.loading = 0;
    } else {
        rec_encoder_stop();
        sysdev_req16_3();
    }
    R.record_state = REC_STATE_IDLE;
    recorder_screen_hide();
    R.armed = 0;
}

gboolean loading_tick(gpointer) {
    // Ends only its own timer once the open is finished or given up. The box stays up until
    // close_loading_box is called, normally from NOTE_STARTED.
    if (!R.loading || engine_shared.open_progress >= 100) {
        g_loading_timer = 0;
        return FALSE;
    }
    return TRUE;
}

// Select in state 2 or 3: play the recording back, or stop its playback.
void play_back() {
    // A second Select while the playback is still opening cancels it: the abort flag goes up, the
    // box closes and the engine is waited for before loading is cleared.
    if (R.loading) {
        engine_shared.abort = 1;
        close_loading_box();
        engine_command_wait(-1);
        R.loading = 0;
        osd_icon_309(kIconStop);
        return;
    }
    if (!engine_is_busy()) {
        // An earlier cancel or leave may have left the flag at 1, so it is cleared before the open
        // command is posted. The command carries no path; recorder_start wrote the recording's
        // path into engine_shared.path.
        engine_shared.abort = 0;
        if (R.kind != REC_KIND_VOICE) sysdev_req16_3();
        recorder_soft_keys(3);
        post(ENG_CMD_OPEN);
        R.record_state = REC_STATE_PLAYING;
        engine_shared.open_progress = 0;
        // Only video gets the progress box. The other kinds leave loading at 0, so Select during
        // their opening goes by engine_is_busy alone.
        if (R.kind == REC_KIND_VIDEO) {
            R.loading = 1;
            ucs2_t t[UI_TEXT_OUT_UNITS] = {};
            ui_text(ui_text_current, kTextLoading, 0, t);
            app_msgbox_prepare(1);
            msgbox_draw_title(t);
            msgbox_show_progress(100, t, &engine_shared.open_progress);
            g_app_state.box_state = 1;
            g_loading_timer = g_timeout_add(100, loading_tick, nullptr);
        }
    } else {
        // The state is not changed here. NOTE_ENDED sets it back to recorded, after which Select
        // can play the same file again.
        post(ENG_CMD_STOP_END);
        recorder_clock_control(0);
        engine_command_wait(-1);
        osd_icon_309(kIconStop);
    }
}

// The line-in as the input, at its own gain.
void use_line_in() {
    sysdev_req16(kInputLineIn);
    sysdev_req36_37(env_get(ENV_LINEIN_VOLUME));
    g_mic = 0;
}

// Recordings are named <prefix>_<date>_<counter>.<extension>.
void name_files(const char* prefix, const char* extension) {
    std::snprintf(R.prefix, sizeof R.prefix, "%s", prefix);
    std::snprintf(R.extension, sizeof R.extension, "%s", extension);
}

}  // namespace

namespace {
bool g_init_done = false;

// Clears the recorder's record and opens the engine inbox.
int reset_state() {
    g_queue = msgq_open(MSGQ_KEY_ENGINE);
    // Clears to zero rather than to the initial values in recorder_t, so the prefix and extension
    // are empty until recorder_select_kind names them. That call has to come before the first
    // recorder_start.
    R.loading = 0;
    R.status = 0;
    R.jump_step = 0;
    R.armed = 0;
    R.record_state = REC_STATE_IDLE;
    R.from_popup = 0;
    R.popup_context = 0;
    R.kind = 0;
    std::memset(R.prefix, 0, sizeof R.prefix);
    std::memset(R.extension, 0, sizeof R.extension);
    std::memset(R.output_name, 0, sizeof R.output_name);
    if (g_queue < 0) return result_new(1, 3, 0, RESULT_SUBMODULE_QUEUE, 1);
    return 1;
}
}  // namespace

// Runs once: a second call leaves a running recording as it is.
int recorder_init() {
    if (g_init_done) return 1;
    const int r = reset_state();
    // Set only on success, so an init that could not open the queue can be tried again.
    if (r == 1) g_init_done = true;
    return r;
}

int recorder_reset_for_test() {
    g_init_done = false;
    return recorder_init();
}

void recorder_select_kind(int kind) {
    recorder_screen_set_kind(kind);
    // An engine still at work is stopped and waited for before rec_prepare sets it up for another
    // kind.
    if (engine_is_busy()) engine_command_wait(ENG_CMD_STOP_KEEP);
    rec_prepare(kind);
    switch (kind) {
    case REC_KIND_VIDEO:
        R.popup_context = 7;
        sysdev_mode12();
        use_line_in();
        name_files("VIDEO", "asf");
        break;
    case REC_KIND_AUDIO:
        R.popup_context = 8;
        sysdev_mode13();
        use_line_in();
        name_files("AUDIO", "mp3");
        break;
    case REC_KIND_VOICE:
        R.popup_context = 9;
        sysdev_mode13();
        g_mic = 1;
        sysdev_req30_31(env_get(ENV_MIC_VOLUME));
        sysdev_req38(env_get(ENV_MIC_AGC));
        name_files("VOICE", "mp3");
        break;
    default: break;  // FM and broadcast recordings keep the previous naming
    }
    // Stored for every value, also for those the switch passes over. For FM and broadcast the
    // popup context, the chosen input and the file naming stay as the previous kind left them.
    R.kind = kind;
}

int recorder_get_kind() { return R.kind; }

int recorder_kind_of_alarm(int timer_kind) {
    switch (timer_kind) {
    case 8: return REC_KIND_FM;
    case 9: return REC_KIND_VIDEO;
    case 10: return REC_KIND_AUDIO;
    case 11: return REC_KIND_VOICE;
    // Not a record kind: a caller has to test for -1 before passing the result to
    // recorder_select_kind.
    default: return -1;
    }
}

void recorder_set_engine_arg(int value) { R.status = value; }
int recorder_record_state() { return R.record_state; }

// The argument is the present state, not the wanted one. Recording means stop; any other state
// means begin a new file, after ending a playback if one runs. A stop returns 1 or the result of
// the post; a start returns the result of the file naming or the status of the refusal.
int recorder_start(int record_state) {
    if (record_state == REC_STATE_RECORDING) {
        app_set_start_reason(0);
        recorder_soft_keys(0);
        R.record_state = REC_STATE_RECORDED;
        recorder_clock_control(0);
        // Whatever still waits in the one-second delay is dropped before the stop, or a late
        // start, pause or resume would reach the engine after it.
        drop_action();
        int r = 1;
        if (engine_recording_active()) r = post(ENG_CMD_REC_STOP);
        // For the microphone the caller is held for a full second between the stop command and the
        // release of the input.
        if (g_mic) {
            sleep_sec_usec(1, 0);
            sysdev_req16_3();
        }
        return r;
    }
    if (record_state == REC_STATE_PLAYING) {
        if (R.loading) {
            engine_shared.abort = 1;
            close_loading_box();
            R.loading = 0;
        }
        if (engine_is_busy()) engine_command_wait(ENG_CMD_STOP);
    }
    R.status = 0;
    // Video needs 10 MiB (10 x 0x100000 = 10485760 bytes), the other kinds 1 MiB. Exactly that
    // much is still enough, as only less is refused.
    uint64_t need = R.kind == REC_KIND_VIDEO ? 10 * kMiB : kMiB;
    if (free_bytes() < need) {
        // No name was made: the refusal returns the status it shows, never a
        // value the caller could take for a started recording.
        show_box(TITLE_WARNING, kStatusDiskFullWarning);
        return kStatusDiskFullWarning;
    }
    char name[FILEDB_PATH_BYTES] = {};
    int r = filedb_new_record_name2(R.prefix, nullptr, R.extension, name);
    if (r < 0) {
        show_box(TITLE_ERROR, kStatusFailed);
        return r;
    }
    std::snprintf(R.output_name, sizeof R.output_name, "%s", name);
    // The engine's path has the mount point in front: a name of /a.mp3 becomes /mnt/hdd/a.mp3.
    // R.output_name keeps the short form for the state dump.
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd%s", name);
    to_display_name(name);
    recorder_show_name(R.display_name);
    if (static_cast<uint16_t>(filedb_free_nodes()) <= 4) {
        show_box(TITLE_WARNING, kStatusFilesOver);
        return r;
    }
    // Reset before the clock starts, because the clock shows this position and would otherwise
    // begin at the time of the last recording or playback.
    engine_shared.position_s = 0;
    status_icons(STATUS_ICON_NONE, STATUS_ICON_NONE);
    // g_mic doubles as the input number: 0 is kInputLineIn and 1 is kInputMic.
    sysdev_req16(g_mic);
    set_gains();
    recorder_soft_keys(1);
    recorder_clock_control(1);
    arm_action(kActionStart);
    // The state says recording about a second before the engine is told to start. A stop or pause
    // pressed in between is therefore possible, and drop_action and arm_action deal with it.
    R.record_state = REC_STATE_RECORDING;
    return r;
}

const ucs2_t* recorder_file_name() { return R.display_name; }

void recorder_clock_control(int mode) {
    if (mode == 0) recorder_clock_stop(0);
    else recorder_clock_start();
}

void recorder_on_engine_msg(int code) {
    switch (code) {
    // Code 0 is the opening of the application, passed on by recorder_open_entry. FM and broadcast
    // recordings are handed to their own applications; a return from the popup prepares the kind
    // again with the new options; anything else builds the screen.
    case 0:
        volume_set(env_get(ENV_VOLUME));
        R.loading = 0;
        if (R.kind == REC_KIND_FM) {
            radio_on_engine_msg(MSG_FROM_RECORDER);
        } else if (R.kind == REC_KIND_BROADCAST) {
            dmb_on_engine_msg(MSG_FROM_RECORDER);
        } else if (R.from_popup) {
            recorder_soft_keys(0);
            recorder_select_kind(R.kind);
        } else {
            volume_fade_in();
            recorder_screen_build();
            R.armed = 1;
            // Has to follow recorder_screen_build, which draws the last file name into the same
            // field.
            show_stand_by();
        }
        R.from_popup = 0;
        break;
    case MSG_STOP:
        app_set_start_reason(0);
        leave();
        status_icons(STATUS_ICON_NONE, STATUS_ICON_NONE);
        break;
    case MSG_HALT:
        app_set_start_reason(0);
        leave();
        osd_icon_309(kIconStop);
        R.record_state = REC_STATE_IDLE;
        break;
    case NOTE_STARTED:
        ++g_playbacks;
        ui_lock();
        osd_icon_309(kIconPlay);
        // Recordings longer than 1000 seconds get a step of 10, others 2: 1000 gives 2 and 1001
        // gives 10.
        R.jump_step = engine_shared.duration_s > 1000 ? 10 : 2;
        recorder_clock_control(1);
        close_loading_box();
        ui_unlock();
        R.loading = 0;
        R.status = 0;
        break;
    case NOTE_ENDED:
        // Takes back the input that play_back released with sysdev_req16_3. Both sides leave out
        // the voice kind, so the two conditions must stay alike.
        if (R.kind != REC_KIND_VOICE) sysdev_req16(g_mic);
        ui_lock();
        osd_icon_309(kIconStop);
        recorder_soft_keys(0);
        recorder_clock_control(0);
        R.record_state = REC_STATE_RECORDED;
        app_arm_power_timers(0);
        ui_unlock();
        break;
    case NOTE_ERROR: {
        // Copied first, since recorder_start clears R.status.
        int status = R.status;
        ui_lock();
        if (R.kind != REC_KIND_VOICE) sysdev_req16(g_mic);
        osd_icon_309(STATUS_ICON_NONE);
        recorder_soft_keys(0);
        R.record_state = REC_STATE_IDLE;
        recorder_clock_control(0);
        if (status == kStatusTooBig) {
            // the size limit: the recording goes on in a new file
            recorder_start(REC_STATE_IDLE);
        } else if (R.armed) {
            // A status with no text of its own is shown as the general failure, -300.
            if (app_status_text_id(status) <= 0) status = kStatusFailed;
            show_box(TITLE_ERROR, status);
            app_arm_power_timers(0);
        }
        ui_unlock();
        break;
    }
    default: break;
    }
}

int recorder_key_handler(int key) {
    ui_lock();
    // While the main window is hidden, any key only brings it back and is used up by that; its
    // usual action needs a second press.
    if (!main_window_visible()) {
        main_window_show();
        ui_unlock();
        return 1;
    }
    int state = R.record_state;
    switch (key) {
    case kKeyFunction: recorder_start(state); break;
    case kKeySelect:
        if (state == REC_STATE_RECORDING) {
            // The same key toggles pause and resume by the action armed last. The clock can be
            // stopped and started freely, because each tick shows the engine's position and does
            // not count seconds itself.
            if (g_action == kActionPause) {
                recorder_clock_control(1);
                arm_action(kActionResume);
            } else {
                recorder_clock_stop(1);
                arm_action(kActionPause);
            }
        } else if (state == REC_STATE_RECORDED || state == REC_STATE_PLAYING) {
            play_back();
        }
        break;
    case kKeyBack:
        if (R.loading) {
            engine_shared.abort = 1;
            close_loading_box();
            R.loading = 0;
        }
        status_icons(STATUS_ICON_NONE, STATUS_ICON_NONE);
        leave();
        app_goto(APP_MAINMENU);
        break;
    case kKeyUp:
    case kKeyUpRepeat: app_volume_up(); break;
    case kKeyDown:
    case kKeyDownRepeat: app_volume_down(); break;
    case kKeyMenu:
        // The menu is refused while recording or playing, so the options cannot be changed under a
        // running engine.
        if (state == REC_STATE_IDLE || state == REC_STATE_RECORDED) {
            R.from_popup = 1;
            popup_select_context(R.popup_context);
            app_goto(kPopupMenu);
        }
        break;
    case kKeyNinth:
        // Only the video kind hides the window; the check at the top of this handler brings it
        // back.
        if (R.kind == REC_KIND_VIDEO) main_window_hide();
        break;
    default: break;
    }
    ui_unlock();
    return 1;
}

const char* recorder_state_json() {
    char name[FILEDB_PATH_BYTES + 8];
    std::snprintf(name, sizeof name, "%s", R.output_name);
    // Quotes, backslashes and control bytes become underscores, so the name needs no JSON escapes:
    // a"b is dumped as a_b. The cast to unsigned keeps UTF-8 bytes from 0x80 up, which a signed
    // char would hold as negative and so replace.
    for (char* c = name; *c; ++c)
        if (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) *c = '_';
    char buf[FILEDB_PATH_BYTES + 200];
    std::snprintf(buf, sizeof buf,
                  "{\"kind\": %d, \"record_state\": %d, \"status\": %d, \"shown\": %d, \"playbacks\": %d, "
                  "\"file\": \"%s\"}",
                  R.kind.load(), R.record_state.load(), R.status.load(), recorder_screen_shown(), g_playbacks.load(), name);
    // Each dumping thread gets its own copy: a dump in the toolkit's loop and
    // one under the lock may run at once.
    thread_local std::string json;
    json = buf;
    // The pointer stays valid until the same thread calls this again.
    return json.c_str();
}

namespace {
int recorder_open_entry(int mode) {
    // Opening takes the same path as engine messages, so mode 0 reaches case 0 there.
    recorder_on_engine_msg(mode);
    return 1;
}
void recorder_set_arg_entry(int arg) { recorder_set_engine_arg(arg); }
int recorder_msg_entry(int code) {
    recorder_on_engine_msg(code);
    return 1;
}
const app_module_t kRecorderModule = {
    .id = APP_RECORDER,
    .name = "recorder",
    .init = recorder_init,
    .open = recorder_open_entry,
    .key_entry = recorder_key_handler,
    .on_msg = recorder_msg_entry,
    .set_engine_arg = recorder_set_arg_entry,
};
}  // namespace
const app_module_t* recorder_app_module() { return &kRecorderModule; }
