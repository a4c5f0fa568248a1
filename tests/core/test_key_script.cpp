#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/key_script.hpp"
#include "platform/sysdev_sim.hpp"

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
  EXPECT_EQ(cmds[1].key, 1);
  EXPECT_EQ(cmds[2].kind, key_script_cmd_t::HOLD);
  EXPECT_EQ(cmds[2].key, 2);
  EXPECT_EQ(cmds[2].ms, 700);
  EXPECT_EQ(cmds[3].key, 5);
  EXPECT_EQ(cmds[5].kind, key_script_cmd_t::REMOTE);
  EXPECT_EQ(cmds[5].key, 7);
  EXPECT_EQ(cmds[7].control, "hold");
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
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    auto cmds = plat_key_script_parse(std::string("wait 1\n") + c.line + "\nquit\n", &errors);
    EXPECT_EQ(cmds.size(), 2u) << c.line;
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_NE(errors[0].find("line 2"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
  }
}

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
    EXPECT_FALSE(plat_key_script_read(c.path, &cmds, &errors)) << c.path;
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
  for (const auto& e : errors)
    for (unsigned char c : e) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << e;
  EXPECT_NE(errors[0].find("\\x1b[2Jtap"), std::string::npos) << errors[0];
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
  testing::internal::CaptureStderr();
  plat_key_script_run(plat_key_script_parse("state /nonexistent-folder/s.json\n", &errors));
  plat_key_script_wait();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line 1: state /nonexistent-folder/s.json could not be written"), std::string::npos) << err;
}
