/*
 * Puts a fake tuner under the broadcast application and gives tests control of its timers. SetUp
 * points the dmb_hw function table at the f_ functions, which log each tune and selection in
 * g_tuner and take their answers from it, so a test presets fields there and reads the log
 * afterwards. No main loop runs: timers fire while run_until or run_for turns the GLib context.
 * TearDown stops the recording work and turns the loop once more before the device folder goes.
 */
#include "tests/support/display_check.hpp"
#include "tests/broadcast_app/dmb_fixture.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "broadcast/app/dmbui.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include <gtk/gtk.h>
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/msgq.hpp"
#include "engine/engine_types.hpp"

fake_tuner_t g_tuner;

namespace {

int f_tune(int f, int mode) {
  g_tuner.tunes.push_back({f, mode});
  // The lookup uses count, so an unknown frequency adds no entry; a refused tune is logged but
  // leaves tuned as it was.
  if (!g_tuner.present || !g_tuner.ensembles.count(f)) return -1;
  g_tuner.tuned = f;
  return 0;
}
int f_start_fic(dmb_service_cb_t cb) {
  for (const auto& s : g_tuner.ensembles[g_tuner.tuned])
    cb(s.subch, s.tmid, s.ascty, s.dscty, s.packet_addr, s.label.c_str());
  return 1;
}
int f_select(int kind, int subch, uint16_t addr) {
  g_tuner.selects.push_back({kind, subch, addr});
  return 1;
}
void f_restart() { ++g_tuner.restarts; }
int f_read(void* buf, int len) {
  if (g_tuner.during_read) {
    // The hook is taken out and the field cleared before the call, so a hook that itself reads
    // does not run again.
    auto hook = std::move(g_tuner.during_read);
    g_tuner.during_read = nullptr;
    hook();
  }
  // A short read leaves the buffer and next_byte alone, so the next full read continues the
  // sequence without a gap.
  if (g_tuner.short_reads > 0) {
    --g_tuner.short_reads;
    return len / 2;
  }
  auto* p = static_cast<uint8_t*>(buf);
  for (int i = 0; i < len; ++i) p[i] = uint8_t(g_tuner.next_byte++);
  return len;
}
void f_wait(dmb_app_wait_cb_t) {}
int f_open() {
  ++g_tuner.link_opens;
  return g_tuner.link_ok ? 1 : -1;
}
int f_close() {
  ++g_tuner.link_closes;
  return 0;
}
int f_host(int) { return 1; }
int f_present() { return g_tuner.present ? 1 : 0; }

}  // namespace

// The toolkit once per process on the private X server (message boxes and
// the screen draw for real).
bool ensure_gui() {
  static int state = 0;  // 0 not tried, 1 up, -1 no display
  if (state) return state > 0;
  // Failure is recorded before the attempt, so later tests skip at once instead of repeating the
  // two-second wait.
  state = -1;
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) return false;
  bool open = false;
  for (int i = 0; i < 20 && !open; ++i) {
    open = gtk_init_check(nullptr, nullptr);
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!open || font_open() != 1 || gui_init() < 0) return false;
  state = 1;
  return true;
}

void DmbTest::SetUp() {
  REQUIRE_TEST_DISPLAY();
  if (!ensure_gui()) GTEST_SKIP() << "needs the private X server (DISPLAY)";
  DeviceFolder::SetUp();
  std::filesystem::create_directories(host(".system"));
  g_tuner = fake_tuner_t{};
  dmb_hw = dmb_hw_t{f_tune, f_start_fic, f_select, f_restart, f_read, f_wait, f_open, f_close, f_host, f_present};
  dmb_reception_reset();
  dmbrec_reset();
  dmb_scan_set_state(0);
  dmb_retune_pending = 0;
  dmb_pending_band = -1;
  g_app_state.box_state = 0;
  dmb_reset_for_test();
  dmb_init();
  // Drains commands queued so far, so a test's first posted() returns only its own.
  posted();
}

void DmbTest::TearDown() {
  if (root_.empty()) return;  // skipped
  dmb_reception_reset();
  dmb_record_cancel_action();
  dmb_rec_clock_stop();
  dmbrec_reset();
  dmb_scan_set_state(0);
  dmb_free_records();
  dmb_hw_reset();
  run_for(0);
  DeviceFolder::TearDown();
}

bool DmbTest::run_until(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with ms
  // at 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void DmbTest::run_for(int ms) {
  run_until([] { return false; }, ms);
  // Dispatches whatever is still ready; a source that stays ready would keep this from ending.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::vector<int> DmbTest::posted() {
  std::vector<int> out;
  int q = msgq_open(MSGQ_KEY_ENGINE);
  engine_msg_t msg{};
  while (msgq_receive(q, &msg, ENG_MSG_TYPE_CMD, ENG_MSG_BODY) == 1) {
    // Commands from other senders are taken off the queue too, but not returned.
    if (msg.sender == DMB_SENDER) out.push_back(msg.code);
  }
  return out;
}

void DmbTest::make_table(int tv, int radio) {
  dmb_free_records();
  dmb_clear_header();
  dmb_table.records = static_cast<dmb_channel_t*>(std::calloc(DMB_MAX_CHANNELS, sizeof(dmb_channel_t)));
  dmb_table.magic = DMB_TABLE_MAGIC;
  dmb_table.trailer = DMB_TABLE_TRAILER;
  int n = 0;
  // Both loops share n: make_table(2, 1) puts subch 10 and 11 in rows 0 and 1, and 30 in row 2.
  for (int i = 0; i < tv && n < DMB_MAX_CHANNELS; ++i, ++n) {
    dmb_channel_t& r = dmb_table.records[n];
    r = dmb_channel_t{};
    r.subch = 10 + i;
    r.tmid = 1;
    r.dscty = 24;
    r.freq_khz = 175280;
    std::snprintf(r.label, sizeof r.label, "TV %d", i + 1);
  }
  for (int i = 0; i < radio && n < DMB_MAX_CHANNELS; ++i, ++n) {
    dmb_channel_t& r = dmb_table.records[n];
    r = dmb_channel_t{};
    r.subch = 30 + i;
    r.freq_khz = 177008;
    std::snprintf(r.label, sizeof r.label, "Radio %d", i + 1);
  }
  dmb_table.count = n;
  dmb_player.table_state = 1;
  dmb_select_band(0, 1);
}
