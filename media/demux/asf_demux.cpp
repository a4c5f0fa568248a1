#include "media/demux/asf_demux.hpp"

#include <cstring>

#include "media/info/asf_guid.hpp"
#include "media/info/asf_info.hpp"
#include "media/media_io.hpp"

namespace {

asf_demux_t* g_c = nullptr;
uint32_t g_max_header = 0;

constexpr uint32_t kHeaderObject = 30;
constexpr uint32_t kDataHeader = 50;
constexpr uint32_t kIndexHeader = 56;
constexpr uint32_t kIndexEntry = 6;

// Reads a field of a length type (0 none, 1 byte, 2 16-bit, 3 32-bit) at p,
// within len; false when it does not fit.
bool typed(const uint8_t* b, uint32_t len, uint32_t* p, int type, uint32_t* out) {
  static const uint32_t kBytes[4] = {0, 1, 2, 4};
  uint32_t n = kBytes[type & 3];
  if (*p + n > len) return false;
  *out = n == 0 ? 0 : n == 1 ? b[*p] : n == 2 ? mio_le16(b + *p) : mio_le32(b + *p);
  *p += n;
  return true;
}

// An object's GUID (as its index in the GUID table), 64-bit size and the
// 32-bit word after them (0 when the avail bytes at o end before it).
struct object_header_t {
  int guid;
  uint64_t size;
  uint32_t word;
};
object_header_t asf_object_header(const uint8_t* o, uint32_t avail) {
  return {asf_guid_index(o), mio_le64(o + 16), avail >= 28 ? mio_le32(o + 24) : 0};
}

int rd(void* dst, uint32_t n, uint32_t packet) {
  return n == 0 || g_c->read(g_c->user, dst, n, packet) == 0 ? 0 : ASF_ERR_READ;
}
int sk(uint64_t off) { return g_c->seek(g_c->user, off) == 0 ? 0 : ASF_ERR_SEEK; }

// Parses the packet in the buffer into the payload table. False for a packet
// whose lengths do not fit it; it is dropped.
bool asf_demux_parse_packet(asf_demux_t* c) {
  c->payload_count = 0;
  const uint8_t* b = c->buffer;
  uint32_t len = c->packet_size;
  uint32_t p = 0;
  if (len < 1) return false;
  uint8_t flags = b[p++];
  if (flags & 0x80) {
    uint32_t ec = flags & 0x0F;
    if (flags & 0x10) return true;  // opaque error-correction data, no payloads
    p += ec;
    if (p >= len) return false;
    flags = b[p++];
  }
  if (p >= len) return false;
  uint8_t prop = b[p++];
  uint32_t packet_len = 0, seq = 0, padding = 0;
  if (!typed(b, len, &p, (flags >> 5) & 3, &packet_len)) return false;
  if (!typed(b, len, &p, (flags >> 1) & 3, &seq)) return false;
  if (!typed(b, len, &p, (flags >> 3) & 3, &padding)) return false;
  if (p + 6 > len) return false;
  c->send_time = mio_le32(b + p);
  p += 6;
  uint32_t end = len;
  if (packet_len != 0 && packet_len < len) end = packet_len;
  if (padding > end || p > end - padding) return false;
  uint32_t body_end = end - padding;
  bool multiple = flags & 1;
  uint32_t count = 1;
  int length_type = 2;
  if (multiple) {
    if (p >= body_end) return false;
    count = b[p] & 0x3F;
    length_type = b[p] >> 6;
    ++p;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (p >= body_end) return false;
    uint8_t sb = b[p++];
    // The media object number and the replicated data length are single
    // bytes; only the offset into the media object has its length type.
    uint32_t object = 0, offset = 0, rep = 0;
    if (!typed(b, body_end, &p, 1, &object)) return false;
    if (!typed(b, body_end, &p, (prop >> 2) & 3, &offset)) return false;
    if (!typed(b, body_end, &p, 1, &rep)) return false;
    if (rep > body_end - p) return false;
    uint32_t object_size = 0, time = offset, delta = 0;
    bool compressed = rep == 1;
    if (compressed) {
      delta = b[p];
      p += 1;
    } else {
      if (rep >= 8) {
        object_size = mio_le32(b + p);
        time = mio_le32(b + p + 4);
      }
      p += rep;
    }
    uint32_t plen = 0;
    if (multiple) {
      if (!typed(b, body_end, &p, length_type, &plen)) return false;
    } else {
      plen = body_end - p;
      if (!compressed && object_size && plen > object_size) plen = object_size;
    }
    if (plen > body_end - p) return false;
    const uint8_t* data = b + p;
    p += plen;
    if (compressed) {
      uint32_t q = 0, k = 0;
      while (q < plen) {
        uint32_t sub = data[q++];
        if (sub > plen - q) return false;
        if (c->payload_count >= ASF_MAX_PAYLOADS) break;
        c->payloads[c->payload_count++] = {.stream = static_cast<uint8_t>(sb & 0x7F),
                                           .object = static_cast<uint8_t>(object + k),
                                           .key = static_cast<uint8_t>(sb >> 7),
                                           .time_ms = time + k * delta,
                                           .offset = 0,
                                           .object_size = sub,
                                           .length = sub,
                                           .data_at = static_cast<uint32_t>(data - b) + q};
        q += sub;
        ++k;
      }
    } else {
      if (c->payload_count >= ASF_MAX_PAYLOADS) break;
      c->payloads[c->payload_count++] = {.stream = static_cast<uint8_t>(sb & 0x7F),
                                         .object = static_cast<uint8_t>(object),
                                         .key = static_cast<uint8_t>(sb >> 7),
                                         .time_ms = time,
                                         .offset = offset,
                                         .object_size = object_size,
                                         .length = plen,
                                         .data_at = static_cast<uint32_t>(data - b)};
    }
  }
  return true;
}

int asf_demux_load_index(asf_demux_t* c, uint32_t first) {
  uint32_t n = c->index_entries - first;
  if (n > ASF_INDEX_WINDOW) n = ASF_INDEX_WINDOW;
  if (sk(c->index_offset + kIndexHeader + uint64_t{kIndexEntry} * first)) return ASF_ERR_SEEK;
  uint8_t e[kIndexEntry * 100];
  for (uint32_t done = 0; done < n;) {
    uint32_t k = n - done < 100 ? n - done : 100;
    if (rd(e, k * kIndexEntry, 0)) return ASF_ERR_READ;
    for (uint32_t i = 0; i < k; ++i) c->index_packets[done + i] = mio_le32(e + i * kIndexEntry);
    done += k;
  }
  c->window_first = first;
  c->window_end = first + n;
  return 0;
}

void clear_assembly(asf_demux_t* c) {
  c->video_complete = c->audio_ready = c->have_object = 0;
  c->assembled = c->copied = 0;
  c->pending_len = 0;
}

uint32_t less_preroll(const asf_demux_t* c, uint32_t t) { return t > c->preroll_ms ? t - c->preroll_ms : 0; }

// After the last payload of a packet the next one is read.
void next_packet_after_last(asf_demux_t* c) {
  if (c->payload_index < c->payload_count) return;
  ++c->packet;
  c->payload_index = 0;
}

// The current time: the last audio payload's without a video stream, else
// the last video object's.
uint32_t current_time(const asf_demux_t* c) { return c->video_stream < 0 ? c->audio_time : c->object_time; }

// Reads and parses packet n and puts the payload index on its first payload
// that starts a media object (a key frame too in key mode); *time is its
// time. The packet being read (n equal to the current packet) is left as it
// is and gives the current time, unless `fresh` asks for the packet itself.
// ASF_END when no payload starts an object; the current packet is then the
// one after n.
int asf_demux_read_packet_at(asf_demux_t* c, uint32_t n, bool key_mode, uint32_t* time, bool fresh = false) {
  if (n == c->packet && !fresh) {
    *time = current_time(c);
    return 0;
  }
  if (c->packet_count >= 0 && n >= static_cast<uint64_t>(c->packet_count)) return ASF_BEYOND;
  if (c->packet_size == 0 || c->packet_size > c->max_header) return ASF_ERR_PACKET_SIZE;
  clear_assembly(c);
  c->packet = n;
  c->payload_index = 0;
  uint64_t at = c->first_packet + uint64_t{n} * c->packet_size;
  if (sk(at)) return ASF_ERR_SEEK;
  if (rd(c->buffer, c->packet_size, n)) return ASF_ERR_READ;
  ++c->packets_parsed;
  if (!asf_demux_parse_packet(c)) c->payload_count = 0;
  for (int i = 0; i < c->payload_count; ++i) {
    const asf_payload_t& p = c->payloads[i];
    if (p.offset != 0 || (key_mode && !p.key)) continue;
    *time = less_preroll(c, p.time_ms);
    c->payload_index = i;
    // From the first payload on the next read takes the packet again.
    if (i == 0) return sk(at);
    return 0;
  }
  // Nothing here: reading goes on with the next packet.
  c->packet = n + 1;
  return ASF_END;
}

// The packet search: from the packet n that the time suggests, back one
// packet at a time while the objects start after t, on while they start
// before it.
int packet_search(asf_demux_t* c, uint32_t* ms) {
  uint32_t t = *ms;
  // A broadcast has no packet count to scale, and a duration of 0 nothing to
  // scale by: such a file cannot be searched.
  if (c->packet_count <= 0 || c->duration_ms == 0) return ASF_BEYOND;
  uint32_t count = c->packet_count > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(c->packet_count);
  uint32_t n = static_cast<uint32_t>(count * t) / c->duration_ms;
  if (n > count) n = count;
  uint32_t time = 0;
  int r = asf_demux_read_packet_at(c, n, false, &time);
  // Packets that start nothing are passed; past the last one the search
  // ends at the end, the duration its time.
  auto skip_on = [&]() {
    while (r == ASF_END) {
      if (++n >= count) {
        c->packet = count;
        c->payload_index = 0;
        time = c->duration_ms;
        return 0;
      }
      r = asf_demux_read_packet_at(c, n, false, &time, true);
    }
    return r;
  };
  if (skip_on() != 0) return r;
  if (n >= count) {
    *ms = time;
    return 0;
  }
  if (time > t) {
    while (time > t && n > 0) {
      // Back over packets that start nothing, so that the walk never returns
      // to one it has left; packet 0 is taken whatever it starts.
      --n;
      r = asf_demux_read_packet_at(c, n, false, &time, true);
      if (r == ASF_END && n == 0) {
        if (skip_on() != 0) return r;
        break;
      }
      if (r == ASF_END) continue;
      if (r) return r;
    }
  } else if (time < t) {
    while (time < t && n + 1 < count) {
      ++n;
      r = asf_demux_read_packet_at(c, n, false, &time, true);
      if (skip_on() != 0) return r;
      if (n >= count) break;
    }
  }
  *ms = time;
  return 0;
}

}  // namespace

