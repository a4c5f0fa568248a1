// USB modes: request sequences, keep-alive, host poll and the USB volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/app_state.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "apps/system/usb_mode.hpp"
#include "output_support.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"

using words_t = std::vector<std::string>;

namespace {

bool has(const words_t& words, const std::string& w) { return std::find(words.begin(), words.end(), w) != words.end(); }

// The requests of a USB sequence: modes, output, controller, storage, input.
words_t usb_requests() { return requests_of({1, 3, 16, 22, 28, 29}); }

// Clears hold_usb_state once the base setup is done, so that a hold left by one test cannot change
// how the next one enters or leaves a mode.
struct UsbTest : OutputTest {
  void SetUp() override {
    OutputTest::SetUp();
    g_app_state.hold_usb_state = 0;
  }
  // Enters host mode 3 directly (as the shell does after usb_mode_set).
  void enter_host() {
    // A failed ASSERT returns from this helper only, so the calling test would still run on after
    // it.
    ASSERT_EQ(usb_mode_set(USB_MODE_HOST), 1);
    ASSERT_EQ(usb_mode_get(), USB_MODE_HOST);
    ASSERT_NE(usb_host_poll_timer(), 0u);
    // Entering the mode has already sent requests and may have recorded calls. Both lists are
    // emptied so that a test sees only what the poll or the leaving does.
    recorded().clear();
    plat_sysdev_clear_log();
  }
};

}  // namespace

TEST(UsbVolume, MountFlagsAreTheMagicReadOnlyAndNoAccessTimes) {
  // The value is the mount magic 0xC0ED0000 with 0x400 (no access times) and 0x1 (read-only) added
  // in.
  EXPECT_EQ(USB_VOLUME_FLAGS, 0xC0ED0401UL);
  EXPECT_STREQ(USB_VOLUME_NODE_FIRST, "/dev/mrusb1");
  EXPECT_STREQ(USB_VOLUME_NODE_SECOND, "/dev/mrusb");
}

TEST_F(UsbTest, MassStorageEntersKeepsAliveAndLeaves) {
  ASSERT_EQ(usb_mode_set(USB_MODE_MASS_STORAGE), 1);
  // The shell entered the mode at once (the players were idle).
  EXPECT_EQ(usb_mode_get(), USB_MODE_MASS_STORAGE);
  // Entries read "request:argument" in the order sent. The helper keeps six request numbers only,
  // so anything else sent on entry does not show here.
  EXPECT_EQ(usb_requests(), (words_t{"22:1", "3:1", "3:3", "29:1", "3:12", "28:0", "28:1", "16:3"}));
  EXPECT_EQ(usb_controller_is_on(), 1);
  EXPECT_NE(usb_keepalive_timer(), 0u);
  EXPECT_FALSE(plat_volume_mounted("/mnt/hdd")) << "the disk is handed to the PC";

  plat_sysdev_clear_log();
  // The tick is called by hand instead of waiting for the timer. Arguments 2 and 3 of request 29
  // alternate, starting with 2, and each true result asks for another tick.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(usb_keepalive_tick(nullptr));
  EXPECT_EQ(requests(), (words_t{"29:2", "29:3", "29:2", "29:3"}));

  plat_sysdev_clear_log();
  // The result is 1 although the mode does not change, so a caller has to read usb_mode_get to
  // learn which mode is in force.
  EXPECT_EQ(usb_mode_set(USB_MODE_HOST), 1);
  EXPECT_EQ(usb_mode_get(), USB_MODE_MASS_STORAGE) << "a mode in force stays";
  EXPECT_TRUE(usb_requests().empty()) << "request 22 is cached";

  EXPECT_EQ(usb_leave_mode(USB_MODE_MASS_STORAGE), 1);
  EXPECT_EQ(usb_requests(), (words_t{"28:2", "28:5", "29:4"}));
  // Request 18 is not among those usb_requests keeps, so the full log is read for it. The size
  // check comes first because size() - 2 is unsigned and would wrap on a shorter list.
  words_t all = requests();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ((words_t{all[all.size() - 2], all.back()}), (words_t{"18:23", "18:6"}));
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
  EXPECT_EQ(usb_keepalive_timer(), 0u);
  EXPECT_EQ(usb_controller_is_on(), 0);
  EXPECT_TRUE(plat_volume_mounted("/mnt/hdd")) << "the disk is taken back";
  EXPECT_EQ(g_app_state.hold_usb_state.load(), 0);
}

TEST_F(UsbTest, DeviceModeRoundTrip) {
  ASSERT_EQ(usb_mode_set(USB_MODE_DEVICE), 1);
  EXPECT_EQ(usb_requests(), (words_t{"22:1", "1:5", "16:3"}));
  EXPECT_FALSE(plat_volume_mounted("/mnt/hdd"));
  plat_sysdev_clear_log();
  EXPECT_EQ(usb_leave_mode(USB_MODE_DEVICE), 1);
  // Leaving device mode takes a single request, 1:6, the counterpart of 1:5 on entry. None of the
  // 28 or 29 requests of the other modes may appear.
  EXPECT_EQ(usb_requests(), words_t{"1:6"});
  EXPECT_TRUE(plat_volume_mounted("/mnt/hdd"));
}

