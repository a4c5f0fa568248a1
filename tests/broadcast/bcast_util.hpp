// Helpers of the broadcast tests: temporary folders, running the generators,
// a transport stream in memory behind the demultiplexer's callbacks.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/ts/ts_demux.hpp"

std::string bc_tempdir();
int bc_run(const std::string& cmd);
std::vector<uint8_t> bc_read_file(const std::string& path);
void bc_write_file(const std::string& path, const std::vector<uint8_t>& data);
std::string bc_tool(const char* name);  // path of a generator under tools/broadcast
// Length-prefixed frames (4-byte big-endian length, then the bytes).
std::vector<std::vector<uint8_t>> bc_read_frames(const std::string& path);
// An H.264 test clip of 320x240 made by ffmpeg (libx264, Baseline), cached per run.
std::string bc_h264_clip(double seconds = 2.0);

// A demultiplexer over bytes in memory.
struct mem_ts_t {
  std::vector<uint8_t> data;
  size_t pos = 0;
  std::unique_ptr<uint8_t[]> block;
  ts_demux_t* ctx;
  explicit mem_ts_t(std::vector<uint8_t> d);
  ~mem_ts_t();
  mem_ts_t(const mem_ts_t&) = delete;
  mem_ts_t& operator=(const mem_ts_t&) = delete;
};
// The bytes in memory that a context reads.
mem_ts_t* bc_mem(const ts_demux_t* c);

struct unit_t {
  std::vector<uint8_t> bytes;
  uint8_t stream;
  uint8_t ts_present;
  uint32_t ts_ms;
  uint32_t damage;
  uint8_t dts_present;
  uint32_t dts_ms;
  uint8_t align;  // the data_alignment_indicator reported
};
// Opens and selects the first program; the result of the call that failed, or 0.
int bc_open_select(mem_ts_t& m, ts_track_info_t* track);
// Reads one unit into buf and *u; the reader's result.
int bc_read_unit(mem_ts_t& m, std::vector<uint8_t>& buf, unit_t* u);
// Opens, selects the first program and reads every unit; returns the result of
// the last call in *last.
std::vector<unit_t> bc_read_units(mem_ts_t& m, ts_track_info_t* track, int* last);

struct media_object_t;
// Opens the broadcast reader on a live pseudo path (type 17 DMB, 72 DAB),
// with the file-source flag cleared as the engine clears it for them.
int bc_open_live(media_object_t* mo, int type);
// Labels and slides of the reader's PAD decoder, caught from now on.
void bc_catch_pad();
std::vector<std::string>& bc_labels();
std::vector<std::vector<uint8_t>>& bc_slides();
