// MPEG-4 systems inside the transport stream: object descriptors, ES
// descriptors, decoder configurations, SL configuration and SL packet headers.
#include <cstring>

#include "broadcast/ts/ts_bits.hpp"
#include "broadcast/ts/ts_demux.hpp"

namespace {

// Indexed by the 4-bit rate index of an audio configuration. parse_asc tests the index against 12
// before it looks here, so the two must change together.
constexpr uint32_t kAacRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Tag and expandable size: returns the header length (0 when it does not fit),
// the payload size in *size.
uint32_t desc_header(const uint8_t* p, uint32_t n, uint8_t tag, uint32_t* size) {
  if (n < 2 || p[0] != tag) return 0;
  uint32_t s = 0, i = 1;
  // Each size byte gives seven bits, high part first, and its top bit says another follows: 0x81
  // 0x05 is 1 << 7 | 5 = 133. Four bytes give at most 28 bits, so the shift cannot overflow.
  for (int k = 0; k < 4; ++k) {
    if (i >= n) return 0;
    uint8_t b = p[i++];
    s = s << 7 | (b & 0x7Fu);
    if (!(b & 0x80)) break;
  }
  // Written as a subtraction because i is at most n here, while a sum could wrap. Callers rely on
  // this check: header length plus size stays within the bytes they passed.
  if (s > n - i) return 0;  // never past the holder
  *size = s;
  return i;
}

// Reads the object type, rate index and channel configuration from the first 13 bits. Bytes 0x12
// 0x10 give type 2, index 4 (44100 Hz) and 2 channels, stored as audio kind 5.
void parse_asc(ts_es_t* r, const uint8_t* p, uint32_t n) {
  bc_bits_t b{p, n};
  uint32_t aot = b.get(5);
  uint32_t sfi = b.get(4);
  uint32_t ch = b.get(4);
  uint32_t rate = sfi < 12 ? kAacRates[sfi] : 0;
  // Index 15 means the rate itself is written next, so the four bits just read belong to that rate
  // and are no channel count. The rate stays 0 as well.
  if (sfi == 15) ch = 0;
  r->channel_cfg = static_cast<uint16_t>(ch);
  r->rate_or_lsize = rate;
  r->audio_cfg = 1;
  if (aot == 2) {
    r->audio_kind = 5;
    r->oti = 0x40;
  } else if (aot == 22) {
    r->audio_kind = 6;
    r->oti = 0x40;
  } else {
    r->audio_kind = aot;
  }
}

// Turns the AVC configuration into start-code form in r->ps. That array shares its storage with
// audio_kind, so this must run only for a video record.
void parse_avc_config(ts_es_t* r, const uint8_t* p, uint32_t n) {
  r->bitrate_or_pslen = 0;
  if (n < 6) return;
  // The low two bits hold the size of a unit's length field minus one: 3 means four-byte lengths.
  r->rate_or_lsize = p[4] & 3u;
  // the sequence parameter sets follow their count (byte 5)
  uint32_t pos = 6, out = 0;
  bool bad = false;
  auto put_sets = [&](uint32_t count) {
    for (uint32_t k = 0; k < count && !bad; ++k) {
      if (pos + 2 > n) {
        bad = true;
        return;
      }
      uint32_t len = static_cast<uint32_t>(p[pos] << 8 | p[pos + 1]);
      pos += 2;
      // Each set needs its start code, its own bytes and five spare bytes within the 64 of ps. A
      // first set can thus have at most 55 bytes; after one of 20 bytes (out = 24) the next can
      // have 31.
      if (pos + len > n || out + 4 + len + 5 > sizeof r->ps) {
        bad = true;
        return;
      }
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      std::memcpy(r->ps + out, kStart, 4);
      std::memcpy(r->ps + out + 4, p + pos, len);
      out += 4 + len;
      pos += len;
    }
  };
  put_sets(p[5] & 31u);
  if (!bad) {
    // Data that ends before the picture parameter set count makes the whole configuration count as
    // bad.
    if (pos >= n) {
      bad = true;
    } else {
      uint32_t pps = p[pos++];
      put_sets(pps);
    }
  }
  // All or nothing: after a bad set, the length stays 0 even if earlier sets were already copied.
  r->bitrate_or_pslen = bad ? 0 : out;
}

}  // namespace

