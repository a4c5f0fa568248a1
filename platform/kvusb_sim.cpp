#include "platform/kvusb_sim.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/path_map.hpp"
#include "platform/plat_dev.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using ms_t = std::chrono::milliseconds;

constexpr size_t kLogMax = 200000;
constexpr int kPages = 17;
constexpr int kFibs = 12;
constexpr int kFibBytes = 32;  // 30 data bytes and the CRC
constexpr int kFibData = 30;
constexpr int kFrameBytes = kFibs * kFibBytes;
constexpr auto kFicPeriod = ms_t(96);
constexpr auto kLockDelay = ms_t(150);
constexpr auto kMaxBlockWait = ms_t(10);
constexpr auto kMaxBacklog = std::chrono::seconds(4);
constexpr int kBlock = 512;
constexpr int kTunerAddr = 0x61;
constexpr int kLockWindowKhz = 100;

// Control requests and vendor requests the nodes understand.
enum : int {
  REQ_OPEN = 0, REQ_CLOSE = 1, REQ_DEVICE_START = 2, REQ_DEVICE_STOP = 3, REQ_HOST_START = 4,
  REQ_HOST_STOP = 5, REQ_STATUS = 8, REQ_CTRL_EXEC = 13, REQ_TS_RESTART = 15, REQ_TS_ON = 16,
  REQ_TS_OFF = 17,
};
enum : uint8_t { VREQ_TS_START = 0xB0, VREQ_TS_STOP = 0xB1, VREQ_WRITE = 0xB6, VREQ_READ = 0xB7, VREQ_BURST = 0xB8 };
enum : uint8_t { CMD_WRITE = 0x00, CMD_READ = 0x01, CMD_BURST = 0x03, CMD_TS_START = 0x04, CMD_TS_STOP = 0x05 };

// Where a time stamp sits in a sub-channel's transport stream: the byte of
// the field and its form.
enum class stamp_form : uint8_t { pcr, pes, sl_cts };
struct stamp_at_t {
  size_t offset;
  stamp_form form;
};

struct subch_t {
  int kbps = 0;
  std::vector<uint8_t> data;
  // A transport stream's time stamps (PCR, PES PTS/DTS, SL composition
  // stamps): the file plays in a loop, and every pass moves them on by the
  // file's playing time, so that the stream's time runs on as a broadcast's
  // does instead of jumping back at each new pass.
  std::vector<stamp_at_t> stamps;
  uint64_t period_90k = 0;
};

struct ensemble_t {
  std::string dir;
  int khz = 0;
  bool signal = true;
  int snr_n = 100;
  int agc = 500;
  int lna = 10;
  int gain = 400;
  int stat = 0;
  int loss_after_ms = -1;
  int loss_for_ms = 0;
  std::vector<uint8_t> fic;  // whole frames of 12 FIBs with their CRCs
  std::map<int, uint16_t> fic_errors;
  std::map<int, subch_t> subch;
};

uint16_t fib_crc(const uint8_t* p, int n) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

// The bytes of a regular file (none for a folder or a missing file: reading a
// folder through a stream buffer throws).
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr size_t kTsPacket = 188;
constexpr uint64_t kStampWrap = uint64_t{1} << 33;

uint64_t get_bits(const uint8_t* p, int bit, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
  return v;
}

void put_bits(uint8_t* p, int bit, int n, uint64_t v) {
  for (int i = n - 1; i >= 0; --i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((v >> i) & 1u) p[bit / 8] |= mask;
    else p[bit / 8] = static_cast<uint8_t>(p[bit / 8] & ~mask);
  }
}

// The 33-bit stamp of a field, by its form.
uint64_t stamp_get(const uint8_t* p, stamp_form f) {
  switch (f) {
    case stamp_form::pcr: return get_bits(p, 0, 33);
    case stamp_form::sl_cts: return get_bits(p, 5, 33);
    case stamp_form::pes: break;
  }
  return get_bits(p, 4, 3) << 30 | get_bits(p, 8, 15) << 15 | get_bits(p, 24, 15);
}

void stamp_put(uint8_t* p, stamp_form f, uint64_t v) {
  v %= kStampWrap;
  switch (f) {
    case stamp_form::pcr: put_bits(p, 0, 33, v); return;
    case stamp_form::sl_cts: put_bits(p, 5, 33, v); return;
    case stamp_form::pes: break;
  }
  put_bits(p, 4, 3, v >> 30);
  put_bits(p, 8, 15, v >> 15);
  put_bits(p, 24, 15, v);
}

