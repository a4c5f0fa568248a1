// Helpers of the container tests: media made by ffmpeg at test time on the
// test disk, and what ffprobe and ffmpeg's framemd5 say about their packets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_types.hpp"

namespace ct {

// Registers the parsers; true the first time it is called from a test suite's
// set-up (the media files are made once per process).
bool first_setup();
// Runs a shell command; its standard output (empty when it failed).
std::string sh(const std::string& command, int* status = nullptr);
// Makes hdd/<name> with ffmpeg from the arguments (inputs and options, the
// output file is appended). True when the file exists afterwards.
bool make(const std::string& name, const std::string& ffmpeg_args);
std::string host_path(const std::string& name);

struct packet_t {
  int stream = 0;
  int64_t ms = 0;  // dts in ms, truncated
  uint32_t size = 0;
  bool key = false;
  std::string md5;
};

// ffprobe's packets of one stream (by its index in the file), in order, with
// the md5 of each payload from ffmpeg's framemd5 of the same stream.
std::vector<packet_t> probe_packets(const std::string& name, int stream);
// One ffprobe field of a stream ("codec_tag_string", "width" ...) or of the format.
std::string probe_stream(const std::string& name, int stream, const std::string& key);
std::string probe_format(const std::string& name, const std::string& key);

// One buffer a reader delivered.
struct chunk_t {
  int kind;
  uint32_t ms;
  uint32_t size;
  bool key;
  std::string md5;
  std::vector<uint8_t> data;
};

// Reads with a reader's read operation until the end or n buffers.
std::vector<chunk_t> read_chunks(media_object_t* mo, int (*read)(media_object_t*, dec_buffer_t*, int*),
                                 uint32_t capacity, size_t n = 1u << 30);
std::vector<chunk_t> of_kind(const std::vector<chunk_t>& all, int kind);
// Sizes, payloads and times (within slack ms) equal; key flags too when asked.
void expect_same(const std::vector<chunk_t>& got, const std::vector<packet_t>& want, bool keys, int slack = 0);

}  // namespace ct
