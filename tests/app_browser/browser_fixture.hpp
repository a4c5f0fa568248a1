// A device folder of the test's own with a scanned media file database, and
// the browser's state reset around each test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/startup/media_register.hpp"
#include "apps/system/app_avail.hpp"
#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "media/info/minfo.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/support/call_recorder.hpp"
#include "apps/system/app_switch.hpp"
#include "engine/engine.hpp"

class BrowserDisk : public ::testing::Test {
 protected:
  // Files (relative to the disk) to create before the scan; a name ending in
  // "/" is an empty folder. Overridden by tests that need other content.
  virtual void populate() {}

  void SetUp() override {
    char tmpl[] = "/tmp/browser_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"hdd", "usb", "dev", "root"}) std::filesystem::create_directories(root_ + "/" + d);
    plat_set_device_root(root_);
    plat_mount_reset();
    hdd_reset_for_tests();
    app_unbuilt_ignore(1);  // the hand-over to the stand-in players is what is tested here
    populate();
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    static bool registered = false;
    if (!registered) {
      minfo_register_all();
      registered = true;
    }
    if (kvnavi.initialised) idlist_free(&kvnavi.list);
    kvnavi = kvnavi_state_t{};
    ASSERT_EQ(kvnavi_init(), 1);
    env_set(ENV_BROWSER_RESUME, 0);
    env_set(ENV_CODE_PAGE, 0);
    for (int s = 13; s <= 17; ++s) env_set_string(s, "");
    app_slot_set(SLOT_BACKGROUND, -1);
    app_set_current(APP_BROWSER);
    standin_clear_calls();
  }

  void TearDown() override {
    kvnavi_cancel_timers();
    playlist_free_all();
    filedb_release();
    hdd_reset_for_tests();
    plat_mount_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string host(const std::string& rel) const { return root_ + "/hdd/" + rel; }

  void write(const std::string& rel, const std::string& data = "x") const {
    if (!rel.empty() && rel.back() == '/') {
      std::filesystem::create_directories(host(rel));
      return;
    }
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    std::ofstream(host(rel), std::ios::binary) << data;
  }

  void copy_fixture(const std::string& name, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/browser/" + name, host(rel),
                               std::filesystem::copy_options::overwrite_existing);
  }

  static std::string name_of(uint16_t id) {
    const filedb_node_t* n = filedb_node(id);
    std::string s;
    if (!n || !n->name) return s;
    for (const uint16_t* p = n->name; *p; ++p) s += static_cast<char>(*p < 0x80 ? *p : '?');
    return s;
  }

  // Names of the shown list.
  static std::vector<std::string> listed() {
    std::vector<std::string> v;
    for (int i = 0; i < kvnavi.list.count; ++i) v.push_back(name_of(kvnavi.list.ids[i]));
    return v;
  }

  static std::string focused() { return kvnavi.focus < 0 ? "" : name_of(kvnavi.list.ids[kvnavi.focus]); }

  static int node(const char* path) { return filedb_find(path, 1); }

  static bool called(const std::string& call) {
    for (const auto& c : standin_calls())
      if (c == call) return true;
    return false;
  }

  // The browser switched to an application: the stand-in switch records the
  // call, the shell's own switch makes the application current (back from
  // the browser: the main menu).
  static bool left_for(int app) {
    if (called("app_goto(" + std::to_string(app) + ")")) return true;
    int cur = app_current_id();
    return app == KVNAVI_BACK ? cur == APP_MAINMENU : cur == app;
  }

  std::string root_;
};
