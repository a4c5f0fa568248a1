// The bodies of the fuzz targets for the system's other outside inputs: the
// MPEG audio and AC-3 decoders, FLAC, the small media-information parsers,
// the engine's picture decoder, the picture files' TIFF block, the text
// viewer's encoding detection and conversion, the settings dumps and the timer
// list in them, the alarm file, the channel table, the frequency list, the FM
// station list, debug.ini, key scripts and the WAV readers of line-in, the
// tuner's stations and the mp3_encode tool.
//
// Shared by the libFuzzer binaries (built with clang) and the bounded replay
// in the unit tests. Each body takes the bytes the way the system takes the
// file: written where the system reads it, then read by the system's own code.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "codecs/ac3/ac3_plugin.hpp"
#include "codecs/flac/flac_plugin.hpp"
#include "codecs/mpa/mpa_decoder.hpp"
#include "core/charset.hpp"
#include "core/debug_ini.hpp"
#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "docview/text/textview.hpp"
#include "screen/font.hpp"
#include "engine/engine.hpp"
#include "engine/engine_types.hpp"
#include "media/info/flac_info.hpp"
#include "media/info/minfo.hpp"
#include "media/info/pic_info.hpp"
#include "media/info/small_info.hpp"
#include "platform/coproc_encode.hpp"
#include "platform/coproc_image.hpp"
#include "platform/fm_sound.hpp"
#include "platform/key_script.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_abi.hpp"
#include "platform/sysdev_sim.hpp"
#include "tools/mp3enc/wav_read.hpp"

namespace fuzz_inputs {

enum target_t {
  TARGET_MPA_DEC,
  TARGET_AC3_DEC,
  TARGET_FLAC,
  TARGET_SMALL_INFO,
  TARGET_PICTURE_DEC,
  TARGET_TIFF_INFO,
  TARGET_TEXT,
  TARGET_SETTINGS,
  TARGET_ALARM,
  TARGET_FIC_TABLE,
  TARGET_FREQ_LIST,
  TARGET_FM_LIST,
  TARGET_DEBUG_INI,
  TARGET_KEY_SCRIPT,
  TARGET_WAV,
  TARGET_COUNT
};

// The target names, as the binaries and the seed folders are called.
inline const char* target_name(target_t t) {
  static const char* const kNames[TARGET_COUNT] = {"mpa_dec",   "ac3_dec",   "flac",      "small_info", "picture_dec",
                                                   "tiff_info", "text",      "settings",  "alarm",      "fic_table",
                                                   "freq_list", "fm_list",   "debug_ini", "key_script", "wav"};
  return kNames[t];
}

// The device folder of the run: <root>/hdd is /mnt/hdd, with its system folder.
inline const std::string& device_root() {
  static const std::string root = [] {
    char shm[] = "/dev/shm/fuzz_inputs_XXXXXX";
    char tmpl[] = "/tmp/fuzz_inputs_XXXXXX";
    const char* made = mkdtemp(shm) ? shm : mkdtemp(tmpl) ? tmpl : nullptr;
    if (!made) std::abort();
    std::string r = made;
    mkdir((r + "/hdd").c_str(), 0700);
    mkdir((r + "/hdd/.system").c_str(), 0700);
    plat_set_device_root(r);
    return r;
  }();
  return root;
}

// Writes the bytes as a file of the device folder (rel: relative to it).
inline std::string put(const std::string& rel, const uint8_t* data, size_t size) {
  std::string host = device_root() + "/" + rel;
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return {};
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return host;
}

inline void drop(const std::string& rel) { std::remove((device_root() + "/" + rel).c_str()); }

// The MPEG audio decoder with the plug-in's calling pattern: blocks of 32
// bytes, then calls without input while it reports more.
inline void run_mpa_dec(const uint8_t* data, size_t size) {
  static int16_t pcm[1152 * 2];
  mpa_frame_info_t info{};
  info.pcm = pcm;
  mpa_params_t params{};
  params.downmix = size & 1;  // both ways over the corpus
  codec_defaults_t defaults{};
  mpa_default_format(&defaults);
  mpa_init(&info, &params);
  for (size_t pos = 0; pos < size; pos += 32) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(32, size - pos));
    uint16_t r = mpa_decode_frame(&info, data + pos, n);
    for (int guard = 0; r != 0 && guard < 64; ++guard) r = mpa_decode_frame(&info, nullptr, 0);
    if (info.delivered > 1152 * 2) __builtin_trap();
  }
}

