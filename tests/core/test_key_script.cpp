/*
 * Exercises the key script from text to effect: parsing into commands, reading from a file, and
 * running against the simulated device. Text goes through plat_key_script_parse or
 * plat_key_script_read, which give commands plus a list of errors. plat_key_script_run then
 * carries the commands out while the test goes on, so a test calls plat_key_script_wait or
 * plat_key_script_stop before it checks the result. The until and sync steps are checked with a
 * state provider that counts its calls and with a GLib main loop. The simulated device, the state
 * provider and stderr are shared by the whole process, so tests reset or release what they change.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <thread>
#include <glib.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "platform/key_script.hpp"
#include "test_support.hpp"
#include "platform/sysdev_sim.hpp"
#include "screen/gui.hpp"

TEST(KeyScript, ParsesEveryCommand) {
  std::vector<std::string> errors;
  auto cmds = plat_key_script_parse(
      "# a comment\n"
      "wait 500\n"
      "tap select   # trailing comment\n"
      "hold back 700\n"
      "down up\nup up\n"
      "remote f1\n"
      "device power\ndevice hold on\ndevice usb off\ndevice battery 2\n"
      "screenshot /tmp/a.png\nstate /tmp/s.json\nquit\n",
      &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(cmds.size(), 13u);
  EXPECT_EQ(cmds[0].kind, key_script_cmd_t::WAIT);
  EXPECT_EQ(cmds[0].ms, 500);
  EXPECT_EQ(cmds[1].kind, key_script_cmd_t::TAP);
  // Key names become numbers: select is 1, back is 2 and up is 5. In "down up" the first word is
  // the action and the second the key, so index 3 holds key 5.
  EXPECT_EQ(cmds[1].key, 1);
  EXPECT_EQ(cmds[2].kind, key_script_cmd_t::HOLD);
  EXPECT_EQ(cmds[2].key, 2);
  EXPECT_EQ(cmds[2].ms, 700);
  EXPECT_EQ(cmds[3].key, 5);
  EXPECT_EQ(cmds[5].kind, key_script_cmd_t::REMOTE);
  EXPECT_EQ(cmds[5].key, 7);
  EXPECT_EQ(cmds[7].control, "hold");
  // For a device step the control's name and its setting are kept apart: "hold on" gives value 1,
  // and "battery 2" below gives the number itself.
  EXPECT_EQ(cmds[7].value, 1);
  EXPECT_EQ(cmds[9].value, 2);
  EXPECT_EQ(cmds[10].file, "/tmp/a.png");
  EXPECT_EQ(cmds[12].kind, key_script_cmd_t::QUIT);
  EXPECT_EQ(cmds[12].line, 14);
}

TEST(KeyScript, BadLinesAreReportedAndSkipped) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"jump 3", "unknown command"}, {"tap enter", "unknown key"},   {"wait", "wait needs"},
      {"wait -4", "wait needs"},     {"hold back", "hold needs"},    {"device fly", "unknown device"},
      {"device hold maybe", "needs on or off"}, {"device battery 9", "battery needs"},
      {"screenshot", "needs a file"}, {"tap select now", "unexpected"},
      {"until", "needs a field"}, {"until app", "needs a value"}, {"until .app 4", "needs a field"},
      {"until photo..position 4", "needs a field"}, {"until app 4 soon", "time-out must be a time"},
      {"until-not app 4 -5", "time-out must be a time"}, {"until app \"open", "no closing quote"},
      {"until app 4 100 more", "unexpected"}, {"sync soon", "sync time-out must be"}, {"sync 10 20", "unexpected"},
      {"until app 4 state", "state needs a file"}, {"until app 4 100 state", "state needs a file"},
      {"until app 4 100 state a.json b", "unexpected"}, {"until app 4 snapshot a.json", "time-out must be a time"},
      {"until app 4 100 snapshot a.json", "unexpected"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    auto cmds = plat_key_script_parse(std::string("wait 1\n") + c.line + "\nquit\n", &errors);
    EXPECT_EQ(cmds.size(), 2u) << c.line;
    // This must be an ASSERT: the next checks index errors[0].
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_NE(errors[0].find("line 2"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
  }
}

// The device keeps its state between scripts: left goes down in the first run and is released in
// the second. Each run is waited for before a status byte is read, as the steps may otherwise
// still be under way.
TEST(KeyScript, RunPressesKeysAndDeviceControls) {
  plat_sysdev_reset();
  std::vector<std::string> errors;
  plat_key_script_run(plat_key_script_parse("down left\ndevice charger on\ndevice battery 0\n", &errors));
  plat_key_script_wait();
  EXPECT_EQ(plat_sysdev_status_byte(4), 1);
  plat_key_script_run(plat_key_script_parse("up left\ndevice power\n", &errors));
  plat_key_script_wait();
  EXPECT_EQ(plat_sysdev_status_byte(0), 1);
  plat_sysdev_reset();
}

namespace {
struct ScriptFile {
  std::string path;
  explicit ScriptFile(const std::string& content) {
    char tmpl[] = "/tmp/key-script-XXXXXX";
    int fd = mkstemp(tmpl);
    // mkstemp replaces the X characters in the buffer itself, so the path can be copied only after
    // the call.
    path = tmpl;
    if (fd >= 0) {
      (void)!write(fd, content.data(), content.size());
      close(fd);
    }
  }
  ~ScriptFile() { unlink(path.c_str()); }
};
}  // namespace

TEST(KeyScript, ReadsAFileLineByLine) {
  ScriptFile f("wait 5\ntap select\r\nquit");  // no newline at the end
  std::vector<key_script_cmd_t> cmds;
  std::vector<std::string> errors;
  EXPECT_TRUE(plat_key_script_read(f.path, &cmds, &errors));
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[2].kind, key_script_cmd_t::QUIT);
  EXPECT_EQ(cmds[2].line, 3);
  EXPECT_TRUE(errors.empty());
}

// Scripts that must not be run, each with the reason.
TEST(KeyScript, RefusedScripts) {
  // The middle line is one byte over the limit, while the lines around it are valid.
  ScriptFile long_line("wait 1\n" + std::string(KEY_SCRIPT_MAX_LINE + 1, 'x') + "\nquit\n");
  char folder[] = "/tmp/key-script-dir-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {long_line.path, "line 2: longer than 4096 bytes"},
      {"/dev/zero", "line 1: longer than 4096 bytes"},
      {folder, "is a folder"},
      {"/nonexistent/keys.txt", "cannot read"},
  };
  for (const auto& c : cases) {
    std::vector<key_script_cmd_t> cmds;
    std::vector<std::string> errors;
    // /dev/zero gives neither a newline nor an end, so the length limit has to act during the
    // read; reading a whole line or file first would never finish.
    EXPECT_FALSE(plat_key_script_read(c.path, &cmds, &errors)) << c.path;
    // A refused file hands over nothing, not even the valid "wait 1" that comes before the long
    // line.
    EXPECT_TRUE(cmds.empty()) << c.path;
    ASSERT_FALSE(errors.empty()) << c.path;
    EXPECT_NE(errors.back().find(c.why), std::string::npos) << errors.back();
  }
  rmdir(folder);
}

TEST(KeyScript, ControlBytesInErrorsAreEscaped) {
  std::vector<std::string> errors;
  plat_key_script_parse("\x1b[2Jtap\n tap \x07\x7f\\\n", &errors);
  ASSERT_EQ(errors.size(), 2u);
  // The bytes are taken as unsigned char, since on platforms with signed char a byte from 0x80 up
  // would be negative and fail the comparison with 0x20.
  for (const auto& e : errors)
    for (unsigned char c : e) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << e;
  EXPECT_NE(errors[0].find("\\x1b[2Jtap"), std::string::npos) << errors[0];
  // The backslash is itself written as \x5c, so an escape in a message can't be confused with the
  // same characters typed in the script.
  EXPECT_NE(errors[1].find("\\x07\\x7f\\x5c"), std::string::npos) << errors[1];
  // A garbage script gives a bounded list of errors.
  errors.clear();
  std::string garbage;
  for (int i = 0; i < 1000; ++i) garbage += "bad\n";
  plat_key_script_parse(garbage, &errors);
  EXPECT_LE(errors.size(), 101u);
}

TEST(KeyScript, AStateFileThatCannotBeWrittenIsReported) {
  std::vector<std::string> errors;
  // Capture starts before the run and ends after the wait, so a message written at any moment of
  // the run is caught.
  testing::internal::CaptureStderr();
  plat_key_script_run(plat_key_script_parse("state /nonexistent-folder/s.json\n", &errors));
  plat_key_script_wait();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line 1: state /nonexistent-folder/s.json could not be written"), std::string::npos) << err;
}

TEST(KeyScript, ParsesUntil) {
  std::vector<std::string> errors;
  auto cmds = plat_key_script_parse(
      "until app 4\n"
      "until-not photo.picture \"/mnt/hdd/a b.jpg\" 2500\n"
      "until slots.0 2 0  # no waiting at all\n"
      "sync\nsync 400\n"
      "until box_state 1 state /tmp/s1.json\n"
      "until-not app 4 900 state /tmp/s2.json\n",
      &errors);
  // The message after the check is evaluated only on failure, when errors has an entry, so
  // errors[0] is not read from an empty list.
  EXPECT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(cmds.size(), 7u);
  EXPECT_EQ(cmds[5].kind, key_script_cmd_t::UNTIL);
  // With no time given, the default applies, even though a state file follows. In the next command
  // 900 comes before the word state and replaces the default.
  EXPECT_EQ(cmds[5].ms, KEY_SCRIPT_UNTIL_MS);
  EXPECT_EQ(cmds[5].file, "/tmp/s1.json");
  EXPECT_EQ(cmds[6].kind, key_script_cmd_t::UNTIL_NOT);
  EXPECT_EQ(cmds[6].ms, 900);
  EXPECT_EQ(cmds[6].file, "/tmp/s2.json");
  EXPECT_EQ(cmds[0].file, "");
  EXPECT_EQ(cmds[3].kind, key_script_cmd_t::SYNC);
  EXPECT_EQ(cmds[3].ms, KEY_SCRIPT_UNTIL_MS);
  EXPECT_EQ(cmds[4].ms, 400);
  EXPECT_EQ(cmds[0].kind, key_script_cmd_t::UNTIL);
  EXPECT_EQ(cmds[0].field, "app");
  EXPECT_EQ(cmds[0].expect, "4");
  EXPECT_EQ(cmds[0].ms, KEY_SCRIPT_UNTIL_MS);
  EXPECT_EQ(cmds[1].kind, key_script_cmd_t::UNTIL_NOT);
  EXPECT_EQ(cmds[1].field, "photo.picture");
  // Quotes keep the space inside the value and are dropped from it, so 2500 is still read as the
  // time-out.
  EXPECT_EQ(cmds[1].expect, "/mnt/hdd/a b.jpg");
  EXPECT_EQ(cmds[1].ms, 2500);
  EXPECT_EQ(cmds[2].field, "slots.0");
  // An explicit 0 stays 0 and is not taken as a missing time-out.
  EXPECT_EQ(cmds[2].ms, 0);
}

// Values found in a dump shaped like the player's.
TEST(KeyScript, JsonLookup) {
  const std::string dump =
      "{\"app\": 4, \"slots\": [2, 4, -1], \"path\": \"/mnt/hdd/say \\\"hi\\\"\\\\x.wav\", "
      "\"settings_dirty\": false, \"browser\": {\"view\": 1, \"menu\": -1}, "
      "\"textview\": {\"rows\": [[0, 1, 2], [3, 4, 5]], \"empty\": [], \"none\": {}}, "
      "\"photo\": {\"shown\": 1, \"picture\": \"/mnt/hdd/Pictures/b.gif\"}, "
      "\"name\": \"caf\\u00e9 \\ud83d\\ude00\", \"calls\": [\"a{\", \"b]\"], \"last\": 7}";
  // A dot steps into an object member or an array index counted from 0: textview.rows.1.2 takes
  // the second row, [3, 4, 5], and its third item, 5. Strings come back without quotes and with
  // escapes resolved, while an array comes back as its text in the dump.
  struct Case {
    const char* path;
    bool found;
    const char* value;
  } cases[] = {
      {"app", true, "4"},
      {"slots.0", true, "2"},
      {"slots.2", true, "-1"},
      {"slots.3", false, ""},
      {"slots", true, "[2, 4, -1]"},
      {"path", true, "/mnt/hdd/say \"hi\"\\x.wav"},
      {"settings_dirty", true, "false"},
      {"browser.view", true, "1"},
      {"browser.menu", true, "-1"},
      {"browser.focus", false, ""},
      {"textview.rows.1.2", true, "5"},
      {"textview.empty.0", false, ""},
      {"textview.none.x", false, ""},
      {"photo.picture", true, "/mnt/hdd/Pictures/b.gif"},
      {"name", true, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"calls.1", true, "b]"},
      {"last", true, "7"},  // after strings holding brackets
      {"app.x", false, ""},
      {"view", false, ""},  // only members of the top level, not of nested objects
      {"", false, ""},
      {"photo.", false, ""},
  };
  for (const auto& c : cases) {
    std::string value = "unchanged";
    EXPECT_EQ(plat_json_lookup(dump, c.path, &value), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.path;
    }
  }
  std::string value;
  // Broken or hostile texts find nothing and end.
  for (const char* bad : {"", "{", "{\"app\": ", "{\"app\" 4}", "[1, 2]", "{\"a\": \"open", "{\"a\": [1, {\"b\": }], \"app\": 4}"})
    EXPECT_FALSE(plat_json_lookup(bad, "app", &value)) << bad;
  // The app member after the brackets is well formed, yet the lookup must fail: nesting of 100000
  // levels is refused rather than followed.
  std::string deep = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"app\": 4}";
  EXPECT_FALSE(plat_json_lookup(deep, "app", &value));
}

// Two values that are both whole numbers in text compare by size, so 1e2 equals 100. Otherwise the
// text must be identical: 04x is no number, and an empty value is not 0. nan matches nan as text,
// since as numbers the two would differ.
TEST(KeyScript, ValuesMatchAsNumbersOrText) {
  struct Case {
    const char* value;
    const char* expect;
    bool match;
  } cases[] = {
      {"4", "4", true},     {"4", "4.0", true},   {"1e2", "100", true}, {"-1", "-1", true},
      {"4", "5", false},    {"4", "04x", false},  {"abc", "abc", true}, {"abc", "ab", false},
      {"true", "true", true}, {"nan", "nan", true}, {"", "0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat_json_value_matches(c.value, c.expect), c.match) << c.value << " / " << c.expect;
}

namespace {
// A state that moves on each time it is asked for: "polls" counts the asks.
struct CountingState {
  // Atomic because the running script raises it while a test reads it.
  std::atomic<int> polls{0};
  CountingState() {
    // The provider holds a pointer to this object, so a script that asks for the state must have
    // ended or been stopped before the object goes away.
    plat_set_state_provider([this] {
      // The first ask sees 1. The phase is busy for asks 1 to 3 and ready from the fourth on.
      int n = ++polls;
      return "{\"polls\": " + std::to_string(n) + ", \"phase\": \"" + (n < 4 ? "busy" : "ready") + "\"}";
    });
  }
  ~CountingState() { plat_set_state_provider(nullptr); }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

// The counter shows how often the state was asked for. "until polls 5" is met by the fifth ask,
// and the separate state step then makes the sixth, so the file says 6. "phase ready" is met at 4
// and saved at 5.
TEST(KeyScript, UntilWaitsForTheStateThenGoesOn) {
  ScriptFile out("");
  struct Case {
    const char* step;
    const char* after;  // the state dump written by the next step
  } cases[] = {
      {"until polls 5 20000", "\"polls\": 6,"},
      {"until phase ready 20000", "\"polls\": 5,"},
      {"until-not phase busy 20000", "\"polls\": 5,"},
      {"until-not polls 1 20000", "\"polls\": 3,"},
      {"until-not missing 1", "\"polls\": 2,"},  // an absent field has no value: met at once
  };
  for (const auto& c : cases) {
    // A new state for each case starts the count at 1 again; the expected numbers depend on it.
    CountingState state;
    std::vector<std::string> errors;
    testing::internal::CaptureStderr();
    plat_key_script_run(plat_key_script_parse(std::string(c.step) + "\nstate " + out.path + "\n", &errors));
    plat_key_script_wait();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(errors.empty()) << c.step;
    EXPECT_EQ(err, "") << c.step;
    EXPECT_NE(read_file(out.path).find(c.after), std::string::npos) << c.step << ": " << read_file(out.path);
  }
}

// With state, the dump written is the very one that met the condition, not a
// later one: a state that lasts a moment is caught.
TEST(KeyScript, UntilSavesTheStateThatMetIt) {
  ScriptFile out("");
  struct Case {
    const char* step;
    // Here the number is the one that met the condition: "until polls 5" saves 5, where a separate
    // state step would have saved 6. "polls 0" can't be met because the count starts at 1, so it
    // runs into its time-out.
    const char* saved;
  } cases[] = {
      {"until polls 5 20000 state ", "\"polls\": 5,"},
      {"until phase ready state ", "\"polls\": 4,"},
      {"until-not phase busy 20000 state ", "\"polls\": 4,"},
      {"until polls 0 200 state ", "\"phase\": \"ready\""},  // a time-out saves the last dump
  };
  for (const auto& c : cases) {
    CountingState state;
    std::vector<std::string> errors;
    testing::internal::CaptureStderr();
    plat_key_script_run(plat_key_script_parse(std::string(c.step) + out.path + "\n", &errors));
    plat_key_script_wait();
    // The text is dropped, since the last case is meant to time out and says so.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(errors.empty()) << c.step;
    EXPECT_NE(read_file(out.path).find(c.saved), std::string::npos) << c.step << ": " << read_file(out.path);
  }
}

// Covers both time-out messages: the first field exists with another value, the second is absent
// from the state. A time-out of 0 still looks at the state before giving up.
TEST(KeyScript, UntilThatTimesOutSaysSoAndGoesOn) {
  ScriptFile out("");
  CountingState state;
  std::vector<std::string> errors;
  testing::internal::CaptureStderr();
  plat_key_script_run(
      plat_key_script_parse("until phase done 200\nuntil photo.position 3 0\nstate " + out.path + "\n", &errors));
  plat_key_script_wait();
  std::string err = testing::internal::GetCapturedStderr();
  // The check stops before the value, leaving open which phase the last ask saw.
  EXPECT_NE(err.find("key script line 1: until phase done: time-out after 200 ms (phase is "), std::string::npos) << err;
  EXPECT_NE(err.find("); going on\nkey script line 2"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("key script line 2: until photo.position 3: time-out after 0 ms (no photo.position in the "
                     "state); going on"),
            std::string::npos)
      << err;
  EXPECT_NE(read_file(out.path).find("\"phase\": \"ready\""), std::string::npos) << "the script went on";
  // The saved dump says ready, which takes at least four asks.
  EXPECT_GE(state.polls.load(), 4);
}

TEST(KeyScript, StopEndsAWaitingUntil) {
  CountingState state;
  std::vector<std::string> errors;
  // The time-out is ten minutes, so the test can finish promptly only if the stop cuts the wait
  // short. The loop below waits for two asks, which shows that the script is inside the until
  // step.
  plat_key_script_run(plat_key_script_parse("until phase never 600000\ndevice charger on\n", &errors));
  while (state.polls.load() < 2) usleep(10000);
  plat_sysdev_reset();
  plat_key_script_stop();
  // The charger step would have set this byte to 1.
  EXPECT_EQ(plat_sysdev_status_byte(4), 0) << "no step after the stop";
}

// sync waits for an idle turn of the toolkit's loop; without a loop it times
// out. Runs in a fresh copy of the test program (below), where no loop runs
// until the check starts one.
static void sync_check_in_a_fresh_program() {
  std::string failed;
  // Keeps the first failure only. The result leaves this process through its exit code and stderr,
  // which the calling test examines.
  auto check = [&](bool ok, const std::string& what) {
    if (!ok && failed.empty()) failed = what;
  };
  // The toolkit lock the player installs: the script makes its record under
  // it and the idle callback runs under it.
  gui_threads_init();
  ScriptFile out("");
  std::vector<std::string> errors;
  testing::internal::CaptureStderr();
  plat_key_script_run(plat_key_script_parse("sync 100\nstate " + out.path + "\n", &errors));
  plat_key_script_wait();
  std::string err = testing::internal::GetCapturedStderr();
  check(err.find("key script line 1: sync: time-out after 100 ms; going on") != std::string::npos,
        "no time-out without a loop: " + err);
  // No state provider is set in this process, so the dump is an empty object.
  check(read_file(out.path) == "{}\n", "the script did not go on: " + read_file(out.path));

  // A null context means the default one, where the toolkit's own sources run.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread t([loop] { g_main_loop_run(loop); });
  testing::internal::CaptureStderr();
  // A sync that missed the loop would wait a minute and then print a time-out, which the check for
  // empty stderr catches. The second one shows that sync works again after it has been met.
  plat_key_script_run(plat_key_script_parse("sync 60000\nsync 60000\n", &errors));
  plat_key_script_wait();
  err = testing::internal::GetCapturedStderr();
  check(err.empty(), "sync with a loop said: " + err);
  check(errors.empty(), "the script did not parse");
  // Both syncs have passed, so the loop is known to run and the quit can't come before its start.
  // The loop is released only after the join, as the thread uses it until then.
  g_main_loop_quit(loop);
  t.join();
  g_main_loop_unref(loop);
  std::fprintf(stderr, "%s\n", failed.empty() ? "sync checked" : ("sync failed: " + failed).c_str());
  // _exit flushes no stdio buffers, so the verdict is pushed out first.
  std::fflush(stderr);
  // Without the leak check at exit: the toolkit keeps its own allocations.
  _exit(failed.empty() ? 0 : 1);
}

// Other cases of this program leave a toolkit loop running (the status
// tests start one), and sync then finds a loop where this case wants none:
// the check runs alone in a fresh copy of the program.
TEST(KeyScript, SyncWaitsForTheToolkitLoop) {
  // In this style the child starts the program anew and runs up to this test's statement, instead
  // of going on from a fork that inherits the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sync_check_in_a_fresh_program(), testing::ExitedWithCode(0), "sync checked");
}

// A tapped key stays down until the system has read it: a key poll held up on a
// busy machine still sees every tap.
TEST(KeyScript, ATapIsHeldUntilTheSystemReadsIt) {
  DeviceFolder dev;
  sysdev_reset_for_test();
  plat_sysdev_reset();
  env_load();
  ASSERT_EQ(sysdev_open(), 0);
  std::vector<std::string> errors;
  plat_key_script_run(plat_key_script_parse("tap left\nremote up\n", &errors));
  usleep(400000);  // well past the 100 ms of a tap
  int key = 0;
  sysdev_read_key(&key);
  // 3 is the left key. This first read also counts as the system having seen the press, which lets
  // the script release it.
  EXPECT_EQ(key, 3) << "still down, nobody had read it";
  // Polled as the player polls, front key and remote record alike: the
  // released front key is seen up before the next key goes down.
  int remote = 0;
  // Up to 500 turns of 10 ms, about five seconds, so a script that never moves on fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && remote != 5; ++i) {
    usleep(10000);
    int front = 0;
    // Called for its effect, not its value: the script waits for the front key to be read, so
    // without this call the remote key, 5 for up, would not come.
    sysdev_read_key(&front);
    remote = sysdev_key_status();
  }
  EXPECT_EQ(remote, 5) << "the remote key came next";
  // Once the script has ended, both the front key and the remote record must read 0 again.
  plat_key_script_wait();
  sysdev_read_key(&key);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(sysdev_key_status(), 0);
  sysdev_reset_for_test();
  plat_sysdev_reset();
}
