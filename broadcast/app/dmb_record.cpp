// Broadcast recording and screenshots. The block writer runs in the tuner
// pump thread: every 512-byte block of the live stream goes into the engine's
// read-ahead ring and, while a recording runs, into the recording file in
// 4 KiB pieces. Starting, pausing and stopping run in the main loop and the
// GUI thread.
#include <fcntl.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmb_lock.hpp"
#include "broadcast/app/dmbui.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/disk_text.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "core/result.hpp"
#include "engine/engine.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"

std::atomic<int32_t> dmb_rec_seconds{0};

namespace {

constexpr int kBlock = 512, kPiece = 4096;
constexpr uint64_t kMinFree = 1048576;
constexpr uint64_t kMaxFile = 0x73333333;  // 1.8 GiB
constexpr int kFilesMin = 4;
constexpr int kTypeTvRecording = 17, kTypeRadioRecording = 63, kTypeShot = 111;

char g_record_path[FILEDB_PATH_BYTES + 16];
std::atomic<int> g_action_kind{0};
std::atomic<int> g_journal{-1};  // the journal's ticket of the recording
std::atomic<guint> g_action_timer{0}, g_clock_timer{0};

// Block writer state. The pump reads the flags; the main loop and the GUI
// thread change them. The file slot and the staging buffer are touched only
// under g_write_lock.
std::mutex g_write_lock;
std::atomic<int> g_slot{-1};
std::atomic<int> g_enabled{0};
uint8_t* g_stage = nullptr;
int g_staged = 0;
std::atomic<uint64_t> g_written{0};
uint64_t g_free_at_open = 0;

void cancel(std::atomic<guint>& timer) {
  guint id = timer.exchange(0);
  if (id) g_source_remove(id);
}

uint64_t disk_free() {
  uint64_t free_bytes = 0;
  filedb_disk_space(nullptr, &free_bytes);
  return free_bytes;
}

// A writer error ends the recording from the pump thread itself, under the
// toolkit lock (stopping the recording draws). Never called with
// g_write_lock held: the stop closes the file under that lock.
void report(int code) {
  ui_lock();
  dmb_report_result(code, -1);
  ui_unlock();
}

const char* current_label() {
  const dmb_channel_t* ch = dmb_current_channel();
  return ch ? ch->label : "";
}

}  // namespace

// The channel label as it goes into a file name: every character a FAT long
// name can hold is kept, UTF-8 sequences whole; controls, " * / : < > ? \ |,
// a leading dot (a name the disk scan would pass over), broken sequences and
// characters outside the basic plane (the file database keeps UCS-2 names)
// become '_'. Never cuts a character; an empty label gives "CHnn".
void dmb_safe_name(const char* label, int channel, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* p = label ? label : "";
  const char* end = p + strnlen(p, DMB_LABEL_BYTES);
  size_t n = 0;
  while (p < end) {
    const auto lead = static_cast<unsigned char>(*p);
    size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint16_t unit[2];
    bool keep;
    if (len == 1)
      keep = lead >= 0x20 && lead != 0x7F && lead < 0x80 && !std::strchr("\"*/:<>?\\|", lead) && !(n == 0 && lead == '.');
    else
      keep = size_t(end - p) >= len && disk_utf8_to_ucs2(p, len, unit, 2) == 1;
    if (!keep) {
      len = 1;
      while (p + len < end && (static_cast<unsigned char>(p[len]) & 0xC0) == 0x80) ++len;  // the whole broken sequence
    }
    const size_t put = keep ? len : 1;
    if (n + put >= size) break;
    if (keep)
      std::memcpy(out + n, p, len);
    else
      out[n] = '_';
    n += put;
    p += len;
  }
  out[n] = 0;
  if (n == 0) std::snprintf(out, size, "CH%02d", channel + 1);
}

const char* dmb_record_path() { return g_record_path; }
int dmb_get_status() { return dmb_player.last_status; }

