// A device folder, a fake tuner and helpers to run the application's timers.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "broadcast/app/dmb_app.hpp"
#include "tests/core_disk/disk_fixture.hpp"

struct fake_service_t {
  int subch, tmid, ascty, dscty, packet_addr;
  std::string label;
};

// The tuner: present or not, the services of each frequency, and what was asked of it.
struct fake_tuner_t {
  bool link_ok = true;
  bool present = true;
  std::map<int, std::vector<fake_service_t>> ensembles;
  std::vector<std::pair<int, int>> tunes;          // (frequency, mode)
  std::vector<std::vector<int>> selects;           // (kind, subch, packet address)
  int restarts = 0;
  int link_opens = 0, link_closes = 0;
  int tuned = 0;
  unsigned next_byte = 0;                          // the stream: a counting byte sequence
  int short_reads = 0;                             // reads that return fewer than 512 bytes
  std::function<void()> during_read;               // run inside the next stream read, then forgotten
};
extern fake_tuner_t g_tuner;

class DmbTest : public DeviceFolder {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the toolkit's timeouts until the condition holds or ms pass; true when it held.
  static bool run_until(const std::function<bool()>& done, int ms);
  static void run_for(int ms);
  // Engine commands posted since the last call.
  static std::vector<int> posted();
  // A channel table in memory with n TV channels and m radio channels, saved or not.
  static void make_table(int tv, int radio);
  std::string system_file(const std::string& name) const { return host(".system/" + name); }
};
