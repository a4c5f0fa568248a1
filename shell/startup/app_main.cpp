#include "shell/startup/app_main.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <pthread.h>
#include <time.h>

#include "shell/startup/media_register.hpp"
#include "shell/startup/system_device.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "core/key.hpp"
#include "shell/startup/main_loop.hpp"
#include "core/msgq.hpp"
#include "core/playlist.hpp"
#include "shell/startup/state_dump.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"
#include "screen/gui_thread.hpp"
#include "screen/msgbox.hpp"
#include "screen/splash.hpp"
#include "screen/ui_text.hpp"
#include "apps/system/app_switch.hpp"
#include "broadcast/ts/ts_reader.hpp"
#include "apps/browser/kvnavi.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/system/app_event.hpp"
#include "apps/system/app_status.hpp"
#include "core/filedb.hpp"
#include "core/flash.hpp"
#include "core/tvout.hpp"
#include "engine/engine.hpp"
#include "engine/rec.hpp"
#include "media/info/minfo.hpp"

namespace {

constexpr int kRecoveredBoxSeconds = 5;

std::atomic<int> g_system_initialised{0};
std::atomic<int> g_queues_created{0};
std::atomic<int> g_cleanup_done{0};
volatile std::sig_atomic_t g_sigint = 0;

long g_gui_thread = -1;
long g_engine_thread = -1;
long g_pump_thread = -1;

const thread_desc_t kEngineThread = {engine_thread_init, engine_thread_main, engine_thread_cleanup};
const thread_desc_t kPumpThread = {tuner_pump_init, tuner_pump_main, tuner_pump_cleanup};

void app_queues_remove() {
  for (int* q : {&g_ui_queue, &g_engine_queue}) {
    if (*q < 0) continue;
    if (msgq_remove(*q) != 0) {
      sleep_sec_usec(0, 1000);
      msgq_remove(*q);
    }
    *q = -1;
  }
}

// Steps of start-up that may fail end it with a message a user can act on.
void start_failed(const char* what, result_code_t r) {
  std::fprintf(stderr, "player: start-up failed: %s (result 0x%08x)\n", what, static_cast<unsigned>(r));
}

}  // namespace

int app_start_reason() { return app_get_start_reason(); }
bool app_interrupted() { return g_sigint != 0; }


void app_on_sigint(int) {
  // Only the flag. The interrupt may land while the main thread is halfway
  // through changing the file database or a play list, or holds the
  // allocator's or the toolkit's lock: writing the files from here could save
  // a half-changed database or hang the process for good. The main loop sees
  // the flag at its next turn and shuts down in order (settings included).
  g_sigint = 1;
}

result_code_t app_install_sigint() {
  result_code_t result = 1;
  sigset_t set;
  if (sigemptyset(&set) != 0 || sigaddset(&set, SIGINT) != 0) result_make(&result, 0, 0, 0, 0, 1);
  struct sigaction sa {};
  sa.sa_handler = app_on_sigint;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0) {
    int code = errno == EINVAL ? 3 : errno == EFAULT ? 4 : errno == EINTR ? 5 : 6;
    result_make(&result, 0, 0, 0, 0, code);
  }
  if (pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) result_make(&result, 0, 0, 0, 0, 7);
  return result;
}

result_code_t app_install_exit_handlers() {
  if (std::atexit(app_exit_cleanup) != 0) return result_new(0, 0, 0, 0, 51);
  return app_install_sigint();
}

void app_exit_cleanup() {
  if (g_cleanup_done.exchange(1)) return;
  app_pause_one_second();
  key_poll_stop();
  if (filedb_is_dirty()) filedb_save();
  dpl_save_changed(0);
  filedb_release();
  sysdev_power_action(app_exit_code());
}

result_code_t app_queues_init() {
  if (g_queues_created.load()) return 1;
  g_ui_queue = msgq_open(MSGQ_KEY_UI);
  g_engine_queue = g_ui_queue >= 0 ? msgq_open(MSGQ_KEY_ENGINE) : -1;
  if (g_ui_queue < 0 || g_engine_queue < 0) {
    app_queues_remove();
    return result_new(0, RESULT_CLASS_SYSCALL, 0, RESULT_SUBMODULE_QUEUE, 3);
  }
  g_queues_created = 1;
  return 1;
}

