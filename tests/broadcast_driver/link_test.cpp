// Register packets on the link, byte for byte, and the link's control requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "broadcast/driver/drv_dmb.hpp"
#include "broadcast/driver/pn3030.hpp"
#include "tuner_fixture.hpp"

using namespace tuner_test;

namespace {

// Picks the log entries of one kind out of the platform's link log, in the order they were logged.
// The tests use 'p' for packets written to a node (a is the node), 'q' for control requests (a is
// the request number, b its argument) and 'R' for register writes. The entries are copies, so they
// outlast a later plat_kvusb_clear_log().
std::vector<kvusb_log_entry_t> entries(char kind) {
  std::vector<kvusb_log_entry_t> out;
  for (auto& e : plat_kvusb_log())
    if (e.kind == kind) out.push_back(e);
  return out;
}

using bytes = std::vector<uint8_t>;

class LinkTest : public TunerTest {};

// Each case runs one driver call on a cleared log and expects its eight-byte setup packet on node
// 0, then exactly one request 13 to run it. The packets follow the USB setup layout with 16-bit
// fields low byte first: the burst's 180 bytes stand as 0xB4, 0x00. The chip address 0x68 is not
// part of them.
TEST_F(LinkTest, LinkModeTwoPackets) {
  struct {
    const char* what;
    std::function<void()> op;
    bytes packet;
    // The argument of request 13. It is 1 only for the byte read, whose packet also has the
    // device-to-host type 0xC0; the burst read goes out as 0x40 with 0, like a write.
    int exec_dir;
  } cases[] = {
      {"byte write", [] { PN3030_Byte_Write(0x68, 0x10, 0x4A); }, {0x40, 0xB6, 0x10, 0x00, 0x4A, 0x00, 0x00, 0x00}, 0},
      {"byte read", [] { uint8_t v; PN3030_Byte_Read(0x68, 0xA3, &v); }, {0xC0, 0xB7, 0xA3, 0x00, 0x00, 0x00, 0x01, 0x00}, 1},
      {"burst read", [] { uint8_t b[180]; PN3030_Burst_Read(0x68, 0x10, b, 180); }, {0x40, 0xB8, 0x10, 0x00, 0xB4, 0x00, 0x00, 0x00}, 0},
      {"stream start", [] { USB_TS_Mode_START(); }, {0x40, 0xB0, 0, 0, 0, 0, 0, 0}, 0},
      {"stream stop", [] { USB_TS_Mode_STOP(); }, {0x40, 0xB1, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (auto& c : cases) {
    plat_kvusb_clear_log();
    c.op();
    auto log = plat_kvusb_log();
    // Must stop the test here, because log[0] is read next; a packet and its request make at least
    // two entries.
    ASSERT_GE(log.size(), 2u) << c.what;
    EXPECT_EQ(log[0].kind, 'p') << c.what;
    EXPECT_EQ(log[0].a, 0) << c.what;
    EXPECT_EQ(log[0].bytes, c.packet) << c.what;
    auto q = entries('q');
    ASSERT_EQ(q.size(), 1u) << c.what;
    EXPECT_EQ(q[0].a, 13) << c.what;
    EXPECT_EQ(q[0].b, c.exec_dir) << c.what;
  }
}

// A setup packet that could not be written is not executed: request 13 would
// run the packet written before it again, and a burst would then read that
// transfer's bytes as its own. The byte read still ends its transfer but
// takes no byte. Each failure is written as its error line.
TEST_F(LinkTest, AFailedSetupPacketIsNotExecuted) {
  struct {
    const char* what;
    std::function<int()> op;
    // Requests 13 still expected without a tuner. The field write counts one because it starts
    // with a byte read, and that read's failure ends it before anything is written back.
    int execs;
    // The exact console text. The byte read prints 0x5a, the value v held before the call, which
    // shows the failed read left it alone; an empty string means the call fails silently.
    std::string line;
  } cases[] = {
      {"byte write", [] { return PN3030_Byte_Write(0x68, 0x10, 0x4A); }, 0, ""},
      {"byte read", [] { uint8_t v = 0x5A; return PN3030_Byte_Read(0x68, 0xA3, &v); }, 1,
       "err: PN3030_Byte_Read(0x68, 0xa3, 0x5a)\r\n"},
      {"field write", [] { return PN3030_Field_Write(0x68, 0x53, 0x80, 0x80); }, 1,
       "err: PN3030_Byte_Read(0x68, 0x53, 0x00)\r\nerr: PN3030_Field_Write(0x68, 0x53, 0x80 0x80)\r\n"},
      {"page select", [] { return PN3030_Reg_Page_Sel(2); }, 0, "err: PN3030_Reg_Page_Sel(0x02)\r\n"},
      {"burst read", [] { uint8_t b[180]; return PN3030_Burst_Read(0x68, 0x10, b, 180); }, 0,
       "err: PN3030_Burst_Read(0x68, 0x10, .., 0x00b4)\r\n"},
      {"stream start", [] { return USB_TS_Mode_START(); }, 0, "### USB_TS_Mode_START ###\r\nerr: USB_TS_Mode_START()\r\n"},
      {"stream stop", [] { return USB_TS_Mode_STOP(); }, 0, "### USB_TS_Mode_STOP ###\r\nerr: USB_TS_Mode_STOP()\r\n"},
  };
  plat_kvusb_set_plugged(false);
  for (auto& c : cases) {
    plat_kvusb_clear_log();
    testing::internal::CaptureStdout();
    int r = c.op();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(r, 0) << c.what;
    EXPECT_EQ(entries('q').size(), size_t(c.execs)) << c.what;
    EXPECT_EQ(out, c.line) << c.what;
  }
  plat_kvusb_set_plugged(true);
}

// A field write reads the register, changes the masked bits and writes it back: 0x13 with bit 0x80
// set becomes 0x93, and the low bits survive.
TEST_F(LinkTest, ByteReadAndFieldWrite) {
  PN3030_Reg_Page_Sel(0);
  PN3030_Byte_Write(0x68, 0x53, 0x13);
  EXPECT_EQ(PN3030_Field_Write(0x68, 0x53, 0x80, 0x80) >= 0, true);
  EXPECT_EQ(plat_kvusb_reg(0, 0x53), 0x93);
  uint8_t v = 0;
  EXPECT_EQ(PN3030_Byte_Read(0x68, 0x53, &v), 1);
  EXPECT_EQ(v, 0x93);
  EXPECT_EQ(PN3030_Byte_Read(0x68, 0x01, &v), 1);
  EXPECT_EQ(v, 0x68);
}

// Mode one sends five-byte packets to node 1: an operation byte, the chip address, the register
// and two more bytes. The burst length goes high byte first here, so 300 is 0x01, 0x2C, the
// reverse of mode two.
TEST_F(LinkTest, LinkModeOnePackets) {
  // The argument is not the mode's number: 0 selects link mode one and 1 selects mode two.
  drv_dmb_set_link_mode(0);
  plat_kvusb_clear_log();
  uint8_t buf[512];
  PN3030_Reg_Page_Sel(2);
  PN3030_Burst_Read(0x68, 0x10, buf, 300);
  uint8_t v = 0;
  PN3030_Byte_Read(0x68, 0x01, &v);
  EXPECT_EQ(v, 0x68);
  auto p = entries('p');
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].a, 1);
  EXPECT_EQ(p[0].bytes, (bytes{0x00, 0x68, 0x04, 0x02, 0x00}));
  EXPECT_EQ(p[1].bytes, (bytes{0x03, 0x68, 0x10, 0x01, 0x2C}));
  EXPECT_EQ(p[2].bytes, (bytes{0x01, 0x68, 0x01, 0xFF, 0xFF}));
  // A burst longer than the 512-byte block is cut to it.
  uint8_t big[600];
  // The fill pattern makes any byte written from index 512 on show up.
  std::memset(big, 0xEE, sizeof big);
  EXPECT_EQ(PN3030_Burst_Read(0x68, 0x10, big, 600), 0);
  EXPECT_EQ(big[512], 0xEE);
  EXPECT_EQ(big[599], 0xEE);
  drv_dmb_set_link_mode(1);
}

TEST_F(LinkTest, NoLinkModeTouchesNoNode) {
  // Here 0 means no link mode at all, unlike the 0 given to drv_dmb_set_link_mode. Each call must
  // then fail with -1 before it reaches a node, so the log stays empty.
  pn3030_set_link_mode(0);
  plat_kvusb_clear_log();
  uint8_t v = 0, b[4];
  EXPECT_EQ(PN3030_Byte_Write(0x68, 0x10, 1), -1);
  EXPECT_EQ(PN3030_Byte_Read(0x68, 0x10, &v), -1);
  EXPECT_EQ(PN3030_Burst_Read(0x68, 0x10, b, 4), -1);
  EXPECT_EQ(USB_TS_Mode_START(), -1);
  EXPECT_EQ(drv_dmb_read_ts(b, 4), -1);
  EXPECT_TRUE(plat_kvusb_log().empty());
  drv_dmb_set_link_mode(1);
}

// kvusb_tuner_present() has three answers: 1 for a tuner, 0 for none on an open link, and a
// negative value once the link is closed.
TEST_F(LinkTest, TunerPresenceFollowsThePlug) {
  EXPECT_EQ(kvusb_tuner_present(), 1);
  plat_kvusb_set_plugged(false);
  EXPECT_EQ(kvusb_tuner_present(), 0);
  uint8_t v = 0;
  EXPECT_LT(PN3030_Byte_Read(0x68, 0x01, &v), 0);
  EXPECT_LT(PN3030_Byte_Write(0x68, 0x04, 0), 0);
  plat_kvusb_set_plugged(true);
  EXPECT_EQ(kvusb_tuner_present(), 1);
  // Without host mode the port sees no tuner.
  kvusb_host_start(0);
  EXPECT_EQ(kvusb_tuner_present(), 0);
  kvusb_close();
  EXPECT_LT(kvusb_tuner_present(), 0);
}

TEST_F(LinkTest, CloseLeavesEveryDescriptorClosed) {
  for (int n = 0; n < KVUSB_NODES; ++n) EXPECT_GE(kvusb_descriptor(n), 0);
  EXPECT_EQ(kvusb_close(), 0);
  // A second close is harmless and also returns 0.
  EXPECT_EQ(kvusb_close(), 0);
  for (int n = 0; n < KVUSB_NODES; ++n) EXPECT_EQ(kvusb_descriptor(n), -1);
}

// A negative byte count moves no byte, a node that does not exist fails, and
// a negative delay returns at once.
TEST_F(LinkTest, NegativeCountsAndUnknownNodesDoNothing) {
  // The first byte is a marker that a read storing anything would overwrite.
  uint8_t buf[16] = {0x5A};
  kvusb_delay_ms(-5);
  plat_kvusb_clear_log();
  for (int node : {0, 1, 2}) {
    EXPECT_LE(kvusb_write(node, buf, -1), 0) << node;
    EXPECT_LE(kvusb_read(node, buf, -1), 0) << node;
  }
  EXPECT_LT(kvusb_write(3, buf, 5), 0);
  EXPECT_LT(kvusb_read(-1, buf, 5), 0);
  EXPECT_TRUE(entries('R').empty());
  EXPECT_EQ(buf[0], 0x5A);
}

// Argument 0 sends request 17 and 5 sends request 16, so a value other than 1 also switches the
// stream on.
TEST_F(LinkTest, StreamRequests) {
  plat_kvusb_clear_log();
  testing::internal::CaptureStdout();
  kvusb_enable_ts(0);
  kvusb_enable_ts(5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "### kvusb_enable_ts(0) ###\r\n### kvusb_enable_ts(5) ###\r\n");
  auto q = entries('q');
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].a, 17);
  EXPECT_EQ(q[0].b, 2);
  EXPECT_EQ(q[1].a, 16);
  EXPECT_EQ(q[1].b, 2);
}

