/*
 * Lets the output tests see what the display, USB and volume code does, through two separate logs.
 * Calls through the hooks land in recorded() as text, while requests to the simulated device are
 * read from the simulator's own log. SetUp installs the hooks, resets the modules, mounts a disk
 * in a temporary folder and opens the device link, then empties both logs so that a test starts
 * with its own calls.
 */
#include "shell/startup/system_device.hpp"
#include "output_support.hpp"

#include <cstdlib>
#include <set>

#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/volume.hpp"
#include "engine/engine.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "screen/draw.hpp"

int g_wait_decode_result = 1;
int g_decode_state = 1;

// The static inside the function is built on first use, so it does not depend on the order in
// which globals are set up. Callers clear it through the reference.
std::vector<std::string>& recorded() {
  static std::vector<std::string> calls;
  return calls;
}

// Joins a left volume with the next right one; -1 means no left is waiting. A second left replaces
// the first and a lone right is dropped: L10, L12, R12, R9 gives the single pair (12,12).
std::vector<std::pair<int, int>> engine_pairs() {
  std::vector<std::pair<int, int>> out;
  int left = -1;
  for (const auto& e : plat_sysdev_log()) {
    if (e.kind != 'q') continue;
    if (e.number == SYSREQ_VOLUME_L) left = static_cast<int>(e.arg);
    if (e.number == SYSREQ_VOLUME_R && left >= 0) {
      out.emplace_back(left, static_cast<int>(e.arg));
      left = -1;
    }
  }
  return out;
}

// Empties the whole device log, so requests() starts afresh as well.
void clear_engine_pairs() { plat_sysdev_clear_log(); }

namespace {
void rec(const std::string& name, std::initializer_list<int> args = {}) {
  std::string s = name + "(";
  bool first = true;
  for (int a : args) {
    if (!first) s += ",";
    s += std::to_string(a);
    first = false;
  }
  recorded().push_back(s + ")");
}
}  // namespace

// Recorders for the services the output code reaches through its hooks.
int photo_wait_decode() {
  rec("photo_wait_decode");
  return g_wait_decode_result;
}
// Leaves no record, so the exact call lists in the tests do not contain this query.
int photo_get_decode_state() { return g_decode_state; }
void photo_schedule_osd(int value) { rec("photo_schedule_osd", {value}); }
int imgdec_output_off() {
  rec("imgdec_output_off");
  return 1;
}
int engine_output_tv_480() {
  rec("engine_output_tv_480");
  return 1;
}
int engine_output_tv_576() {
  rec("engine_output_tv_576");
  return 1;
}
int engine_output_lcd() {
  rec("engine_output_lcd");
  return 1;
}
int rec_encoder_tvout(int state, int value) {
  rec("rec_encoder_tvout", {state, value});
  return 1;
}
int kvnavi_otg_event(int event) {
  rec("kvnavi_otg_event", {event});
  return 1;
}
int kvnavi_refresh(int result) {
  rec("kvnavi_refresh", {result});
  return 1;
}
int dmb_report_result(int code, int stop_reason) {
  rec("dmb_report_result", {code, stop_reason});
  return 1;
}

namespace {
// The hooks as the start-up sets them, with the recorders in place of the
// picture viewer, the decoders, the browser and the DMB player; the engine
// applies the volume and the screen takes its size for real.
const tvout_hooks_t kTvoutHooks = {photo_wait_decode, photo_get_decode_state, photo_schedule_osd,
                                   imgdec_output_off, engine_output_tv_480, engine_output_tv_576,
                                   engine_output_lcd, rec_encoder_tvout, screen_set_size};
const usb_mode_hooks_t kUsbHooks = {kvnavi_otg_event, kvnavi_refresh, dmb_report_result};
const volume_hooks_t kVolumeHooks = {engine_set_volume, nullptr};
}  // namespace

std::vector<std::string> requests() {
  std::vector<std::string> out;
  for (const auto& e : plat_sysdev_log())
    if (e.kind == 'q') out.push_back(std::to_string(e.number) + ":" + std::to_string(e.arg));
  return out;
}

// The result keeps the order of the log, not that of the numbers passed in, so tests can check the
// sequence of requests.
std::vector<std::string> requests_of(std::initializer_list<int> numbers) {
  std::set<int> keep(numbers);
  std::vector<std::string> out;
  for (const auto& e : plat_sysdev_log())
    if (e.kind == 'q' && keep.count(e.number)) out.push_back(std::to_string(e.number) + ":" + std::to_string(e.arg));
  return out;
}

void OutputTest::SetUp() {
  tvout_set_hooks(&kTvoutHooks);
  usb_mode_set_hooks(&kUsbHooks);
  volume_set_hooks(&kVolumeHooks);
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/player-output-XXXXXX";
  root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/hdd/.system");
  std::filesystem::create_directories(root + "/usb");
  plat_set_device_root(root);
  usb_reset_for_test();
  tvout_reset_for_test();
  audio_reset_for_test();
  sysdev_reset_for_test();
  plat_sysdev_reset();
  plat_mount_reset();
  plat_usb_set_attached(false);
  env_load();
  app_state_init();
  for (int i = 0; i < PLAYER_SLOT_COUNT; ++i) app_slot_set(i, 0);
  // The disk layer mounts the disk itself, so that it knows it is mounted.
  hdd_unmount(0);
  plat_umount(HDD_MOUNT_POINT);
  ASSERT_EQ(hdd_mount(0), 0);
  ASSERT_GE(sysdev_open(), 0);
  // Put back for each test, because one that stopped early may have left other answers behind.
  g_wait_decode_result = 1;
  g_decode_state = 1;
  recorded().clear();
  plat_sysdev_clear_log();
}

// The disk is unmounted while the device root still points at the temporary folder, which is
// deleted last.
void OutputTest::TearDown() {
  usb_reset_for_test();
  tvout_reset_for_test();
  audio_reset_for_test();
  hdd_unmount(0);
  sysdev_reset_for_test();
  plat_mount_reset();
  plat_set_device_root("");
  // With an error_code, remove_all reports a failure there instead of throwing out of the
  // tear-down.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
