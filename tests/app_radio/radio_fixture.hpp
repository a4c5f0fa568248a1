// A simulated board with its FM stations and the radio freshly started, for
// the radio's own tests. The seek and scan pauses are skipped.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "apps/radio/radio.hpp"
#include "apps/system/app_avail.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"

struct station_t {
  int khz;
  int level;
  std::string wav;
};

class RadioTest : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    char tmpl[] = "/tmp/player-radio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    audio_reset_for_test();
    sysdev_reset_for_test();
    plat_sysdev_reset();
    plat_mount_reset();
    env_load();
    app_state_init();
    for (int i = 0; i < PLAYER_SLOT_COUNT; ++i) app_slot_set(i, -1);
    hdd_unmount(0);
    plat_umount(HDD_MOUNT_POINT);
    ASSERT_EQ(hdd_mount(0), 0);
    ASSERT_GE(sysdev_open(), 0);
    app_unbuilt_ignore(1);  // the main menu and the popup are stand-ins here
    radio_set_sleep_hook(+[](long) {});
    radio_set_notice_hook(+[](int, int) {});
    radio_reset_for_test();
    plat_sysdev_clear_log();
  }

  void TearDown() override {
    radio_exit();
    radio_reset_for_test();
    radio_set_sleep_hook(nullptr);
    radio_set_notice_hook(nullptr);
    plat_sysdev_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Writes fm.txt and makes the board read it again.
  void stations(const std::vector<station_t>& list) {
    std::ofstream fm(root + "/fm.txt");
    fm << "# kHz level [sound]\n";
    for (const auto& s : list) fm << s.khz << " " << s.level << (s.wav.empty() ? "" : " " + s.wav) << "\n";
    fm.close();
    plat_sysdev_reset();
    sysdev_reset_for_test();
    audio_reset_for_test();
    ASSERT_GE(sysdev_open(), 0);
    plat_sysdev_clear_log();
  }

  // The radio on its screen in free tuning at a frequency.
  void start_at(int khz, int region = 4) {
    env_set(ENV_FM_REGION, region);
    env_set(ENV_FM_FREQUENCY, khz);
    env_set(ENV_FM_PRESET_MODE, 0);
    radio_reset_for_test();  // as a first init of a run
    radio_on_engine_msg(3011);
  }

  static std::vector<int> presets() {
    std::vector<int> out;
    for (int i = 0; i < env_get(ENV_FM_PRESET_COUNT); ++i) out.push_back(env_get(ENV_FM_PRESETS + i));
    return out;
  }

  static void set_presets(const std::vector<int>& list) {
    env_clear_range(ENV_FM_PRESETS, 0, RADIO_PRESETS);
    for (size_t i = 0; i < list.size(); ++i) env_set(ENV_FM_PRESETS + static_cast<int>(i), list[i]);
    env_set(ENV_FM_PRESET_COUNT, static_cast<int>(list.size()));
  }

  // Runs the auto scan to its end, one step at a time; the number of steps.
  static int scan_to_end(int limit = 2000) {
    radio_scan_start();
    int steps = 0;
    while (radio_scan_running() && steps < limit) {
      if (radio_scan_tick() == 0) break;
      ++steps;
    }
    return steps;
  }

  // Runs seek ticks until the seek ends; the number of ticks (limit when it never ends).
  static int seek_to_end(int limit = 2000) {
    int ticks = 0;
    while (radio_seek_running() && ticks < limit) {
      radio_seek_tick();
      ++ticks;
    }
    return ticks;
  }
};