TEST_F(UsbTest, LeavingWithoutAModeSendsNothing) {
  EXPECT_EQ(usb_leave_mode(USB_MODE_HOST), 1);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(usb_mode_set(4), -1) << "no such mode";
  EXPECT_EQ(usb_mode_set(0), -1);
  EXPECT_EQ(usb_enter_mode(7), -1);
  // The log has not been cleared since the test began, so this covers the calls above as well: a
  // bad mode number is turned away before even request 22 goes out.
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
}

TEST_F(UsbTest, HostPollGivesUpAfterSixtySeconds) {
  enter_host();
  // The countdown is held in ticks, not seconds: 120 of them for sixty seconds makes half a second
  // each.
  EXPECT_EQ(usb_host_poll_countdown(), 120);
  // Starts at 1 to count the last tick, the one that returns false and never reaches the loop
  // body: 119 true results raise it to 120. The limit of 200 stops a poll that would not end.
  int ticks = 1;
  while (usb_host_poll_tick(nullptr)) ASSERT_LT(++ticks, 200);
  EXPECT_EQ(ticks, 120);
  EXPECT_EQ(recorded(), (words_t{"kvnavi_refresh(1)", "kvnavi_otg_event(-4)"}));
  EXPECT_EQ(usb_host_poll_timer(), 0u);
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
  EXPECT_EQ(usb_requests().back(), "28:5");
  EXPECT_TRUE(has(usb_requests(), "28:4"));
}

// Leaving host mode while the poll runs stops the poll: nothing reports on
// the mode once it is left.
TEST_F(UsbTest, LeavingHostModeStopsThePoll) {
  enter_host();
  // One live tick first, so that the mode is left with a poll under way.
  ASSERT_TRUE(usb_host_poll_tick(nullptr));
  usb_leave_mode(USB_MODE_HOST);
  EXPECT_EQ(usb_host_poll_timer(), 0u) << "no poll left to tick";
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
}

TEST_F(UsbTest, AttachedStickIsMountedAndReleasedOnLeaving) {
  enter_host();
  EXPECT_TRUE(usb_host_poll_tick(nullptr)) << "nothing attached yet";
  EXPECT_TRUE(recorded().empty());
  {
    // Files under root/usb are the contents of the simulated stick and appear below /mnt/mrums
    // once it is mounted. The inner scope closes the stream, so the byte is written out before the
    // mount.
    std::ofstream f(root + "/usb/song.mp3");
    f << "x";
  }
  plat_usb_set_attached(true);
  EXPECT_FALSE(usb_host_poll_tick(nullptr));
  // A single tick does both steps: event 2 for the device, then event 3 with the volume mounted.
  // HostFlagsOnlyActWhenTheyChange gets event 2 alone, with no mount.
  EXPECT_EQ(recorded(), (words_t{"kvnavi_otg_event(2)", "kvnavi_otg_event(3)"}));
  EXPECT_EQ(usb_volume_mounted(), 1);
  EXPECT_EQ(usb_mount_failed(), 0);
  EXPECT_EQ(usb_host_poll_timer(), 0u);
  struct stat st {};
  EXPECT_EQ(plat_fs_stat("/mnt/mrums/song.mp3", &st), 0);

  // A file held open keeps the volume busy: the unmount fails and says so.
  FILE* held = plat_fs_fopen("/mnt/mrums/song.mp3", "r");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(usb_unmount_volume(0), -1);
  EXPECT_EQ(usb_volume_mounted(), 1);
  // Must come before usb_leave_mode below, which would otherwise meet the same busy volume when it
  // unmounts.
  plat_fs_fclose(held);

  recorded().clear();
  plat_sysdev_clear_log();
  EXPECT_EQ(usb_leave_mode(USB_MODE_HOST), 1);
  EXPECT_EQ(usb_volume_mounted(), 0);
  EXPECT_NE(plat_fs_stat("/mnt/mrums/song.mp3", &st), 0);
  EXPECT_EQ(usb_requests(), (words_t{"28:4", "28:5"}));
  EXPECT_EQ(recorded(), words_t{"kvnavi_refresh(1)"});
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
}

TEST_F(UsbTest, VolumeThatMountsFromNeitherNodeLeavesTheMode) {
  enter_host();
  plat_sysdev_set_usb_host_flags(1);  // the board sees a device, but no volume comes
  // Flag value 1 makes the tick try the mount and end the poll when that fails. Value 2, in the
  // next test, only raises an event and lets the poll go on.
  EXPECT_FALSE(usb_host_poll_tick(nullptr));
  EXPECT_EQ(recorded(), words_t{"kvnavi_otg_event(-1)"}) << "no refresh after a failed mount";
  EXPECT_EQ(usb_mount_failed(), 1);
  EXPECT_EQ(usb_volume_mounted(), 0);
  EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
  EXPECT_TRUE(has(usb_requests(), "28:4"));
}

