// Layer II frame check, X-PAD sub-fields and the dynamic label decoder.
#include "broadcast/pad/pad.hpp"

#include "broadcast/ts/ts_bits.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Takes programme-associated data out of Layer II frames and turns it into labels and MOT groups.
// With the frame pointer set, the header gives rate and length, the frame check finds where the
// side information ends, and pad_extract uses that limit while reading the X-PAD backwards from
// the frame's end. pad_dispatch then gathers the sub-fields by application type and passes them to
// dls_decode or td_mot_parse. Sub-fields point into the frame, so it must stay in place until they
// are dispatched. Groups, label state and the continued application type carry over between frames
// in the context.
constexpr uint16_t kRateMpeg1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
// Both rate tables are in kbit/s. Indexes 0 and 15 give 0, which makes the frame length 0, and
// mp2_check_frame then refuses the frame.
constexpr uint16_t kRateLsf[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr uint8_t kXpadLength[8] = {4, 6, 8, 12, 16, 24, 32, 48};

// Bit-allocation field widths per sub-band.
struct alloc_table_t {
  int limit;
  uint8_t nbal[32];
};
constexpr alloc_table_t kTableA = {27, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}};
constexpr alloc_table_t kTableB = {30, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3,
                                        3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}};
constexpr alloc_table_t kTableC = {8, {4, 4, 3, 3, 3, 3, 3, 3}};
constexpr alloc_table_t kTableD = {12, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
constexpr alloc_table_t kTableLsf = {30, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2,
                                          2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};

// Takes the value bit by bit, top bit first, because the protected fields are only 2 to 4 bits
// wide and do not fill bytes.
uint16_t crc16_8005_bits(uint16_t crc, uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    bool top = (crc & 0x8000u) != 0;
    bool bit = ((value >> i) & 1u) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (top != bit) crc ^= 0x8005u;
  }
  return crc;
}

const char* const kCharsetNames[16] = {"EUC-KR", "EUC-KR", "EUC-KR", "EUC-KR", "UCS-2",  "EUC-KR",
                                       "EUC-KR", "EUC-KR", "EUC-KR", "EUC-KR", "EUC-KR", "EUC-KR",
                                       "EUC-KR", "EUC-KR", "EUC-KR", "UTF-8"};

void group_clear(pad_group_t* g) {
  g->app_type = 0;
  g->last_len = 0;
  g->length = 0;
}

// The callback is carried over the memset, which is why pad_init can set it before clearing.
void dls_clear(dls_state_t* d) {
  pad_dls_cb_t cb = d->callback;
  std::memset(d, 0, sizeof *d);
  d->callback = cb;
}

// Appends a sub-field (stored reversed) in broadcast order; false when it would overflow.
bool group_append(pad_group_t* g, const xpad_subfield_t& s) {
  if (g->length + s.length > PAD_GROUP_SIZE) return false;
  for (uint32_t i = 0; i < s.length; ++i) g->data[g->length + i] = s.data[s.length - 1 - i];
  g->length += s.length;
  g->app_type = s.app_type;
  g->last_len = s.length;
  return true;
}

}  // namespace

uint16_t pad_crc16_ccitt(const uint8_t* p, size_t n, uint16_t crc) {
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000u ? (crc << 1) ^ 0x1021u : crc << 1);
  }
  return crc;
}

const uint8_t* mp2_find_sync(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i)
    if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) {
      std::printf("header fined! %d\n", static_cast<int>(i));
      return p + i;
    }
  return nullptr;
}

const char* dls_charset_name(unsigned field) { return kCharsetNames[field & 15]; }

void pad_init(pad_context_t* c, pad_dls_cb_t dls, pad_mot_cb_t mot) {
  c->dls_enabled = dls != nullptr;
  c->mot_enabled = mot != nullptr;
  group_clear(&c->mot_group);
  group_clear(&c->dls_group);
  c->dls.callback = dls;
  dls_clear(&c->dls);
  c->mot.callback = mot;
}

// Sets what pad_extract needs besides the frame pointer. side_end is not touched, so the value of
// the last mp2_check_frame stays in force.
void pad_set_frame_info(pad_context_t* c, uint32_t frame_length, uint32_t bit_rate, uint8_t mode) {
  c->frame_length = frame_length;
  c->bit_rate = bit_rate;
  c->mode = mode;
}

