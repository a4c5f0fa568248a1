// The receiver driver: tune, FIC decoding into service-found callbacks,
// service selection and the transport-stream output of the USB tuner.
#include "broadcast/driver/drv_dmb.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "broadcast/driver/fic_api.hpp"
#include "broadcast/driver/kvusb.hpp"
#include "broadcast/driver/pn3030.hpp"
#include "broadcast/driver/rf_tuner.hpp"

namespace {

constexpr int kBlock = 512;
constexpr int kStreamNode = 2;
constexpr int kReadAttempts = 10;
constexpr int kDrainReads = 1000;
constexpr int kTunerType = 1;
constexpr int kLinkLockDelayMs = 700;
using lock_t = std::lock_guard<std::recursive_mutex>;

struct driver_t {
  int tune_mode = 0;
  int (*wait_hook)() = nullptr;
  dmb_service_cb_t service_cb = nullptr;
  dmb_app_wait_cb_t app_wait = nullptr;
  uint8_t staging[kBlock] = {};
};

driver_t g_drv;
fic_ensemble_t g_ens;
fic_service_t g_svc[FIC_MAX_SERVICES];
// One reader at a time on the stream staging buffer (engine thread and pump).
std::mutex g_stream_lock;

int tuner_wait_callback() {
  if (!g_drv.app_wait) return 0;
  if (g_drv.tune_mode == 0) return g_drv.app_wait(4, 10);
  if (g_drv.tune_mode == 1) return g_drv.app_wait(2, 10);
  return 0;
}

// A tune before the application installed its wait callback goes on as if
// the callback had said so: the hook is still null then, and calling it
// would crash the engine thread.
int call_wait_hook() { return g_drv.wait_hook ? g_drv.wait_hook() : 0; }

// Preparation before the tuner is brought up; nothing to do on this tuner.
int prepare_tuner() { return 0; }

// Where a test build looks at the PAD buffers fetched by drv_dmb_get_dls.
void dump_pad(const uint8_t*, int) {}

void dmb_delay_ms(int ms) { kvusb_delay_ms(ms); }

int drv_dmb_init_tuner(int type, int freq_khz) {
  lock_t g(pn3030_link_lock());
  if (int r = prepare_tuner(); r < 0) return r;
  if (pn3030_check_interface() < 0) {
    std::printf("PN3030 Interface Error");
    return -1;
  }
  pn3030_control_bits(0, 1, 1, 1, 0);
  SET_PATH_DMB_STREAM2(0, 0);
  SET_PATH_DMB_MSC1(0, 0);
  std::puts("### INIT_TUNER ###\r");
  INIT_TUNER(type, static_cast<float>(static_cast<double>(freq_khz) / 1000.0));
  std::puts("### INIT_PN3030 ###\r");
  INIT_PN3030(type);
  pn3030_control_bits(0, 1, 1, 1, 0);
  int w = call_wait_hook();
  if (w > 0) return w;
  dmb_delay_ms(kLinkLockDelayMs);
  w = call_wait_hook();
  if (w > 0) return w;
  std::puts("### OFDM_LOCK_STAT ###\r");
  OFDM_LOCK_STAT();
  w = call_wait_hook();
  if (w > 0) return w;
  if (w < 0) {
    std::fputs("----- OFDM UNLOCK !!! -----\r", stdout);
    return -1;
  }
  return 0;
}

int drv_dmb_fic_setup() {
  lock_t g(pn3030_link_lock());
  std::puts("### FIC_INIT ###\r");
  std::memset(&g_ens, 0, sizeof g_ens);
  std::memset(g_svc, 0, sizeof g_svc);
  int r = FIC_FIRST_DEC(0, &g_ens, g_svc);
  if (r == -1) std::fputs("RF signal is Bad ?. FIC_FIRST_DEC failed.\r", stdout);
  if (r < 0) return r;
  std::puts("### SETUP_INTERRUPT ###\r");
  SETUP_INTERRUPT();
  return 0;
}

void describe(const fic_component_t& c) {
  switch (c.tmid) {
    case 0:
      std::printf("%s", c.ascty == 0 ? "foreground audio" : c.ascty == 1 ? "background audio"
                                                                          : "Not supported Multichannel Audio");
      break;
    case 1: {
      const char* t = nullptr;
      switch (c.dscty) {
        case 0: t = "Unspecified Data"; break;
        case 1: t = "Traffic Message Channel(TMC)"; break;
        case 2: t = "Emergency Warning(EWS)"; break;
        case 3: t = "Interactive Text Transmission System(ITTS)"; break;
        case 4: t = "Paging"; break;
        case 5: t = "Transparent Data Channel(TDC)"; break;
        case 24: t = "KDMB"; break;
        case 59: t = "Embedded IP"; break;
        case 60: t = "Multimedia Object Transfer(MOT)"; break;
        case 61: t = "Proprietary Service, no DSCTy signalled"; break;
        case 62: t = "Proprietary Service. DSCTy from the service-specific extension"; break;
        case 63: t = "DSCTy"; break;
        default: break;
      }
      if (t) std::printf("%s", t);
      break;
    }
    case 2: std::printf("FIDC, FIDCid %d", c.fidc_id); break;
    default: std::printf("Packet Data, SCid %d ---> Addr %d", c.scid, c.packet_addr); break;
  }
}

void drv_dmb_report_services() {
  uint32_t count = g_ens.count > FIC_MAX_SERVICES ? FIC_MAX_SERVICES : g_ens.count;
  std::printf("### number of service = %d ###\r\n", static_cast<int>(count));
  for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
    const fic_service_t& s = g_svc[i];
    std::fputs("\r\n--------------------------------------------------\r", stdout);
    // The label goes out as UTF-8 (what the channel table keeps and shows),
    // blank-padded to 16 characters, converted from its broadcast character
    // set. The 16 raw bytes would lose services and garble names: a UCS-2
    // label of Latin letters begins with a NUL byte, so it would arrive
    // empty and the scan would drop the service, and every EBU Latin letter
    // above 0x7F is no UTF-8, so the channel list would show '?' for it.
    std::string label = fic_label_padded(s.charset, s.label);
    for (int k = 0; k < s.ncomp && k < FIC_MAX_COMPONENTS; ++k) {
      const fic_component_t& c = s.comp[k];
      int subch = c.tmid == 2 ? 0 : c.subch;
      if (g_drv.service_cb)
        g_drv.service_cb(subch, c.tmid, c.tmid == 0 ? c.ascty : 0, (c.tmid == 1 || c.tmid == 2) ? c.dscty : 0,
                         c.tmid == 3 ? c.packet_addr : 0, label.c_str());
      describe(c);
    }
  }
  std::fputs("\r\n==================================================\r", stdout);
}

}  // namespace