TEST_F(UsbTest, HostFlagsOnlyActWhenTheyChange) {
  enter_host();
  plat_sysdev_set_usb_host_flags(2);
  EXPECT_TRUE(usb_host_poll_tick(nullptr));
  EXPECT_TRUE(usb_host_poll_tick(nullptr));
  EXPECT_EQ(recorded(), words_t{"kvnavi_otg_event(2)"});
  EXPECT_EQ(usb_last_host_flags(), 2);
  // A refused read is not a device.
  plat_sysdev_refuse_request(SYSREQ_USB_CONTROLLER, 6);
  // The refused read neither raises an event nor ends the poll: the tick still returns true and
  // the recorded list stays at one entry.
  EXPECT_TRUE(usb_host_poll_tick(nullptr));
  // Request number 0 lifts the refusal. The second argument, where given, limits a refusal to one
  // argument of the request.
  plat_sysdev_refuse_request(0);
  EXPECT_EQ(recorded().size(), 1u);
  EXPECT_EQ(usb_volume_mounted(), 0);
}

TEST_F(UsbTest, UserGivingUpEndsThePoll) {
  struct Case {
    bool refuse_leave;
    const char* event;
  } cases[] = {{false, "kvnavi_otg_event(-2)"}, {true, "kvnavi_otg_event(-3)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    enter_host();
    usb_mark_mount_failed();
    // 28:4 is the first request sent on leaving host mode. Refusing it turns the report from -2
    // into -3, yet the mode is cleared and the poll stopped in both cases.
    if (c.refuse_leave) plat_sysdev_refuse_request(SYSREQ_USB_CONTROLLER, 4);
    EXPECT_FALSE(usb_host_poll_tick(nullptr));
    plat_sysdev_refuse_request(0);
    ASSERT_FALSE(recorded().empty());
    EXPECT_EQ(recorded().back(), c.event);
    EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
    EXPECT_EQ(usb_host_poll_timer(), 0u);
    // SetUp runs once for the test, not for each case, so the loop restores the starting state
    // itself.
    usb_reset_for_test();
    g_app_state.hold_usb_state = 0;
  }
}

TEST_F(UsbTest, FailedEntriesAreReportedAndClearTheMode) {
  // refused_arg picks the step that fails: 0 is the first controller request of an entry, 3 the
  // one that follows it in the host modes. The report depends on the mode: host mode raises a
  // kvnavi event, DMB hosting reports through dmb_report_result, and mass storage reports nothing.
  struct Case {
    int mode, refused_arg;
    words_t reports;
  } cases[] = {
      {USB_MODE_HOST, 0, {"kvnavi_otg_event(-1)"}},
      {USB_MODE_HOST_DMB, 0, {"dmb_report_result(-600,-1)"}},
      {USB_MODE_HOST, 3, {"kvnavi_otg_event(-1)"}},
      {USB_MODE_HOST_DMB, 3, {"dmb_report_result(-600,-1)"}},
      {USB_MODE_MASS_STORAGE, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.refused_arg));
    usb_reset_for_test();
    g_app_state.hold_usb_state = 0;
    plat_sysdev_refuse_request(SYSREQ_USB_CONTROLLER, c.refused_arg);
    recorded().clear();
    plat_sysdev_clear_log();
    usb_mode_set(c.mode);
    plat_sysdev_refuse_request(0);
    EXPECT_EQ(recorded(), c.reports);
    EXPECT_EQ(usb_mode_get(), USB_MODE_NONE);
    EXPECT_EQ(usb_host_poll_timer(), 0u);
    EXPECT_EQ(usb_keepalive_timer(), 0u);
    EXPECT_EQ(usb_last_host_flags(), 0);
    if (c.refused_arg == 3) {
      EXPECT_EQ(usb_requests().back(), "16:3") << "the input is restored";
    }
    // Brings the disk back whatever the failed entry did with it, since the mass storage entry
    // hands it over.
    hdd_mount(0);
  }
  // The direct entry reports its failure.
  plat_sysdev_refuse_request(SYSREQ_USB_CONTROLLER, 0);
  EXPECT_EQ(usb_enter_mode(USB_MODE_HOST_DMB), -1);
  plat_sysdev_refuse_request(0);
}

TEST_F(UsbTest, DmbHostModeRoundTrip) {
  ASSERT_EQ(usb_mode_set(USB_MODE_HOST_DMB), 1);
  EXPECT_EQ(usb_requests(), (words_t{"22:1", "28:0", "28:3", "16:3"}));
  EXPECT_EQ(usb_host_poll_timer(), 0u) << "only storage hosting polls";
  EXPECT_TRUE(plat_volume_mounted("/mnt/hdd")) << "the disk stays with the player";
  plat_sysdev_clear_log();
  EXPECT_EQ(usb_leave_mode(USB_MODE_HOST_DMB), 1);
  EXPECT_EQ(usb_requests(), (words_t{"28:4", "28:5"}));
  // Nothing has been recorded since the test began, so entering was silent too. Leaving host mode
  // 3, by contrast, calls kvnavi_refresh.
  EXPECT_TRUE(recorded().empty());
}