ts_es_t* ts_es_find(ts_demux_t* c, uint16_t es_id) {
  if (es_id == 0xFFFF) return nullptr;
  for (int i = 0; i < c->es_count && i < TS_MAX_ES; ++i)
    if (c->es[i].es_id == es_id) return &c->es[i];
  return nullptr;
}

// Returns the bytes taken, or 0 when no usable descriptor stands at p. A record already known
// keeps its pid and SL state; only the decoder fields are written anew.
uint32_t ts_parse_dec_config(ts_demux_t* c, uint16_t es_id, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 4, &size);
  // The fixed part is 13 bytes: object type, stream type with flags, 3 bytes of buffer size and
  // two 4-byte bit rates.
  if (!h || size < 13) return 0;
  const uint8_t* d = p + h;
  uint8_t oti = d[0];
  // The stream type is the upper six bits: 0x15 gives 5 (audio), 0x11 gives 4 (visual).
  uint8_t stype = d[1] >> 2;
  ts_es_t* r = ts_es_find(c, es_id);
  if (!r) {
    // The length is still returned, so that the caller can step over the descriptor.
    if (c->es_count >= TS_MAX_ES) return h + size;  // a ninth stream is ignored
    r = &c->es[c->es_count++];
    *r = ts_es_t{};
    r->es_id = es_id;
    r->pid = TS_NO_PID;
  }
  r->oti = oti;
  r->m4_type = stype;
  // Cleared first, so that parameter sets of an earlier configuration do not outlive one that
  // brings none.
  r->bitrate_or_pslen = 0;
  // bufferSizeDB, maxBitrate and avgBitrate are passed over
  ts_parse_dec_specific(r, d + 13, size - 13);
  return h + size;
}

uint32_t ts_parse_dec_specific(ts_es_t* r, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 5, &size);
  if (!h) return 0;
  const uint8_t* s = p + h;
  if (r->m4_type == 5)
    parse_asc(r, s, size);
  else if (r->m4_type == 4 && (r->oti == 0x21 || r->oti == 0x22))
    parse_avc_config(r, s, size);
  return h + size;
}

// Once the descriptor header fits, the whole SL record is zeroed, including the state left by
// earlier packet headers.
uint32_t ts_parse_sl_config(ts_sl_t* sl, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 6, &size);
  if (!h) return 0;
  *sl = ts_sl_t{};
  if (size < 1) return h + size;
  const uint8_t* d = p + h;
  uint8_t predefined = d[0];
  if (predefined == 0) {
    bc_bits_t b{d + 1, size - 1};
    sl->use_au_start = static_cast<uint8_t>(b.get(1));
    sl->use_au_end = static_cast<uint8_t>(b.get(1));
    sl->use_rap = static_cast<uint8_t>(b.get(1));
    sl->rau_only = static_cast<uint8_t>(b.get(1));
    sl->use_padding = static_cast<uint8_t>(b.get(1));
    sl->use_ts = static_cast<uint8_t>(b.get(1));
    sl->use_idle = static_cast<uint8_t>(b.get(1));
    sl->duration_flag = static_cast<uint8_t>(b.get(1));
    sl->ts_resolution = b.get(32);
    sl->ocr_resolution = b.get(32);
    sl->ts_length = static_cast<uint8_t>(b.get(8));
    sl->ocr_length = static_cast<uint8_t>(b.get(8));
    sl->au_length_bits = static_cast<uint8_t>(b.get(8));
    sl->ib_length = static_cast<uint8_t>(b.get(8));
    sl->dp_length = static_cast<uint8_t>(b.get(4));
    // Five bits reach 31 and the four of dp_length 15, so these widths need no cut below.
    sl->au_seq_length = static_cast<uint8_t>(b.get(5));
    sl->pkt_seq_length = static_cast<uint8_t>(b.get(5));
    // Reserved bits; they bring the fields to 120 bits, so what follows starts on a byte boundary.
    b.get(2);
    if (sl->duration_flag) {
      sl->time_scale = b.get(32);
      sl->au_duration = static_cast<uint16_t>(b.get(16));
      sl->cu_duration = static_cast<uint16_t>(b.get(16));
    }
    // lengths beyond what the header fields can carry are cut
    if (sl->ts_length > 64) sl->ts_length = 64;
    if (sl->ocr_length > 64) sl->ocr_length = 64;
    if (sl->au_length_bits > 32) sl->au_length_bits = 32;
    if (sl->ib_length > 32) sl->ib_length = 32;
  } else if (predefined == 1) {
    // No flag is set here, so ts_parse_sl_header reads no bits, returns 0 and takes each packet as
    // a whole access unit.
    sl->ts_resolution = 1000;
    sl->ts_length = 32;
  } else if (predefined == 2) {
    sl->use_ts = 1;
  }
  return h + size;
}