TEST_F(LinkTest, HostModeRequests) {
  // Stops host mode before the log is cleared, so that only the start and stop below are counted.
  kvusb_host_start(0);
  plat_kvusb_clear_log();
  testing::internal::CaptureStdout();
  kvusb_host_start(1);
  kvusb_host_start(0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("CUC_OPEN = 0\r\n"), std::string::npos);
  EXPECT_NE(out.find("CUC_HOST_START = 0\r\n"), std::string::npos);
  auto q = entries('q');
  // The loop indexes four entries, so a different count has to end the test first.
  ASSERT_EQ(q.size(), 4u);
  const int want[4][2] = {{0, 40}, {4, 0}, {5, 0}, {1, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q[i].a, want[i][0]);
    EXPECT_EQ(q[i].b, want[i][1]);
  }
}

}  // namespace

#include <unistd.h>

#include "platform/key_script.hpp"

namespace {

// The line with an unknown value gives one error and no command, while the two good lines around
// it still parse.
TEST_F(LinkTest, KeyScriptPlugsAndUnplugsTheTuner) {
  std::vector<std::string> errors;
  auto cmds = plat_key_script_parse("device tuner off\ndevice tuner on\ndevice tuner maybe\n", &errors);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(cmds[0].control, "tuner");
  EXPECT_EQ(cmds[0].value, 0);
  EXPECT_TRUE(plat_device_control(cmds[0].control, cmds[0].value));
  EXPECT_EQ(kvusb_tuner_present(), 0);
  EXPECT_TRUE(plat_device_control(cmds[1].control, cmds[1].value));
  EXPECT_EQ(kvusb_tuner_present(), 1);
}

}  // namespace

