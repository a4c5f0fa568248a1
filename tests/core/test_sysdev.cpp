#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "core/env_store.hpp"
#include "core/key.hpp"
#include "core/sysdev.hpp"
#include "core/volume.hpp"
#include "platform/display/device_screen.hpp"
#include "platform/display/display.hpp"
#include "platform/key_script.hpp"
#include "platform/plat_dev.hpp"
#include "platform/sysdev_sim.hpp"
#include "test_support.hpp"

namespace {

// The log as "q23:0", "r3" ... without the volume requests, whose shape
// belongs to the audio routing.
std::vector<std::string> log_words() {
  std::vector<std::string> out;
  for (const auto& e : plat_sysdev_log()) {
    if (e.kind == 'q' && (e.number == 5 || e.number == 6 || e.number == 25 || e.number == 26)) continue;
    if (e.kind == 'q')
      out.push_back("q" + std::to_string(e.number) + ":" + std::to_string(e.arg));
    else
      out.push_back(std::string(1, e.kind) + std::to_string(e.number));
  }
  return out;
}

struct SysdevTest : ::testing::Test {
  DeviceFolder dev;
  void SetUp() override {
    sysdev_reset_for_test();
    audio_reset_for_test();
    plat_sysdev_reset();
    env_load();
  }
  void TearDown() override { sysdev_reset_for_test(); }
};

}  // namespace

TEST_F(SysdevTest, OpenSendsTheStartSequenceAndReturnsTheReason) {
  plat_sysdev_set_start_reason(1);
  plat_sysdev_clear_log();
  EXPECT_EQ(sysdev_open(), 1);
  // Holding the fade applies the speaker switch of the stored mode ("Auto-Off",
  // earphones in: speaker off).
  std::vector<std::string> want = {"q23:0", "q27:1", "q18:13", "r3", "q8:1", "q41:1", "r7", "q18:14", "q16:3"};
  EXPECT_EQ(log_words(), want);
  plat_sysdev_clear_log();
  EXPECT_EQ(sysdev_open(), 1);  // a second open touches nothing
  EXPECT_TRUE(plat_sysdev_log().empty());
}

TEST_F(SysdevTest, MissingDeviceGivesTheResultWord) {
  plat_sysdev_set_missing(true);
  result_code_t r = sysdev_open();
  plat_sysdev_set_missing(false);
  EXPECT_LT(r, 0);
  EXPECT_EQ(result_field(r, RESULT_FIELD_MODULE), RESULT_MODULE_SYSDEV);
  EXPECT_EQ(result_field(r, RESULT_FIELD_CODE), 11);
  EXPECT_EQ(sysdev_request(SYSREQ_POWER, 1), -1);
}

TEST_F(SysdevTest, CachedMarksSendOnlyWhatChanges) {
  // Before the open's mode 13, mode 12 sends nothing.
  sysdev_mode12();
  EXPECT_TRUE(plat_sysdev_log().empty());
  ASSERT_EQ(sysdev_open(), 0);
  plat_sysdev_clear_log();
  sysdev_mode12();
  sysdev_mode12();
  sysdev_mode13();
  sysdev_mode13();
  sysdev_req22(3);
  sysdev_req22(3);
  sysdev_set_41(1);  // sent at open already
  sysdev_set_41(0);
  std::vector<std::string> want = {"q18:12", "q18:13", "q22:3", "q41:0"};
  EXPECT_EQ(log_words(), want);

  plat_sysdev_clear_log();
  result_code_t r = sysdev_req21(0);
  EXPECT_EQ(result_field(r, RESULT_FIELD_CODE), 350);
  EXPECT_TRUE(plat_sysdev_log().empty());
  char buf[16];
  EXPECT_EQ(sysdev_read_typed(22, buf), -1);
  EXPECT_TRUE(plat_sysdev_log().empty());
}

TEST_F(SysdevTest, DisplayAndSystemModes) {
  ASSERT_EQ(sysdev_open(), 0);
  plat_sysdev_clear_log();
  sysdev_display_off();
  EXPECT_FALSE(plat_sysdev_backlight_on());
  EXPECT_FALSE(plat_sysdev_panel_on());
  sysdev_set_system_mode(3);  // locks the single sends
  sysdev_display_on();
  sysdev_set_system_mode(1);
  std::vector<std::string> want = {"q2:2", "q2:7", "q18:4", "q18:4", "q18:16", "q2:6", "q2:1", "q18:23", "q18:6"};
  EXPECT_EQ(log_words(), want);
  EXPECT_TRUE(plat_sysdev_backlight_on());
}

