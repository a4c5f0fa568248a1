// Key words produced from device key codes with real timing: a poll thread
// stands for the 25 ms toolkit timeout, a reader thread for the main loop.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/hooks_core.hpp"
#include "shell/startup/system_device.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "core/msgq.hpp"
#include "core/sysdev.hpp"
#include "platform/sysdev_sim.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono;

struct word_at {
  int word;
  long ms;  // since the key went down
};

struct KeyRig {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<word_at> words;
  steady_clock::time_point t0;
  std::thread poller, reader;

  KeyRig() {
    t0 = steady_clock::now();
    poller = std::thread([this] {
      while (!stop) {
        key_poll_cb(nullptr);
        std::this_thread::sleep_for(milliseconds(25));
      }
    });
    reader = std::thread([this] {
      while (!stop) {
        int w = key_ring_get();
        if (w) {
          std::lock_guard<std::mutex> g(lock);
          words.push_back({w, static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - t0).count())});
        }
        std::this_thread::sleep_for(microseconds(200));
      }
    });
  }
  void press(int key, int ms, bool remote) {
    std::this_thread::sleep_for(milliseconds(60));
    t0 = steady_clock::now();
    if (remote) plat_sysdev_set_remote_key(key); else plat_sysdev_set_front_key(key);
    std::this_thread::sleep_for(milliseconds(ms));
    if (remote) plat_sysdev_set_remote_key(0); else plat_sysdev_set_front_key(0);
    std::this_thread::sleep_for(milliseconds(120));
  }
  std::vector<word_at> finish() {
    stop = true;
    poller.join();
    reader.join();
    return words;
  }
};

struct KeyTest : ::testing::Test {
  DeviceFolder dev;
  void SetUp() override {
    sysdev_reset_for_test();
    plat_sysdev_reset();
    env_load();
    system_device_open();
    key_init();
    key_set_remote_enabled(1);
  }
};

std::vector<int> just_words(const std::vector<word_at>& w) {
  std::vector<int> out;
  for (auto& x : w) out.push_back(x.word);
  return out;
}

}  // namespace

TEST_F(KeyTest, FrontKeyWordsByTiming) {
  struct Case {
    const char* what;
    int key, hold_ms;
    bool player;
    std::vector<int> want;  // low 12 bits
  } cases[] = {
      {"up tapped: press at key-down only", KEY_UP, 80, false, {5}},
      {"up held: press, repeat, release", KEY_UP, 600, false, {5, 773, 1029}},
      {"back tapped", KEY_BACK, 100, false, {2}},
      {"back held", KEY_BACK, 800, false, {258}},
      {"select, no player: press at key-down", KEY_SELECT, 100, false, {1}},
      {"select held, music player current", KEY_SELECT, 800, true, {257}},
      {"left held, movie player current", KEY_LEFT, 600, true, {771, 1027}},
      {"function held: the mode key", KEY_FUNCTION, 800, false, {263}},
  };
  for (const auto& c : cases) {
    key_init();
    key_set_remote_enabled(0);
    key_set_player_active(c.player);
    KeyRig rig;
    rig.press(c.key, c.hold_ms, false);
    auto got = rig.finish();
    std::vector<int> low;
    for (int w : just_words(got)) {
      EXPECT_EQ(w & 0xF000, 0x1000) << c.what;
      low.push_back(w & 0xFFF);
    }
    EXPECT_EQ(low, c.want) << c.what;
  }
}

TEST_F(KeyTest, UpHeldRepeatsAfterTheLimit) {
  KeyRig rig;
  rig.press(KEY_UP, 600, false);
  auto got = rig.finish();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_LT(got[0].ms, 60);                   // at key-down
  EXPECT_GE(got[1].ms, 250);                  // after the 250 ms limit
  EXPECT_LT(got[1].ms, 450);
  EXPECT_GE(got[2].ms, 600);                  // at release
}

TEST_F(KeyTest, RemoteKeys) {
  struct Case {
    int key, hold_ms;
    std::vector<int> want;
  } cases[] = {
      {KEY_MENU, 100, {0x2008}},      // menu tapped: short press at release
      {KEY_MENU, 800, {}},            // menu held: no event at all
      {KEY_BACK, 800, {0x2102}},      // back held: long press
      {KEY_DOWN, 600, {0x2006, 0x2306, 0x2406}},
      {12, 100, {0x200C}},            // codes above 9 still give short presses
  };
  for (const auto& c : cases) {
    key_init();
    key_set_remote_enabled(1);
    KeyRig rig;
    rig.press(c.key, c.hold_ms, true);
    EXPECT_EQ(just_words(rig.finish()), c.want) << c.key << " " << c.hold_ms;
  }
}

TEST_F(KeyTest, HoldSwitchStopsFrontKeysButNotTheRemote) {
  key_set_hold(KEY_HOLD_SWITCH);
  key_set_hold_if_allowed(0);
  EXPECT_EQ(key_get_hold(), KEY_HOLD_SWITCH);
  {
    KeyRig rig;
    rig.press(KEY_BACK, 100, false);
    rig.press(KEY_BACK, 100, true);
    EXPECT_EQ(just_words(rig.finish()), std::vector<int>{0x2002});
  }
  key_set_hold(0);
  // A held repeat turns into its release when the system suspends the keys.
  KeyRig rig;
  plat_sysdev_set_front_key(KEY_DOWN);
  std::this_thread::sleep_for(milliseconds(450));
  key_set_hold(KEY_HOLD_SYSTEM);
  std::this_thread::sleep_for(milliseconds(100));
  plat_sysdev_set_front_key(0);
  auto w = just_words(rig.finish());
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0], 0x1006);
  EXPECT_EQ(w[1], 0x1306);
  EXPECT_EQ(w[2], 0x1406);
  key_set_hold(0);
}