void drv_dmb_set_wait_callback(dmb_app_wait_cb_t cb) {
  g_drv.app_wait = cb;
  g_drv.wait_hook = tuner_wait_callback;
}

int drv_dmb_tune(int freq_khz, int tune_mode) {
  lock_t g(pn3030_link_lock());
  g_drv.tune_mode = tune_mode;
  drv_dmb_enable_ts(0);
  return drv_dmb_init_tuner(kTunerType, freq_khz);
}

int drv_dmb_start_fic(dmb_service_cb_t cb) {
  lock_t g(pn3030_link_lock());
  g_drv.service_cb = cb;
  int r = drv_dmb_fic_setup();
  if (r < 0) return r;
  drv_dmb_report_services();
  return 0;
}

int drv_dmb_select_service(int kind, int subch, uint16_t packet_addr) {
  lock_t g(pn3030_link_lock());
  switch (kind) {
    case 1: case 3: return SET_PATH_DAB_AUDIO(subch);
    case 2: return SET_PATH_DMB_MSC1(subch, 1);
    case 4: return SET_PATH_PACKET1(subch, packet_addr);
    default: return -1;
  }
}

int drv_dmb_enable_ts(int on) {
  lock_t g(pn3030_link_lock());
  std::printf("### drv_dmb_enable_ts(%d) ###\r\n", on);
  int r;
  if (!on) {
    if ((r = USB_TS_Mode_STOP()) < 0) return r;
    kvusb_enable_ts(0);
    uint8_t drop[kBlock];
    for (int i = 0; i < kDrainReads; ++i) drv_dmb_read_ts(drop, kBlock);
    return 0;
  }
  if ((r = USB_TS_Mode_START()) < 0) return r;
  if ((r = INT_INIT_DMB()) < 0) return r;
  std::printf("--- INT_INIT_DMB() = %d ---\r\n", r);
  kvusb_enable_ts(on);
  return 0;
}

void drv_dmb_restart_ts() {
  lock_t g(pn3030_link_lock());
  kvusb_request(KVUSB_REQ_TS_RESTART, 0);
  drv_dmb_enable_ts(1);
}

int drv_dmb_read_ts(void* buf, int len) {
  uint16_t mode = pn3030_link_mode();
  if (mode == 1) {
    // Stream and burst data share the stream node: one user at a time.
    lock_t g(pn3030_link_lock());
    // Whole blocks straight into the buffer, the last one too: the caller
    // gives room up to the next multiple of 512 above the length.
    auto* out = static_cast<uint8_t*>(buf);
    int off = 0;
    while (off < len) {
      int r = kvusb_read(kStreamNode, out + off, kBlock);
      if (r < 0) return r;
      off += kBlock;
    }
    return off;
  }
  if (mode != 2) return -1;
  std::lock_guard<std::mutex> g(g_stream_lock);
  for (int i = 0; i < kReadAttempts; ++i) {
    if (kvusb_read(kStreamNode, g_drv.staging, kBlock) != kBlock) continue;
    std::memcpy(buf, g_drv.staging, kBlock);
    pn3030_ts_fill = 0;
    return kBlock;
  }
  return 0;
}