TEST_F(SysdevTest, DiskPowerAndPowerActionFallback) {
  ASSERT_EQ(sysdev_open(), 0);
  plat_sysdev_clear_log();
  sysdev_disk_power_off_now();
  EXPECT_FALSE(plat_sysdev_disk_powered());
  plat_sysdev_clear_log();
  sysdev_disk_power_off();  // already off: nothing, no wait
  EXPECT_TRUE(plat_sysdev_log().empty());
  // Powering the disk up marks the next key word as one to drop.
  app_set_skip_key_flag(0);
  sysdev_disk_power_on();
  EXPECT_TRUE(plat_sysdev_disk_powered());
  EXPECT_EQ(app_skip_key_flag(), 1);
  app_set_skip_key_flag(0);
  sysdev_disk_power_on();  // already on: the flag stays
  EXPECT_EQ(app_skip_key_flag(), 0);

  int action = -1;
  plat_sysdev_set_power_handler([&](int code) { action = code; });
  plat_sysdev_refuse_request(SYSREQ_SYSTEM, 22);
  plat_sysdev_clear_log();
  sysdev_power_action(22);
  plat_sysdev_refuse_request(0);
  plat_sysdev_set_power_handler(nullptr);
  EXPECT_EQ(action, 9);
  auto words = log_words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[words.size() - 2], "q18:22");
  EXPECT_EQ(words.back(), "q18:9");
}

// The device's own screens: USB while a PC has the disk, the pulled cable,
// power-off; the system's picture otherwise.
TEST_F(SysdevTest, DeviceScreensFollowMassStorageAndPowerOff) {
  ASSERT_EQ(sysdev_open(), 0);
  std::vector<uint8_t> rgb(size_t(PLAT_FB_MAX_W) * PLAT_FB_MAX_H * 3);
  int w = 0, h = 0;
  auto corner = [&] {
    plat_display_compose(rgb.data(), &w, &h);
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  };
  {
    // A direct write takes the framebuffer's lock, as the system's own do: a
    // GUI thread that another test of the process started composes the panel.
    auto lock = plat_fb_lock();
    plat_fb_pixels()[0] = 0xffff;  // the system's picture: white
  }
  EXPECT_EQ(corner(), 0xffffffu);
  sysdev_request(SYSREQ_USB_STORAGE, 1);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_USB);
  EXPECT_EQ(corner(), 0x121c2cu);
  sysdev_request(SYSREQ_USB_STORAGE, 4);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_NONE);
  EXPECT_EQ(corner(), 0xffffffu);

  sysdev_request(SYSREQ_USB_STORAGE, 1);
  plat_sysdev_set_status_byte(7, 1);
  plat_sysdev_set_status_byte(7, 0);  // the cable pulled
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_USB_OFF);
  sysdev_request(SYSREQ_USB_STORAGE, 4);  // leaving the mode keeps the notice up
  int action = -1;
  plat_sysdev_set_power_handler([&](int code) { action = code; });
  sysdev_power_action(9);
  EXPECT_EQ(action, 9);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_USB_OFF);
  plat_sysdev_reset();
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_NONE);
  sysdev_power_action(9);
  plat_sysdev_set_power_handler(nullptr);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_POWER_OFF);
  plat_sysdev_reset();
  // The shut-down requests come before the last saves and the power action:
  // the device says it powers off from the first of them; after a pulled
  // cable it keeps its own notice.
  sysdev_exit_outputs();
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_POWER_OFF);
  plat_sysdev_reset();
  sysdev_request(SYSREQ_USB_STORAGE, 1);
  plat_sysdev_set_status_byte(7, 1);
  plat_sysdev_set_status_byte(7, 0);
  sysdev_exit_outputs();
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_USB_OFF);
  plat_sysdev_reset();
  plat_fb_pixels()[0] = 0;
}

// The power key says at once that the device powers off, long before the
// system reads the request (once a second) and has saved its state; under
// the hold switch the key does nothing and nothing shows.
TEST_F(SysdevTest, ThePowerKeyShowsThePowerOffPictureAtOnceUnlessHeld) {
  plat_sysdev_set_status_byte(8, 1);  // hold switch on
  plat_sysdev_set_status_byte(0, 1);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_NONE);
  plat_sysdev_reset();
  plat_sysdev_set_status_byte(8, 2);  // the AV cable: the key acts
  plat_sysdev_set_status_byte(0, 1);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_POWER_OFF);
  plat_sysdev_reset();
  EXPECT_TRUE(plat_device_control("power", 1));
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_POWER_OFF);
  plat_sysdev_reset();
  // After a pulled cable the device keeps its own notice.
  plat_device_screen_show(PLAT_SCREEN_USB_OFF);
  plat_sysdev_set_status_byte(0, 1);
  EXPECT_EQ(plat_device_screen_kind(), PLAT_SCREEN_USB_OFF);
  plat_sysdev_reset();
}