int dmb_record_toggle() {
  if (!dmb_player.recording) {
    if (dmb_player.stop_reason > 1) return 1;
    dmb_player.recording = 1;
    engine_shared.position_s = 0;
    if (disk_free() < kMinFree) {
      app_msgbox_show(TITLE_WARNING, DMB_ST_DISK_FULL, 3);
      dmb_player.recording = 0;
      return 1;
    }
    char safe[DMB_LABEL_BYTES + 1];
    dmb_safe_name(current_label(), dmb_player.list_pos, safe, sizeof safe);
    char name[FILEDB_PATH_BYTES];
    int r = filedb_new_record_name2("DMB", safe, dmb_table.band == 0 ? "dmb" : "mp2", name);
    if (r < 0) {
      app_msgbox_show(TITLE_ERROR, DMB_ST_REC_FAILED, 3);
      dmb_player.recording = 0;
      return r;
    }
    std::snprintf(g_record_path, sizeof g_record_path, "%s%s", HDD_MOUNT_POINT, name);
    if (filedb_free_nodes() <= kFilesMin) {
      app_msgbox_show(TITLE_WARNING, DMB_ST_FILES_OVER, 0);
      dmb_player.recording = 0;
      return 1;
    }
    if (app_current_id() == DMB_APP_ID) {
      dmb_list_make_room();
      dmbui_list_rec_mode(1);
      dmbui_list_focus(dmb_player.focus_row);
      dmb_rec_clock_start(1000, 1);
      dmbui_rec_softkeys(1);
      dmbui_rec_blink_start();
    }
    dmb_record_action(0);
    dmb_player.stop_reason = 1;
    dmb_disk_sleep_arm(1);
    return r;
  }
  app_set_start_reason(0);
  if (app_current_id() == DMB_APP_ID) dmbui_softkeys();
  dmb_rec_clock_stop();
  dmbui_rec_indicator(0);
  // The list gets its tenth row back: left in its recording form it would
  // go on showing the stopped recording's clock under nine rows.
  dmbui_list_rec_mode(0);
  dmb_record_cancel_action();
  dmbrec_close(dmb_table.band);
  dmb_player.recording = 0;
  dmb_player.stop_reason = 0;
  dmb_disk_sleep_arm(0);
  dmb_autohide_arm(5000);
  return 1;
}

void dmb_record_action(int kind) {
  g_action_kind = kind;
  cancel(g_action_timer);
  g_action_timer = g_timeout_add_full(200, 1000, dmb_record_action_run, nullptr, nullptr);
}

int dmb_record_action_kind() { return g_action_kind.load(); }
void dmb_record_cancel_action() { cancel(g_action_timer); }

int dmb_record_action_run(void*) {
  g_action_timer = 0;
  dmb_lock_guard lock;
  switch (g_action_kind.load()) {
    case 0: dmbrec_open(dmb_table.band, 0); break;
    case 1:
      if (dmbrec_is_enabled()) {
        dmb_rec_clock_stop();
        dmbrec_enable(0);
      }
      break;
    case 2:
      if (!dmbrec_is_enabled()) {
        dmb_rec_clock_start(1000, 0);
        dmbrec_enable(1);
      }
      break;
    default: break;
  }
  return 0;
}

void dmb_rec_clock_start(int interval_ms, int reset) {
  cancel(g_clock_timer);
  if (reset) dmb_rec_seconds = 0;
  g_clock_timer = g_timeout_add_full(200, guint(interval_ms), dmb_rec_clock_tick, nullptr, nullptr);
}

void dmb_rec_clock_stop() { cancel(g_clock_timer); }

int dmb_rec_clock_tick(void*) {
  if (dmb_player.last_status >= 0) dmb_rec_seconds = dmb_rec_seconds.load() + 1;
  return 1;
}

void dmb_list_make_room() {
  if (dmb_list_shortened.exchange(1)) return;
  int rows = dmbui_list_rows();
  if (dmb_player.focus_row == rows - 1) {
    dmbui_list_remove_row(0);
    dmb_player.focus_row = dmb_player.focus_row - 1;
  } else if (dmb_player.list_count >= rows) {
    dmbui_list_remove_row(rows - 1);
  }
}

int dmbrec_open(int, int) {
  std::lock_guard<std::mutex> g(g_write_lock);
  if (g_slot.load() >= 0) return 0;
  // The journal names the file before it exists: a power loss right after
  // the file is made leaves it to the next start, which mends or removes it
  // and tells the user. Without it, the cut recording would stay on the
  // disk unregistered: never listed, out of the user's reach, its space lost.
  const int ticket = journal_begin(JOURNAL_RECORDING, g_record_path);
  int slot = hdd_open(g_record_path, O_WRONLY | O_CREAT | O_SYNC, 0644);
  if (slot < 0) {
    journal_end(ticket);
    return DMB_ST_REC_FAILED;
  }
  g_slot = slot;
  g_journal = ticket;
  g_staged = 0;
  g_written = 0;
  g_free_at_open = disk_free();
  if (g_free_at_open < kMinFree) return DMB_ST_DISK_FULL_REC;
  if (!g_stage) g_stage = static_cast<uint8_t*>(std::calloc(1, kPiece));
  if (!g_stage) return DMB_ST_REC_FAILED;
  g_enabled = 1;
  return 1;
}