// Fields are read in wire order, and which ones exist depends on the SL configuration and on flags
// read before. Without a start flag, au_start comes from the previous packet's au_end, so a
// stream's packets must pass the same sl in order.
uint32_t ts_parse_sl_header(ts_sl_t* sl, ts_bit_reader_t* br, const uint8_t* p, uint32_t n, bool* complete) {
  bool over = false;
  br->start(p, n);
  auto get = [&](unsigned k) { return br->get(k, &over); };
  auto get64 = [&](unsigned k) { return br->get64(k, &over); };
  if (sl->use_au_start)
    sl->au_start = static_cast<uint8_t>(get(1));
  else
    sl->au_start = sl->au_end;
  if (sl->use_au_end)
    sl->au_end = static_cast<uint8_t>(get(1));
  else
    sl->au_end = sl->au_start;
  if (!sl->use_au_start && !sl->use_au_end) sl->au_start = sl->au_end = 1;
  sl->ocr_flag = sl->ocr_length ? static_cast<uint8_t>(get(1)) : 0;
  sl->idle = sl->use_idle ? static_cast<uint8_t>(get(1)) : 0;
  sl->padding = sl->use_padding ? static_cast<uint8_t>(get(1)) : 0;
  sl->padding_bits = sl->padding ? static_cast<uint8_t>(get(3)) : 0;
  // Cleared for each packet, since dts and cts keep their old values when no new stamp is read.
  sl->dts_flag = sl->cts_flag = 0;
  // An idle packet, or one with the padding flag and zero padding bits, carries no further header
  // fields.
  if (!sl->idle && (!sl->padding || sl->padding_bits != 0)) {
    sl->pkt_seq = sl->pkt_seq_length ? get(sl->pkt_seq_length) : 0;
    sl->dp_flag = sl->dp_length ? static_cast<uint8_t>(get(1)) : 0;
    if (sl->dp_flag) sl->dp = get(sl->dp_length);
    if (sl->ocr_flag) sl->ocr = ts_stamp32(get64(sl->ocr_length));
    if (sl->au_start) {
      sl->rap = sl->use_rap ? static_cast<uint8_t>(get(1)) : 0;
      if (sl->au_seq_length) sl->au_seq = get(sl->au_seq_length);
      if (sl->use_ts) {
        // Both stamp flags and the bit rate flag come before the first stamp, so these reads
        // cannot be paired with their values.
        sl->dts_flag = static_cast<uint8_t>(get(1));
        sl->cts_flag = static_cast<uint8_t>(get(1));
      }
      sl->ib_flag = sl->ib_length ? static_cast<uint8_t>(get(1)) : 0;
      if (sl->dts_flag) sl->dts = ts_stamp32(get64(sl->ts_length));
      if (sl->cts_flag) sl->cts = ts_stamp32(get64(sl->ts_length));
      if (sl->au_length_bits) sl->au_length = get(sl->au_length_bits);
      if (sl->ib_flag) sl->instant_bitrate = get(sl->ib_length);
    }
  }
  *complete = !over;
  // The fields of sl have already been overwritten by now, partly with zero bits; a caller that
  // must keep the old state passes a copy.
  if (over) return n;
  // The payload starts on a whole byte: two unit flags, two stamp flags and one 33-bit stamp make
  // 37 bits, hence 5 bytes.
  return (br->consumed + 7) / 8;
}

uint32_t ts_parse_sl_header(ts_sl_t* sl, const uint8_t* p, uint32_t n, bool* complete) {
  ts_bit_reader_t b{};
  return ts_parse_sl_header(sl, &b, p, n, complete);
}