// The poll wakes the main loop's idle wait only when a key event waits for
// it: an idle tick rings nothing (so an idle player wakes once a tick, in the
// toolkit thread only); a stored press rings, and so does a held key whose
// event stays in the ring, until the main loop has taken the release.
TEST_F(KeyTest, ThePollRingsTheMainLoopOnlyForKeyEvents) {
  key_set_remote_enabled(0);
  msgq_wait_ring(0);  // forget earlier rings
  for (int i = 0; i < 3; ++i) {
    key_poll_cb(nullptr);
    EXPECT_FALSE(msgq_wait_ring(0)) << "idle tick " << i;
  }
  plat_sysdev_set_front_key(KEY_UP);  // up: a press stored at key-down
  key_poll_cb(nullptr);
  EXPECT_TRUE(msgq_wait_ring(0));
  EXPECT_EQ(key_ring_get() & 0xFFF, KEY_UP);
  plat_sysdev_set_front_key(0);
  for (int i = 0; i < 3; ++i) key_poll_cb(nullptr);
  while (key_ring_get() != 0) {
  }
  msgq_wait_ring(0);
  key_poll_cb(nullptr);
  EXPECT_FALSE(msgq_wait_ring(0)) << "nothing left after the release";
}

// The words the poll stores (FrontKeyWordsByTiming above) are what the key
// handlers compare against key_word(state, key); a shift or mask slip in
// either would make a handler miss its key silently.
TEST(KeyWords, NamedWordsMatchTheStoredWords) {
  struct Case {
    int state, key, want;
  } cases[] = {
      {KEY_STATE_PRESS, KEY_SELECT, 1},
      {KEY_STATE_PRESS, KEY_NINTH, 9},
      {KEY_STATE_LONG, KEY_SELECT, 257},
      {KEY_STATE_LONG, KEY_BACK, 258},
      {KEY_STATE_LONG, KEY_FUNCTION, 263},
      {KEY_STATE_LONG, KEY_NINTH, 265},
      {KEY_STATE_LONG_RELEASE, KEY_SELECT, 513},
      {KEY_STATE_REPEAT, KEY_LEFT, 771},
      {KEY_STATE_REPEAT, KEY_RIGHT, 772},
      {KEY_STATE_REPEAT, KEY_UP, 773},
      {KEY_STATE_REPEAT, KEY_DOWN, 774},
      {KEY_STATE_REPEAT_RELEASE, KEY_LEFT, 1027},
      {KEY_STATE_REPEAT_RELEASE, KEY_RIGHT, 1028},
      {KEY_STATE_REPEAT_RELEASE, KEY_UP, 1029},
      {KEY_STATE_REPEAT_RELEASE, KEY_DOWN, 1030},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " key " << c.key);
    EXPECT_EQ(key_word(c.state, c.key), c.want);
    for (int source : {KEY_SRC_FRONT, KEY_SRC_REMOTE}) {
      int word = key_event_make(source, c.state, c.key);
      EXPECT_EQ(word & KEY_WORD_MASK, c.want);
      EXPECT_EQ(word >> 12, source);
    }
    // the release step turns a held key's word into its release word
    if (c.state == KEY_STATE_REPEAT)
      EXPECT_EQ(key_event_with_state(key_event_make(KEY_SRC_FRONT, c.state, c.key), KEY_STATE_REPEAT_RELEASE) &
                    KEY_WORD_MASK,
                key_word(KEY_STATE_REPEAT_RELEASE, c.key));
  }
  static_assert(key_word(KEY_STATE_REPEAT, KEY_LEFT) == 0x303, "usable in case labels");
}

TEST(KeyWords, MakeAndRepeatProfiles) {
  EXPECT_EQ(key_event_make(2, 3, 5), 0x2305);
  EXPECT_EQ(key_event_with_state(0x1305, 4), 0x1405);
  app_set_key_repeat_profile(0);
  extern int app_slot_get(int);
  EXPECT_EQ(app_slot_get(4), 250000);
  app_set_key_repeat_profile(12);
  EXPECT_EQ(app_slot_get(4), 150000);
  app_set_key_repeat_profile(2);
  EXPECT_EQ(app_slot_get(4), 100000);
  app_set_key_repeat_profile(5);  // leaves the interval
  EXPECT_EQ(app_slot_get(4), 100000);
}

namespace {
std::vector<int>& titles_drawn() {
  static std::vector<int> drawn;
  return drawn;
}
void record_title(int state) { titles_drawn().push_back(state); }
int scan_never_runs() { return 0; }
const key_hooks_t kTitleHooks = {scan_never_runs, nullptr, record_title};
struct restore_player_hooks {
  ~restore_player_hooks() { player_hooks_install_core(); }
};
}  // namespace

// Every new repeat profile redraws the browser's title (state 0) through the
// hook; without hooks the profile still sets the interval.
TEST(KeyHooks, RepeatProfileRedrawsTheBrowserTitle) {
  restore_player_hooks restore;
  key_set_hooks(&kTitleHooks);
  titles_drawn().clear();
  app_set_key_repeat_profile(1);
  app_set_key_repeat_profile(11);
  EXPECT_EQ(titles_drawn(), (std::vector<int>{0, 0}));
  key_set_hooks(nullptr);
  app_set_key_repeat_profile(2);
  EXPECT_EQ(titles_drawn().size(), 2u);
  extern int app_slot_get(int);
  EXPECT_EQ(app_slot_get(4), 100000);
}
