// Transport packets, packet stride, PID filter, section assembly, program
// association and program map tables.
#include "broadcast/ts/ts_demux.hpp"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kOpenBudget = 5120;

void stream_state_reset(ts_demux_t* c) {
  c->es_count = 0;
  std::memset(c->es, 0, sizeof c->es);
  for (auto& e : c->es) e.pid = TS_NO_PID;
  std::memset(c->filter, 0, sizeof c->filter);
  c->filter_count = 0;
  c->sec_held = 0;
  c->network_pid = TS_NO_PID;
  c->od_idx = c->scene_idx = 8;
  c->audio_idx = c->video_idx = c->spare_idx = 8;
  c->sec_num = -1;
  c->last_sec_num = 0;
  c->sec_complete = 0;
  c->sec_len = 0;
  c->track.video_present = 1;
  c->track.audio_present = 1;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

uint32_t ts_context_size() { return TS_CONTEXT_SIZE; }

// ---- PID filter ----
ts_filter_t* ts_filter_find(ts_demux_t* c, uint16_t pid) {
  for (auto& f : c->filter)
    if (f.used && f.pid == pid) return &f;
  return nullptr;
}

void ts_filter_add(ts_demux_t* c, uint16_t pid) {
  if (pid == TS_NO_PID || ts_filter_find(c, pid)) return;
  // A new entry holds no counter (0xFF) rather than 15: its first packet
  // then neither repeats nor follows one. Taken as 15, a first packet whose
  // counter happens to be 15 would be thrown away as a repeat, and any other
  // than 0 (a stream joined anywhere, a recording begun mid-stream) would
  // mark the first unit of a sound or picture stream that came whole as
  // damaged, so that it is dropped.
  for (auto& f : c->filter)
    if (!f.used) {
      f = ts_filter_t{pid, 1, 0xFF, 0};
      ++c->filter_count;
      return;
    }
}

void ts_filter_remove(ts_demux_t* c, uint16_t pid) {
  if (pid == 0) {
    std::memset(c->filter, 0, sizeof c->filter);
    c->filter_count = 0;
    return;
  }
  ts_filter_t* f = ts_filter_find(c, pid);
  if (!f) return;
  *f = ts_filter_t{};
  --c->filter_count;
}

uint32_t ts_filter_take_errors(ts_demux_t* c, uint16_t pid) {
  ts_filter_t* f = ts_filter_find(c, pid);
  if (!f) return 0;
  uint32_t e = f->errors;
  f->errors = 0;
  return e;
}

bool ts_filter_test(ts_demux_t* c, uint16_t pid) { return ts_filter_find(c, pid) != nullptr; }

uint8_t ts_filter_cc(ts_demux_t* c, uint16_t pid) {
  ts_filter_t* f = ts_filter_find(c, pid);
  return f ? f->cc : 0xFF;
}

void ts_filter_set_cc(ts_demux_t* c, uint16_t pid, uint8_t cc) {
  if (ts_filter_t* f = ts_filter_find(c, pid)) f->cc = cc;
}

uint32_t ts_filter_errors(ts_demux_t* c, uint16_t pid) {
  ts_filter_t* f = ts_filter_find(c, pid);
  return f ? f->errors : 0;
}

void ts_filter_clear_errors(ts_demux_t* c, uint16_t pid) {
  if (ts_filter_t* f = ts_filter_find(c, pid)) f->errors = 0;
}

void ts_filter_raise_errors(ts_demux_t* c, uint16_t pid) {
  if (ts_filter_t* f = ts_filter_find(c, pid)) ++f->errors;
}

int ts_set_pids(ts_demux_t* c, uint32_t pids) {
  ts_filter_remove(c, 0);
  uint16_t a = static_cast<uint16_t>(pids & 0xFFFF), v = static_cast<uint16_t>(pids >> 16);
  if (a != TS_NO_PID) {
    ts_filter_add(c, a);
    if (c->audio_idx < TS_MAX_ES) c->es[c->audio_idx].pid = a;
  }
  if (v != TS_NO_PID) {
    ts_filter_add(c, v);
    if (c->video_idx < TS_MAX_ES) c->es[c->video_idx].pid = v;
  }
  return 0;
}

// ---- packets ----
int ts_read_packet(ts_demux_t* c, uint16_t* pid_out, uint8_t* pusi_out, uint8_t* packet, uint8_t* sync_offset,
                   uint8_t* payload_len, int adapt_mode, ts_adapt_flags_t* flags, bool budget_on, uint32_t budget) {
  *pid_out = TS_NO_PID;
  *payload_len = 0;
  *pusi_out = 0;
  *sync_offset = 0;
  c->payload_len = 0;
  // One read of the packet with its extra bytes (192 and 204-byte strides),
  // then, when the sync byte lies i bytes in, the i bytes it still lacks
  // behind the whole stride. Reading 188 bytes, discarding the extra bytes
  // and only then reading the i bytes would cut those extra bytes out of the
  // middle of a packet found off its start.
  uint32_t stride = 188u + c->extra;
  if (c->read(c, packet, stride) != 0) return TSP_READ_FAIL;
  uint32_t i = 0;
  for (;;) {
    while (i < 188 && packet[i] != 0x47) ++i;
    if (i < 188) break;
    if (c->read(c, packet, stride) != 0) return TSP_READ_FAIL;
    i = 0;
  }
  if (i > 0) {
    // the packet starts at i: take the bytes it still lacks (and its trailer)
    if (c->read(c, packet + stride, i) != 0) return TSP_READ_FAIL;
  }
  c->sync_offset = static_cast<uint8_t>(i);
  *sync_offset = static_cast<uint8_t>(i);
  const uint8_t* p = packet + i;
  uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  *pid_out = pid;
  unsigned control = (p[3] >> 4) & 3u;
  if (control == 0 || pid == TS_NO_PID) return TSP_NO_PAYLOAD;
  ++c->packet_counter;
  if (budget_on && c->packet_counter > budget) {
    c->packet_counter = 0;
    return TSP_BUDGET;
  }
  ts_filter_t* f = ts_filter_find(c, pid);
  if (!f) return TSP_NOT_FILTERED;
  unsigned cc = p[3] & 15u;
  if (p[1] & 0x80) {
    ++f->errors;
    return TSP_NO_PAYLOAD;
  }
  *pusi_out = (p[1] >> 6) & 1u;
  if (control == 2) return TSP_NO_PAYLOAD;  // adaptation field only: the counter does not move
  uint32_t header = 4;
  if (control == 1) {
    if (f->cc == cc) {
      c->payload_len = 184;
      *payload_len = 184;
      return TSP_REPEAT;
    }
    if (f->cc != 0xFF && cc != ((f->cc + 1u) & 15u)) ++f->errors;
    f->cc = static_cast<uint8_t>(cc);
  } else {
    uint32_t alen = p[4];
    if (alen > 182) {
      if (adapt_mode == 0) ++f->errors;
      return TSP_NO_PAYLOAD;
    }
    bool disc = alen > 0 && (p[5] & 0x80);
    if (adapt_mode == 0) {
      if (!disc && f->cc == cc) return TSP_REPEAT;
      if (!disc && f->cc != 0xFF && cc != ((f->cc + 1u) & 15u)) ++f->errors;
      f->cc = static_cast<uint8_t>(cc);
    } else if (alen > 0 && flags) {
      flags->discontinuity = disc;
      flags->random_access = (p[5] >> 6) & 1u;
      flags->es_priority = (p[5] >> 5) & 1u;
    }
    header = alen + 5;
  }
  c->payload_len = static_cast<uint8_t>(188 - header);
  *payload_len = c->payload_len;
  return TSP_PAYLOAD;
}

// ---- sections ----
void ts_section_reset(ts_demux_t* c) {
  c->sec_num = -1;
  c->last_sec_num = 0;
  c->sec_complete = 0;
  c->sec_len = 0;
  c->sec_held = 0;
}

namespace {
void section_done(ts_demux_t* c, ts_section_handler_t handler) {
  if (handler(c) == 0) {
    c->sec_num = static_cast<int8_t>(c->last_sec_num);
    c->sec_complete = 1;
  }
  c->sec_held = 0;
  c->sec_len = 0;
}
}  // namespace

void ts_section_feed(ts_demux_t* c, const uint8_t* p, uint32_t n, uint8_t pusi, uint8_t table_id,
                     ts_section_handler_t handler) {
  if (c->sec_len != 0 && c->sec_held < c->sec_len) {
    uint32_t take = c->sec_len - c->sec_held;
    if (take > n) take = n;
    std::memcpy(c->section + c->sec_held, p, take);
    c->sec_held += take;
    if (c->sec_held >= c->sec_len) section_done(c, handler);
    return;
  }
  if (!pusi || n == 0) return;
  uint32_t ptr = p[0];
  if (ptr + 4 > n || p[1 + ptr] != table_id) return;
  uint32_t len = static_cast<uint32_t>((p[2 + ptr] & 0x03) << 8 | p[3 + ptr]);
  if (len == 0 || len > sizeof c->section) return;  // more than the section buffer holds: not taken
  const uint8_t* s = p + 4 + ptr;
  uint32_t have = n - 4 - ptr;
  c->sec_len = static_cast<uint16_t>(len);
  if (have >= len) {
    std::memcpy(c->section, s, len);
    c->sec_held = len;
    section_done(c, handler);
  } else {
    std::memcpy(c->section, s, have);
    c->sec_held = have;
  }
}

int ts_pat_handler(ts_demux_t* c) {
  const uint8_t* s = c->section;
  uint32_t len = c->sec_len;
  if (len < 9 || !(s[2] & 1)) return -1;
  c->tsid = be16(s);
  c->last_sec_num = s[4];
  uint32_t entries = (len - 9) / 4;
  for (uint32_t k = 0; k < entries; ++k) {
    const uint8_t* e = s + 5 + 4 * k;
    uint16_t number = be16(e);
    uint16_t pid = static_cast<uint16_t>((e[2] & 0x1F) << 8 | e[3]);
    if (number == 0) {
      c->network_pid = pid;
    } else if (c->program_count < c->capacity) {
      c->programs[c->program_count++] = ts_program_t{number, pid};
    }
  }
  return 0;
}

int ts_pmt_handler(ts_demux_t* c) {
  const uint8_t* s = c->section;
  uint32_t len = c->sec_len;
  if (len <= 9 || !(s[2] & 1)) return -1;
  uint32_t info_len = static_cast<uint32_t>((s[7] & 0x03) << 8 | s[8]);
  c->last_sec_num = s[4];
  if (info_len != 0 && s[9] == 0x1D) {
    if (info_len <= 3 || len <= 12 || info_len - 4 > len - 13) return -1;
    ts_parse_iod(c, s + 13, info_len - 4);
  }
  if (len < info_len + 13) return -1;
  // The whole loop, entries up to the CRC, however long: cut to 8 bits, a loop
  // of more than 255 bytes would lose the streams behind that mark.
  uint32_t loop = len - info_len - 13;
  const uint8_t* e = s + 9 + info_len;
  uint32_t pos = 0;
  while (pos < loop) {
    if (pos + 5 > loop) return -1;  // an entry cut short by the end of the section
    uint8_t st = e[pos];
    uint16_t pid = static_cast<uint16_t>((e[pos + 1] & 0x1F) << 8 | e[pos + 2]);
    uint32_t es_info = static_cast<uint32_t>((e[pos + 3] & 0x03) << 8 | e[pos + 4]);
    if (pos + 5 + es_info > loop) return -1;
    uint16_t es_id = 0xFFFF;
    if (es_info != 0) {
      // the first descriptor, its tag, length and body, within the section
      const uint8_t* d = e + pos + 5;
      if (pos + 7 > loop || pos + 7 + d[1] > loop) return -1;
      if ((d[0] == 0x1E || d[0] == 0x1F) && pos + 9 <= loop) es_id = be16(d + 2);
    }
    ts_es_t* r = es_id != 0xFFFF ? ts_es_find(c, es_id) : nullptr;
    if (r) {
      r->pid = pid;
      r->stream_type = st;
    } else if (c->es_count < TS_MAX_ES) {  // a ninth stream is ignored
      ts_es_t& n = c->es[c->es_count++];
      n = ts_es_t{};
      n.es_id = es_id;
      n.pid = pid;
      n.stream_type = st;
    }
    pos += es_info + 5;
  }
  return 0;
}

// ---- open ----
int ts_open(ts_demux_t* c, uint32_t size, ts_read_cb_t read, ts_seek_cb_t seek, uint8_t* capacity,
            ts_program_t* list, uint8_t time_mode) {
  if (size < TS_CONTEXT_SIZE) return TS_ERR_CONTEXT;
  c->packet_counter = 0;
  if (!read) return TS_ERR_READ;
  c->read = read;
  c->seek = seek;
  c->side_buf = c->side;
  c->time_mode = time_mode;
  c->sync_offset = 0;
  c->capacity = capacity ? *capacity : 0;
  c->program_count = 0;
  stream_state_reset(c);
  c->extra = 0;
  // The first 376 bytes go into the packet buffer and only set the stride;
  // they are not delivered as packets.
  uint8_t* probe = c->pkt;
  if (read(c, probe, 376) != 0) return TS_ERR_FIRST_READ;
  // The stride is the distance from the first sync byte to the next one,
  // less 188. A 0x47 among a packet's bytes (a stream joined before a packet start)
  // taken for the sync byte gives a distance that is no stride, and then no
  // packet of the stream is read right. So the first sync byte whose partner
  // lies one stride of 188, 192 or 204 bytes on is taken where there is one.
  // Without such a pair the distance may be any byte value, and a packet
  // read of 188 + that many bytes would run past the packet buffer: the
  // packets are then taken as 188 bytes long.
  bool found = false;
  for (uint32_t a = 0; a < 188 && !found; ++a) {
    if (probe[a] != 0x47) continue;
    for (uint32_t extra : {0u, 4u, 16u}) {
      if (a + 188 + extra < 376 && probe[a + 188 + extra] == 0x47) {
        c->extra = static_cast<uint8_t>(extra);
        found = true;
        break;
      }
    }
  }
  if (!list || c->capacity == 0) return TS_OK;
  ts_filter_add(c, 0);
  ts_section_reset(c);
  for (;;) {
    uint16_t pid;
    uint8_t pusi, plen;
    uint8_t sync;
    int r = ts_read_packet(c, &pid, &pusi, c->pkt, &sync, &plen, 0, nullptr, true, kOpenBudget);
    const uint8_t* pl = ts_packet_payload(c->pkt, sync, plen);
    if (r == TSP_READ_FAIL) return TS_ERR_READ;
    if (r == TSP_BUDGET) return TS_ERR_NO_PAT;
    if (r != TSP_PAYLOAD || pid != 0) continue;
    ts_section_feed(c, pl, plen, pusi, 0, ts_pat_handler);
    if (c->sec_complete && c->sec_num == static_cast<int8_t>(c->last_sec_num)) break;
  }
  *capacity = c->program_count;
  std::memcpy(list, c->programs, sizeof(ts_program_t) * c->program_count);
  return TS_OK;
}

uint64_t ts_read_pts(const uint8_t* p) {
  return (static_cast<uint64_t>((p[0] >> 1) & 7u) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
         (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
}

int64_t ts_stamp_diff_ms(uint64_t later, uint64_t earlier, uint32_t resolution, uint8_t bits) {
  if (resolution == 0) resolution = 90000;
  if (bits == 0 || bits > 63) bits = 63;
  uint64_t mask = (uint64_t{1} << bits) - 1;
  uint64_t d = (later - earlier) & mask;
  if (d > (mask >> 1)) return -1;  // before the base
  return static_cast<int64_t>(d / resolution * 1000 + d % resolution * 1000 / resolution);
}