// The AC-3 plug-in in chunks as the readers hand them on (up to the program
// stream reader's 8 KiB pieces), into the engine's audio capacity.
inline void run_ac3_dec(const uint8_t* data, size_t size) {
  constexpr uint32_t kCapacity = 0x32000;
  static uint8_t* area = static_cast<uint8_t*>(dec_low_alloc(kCapacity));
  if (!area) return;
  audio_format_t fmt{};
  fmt.sample_rate = 48000;
  if (ac3_plugin_open(nullptr, &fmt) != 0) return;
  size_t chunk = 1 + (size ? data[0] : 0) * 32;  // 1 to 8,161 bytes a call
  for (size_t pos = 0; pos < size; pos += chunk) {
    dec_buffer_t out{};
    dec_buffer_set_data(&out, area);
    out.length = 0;
    ac3_plugin_decode(&fmt, data + pos, static_cast<int>(std::min(chunk, size - pos)), &out);
    if (out.length > kCapacity) __builtin_trap();
  }
  ac3_plugin_reset();
}

// Runs a media-information parser over the open file, as the summary does.
inline void run_info(const char* path, const minfo_parser_t& p) {
  int slot = hdd_open(path, O_RDONLY, 0);
  if (slot < 0) return;
  media_object_t mo{};
  std::snprintf(mo.path, sizeof mo.path, "%s", path);
  mo.handle = slot;
  mo.type = static_cast<decltype(mo.type)>(p.types[0]);
  if (p.open(&mo) >= 0) p.parse(&mo, MINFO_ALL);
  p.close(&mo);
  hdd_close(slot);
}

// FLAC: the information parser, then the engine's plug-in decoding, seeking
// and decoding again as playback does.
inline void run_flac(const uint8_t* data, size_t size) {
  put("hdd/fuzz.flac", data, size);
  run_info("/mnt/hdd/fuzz.flac", flac_info_parser);
  static uint8_t* area = static_cast<uint8_t*>(dec_low_alloc(65536));
  if (!area) return;
  media_object_t mo{};
  std::snprintf(mo.path, sizeof mo.path, "%s", "/mnt/hdd/fuzz.flac");
  mo.handle = hdd_open(mo.path, O_RDONLY, 0);
  if (mo.handle < 0) return;
  mo.sample_rate = 44100;
  audio_format_t fmt{};
  fmt.sample_rate = 44100;
  if (flac_plugin_open(&mo, &fmt) == 0) {
    for (int turn = 0; turn < 40; ++turn) {
      if (turn == 20) flac_plugin_seek(&mo, 1500);
      dec_buffer_t out{};
      dec_buffer_set_data(&out, area);
      out.length = 65536 * 7 / 10 & ~3u;
      uint32_t cap = out.length;
      if (flac_plugin_decode(&fmt, nullptr, 0, &out) < 0) break;
      if (out.length > cap) __builtin_trap();
    }
  }
  flac_plugin_close(&mo);
  hdd_close(mo.handle);
}

// WAV, AC-3 and H.264 information over the same bytes.
inline void run_small_info(const uint8_t* data, size_t size) {
  put("hdd/fuzz.bin", data, size);
  for (const minfo_parser_t* p : {&wav_info_parser, &ac3_info_parser, &h264_info_parser}) run_info("/mnt/hdd/fuzz.bin", *p);
}

// The engine's picture decoder: a decode to a size taken from the input's
// last byte, a shown window, a thumbnail window and its fetch.
inline void run_picture_dec(const uint8_t* data, size_t size) {
  static const int kSizes[4][2] = {{480, 272}, {160, 120}, {1, 1}, {720, 576}};
  const int* wh = kSizes[size ? data[size - 1] & 3 : 0];
  if (coproc_image_decode(data, size, wh[0], wh[1]) == 0) {
    img_window_rec_t w{};
    w.src_w = static_cast<uint16_t>(wh[0]);
    w.src_h = static_cast<uint16_t>(wh[1]);
    w.dst_w = 96;
    w.dst_h = 72;
    w.mode = IMG_WINDOW_THUMB;
    coproc_image_window(w);
    static uint8_t pixels[96 * 72 * 3];
    img_fetch_rec_t f{};
    f.format = IMG_FORMAT_RGB;
    f.width = 96;
    f.height = 72;
    f.stride = 96 * 3;
    f.pixels = pixels;
    coproc_image_fetch(f);
  }
  coproc_image_reset();
}

