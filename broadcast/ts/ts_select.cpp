// Program selection: program map, object descriptors, scene section, the
// choice of one video and one audio stream and the probing of their formats.
#include <cstring>
#include <initializer_list>

#include "broadcast/ts/ts_bits.hpp"
#include "broadcast/ts/ts_demux.hpp"

namespace {

constexpr uint32_t kPmtBudget = 5120;
constexpr uint32_t kProbeBuffer = 200000;
constexpr int kProbeUnits = 4;
constexpr uint16_t kAc3Rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

bool video_ok(const ts_es_t& e) {
  switch (e.stream_type) {
    case 0x01: case 0x02: case 0x10: case 0x1B: return true;
    case 0x12: return e.oti == 0x20 || e.oti == 0x21 || e.oti == 0x22 || e.oti == 0x61 || e.oti == 0x6A;
    default: return false;
  }
}

bool audio_ok(const ts_es_t& e) {
  switch (e.stream_type) {
    case 0x03: case 0x04: case 0x0F: case 0x11: case 0x81: return true;
    case 0x12: return e.oti == 0x40 || e.oti == 0x67 || e.oti == 0x69 || e.oti == 0x6B;
    default: return false;
  }
}

uint32_t video_coding(const ts_es_t& e) {
  switch (e.stream_type) {
    case 0x01: return 1;
    case 0x02: return 2;
    case 0x10: return 3;
    case 0x1B: return 4;
    default: break;
  }
  switch (e.oti) {
    case 0x20: return 3;
    case 0x21: return 4;
    case 0x22: return 5;
    case 0x61: return 2;
    case 0x6A: return 1;
    default: return 0;
  }
}

uint32_t audio_coding(const ts_es_t& e) {
  switch (e.stream_type) {
    case 0x03: return 1;
    case 0x04: return 2;
    case 0x0F: return 3;
    case 0x11: return 4;
    case 0x81: return 7;
    default: break;
  }
  switch (e.oti) {
    case 0x40: return e.audio_kind;
    case 0x67: return 5;
    case 0x69: return 2;
    case 0x6B: return 1;
    default: return 0;
  }
}

int rewind(ts_demux_t* c) {
  if (!c->seek) return 0;
  int r = c->seek(c, 0);
  c->sync_offset = 0;
  return r;
}

// Picture size from an MPEG-2 sequence header or an MPEG-4 video object layer.
// An MPEG-4 layer counts once a visual object sequence (B0) and then a visual
// object (00 to 1F) came before it; `stage` keeps how far the units read so
// far got (0 nothing, 1 the sequence, 2 the object).
bool picture_size(const uint8_t* p, uint32_t n, uint32_t coding, uint32_t* w, uint32_t* h, int* stage) {
  for (uint32_t i = 0; i + 7 < n; ++i) {
    if (p[i] || p[i + 1] || p[i + 2] != 1) continue;
    uint8_t code = p[i + 3];
    if (coding == 3 && *stage == 0) {
      if (code == 0xB0) *stage = 1;
      continue;
    }
    if (coding == 3 && *stage == 1) {
      if (code <= 0x1F) *stage = 2;
      continue;
    }
    // MPEG-1 video opens with the same sequence header as MPEG-2: without
    // its size taken here the search would go through every unit of the
    // stream (a whole recording; live, until the open gives up).
    if ((coding == 1 || coding == 2) && code == 0xB3) {
      *w = static_cast<uint32_t>(p[i + 4] << 4 | p[i + 5] >> 4);
      *h = static_cast<uint32_t>((p[i + 5] & 15) << 8 | p[i + 6]);
      return true;
    }
    if (coding == 3 && code >= 0x20 && code <= 0x2F) {
      // video_object_layer: the fields up to the size of a rectangular layer
      bc_bits_t bits{p + i + 4, n - i - 4};
      auto get = [&](unsigned k) { return bits.get(k); };
      get(1);      // random_accessible_vol
      get(8);      // video_object_type_indication
      uint32_t verid = 1;
      if (get(1)) {  // is_object_layer_identifier
        verid = get(4);
        get(3);
      }
      if (get(4) == 15) get(16);  // aspect_ratio_info: extended par
      if (get(1)) {                // vol_control_parameters
        get(3);
        if (get(1)) get(79);       // vbv_parameters
      }
      uint32_t shape = get(2);
      if (shape == 3 && verid != 1) get(4);
      get(1);
      uint32_t res = get(16);
      get(1);
      if (get(1)) {  // fixed_vop_rate
        unsigned bits = 1;
        while ((1u << bits) < res && bits < 16) ++bits;
        get(bits);
      }
      if (shape != 0) return false;
      get(1);
      *w = get(13);
      get(1);
      *h = get(13);
      return !bits.over;
    }
  }
  return false;
}

}  // namespace