// Finds the time stamps of a sub-channel that holds a transport stream of
// 188-byte packets; other sub-channels (DAB audio) have none.
void find_stamps(subch_t* sc) {
  const auto& d = sc->data;
  sc->stamps.clear();
  if (d.empty() || d.size() % kTsPacket != 0 || sc->kbps <= 0) return;
  for (size_t at = 0; at < d.size(); at += kTsPacket)
    if (d[at] != 0x47) return;
  for (size_t at = 0; at < d.size(); at += kTsPacket) {
    const uint8_t* pk = d.data() + at;
    size_t payload = 4;
    if (pk[3] & 0x20) {  // adaptation field
      const size_t len = pk[4];
      if (len >= 7 && (pk[5] & 0x10)) sc->stamps.push_back({at + 6, stamp_form::pcr});
      payload = 5 + len;
    }
    if (!(pk[1] & 0x40) || !(pk[3] & 0x10) || payload + 14 > kTsPacket) continue;
    const uint8_t* pes = pk + payload;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
    const int flags = pes[7] >> 6;
    if (flags < 2) continue;
    sc->stamps.push_back({at + payload + 9, stamp_form::pes});
    if (flags == 3 && payload + 19 <= kTsPacket) sc->stamps.push_back({at + payload + 14, stamp_form::pes});
    // An SL-packetised stream (ISO/IEC 14496-1) whose access unit starts
    // here with a composition stamp and no decoding stamp.
    const size_t sl = payload + 9 + pes[8];
    if (pes[3] == 0xFA && sl + 5 <= kTsPacket) {
      const uint8_t h = pk[sl];
      if ((h & 0x80) && !(h & 0x10) && (h & 0x08)) sc->stamps.push_back({at + sl, stamp_form::sl_cts});
    }
  }
  // The file's playing time at its bit rate, in 90 kHz ticks.
  sc->period_90k = static_cast<uint64_t>(d.size()) * 8u * 90u / static_cast<uint64_t>(sc->kbps);
}

// The sub-channel's bytes for a pass of its loop: the file, its stamps moved on.
void stamps_for_pass(const subch_t& sc, uint64_t pass, std::vector<uint8_t>* out) {
  *out = sc.data;
  if (pass == 0) return;
  for (const stamp_at_t& st : sc.stamps) {
    uint8_t* p = out->data() + st.offset;
    stamp_put(p, st.form, stamp_get(p, st.form) + pass * sc.period_90k);
  }
}

// The words of a setting after its key, each read whole and nothing left
// over ("12abc" or a missing value is not a number).
template <class... T>
bool read_values(std::istringstream& ls, T&... v) {
  if (!((ls >> v) && ...)) return false;
  ls >> std::ws;
  return ls.eof();
}

// A setting's file: readable, not empty.
bool read_named_file(const std::filesystem::path& dir, const std::string& name, std::vector<uint8_t>* out) {
  *out = read_file(dir / name);
  return !out->empty();
}

// An ensemble description is a few dozen short lines: anything much larger
// is not one, and is not read whole.
constexpr std::uintmax_t kMaxDescriptionBytes = 64 * 1024;

