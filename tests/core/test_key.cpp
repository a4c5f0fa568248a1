// Key words produced from device key codes with real timing: a poll thread
// stands for the 25 ms toolkit timeout, a reader thread for the main loop.
//
// The key module times presses on the real clock, so on a busy machine a run
// may not be the run a case asked for: a tap slept into a hold, a poll or the
// reader held back. The rig measures what really happened (each hold, the
// largest gap between two reads of the keys, which covers the poll and its
// decision loop, and between two looks at the ring); a disturbed run is run
// again and the words are checked on the first undisturbed one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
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

constexpr long kHoldToleranceMs = 40;  // a hold this far from the asked one is another press
constexpr int kAttempts = 30;

// The longest waits a run may have without counting as disturbed.
struct gap_limits {
  long read_ms = 60;  // between two reads of the keys (the poll every 25 ms)
  long ring_ms = 60;  // between two looks at the ring (every 0.2 ms)
};

// Where the module decides a held key: the arrows repeat after 250 ms, the
// other keys give a long press after 500 ms.
long decision_limit_ms(int key) { return key >= KEY_LEFT && key <= KEY_DOWN ? 250 : 500; }

long ms_between(steady_clock::time_point a, steady_clock::time_point b) {
  return static_cast<long>(duration_cast<milliseconds>(b - a).count());
}

struct word_at {
  int word;
  long ms;  // since the key went down
};

// When an action ran: just before and just after the call.
struct stamp {
  steady_clock::time_point before, after;
};

struct KeyRig {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<word_at> words;
  steady_clock::time_point t0;  // under lock
  std::thread poller, reader;
  // Written by the poll thread (the key reads) and the reader, read after they stopped.
  steady_clock::time_point last_read;
  long read_gap_ms = 0;
  long ring_gap_ms = 0;
  struct span_t {
    const char* what;
    long asked, shortest, longest, limit;
  };
  std::vector<span_t> spans;

  KeyRig() {
    t0 = last_read = steady_clock::now();
    plat_sysdev_set_key_read_observer([this] {
      auto now = steady_clock::now();
      read_gap_ms = std::max(read_gap_ms, ms_between(last_read, now));
      last_read = now;
    });
    poller = std::thread([this] {
      while (!stop) {
        key_poll_cb(nullptr);
        std::this_thread::sleep_for(milliseconds(25));
      }
    });
    reader = std::thread([this] {
      auto last = steady_clock::now();
      while (!stop) {
        int w = key_ring_get();
        auto now = steady_clock::now();
        ring_gap_ms = std::max(ring_gap_ms, ms_between(last, now));
        last = now;
        if (w) {
          std::lock_guard<std::mutex> g(lock);
          words.push_back({w, ms_between(t0, now)});
        }
        std::this_thread::sleep_for(microseconds(200));
      }
    });
  }
  ~KeyRig() { finish(); }

  template <class F>
  stamp at(F action) {
    stamp s;
    s.before = steady_clock::now();
    action();
    s.after = steady_clock::now();
    return s;
  }
  // The key goes down: word times count from here.
  template <class F>
  stamp key_down(F action) {
    stamp s = at(action);
    std::lock_guard<std::mutex> g(lock);
    t0 = s.before;
    return s;
  }
  // Notes that `asked` ms were meant to pass between two actions, and the
  // module's decision limit for the key held meanwhile.
  void span(const char* what, const stamp& from, const stamp& to, long asked, long limit) {
    spans.push_back({what, asked, ms_between(from.after, to.before), ms_between(from.before, to.after), limit});
  }

  void press(int key, int ms, bool remote) {
    auto set = [remote](int code) {
      if (remote) plat_sysdev_set_remote_key(code); else plat_sysdev_set_front_key(code);
    };
    std::this_thread::sleep_for(milliseconds(60));
    stamp down = key_down([&] { set(key); });
    std::this_thread::sleep_for(milliseconds(ms));
    stamp up = at([&] { set(0); });
    span("hold", down, up, ms, decision_limit_ms(key));
    std::this_thread::sleep_for(milliseconds(120));
  }

  std::vector<word_at> finish() {
    if (!stop.exchange(true)) {
      poller.join();
      reader.join();
      plat_sysdev_set_key_read_observer(nullptr);
    }
    std::lock_guard<std::mutex> g(lock);
    return words;
  }

  // Why this run is not the one asked for; empty when it is. Call after finish().
  std::string disturbance(const gap_limits& gaps) const {
    std::ostringstream why;
    if (read_gap_ms > gaps.read_ms) why << "keys unread for " << read_gap_ms << " ms; ";
    if (ring_gap_ms > gaps.ring_ms) why << "ring unread for " << ring_gap_ms << " ms; ";
    for (const auto& s : spans) {
      if (s.longest > s.asked + kHoldToleranceMs || s.shortest < s.asked - kHoldToleranceMs)
        why << s.what << " of " << s.asked << " ms took " << s.shortest << ".." << s.longest << " ms; ";
      // The module starts timing at a read up to two reads after the key went
      // down (an immediate key stores its press first), and sees the release at once.
      long seen_shortest = s.shortest - 2 * read_gap_ms;
      if ((s.asked > s.limit && seen_shortest <= s.limit) || (s.asked < s.limit && s.longest >= s.limit))
        why << s.what << " of " << s.asked << " ms may have been seen on the other side of " << s.limit << " ms; ";
    }
    return why.str();
  }
};

