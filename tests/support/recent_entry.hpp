// A device folder whose settings hold one Recent Files entry, and the keys
// that open the Recent Files list from the main menu and resume that entry.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app_recent/recent_fixture.hpp"
#include "tests/support/player_run.hpp"

namespace recent_entry {

// Stores one entry (kind, position, duration, extra, source, group, time,
// queue) for a disk path ("/Docs/x.txt") in the settings of the device folder.
inline void store(const std::string& root, const std::vector<int32_t>& fields, const std::string& path) {
  settings_dump_t d;
  d.set(148, 1);
  d.set(149, 0);
  d.entry(0, 0, fields, path);
  std::ofstream(root + "/hdd/.system/__vars_env2.dump", std::ios::binary)
      .write(reinterpret_cast<const char*>(d.bytes.data()), std::streamsize(d.bytes.size()));
}

// Main menu, grid look: "Recent Files" is the fourth icon of the second row;
// select resumes the newest entry. Ends when the application `app` is in front
// and the toolkit has drawn it.
inline std::string keys_to_resume(int app) {
  return "until app 5 30000\nsync\ntap down\ntap right\ntap right\ntap right\ntap select\nuntil app 9\nsync\n"
         "tap select\nuntil app " +
         std::to_string(app) + " 20000\nsync\n";
}

// Runs the player on the folder with the script, in UTC as the entry's times are.
inline int run(const std::string& root, const std::string& script) {
  player_run::options opt;
  opt.env = {{"TZ", "UTC"}};
  return player_run::run(root, script, opt);
}

}  // namespace recent_entry