// Reads DIR/ensemble.txt. An ensemble the tuner cannot use as a whole (an
// unreadable or oversized file, a line it does not know, a value that is no
// number, a named file that is missing or empty, no frequency, no whole FIC
// frame) is refused as a missing one is: nothing is received there.
bool parse_ensemble(const std::filesystem::path& dir, ensemble_t* e) {
  const std::filesystem::path txt = dir / "ensemble.txt";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(txt, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(txt, ec);
  if (ec || size > kMaxDescriptionBytes) return false;
  std::ifstream in(txt, std::ios::binary);
  if (!in) return false;
  e->dir = dir.string();
  std::string line;
  while (std::getline(in, line)) {
    if (line.find('\0') != std::string::npos) return false;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    std::string key;
    if (!(ls >> key)) continue;
    bool ok = false;
    if (key == "frequency") ok = read_values(ls, e->khz);
    else if (key == "signal") {
      std::string v;
      ok = read_values(ls, v) && (v == "on" || v == "off");
      e->signal = v != "off";
    } else if (key == "snr") ok = read_values(ls, e->snr_n);
    else if (key == "agc") ok = read_values(ls, e->agc);
    else if (key == "lna") ok = read_values(ls, e->lna);
    else if (key == "gain") ok = read_values(ls, e->gain);
    else if (key == "stat") ok = read_values(ls, e->stat);
    else if (key == "signal_loss") ok = read_values(ls, e->loss_after_ms, e->loss_for_ms);
    else if (key == "fic") {
      std::string f;
      ok = read_values(ls, f) && read_named_file(dir, f, &e->fic);
      e->fic.resize(e->fic.size() / kFrameBytes * kFrameBytes);
      ok = ok && !e->fic.empty();
    } else if (key == "fic_error") {
      int frame = 0;
      std::string mask;
      ok = read_values(ls, frame, mask);
      if (ok) {
        errno = 0;
        char* end = nullptr;
        const unsigned long m = std::strtoul(mask.c_str(), &end, 0);
        ok = errno == 0 && end && *end == 0 && m <= 0xFFFF && frame >= 0;
        e->fic_errors[frame] = static_cast<uint16_t>(m);
      }
    } else if (key == "subchannel") {
      int id = -1, kbps = 0;
      std::string f;
      ok = read_values(ls, id, kbps, f) && id >= 0 && id <= 63 && kbps > 0;
      if (ok) {
        e->subch[id].kbps = kbps;
        ok = read_named_file(dir, f, &e->subch[id].data);
        find_stamps(&e->subch[id]);
      }
    }
    if (!ok) return false;
  }
  if (in.bad()) return false;
  return e->khz > 0 && !e->fic.empty();
}

std::vector<ensemble_t> load_ensembles() {
  std::vector<ensemble_t> out;
  std::error_code ec;
  std::filesystem::path root = plat_device_root() + "/tuner";
  std::vector<std::filesystem::path> dirs;
  for (auto& d : std::filesystem::directory_iterator(root, ec))
    if (d.is_directory(ec)) dirs.push_back(d.path());
  std::sort(dirs.begin(), dirs.end());
  for (auto& d : dirs) {
    ensemble_t e;
    if (parse_ensemble(d, &e)) out.push_back(std::move(e));
  }
  return out;
}

bool tuner_folder_exists() {
  std::error_code ec;
  return std::filesystem::is_directory(plat_device_root() + "/tuner", ec);
}

struct chip_t {
  std::mutex lock;
  std::condition_variable stream_cv;
  std::vector<kvusb_log_entry_t> log;
  bool plugged = false;
  bool plug_forced = false;  // set by the plug control; else the tuner folder decides
  bool host = false;

  // Demodulator.
  uint8_t regs[kPages][256] = {};
  uint8_t global[256] = {};  // registers 0x01, 0x04, 0x05, 0x0E, 0x0F are the same in every page
  int page = 0;
  bool released = false;  // page 0 register 0x10 = 0xCB after a hold
  clock_type::time_point release_t{};
  // RF tuner.
  uint8_t tuner[256] = {};
  int tuned_khz = 0;
  int tracking = 8;  // band tracking settled

  // Ensembles and the one the tuner is on.
  std::vector<ensemble_t> ensembles;
  int ens = -1;
  std::map<int, bool> signal_override;  // khz (0 all) -> on

  // FIC.
  long fic_acked = -1;  // frame index (since lock) last acknowledged
  long fic_ready = -1;  // frame index the ports hold
  int fic_delivered = 0;
  int port_pos[kPages] = {};
  uint16_t extra_mask = 0;
  int extra_frames = 0;
  uint16_t cur_mask = 0;
  // A PAD record waiting in the demodulator's PAD buffer (tests).
  std::vector<uint8_t> pad;
  size_t pad_pos = 0;

  // Link.
  uint8_t setup[8] = {};
  bool have_setup = false;
  uint8_t node0_byte = 0;
  std::vector<uint8_t> pending1, pending2;  // data waiting on nodes 1 and 2

  // Stream.
  bool usb_ts = false;   // vendor request / command: chip output to USB on
  bool node_ts = false;  // request 16 with 2
  clock_type::time_point ts_t0{};
  uint64_t ts_delivered = 0;  // bytes handed out since the stream went on
  uint64_t ts_pos = 0;
  int ts_subch = -1;
  // The bytes of the current pass of a looping transport stream.
  std::vector<uint8_t> ts_pass_data;
  uint64_t ts_pass = 0;
  const subch_t* ts_pass_of = nullptr;
  uint64_t generation = 0;  // bumped when the stream stops or the tuner goes
};

chip_t& chip() {
  static chip_t* c = new chip_t;  // never destroyed: exit handlers may still read
  return *c;
}

void log_add(chip_t& c, kvusb_log_entry_t e) {
  if (c.log.size() < kLogMax) c.log.push_back(std::move(e));
}

void stop_stream(chip_t& c);

void apply_plug(chip_t& c, bool plugged) {
  if (c.plugged == plugged) return;
  c.plugged = plugged;
  if (!plugged) {
    // A tuner plugged in again starts from power-on.
    c.released = false;
    c.usb_ts = false;
    c.pending1.clear();
    c.pending2.clear();
    stop_stream(c);
  }
}

// Without a plug control the tuner is attached while DEVICE_ROOT/tuner exists.
void ensure_plug_state(chip_t& c) {
  if (!c.plug_forced) apply_plug(c, tuner_folder_exists());
}

const ensemble_t* current_ensemble(chip_t& c) {
  if (c.ens < 0 || c.ens >= static_cast<int>(c.ensembles.size())) return nullptr;
  return &c.ensembles[c.ens];
}

bool signal_on(chip_t& c, const ensemble_t& e) {
  for (auto& [khz, on] : c.signal_override)
    if (khz == 0 || std::abs(khz - e.khz) <= kLockWindowKhz) return on;
  return e.signal;
}

// Time since lock was acquired, or negative while unlocked.
long locked_ms(chip_t& c, clock_type::time_point now) {
  const ensemble_t* e = current_ensemble(c);
  if (!c.plugged || !c.released || !e || !signal_on(c, *e)) return -1;
  auto since = std::chrono::duration_cast<ms_t>(now - c.release_t - kLockDelay).count();
  if (since < 0) return -1;
  if (e->loss_after_ms >= 0 && since >= e->loss_after_ms &&
      (e->loss_for_ms == 0 || since < e->loss_after_ms + e->loss_for_ms))
    return -1;
  return since;
}

bool is_locked(chip_t& c) { return locked_ms(c, clock_type::now()) >= 0; }

// Frequency in kHz from the PLL bytes at tuner registers 0x82-0x88.
int pll_khz(const uint8_t* t) {
  static const int mult[4] = {8, 4, 2, 1};
  int p2 = (t[0x82] >> 4) & 3;
  unsigned n = t[0x84] | ((t[0x85] & 3u) << 8);
  unsigned f = t[0x86] | (t[0x87] << 8) | ((t[0x88] & 0xFu) << 16);
  double vco = (n + f / 1048576.0) * 16.384;
  double mhz = vco / mult[p2] - 0.85;
  return static_cast<int>(std::lround(mhz * 1000.0));
}

void retune(chip_t& c) {
  c.tuned_khz = pll_khz(c.tuner);
  c.ensembles = load_ensembles();
  c.ens = -1;
  for (size_t i = 0; i < c.ensembles.size(); ++i)
    if (std::abs(c.ensembles[i].khz - c.tuned_khz) <= kLockWindowKhz) c.ens = static_cast<int>(i);
  c.fic_acked = c.fic_ready = -1;
  c.fic_delivered = 0;
}

void stop_stream(chip_t& c) {
  c.node_ts = false;
  c.ts_subch = -1;
  ++c.generation;
  c.stream_cv.notify_all();
}

// RF tuner registers that read live values.
uint8_t tuner_read(chip_t& c, int reg) {
  const ensemble_t* e = current_ensemble(c);
  int lna = e ? e->lna : 31, gain = e ? e->gain : 0x1FF;
  switch (reg) {
    case 0x6E: return static_cast<uint8_t>(lna & 0x1F);
    case 0x70: return static_cast<uint8_t>(c.tracking << 4);
    case 0x71: return static_cast<uint8_t>(gain & 0xFF);
    case 0x72: return static_cast<uint8_t>(gain >> 8);
    case 0x68: return 0x70;
    default: return c.tuner[reg & 0xFF];
  }
}

void i2c_start(chip_t& c, uint8_t cmd) {
  uint8_t* p2 = c.regs[2];
  int dev = p2[0x13];
  if (cmd == 0x11) {  // write: first tuner register in 0x90, data from 0x91
    int n = p2[0x19] - 1;
    int reg = p2[0x90];
    bool pll = false;
    for (int i = 0; i < n && 0x91 + i < 256; ++i) {
      int r = (reg + i) & 0xFF;
      if (dev == kTunerAddr) c.tuner[r] = p2[0x91 + i];
      log_add(c, {'I', dev, r, p2[0x91 + i], {}});
      if (r >= 0x82 && r <= 0x88) pll = true;
    }
    if (dev == kTunerAddr && pll) retune(c);
  } else if (cmd == 0x35) {  // read: count bytes from tuner register 0x14 into 0x90
    int n = p2[0x19];
    int reg = p2[0x14];
    for (int i = 0; i < n && 0x90 + i < 256; ++i)
      p2[0x90 + i] = dev == kTunerAddr ? tuner_read(c, (reg + i) & 0xFF) : 0xFF;
  }
}

bool is_global(int reg) { return reg == 0x01 || reg == 0x04 || reg == 0x05 || reg == 0x0E || reg == 0x0F; }

// The frame the FIC ports hold: the latest complete frame since lock, unless it was acknowledged.
void fic_update(chip_t& c, clock_type::time_point now) {
  long since = locked_ms(c, now);
  const ensemble_t* e = current_ensemble(c);
  if (since < 0 || !e || e->fic.empty()) return;
  long done = since / static_cast<long>(kFicPeriod.count()) - 1;
  if (done <= c.fic_acked || done == c.fic_ready) return;
  c.fic_ready = done;
  c.port_pos[4] = c.port_pos[5] = 0;
  size_t nframes = e->fic.size() / kFrameBytes;
  const uint8_t* f = e->fic.data() + (static_cast<size_t>(done) % nframes) * kFrameBytes;
  uint16_t mask = 0;
  for (int i = 0; i < kFibs; ++i)
    if (fib_crc(f + i * kFibBytes, kFibData) != ((f[i * kFibBytes + 30] << 8) | f[i * kFibBytes + 31]))
      mask = static_cast<uint16_t>(mask | (1u << i));
  auto it = e->fic_errors.find(c.fic_delivered);
  if (it != e->fic_errors.end()) mask ^= it->second;
  if (c.extra_frames > 0) {
    mask ^= c.extra_mask;
    --c.extra_frames;
  }
  c.cur_mask = mask;
  ++c.fic_delivered;
}

uint8_t port_read(chip_t& c, int page) {
  if (page == 4 || page == 5) {
    const ensemble_t* e = current_ensemble(c);
    if (c.fic_ready < 0 || !e || e->fic.empty()) return 0;
    int pos = c.port_pos[page]++;
    if (pos >= 6 * kFibData) return 0;
    size_t nframes = e->fic.size() / kFrameBytes;
    const uint8_t* f = e->fic.data() + (static_cast<size_t>(c.fic_ready) % nframes) * kFrameBytes;
    int fib = (page - 4) * 6 + pos / kFibData;
    return f[fib * kFibBytes + pos % kFibData];
  }
  return 0;
}

uint8_t reg_read(chip_t& c, int reg) {
  reg &= 0xFF;
  if (is_global(reg)) return reg == 0x01 ? 0x68 : c.global[reg];
  auto now = clock_type::now();
  bool locked = locked_ms(c, now) >= 0;
  const ensemble_t* e = current_ensemble(c);
  int page = c.page;
  if (reg == 0x10 && page == 6) return c.pad_pos < c.pad.size() ? c.pad[c.pad_pos++] : 0;
  if (reg == 0x10 && page >= 4) return port_read(c, page);
  if (page == 0) {
    switch (reg) {
      case 0x17: return locked ? 0x07 : 0x01;
      case 0x71: return locked ? 0x03 : 0x00;
      case 0x26: return static_cast<uint8_t>(locked && e ? e->stat & 0xFF : 0);
      case 0x27: return static_cast<uint8_t>(locked && e ? (e->stat >> 8) & 0xF : 0);
      case 0x66: return static_cast<uint8_t>((e ? e->agc : 1022) & 3);
      case 0x67: return static_cast<uint8_t>((e ? e->agc : 1022) >> 2);
      case 0x7E: return static_cast<uint8_t>(locked && e ? e->snr_n & 0xFF : 0);
      case 0x7F: return static_cast<uint8_t>(locked && e ? (e->snr_n >> 8) & 0x1F : 0);
      default: break;
    }
  } else if (page == 2) {
    switch (reg) {
      case 0xA3: {
        fic_update(c, now);
        uint8_t v = 0;
        if (locked && c.fic_ready > c.fic_acked) v |= 0x01;
        if (!c.pad.empty()) v |= 0x02;
        return v;
      }
      case 0xC3: return 0;
      case 0xB4: return static_cast<uint8_t>(c.pad.size());
      case 0xD5: return locked ? 0x01 : 0x00;
      case 0xD6: return locked ? 0x76 : 0x42;
      case 0xD7: return static_cast<uint8_t>(c.cur_mask & 0xFF);
      case 0xD8: return static_cast<uint8_t>(c.cur_mask >> 8);
      default: break;
    }
  }
  return c.regs[page][reg];
}

void reg_write(chip_t& c, int reg, uint8_t v) {
  reg &= 0xFF;
  log_add(c, {'R', c.page, reg, v, {}});
  if (is_global(reg)) {
    c.global[reg] = v;
    if (reg == 0x04 && v < kPages) c.page = v;
    return;
  }
  c.regs[c.page][reg] = v;
  if (c.page == 2 && reg == 0xB3 && v == 0x88) {
    c.pad.clear();  // the PAD record is acknowledged
    c.pad_pos = 0;
  }
  if (c.page == 0 && reg == 0x03 && v == 0x80) {
    // Chip reset: the output paths are cleared.
    for (int r = 0x67; r <= 0x6D; ++r) c.regs[2][r] = 0;
  } else if (c.page == 0 && reg == 0x10) {
    if (v == 0x4A) {
      c.released = false;
    } else if (v == 0xCB && !c.released) {
      c.released = true;
      c.release_t = clock_type::now();
      c.fic_acked = c.fic_ready = -1;
      c.fic_delivered = 0;
    }
  } else if (c.page == 2 && reg == 0x1A) {
    i2c_start(c, v);
  } else if (c.page == 2 && reg == 0xB1) {
    if (v == 0x88) c.fic_acked = std::max(c.fic_acked, c.fic_ready);
    else if (v == 0x80) c.fic_acked = c.fic_ready;  // buffer reset: wait for the next frame
  }
}

void burst(chip_t& c, int reg, int len, std::vector<uint8_t>* out) {
  out->clear();
  for (int i = 0; i < len; ++i) {
    bool port = reg == 0x10 && c.page >= 4;
    out->push_back(reg_read(c, port ? reg : reg + i));
  }
}

// Sub-channel feeding the stream output, -1 when no path is on.
int stream_source(chip_t& c) {
  const uint8_t* p2 = c.regs[2];
  if (p2[0xB0] == 0x21 && (p2[0x67] & 0x80)) return p2[0x67] & 0x3F;
  if (p2[0xB0] == 0x20 && (p2[0x69] & 0x80)) return p2[0x69] & 0x3F;
  if (p2[0x6A] || p2[0x6B]) return (p2[0x6B] >> 2) & 0x3F;
  return -1;
}

void ts_start(chip_t& c) {
  c.usb_ts = true;
}

void ts_stop(chip_t& c) {
  c.usb_ts = false;
  stop_stream(c);
}

long exec_setup(chip_t& c, int dir) {
  if (!c.have_setup) { errno = EINVAL; return -1; }
  const uint8_t* s = c.setup;
  int value = s[2] | (s[3] << 8), index = s[4] | (s[5] << 8);
  if (dir == 1) return s[0] == 0xC0 ? 0 : (errno = EINVAL, -1);
  if (s[0] != 0x40) { errno = EINVAL; return -1; }
  switch (s[1]) {
    case VREQ_WRITE: reg_write(c, value, static_cast<uint8_t>(index)); return 0;
    case VREQ_BURST: burst(c, value, std::min(index, 4096), &c.pending1); return 0;
    case VREQ_TS_START: ts_start(c); return 0;
    case VREQ_TS_STOP: ts_stop(c); return 0;
    default: errno = EINVAL; return -1;
  }
}

class KvusbNode : public PlatDevice {
 public:
  explicit KvusbNode(int node) : node_(node) {}

  long ioctl(unsigned long request, long arg) override {
    auto& c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    long r = do_ioctl(c, request, arg);
    if (request != REQ_STATUS)  // the status poll runs every second: not logged
      log_add(c, {'q', static_cast<int>(request), static_cast<int>(arg), static_cast<int>(r), {}});
    return r;
  }

  ssize_t read(void* buf, size_t count) override {
    auto& c = chip();
    std::unique_lock<std::mutex> g(c.lock);
    if (!c.plugged) { errno = ENODEV; return -1; }
    auto* out = static_cast<uint8_t*>(buf);
    if (node_ == 0) {
      if (count < 1) return 0;
      out[0] = c.node0_byte;
      return 1;
    }
    std::vector<uint8_t>& pend = node_ == 1 ? c.pending1 : c.pending2;
    if (!pend.empty() || node_ == 1) {
      size_t n = std::min(count, pend.size());
      if (n > 0) std::memcpy(out, pend.data(), n);  // an empty vector may have no data pointer
      pend.erase(pend.begin(), pend.begin() + static_cast<long>(n));
      return static_cast<ssize_t>(n);
    }
    return stream_read(c, g, out, count);
  }

  ssize_t write(const void* buf, size_t count) override {
    auto& c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    const auto* in = static_cast<const uint8_t*>(buf);
    log_add(c, {'p', node_, static_cast<int>(count), 0, std::vector<uint8_t>(in, in + count)});
    if (!c.plugged) { errno = ENODEV; return -1; }
    if (node_ == 0) {
      if (count != 8) { errno = EINVAL; return -1; }
      std::memcpy(c.setup, in, 8);
      c.have_setup = true;
      if (in[0] == 0xC0 && in[1] == VREQ_READ) c.node0_byte = reg_read(c, in[2] | (in[3] << 8));
      return 8;
    }
    if (node_ == 1 && count == 5) {  // link mode 1 command
      switch (in[0]) {
        case CMD_WRITE: reg_write(c, in[2], in[3]); break;
        case CMD_READ: c.pending1.assign(1, reg_read(c, in[2])); break;
        case CMD_BURST: burst(c, in[2], std::min((in[3] << 8) | in[4], 4096), &c.pending2); break;
        case CMD_TS_START: ts_start(c); break;
        case CMD_TS_STOP: ts_stop(c); break;
        default: errno = EINVAL; return -1;
      }
      return 5;
    }
    errno = EINVAL;
    return -1;
  }

 private:
  long do_ioctl(chip_t& c, unsigned long request, long arg) {
    if (node_ != 0) { errno = EINVAL; return -1; }
    switch (request) {
      case REQ_OPEN: case REQ_CLOSE: case REQ_DEVICE_START: case REQ_DEVICE_STOP: return 0;
      case REQ_HOST_START: c.host = true; return 0;
      case REQ_HOST_STOP: c.host = false; return 0;
      case REQ_STATUS:
        ensure_plug_state(c);
        return (c.host ? 1 : 0) | (c.host && c.plugged ? 8 : 0);
      case REQ_CTRL_EXEC:
        if (!c.plugged) { errno = ENODEV; return -1; }
        return exec_setup(c, static_cast<int>(arg));
      case REQ_TS_RESTART: return 0;
      case REQ_TS_ON:
        if (arg != 2) { errno = EINVAL; return -1; }
        if (!c.plugged) { errno = ENODEV; return -1; }
        c.node_ts = true;
        c.ts_t0 = clock_type::now();
        c.ts_delivered = 0;
        c.ts_pos = 0;
        c.ts_subch = -1;
        c.ts_pass_of = nullptr;
        return 0;
      case REQ_TS_OFF:
        if (arg != 2) { errno = EINVAL; return -1; }
        stop_stream(c);
        return 0;
      default: errno = EINVAL; return -1;
    }
  }

  // One 512-byte block of the routed sub-channel, paced at its bit rate; waits
  // at most 10 ms and returns 0 at once when the stream is off.
  ssize_t stream_read(chip_t& c, std::unique_lock<std::mutex>& g, uint8_t* out, size_t count) {
    if (count < static_cast<size_t>(kBlock)) { errno = EINVAL; return -1; }
    auto deadline = clock_type::now() + kMaxBlockWait;
    uint64_t gen = c.generation;
    for (;;) {
      if (!c.plugged) { errno = ENODEV; return -1; }
      if (!c.node_ts || !c.usb_ts || gen != c.generation) return 0;
      auto now = clock_type::now();
      const ensemble_t* e = current_ensemble(c);
      int src = stream_source(c);
      const subch_t* sc = nullptr;
      if (e && src >= 0) {
        auto it = e->subch.find(src);
        if (it != e->subch.end() && !it->second.data.empty()) sc = &it->second;
      }
      if (sc && is_locked(c)) {
        if (c.ts_subch != src) {  // the path changed: the stream starts over
          if (c.ts_subch >= 0) c.ts_t0 = now;
          c.ts_subch = src;
          c.ts_delivered = 0;
          c.ts_pos = 0;
          c.ts_pass_of = nullptr;
        }
        double rate = sc->kbps * 125.0;  // bytes a second
        auto elapsed = std::chrono::duration<double>(now - c.ts_t0).count();
        auto produced = static_cast<uint64_t>(elapsed * rate);
        auto backlog_max = static_cast<uint64_t>(rate * std::chrono::duration<double>(kMaxBacklog).count());
        if (produced > c.ts_delivered + backlog_max) {
          uint64_t skip = (produced - c.ts_delivered - backlog_max) / kBlock * kBlock;
          c.ts_delivered += skip;
          c.ts_pos += skip;
        }
        if (produced >= c.ts_delivered + kBlock) {
          size_t len = sc->data.size();
          for (int i = 0; i < kBlock; ++i) {
            const uint64_t at = c.ts_delivered + static_cast<uint64_t>(i);
            if (sc->stamps.empty()) {
              out[i] = sc->data[at % len];
              continue;
            }
            const uint64_t pass = at / len;
            if (c.ts_pass_of != sc || c.ts_pass != pass) {
              stamps_for_pass(*sc, pass, &c.ts_pass_data);
              c.ts_pass_of = sc;
              c.ts_pass = pass;
            }
            out[i] = c.ts_pass_data[at % len];
          }
          c.ts_pos = (c.ts_pos + kBlock) % len;
          c.ts_delivered += kBlock;
          log_add(c, {'S', src, kBlock, 0, {}});
          return kBlock;
        }
        auto ready_at = c.ts_t0 + std::chrono::duration_cast<clock_type::duration>(
                                      std::chrono::duration<double>((c.ts_delivered + kBlock) / rate));
        if (now >= deadline) return 0;
        c.stream_cv.wait_until(g, std::min(ready_at + std::chrono::microseconds(100), deadline));
      } else {
        if (now >= deadline) return 0;
        c.stream_cv.wait_until(g, deadline);
      }
    }
  }

  int node_;
};

}  // namespace

