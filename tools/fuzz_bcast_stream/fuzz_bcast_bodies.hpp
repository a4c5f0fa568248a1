// Bodies of the broadcast fuzz targets, shared by the libFuzzer entries and the
// replay test: PAD and dynamic labels, MOT, transport packets and tables, SL and
// object descriptors, the recording information.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/startup/media_register.hpp"
#include "broadcast/pad/pad.hpp"
#include "broadcast/ts/ts_demux.hpp"
#include "broadcast/ts/dmb_info.hpp"
#include "media/info/minfo.hpp"
#include "tools/lib/filedb_enter.hpp"

namespace fuzz_bcast {

enum target_t { TARGET_PAD, TARGET_MOT, TARGET_TS, TARGET_SLOD, TARGET_DMB_INFO };

inline void pad_body(const uint8_t* data, size_t size) {
  static pad_context_t ctx;
  ctx = pad_context_t{};  // each input from a fresh context, as at start-up
  pad_init(&ctx, [](const pad_dls_label_t*) {}, [](const mot_object_t*) {});
  // frames of the length their own headers give, one after another
  size_t at = 0;
  while (at + 4 <= size) {
    uint32_t w = static_cast<uint32_t>(data[at] << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]);
    if (mp2_parse_header(w, &ctx) != 1 || ctx.frame_length < 4 || at + ctx.frame_length > size) {
      ++at;
      continue;
    }
    std::vector<uint8_t> frame(data + at, data + at + ctx.frame_length);  // exactly the frame: no reads beyond
    ctx.frame = frame.data();
    if (mp2_check_frame(&ctx) >= 0) {
      xpad_desc_t x;
      if (pad_extract(&ctx, &x) == 1) pad_dispatch(&ctx, &x, &ctx.dls);
    }
    ctx.frame = nullptr;
    at += frame.size();
  }
  // the label decoder straight on the input
  static pad_group_t g;
  g.length = static_cast<uint32_t>(size < PAD_GROUP_SIZE ? size : PAD_GROUP_SIZE);
  std::memcpy(g.data, data, g.length);
  dls_decode(&g, &ctx.dls);
}

inline void mot_body(const uint8_t* data, size_t size) {
  static mot_state_t s;
  s.callback = [](const mot_object_t*) {};
  mot_state_reset(&s);
  // data groups: a 2-byte length, then that many bytes
  size_t at = 0;
  while (at + 2 <= size) {
    uint32_t n = static_cast<uint32_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n > size - at) n = static_cast<uint32_t>(size - at);
    std::vector<uint8_t> g(data + at, data + at + n);
    td_mot_parse(&s, n, g.data());
    at += n;
  }
}

struct mem_t {
  const uint8_t* p;
  size_t n, pos;
};

inline mem_t* g_mem = nullptr;  // the bytes the demultiplexer reads

inline int mem_read(ts_demux_t*, void* buf, uint32_t n) {
  auto* m = g_mem;
  if (m->pos + n > m->n) return TS_ERR_READ;
  std::memcpy(buf, m->p + m->pos, n);
  m->pos += n;
  return 0;
}

inline int mem_seek(ts_demux_t*, uint64_t off) {
  auto* m = g_mem;
  if (off > m->n) return TS_ERR_READ;
  m->pos = off;
  return 0;
}

inline void ts_body(const uint8_t* data, size_t size) {
  static std::unique_ptr<uint8_t[]> block(new uint8_t[TS_CONTEXT_SIZE]);
  std::memset(block.get(), 0, TS_CONTEXT_SIZE);
  auto* c = reinterpret_cast<ts_demux_t*>(block.get());
  mem_t m{data, size, 0};
  g_mem = &m;
  uint8_t cap = 32;
  ts_program_t list[32];
  if (ts_open(c, TS_CONTEXT_SIZE, mem_read, mem_seek, &cap, list, static_cast<uint8_t>(size & 1)) != 0 || cap == 0)
    return;
  ts_track_info_t t;
  if (ts_select_program(c, 2, list[0].pmt_pid, &t) != 0) return;
  static std::vector<uint8_t> buf(65536);
  for (int i = 0; i < 10000; ++i) {
    uint32_t n = static_cast<uint32_t>(i & 1 ? buf.size() : 512);
    uint8_t dp, tp, st, al;
    uint32_t dms, tms, dmg;
    int r = ts_read_access_unit(c, buf.data(), &n, &dp, &dms, &tp, &tms, &st, &al, &dmg);
    if (r != 0 && r != TS_ERR_TOO_BIG) break;
  }
}

inline void slod_body(const uint8_t* data, size_t size) {
  static std::unique_ptr<uint8_t[]> block(new uint8_t[TS_CONTEXT_SIZE]);
  auto* c = reinterpret_cast<ts_demux_t*>(block.get());
  std::memset(c, 0, sizeof(ts_demux_t) - TS_SIDE_SIZE);
  c->od_idx = c->audio_idx = c->video_idx = 8;
  if (size == 0) return;
  std::vector<uint8_t> d(data, data + size);  // exactly the input
  const uint32_t n = static_cast<uint32_t>(d.size());
  ts_parse_iod(c, d.data(), n);
  ts_parse_es_desc(c, d.data(), n);
  ts_sl_t sl{};
  uint32_t used = ts_parse_sl_config(&sl, d.data(), n);
  bool complete = false;
  if (used < n) ts_parse_sl_header(&sl, d.data() + used, n - used, &complete);
  // the same bytes as a program map and an object descriptor section
  if (n <= sizeof c->section) {
    std::memcpy(c->section, d.data(), n);
    c->sec_len = static_cast<uint16_t>(n);
    ts_pmt_handler(c);
    c->od_idx = c->es_count > 0 ? 0 : 8;
    ts_od_handler(c);
  }
}

inline void dmb_info_body(const std::string& hdd, const uint8_t* data, size_t size) {
  {
    std::ofstream f(hdd + "/fuzz.dmb", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static bool registered = false;
  if (!registered) registered = minfo_register_all() == 1;
  filedb_enter::path("/fuzz.dmb");
  media_brief_video_t v{};
  media_info_brief(&v, "/mnt/hdd/fuzz.dmb", 0, 0);
}

inline void run(target_t t, const std::string& hdd, const uint8_t* data, size_t size) {
  switch (t) {
    case TARGET_PAD: pad_body(data, size); break;
    case TARGET_MOT: mot_body(data, size); break;
    case TARGET_TS: ts_body(data, size); break;
    case TARGET_SLOD: slod_body(data, size); break;
    case TARGET_DMB_INFO: dmb_info_body(hdd, data, size); break;
  }
}

}  // namespace fuzz_bcast