// Steps over the optional fields, then expects the decoder configuration and directly behind it
// the SL configuration. Once the header is accepted the full length is returned even if the
// content is cut short, so the caller's loop goes on to the next descriptor.
uint32_t ts_parse_es_desc(ts_demux_t* c, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 3, &size);
  if (!h || size < 3) return 0;
  const uint8_t* d = p + h;
  uint16_t es_id = static_cast<uint16_t>(d[0] << 8 | d[1]);
  uint8_t flags = d[2];
  uint32_t pos = 3;
  if (flags & 0x80) pos += 2;
  if (flags & 0x40) {
    // d[pos] is read next, so the bound is tested here; the two-byte skips read nothing and are
    // covered by the test after them. A URL of 10 characters moves pos from 3 to 14.
    if (pos >= size) return h + size;
    pos += 1u + d[pos];
  }
  if (flags & 0x20) pos += 2;
  if (pos >= size) return h + size;
  uint32_t used = ts_parse_dec_config(c, es_id, d + pos, size - pos);
  if (!used) return h + size;
  pos += used;
  ts_es_t* r = ts_es_find(c, es_id);
  // (ES_ID 0xFFFF is found by no search: the record the configuration added)
  if (!r && c->es_count > 0 && c->es[c->es_count - 1].es_id == es_id) r = &c->es[c->es_count - 1];
  if (r && pos < size) ts_parse_sl_config(&r->sl, d + pos, size - pos);
  return h + size;
}

uint32_t ts_parse_iod(ts_demux_t* c, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 2, &size);
  if (!h || size < 2) return 0;
  const uint8_t* d = p + h;
  bool url = (d[1] & 0x20) != 0;
  uint32_t pos = 2;
  if (url) {
    if (pos >= size) return h + size;
    pos += 1u + d[pos];
  } else {
    // Without a URL, five profile and level bytes stand before the ES descriptors.
    pos += 5;
  }
  while (pos < size) {
    uint32_t used = ts_parse_es_desc(c, d + pos, size - pos);
    if (!used) break;
    pos += used;
  }
  return h + size;
}


// Object descriptor stream section (table_id 5): an SL packet header, then
// object descriptor update commands (tag 1) until the body ends, each holding
// object descriptors (tag 1).
int ts_od_handler(ts_demux_t* c) {
  const uint8_t* s = c->section;
  uint32_t len = c->sec_len;
  // The section buffer starts behind the table id and length: five header bytes and four CRC bytes
  // are the least. Bit 0 of s[2] is the current/next indicator; a section not yet in force is
  // refused.
  if (len < 9 || !(s[2] & 1)) return -1;
  c->last_sec_num = s[4];
  uint32_t end = len - 4;  // without the CRC
  uint32_t pos = 5;
  if (c->od_idx < TS_MAX_ES) {
    // A copy, so that parsing this header leaves the stream's own unit state alone.
    ts_sl_t sl = c->es[c->od_idx].sl;
    bool complete = false;
    uint32_t hl = ts_parse_sl_header(&sl, &c->bits, s + pos, end - pos, &complete);
    if (!complete) return 0;
    pos += hl;
  }
  while (pos < end) {
    uint32_t used = ts_parse_od_update(c, s + pos, end - pos);
    // A descriptor that parses takes at least two bytes, so the loop always advances; the first
    // one that does not ends it.
    if (!used) break;
    pos += used;
  }
  return 0;
}

uint32_t ts_parse_od_update(ts_demux_t* c, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 1, &size);
  if (!h) return 0;
  const uint8_t* d = p + h;
  uint32_t q = 0;
  while (q < size) {
    uint32_t used = ts_parse_od(c, d + q, size - q);
    if (!used) break;
    q += used;
  }
  // The whole command counts as taken even when an object descriptor inside stopped the loop, so
  // the next command is still reached.
  return h + size;
}

uint32_t ts_parse_od(ts_demux_t* c, const uint8_t* p, uint32_t n) {
  uint32_t size = 0;
  uint32_t h = desc_header(p, n, 1, &size);
  if (!h) return 0;
  const uint8_t* od = p + h;
  // its ES descriptors, unless it only points to a URL
  if (size < 2 || (od[1] & 0x20)) return h + size;
  // The ES descriptors start behind the two bytes that hold the descriptor's id and flags.
  uint32_t k = 2;
  while (k < size) {
    uint32_t used = ts_parse_es_desc(c, od + k, size - k);
    if (!used) break;
    k += used;
  }
  return h + size;
}
