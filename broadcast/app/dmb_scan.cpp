// The channel scan: one frequency of the frequency list per receiver poll,
// every service component the receiver reports stored in a new channel table.
// The frequencies come from DMB_FREQ_LIST.txt, made with the built-in Band III
// list when it is missing or holds no usable line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmbui.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/hdd.hpp"
#include "core/str.hpp"
#include "platform/mount.hpp"
#include "screen/msgbox.hpp"

namespace {

constexpr int kFreqSlots = 50;
constexpr int kTuneTries = 5;
constexpr int kFreqMin = 999, kFreqMax = 999999;
constexpr int kBuiltIn[] = {181280, 183008, 184736, 205280, 207008, 208736, 175280, 177008, 178736,
                            187280, 189008, 190736, 199280, 201008, 202736, 211280, 213008, 214736};

int32_t g_freq[kFreqSlots];
int g_freq_count = 0;
std::atomic<int> g_state{0};  // 0 idle, 1 scanning, 2 cancel requested
std::atomic<int> g_index{0};
std::atomic<int32_t> g_percent{0};

FILE* open_file(const char* path, const char* mode) { return plat_fs_fopen(path, mode); }

void write_builtin_file() {
  FILE* f = open_file(DMB_FREQ_PATH, "w");
  if (!f) return;  // the scan goes on with the built-in list
  for (int i = 0; i < g_freq_count; ++i) std::fprintf(f, "%d\r\n", g_freq[i]);
  plat_fs_fclose(f);
}

void finish() {
  dmb_save_table();
  msgbox_close();
  dmb_player.stop_reason = 4;
  dmb_player.busy_box = 0;
  if (dmb_player.list_count > 0) {
    dmbui_list_focus(dmb_player.focus_row);
    dmbui_list_scroll(dmb_player.list_pos, dmb_player.list_count);
    // A scan from an empty table selects its band without a list, which
    // writes no engine path: the engine would open whatever it was given
    // last (nothing, or another application's file) instead of the live
    // stream, and the channel found would never play.
    dmb_write_band_path();
    dmb_tune_current(0);
  } else {
    // Nothing to tune: the status line is cleared. `tuning` (set when the
    // scan began) is ended here too, as no start follows to end it: left up,
    // the panels would never hide again and the screen would never turn off.
    dmbui_status_line(nullptr, 0);
    dmb_tuning = 0;
  }
  g_state = 0;
}

}  // namespace

void dmb_reset_freq_list() {
  std::memset(g_freq, 0, sizeof g_freq);
  g_freq_count = 0;
  for (int f : kBuiltIn) g_freq[g_freq_count++] = f;
}

int dmb_read_freq_list() {
  g_freq_count = 0;
  FILE* f = open_file(DMB_FREQ_PATH, "r");
  if (f) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while (g_freq_count < kFreqSlots && (len = getline(&line, &cap, f)) != -1) {
      if (len <= 4) continue;
      str_trim(line);
      char* end = nullptr;
      long v = std::strtol(line, &end, 10);
      if (end != line && v >= kFreqMin && v <= kFreqMax) g_freq[g_freq_count++] = int32_t(v);
    }
    std::free(line);
    plat_fs_fclose(f);
  }
  if (g_freq_count == 0) {
    if (f) std::fprintf(stderr, "dmb: %s holds no frequency, the built-in list is written\n", DMB_FREQ_PATH);
    dmb_reset_freq_list();
    write_builtin_file();
  }
  return g_freq_count;
}

int dmb_freq_count() { return g_freq_count; }
int dmb_freq_at(int i) { return i >= 0 && i < g_freq_count ? g_freq[i] : 0; }
int dmb_freq_scanning() { return g_index.load(); }
int dmb_scan_state() { return g_state.load(); }
void dmb_scan_set_state(int state) { g_state = state; }
std::atomic<int32_t>* dmb_scan_percent() { return &g_percent; }

void dmb_scan_cancel() {
  if (g_state.load() != 1) return;
  g_state = 2;
  // While the receiver poll still waits for the tuner no step would come to
  // see the request: the scan ends now with what it found.
  if (dmb_poll_running()) dmb_channel_scan(-1);
}

void dmb_scan_channels() {
  if (dmb_player.list_count > 0) dmbui_list_clear();
  dmbui_list_scroll(7, 7);
  dmb_schedule(5, 500);
}

void dmb_show_channel_list() { dmb_scan_channels(); }

int dmb_channel_scan(int band) {
  int state = g_state.load();
  if (state == 0) {
    g_state = 1;
    dmb_player.list_count = 0;
    dmb_tuning = 1;
    if (dmb_table.records && dmb_table.count > 0) dmbui_list_clear();
    hdd_mount(1);
    dmb_read_freq_list();
    g_index = 0;
    g_percent = 0;
    dmb_free_records();
    dmb_clear_header();
    int pending = dmb_pending_band.exchange(-1);
    if (pending == 1) {
      dmb_table.band = 1;
      dmbui_set_layout(DMBUI_LAYOUT_RADIO);
      dmbui_band_marker(1);
      dmb_select_band(1, 1);
    } else {
      dmb_select_band(band, -1);
      dmb_table.band = band == 1 ? 1 : 0;
    }
    dmb_player.focus_row = 0;
    dmb_player.list_pos = 0;
    dmb_table.magic = DMB_TABLE_MAGIC;
    dmb_table.trailer = DMB_TABLE_TRAILER;
    dmb_table.records = static_cast<dmb_channel_t*>(std::calloc(DMB_MAX_CHANNELS, sizeof(dmb_channel_t)));
    dmb_table.count = 0;
    dmb_start_reception(4);
    return 1;
  }
  if (state == 2) {
    dmb_stop_status_timer();
    g_index = g_freq_count;
    g_percent = 100;
    dmb_mark_changed();
    finish();
    return 1;
  }
  // A step: the receiver poll saw the tuner.
  if (g_index.load() >= g_freq_count) {
    dmb_mark_changed();
    finish();
    return 1;
  }
  int freq = g_freq[g_index.load()];
  int r = -1;
  for (int i = 0; i < kTuneTries && r < 0; ++i) {
    if (g_state.load() == 2) {
      dmb_mark_changed();
      finish();
      return 1;
    }
    r = dmb_hw.tune(freq, 0);
  }
  if (r >= 0 && dmb_table.records) dmb_hw.start_fic(dmb_service_found_cb);
  dmb_start_status_timer(4);
  g_index = g_index.load() + 1;
  g_percent = g_freq_count ? g_index.load() * 100 / g_freq_count : 100;
  return 1;
}