int ts_select_program(ts_demux_t* c, uint32_t mode, uint32_t param, ts_track_info_t* out) {
  c->sel_mode = mode;
  c->sel_param = param;
  c->sync_offset = 0;
  c->packet_counter = 0;
  ts_section_reset(c);
  if (mode == 0) {
    c->audio_idx = 0;
    c->video_idx = 1;
    ts_au_reset(c);
    return TS_OK;
  }
  uint16_t pmt_pid;
  if (mode == 1) {
    if (c->program_count == 0) return TS_ERR_NO_PROGRAM;
    pmt_pid = c->programs[0].pmt_pid;
  } else if (mode == 2) {
    pmt_pid = static_cast<uint16_t>(param & 0xFFFF);
  } else {
    pmt_pid = 0xFFFF;
  }
  ts_filter_remove(c, 0);
  ts_filter_add(c, pmt_pid);
  int state = 1;
  uint16_t want = pmt_pid;
  ts_es_t* rec = nullptr;
  // The first stream of an MPEG-4 stream type becomes the only one filtered.
  // A record the program map gave no PID is passed over: no packet can carry
  // it, and the walk would wait on it until the stream ends (live, for ever).
  auto next_stream = [&](uint8_t m4_type, uint8_t* index) -> ts_es_t* {
    for (int i = 0; i < c->es_count; ++i)
      if (c->es[i].m4_type == m4_type && c->es[i].pid != TS_NO_PID) {
        *index = static_cast<uint8_t>(i);
        ts_filter_remove(c, 0);
        ts_filter_add(c, c->es[i].pid);
        want = c->es[i].pid;
        ts_section_reset(c);
        return &c->es[i];
      }
    return nullptr;
  };
  while (state != 4) {
    uint16_t pid;
    uint8_t pusi, plen;
    uint8_t sync;
    int r = ts_read_packet(c, &pid, &pusi, c->pkt, &sync, &plen, 0, nullptr, state == 1, kPmtBudget);
    const uint8_t* pl = ts_packet_payload(c->pkt, sync, plen);
    if (r == TSP_READ_FAIL) return TS_ERR_READ;
    if (r == TSP_BUDGET) return TS_ERR_NO_PROGRAM;
    if (r != TSP_PAYLOAD || pid != want) continue;
    if (state == 1) {
      if (c->network_pid != TS_NO_PID && pid == c->network_pid) continue;
      ts_section_feed(c, pl, plen, pusi, 2, ts_pmt_handler);
      if (!c->sec_complete) continue;
      rec = next_stream(1, &c->od_idx);
      if (!rec) {
        state = 4;
        break;
      }
      state = 2;
    } else if (state == 2) {
      // Descriptors not carried in sections never come here, and states 2
      // and 3 have no packet budget: the walk ends instead of waiting for them.
      if (rec->stream_type != 0x13) {
        state = 4;
        break;
      }
      ts_section_feed(c, pl, plen, pusi, 5, ts_od_handler);
      if (!c->sec_complete) continue;
      rec = next_stream(2, &c->scene_idx);
      if (!rec) {
        state = 4;
        break;
      }
      state = 3;
    } else {
      if (rec->stream_type != 0x13) {
        state = 4;
        break;
      }
      ts_section_feed(c, pl, plen, pusi, 4, [](ts_demux_t*) { return 0; });
      if (c->sec_complete) state = 4;
    }
  }

  // choose the streams
  c->audio_idx = c->video_idx = 8;
  ts_track_info_t& t = c->track;
  for (int i = 0; i < c->es_count; ++i) {
    const ts_es_t& e = c->es[i];
    if (e.pid == TS_NO_PID) continue;  // described, but not in this program's packets
    if (c->video_idx == 8 && video_ok(e)) c->video_idx = static_cast<uint8_t>(i);
    else if (c->audio_idx == 8 && audio_ok(e)) c->audio_idx = static_cast<uint8_t>(i);
  }
  t.video_coding = 0;
  t.audio_coding = 0;
  t.video_pid = t.audio_pid = TS_NO_PID;
  if (c->video_idx < 8) {
    const ts_es_t& e = c->es[c->video_idx];
    t.video_coding = video_coding(e);
    t.video_present = t.video_coding != 0;
    t.video_pid = e.pid;
  }
  if (c->audio_idx < 8) {
    const ts_es_t& e = c->es[c->audio_idx];
    t.channels = static_cast<uint8_t>(e.channel_cfg);
    t.sample_rate = e.rate_or_lsize;
    t.bit_rate = e.bitrate_or_pslen;
    t.audio_coding = audio_coding(e);
    t.audio_present = t.audio_coding != 0;
    t.audio_pid = e.pid;
  }
  ts_filter_remove(c, 0);
  ts_au_reset(c);
  for (uint8_t idx : {c->audio_idx, c->video_idx}) {
    if (idx >= 8) continue;
    ts_filter_add(c, c->es[idx].pid);
  }

  // The units read while the program is chosen; on the stack, as the copy of
  // a damaged one below: the demultiplexer takes no memory of its own.
  uint8_t unit[kProbeBuffer];
  auto read_until = [&](uint8_t wanted, uint32_t* n_out, uint32_t* damage_out) {
    for (;;) {
      uint32_t n = kProbeBuffer;
      uint8_t dp, tp, st = 0, al;
      uint32_t dms, tms, dmg;
      int r = ts_read_access_unit(c, unit, &n, &dp, &dms, &tp, &tms, &st, &al, &dmg);
      if (r != TS_OK) return false;
      if (st == wanted) {
        *n_out = n;
        *damage_out = dmg;
        return true;
      }
    }
  };
  // Without a video stream no video unit can come: reading for one would run
  // through a whole recording, and live for as long as the signal lasts.
  if (c->video_idx < 8 && t.video_coding != 4) {
    rewind(c);
    ts_au_reset(c);
    t.width = t.height = 0;
    uint32_t n = 0, dmg = 0;
    int stage = 0;
    while (t.width == 0 && read_until(1, &n, &dmg))
      picture_size(unit, n, t.video_coding, &t.width, &t.height, &stage);
  }
  // A program without a sound stream has no sound unit to wait for: read
  // for one, a recording would be read to its end and a live stream for
  // ever before the program could be chosen.
  if (c->audio_idx < 8) {
    rewind(c);
    ts_au_reset(c);
    // The first undamaged unit among the first few; when every one of them
    // is damaged (a stream whose packets all break continuity), the first:
    // its frame header is still checked below before anything is taken.
    // Damage does not end the search: units of a live stream come flagged
    // while its counters settle, and MPEG audio whose rate goes unread here
    // would have a good channel refused as one without sound.
    uint32_t n = 0, dmg = 0;
    bool have = false;
    uint8_t damaged[kProbeBuffer];
    uint32_t damaged_n = 0;
    for (int k = 0; k < kProbeUnits && read_until(0, &n, &dmg); ++k) {
      if (dmg == 0) {
        have = true;
        break;
      }
      if (damaged_n == 0 && n > 0) {
        damaged_n = n;
        std::memcpy(damaged, unit, n);
      }
    }
    if (!have && damaged_n > 0) {
      n = damaged_n;
      std::memcpy(unit, damaged, n);
      have = true;
    }
    if (have) {
      if (t.audio_coding == 7) {
        for (uint32_t i = 0; i + 5 < n; ++i) {
          bool plain = unit[i] == 0x0B && unit[i + 1] == 0x77;
          bool swapped = unit[i] == 0x77 && unit[i + 1] == 0x0B;
          if (!plain && !swapped) continue;
          uint8_t b = plain ? unit[i + 4] : unit[i + 5];
          unsigned fscod = b >> 6, frmsizecod = b & 63u;
          static const uint32_t kRates[4] = {48000, 44100, 32000, 0};
          t.sample_rate = kRates[fscod];
          t.bit_rate = frmsizecod / 2 < 19 ? kAc3Rates[frmsizecod / 2] : 0;
          t.channels = 2;
          for (int k = 0; k < c->es_count; ++k)
            if (c->es[k].stream_type == 0x81) {
              c->es[k].channel_cfg = 2;
              c->es[k].rate_or_lsize = t.sample_rate;
              c->es[k].bitrate_or_pslen = t.bit_rate;
            }
          break;
        }
      } else if ((t.audio_coding == 1 || t.audio_coding == 2) && (t.sample_rate == 0 || t.channels == 0)) {
        // MPEG audio carries no configuration descriptor: without its first
        // frame header's rate and channels the sound would be set up at 0 Hz
        // and never play.
        static const uint32_t kMpaRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
        for (uint32_t i = 0; i + 3 < n && i < 120; ++i) {
          if (unit[i] != 0xFF || (unit[i + 1] & 0xE0) != 0xE0) continue;
          unsigned id = (unit[i + 1] >> 3) & 1u, sfi = (unit[i + 2] >> 2) & 3u;
          if (sfi == 3 || ((unit[i + 1] >> 1) & 3u) == 0) continue;
          t.sample_rate = kMpaRates[id][sfi] >> ((unit[i + 1] & 0x10) ? 0 : 1);
          t.channels = (unit[i + 3] >> 6) == 3 ? 1 : 2;
          break;
        }
      } else if (t.audio_coding >= 3 && t.audio_coding <= 5) {
        bool adts = false;
        for (uint32_t i = 0; i + 1 < n && i + 1 < 120; ++i)
          if (unit[i] == 0xFF && (unit[i + 1] & 0xF6) == 0xF0) adts = true;
        t.raw_aac = adts ? 0 : 1;
      }
    }
  }
  ts_au_reset(c);
  *out = t;
  if (c->seek) return rewind(c);
  return TS_OK;
}