// The TIFF block of a picture's EXIF data: the input is the block, carried in
// a JPEG's APP1 segment as cameras write it.
inline void run_tiff_info(const uint8_t* data, size_t size) {
  size_t body = std::min<size_t>(size, 65533 - 8);
  std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1};
  uint16_t len = static_cast<uint16_t>(body + 8);
  file.push_back(static_cast<uint8_t>(len >> 8));
  file.push_back(static_cast<uint8_t>(len));
  for (char c : std::string("Exif\0\0", 6)) file.push_back(static_cast<uint8_t>(c));
  file.insert(file.end(), data, data + body);
  static const uint8_t kTail[] = {0xFF, 0xD9};
  file.insert(file.end(), kTail, kTail + 2);
  put("hdd/fuzz.jpg", file.data(), file.size());
  run_info("/mnt/hdd/fuzz.jpg", jpeg_info_parser);
  media_brief_image_t brief;
  jpeg_scan_markers(&brief, file.data(), static_cast<unsigned>(file.size()));
}

// The text viewer's encoding: the byte-order mark decides, else the code page
// the first byte picks; the text converted to UCS-2 and wrapped into rows.
inline void run_text(const uint8_t* data, size_t size) {
  if (size == 0) return;
  int fallback = data[0] % 8;
  int enc = textview_detect_encoding(data + 1, static_cast<int>(std::min<size_t>(4, size - 1)), fallback);
  int unit = textview_unit_size(enc);
  size_t n = (size - 1) / static_cast<size_t>(unit) * static_cast<size_t>(unit);
  gsize written = 0;
  char* c = charset_convert_g_retry(reinterpret_cast<const char*>(data + 1), static_cast<gssize>(n),
                                    charset_code_page_name(enc), "UCS-2LE", CHARSET_FILLER, &written);
  if (!c) return;
  std::vector<ucs2_t> text(written / 2 + 1, 0);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    text[i] = static_cast<ucs2_t>(static_cast<uint8_t>(c[2 * i]) | static_cast<uint8_t>(c[2 * i + 1]) << 8);
  g_free(c);
  static uint8_t widths[65536];
  if (!widths[0])
    for (int i = 0; i < 65536; ++i) widths[i] = static_cast<uint8_t>(1 + i % 23);
  int parts = font_count_lines(text.data(), TEXTVIEW_ROW_WIDTH);
  for (int p = 1; p <= parts + 1 && p < 64; ++p) {
    const int start = font_line_start(text.data(), TEXTVIEW_ROW_WIDTH, p);
    int ends = 0;
    if (start >= 0) textview_row_take(text.data() + start, widths, &ends);
  }
}

// The settings dumps: the first byte names the dump the rest is (env1, env2,
// the schedule with the timer list), the other two are missing; then the
// store's checks and the timer list read as the timer screen reads it.
inline void run_settings(const uint8_t* data, size_t size) {
  static const char* const kFiles[3] = {"hdd/.system/__vars_env1.dump", "hdd/.system/__vars_env2.dump",
                                        "hdd/.system/__vars_env_sched.dump"};
  for (const char* f : kFiles) drop(f);
  if (size) put(kFiles[data[0] % 3], data + 1, size - 1);
  env_load();
  env_check_all();
  timerrec_init();
  int n = timerrec_count();
  for (int i = 0; i < n; ++i) {
    timer_entry_t e{};
    timerrec_get(i, &e);
  }
  for (int mode = 0; mode < 2; ++mode) {
    int kind = 0, duration = 0, recurrence = 0, channel = 0, index = 0;
    long t = 0;
    timerrec_next_event(mode, &kind, &t, &duration, &recurrence, &channel, &index);
  }
  for (int slot = 0; slot < 260; ++slot) env_get(slot);
}

// The simulated clock's alarm file, read by the device and through the system's driver.
inline void open_sysdev() {
  if (!sysdev_is_open()) sysdev_open();
}