// Nothing in the context changes when the sync (-1) or the sampling index (-2) is refused.
int mp2_parse_header(uint32_t w, pad_context_t* c) {
  if ((w >> 20) != 0xFFFu) return -1;
  unsigned sampling = (w >> 10) & 3u;
  if (sampling != 1) return -2;
  c->mpeg_id = static_cast<uint8_t>((w >> 19) & 1u);
  c->layer = (w >> 17) & 3u;
  c->protection = static_cast<uint8_t>((w >> 16) & 1u);
  unsigned rate_index = (w >> 12) & 15u;
  c->mode = static_cast<uint8_t>((w >> 6) & 3u);
  c->mode_ext = static_cast<uint8_t>((w >> 4) & 3u);
  c->bit_rate = c->mpeg_id ? kRateMpeg1[rate_index] : kRateLsf[rate_index];
  c->sample_rate = c->mpeg_id ? 48000u : 24000u;
  // The division is exact at both rates, so no padding is needed: 128 kbit/s at 48000 Hz gives 384
  // bytes, 64 kbit/s at 24000 Hz gives 384 as well.
  c->frame_length = c->bit_rate * 144000u / c->sample_rate;
  return 1;
}

// Returns the whole bytes of side information and scale factors behind the header and CRC, or a
// negative code: -1 for a short frame or a wrong CRC, -2 and -3 for a bit rate that does not suit
// the channel count, -4 for a scale factor index of 63. side_end is zeroed first, so a refused
// frame leaves no limit from an earlier one.
int mp2_check_frame(pad_context_t* c) {
  c->side_end = 0;
  // No frame, or one too short for its own header: refused as a frame that
  // fails its check, since nothing in it can be read.
  if (!c->frame || c->frame_length < 4) return -1;
  int channels = c->mode == 3 ? 1 : 2;
  const alloc_table_t* t;
  if (c->mpeg_id == 0) {
    t = &kTableLsf;
  } else if (((c->frame[2] >> 4) & 15u) == 0) {  // bit-rate index 0: free format
    t = c->sample_rate == 48000 ? &kTableA : &kTableB;
  } else {
    uint32_t r = c->bit_rate * 1000u;
    // The table depends on the rate per channel: 128 kbit/s in two channels is 64000 each and
    // selects kTableA.
    if (channels == 2) r /= 2;
    // Refuses 32, 48, 56 and 80 kbit/s in two channels.
    if (channels == 2 && (r < 28001 || r == 40000)) return -2;
    if (channels == 1 && r > 192000) return -3;
    if (r <= 48000)
      t = c->sample_rate == 32000 ? &kTableD : &kTableC;
    else if (r <= 80000)
      t = &kTableA;
    else
      t = c->sample_rate == 48000 ? &kTableA : &kTableB;
  }
  // In joint stereo the bound is 4, 8, 12 or 16. From there up both channels share one allocation
  // field, which is read once and enters the CRC once.
  int bound = c->mode == 1 ? 4 * c->mode_ext + 4 : 32;
  if (bound > t->limit) bound = t->limit;
  bc_bits_t br{c->frame, c->frame_length, c->protection == 0 ? 48u : 32u, false};
  uint8_t alloc[32][2] = {};
  uint8_t scfsi[32][2] = {};
  uint16_t crc = 0xFFFF;
  if (c->frame_length < 6) return -1;
  // The CRC covers the last two header bytes, the allocation and the scfsi fields, in that order.
  // The scale factors read further down are outside it.
  crc = crc16_8005_bits(crc, static_cast<uint32_t>(c->frame[2] << 8 | c->frame[3]), 16);
  for (int sb = 0; sb < t->limit; ++sb) {
    int w = t->nbal[sb];
    if (sb < bound) {
      for (int ch = 0; ch < channels; ++ch) {
        alloc[sb][ch] = static_cast<uint8_t>(br.get(w));
        crc = crc16_8005_bits(crc, alloc[sb][ch], w);
      }
    } else {
      uint8_t a = static_cast<uint8_t>(br.get(w));
      crc = crc16_8005_bits(crc, a, w);
      alloc[sb][0] = alloc[sb][1] = a;
    }
  }
  for (int sb = 0; sb < t->limit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc[sb][ch]) {
        scfsi[sb][ch] = static_cast<uint8_t>(br.get(2));
        crc = crc16_8005_bits(crc, scfsi[sb][ch], 2);
      }
  if (br.over) return -1;  // the side information runs past the frame
  if (c->protection == 0) {
    uint16_t stored = static_cast<uint16_t>(c->frame[4] << 8 | c->frame[5]);
    if (stored != crc) return -1;
  }
  const uint32_t start = c->protection == 0 ? 48u : 32u;
  for (int sb = 0; sb < t->limit; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (!alloc[sb][ch]) continue;
      // scfsi says how many scale factors are sent: 0 means three, 2 means one, 1 and 3 mean two.
      int n = scfsi[sb][ch] == 0 ? 3 : scfsi[sb][ch] == 2 ? 1 : 2;
      for (int k = 0; k < n; ++k)
        if (br.get(6) == 63) return -4;
    }
  if (br.over) return -1;
  // Rounded up, so that a partly used byte still counts as side information and the X-PAD cannot
  // reach into it.
  c->side_end = static_cast<uint32_t>((br.pos + 7) / 8);
  return static_cast<int>((br.pos - start) / 8);
}