namespace {

// Without the plug control the tuner is there while the device has a tuner folder.
TEST_F(LinkTest, TunerFolderDecidesThePlug) {
  std::string tmp = root() + "/../nofolder_" + std::to_string(getpid());
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  std::filesystem::create_directories(tmp, ec);
  // The folder is looked up at each query: creating it later changes the answer without setting
  // the root again.
  plat_set_device_root(tmp);
  EXPECT_EQ(kvusb_tuner_present(), 0);
  std::filesystem::create_directories(tmp + "/tuner", ec);
  EXPECT_EQ(kvusb_tuner_present(), 1);
  // An explicit unplug wins over the folder, which still exists here.
  plat_kvusb_set_plugged(false);
  EXPECT_EQ(kvusb_tuner_present(), 0);
  std::filesystem::remove_all(tmp, ec);
}

}  // namespace

TEST_F(LinkTest, ALabelTestTakesAFullPadRecord) {
  // A dynamic label record as long as the one-byte length register allows:
  // type 0x1001, then one 252-byte text piece.
  bytes record = {0x10, 0x01, 252};
  for (int i = 0; i < 252; ++i) record.push_back(static_cast<uint8_t>('a' + i % 26));
  plat_kvusb_set_pad(record);
  // The whole record is fetched into the test's buffer (the sanitizer sees
  // any byte written past it) and its label is printed.
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_get_dls(), 0);
  // The text runs through the alphabet repeatedly, so "abc" follows "z"; only the start of the
  // label is checked.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[abcdefghijklmnopqrstuvwxyzabc"), std::string::npos);
}
