// The selected component's sub-channel streams in 512-byte blocks equal to the
// generator's bytes; the stream stops at once when switched off or unplugged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "broadcast/driver/pn3030.hpp"
#include "tests/support/shell.hpp"
#include "tuner_fixture.hpp"
#include "tests/support/wait_until.hpp"

using namespace tuner_test;

namespace {

class StreamTest : public TunerTest {
 protected:
  // Reads blocks until n arrived (at most 4n attempts of ten reads each).
  std::vector<uint8_t> read_blocks(int n) {
    std::vector<uint8_t> out;
    uint8_t b[512];
    for (int tries = 0; tries < 4 * n && static_cast<int>(out.size()) < 512 * n; ++tries) {
      int r = drv_dmb_read_ts(b, 512);
      EXPECT_TRUE(r == 0 || r == 512);
      if (r == 512) out.insert(out.end(), b, b + 512);
    }
    return out;
  }
};

TEST_F(StreamTest, ComponentsStreamTheirSubchannels) {
  struct { int kind, subch; uint16_t addr; const char* file; int blocks; } cases[] = {
      {2, 2, 0, "subch_2.bin", 40},  // DMB TV, 384 kbit/s
      {1, 1, 0, "subch_1.bin", 12},  // DAB audio, 128 kbit/s
      {4, 3, 5, "subch_3.bin", 4},   // packet data, 32 kbit/s
  };
  for (auto& c : cases) {
    ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
    ASSERT_GE(drv_dmb_select_service(c.kind, c.subch, c.addr), 0);
    drv_dmb_restart_ts();
    auto got = read_blocks(c.blocks);
    ASSERT_EQ(got.size(), 512u * static_cast<size_t>(c.blocks)) << c.file;
    auto want = read_bytes(dir("a") / c.file);
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i % want.size()]) << c.file << " byte " << i;
  }
}

TEST_F(StreamTest, OffAndUnplugEndReadsAtOnce) {
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  drv_dmb_select_service(2, 2, 0);
  drv_dmb_restart_ts();
  ASSERT_EQ(read_blocks(2).size(), 1024u);
  // Switching off drains: the thousand reads of the drain come back at once.
  EXPECT_EQ(drv_dmb_enable_ts(0), 0);
  uint8_t b[512];
  EXPECT_EQ(drv_dmb_read_ts(b, 512), 0);

  drv_dmb_restart_ts();
  ASSERT_EQ(read_blocks(1).size(), 512u);
  // A reader blocked in the pump thread is released by an unplug.
  std::atomic<int> last{1};
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    uint8_t buf[512];
    while (!stop) last = drv_dmb_read_ts(buf, 512);
  });
  plat_kvusb_set_plugged(false);
  EXPECT_TRUE(test_wait::until([&] { return last.load() == 0; }));
  stop = true;
  pump.join();
  EXPECT_EQ(last.load(), 0);
  EXPECT_EQ(drv_dmb_read_ts(b, 512), 0);
}

TEST_F(StreamTest, LostSignalGivesNoBlocks) {
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  drv_dmb_select_service(1, 1, 0);
  drv_dmb_restart_ts();
  ASSERT_EQ(read_blocks(1).size(), 512u);
  plat_kvusb_set_signal(181280, false);
  uint8_t b[512];
  EXPECT_EQ(drv_dmb_read_ts(b, 512), 0);
  int rssi = 0, snr = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_get_signal_status(&rssi, &snr), -1);
  testing::internal::GetCapturedStdout();
  plat_kvusb_set_signal(0, true);
}