uint32_t asf_div10000(uint64_t hundred_ns) {
  uint64_t ms = hundred_ns / 10000u;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

size_t asf_demux_context_size(uint32_t max_header) {
  g_max_header = max_header;
  return size_t{ASF_BUFFER_AT} + max_header;
}

void asf_demux_init(asf_demux_t* c, asf_read_fn read, asf_seek_fn seek, void* user) {
  std::memset(c, 0, sizeof(*c));
  g_c = c;
  c->read = read;
  c->seek = seek;
  c->user = user;
  c->max_header = g_max_header;
  c->buffer = reinterpret_cast<uint8_t*>(c) + ASF_BUFFER_AT;
  c->video_stream = c->audio_stream = -1;
}

int asf_demux_open(asf_video_desc_t* video, asf_audio_desc_t* audio, uint32_t* duration_ms, uint32_t* interval_ms) {
  asf_demux_t* c = g_c;
  if (!c) return ASF_ERR_READ;
  std::memset(video, 0, sizeof(*video));
  std::memset(audio, 0, sizeof(*audio));
  video->fourcc = ASF_NO_VIDEO;
  audio->format_tag = ASF_NO_AUDIO;
  uint8_t h[kHeaderObject];
  if (rd(h, kHeaderObject, 0)) return ASF_ERR_READ;
  const object_header_t head = asf_object_header(h, kHeaderObject);
  if (head.guid != ASF_GUID_HEADER) return ASF_ERR_SIZE;
  uint64_t header_size = head.size;
  if (header_size < kHeaderObject || header_size - kHeaderObject > c->max_header) return ASF_ERR_SIZE;
  uint32_t len = static_cast<uint32_t>(header_size - kHeaderObject);
  if (rd(c->buffer, len, 0)) return ASF_ERR_READ;
  bool file_props = false;
  const uint8_t* b = c->buffer;
  for (uint32_t p = 0; p + 24 <= len;) {
    const uint8_t* o = b + p;
    const object_header_t oh = asf_object_header(o, len - p);
    uint64_t size = oh.size;
    if (size == 0 || size > len - p) break;  // the end of the walk, or of the header
    uint32_t n = static_cast<uint32_t>(size);
    int g = oh.guid;
    // An object's fields are read where it says they are, also when its
    // size is smaller; only those that lie past the end of the header
    // buffer are not read.
    if (g == ASF_GUID_FILE_PROPERTIES && p + 96 <= len) {
      file_props = true;
      c->file_size = mio_le32(o + 40);
      c->packet_count = static_cast<int64_t>(mio_le64(o + 56) & 0x7FFFFFFFFFFFFFFFull);
      // Broadcast bit: the packet count is not known. The seekable bit may be
      // set too (ffmpeg writes 3 and a count of 0 into a file written to a
      // pipe): any flags with the bit are a broadcast, or such a file would end
      // before its first packet.
      if (mio_le32(o + 88) & 1) c->packet_count = -1;
      c->duration_ms = asf_div10000(mio_le64(o + 72));
      uint64_t preroll = mio_le64(o + 80);
      c->preroll_ms = preroll > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(preroll);
      c->packet_size = mio_le32(o + 92);
    } else if (g == ASF_GUID_STREAM_PROPERTIES && p + 78 <= len) {
      int type = asf_guid_index(o + 24);
      int number = mio_le16(o + 72) & 0x7F;
      if (type == ASF_GUID_VIDEO_MEDIA && p + 129 <= len) {
        uint32_t format_size = mio_le16(o + 87);
        // A bitmap header of 40 bytes and at most 30 bytes of codec data.
        if (format_size < 40 || format_size > 40 + ASF_MAX_PRIVATE) return ASF_ERR_SIZE;
        uint32_t priv = format_size - 40;
        if (p + 129 + priv > len) return ASF_ERR_SIZE;
        c->video_stream = number;
        video->width = mio_le32(o + 93);
        video->height = mio_le32(o + 97);
        video->fourcc = mio_le32(o + 105);
        video->private_len = priv;
        std::memset(video->private_data, 0, sizeof(video->private_data));
        std::memcpy(video->private_data, o + 129, priv);
      } else if (type == ASF_GUID_AUDIO_MEDIA && p + 96 <= len) {
        c->audio_stream = number;
        audio->format_tag = mio_le16(o + 78);
        audio->channels = mio_le16(o + 80);
        audio->sample_rate = mio_le32(o + 82);
        audio->bytes_per_sec = mio_le32(o + 86);
        audio->block_align = mio_le16(o + 90);
        // The encoder options of the WMA formats: 16 bits at byte 4 of the
        // extra data (6 bytes or more), at byte 2 for the first version (4 bytes).
        // Version 1 writes only those 4 bytes: read by the second version's
        // rule, its options would be 0 and its decoder would run without the
        // coding flags the encoder used, garbling the sound.
        uint32_t extra = mio_le16(o + 94);
        if (audio->format_tag == 0x160)
          audio->options = (extra >= 4 && p + 100 <= len) ? mio_le16(o + 98) : 0;
        else
          audio->options = (extra > 5 && p + 102 <= len) ? mio_le16(o + 100) : 0;
      }
    }
    p += n;
  }
  if (!file_props) return ASF_ERR_NO_FILE_PROPS;
  uint8_t d[kDataHeader];
  if (rd(d, kDataHeader, 0)) return ASF_ERR_READ;
  c->first_packet = header_size + kDataHeader;
  uint64_t count = c->packet_count < 0 ? 0 : static_cast<uint64_t>(c->packet_count);
  c->index_offset = c->first_packet + count * c->packet_size;
  c->packet = 0;
  c->payload_index = 0;
  c->index_entries = 0;
  *duration_ms = c->duration_ms;
  *interval_ms = 0;
  int result = 0;
  if (c->packet_count >= 0 && c->file_size >= c->index_offset + 16) {
    uint8_t x[kIndexHeader];
    bool ok = sk(c->index_offset) == 0 && rd(x, kIndexHeader, 0) == 0 && asf_guid_index(x) == ASF_GUID_SIMPLE_INDEX;
    if (ok) {
      // Count and interval as read. An interval under a millisecond is kept
      // as 0: the reader then seeks by searching the packets.
      c->index_interval_ms = asf_div10000(mio_le64(x + 40));
      c->index_entries = mio_le32(x + 52);
      ok = asf_demux_load_index(c, 0) == 0;
    }
    if (!ok) {
      c->index_entries = 0;
      result = ASF_NO_INDEX;
    }
    if (sk(c->first_packet)) return ASF_ERR_SEEK;
  } else {
    result = ASF_NO_INDEX;
  }
  *interval_ms = c->index_interval_ms;
  return result;
}

int asf_demux_read(uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* time_ms, uint8_t* key, int* kind) {
  asf_demux_t* c = g_c;
  *length = 0;
  *key = 0;
  if (!c) return ASF_ERR_READ;
  if (c->pending_len) {
    uint32_t n = c->pending_len < capacity ? c->pending_len : capacity;
    std::memcpy(dst, c->pending, n);
    *length = n;
    *time_ms = c->pending_time;
    *kind = ASF_KIND_AUDIO;
    int r = n < c->pending_len ? ASF_CUT : 0;
    c->pending_len = 0;
    return r;
  }
  int result = 0;
  for (;;) {
    if (c->packet_size == 0 || c->packet_size > c->max_header) return ASF_ERR_PACKET_SIZE;
    if (c->payload_index == 0) {
      if (c->packet_count >= 0 && c->packet >= static_cast<uint64_t>(c->packet_count)) return ASF_END;
      if (rd(c->buffer, c->packet_size, c->packet)) return ASF_ERR_READ;
      ++c->packets_parsed;
      // A broken packet (lengths that do not fit it) is dropped and reading
      // goes on with the next one: handed to the reader as a failure it
      // would skip ahead, and within 30 s of the end stop the stream there,
      // so one damaged packet would cut off the rest of a song.
      if (!asf_demux_parse_packet(c)) c->payload_count = 0;
    }
    while (c->payload_index < c->payload_count) {
      const asf_payload_t& p = c->payloads[c->payload_index++];
      if (c->video_stream >= 0 && p.stream == c->video_stream) {
        // A payload starts a new object when its number differs from the
        // object being put together, and always when none is: after a seek
        // the first object may bear any number (0 included), and a payload
        // repeating a finished object's number begins an object of its own
        // instead of overflowing the finished one.
        if (!c->have_object || p.object != c->object_number) {
          c->have_object = 1;
          c->object_number = p.object;
          c->object_size = p.object_size;
          c->object_time = less_preroll(c, p.time_ms);
          c->object_key = p.key;
          c->assembled = c->copied = 0;
          ++c->objects_started;
        }
        uint32_t room = c->copied < capacity ? capacity - c->copied : 0;
        uint32_t n = p.length < room ? p.length : room;
        std::memcpy(dst + c->copied, c->buffer + p.data_at, n);
        c->copied += n;
        if (n < p.length) result |= ASF_CUT;
        c->assembled += p.length;
        if (c->assembled > c->object_size) {
          c->have_object = 0;
          return ASF_ERR_SIZE;
        }
        if (c->assembled == c->object_size) {
          c->have_object = 0;
          next_packet_after_last(c);
          *length = c->copied;
          *time_ms = c->object_time;
          *key = static_cast<uint8_t>(c->object_key);
          *kind = ASF_KIND_VIDEO;
          return result;
        }
      } else if (c->audio_stream >= 0 && p.stream == c->audio_stream) {
        ++c->audio_taken;
        if (c->have_object && c->assembled > 0) {
          if (c->pending_len == 0) c->pending_time = less_preroll(c, p.time_ms);
          uint32_t room = ASF_PENDING_AUDIO - c->pending_len;
          uint32_t n = p.length < room ? p.length : room;
          std::memcpy(c->pending + c->pending_len, c->buffer + p.data_at, n);
          c->pending_len += n;
          if (n < p.length) result |= ASF_CUT;
          continue;
        }
        uint32_t n = p.length < capacity ? p.length : capacity;
        std::memcpy(dst, c->buffer + p.data_at, n);
        next_packet_after_last(c);
        *length = n;
        *time_ms = less_preroll(c, p.time_ms);
        c->audio_time = *time_ms;
        *kind = ASF_KIND_AUDIO;
        return n < p.length ? result | ASF_CUT : result;
      }
    }
    next_packet_after_last(c);
  }
}

int asf_demux_seek(uint32_t* ms, int index_mode) {
  asf_demux_t* c = g_c;
  if (!c) return ASF_ERR_READ;
  uint32_t t = *ms;
  if (index_mode) {
    // An index whose interval is kept as 0 has entries no time can be divided
    // into: the division would crash the player, so it counts as no index.
    if (c->index_entries == 0 || c->index_interval_ms == 0) return ASF_NO_INDEX;
    uint64_t entry = (uint64_t{t} + c->preroll_ms) / c->index_interval_ms;
    if (entry >= c->index_entries) return ASF_BEYOND;
    uint32_t e = static_cast<uint32_t>(entry);
    if (e < c->window_first || e >= c->window_end) {
      uint32_t first = e > ASF_INDEX_WINDOW / 2 ? e - ASF_INDEX_WINDOW / 2 : 0;
      int r = asf_demux_load_index(c, first);
      if (r) return r;
    }
    uint32_t found = 0;
    int r = asf_demux_read_packet_at(c, c->index_packets[e - c->window_first], true, &found);
    if (r) return r;
    *ms = found;
    return 0;
  }
  return packet_search(c, ms);
}