// Returns 1 even when no X-PAD is found, so the result to look at is x->count. The frame ends with
// two F-PAD bytes, preceded by the ScF-CRC and then the X-PAD: with 384 bytes and a 4-byte
// ScF-CRC, e is 378 and the X-PAD ends at byte 377.
int pad_extract(pad_context_t* c, xpad_desc_t* x) {
  std::memset(x, 0, sizeof *x);
  if (!c->frame) return -4;
  uint32_t len = c->frame_length;
  if (len < 8) return 1;
  const uint8_t* f = c->frame;
  uint8_t b1 = f[len - 2], b2 = f[len - 1];
  unsigned type = b1 >> 6;
  if (type == 0) {
    x->kind = (b1 >> 4) & 3u;
    x->ci_flag = (b2 >> 1) & 1u;
  } else {
    x->kind = type == 2 ? 4 : 5;
  }
  uint32_t per_channel = c->mode == 3 ? c->bit_rate : c->bit_rate / 2;
  c->scf_crc_len = per_channel >= 56 ? 4 : 2;
  // The X-PAD lies between the side information (or the header) and the ScF-CRC.
  uint32_t low = c->side_end > 4 ? c->side_end : 4;
  // Keeps the unsigned subtraction that gives e from wrapping on a short frame.
  if (len < 2u + c->scf_crc_len + low) return 1;
  uint32_t e = len - 2 - c->scf_crc_len;  // first ScF-CRC byte
  if (x->kind == 1) {
    if (e < low + 4) return 1;
    x->count = 1;
    if (x->ci_flag) {
      // The byte next to the ScF-CRC is the indicator, which leaves three data bytes below it.
      x->sub[0].app_type = f[e - 1];
      // what follows without an indicator continues this group
      c->short_app = f[e - 1] == 2 ? 3u : f[e - 1] == 12 ? 13u : f[e - 1];
      x->sub[0].length = 3;
      x->sub[0].data = f + e - 4;
    } else {
      x->sub[0].app_type = c->short_app;
      x->sub[0].length = 4;
      x->sub[0].data = f + e - 4;
    }
  } else if (x->kind == 2) {
    uint32_t used = 0;
    uint8_t lens[4];
    uint32_t types[4];
    int n = 0;
    // Indicators are read downwards from e - 1, at most four bytes of them. The low five bits are
    // the application type and the top three index kXpadLength: 0x42 means type 2 with 8 bytes.
    while (n < 4 && used < 4 && e > low + used) {
      uint8_t ci = f[e - 1 - used];
      ++used;
      uint32_t app = ci & 31u;
      if (app == 0) break;
      if (app == 7) {
        if (e <= low + used) break;
        app = f[e - 1 - used] + 31u;
        ++used;
        if (used > 4) break;
      }
      lens[n] = kXpadLength[ci >> 5];
      types[n] = app;
      ++n;
    }
    // An end marker is counted in used, so data starts below it: with e at 378, indicators 0x42
    // and 0x00 put the 8 bytes at 368 to 375.
    uint32_t top = e - used;
    for (int j = 0; j < n; ++j) {
      // Later sub-fields lie still lower, so the first that does not fit ends the list.
      if (top < low + lens[j]) break;  // would reach into the audio data
      top -= lens[j];
      x->sub[x->count].length = lens[j];
      x->sub[x->count].app_type = types[j];
      x->sub[x->count].data = f + top;
      ++x->count;
    }
  }
  return 1;
}