// The status bytes a thread reads stay those of the status record, whatever
// record another thread (or the same one) read since.
TEST_F(SysdevTest, StatusBytesStayThoseOfTheStatusRecord) {
  ASSERT_EQ(sysdev_open(), 0);
  plat_sysdev_set_status_byte(2, 0);
  plat_sysdev_set_power_byte(POWER_BATTERY_LEVEL, 3);
  ASSERT_EQ(POWER_BATTERY_LEVEL, 2);
  int8_t* status = sysdev_status_record();
  ASSERT_NE(status, nullptr);
  std::thread other([] { ASSERT_NE(sysdev_power_record(), nullptr); });
  other.join();
  ASSERT_NE(sysdev_power_record(), nullptr);
  EXPECT_EQ(sysdev_status_byte(2), 0);
  EXPECT_EQ(status[2], 0);
}

TEST_F(SysdevTest, ClockRecordsRoundTrip) {
  // Year byte 36, 1 January, midnight: 1 January 2006 local time.
  uint8_t rec[16] = {0, 0, 0, 0, 1, 1, 36};
  struct tm tm {};
  tm.tm_year = 106;
  tm.tm_mday = 1;
  tm.tm_isdst = 0;
  EXPECT_EQ(rtc_to_time(rec, nullptr), mktime(&tm));
  EXPECT_EQ(rtc_to_time(nullptr, nullptr), -1);

  ASSERT_EQ(sysdev_open(), 0);
  time_t now = 0;
  int weekday = -1;
  EXPECT_GE(sysdev_read_record1(&now, &weekday), 0);
  EXPECT_LE(std::labs(static_cast<long>(now - time(nullptr))), 2);
  struct tm local {};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  EXPECT_EQ(weekday, local.tm_wday) << "the clock's weekday byte";

  time_t alarm = time(nullptr) + 3600;
  EXPECT_EQ(sysdev_write_record(alarm, 5), 0);
  uint8_t back[16];
  ASSERT_EQ(sysdev_read(back, sizeof back, SYSREC_ALARM), 0);
  int byte3 = 0;
  EXPECT_EQ(rtc_to_time(back, &byte3), alarm);
  EXPECT_EQ(byte3, 5);

  // settimeofday moves the simulated clock only.
  plat_settimeofday(static_cast<long>(time(nullptr)) + 86400);
  EXPECT_GE(sysdev_read_record1(&now), 0);
  EXPECT_GE(now - time(nullptr), 86398);
  plat_clock_set_offset(0);
}

TEST_F(SysdevTest, RecordsAndKeys) {
  ASSERT_EQ(sysdev_open(), 0);
  plat_sysdev_set_status_byte(STATUS_EARPHONES, 1);
  plat_sysdev_set_power_byte(POWER_BATTERY_LEVEL, 3);
  int8_t* s = sysdev_status_record();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[STATUS_EARPHONES], 1);
  EXPECT_EQ(sysdev_status_byte(STATUS_EARPHONES), 1);
  EXPECT_EQ(sysdev_power_record()[POWER_BATTERY_LEVEL], 3);
  plat_sysdev_set_front_key(6);
  int key = 0;
  sysdev_read_key(&key);
  EXPECT_EQ(key, 6);
  plat_sysdev_set_remote_key(2);
  EXPECT_EQ(sysdev_key_status(), 2);
  const uint8_t* b = sysdev_board_info();
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0x3B);
  EXPECT_EQ(b[2], 0x44);
  int w = 7, h = 7;
  EXPECT_EQ(sysdev_read_u16_pair(&w, &h, nullptr), -10);
  EXPECT_EQ(w, 0);
  uint8_t usb[64] = {};
  EXPECT_EQ(sysdev_read_typed(25, usb), 1);
  EXPECT_GT(usb[0], 0);
  uint8_t tail[4] = {1, 2, 0xFF, 0xFF};
  sysdev_clear_ff_tail(tail, 4);
  EXPECT_EQ(tail[2], 0);
  EXPECT_EQ(tail[3], 0);
}

TEST_F(SysdevTest, UnknownNodesDoNotOpen) {
  EXPECT_EQ(plat_open("/dev/nothing", 0), -1);
  EXPECT_EQ(plat_ioctl(12345, 1, 0), -1);
}

// The reads of request 2 with 3, 4 and 5: each sends its request; 3 and 4
// take an optional out value, 5 needs one.
TEST_F(SysdevTest, PowerRequestReads) {
  ASSERT_GE(sysdev_open(), 0);
  plat_sysdev_clear_log();
  int v = -7;
  EXPECT_EQ(sysdev_read_req2_3(&v), 1);
  EXPECT_NE(v, -7);
  EXPECT_EQ(sysdev_read_req2_4(nullptr), 1);
  EXPECT_EQ(sysdev_read_req2_5(&v), 1);
  EXPECT_EQ(log_words(), (std::vector<std::string>{"q2:3", "q2:4", "q2:5"}));
  EXPECT_LT(sysdev_read_req2_5(nullptr), 0);
}