int drv_dmb_get_signal_status(int* rssi, int* snr) {
  lock_t g(pn3030_link_lock());
  std::fputs("--------- drv_dmb_get_signal_status --------\r", stdout);
  uint8_t agc = 0, coarse = 0, time = 0, ofdm = 0;
  int r = ALL_LOCK_STAT(&agc, &coarse, &time, &ofdm);
  if (r < 0) return r;
  std::printf("### ALL_LOCK_STAT: AGC=%d Coarse=%d Time=%d OFDM=%d ###\r\n", agc, coarse, time, ofdm);
  float dbm = 0;
  int percent = 0;
  pn3030_rf_level(kTunerType, &dbm, &percent);
  int rv = static_cast<int>(dbm * -100.0);
  std::printf("RSSI = %.2f dBm\r\n", -rv / 100.0);
  uint8_t sync = 0, flag3 = 0;
  int stat = 0, n = 0, snr3 = 0;
  float snr_db = 0;
  r = OFDM_STAT(&sync, &stat, &flag3, &n, &snr3, &snr_db);
  std::printf("--- OFDM_STAT() = %d ---\r\n", r);
  if (r < 0) return r;
  int sv = static_cast<int>(snr_db * 100.0);
  std::printf("SNR = %.2f dB\r\n", sv / 100.0);
  if (rssi) *rssi = rv;
  if (snr) *snr = sv;
  return 0;
}

int drv_dmb_set_link_mode(int mode) {
  pn3030_set_link_mode(mode ? 2 : 1);
  return 0;
}

int drv_dmb_start_dmb_service(int subch) {
  drv_dmb_select_service(2, subch, 0);
  kvusb_request(KVUSB_REQ_TS_RESTART, 0);
  drv_dmb_enable_ts(1);
  return 0;
}

int drv_dmb_test_read() {
  uint8_t b[kBlock];
  return drv_dmb_read_ts(b, kBlock) < 0 ? -1 : kBlock;
}

int drv_dmb_find_component(int subch, int* tmid, int* ascty, int* dscty, int* packet_addr) {
  for (uint32_t i = 0; i < g_ens.count && i < FIC_MAX_SERVICES; ++i)
    for (int k = 0; k < g_svc[i].ncomp && k < FIC_MAX_COMPONENTS; ++k) {
      const fic_component_t& c = g_svc[i].comp[k];
      if (c.subch != subch) continue;
      *tmid = c.tmid;
      *ascty = c.ascty;
      *dscty = c.dscty;
      *packet_addr = c.packet_addr;
      return 1;
    }
  return -1;
}

int drv_dmb_get_dls() {
  lock_t g(pn3030_link_lock());
  constexpr int kPadBytes = 198;
  constexpr uint16_t kDlsRecord = 0x1001;
  pn3030_control_bits(0, 0, 0, 1, 0);
  pn3030_pad_buffer_on();
  for (int i = 0; i < 200; ++i) {
    // The fetch brings as many bytes as the demodulator's one-byte length
    // register says, up to 255: the buffer holds them all, past the 198 the
    // test looks at.
    uint8_t buf[256];
    std::memset(buf, 0xFF, kPadBytes);
    int len = 0;
    int got = GET_PAD(buf, &len);
    std::printf("##### GET_PAD len=%d #####\r\n", kPadBytes);
    dump_pad(buf, kPadBytes);
    if (got != 1) continue;
    // A dynamic label record: type 0x1001, then segments of a length byte and
    // the text, up to a zero length.
    if (len >= 3 && (buf[0] << 8 | buf[1]) == kDlsRecord) {
      char text[kPadBytes];
      int out = 0, p = 2;
      int lim = len < kPadBytes ? len : kPadBytes;
      while (p < lim && buf[p] != 0) {
        int n = buf[p++];
        for (int k = 0; k < n && p < lim && out < kPadBytes - 1; ++k) text[out++] = static_cast<char>(buf[p++]);
      }
      text[out] = 0;
      std::printf("[%s]\r\n", text);
      return 0;
    }
  }
  std::fputs("* No DLS SERVICE *\r", stdout);
  return 0;
}

int drv_dmb_spare1() { return 0; }
int drv_dmb_spare2() { return 0; }

// Decoded records of the last FIC decoding (tests, the application's display).
const fic_ensemble_t* drv_dmb_ensemble() { return &g_ens; }
const fic_service_t* drv_dmb_services() { return g_svc; }