// Labels are decoded into the state passed as dls, while groups and the MOT object live in the
// context.
int pad_dispatch(pad_context_t* c, xpad_desc_t* x, dls_state_t* dls) {
  for (int i = 0; i < x->count && i < 4; ++i) {
    const xpad_subfield_t& s = x->sub[i];
    if (!s.data) continue;
    switch (s.app_type) {
      case 1:
        if (c->mot_enabled && s.length >= 2) {
          // Sub-fields are stored reversed, so the highest address holds the first byte sent.
          // Bytes 0x01 0x2C announce 300. The 14-bit mask keeps the length at 16383 or less,
          // within the group buffer.
          uint8_t hi = s.data[s.length - 1], lo = s.data[s.length - 2];
          c->announced = static_cast<uint32_t>((hi << 8 | lo) & 0x3FFF);
        }
        break;
      case 2:
        if (!c->dls_enabled) break;
        group_clear(&c->dls_group);
        [[fallthrough]];
      case 3:
        if (!c->dls_enabled) break;
        group_append(&c->dls_group, s);
        dls_decode(&c->dls_group, dls);
        break;
      case 12:
        if (!c->mot_enabled) break;
        group_clear(&c->mot_group);
        [[fallthrough]];
      case 13:
        if (!c->mot_enabled) break;
        group_append(&c->mot_group, s);
        // Only the announced bytes are parsed, since the last sub-field may bring more than the
        // group needs. Clearing the length makes each announcement serve one group.
        if (c->announced != 0 && c->mot_group.length >= c->announced) {
          td_mot_parse(&c->mot, c->announced, c->mot_group.data);
          c->announced = 0;
        }
        break;
      default:
        break;
    }
  }
  return 0;
}

// Also forgets the last delivered object, so the same transport id can be delivered again after
// switching.
void pad_mot_enable(pad_context_t* c, int on) {
  c->mot_enabled = on != 0;
  mot_state_reset(&c->mot);
  group_clear(&c->mot_group);
}

void pad_dls_enable(pad_context_t* c, int on) {
  c->dls_enabled = on != 0;
  dls_clear(&c->dls);
  group_clear(&c->dls_group);
}

// Returns -1 while bytes are still missing, so it can be called after each appended sub-field. A
// first byte of 0x47 starts a label with 8 characters and needs 12 bytes: two prefix, eight text,
// two CRC.
int dls_decode(pad_group_t* g, dls_state_t* d) {
  // A segment is decoded only once its prefix, characters and CRC are all here.
  if (g->length < 4) return -1;
  const uint8_t* p = g->data;
  bool command = (p[0] & 0x10) != 0;
  uint32_t chars = command ? 0u : (p[0] & 15u) + 1u;
  if (g->length < 4 + chars) return -1;
  unsigned first_last = (p[0] >> 5) & 3u;
  unsigned number;
  // Bit 1 marks a first segment and bit 0 a last one. A first segment restarts the label and
  // carries the character set where later ones carry their number.
  if (first_last == 2 || first_last == 3) {
    number = 0;
    d->mask = 0;
    d->text_length = 0;
    d->segments[0].charset_or_number = static_cast<uint8_t>(p[1] >> 4);
  } else {
    number = (p[1] >> 4) & 7u;
  }
  // Keeps a repeated later segment from adding its text twice.
  if (d->mask & (1u << number)) return 1;
  d->mask = static_cast<uint8_t>(d->mask | (1u << number));
  dls_segment_t& s = d->segments[number];
  s.toggle = p[0] >> 7;
  s.first_last = static_cast<uint8_t>(first_last);
  s.command = command;
  if (number != 0) s.charset_or_number = static_cast<uint8_t>(number);
  if (command) {
    s.length_or_command = p[0] & 15u;
    return 1;
  }
  s.length_or_command = static_cast<uint8_t>(chars);
  s.crc = static_cast<uint16_t>(p[2 + chars] << 8 | p[3 + chars]);
  // One failed segment marks the whole label, and no further CRC is computed until it ends. The
  // text is still delivered, with the flag in the label.
  if (!d->crc_error) {
    uint16_t crc = static_cast<uint16_t>(~pad_crc16_ccitt(p, 2 + chars, 0xFFFF));
    if (crc != s.crc) {
      d->crc_error = 1;
      std::printf("DLS CRC ERROR !! \n");
    }
  }
  // Text stops at 128 bytes, which leaves room in the 130-byte buffer for two zero bytes, enough
  // to end a two-byte character set.
  uint32_t room = 128u - d->text_length;
  uint32_t take = chars < room ? chars : room;
  std::memcpy(d->text + d->text_length, p + 2, take);
  d->text_length = static_cast<uint8_t>(d->text_length + take);
  d->text[d->text_length] = 0;
  d->text[d->text_length + 1] = 0;
  if (first_last == 1 || first_last == 3) {
    // All segments up to the last must have arrived: a last segment numbered 2 needs mask bits 0
    // to 2, which is 7.
    uint32_t need = (2u << number) - 1u;
    if ((d->mask & need) == need && d->callback) {
      // The label points at the state's own text, which the next label overwrites, so a callback
      // has to copy what it keeps.
      pad_dls_label_t label{d->text, dls_charset_name(d->segments[0].charset_or_number), d->text_length,
                            d->crc_error};
      d->callback(&label);
    }
    d->mask = 0;
    d->text_length = 0;
    d->crc_error = 0;
  }
  return 1;
}