TEST_F(StreamTest, LinkModeOneReadsWholeBlocksUpToTheLength) {
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  drv_dmb_select_service(2, 2, 0);
  drv_dmb_restart_ts();
  ASSERT_EQ(read_blocks(1).size(), 512u);
  drv_dmb_set_link_mode(0);
  // Whole blocks up to the first multiple of 512 not below the length: the
  // result is where the last one ends, and nothing is written behind it.
  std::vector<uint8_t> buf(1024 + 16, 0xEE);
  EXPECT_EQ(drv_dmb_read_ts(buf.data(), 1000), 1024);
  for (size_t i = 1024; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
  EXPECT_EQ(drv_dmb_read_ts(buf.data(), 1024), 1024);
  drv_dmb_set_link_mode(1);
}

TEST_F(StreamTest, SyncLossRunsOneSoftResetOnTheFifth) {
  pn3030_reset_state();
  plat_kvusb_set_signal(0, false);
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  testing::internal::CaptureStdout();
  uint8_t a, c;
  int s1, n, s3;
  float db;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(OFDM_STAT(&a, &s1, &c, &n, &s3, &db), -1);
  std::string out = testing::internal::GetCapturedStdout();
  size_t first = out.find("##### SOFT_RESET #####\r\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("SOFT_RESET", first + 16), std::string::npos);
  EXPECT_EQ(db, 0.0f);
  plat_kvusb_set_signal(0, true);
}

// The scan's tune in one thread and the status poll in another share the link.
TEST_F(StreamTest, TuneAndStatusFromTwoThreads) {
  std::atomic<bool> stop{false};
  std::thread poll([&] {
    while (!stop) {
      int r = 0, s = 0;
      drv_dmb_get_signal_status(&r, &s);
      kvusb_tuner_present();
    }
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_tune(205280, 0), 0);
  EXPECT_EQ(drv_dmb_start_fic(collect), 0);
  stop = true;
  poll.join();
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(plat_kvusb_tuned_khz(), 205280, 2);
  EXPECT_EQ(found().size(), 4u);
}

}  // namespace

namespace {

// The tuner pulled out while the FIC is decoded: an error, no hang.
TEST_F(StreamTest, UnplugDuringFicDecoding) {
  ASSERT_EQ(drv_dmb_tune(181280, 0), 0);
  std::thread unplug([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    plat_kvusb_set_plugged(false);
  });
  testing::internal::CaptureStdout();
  int r = drv_dmb_start_fic(collect);
  testing::internal::GetCapturedStdout();
  unplug.join();
  // Either the decoding finished before the unplug or it failed with an error.
  if (r != 0) {
    EXPECT_LT(r, 0);
  }
  EXPECT_EQ(drv_dmb_tune(181280, 0), -1);
}

// An ensemble whose lock drops after a while (its ensemble.txt says so).
TEST_F(StreamTest, ScriptedSignalLoss) {
  device_with("a", "signal_loss 1600 0\n");
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  drv_dmb_select_service(2, 2, 0);
  drv_dmb_restart_ts();
  ASSERT_EQ(read_blocks(2).size(), 1024u);
  // The blocks stop once the lock drops, 1.6 s after it came.
  uint8_t b[512];
  EXPECT_TRUE(test_wait::until([&] { return drv_dmb_read_ts(b, 512) == 0; }));
  EXPECT_EQ(drv_dmb_read_ts(b, 512), 0);
  int rssi = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_get_signal_status(&rssi, nullptr), -1);
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// A sub-channel whose file is a transport stream written by ffmpeg plays in
// a loop; every pass moves its time stamps on by the file's playing time, so
// what the receiver delivers (and a recording keeps) runs on in time as a
// broadcast does. Checked by ffprobe on two and a half passes of the stream.
TEST_F(StreamTest, LoopedTransportStreamKeepsItsTimeRunning) {
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "needs ffmpeg";
  const std::string own = device_with("a", "");
  const std::string ts = own + "/tuner/a/looped.ts";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 1 -c:v mpeg2video "
                         "-g 5 -bf 2 -f mpegts '" + ts + "'")
                            .c_str()),
            0);
  const auto size = std::filesystem::file_size(ts);
  ASSERT_EQ(size % 188, 0u);
  // Paced so that one pass lasts 1.25 s, longer than the 1 s the pictures span.
  const int kbps = static_cast<int>(size * 8 / 1250);
  std::ofstream(own + "/tuner/a/ensemble.txt", std::ios::app) << "subchannel 2 " << kbps << " looped.ts\n";
  ASSERT_EQ(drv_dmb_tune(181280, 1), 0);
  ASSERT_GE(drv_dmb_select_service(2, 2, 0), 0);
  drv_dmb_restart_ts();
  const int blocks = static_cast<int>(size * 5 / 2 / 512);
  auto got = read_blocks(blocks);
  ASSERT_EQ(got.size(), 512u * static_cast<size_t>(blocks));
  got.resize(got.size() / 188 * 188);
  const std::string out = own + "/delivered.ts";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(got.data()), static_cast<std::streamsize>(got.size()));
  const std::string dts = test_shell::capture("ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 '" +
                                              out + "'");
  std::vector<long> stamps;
  for (size_t at = 0; at < dts.size();) {
    size_t end = dts.find('\n', at);
    if (end == std::string::npos) end = dts.size();
    const std::string line = dts.substr(at, end - at);
    if (!line.empty() && line != "N/A") stamps.push_back(std::atol(line.c_str()));
    at = end + 1;
  }
  ASSERT_GT(stamps.size(), 30u) << "two and a half passes of 15 pictures";
  for (size_t i = 1; i < stamps.size(); ++i) ASSERT_GT(stamps[i], stamps[i - 1]) << "picture " << i;
  EXPECT_GT(stamps.back() - stamps.front(), 2 * 90000) << "the time ran on over the passes";
}

}  // namespace
