// Access units: PES and SL packets of the selected audio and video streams,
// with the side queue for audio that arrives while a video unit is collected.
#include <cstring>

#include "broadcast/ts/ts_demux.hpp"

namespace {

struct sink_t {
  uint8_t* dst;
  uint32_t cap;
  uint32_t fill;
  bool over;
  void put(const uint8_t* p, uint32_t n) {
    if (n == 0) return;
    if (over || fill + n > cap) {
      over = true;
      return;
    }
    std::memcpy(dst + fill, p, n);
    fill += n;
  }
};

// No PES packet is being taken in: nothing is left of one.
void pes_clear(ts_es_t* r) {
  r->pes_left = 0;
  r->taken = 0;
  r->skip_pending = 0;
  r->skip = 0;
  r->sl_len = 0;
  r->head_len = 0;
}

// Skips what is pending (header bytes, or the length field of an AVC unit)
// from the front of a payload; false while more is to be skipped. `counted`:
// the bytes were already counted off the PES packet's bytes left.
bool skip_pending(ts_es_t* r, const uint8_t** p, uint32_t* n, bool counted) {
  if (!r->skip_pending) return true;
  uint32_t k = *n < r->skip ? *n : r->skip;
  if (!counted && r->taken > 0 && r->pes_left > 0) {
    // the length field lies in the PES packet's data
    r->pes_left -= static_cast<int32_t>(k < static_cast<uint32_t>(r->pes_left) ? k : static_cast<uint32_t>(r->pes_left));
  }
  r->skip -= k;
  *p += k;
  *n -= k;
  if (r->skip > 0) return false;
  r->skip_pending = 0;
  return true;
}

bool is_avc(const ts_es_t* r) { return r->oti == 0x21; }

// The bytes of a PES packet after its header.
void body(ts_demux_t* c, ts_es_t* r, const uint8_t* p, uint32_t n, sink_t* s) {
  if (r->pes_left >= 0) {
    if (n > static_cast<uint32_t>(r->pes_left)) n = static_cast<uint32_t>(r->pes_left);
    r->pes_left -= static_cast<int32_t>(n);
  }
  if (n == 0) return;
  if (r->pes_id == 0xFA && r->taken == 0) {
    // the SL packet header comes first, perhaps spread over packets
    const uint8_t* h = p;
    uint32_t hn = n;
    if (r->sl_len > 0) {
      uint32_t add = n;
      if (r->sl_len + add > sizeof r->sl_buf) add = static_cast<uint32_t>(sizeof r->sl_buf) - r->sl_len;
      std::memcpy(r->sl_buf + r->sl_len, p, add);
      h = r->sl_buf;
      hn = r->sl_len + add;
    }
    r->sl_saved = r->sl;
    bool complete = false;
    uint32_t hl = ts_parse_sl_header(&r->sl, &c->bits, h, hn, &complete);
    if (!complete) {
      r->sl = r->sl_saved;
      if (r->sl_len > 0) {
        r->pes_left = 0;  // still no whole header: the PES packet is dropped
        r->sl_len = 0;
        return;
      }
      std::memcpy(r->sl_buf, p, n < sizeof r->sl_buf ? n : sizeof r->sl_buf);
      r->sl_len = n < sizeof r->sl_buf ? n : static_cast<uint32_t>(sizeof r->sl_buf);
      return;
    }
    r->sl_len = 0;
    if (c->time_mode == 1) {
      r->pts_present = r->sl.cts_flag || r->sl.dts_flag;
      r->pts = r->sl.cts_flag ? r->sl.cts : r->sl.dts;
      r->dts_present = 0;
    }
    r->taken = 1;
    if (is_avc(r)) {
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      s->put(kStart, 4);
      r->skip_pending = 1;
      r->skip = (r->rate_or_lsize & 3u) + 1;
    }
    p = h + hl;
    n = hn - hl;
    if (!skip_pending(r, &p, &n, true)) return;
  }
  r->taken += n;
  s->put(p, n);
}

// A packet that starts a PES packet; false when it does not begin with 00 00 01.
// *align receives its data_alignment_indicator.
bool intake_start(ts_demux_t* c, ts_es_t* r, const uint8_t* p, uint32_t n, sink_t* s, uint8_t* align) {
  pes_clear(r);
  if (n > 0 && n < 9) {
    // An adaptation field leaves fewer than 9 payload bytes: the header's
    // flags and its length byte come in the stream's next packet. The bytes
    // are kept and the header read when that packet joins them. Read here,
    // the length and flags would come from beyond the payload, and the
    // packet's data be cut at a wrong place; refused, the whole PES packet
    // would be lost.
    static const uint8_t kStart[3] = {0, 0, 1};
    if (std::memcmp(p, kStart, n < 3 ? n : 3) != 0) return false;
    std::memcpy(r->head, p, n);
    r->head_len = static_cast<uint8_t>(n);
    r->pts_present = 0;
    r->dts_present = 0;
    r->pes_align = 0;
    *align = 0;
    return true;
  }
  if (n < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  r->pes_id = p[3];
  uint32_t plen = static_cast<uint32_t>(p[4] << 8 | p[5]);
  r->pes_align = (p[6] >> 2) & 1u;
  *align = r->pes_align;
  unsigned flags = p[7] >> 6;
  uint32_t hl = 9u + p[8];
  r->pts_present = 0;
  r->dts_present = 0;
  if ((flags & 2) && n >= 14) {
    r->pts = ts_stamp32(ts_read_pts(p + 9));
    r->pts_present = 1;
  }
  if (flags == 3 && n >= 19) {
    r->dts = ts_stamp32(ts_read_pts(p + 14));
    r->dts_present = 1;
  }
  int32_t left = static_cast<int32_t>(plen) + 6 - static_cast<int32_t>(hl);
  r->pes_left = plen == 0 || left <= 0 ? -1 : left;
  r->taken = 0;
  if (hl <= n) {
    body(c, r, p + hl, n - hl, s);
  } else {
    r->skip_pending = 1;
    r->skip = hl - n;
  }
  return true;
}

// A packet that goes on with a PES packet. True when it completed a header
// kept by intake_start: the record's time stamps and alignment flag are then
// those of that header.
bool intake_cont(ts_demux_t* c, ts_es_t* r, const uint8_t* p, uint32_t n, sink_t* s) {
  if (r->head_len > 0) {
    uint8_t joined[sizeof r->head + 188];
    const uint32_t have = r->head_len;
    const uint32_t add = n < 188 ? n : 188;
    std::memcpy(joined, r->head, have);
    std::memcpy(joined + have, p, add);
    uint8_t align;
    if (!intake_start(c, r, joined, have + add, s, &align)) pes_clear(r);
    return true;
  }
  if (!skip_pending(r, &p, &n, false)) return false;
  body(c, r, p, n, s);
  return false;
}

struct stamp_t {
  uint8_t present;
  uint8_t sl;
  uint64_t value;
};

stamp_t stamp_of(const ts_demux_t* c, const ts_es_t* r) {
  return stamp_t{r->pts_present, static_cast<uint8_t>(c->time_mode == 1 && r->pes_id == 0xFA), ts_stamp64(r->pts)};
}

void report_stamp(const ts_es_t* r, const stamp_t& st, uint8_t* present, uint32_t* ms) {
  *present = st.present;
  uint32_t res = st.sl ? (r->sl.ts_resolution ? r->sl.ts_resolution : 90000u) : 90000u;
  uint8_t bits = st.sl ? (r->sl.ts_length ? r->sl.ts_length : 33) : 33;
  if (bits > 63) bits = 63;
  uint64_t v = st.value & ((uint64_t{1} << bits) - 1);
  *ms = static_cast<uint32_t>(v / res * 1000 + v % res * 1000 / res);
}

// MPEG-1/2 video is handed out a picture at a time: a unit ends before the
// next picture start code (00 00 01 00) or sequence header (00 00 01 B3).
// The first picture of a unit stays in it, and so does a sequence header in
// front of it. The search resumes 3 bytes before the end of what was looked at.
struct cutter_t {
  bool on;
  bool picture;  // the unit holds a picture start code
  uint32_t pos;  // next offset to test
};

cutter_t cutter_for(const ts_es_t* r, uint8_t stream) {
  return cutter_t{stream == 1 && (r->stream_type == 1 || r->stream_type == 2), false, 0};
}

// True when the unit in the sink ends at a start code; the bytes from it on are
// carried to the next unit. The record's PTS and DTS, those of the PES packet
// they came in, stay as they are until that unit begins with them.
bool cut_picture(ts_es_t* r, sink_t* s, cutter_t* k) {
  if (!k->on || s->over) return false;
  const uint8_t* d = s->dst;
  uint32_t i = k->pos;
  for (; i + 3 < s->fill; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    uint8_t code = d[i + 3];
    if (code != 0x00 && code != 0xB3) continue;
    if (!k->picture) {
      k->picture = code == 0x00;
      continue;
    }
    uint32_t rest = s->fill - i;
    if (rest > sizeof r->carry) continue;
    std::memcpy(r->carry, d + i, rest);
    r->carry_len = static_cast<uint8_t>(rest);
    s->fill = i;
    return true;
  }
  k->pos = i;
  return false;
}

}  // namespace

void ts_au_reset(ts_demux_t* c) {
  c->cur = 0;
  c->saved_a = c->saved_v = 0;
  c->side_bytes = 0;
  c->side_pending = 0;
  c->queued = 0;
  std::memset(c->q_ts_present, 0, sizeof c->q_ts_present);
  std::memset(c->q_align, 0, sizeof c->q_align);
  // continuity starts afresh: a rewind must not count as lost packets
  for (auto& f : c->filter) {
    f.cc = 0xFF;
    f.errors = 0;
  }
  for (auto& e : c->es) {
    pes_clear(&e);
    e.saved_len = 0;
    e.carry_len = 0;
    e.ps_pending = e.bitrate_or_pslen > 0 && is_avc(&e);
  }
}

int ts_read_access_unit(ts_demux_t* c, uint8_t* buf, uint32_t* len, uint8_t* dts_present, uint32_t* dts_ms,
                        uint8_t* ts_present, uint32_t* ts_ms, uint8_t* stream, uint8_t* align, uint32_t* damage) {
  uint32_t room = *len;
  *len = 0;
  *dts_present = 0;
  *ts_present = 0;
  *damage = 0;
  ts_es_t* a = c->audio_idx < TS_MAX_ES ? &c->es[c->audio_idx] : nullptr;
  ts_es_t* v = c->video_idx < TS_MAX_ES ? &c->es[c->video_idx] : nullptr;
  uint16_t apid = a ? a->pid : TS_NO_PID, vpid = v ? v->pid : TS_NO_PID;

  // 1. queued audio first
  if (c->queued > 0) {
    uint32_t end = c->unit_end[0];
    if (end > c->side_bytes || c->side_bytes > TS_SIDE_SIZE) {
      c->queued = 0;
      c->side_bytes = 0;
      c->side_pending = 0;
      return TS_ERR_PAYLOAD;
    }
    int result = TS_OK;
    if (end > room) {
      result = TS_ERR_TOO_BIG;  // dropped: the queue moves on
    } else {
      std::memcpy(buf, c->side_buf, end);
      *len = end;
    }
    *stream = 0;
    if (a) {
      // (an SL stamp when the sound's PES packets are SL packets)
      stamp_t st{c->q_ts_present[0], static_cast<uint8_t>(c->time_mode == 1 && a->pes_id == 0xFA),
                 ts_stamp64(c->q_ts[0])};
      report_stamp(a, st, ts_present, ts_ms);
      *dts_present = *ts_present;
      *dts_ms = *ts_ms;
      *align = c->q_align[0];
    }
    std::memmove(c->side_buf, c->side_buf + end, c->side_bytes - end);
    c->side_bytes -= end;
    for (uint32_t k = 1; k < c->queued; ++k) c->unit_end[k - 1] = c->unit_end[k] - end;
    for (uint32_t k = 1; k <= c->queued && k < TS_MAX_QUEUED + 1; ++k) {
      c->q_ts_present[k - 1] = c->q_ts_present[k];
      c->q_ts[k - 1] = c->q_ts[k];
      c->q_align[k - 1] = c->q_align[k];
    }
    --c->queued;
    *damage = ts_filter_take_errors(c, apid);
    return result;
  }

  sink_t s{buf, room, 0, false};
  sink_t side{c->side_buf, TS_SIDE_SIZE, c->side_bytes, false};
  ts_es_t* r = nullptr;
  auto put_ps = [&](ts_es_t* e) {
    if (e && e->ps_pending) {
      s.put(e->ps, e->bitrate_or_pslen);
      e->ps_pending = 0;
    }
  };
  // 2./3. the first packet of the unit
  uint32_t& saved = c->cur ? c->saved_v : c->saved_a;
  ts_es_t* saved_rec = c->cur ? v : a;
  bool started = false;
  // the data_alignment_indicator of the PES header of the packet the unit
  // begins in: for a picture carried over, of the PES packet that carries it
  uint8_t unit_align = 0;
  if (v && v->carry_len > 0) {
    // the picture cut off the last video unit begins this one; its PES packet
    // goes on in the packets that follow
    c->cur = 1;
    r = v;
    s.put(v->carry, v->carry_len);
    v->carry_len = 0;
    unit_align = v->pes_align;
    started = true;
  } else if (saved > 0 && saved_rec && saved_rec->saved_len > 0) {
    saved = 0;
    r = saved_rec;
    if (c->cur) put_ps(r);
    uint8_t tmp[188];
    uint32_t n = r->saved_len;
    std::memcpy(tmp, r->saved_pkt, n);
    r->saved_len = 0;
    started = intake_start(c, r, tmp, n, &s, &unit_align);
  }
  c->saved_a = c->saved_v = 0;
  while (!started) {
    uint16_t pid;
    uint8_t pusi, plen;
    uint8_t sync;
    int rr = ts_read_packet(c, &pid, &pusi, c->pkt, &sync, &plen, 0, nullptr, false, 0);
    const uint8_t* pl = ts_packet_payload(c->pkt, sync, plen);
    if (rr == TSP_READ_FAIL) return TS_ERR_READ;
    if (rr != TSP_PAYLOAD || !pusi) continue;
    if (pid == apid && a && c->side_pending) {
      // A sound unit is still open in the side buffer: a read failed while a
      // picture was collected (a live signal that stalls). This packet ends
      // it, as it would have while the picture was collected, and it is
      // handed out now, before the unit this packet begins, which waits as a
      // saved packet. Taken as the start of a unit beside it, the unit held
      // was never handed out, or later, out of its order, with the
      // packets of another unit behind it.
      c->unit_end[c->queued++] = c->side_bytes;  // the queue is empty here
      c->side_pending = 0;
      std::memcpy(a->saved_pkt, pl, plen);
      a->saved_len = plen;
      c->saved_a = 1;
      c->cur = 0;
      *len = room;
      return ts_read_access_unit(c, buf, len, dts_present, dts_ms, ts_present, ts_ms, stream, align, damage);
    }
    if (pid == apid && a) {
      c->cur = 0;
      r = a;
    } else if (pid == vpid && v) {
      c->cur = 1;
      r = v;
    } else {
      continue;
    }
    s.fill = 0;
    s.over = false;
    if (c->cur) put_ps(r);
    started = intake_start(c, r, pl, plen, &s, &unit_align);
  }
  stamp_t unit_stamp = stamp_of(c, r);
  uint8_t unit_dts_present = r->dts_present;
  uint64_t unit_dts = ts_stamp64(r->dts);
  cutter_t cut = cutter_for(r, c->cur);
  bool done = cut_picture(r, &s, &cut);

  // 4. the rest of the unit
  while (!done) {
    uint16_t pid;
    uint8_t pusi, plen;
    uint8_t sync;
    int rr = ts_read_packet(c, &pid, &pusi, c->pkt, &sync, &plen, 0, nullptr, false, 0);
    const uint8_t* pl = ts_packet_payload(c->pkt, sync, plen);
    if (rr == TSP_READ_FAIL) return TS_ERR_READ;
    if (rr != TSP_PAYLOAD) continue;
    if (plen > 188) return TS_ERR_PAYLOAD;
    if (pid == r->pid) {
      // A packet starts a PES packet when its payload-unit-start flag says
      // so. Judged by the bytes taken alone, a PES header that ends exactly
      // at a packet's end would make the next packet a start, refused for
      // lacking 00 00 01, and with it every later packet of the unit.
      if (!pusi) {
        if (intake_cont(c, r, pl, plen, &s)) {
          // the unit's PES header was completed by this packet
          unit_stamp = stamp_of(c, r);
          unit_dts_present = r->dts_present;
          unit_dts = ts_stamp64(r->dts);
          unit_align = r->pes_align;
        }
        done = cut_picture(r, &s, &cut);
        continue;
      }
      std::memcpy(r->saved_pkt, pl, plen);
      r->saved_len = plen;
      if (c->cur) ++c->saved_v;
      else ++c->saved_a;
      pes_clear(r);
      done = true;
      continue;
    }
    if (c->cur == 1 && a && pid == apid) {
      if (c->side_bytes > TS_SIDE_SIZE - 188) return TS_ERR_PAYLOAD;
      if (pusi) {
        if (c->side_pending) {
          if (c->queued >= TS_MAX_QUEUED) return 1;
          c->unit_end[c->queued++] = c->side_bytes;
        }
        side.fill = c->side_bytes;
        side.over = false;
        uint8_t side_align = 0;
        if (intake_start(c, a, pl, plen, &side, &side_align)) {
          c->side_pending = 1;
          stamp_t st = stamp_of(c, a);
          c->q_ts_present[c->queued] = st.present;
          c->q_ts[c->queued] = ts_stamp32(st.value);
          c->q_align[c->queued] = side_align;
        } else {
          c->side_pending = 0;
        }
      } else if (c->side_pending) {
        side.fill = c->side_bytes;
        if (intake_cont(c, a, pl, plen, &side)) {
          stamp_t st = stamp_of(c, a);
          c->q_ts_present[c->queued] = st.present;
          c->q_ts[c->queued] = ts_stamp32(st.value);
          c->q_align[c->queued] = a->pes_align;
        }
      }
      if (side.over) return TS_ERR_PAYLOAD;
      c->side_bytes = side.fill;
      continue;
    }
    if (c->cur == 0 && v && pid == vpid) {
      // audio collected so far becomes the side buffer's first unit, still
      // open; this becomes a video unit. The side buffer is empty here: a
      // queued unit is handed out before any other, and a unit left open
      // there is ended before sound starts a unit (above).
      if (s.fill > TS_SIDE_SIZE) return TS_ERR_PAYLOAD;
      std::memcpy(c->side_buf, buf, s.fill);
      c->side_bytes = s.fill;
      c->queued = 0;
      c->side_pending = 1;
      c->q_ts_present[c->queued] = unit_stamp.present;
      c->q_ts[c->queued] = ts_stamp32(unit_stamp.value);
      c->q_align[c->queued] = unit_align;
      side.fill = c->side_bytes;
      c->cur = 1;
      r = v;
      s.fill = 0;
      s.over = false;
      put_ps(r);
      unit_align = 0;
      if (pusi) {
        if (!intake_start(c, r, pl, plen, &s, &unit_align)) pes_clear(r);
      } else if (intake_cont(c, r, pl, plen, &s)) {
        unit_align = r->pes_align;
      }
      unit_stamp = stamp_of(c, r);
      unit_dts_present = r->dts_present;
      unit_dts = ts_stamp64(r->dts);
      cut = cutter_for(r, c->cur);
      done = cut_picture(r, &s, &cut);
    }
  }

  *stream = c->cur;
  *align = unit_align;
  report_stamp(r, unit_stamp, ts_present, ts_ms);
  if (c->time_mode == 0 && unit_dts_present) {
    *dts_present = 1;
    *dts_ms = static_cast<uint32_t>((unit_dts & ((uint64_t{1} << 33) - 1)) * 1000 / 90000);
  }
  *damage = ts_filter_take_errors(c, c->cur ? vpid : apid);
  if (s.over) return TS_ERR_TOO_BIG;
  *len = s.fill;
  return TS_OK;
}
