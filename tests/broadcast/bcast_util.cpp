#include "bcast_util.hpp"

#include "broadcast/ts/ts_reader.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string bc_tempdir() {
  static std::vector<std::string> made;
  char tmpl[] = "/tmp/bcast_test_XXXXXX";
  char* d = mkdtemp(tmpl);
  if (!d) return "/tmp";
  if (made.empty())
    std::atexit([] {
      for (const std::string& p : made) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
      }
    });
  made.emplace_back(d);
  return d;
}

int bc_run(const std::string& cmd) { return std::system(cmd.c_str()); }

std::vector<uint8_t> bc_read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void bc_write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string bc_tool(const char* name) { return std::string(TEST_SOURCE_DIR) + "/tools/broadcast/" + name; }

std::vector<std::vector<uint8_t>> bc_read_frames(const std::string& path) {
  std::vector<uint8_t> d = bc_read_file(path);
  std::vector<std::vector<uint8_t>> out;
  size_t i = 0;
  while (i + 4 <= d.size()) {
    uint32_t n = static_cast<uint32_t>(d[i] << 24 | d[i + 1] << 16 | d[i + 2] << 8 | d[i + 3]);
    if (i + 4 + n > d.size()) break;
    out.emplace_back(d.begin() + static_cast<long>(i + 4), d.begin() + static_cast<long>(i + 4 + n));
    i += 4 + n;
  }
  return out;
}

std::string bc_h264_clip(double seconds) {
  static std::string dir = bc_tempdir();
  std::string path = dir + "/clip" + std::to_string(static_cast<int>(seconds * 10)) + ".h264";
  if (access(path.c_str(), R_OK) != 0) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -t " + std::to_string(seconds) +
                      " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 30 -bf 0 " + path;
    bc_run(cmd);
  }
  return path;
}

namespace {
int mem_read(ts_demux_t* c, void* buf, uint32_t n) {
  auto* m = bc_mem(c);
  if (m->pos + n > m->data.size()) {
    m->pos = m->data.size();
    return TS_ERR_READ;
  }
  std::memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return 0;
}
int mem_seek(ts_demux_t* c, uint64_t off) {
  auto* m = bc_mem(c);
  if (off > m->data.size()) return TS_ERR_READ;
  m->pos = off;
  return 0;
}
}  // namespace

namespace {
std::mutex g_mems_lock;
std::map<const ts_demux_t*, mem_ts_t*> g_mems;
}  // namespace

mem_ts_t::mem_ts_t(std::vector<uint8_t> d) : data(std::move(d)), block(new uint8_t[TS_CONTEXT_SIZE]()) {
  ctx = reinterpret_cast<ts_demux_t*>(block.get());
  std::lock_guard<std::mutex> l(g_mems_lock);
  g_mems[ctx] = this;
}

mem_ts_t::~mem_ts_t() {
  std::lock_guard<std::mutex> l(g_mems_lock);
  g_mems.erase(ctx);
}

mem_ts_t* bc_mem(const ts_demux_t* c) {
  std::lock_guard<std::mutex> l(g_mems_lock);
  auto it = g_mems.find(c);
  return it == g_mems.end() ? nullptr : it->second;
}

int bc_open_select(mem_ts_t& m, ts_track_info_t* track) {
  std::memset(m.block.get(), 0, TS_CONTEXT_SIZE);
  uint8_t cap = 32;
  ts_program_t list[32];
  int r = ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read, mem_seek, &cap, list, 1);
  if (r != 0) return r;
  if (cap == 0) return -1;
  return ts_select_program(m.ctx, 2, list[0].pmt_pid, track);
}

int bc_read_unit(mem_ts_t& m, std::vector<uint8_t>& buf, unit_t* u) {
  uint32_t n = static_cast<uint32_t>(buf.size());
  uint8_t dp, tp, st, al;
  uint32_t dms = 0, tms, dmg;
  int r = ts_read_access_unit(m.ctx, buf.data(), &n, &dp, &dms, &tp, &tms, &st, &al, &dmg);
  if (r == 0) *u = unit_t{std::vector<uint8_t>(buf.begin(), buf.begin() + n), st, tp, tms, dmg, dp, dms, al};
  return r;
}

std::vector<unit_t> bc_read_units(mem_ts_t& m, ts_track_info_t* track, int* last) {
  std::vector<unit_t> out;
  *last = bc_open_select(m, track);
  if (*last != 0) return out;
  std::vector<uint8_t> buf(300000);
  for (;;) {
    unit_t u;
    int r = bc_read_unit(m, buf, &u);
    if (r != 0) {
      *last = r;
      return out;
    }
    out.push_back(std::move(u));
  }
}

int bc_open_live(media_object_t* mo, int type) {
  *mo = media_object_t{};
  std::snprintf(mo->path, sizeof mo->path, "%s", type == 72 ? "/.system/dab_match" : "/.system/dmb_match");
  mo->type = static_cast<uint8_t>(type);
  engine_file_source = 0;  // as the engine's open sets it for the pseudo paths
  return ts_reader_open(mo, 512, nullptr);
}

std::vector<std::string>& bc_labels() {
  static std::vector<std::string> v;
  return v;
}

std::vector<std::vector<uint8_t>>& bc_slides() {
  static std::vector<std::vector<uint8_t>> v;
  return v;
}

void bc_catch_pad() {
  bc_labels().clear();
  bc_slides().clear();
  pad_context_t* pad = ts_reader_pad_context();
  // The PAD context outlives the stream: opening a stream keeps the MOT
  // object state, so a slide delivered by an earlier case would hold back a
  // slide of the same transport id here. Switching the slide show on starts
  // it afresh, as the application does when its screen is shown.
  pad_mot_enable(pad, 1);
  pad->dls.callback = [](const pad_dls_label_t* l) {
    bc_labels().emplace_back(reinterpret_cast<const char*>(l->text), static_cast<size_t>(l->length));
  };
  pad->mot.callback = [](const mot_object_t* o) { bc_slides().emplace_back(o->body, o->body + o->body_size); };
}