inline void run_alarm(const uint8_t* data, size_t size) {
  open_sysdev();
  plat_sysdev_reset();
  put("alarm.bin", data, size);
  plat_sysdev_alarm_time();
  time_t t = 0;
  sysdev_read_alarm(&t);
}

// The DMB channel table, and the labels of the channels it lists.
inline void run_fic_table(const uint8_t* data, size_t size) {
  put("hdd/.system/FIC_INFO.SYS", data, size);
  if (dmb_load_table() >= 0) {
    for (int band = 0; band < 2; ++band) {
      int n = dmb_count_channels(band);
      char label[64];
      for (int i = 0; i < n && i < 400; ++i) dmb_channel_label(band, i, label, sizeof label);
    }
  }
  dmb_free_records();
}

inline void run_freq_list(const uint8_t* data, size_t size) {
  put("hdd/.system/DMB_FREQ_LIST.txt", data, size);
  int n = dmb_read_freq_list();
  for (int i = 0; i <= n; ++i) dmb_freq_at(i);
}

// The simulated tuner's station list: tuned to the frequencies it names (and
// a few others), its level asked, the station's sound file (named in the
// list) read as the tuner plays it.
inline void run_fm_list(const uint8_t* data, size_t size) {
  open_sysdev();
  plat_sysdev_reset();
  put("fm.txt", data, size);
  sysdev_request(SYSREQ_FM_START, 0);
  for (int khz : {87500, 90100, 95900, 101300, 108000, 0, -1}) {
    sysdev_request(SYSREQ_FM_TUNE, khz);
    sysdev_request_answer(SYSREQ_FM_LEVEL, 0);
  }
  sysdev_request(SYSREQ_FM_STOP, 0);
}

inline void run_debug_ini(const uint8_t* data, size_t size) {
  put("hdd/.system/debug.ini", data, size);
  debug_read_ini();
}

// A key script, and the state look-ups of its "until" lines over a state dump
// made of the script's own text.
inline void run_key_script(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> errors;
  std::vector<key_script_cmd_t> cmds = plat_key_script_parse(text, &errors);
  std::string value;
  for (const key_script_cmd_t& c : cmds) {
    if (c.field.empty()) continue;
    if (plat_json_lookup(text, c.field, &value)) plat_json_value_matches(value, c.expect);
    plat_json_lookup("{\"music\":{\"state\":\"play\",\"list\":[1,2,{\"a\":\"b\"}]}}", c.field, &value);
  }
  std::string path = put("fuzz.keys", data, size);
  std::vector<key_script_cmd_t> read;
  plat_key_script_read(path, &read, &errors);
  plat_escape_text(text);
}

// The WAV readers: line-in, the tuner's station sound and the mp3_encode tool.
inline void run_wav(const uint8_t* data, size_t size) {
  std::string path = put("fuzz.wav", data, size);
  std::vector<int16_t> pcm;
  coproc_enc_read_wav(path, &pcm);
  pcm.clear();
  fm_load_wav_44k_stereo(path, &pcm);
  std::vector<uint8_t> bytes;
  int rate = 0, channels = 0;
  mp3enc_tool::read_wav(path.c_str(), bytes, rate, channels);
}

inline void run(target_t target, const uint8_t* data, size_t size) {
  device_root();
  switch (target) {
    case TARGET_MPA_DEC: return run_mpa_dec(data, size);
    case TARGET_AC3_DEC: return run_ac3_dec(data, size);
    case TARGET_FLAC: return run_flac(data, size);
    case TARGET_SMALL_INFO: return run_small_info(data, size);
    case TARGET_PICTURE_DEC: return run_picture_dec(data, size);
    case TARGET_TIFF_INFO: return run_tiff_info(data, size);
    case TARGET_TEXT: return run_text(data, size);
    case TARGET_SETTINGS: return run_settings(data, size);
    case TARGET_ALARM: return run_alarm(data, size);
    case TARGET_FIC_TABLE: return run_fic_table(data, size);
    case TARGET_FREQ_LIST: return run_freq_list(data, size);
    case TARGET_FM_LIST: return run_fm_list(data, size);
    case TARGET_DEBUG_INI: return run_debug_ini(data, size);
    case TARGET_KEY_SCRIPT: return run_key_script(data, size);
    case TARGET_WAV: return run_wav(data, size);
    default: return;
  }
}

}  // namespace fuzz_inputs
