// The bodies of the media fuzz targets, shared by the libFuzzer binaries (built
// with clang) and the bounded replay in the unit tests.
//
// Each body writes the input as a file on the simulated disk and runs one
// parser or reader over it the way the system does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "core/hdd.hpp"
#include "engine/engine_types.hpp"
#include "media/info/asf_info.hpp"
#include "media/info/avi_info.hpp"
#include "media/info/id3.hpp"
#include "media/info/mpa_info.hpp"
#include "media/info/ogg_info.hpp"
#include "media/info/ps_info.hpp"
#include "media/lyrics/lyrics.hpp"
#include "media/readers/asf_reader.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/readers/ps_reader.hpp"
#include "media/readers/readers.hpp"
#include "media/subtitle/subtitle.hpp"
#include "media/subtitle/xsub.hpp"

namespace fuzz_media {

enum target_t { TARGET_ID3, TARGET_MPA, TARGET_OGG, TARGET_LYRICS, TARGET_AVI, TARGET_ASF, TARGET_PS, TARGET_SUBTITLE, TARGET_XSUB, TARGET_COUNT };

// hdd_dir: the host folder that is /mnt/hdd.
inline std::string write_input(const std::string& hdd_dir, const char* name, const uint8_t* data, size_t size) {
  std::string host = hdd_dir + "/" + name;
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return {};
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return std::string("/mnt/hdd/") + name;
}

inline void run_id3(const std::string& path) {
  int slot = hdd_open(path.c_str(), O_RDONLY, 0);
  if (slot < 0) return;
  id3_tag_t tag;
  id3_read_slot(slot, &tag);
  hdd_close(slot);
}

// Tops the engine's read-ahead ring up from the open file, as the engine does
// between reads, so that the readers take their bytes from memory.
inline void fill_ring(int slot) {
  static uint8_t* ring = new uint8_t[RING_SIZE];
  if (!engine_ring.data) engine_ring.data = ring;
  if (engine_ring.data != ring || slot < 0) return;
  constexpr uint32_t kStep = 65536;
  while (engine_ring.avail.load() + kStep <= RING_SIZE) {
    uint32_t wr = engine_ring.wr.load() % RING_SIZE;
    uint32_t n = RING_SIZE - wr < kStep ? RING_SIZE - wr : kStep;
    ssize_t got = hdd_read(slot, ring + wr, n);
    if (got <= 0) break;
    engine_ring.wr.store((wr + static_cast<uint32_t>(got)) % RING_SIZE);
    engine_ring.avail.fetch_add(static_cast<uint32_t>(got));
    if (engine_ring.avail.load() >= 4 * kStep) break;
  }
}

inline void read_some(media_object_t* mo, int (*read)(media_object_t*, dec_buffer_t*, int*), int turns) {
  static uint8_t* mem = static_cast<uint8_t*>(dec_low_alloc(70000));
  if (!mem) return;
  dec_buffer_t b{};
  dec_buffer_set_data(&b, mem);
  for (int i = 0; i < turns; ++i) {
    fill_ring(mo->handle);
    b.length = (i % 3 == 0) ? 300 : 70000;
    int kind = 0;
    if (read(mo, &b, &kind) == READER_END) break;
    if (b.length > 70000) __builtin_trap();
  }
}

inline void run_mpa(const std::string& path) {
  media_object_t mo{};
  std::snprintf(mo.path, sizeof(mo.path), "%s", path.c_str());
  mo.type = 64;
  if (mpa_reader_open(&mo, 512, nullptr) >= 0) {
    read_some(&mo, mpa_reader_read, 50);
    for (uint32_t t : {0u, 700u, 2000u, 90000u, 0xFFFFFFFFu}) {
      uint32_t ms = t;
      mpa_reader_seek(&mo, &ms);
      read_some(&mo, mpa_reader_read, 3);
    }
  }
  mpa_reader_close(&mo);
  // The parser with tags, as the summary runs it.
  int slot = hdd_open(path.c_str(), O_RDONLY, 0);
  if (slot < 0) return;
  media_object_t m2{};
  m2.handle = slot;
  if (mpa_info_open(&m2) >= 0) mpa_info_parse(&m2, MINFO_ALL);
  mpa_info_close(&m2);
  hdd_close(slot);
}

inline void run_ogg(const std::string& path) {
  int slot = hdd_open(path.c_str(), O_RDONLY, 0);
  if (slot >= 0) {
    media_object_t m{};
    m.handle = slot;
    if (ogg_info_open(&m) >= 0) ogg_info_parse(&m, MINFO_ALL);
    ogg_info_close(&m);
    hdd_close(slot);
  }
  media_object_t mo{};
  std::snprintf(mo.path, sizeof(mo.path), "%s", path.c_str());
  mo.type = 65;
  if (ogg_reader_open(&mo, 512, nullptr) >= 0) {
    read_some(&mo, ogg_reader_read, 20);
    for (uint32_t t : {10u, 1500u, 0xFFFFFFFFu}) {
      uint32_t ms = t;
      ogg_reader_seek(&mo, &ms);
      read_some(&mo, ogg_reader_read, 2);
    }
  }
  ogg_reader_close(&mo);
}

inline void run_lyrics(const std::string& path) {
  for (int type : {64, 67, 65}) {
    lyrics_state_t st{};
    if (lyrics_open(&st, path.c_str(), type) != 1) continue;
    for (int sec : {0, 1, 2, 3, 5, 7, 60, 100000}) {
      st.timing->scale = 1000;
      st.target = sec * 100;
      lyrics_next(&st);
    }
    lyrics_close(&st);
  }
}

// Runs a media-information parser the way the summary does.
inline void run_info(const std::string& path, minfo_parser_t* parser) {
  int slot = hdd_open(path.c_str(), O_RDONLY, 0);
  if (slot < 0) return;
  media_object_t m{};
  m.handle = slot;
  if (parser->open(&m) >= 0) parser->parse(&m, MINFO_ALL);
  parser->close(&m);
  hdd_close(slot);
}

// Runs a stream reader: reads, seeks, reads again.
inline void run_reader(const std::string& path, int type, const stream_reader_t& r, int (*prepare)(media_object_t*)) {
  media_object_t mo{};
  std::snprintf(mo.path, sizeof(mo.path), "%s", path.c_str());
  mo.type = static_cast<uint8_t>(type);
  mo.duration = 3600;
  if (r.open(&mo, 512, nullptr) >= 0) {
    if (prepare) prepare(&mo);
    // A damaged header may claim hours; the skip-ahead walks them a second at a time.
    if (mo.duration > 60 || mo.duration < 0) mo.duration = 60;
    read_some(&mo, r.read, 60);
    for (uint32_t t : {0u, 700u, 2000u, 90000u, 0xFFFFFFFFu}) {
      uint32_t ms = t;
      r.seek(&mo, &ms);
      read_some(&mo, r.read, 3);
    }
  }
  r.close(&mo);
}

inline void run_avi(const std::string& path) {
  run_info(path, &avi_info_parser);
  run_reader(path, 11, avi_reader, avi_prepare_playback);
}

inline void run_asf(const std::string& path) {
  run_info(path, &asf_info_parser);
  int slot = hdd_open(path.c_str(), O_RDONLY, 0);
  if (slot >= 0) {
    asf_probe_kind(slot);
    hdd_close(slot);
  }
  run_reader(path, 13, asf_reader, nullptr);
}

inline void run_ps(const std::string& path) {
  run_info(path, &ps_info_parser);
  run_reader(path, 14, ps_reader, nullptr);
}

// The same bytes as a SAMI, a SubRip and a MicroDVD file next to a movie.
inline void run_subtitle(const std::string& hdd_dir, const uint8_t* data, size_t size) {
  for (const char* ext : {"smi", "srt", "sub"}) {
    std::string name = std::string("fuzz_subtitle.") + ext;
    std::string path = write_input(hdd_dir, name.c_str(), data, size);
    if (path.empty()) continue;
    if (subfile_load("/mnt/hdd/fuzz_subtitle.avi") == 1) {
      subtitle_state_t* st = subtitle_state();
      for (int mode = 1; mode <= subtitle_get_menu_count() + 1; ++mode) {
        subtitle_set_mode(mode);
        for (int i = 0; i < 200; ++i) {
          if (subtitle_next_line(st) < 0) break;
          st->line[0].consumed = st->line[1].consumed = 1;
        }
      }
      subtitle_sync_to_time(st, 2500);
      subtitle_sync_to_time(st, 0);
    }
    subtitle_close();
    std::remove((hdd_dir + "/" + name).c_str());
  }
}

// The bytes as one bitmap-subtitle chunk, and cut in two chunks. The buffers
// are made once and emptied after each input, as between two movies (their
// megabyte of large blocks per input was most of the target's time).
inline void run_xsub(const uint8_t* data, size_t size) {
  // (Made again when something else in the process freed them.)
  if (xsub_ring_has_room(0) != 1 && xsub_alloc(720, 720, 480) != 0) return;
  uint32_t n = static_cast<uint32_t>(size > XSUB_RING ? XSUB_RING : size);
  if (xsub_ring_has_room(n) == 1) xsub_push_chunk(data, n);
  if (n > 2 && xsub_ring_has_room(n) == 1) {
    xsub_push_chunk(data, n / 2);
    xsub_push_chunk(data + n / 2, n - n / 2);
  }
  for (int t : {0, 1500, 3250, 100000000, 0x7FFFFFFF}) xsub_update(t);
  xsub_set_visible(0);
  xsub_update(0x7FFFFFFF);
  xsub_reset();
  xsub_set_visible(1);
}

inline void run(target_t target, const std::string& hdd_dir, const uint8_t* data, size_t size) {
  static const char* const kNames[TARGET_COUNT] = {"fuzz.mp3", "fuzz_mpa.mp3", "fuzz.ogg", "fuzz_ly.mp3",
                                                            "fuzz.avi", "fuzz.wmv", "fuzz.mpg", "fuzz.srt", "fuzz.xsub"};
  if (target == TARGET_SUBTITLE) return run_subtitle(hdd_dir, data, size);
  if (target == TARGET_XSUB) return run_xsub(data, size);
  std::string path = write_input(hdd_dir, kNames[target], data, size);
  if (path.empty()) return;
  reader_ring_empty();
  switch (target) {
    case TARGET_ID3: run_id3(path); break;
    case TARGET_MPA: run_mpa(path); break;
    case TARGET_OGG: run_ogg(path); break;
    case TARGET_LYRICS: run_lyrics(path); break;
    case TARGET_AVI: run_avi(path); break;
    case TARGET_ASF: run_asf(path); break;
    case TARGET_PS: run_ps(path); break;
    default: break;
  }
  reader_ring_empty();
}

}  // namespace fuzz_media
