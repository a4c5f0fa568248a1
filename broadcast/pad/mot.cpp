// MOT objects from MSC data groups: header core, body segments in order, one
// delivery per transport id.
#include <cstdio>
#include <cstring>

#include "broadcast/pad/pad.hpp"

// Builds MOT objects out of complete data groups, one group per call of td_mot_parse. Each group
// passes its length and CRC checks, then its optional fields are walked to find the transport id
// and segment number. A header core sets the sizes and content type, while body segments are
// appended to one buffer shared through the state. A new transport id resets that state but keeps
// the callback, and a finished id is ignored until another one arrives.
int mot_state_reset(mot_state_t* s) {
  pad_mot_cb_t cb = s->callback;
  s->body_size = 0;
  s->header_size = 0;
  s->content_type = 0;
  s->content_subtype = 0;
  s->transport_id = 0;
  s->next_segment = 0;
  s->done = 0;
  s->fill = 0;
  s->callback = cb;
  return 0;
}

// Returns -1 for a group that is refused, 0 for one that is ignored and 1 for one that is taken.
int td_mot_parse(mot_state_t* s, uint32_t len, const uint8_t* d) {
  // Two header bytes at least, and the announced length within a data group buffer.
  if (len < 3 || len > PAD_GROUP_SIZE) return -1;
  bool crc_flag = (d[0] & 0x40) != 0;
  if (crc_flag) {
    if (len < 4) return -1;
    uint16_t crc = static_cast<uint16_t>(~pad_crc16_ccitt(d, len - 2, 0xFFFF));
    uint16_t got = static_cast<uint16_t>(d[len - 2] << 8 | d[len - 1]);
    if (crc != got) {
      std::printf("td_mot_parse MSC Datagroup CRC ERROR:0x%04X 0x%04X \n", crc, got);
      return -1;
    }
  }
  uint32_t end = crc_flag ? len - 2 : len;  // end of the data field
  bool ext = (d[0] & 0x80) != 0, seg_flag = (d[0] & 0x20) != 0, ua_flag = (d[0] & 0x10) != 0;
  unsigned type = d[0] & 15u;
  uint32_t pos = 2;
  if (ext) pos += 2;
  bool last = false;
  unsigned segment = 0;
  if (seg_flag) {
    if (pos + 2 > end) return -1;
    last = (d[pos] & 0x80) != 0;
    segment = static_cast<unsigned>((d[pos] & 0x7F) << 8 | d[pos + 1]);
    pos += 2;
  }
  uint16_t tid = 0xFFFF;
  if (ua_flag) {
    if (pos + 1 > end) return -1;
    bool tid_flag = (d[pos] & 0x10) != 0;
    // The length nibble counts the transport id and whatever follows it, so the whole field is
    // skipped by it.
    uint32_t li = d[pos] & 15u;
    ++pos;
    if (pos + li > end) return -1;
    if (tid_flag) {
      if (li < 2) return -1;
      tid = static_cast<uint16_t>(d[pos] << 8 | d[pos + 1]);
    }
    pos += li;
  }
  // The extension bytes were skipped unchecked: with len 3 and no CRC, pos is already 4 here.
  if (pos > end) return -1;
  if (tid == s->transport_id && s->done) return 0;
  if (tid != s->transport_id) {
    mot_state_reset(s);
    s->transport_id = tid;
  }
  if (type != 3 && type != 4) return 1;
  if (pos + 2 > end) return -1;
  uint32_t size = static_cast<uint32_t>((d[pos] & 0x1F) << 8 | d[pos + 1]);
  pos += 2;
  if (pos + size > end) return -1;  // the segment does not fit its data group
  if (type == 3) {
    if (size < 7) return -1;
    const uint8_t* h = d + pos;
    // Body size has 28 bits and header size 13, split inside h[3]: bytes 00 01 23 4x give a body
    // of 0x1234.
    s->body_size = static_cast<uint32_t>(h[0]) << 20 | static_cast<uint32_t>(h[1]) << 12 |
                   static_cast<uint32_t>(h[2]) << 4 | static_cast<uint32_t>(h[3] >> 4);
    s->header_size = static_cast<uint16_t>((h[3] & 15u) << 9 | h[4] << 1 | h[5] >> 7);
    s->content_type = static_cast<uint8_t>((h[5] >> 1) & 0x3Fu);
    s->content_subtype = static_cast<uint16_t>((h[5] & 1u) << 8 | h[6]);
    return 1;
  }
  if (!seg_flag) return 0;  // a body without a segment field cannot be placed
  if (segment == 0) {
    s->done = 0;
    s->next_segment = 0;
    s->fill = 0;
  }
  // Repeats and segments after a gap leave the state alone, so a later repeat of the awaited
  // segment can continue the body.
  if (segment != s->next_segment) return 0;
  if (s->fill + size > MOT_BODY_SIZE) {
    std::printf("td_mot_parse MOT data overflow!!\n");
    return -1;
  }
  std::memcpy(s->body + s->fill, d + pos, size);
  s->fill += size;
  if (last) {
    if (s->body_size == s->fill && s->callback) {
      mot_object_t o{s->content_type, s->content_subtype, s->body_size, s->body};
      s->callback(&o);
    }
    s->done = 1;
    s->next_segment = 0;
  } else {
    ++s->next_segment;
  }
  return 1;
}