int dmbrec_close(int band) {
  if (g_slot.load() < 0) return 0;
  g_enabled = 0;
  sleep_sec_usec(0, 50000);
  {
    // Waits for a write of the pump that is still running.
    std::lock_guard<std::mutex> g(g_write_lock);
    const int slot = g_slot.exchange(-1);
    if (slot < 0) return 0;
    // The last partial piece belongs to the recording too.
    if (g_staged > 0 && g_stage) hdd_write(slot, g_stage, size_t(g_staged));
    g_staged = 0;
    hdd_close(slot);
  }
  // Every recording is registered, an empty one too (stopped before the
  // first block reached it): it is what the user started and stopped.
  const int ticket = g_journal.exchange(-1);
  journal_end_recording(ticket, g_record_path, band == 0 ? kTypeTvRecording : kTypeRadioRecording);
  return 1;
}

int dmbrec_is_enabled() { return g_enabled.load(); }
void dmbrec_enable(int on) { g_enabled = on ? 1 : 0; }
uint64_t dmbrec_written() { return g_written.load(); }

void dmbrec_reset() {
  std::lock_guard<std::mutex> g(g_write_lock);
  int slot = g_slot.exchange(-1);
  if (slot >= 0) hdd_close(slot);
  if (int ticket = g_journal.exchange(-1); ticket >= 0) journal_end(ticket);
  g_enabled = 0;
  g_staged = 0;
  g_written = 0;
}

int dmbrec_write_block() {
  readahead_ring_t& ring = engine_ring;
  if (!ring.data) return -1;
  if (ring.avail.load() > RING_FULL_MARK) {
    sleep_sec_usec(0, 50000);
    return -1;
  }
  uint32_t generation = ring.generation.load();
  uint32_t wr = ring.wr.load();
  uint8_t block[kBlock];
  if (dmb_hw.read_ts(block, kBlock) != kBlock) return -1;
  // The engine may have reset the ring (a new open) while the block was read:
  // the commit then drops it.
  if (!engine_ring_commit(generation, wr, block, kBlock)) return -1;
  if (!g_enabled.load() || dmb_player.last_status < 0) return 1;
  bool failed = false;
  {
    std::lock_guard<std::mutex> g(g_write_lock);
    int slot = g_slot.load();
    if (slot < 0 || !g_stage || !g_enabled.load()) return 1;
    std::memcpy(g_stage + g_staged, block, kBlock);
    g_staged += kBlock;
    g_written.fetch_add(kBlock);
    if (g_staged >= kPiece) {
      failed = hdd_write(slot, g_stage, kPiece) != kPiece;
      g_staged = 0;
      if (!failed) std::memset(g_stage, 0, kPiece);
    }
  }
  if (failed) {
    report(DMB_ST_REC_FAILED);
    return 1;
  }
  uint64_t written = g_written.load();
  if (written + kMinFree > g_free_at_open) report(DMB_ST_DISK_FULL_REC);
  else if (written > kMaxFile) report(DMB_ST_TOO_BIG);
  return 1;
}

void dmb_capture() {
  if (dmb_player.stop_reason != 0 || dmb_table.band != 0) return;
  if (disk_free() < kMinFree) {
    app_msgbox_show(TITLE_ERROR, DMB_ST_DISK_FULL, 3);
    return;
  }
  if (filedb_free_nodes() <= kFilesMin) {
    app_msgbox_show(TITLE_WARNING, DMB_ST_FILES_OVER, 0);
    return;
  }
  if (!engine_is_busy()) return;
  app_msgbox_prepare(1);
  uint16_t title[] = {'C', 'a', 'p', 't', 'u', 'r', 'e', 0};
  msgbox_draw_title(title);
  uint16_t wait[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, 458, 0, wait);
  msgbox_show_progress(70, wait, nullptr);
  char safe[DMB_LABEL_BYTES + 1];
  dmb_safe_name(current_label(), dmb_player.list_pos, safe, sizeof safe);
  char name[FILEDB_PATH_BYTES];
  if (filedb_new_record_name("/RECORD", "SCREENSHOT", safe, "bmp", name) < 0) {
    app_msgbox_show(TITLE_ERROR, DMB_ST_SHOT_FAILED, 3);
    return;
  }
  if (std::snprintf(engine_shared.shot_path, sizeof engine_shared.shot_path, "%s%s", HDD_MOUNT_POINT, name) >=
      int(sizeof engine_shared.shot_path)) {
    app_msgbox_show(TITLE_ERROR, DMB_ST_SHOT_FAILED, 3);
    return;
  }
  dmb_post(DMB_CMD_SHOT);
  dmb_player.busy_box = 1;
}
