// Test-side writer of ASF files with what ffmpeg does not write: any video
// FourCC (such as "WMV3") with its codec data, extended stream properties with
// the time per frame, a simple index for audio-only files, an album title and
// an ID3 tag as extended content descriptors. One payload a packet, media
// objects split over packets as needed. Header-only; used by the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/info/asf_guid.hpp"
#include "media/info/asf_info.hpp"

namespace testwriter {

// Turns a description held in memory into the bytes of a complete ASF file. The caller fills an
// asf_file_spec_t with stream settings and a list of asf_object_t, and build_asf cuts those
// objects into packets of one fixed size, then wraps them with header objects and an optional
// index. The asfw helpers append little-endian fields to byte vectors, so the order of the calls
// is the layout of the file.
struct asf_object_t {
  int stream;        // 1..127
  uint32_t time_ms;  // presentation time (preroll added by the writer)
  bool key;
  std::vector<uint8_t> data;
};

// Zero or empty members switch parts off: the defaults alone give a file with no stream, no text
// and no index.
struct asf_file_spec_t {
  uint32_t packet_size = 1024;
  uint32_t preroll_ms = 1000;
  uint32_t duration_ms = 4000;
  // video (stream number video_stream; 0 = none)
  int video_stream = 0;
  // Four characters without a terminator, so it is copied by length and not as a C string.
  char fourcc[4] = {'W', 'M', 'V', '3'};
  uint32_t width = 320, height = 240;
  std::vector<uint8_t> video_private;
  uint64_t time_per_frame = 0;  // 100 ns; an extended stream properties object when not 0
  // audio (stream number audio_stream; 0 = none)
  int audio_stream = 0;
  uint16_t format_tag = 0x161;
  uint16_t channels = 2;
  uint32_t sample_rate = 44100, bytes_per_sec = 16000;
  uint16_t block_align = 743;
  std::string title, author, album;
  std::vector<uint8_t> id3;  // an "ID3" descriptor's value
  bool index = false;
  // build_asf divides by this, so it must not be 0 when index is set.
  uint32_t index_interval_ms = 1000;
  std::vector<asf_object_t> objects;  // in send order
};

namespace asfw {
// Appends the low n bytes of x, lowest first: 0x161 in 2 bytes gives 61 01. Past the eighth byte
// it writes zeros, as a 64-bit value can't be shifted that far; this lets le(v, 0, 16) write an
// empty id.
inline void le(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(i < 8 ? static_cast<uint8_t>(x >> (8 * i)) : 0);
}
// The index counts from 1, hence the - 1 into the table.
inline void guid(std::vector<uint8_t>& v, int index) {
  v.insert(v.end(), asf_guid_table[index - 1].begin(), asf_guid_table[index - 1].end());
}
// The size field covers the object's own head too: 16 bytes of GUID and 8 of size, plus the body.
inline std::vector<uint8_t> object(int index, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v;
  guid(v, index);
  le(v, 24 + body.size(), 8);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}
// Each input byte becomes one code unit, so UTF-8 sequences are not decoded. The cast stops a
// negative char from being sign-extended into the high byte. The terminator is counted in the
// size: "ab" gives 6 bytes, an empty string 2.
inline std::vector<uint8_t> utf16(const std::string& s) {
  std::vector<uint8_t> v;
  for (char c : s) le(v, static_cast<uint8_t>(c), 2);
  le(v, 0, 2);
  return v;
}
}  // namespace asfw

// The file size is known only once the index is appended, so it is written as 0 first and patched
// at the end.
inline std::vector<uint8_t> build_asf(const asf_file_spec_t& s) {
  using namespace asfw;
  // Packets first: their count goes into the header.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> send_times;
  std::vector<bool> key_starts;
  // The bytes written before the payload data: 5 + 2 + 4 + 2 = 13 and 1 + 1 + 4 + 1 + 8 = 15.
  // packet_size must be larger than their sum, 28, to leave room for data.
  constexpr uint32_t kPacketHead = 13, kPayloadHead = 15;
  for (const asf_object_t& o : s.objects) {
    uint32_t offset = 0;
    // With 1024-byte packets the room is 996, so an object of 2000 bytes is split into 996, 996
    // and 8. The test comes last so that an empty object still gets one packet.
    do {
      uint32_t room = s.packet_size - kPacketHead - kPayloadHead;
      uint32_t n =
          static_cast<uint32_t>(o.data.size()) - offset < room ? static_cast<uint32_t>(o.data.size()) - offset : room;
      // These flag bytes tell a reader how wide the fields below are, so changing a width means
      // changing them and the two head sizes as well.
      std::vector<uint8_t> p = {0x82, 0, 0, 0x10, 0x5D};
      le(p, s.packet_size - kPacketHead - kPayloadHead - n, 2);  // padding length, a word
      le(p, o.time_ms, 4);                                       // send time
      le(p, 0, 2);
      le(p, static_cast<uint64_t>(o.stream | (o.key ? 0x80 : 0)), 1);
      le(p, static_cast<uint64_t>(&o - s.objects.data()) & 0xFF, 1);  // object number
      le(p, offset, 4);
      le(p, 8, 1);
      // Each piece repeats the size of the whole object, which lets a reader tell when it has them
      // all.
      le(p, o.data.size(), 4);
      le(p, o.time_ms + s.preroll_ms, 4);
      p.insert(p.end(), o.data.begin() + offset, o.data.begin() + offset + n);
      p.resize(s.packet_size, 0);
      packets.push_back(p);
      send_times.push_back(o.time_ms);
      // Only the first piece counts here, though the key bit above is set on every piece; the
      // index must point to where an object starts.
      key_starts.push_back(offset == 0 && o.key);
      offset += n;
    } while (offset < o.data.size());
  }
  std::vector<std::vector<uint8_t>> objs;
  {
    std::vector<uint8_t> b(16, 0);
    le(b, 0, 8);  // file size, set below
    le(b, 0, 8);
    le(b, packets.size(), 8);
    // Times are in units of 100 ns. Widening before the multiplication keeps durations above about
    // 429 seconds from wrapping at 32 bits.
    le(b, uint64_t{s.duration_ms + s.preroll_ms} * 10000, 8);
    le(b, uint64_t{s.duration_ms + s.preroll_ms} * 10000, 8);
    le(b, s.preroll_ms, 8);
    le(b, 2, 4);
    // Smallest and largest packet size are equal because every packet is padded to the same
    // length.
    le(b, s.packet_size, 4);
    le(b, s.packet_size, 4);
    le(b, 1000000, 4);
    objs.push_back(object(ASF_GUID_FILE_PROPERTIES, b));
  }
  if (s.video_stream) {
    std::vector<uint8_t> t;
    le(t, s.width, 4);
    le(t, s.height, 4);
    le(t, 2, 1);
    // The length of the 40-byte bitmap header plus codec data appears twice: in 2 bytes for ASF,
    // then in 4 as the header's own first field.
    le(t, 40 + s.video_private.size(), 2);
    le(t, 40 + s.video_private.size(), 4);
    le(t, s.width, 4);
    le(t, s.height, 4);
    le(t, 1, 2);
    le(t, 24, 2);
    t.insert(t.end(), s.fourcc, s.fourcc + 4);
    le(t, 0, 4);
    le(t, 0, 16);
    t.insert(t.end(), s.video_private.begin(), s.video_private.end());
    std::vector<uint8_t> b;
    guid(b, ASF_GUID_VIDEO_MEDIA);
    guid(b, 23);  // no error correction
    le(b, 0, 8);
    le(b, t.size(), 4);
    le(b, 0, 4);
    le(b, static_cast<uint64_t>(s.video_stream), 2);
    le(b, 0, 4);
    b.insert(b.end(), t.begin(), t.end());
    objs.push_back(object(ASF_GUID_STREAM_PROPERTIES, b));
  }
  if (s.audio_stream) {
    std::vector<uint8_t> t;
    le(t, s.format_tag, 2);
    le(t, s.channels, 2);
    le(t, s.sample_rate, 4);
    le(t, s.bytes_per_sec, 4);
    le(t, s.block_align, 2);
    le(t, 16, 2);
    // Counts the codec data that follows: 4 + 2 + 4 bytes.
    le(t, 10, 2);
    le(t, 2048, 4);    // samples per block
    le(t, 0x000F, 2);  // encoder options
    le(t, s.block_align, 4);
    std::vector<uint8_t> ec = {1};
    le(ec, s.block_align, 2);
    le(ec, s.block_align, 2);
    le(ec, 1, 2);
    ec.push_back(0);
    std::vector<uint8_t> b;
    guid(b, ASF_GUID_AUDIO_MEDIA);
    guid(b, ASF_GUID_AUDIO_SPREAD);
    le(b, 0, 8);
    le(b, t.size(), 4);
    le(b, ec.size(), 4);
    le(b, static_cast<uint64_t>(s.audio_stream), 2);
    le(b, 0, 4);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), ec.begin(), ec.end());
    objs.push_back(object(ASF_GUID_STREAM_PROPERTIES, b));
  }
  {
    // Stays empty without a frame time or a video stream; the header extension is still written,
    // with a data size of 0.
    std::vector<uint8_t> ext;
    if (s.time_per_frame && s.video_stream) {
      std::vector<uint8_t> e;
      le(e, 0, 8);
      le(e, uint64_t{s.duration_ms} * 10000, 8);
      for (int i = 0; i < 7; ++i) le(e, 0, 4);
      le(e, 0, 4);  // flags
      le(e, static_cast<uint64_t>(s.video_stream), 2);
      le(e, 0, 2);
      le(e, s.time_per_frame, 8);
      le(e, 0, 2);
      le(e, 0, 2);
      ext = object(ASF_GUID_EXT_STREAM_PROPERTIES, e);
    }
    std::vector<uint8_t> b;
    guid(b, 27);  // reserved_1
    le(b, 6, 2);
    le(b, ext.size(), 4);
    b.insert(b.end(), ext.begin(), ext.end());
    objs.push_back(object(ASF_GUID_HEADER_EXTENSION, b));
  }
  // One text is enough to write both; the empty one is then just its 2-byte terminator. All five
  // lengths precede the strings.
  if (!s.title.empty() || !s.author.empty()) {
    std::vector<uint8_t> t = utf16(s.title), a = utf16(s.author);
    std::vector<uint8_t> b;
    le(b, t.size(), 2);
    le(b, a.size(), 2);
    le(b, 0, 2);
    le(b, 0, 2);
    le(b, 0, 2);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), a.begin(), a.end());
    objs.push_back(object(ASF_GUID_CONTENT_DESCRIPTION, b));
  }
  if (!s.album.empty() || !s.id3.empty()) {
    std::vector<uint8_t> b;
    // This count must match the descriptor calls below.
    le(b, (s.album.empty() ? 0 : 1) + (s.id3.empty() ? 0 : 1), 2);
    auto descriptor = [&](const std::string& name, int type, const std::vector<uint8_t>& value) {
      std::vector<uint8_t> n = utf16(name);
      le(b, n.size(), 2);
      b.insert(b.end(), n.begin(), n.end());
      le(b, static_cast<uint64_t>(type), 2);
      le(b, value.size(), 2);
      b.insert(b.end(), value.begin(), value.end());
    };
    if (!s.album.empty()) descriptor("WM/AlbumTitle", 0, utf16(s.album));
    if (!s.id3.empty()) descriptor("ID3", 1, s.id3);
    objs.push_back(object(ASF_GUID_EXT_CONTENT_DESCRIPTION, b));
  }
  std::vector<uint8_t> header_body;
  le(header_body, objs.size(), 4);
  header_body.push_back(1);
  header_body.push_back(2);
  for (const auto& o : objs) header_body.insert(header_body.end(), o.begin(), o.end());
  std::vector<uint8_t> file;
  guid(file, ASF_GUID_HEADER);
  le(file, 24 + header_body.size(), 8);
  file.insert(file.end(), header_body.begin(), header_body.end());
  guid(file, ASF_GUID_DATA);
  // 50 is the data object's head: 16 + 8 + 16 + 8 + 2 bytes.
  le(file, 50 + uint64_t{s.packet_size} * packets.size(), 8);
  le(file, 0, 16);
  le(file, packets.size(), 8);
  file.push_back(1);
  file.push_back(1);
  for (const auto& p : packets) file.insert(file.end(), p.begin(), p.end());
  if (s.index) {
    // Entry i: the packet where the last key object sent at or before i x interval starts.
    std::vector<uint8_t> b(16, 0);
    le(b, uint64_t{s.index_interval_ms} * 10000, 8);
    le(b, 1, 4);
    // The + 1 covers both ends: 4000 + 1000 ms at 1000 ms gives 6 entries, for 0 to 5000 ms.
    uint32_t entries = (s.duration_ms + s.preroll_ms) / s.index_interval_ms + 1;
    le(b, entries, 4);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t t = i * s.index_interval_ms, pick = 0;
      // The last match in send order wins. With a preroll of 1000, a key object at time 0 first
      // matches at t = 1000; entries with no match keep packet 0.
      for (uint32_t k = 0; k < send_times.size(); ++k)
        if (key_starts[k] && send_times[k] + s.preroll_ms <= t) pick = k;
      le(b, pick, 4);
      le(b, 1, 2);
    }
    std::vector<uint8_t> x = object(ASF_GUID_SIMPLE_INDEX, b);
    file.insert(file.end(), x.begin(), x.end());
  }
  // The file size in the file properties (after the header object's 30 bytes).
  uint64_t size = file.size();
  // 24 skips the object's head and 16 the file id, giving offset 70. This holds only while the
  // file properties are the first object in the header.
  size_t at = 30 + 24 + 16;
  for (int i = 0; i < 8; ++i) file[at + i] = static_cast<uint8_t>(size >> (8 * i));
  return file;
}

}  // namespace testwriter