void plat_kvusb_register() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int n = 0; n < 3; ++n) {
      std::string path = "/dev/kvusb" + std::to_string(n);
      plat_register_device(path.c_str(), [n](const char*, int) -> std::shared_ptr<PlatDevice> {
        auto& c = chip();
        std::lock_guard<std::mutex> g(c.lock);
        ensure_plug_state(c);
        return std::make_shared<KvusbNode>(n);
      });
    }
  });
}

void plat_kvusb_reset() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  stop_stream(c);
  c.log.clear();
  c.plug_forced = false;
  ensure_plug_state(c);
  c.host = false;
  std::memset(c.regs, 0, sizeof c.regs);
  std::memset(c.global, 0, sizeof c.global);
  std::memset(c.tuner, 0, sizeof c.tuner);
  c.page = 0;
  c.released = false;
  c.tuned_khz = 0;
  c.tracking = 8;
  c.ensembles.clear();
  c.ens = -1;
  c.signal_override.clear();
  c.fic_acked = c.fic_ready = -1;
  c.fic_delivered = 0;
  c.extra_mask = 0;
  c.extra_frames = 0;
  c.cur_mask = 0;
  c.have_setup = false;
  c.pending1.clear();
  c.pending2.clear();
  c.usb_ts = false;
}

void plat_kvusb_set_plugged(bool plugged) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.plug_forced = true;
  apply_plug(c, plugged);
}