// Runs one case until a run keeps to its schedule and returns that run's
// words; nothing when the machine never gave an undisturbed run (`note` says why).
std::optional<std::vector<word_at>> undisturbed_words(const std::function<void()>& setup,
                                                      const std::function<void(KeyRig&)>& schedule,
                                                      std::string* note, gap_limits gaps = {}) {
  std::string last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    setup();
    KeyRig rig;
    schedule(rig);
    auto words = rig.finish();
    last = rig.disturbance(gaps);
    if (last.empty()) return words;
    std::printf("disturbed run %d, again: %s\n", attempt, last.c_str());
  }
  *note = "the machine never gave an undisturbed run in " + std::to_string(kAttempts) + " attempts; last: " + last;
  return std::nullopt;
}

// Cases the machine never let run; the test is skipped with these notes
// after the other cases were checked.
struct unrun_cases {
  std::vector<std::string> notes;
  std::string text() const {
    std::string all;
    for (const auto& n : notes) all += n + "\n";
    return all;
  }
};

struct KeyTest : ::testing::Test {
  DeviceFolder dev;
  void SetUp() override {
    sysdev_reset_for_test();
    plat_sysdev_reset();
    env_load();
    sysdev_open();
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
  unrun_cases unrun;
  for (const auto& c : cases) {
    std::string note;
    auto got = undisturbed_words(
        [&] {
          key_init();
          key_set_remote_enabled(0);
          key_set_player_active(c.player);
        },
        [&](KeyRig& rig) { rig.press(c.key, c.hold_ms, false); }, &note);
    if (!got) {
      unrun.notes.push_back(std::string(c.what) + ": " + note);
      continue;
    }
    std::vector<int> low;
    for (const auto& w : *got) {
      EXPECT_EQ(w.word & 0xF000, 0x1000) << c.what;
      low.push_back(w.word & 0xFFF);
    }
    EXPECT_EQ(low, c.want) << c.what;
  }
  if (!unrun.notes.empty()) GTEST_SKIP() << unrun.text();
}

TEST_F(KeyTest, UpHeldRepeatsAfterTheLimit) {
  std::string note;
  auto got = undisturbed_words([] { key_init(); key_set_remote_enabled(1); },
                               [](KeyRig& rig) { rig.press(KEY_UP, 600, false); }, &note,
                               gap_limits{40, 15});  // the word times below allow no more
  if (!got) GTEST_SKIP() << note;
  ASSERT_EQ(got->size(), 3u);
  EXPECT_LT((*got)[0].ms, 60);   // at key-down
  EXPECT_GE((*got)[1].ms, 250);  // after the 250 ms limit
  EXPECT_LT((*got)[1].ms, 450);
  EXPECT_GE((*got)[2].ms, 600);  // at release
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
  unrun_cases unrun;
  for (const auto& c : cases) {
    std::string what = std::to_string(c.key) + " held " + std::to_string(c.hold_ms) + " ms";
    std::string note;
    auto got = undisturbed_words([] { key_init(); key_set_remote_enabled(1); },
                                 [&](KeyRig& rig) { rig.press(c.key, c.hold_ms, true); }, &note);
    if (!got) {
      unrun.notes.push_back(what + ": " + note);
      continue;
    }
    EXPECT_EQ(just_words(*got), c.want) << what;
  }
  if (!unrun.notes.empty()) GTEST_SKIP() << unrun.text();
}

TEST_F(KeyTest, HoldSwitchStopsFrontKeysButNotTheRemote) {
  key_set_hold(KEY_HOLD_SWITCH);
  key_set_hold_if_allowed(0);
  EXPECT_EQ(key_get_hold(), KEY_HOLD_SWITCH);
  std::string note;
  auto got = undisturbed_words(
      [] {
        key_init();
        key_set_remote_enabled(1);
        key_set_hold(KEY_HOLD_SWITCH);
      },
      [](KeyRig& rig) {
        rig.press(KEY_BACK, 100, false);
        rig.press(KEY_BACK, 100, true);
      },
      &note);
  unrun_cases unrun;
  if (got)
    EXPECT_EQ(just_words(*got), std::vector<int>{0x2002});
  else
    unrun.notes.push_back("hold switch: " + note);

  // A held repeat turns into its release when the system suspends the keys.
  got = undisturbed_words([] { key_init(); key_set_remote_enabled(1); },
                          [](KeyRig& rig) {
                            stamp down = rig.key_down([] { plat_sysdev_set_front_key(KEY_DOWN); });
                            std::this_thread::sleep_for(milliseconds(450));
                            stamp hold = rig.at([] { key_set_hold(KEY_HOLD_SYSTEM); });
                            std::this_thread::sleep_for(milliseconds(100));
                            stamp up = rig.at([] { plat_sysdev_set_front_key(0); });
                            rig.span("held before the suspension", down, hold, 450, decision_limit_ms(KEY_DOWN));
                            rig.span("held while suspended", hold, up, 100, decision_limit_ms(KEY_DOWN));
                            std::this_thread::sleep_for(milliseconds(120));
                          },
                          &note);
  key_set_hold(0);
  if (got) {
    auto w = just_words(*got);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], 0x1006);
    EXPECT_EQ(w[1], 0x1306);
    EXPECT_EQ(w[2], 0x1406);
  } else {
    unrun.notes.push_back("suspension: " + note);
  }
  if (!unrun.notes.empty()) GTEST_SKIP() << unrun.text();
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
