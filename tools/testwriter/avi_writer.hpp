// Test-side writer of AVI files and of what ffmpeg does not write into them:
// bitmap-subtitle ("DXSB") streams with XSUB packets, non-interleaved data,
// chosen header values. Header-only; used by the tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testwriter {

inline void le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void fourcc(std::vector<uint8_t>& v, const char* s) { v.insert(v.end(), s, s + 4); }
inline void chunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body) {
  fourcc(v, id);
  le32(v, static_cast<uint32_t>(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  if (body.size() & 1) v.push_back(0);
}
inline std::vector<uint8_t> list(const char* type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v;
  fourcc(v, type);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

// One XSUB packet of a bitmap of 2-bit values (width x height, row by row).
inline std::vector<uint8_t> xsub_packet(const std::vector<uint8_t>& bitmap, int width, int height, int start_ms,
                                        int end_ms, const uint8_t colours[9]) {
  auto stamp = [](int ms) {
    char t[48];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d.%03d", ms / 3600000 % 100, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return std::string(t);
  };
  std::string head = "[" + stamp(start_ms) + "-" + stamp(end_ms) + "]";
  std::vector<uint8_t> p(head.begin(), head.end());
  le16(p, static_cast<uint32_t>(width));
  le16(p, static_cast<uint32_t>(height));
  for (int i = 0; i < 4; ++i) le16(p, 0);  // position fields
  size_t len_at = p.size();
  le16(p, 0);
  p.insert(p.end(), {0, 0, 0});  // background
  p.insert(p.end(), colours, colours + 9);
  // Run-length codes: run << 2 | value in 4, 8, 12 or 16 bits; 0 fills the row.
  auto field = [&](int first) {
    std::vector<uint8_t> nibbles;
    for (int row = first; row < height; row += 2) {
      int x = 0;
      while (x < width) {
        int value = bitmap[static_cast<size_t>(row) * width + x];
        int run = 1;
        while (x + run < width && bitmap[static_cast<size_t>(row) * width + x + run] == value && run < 255) ++run;
        bool to_end = x + run == width;
        int code = to_end ? value : (run << 2 | value);
        int digits = to_end || code >= 0x100 ? 4 : code >= 0x40 ? 3 : code >= 0x10 ? 2 : 1;
        for (int d = digits - 1; d >= 0; --d) nibbles.push_back(static_cast<uint8_t>((code >> (4 * d)) & 15));
        x += run;
      }
      if (nibbles.size() & 1) nibbles.push_back(0);
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < nibbles.size(); i += 2)
      out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    return out;
  };
  std::vector<uint8_t> f1 = field(0), f2 = field(1);
  p[len_at] = static_cast<uint8_t>(f1.size());
  p[len_at + 1] = static_cast<uint8_t>(f1.size() >> 8);
  p.insert(p.end(), f1.begin(), f1.end());
  p.insert(p.end(), f2.begin(), f2.end());
  return p;
}

struct avi_spec_t {
  bool audio = true;
  bool interleaved = true;
  bool index = true;
  uint32_t strh_size = 56;
  uint32_t rate = 25, scale = 1;
  uint16_t channels = 2;
  uint32_t bytes_per_sec = 16000;
  uint32_t frames = 10;
  // Subtitle packets of a "DXSB" stream (after the audio stream), each placed
  // before the video frame of the same number.
  std::vector<std::vector<uint8_t>> subtitles;
};

// Video chunks of frames bytes 100 + i (key every 5th), audio chunks of 640
// bytes: interleaved, or all video first.
inline std::vector<uint8_t> build_avi(const avi_spec_t& s) {
  bool subs = !s.subtitles.empty();
  std::vector<uint8_t> avih(56, 0);
  avih[16] = static_cast<uint8_t>(s.frames);
  avih[24] = static_cast<uint8_t>(1 + (s.audio ? 1 : 0) + (subs ? 1 : 0));
  auto video_strl = [&](const char* handler, uint32_t strh_size, uint32_t length, int width, int height) {
    std::vector<uint8_t> strh;
    fourcc(strh, "vids");
    fourcc(strh, handler);
    le32(strh, 0);
    le32(strh, 0);
    le32(strh, 0);
    le32(strh, s.scale);
    le32(strh, s.rate);
    le32(strh, 0);
    le32(strh, length);
    le32(strh, 4096);
    while (strh.size() < 56) strh.push_back(0);
    std::vector<uint8_t> strf;
    le32(strf, 40);
    le32(strf, static_cast<uint32_t>(width));
    le32(strf, static_cast<uint32_t>(height));
    le16(strf, 1);
    le16(strf, 24);
    fourcc(strf, handler);
    while (strf.size() < 40) strf.push_back(0);
    std::vector<uint8_t> strl;
    fourcc(strl, "strh");
    le32(strl, strh_size);
    strl.insert(strl.end(), strh.begin(), strh.end());
    chunk(strl, "strf", strf);
    return strl;
  };
  std::vector<uint8_t> hdrl;
  chunk(hdrl, "avih", avih);
  chunk(hdrl, "LIST", list("strl", video_strl("XVID", s.strh_size, s.frames, 160, 120)));
  if (s.audio) {
    std::vector<uint8_t> strh;
    fourcc(strh, "auds");
    while (strh.size() < 20) strh.push_back(0);
    le32(strh, 1);
    le32(strh, s.bytes_per_sec);
    while (strh.size() < 56) strh.push_back(0);
    std::vector<uint8_t> strf;
    le16(strf, 0x1);
    le16(strf, s.channels);
    le32(strf, 8000);
    le32(strf, s.bytes_per_sec);
    le16(strf, 2);
    le16(strf, 16);
    std::vector<uint8_t> strl;
    chunk(strl, "strh", strh);
    chunk(strl, "strf", strf);
    chunk(hdrl, "LIST", list("strl", strl));
  }
  if (subs)
    chunk(hdrl, "LIST", list("strl", video_strl("DXSB", 56, static_cast<uint32_t>(s.subtitles.size()), 720, 480)));
  const char* sub_id = s.audio ? "02sb" : "01sb";
  std::vector<uint8_t> movi = list("movi", {});
  std::vector<uint8_t> idx;
  auto add = [&](const char* name, const std::vector<uint8_t>& body, bool key) {
    uint32_t off = static_cast<uint32_t>(movi.size());
    chunk(movi, name, body);
    fourcc(idx, name);
    le32(idx, key ? 0x10 : 0);
    le32(idx, off);
    le32(idx, static_cast<uint32_t>(body.size()));
  };
  for (uint32_t i = 0; i < s.frames; ++i) {
    if (i < s.subtitles.size()) add(sub_id, s.subtitles[i], true);
    add("00dc", std::vector<uint8_t>(100 + i, static_cast<uint8_t>(i)), i % 5 == 0);
    if (s.audio && s.interleaved) add("01wb", std::vector<uint8_t>(640, 0x80), true);
  }
  if (s.audio && !s.interleaved) {
    for (uint32_t i = 0; i < s.frames; ++i) add("01wb", std::vector<uint8_t>(640, 0x80), true);
  }
  std::vector<uint8_t> riff;
  fourcc(riff, "AVI ");
  chunk(riff, "LIST", list("hdrl", hdrl));
  chunk(riff, "LIST", movi);
  if (s.index) chunk(riff, "idx1", idx);
  std::vector<uint8_t> file;
  chunk(file, "RIFF", riff);
  return file;
}

// An OpenDML file larger than 1 GiB, written sparse: a first RIFF with frames
// video/audio chunk pairs, a JUNK chunk of gap bytes (never written, so the
// file stays sparse), an "ix00" chunk and "idx1", then an "AVIX" RIFF with
// frames more pairs and its own "ix00". Video chunk i has 100 + i bytes of i.
inline bool write_odml_avi(const std::string& host_path, uint32_t frames, uint64_t gap) {
  avi_spec_t spec;
  spec.frames = frames * 2;
  std::vector<uint8_t> base = build_avi(spec);  // header list of the right shape
  // Cut it after the header list: RIFF(12) + LIST hdrl.
  uint32_t hdrl_size = base[16] | (base[17] << 8) | (base[18] << 16) | (static_cast<uint32_t>(base[19]) << 24);
  std::vector<uint8_t> head(base.begin() + 12, base.begin() + 20 + hdrl_size);
  auto movi_body = [&](uint32_t first) {
    std::vector<uint8_t> m = list("movi", {});
    std::vector<uint8_t> idx;
    for (uint32_t i = first; i < first + frames; ++i) {
      uint32_t off = static_cast<uint32_t>(m.size());
      chunk(m, "00dc", std::vector<uint8_t>(100 + i, static_cast<uint8_t>(i)));
      fourcc(idx, "00dc");
      le32(idx, i % 5 == 0 ? 0x10 : 0);
      le32(idx, off);
      le32(idx, 100 + i);
      off = static_cast<uint32_t>(m.size());
      chunk(m, "01wb", std::vector<uint8_t>(640, 0x80));
      fourcc(idx, "01wb");
      le32(idx, 0x10);
      le32(idx, off);
      le32(idx, 640);
    }
    return std::make_pair(m, idx);
  };
  FILE* f = std::fopen(host_path.c_str(), "wb");
  if (!f) return false;
  auto put = [&](const std::vector<uint8_t>& v) { std::fwrite(v.data(), 1, v.size(), f); };
  auto [movi1, idx1] = movi_body(0);
  std::vector<uint8_t> ix;
  chunk(ix, "ix00", std::vector<uint8_t>(24, 0));
  uint64_t movi1_size = movi1.size() + 8 + gap + ix.size();
  uint64_t riff1_size = 4 + head.size() + 8 + movi1_size + 8 + idx1.size();
  std::vector<uint8_t> h;
  fourcc(h, "RIFF");
  le32(h, static_cast<uint32_t>(riff1_size));
  fourcc(h, "AVI ");
  put(h);
  put(head);
  h.clear();
  fourcc(h, "LIST");
  le32(h, static_cast<uint32_t>(movi1_size));
  put(h);
  put(movi1);
  h.clear();
  fourcc(h, "JUNK");
  le32(h, static_cast<uint32_t>(gap));
  put(h);
  std::fseek(f, static_cast<long>(gap), SEEK_CUR);
  put(ix);
  h.clear();
  chunk(h, "idx1", idx1);
  put(h);
  auto [movi2, idx2] = movi_body(frames);
  (void)idx2;
  std::vector<uint8_t> riff2;
  fourcc(riff2, "AVIX");
  std::vector<uint8_t> movi2_full = movi2;
  chunk(movi2_full, "ix00", std::vector<uint8_t>(24, 0));
  chunk(riff2, "LIST", movi2_full);
  h.clear();
  chunk(h, "RIFF", riff2);
  put(h);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace testwriter