bool plat_kvusb_plugged() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  ensure_plug_state(c);
  return c.plugged;
}

void plat_kvusb_set_signal(int khz, bool on) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  if (khz == 0) c.signal_override.clear();
  c.signal_override[khz] = on;
  c.stream_cv.notify_all();
}

void plat_kvusb_set_fic_error_mask(uint16_t mask, int frames) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.extra_mask = mask;
  c.extra_frames = frames;
}

std::vector<kvusb_log_entry_t> plat_kvusb_log() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  return c.log;
}

void plat_kvusb_clear_log() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.log.clear();
}

int plat_kvusb_tuned_khz() {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  return c.tuned_khz;
}

uint8_t plat_kvusb_reg(int page, int reg) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  if (is_global(reg & 0xFF)) return c.global[reg & 0xFF];
  return (page >= 0 && page < kPages) ? c.regs[page][reg & 0xFF] : 0;
}

uint8_t plat_kvusb_tuner_reg(int reg) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  return c.tuner[reg & 0xFF];
}

void plat_kvusb_set_pad(const std::vector<uint8_t>& record) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.pad.assign(record.begin(), record.begin() + static_cast<long>(std::min<size_t>(record.size(), 255)));
  c.pad_pos = 0;
}

void plat_kvusb_set_tracking(int nibble) {
  auto& c = chip();
  std::lock_guard<std::mutex> g(c.lock);
  c.tracking = nibble & 0xF;
}