int app_start_gui_thread() {
  if (gui_thread_desc.init() == -1) return -2;
  g_gui_thread = thread_start(gui_thread_desc.body);
  return 1;
}

int app_start_engine_threads() {
  g_engine_thread = thread_start(kEngineThread.body);
  g_pump_thread = thread_start(kPumpThread.body);
  if (g_engine_thread == -1 || g_pump_thread == -1) return -1;
  // The Record menu, the radio and the picture decoder use the devices the
  // engine thread opens, from the main thread: going on at once would let
  // them use a node before it is open (a recording started by a timed
  // power-on, or a picture shown at once, failing) while the engine thread
  // is still writing the handles they read. Nothing goes on before the
  // thread has tried them. When they do not open the engine thread has ended
  // and the player runs on without playback.
  engine_wait_started();
  return 1;
}

namespace {
// A recording cut short by a power loss: a DMB television recording is mended
// by the broadcast reader's rules (its last piece ends anywhere in a
// transport packet), any other by the recorder's.
int mend_cut_recording(const char* path) {
  const size_t n = path ? std::strlen(path) : 0;
  if (n > 4 && strcasecmp(path + n - 4, ".dmb") == 0) return ts_recording_mend(path);
  return rec_mend_cut_recording(path);
}

void join_at_exit(long& thread, const char* name) {
  if (thread == -1) return;
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 10;
  if (pthread_timedjoin_np(static_cast<pthread_t>(thread), nullptr, &until) == 0) thread = -1;
  else std::fprintf(stderr, "player: the %s thread did not end\n", name);
}
}  // namespace

void app_stop_players_at_exit() {
  ui_lock();
  if (app_slot_get(SLOT_BACKGROUND) == APP_MOVIE) movie_screen_timers(0);
  if (app_slot_get(SLOT_BACKGROUND) == APP_MUSIC) music_screen_timers(1);
  gui_quit();
  ui_unlock();
  engine_post(MSGQ_KEY_ENGINE, 1, ENG_CMD_EXIT, -1, g_engine_queue);
  // Both threads are joined (one stuck is given ten seconds): the exit
  // handler goes on to write and release the file database, which an engine
  // thread still closing a recording would add its file to after the release,
  // and the process tears the display connection down under a GUI thread
  // still drawing.
  join_at_exit(g_gui_thread, "GUI");
  join_at_exit(g_engine_thread, "engine");
}

int app_system_init() {
  if (g_system_initialised.load()) return 1;
  int r = env_load();
  if (r < 0) return r;
  result_code_t reason = sysdev_open();
  if (reason < 0) {
    std::fprintf(stderr, "player: the system-control device /dev/mrr7 does not open\n");
    return reason;
  }
  app_set_start_reason(reason);
  sysdev_req22(1);
  app_state_init();
  time_t now = 0;
  if (sysdev_read_record1(&now) >= 0 && now >= 0) plat_settimeofday(static_cast<long>(now));
  // A module init that fails (a player whose engine inbox does not open)
  // ends start-up with its result, as a failed settings load or device open
  // does: the start-up sequence decides this for every step, where the
  // modules' own contract would have the system go on without the module.
  for (auto init : {mainmenu_init, kvnavi_init, app_start_gui_thread, photo_init, movie_init, music_init,
                    radio_init, recorder_init, dmb_init}) {
    r = init();
    if (r < 0) return r;
  }
  for (auto step : {minfo_register_all, reader_register_all, codec_register_all, filedb_init, playq_init_all}) {
    r = step();
    if (r < 0) return r;
  }
  popup_select_context(0);
  key_init();
  state_dump_install();
  g_system_initialised = 1;
  return r;
}

