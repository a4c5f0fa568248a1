// media_probe FILE [--packets]
//
// Prints what the player's media-information parsers find in FILE as one JSON
// object: container, duration in ms, bit rate, and per stream its kind, codec,
// sample rate, channels, width, height and frame rate. With --packets, then one
// line per buffer the player's stream reader delivers:
//   packet <stream index> <time ms> <size> <key flag>
// The file is reached through a device folder made for the run (its hdd/ holds
// a link to the file), as the player would see it on its disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/hooks_install.hpp"
#include "shell/startup/media_register.hpp"
#include "core/ftype.hpp"
#include "core/hdd.hpp"
#include "engine/engine_types.hpp"
#include "media/info/asf_info.hpp"
#include "media/info/minfo.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/readers/readers.hpp"
#include "platform/path_map.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/filedb_enter.hpp"

int reader_register_all();
stream_reader_t* reader_find_by_type(int type, int32_t* result);

namespace fs = std::filesystem;

namespace {

const char* container_of(int type) {
  switch (type) {
    case 11:
      return "avi";
    case 12:
    case 13:
    case 67:
    case 71:
      return "asf";
    case 14:
      return "mpeg-ps";
    case 63:
    case 64:
      return "mpeg-audio";
    case 65:
      return "ogg";
    case 66:
      return "wav";
    case 73:
      return "flac";
    case 216:
      return "ac3";
    case 212:
      return "h264";
    default:
      return "unknown";
  }
}

std::string json_text(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int usage() {
  std::fprintf(stderr, "usage: media_probe FILE [--packets]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  bool packets = argc == 3;
  if (packets && std::strcmp(argv[2], "--packets") != 0) return usage();
  if (!tool_input::usable("media_probe", argv[1])) return 1;
  std::error_code ec;
  fs::path file = fs::absolute(argv[1], ec);
  if (ec || !fs::is_regular_file(file, ec)) {
    std::fprintf(stderr, "media_probe: %s: not a regular file\n", argv[1]);
    return 1;
  }
  // Standard output carries the JSON and the packet lines only; what the
  // libraries print goes to standard error.
  std::fflush(stdout);
  int out_fd = dup(1);
  dup2(2, 1);
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  if (!out) {
    std::perror("media_probe: standard output");
    return 1;
  }
  char tmpl[] = "/tmp/media_probe_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("media_probe: cannot make a device folder in /tmp");
    return 1;
  }
  std::string root = tmpl;
  fs::create_directories(root + "/hdd");
  std::string name = file.filename().string();
  fs::create_symlink(file, root + "/hdd/" + name, ec);
  plat_set_device_root(root);
  minfo_register_all();
  // The core tells ".asf" files apart (audio only or with pictures) through
  // the ASF parser, reached by a hook the player installs at start-up.
  ftype_set_asf_probe(asf_probe_kind);
  // The broadcast reader comes through the engine's hooks, as in the player.
  player_hooks_install_engine();
  reader_register_all();
  // The media information knows a file through the file database only.
  filedb_enter::path("/" + name);

  media_object_t mo{};
  std::snprintf(mo.path, sizeof(mo.path), "/mnt/hdd/%s", name.c_str());
  int status = 0;
  int t = minfo_set_type(&mo);
  minfo_parser_t* parser = t >= 0 ? minfo_find(mo.type) : nullptr;
  if (!parser) {
    std::fprintf(stderr, "media_probe: %s: not a media file the player reads\n", argv[1]);
    status = 1;
  } else {
    mo.handle = hdd_open(mo.path, 0, 0);
    int r = mo.handle >= 0 ? parser->open(&mo) : -1;
    if (r >= 0) r = parser->parse(&mo, MINFO_ALL);
    media_object_t info = mo;
    parser->close(&mo);
    if (mo.handle >= 0) hdd_close(mo.handle);
    // What the stream reader finds: the duration in ms, and the streams of a
    // file the information parser refuses (a program stream without MPEG audio).
    int64_t duration_ms = static_cast<int64_t>(info.duration) * 1000;
    {
      media_object_t m{};
      std::snprintf(m.path, sizeof(m.path), "%s", info.path);
      m.type = info.type;
      stream_reader_t* reader = reader_find_by_type(m.type, nullptr);
      engine_video_cfg = video_config_t{};
      if (reader && reader->open(&m, 512, nullptr) >= 0) {
        if (m.type == 11) avi_prepare_playback(&m);
        if (engine_video_cfg.duration_ms > 0) duration_ms = engine_video_cfg.duration_ms;
        if (r < 0) {
          info = m;
          info.type = static_cast<uint8_t>(m.type);
          info.bit_rate =
              m.duration > 0 ? static_cast<int32_t>(m.file_size * 8 / static_cast<uint64_t>(m.duration)) : 0;
          r = 1;
        }
      }
      if (reader) reader->close(&m);
    }
    if (duration_ms == 0 && info.bit_rate > 0)
      duration_ms = static_cast<int64_t>(info.file_size * 8000 / static_cast<uint64_t>(info.bit_rate));
    if (r < 0) {
      std::fprintf(stderr, "media_probe: %s: the file cannot be read (%d)\n", argv[1], r);
      status = 1;
    }
    if (status == 0) {
      bool video = info.width > 0 || info.video_format != 0;
      bool audio = info.sample_rate > 0 || info.audio_format != 0;
      // MPEG audio keeps its channel mode code: 1 mono, 2..4 two channels.
      int channels = info.channels;
      if (info.type == 63 || info.type == 64 || info.type == 14) channels = info.channels == 1 ? 1 : 2;
      std::fprintf(out, "{\"container\": %s, \"duration_ms\": %lld, \"bit_rate\": %d, \"streams\": [",
                   json_text(container_of(info.type)).c_str(), static_cast<long long>(duration_ms), info.bit_rate);
      const char* sep = "";
      if (video) {
        std::fprintf(
            out,
            "{\"kind\": \"video\", \"codec\": %s, \"sample_rate\": 0, \"channels\": 0, \"width\": %d, \"height\": "
            "%d, \"frame_rate\": %.3f}",
            json_text(info.video_codec[0] ? info.video_codec : "Unknown").c_str(), info.width, info.height,
            info.frame_rate);
        sep = ", ";
      }
      if (audio)
        std::fprintf(
            out,
            "%s{\"kind\": \"audio\", \"codec\": %s, \"sample_rate\": %d, \"channels\": %d, \"width\": 0, \"height\": "
            "0, \"frame_rate\": 0}",
            sep, json_text(info.audio_codec[0] ? info.audio_codec : "Unknown").c_str(), info.sample_rate, channels);
      std::fprintf(out, "]}\n");
      if (packets) {
        media_object_t m{};
        std::snprintf(m.path, sizeof(m.path), "%s", info.path);
        m.type = info.type;
        m.duration = info.duration;
        stream_reader_t* reader = reader_find_by_type(m.type, nullptr);
        if (reader && reader->open(&m, 512, nullptr) >= 0) {
          if (m.type == 11) avi_prepare_playback(&m);
          if (m.duration <= 0) m.duration = info.duration;
          const uint32_t cap = 0x100000;
          auto* mem = static_cast<uint8_t*>(dec_low_alloc(cap));
          dec_buffer_t b{};
          dec_buffer_set_data(&b, mem);
          // A read that hands nothing (the FLAC reader leaves the file to its
          // codec) or reads that do not move on end the listing: the tool ends
          // on every input.
          constexpr int32_t kUntouched = INT32_MIN;
          int failures = 0, idle = 0;
          int32_t last_ms = kUntouched;
          uint32_t last_length = 0;
          for (;;) {
            b.length = cap;
            b.time_ms = kUntouched;
            b.key_frame = 0;
            int kind = 0;
            int res = reader->read(&m, &b, &kind);
            if (res == READER_END) break;
            if (res < 0) {
              if (++failures > 1000) break;
              continue;
            }
            if (kind != READER_KIND_VIDEO && kind != READER_KIND_AUDIO) continue;
            if (b.time_ms == kUntouched && b.length == cap) {
              std::fprintf(stderr, "media_probe: the reader hands no packets of its own\n");
              break;
            }
            idle = b.time_ms == last_ms && b.length == last_length ? idle + 1 : 0;
            if (idle > 10000) {
              std::fprintf(stderr, "media_probe: the reader does not move on\n");
              break;
            }
            last_ms = b.time_ms;
            last_length = b.length;
            int index = kind == READER_KIND_VIDEO ? 0 : (video ? 1 : 0);
            bool key = kind == READER_KIND_AUDIO || b.key_frame != 0;
            std::fprintf(out, "packet %d %d %u %d\n", index, b.time_ms, b.length, key ? 1 : 0);
          }
          dec_low_free(mem, cap);
        }
        if (reader) reader->close(&m);
      }
    }
  }
  fs::remove_all(root, ec);
  errno = 0;
  if ((std::fflush(out) != 0 || std::ferror(out) || std::fclose(out) != 0) && status == 0) {
    std::fprintf(stderr, "media_probe: cannot write the standard output: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
  }
  return status;
}