int app_main(int argc, char** argv) {
  (void)argv;
  splash_start();
  if (argc > 1) app_set_start_flag(1);
  result_code_t r = app_install_exit_handlers();
  if (r < 0) {
    start_failed("exit handlers", r);
    return -1;
  }
  r = app_system_init();
  if (r < 0) {
    start_failed("system initialisation", r);
    return -1;
  }

  splash_text(1);
  // Work cut short by a power loss: its leftovers go and the disk is scanned.
  journal_report_t recovered;
  journal_recover(&recovered, mend_cut_recording);
  int db = filedb_load();
  if (db < 0) {
    env_set(ENV_RESUME_MARK, 0);
    splash_text(2);
    db = filedb_scan_disk();
    if (db < 0) {
      start_failed("the disk could neither be loaded nor scanned", db);
      return -1;
    }
  }
  playq_fit_all();
  dpl_load_all();
  if (env_get(ENV_RESUME_MARK) != 0) mainmenu_restore();
  // The state dump (a key script's thread) reads these records under the lock.
  ui_lock();
  r = recent_init();
  if (r >= 0) r = timerrec_init();
  ui_unlock();
  if (r < 0) return r;

  if (app_queues_init() < 0 || app_start_engine_threads() < 0) {
    start_failed("queues or threads", -1);
    sysdev_wake();
    sysdev_exit_outputs();
    return -1;
  }
  splash_stop();

  ui_lock();
  if (flash_update_from_file() >= 0) {
    sleep_sec_usec(0, 250000);
    msgbox_close();
    sysdev_wake();
    sysdev_exit_outputs();
    timerrec_next_event(1);
    ui_unlock();
    app_set_exit_code(22);
    return -1;
  }
  ui_unlock();

  ui_lock();
  switch (app_get_start_reason()) {
    case 0:
      if (env_get(ENV_BOOT_RESUME) && env_get(ENV_RESUME_MARK) && env_get(ENV_RECENT_COUNT)) {
        sleep_sec_usec(1, 0);
        app_pause_one_second();
        if (app_resume_recent(env_get(ENV_RECENT_COUNT) - 1, 0) < 0) app_goto(APP_MAINMENU);
      } else {
        app_goto(APP_MAINMENU);
        sysdev_req22(3);
      }
      break;
    case 1:
      app_alarm_start(0);
      timerrec_next_event(1);
      break;
    case 3:
      app_msgbox_show(445, 2, 0);
      app_arm_reason_timer(30);
      break;
    default:
      break;
  }
  // Says what was recovered, unless the start-up already shows a box.
  uint16_t recovered_text[160];
  journal_report_text(recovered, recovered_text, 160, font_text_width, MSGBOX_TEXT_WIDTH, MSGBOX_TEXT_LINES);
  if (recovered_text[0] && msgbox_state() <= 0)
    app_msgbox_show_text(TITLE_WARNING, recovered_text, kRecoveredBoxSeconds);
  ui_unlock();

  sysdev_display_11();
  int8_t* power = sysdev_power_record();
  if (power && power[POWER_AV_OUTPUT] == 2) {
    ui_lock();
    app_msgbox_show(-1, 16, 1);
    ui_unlock();
    app_pause_one_second();
  }
  ui_lock();
  // A damaged database asks for a disk check. Damaged settings or play-list
  // files were reset to their defaults (and kept aside as ".bad") without a word.
  if (db == 11)
    app_msgbox_show(446, 11, 0);
  else if (static_cast<uint16_t>(filedb_free_nodes()) <= 4)
    app_msgbox_show(446, 10, 0);
  ui_unlock();

  sysdev_req21(env_get(ENV_LCD_BRIGHTNESS));
  key_poll_start();
  app_watch_alarm_flag(nullptr);
  app_user_activity();

  for (;;) {
    sleep_sec_usec(0, MAIN_LOOP_PAUSE_US);
    if (app_interrupted() && app_exit_code() == 0) {
      // An interrupt ends the run like a power request without a power-off code.
      break;
    }
    if (app_main_iteration() == 0) break;
  }

  app_cancel_event_timer();
  tvout_disable();
  hdd_mount(1);
  sysdev_req22(1);
  dmb_exit();
  photo_command(5012);
  app_watch_alarm_flag(nullptr);
  app_save_resume_point(-1);
  timerrec_next_event(1);
  env_save_at_power_off();
  radio_exit();
  if (engine_recording_active()) engine_command_wait(ENG_CMD_REC_STOP_ENC);
  else if (app_current_id() == APP_RECORDER) rec_encoder_stop();
  sysdev_wake();
  app_stop_players_at_exit();
  sysdev_exit_outputs();
  return 1;
}
