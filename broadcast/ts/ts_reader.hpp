// The broadcast stream reader (type codes 17 and 72).
#pragma once
#include <cstdint>

#include "broadcast/pad/pad.hpp"
#include "broadcast/ts/ts_demux.hpp"
#include "media/info/mpa_info.hpp"
#include "media/media_types.hpp"

// The frame header record of live DAB radio, hung on the media object as the
// reader's private record while the stream is open: the decoded fields of the
// current frame's header and the header word they were decoded from.
struct ts_dab_header_t {
  mpa_stream_info_t fields;
  uint32_t header_word;
};

int ts_reader_open(media_object_t* mo, int arg, void* eof_flag);
int ts_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int ts_reader_seek(media_object_t* mo, uint32_t* ms);
int ts_reader_close(media_object_t* mo);
// Switches a PAD service of live DAB radio (1 dynamic label, 2 slide show); the
// engine thread applies the request at its next frame. Returns 1.
int ts_reader_set_pad(int kind, int on);

// Selects the program of a program-map PID and sets the engine's decoder
// kinds, formats and picture size from its streams; 1, or -1.
int ts_reader_select_program(media_object_t* mo, uint16_t pmt_pid);

int ts_reader_fill(ts_demux_t* ctx, void* buf, uint32_t len);
int ts_reader_seek_cb(ts_demux_t* ctx, uint64_t offset);
int64_t ts_reader_file_seek(int64_t offset, int whence);
void ts_reader_label_cb(const pad_dls_label_t* label);
void ts_reader_slide_cb(const mot_object_t* object);
// The PAD decoder of the reader (tests).
pad_context_t* ts_reader_pad_context();

extern stream_reader_t dmb_reader;

// The broadcast screen's calls: the signal level in bars, the bit rate, a
// dynamic label, a slide. Set once at start-up, before the engine thread
// opens a broadcast; an empty one is skipped.
struct ts_screen_hooks_t {
  void (*signal_bars)(int level) = nullptr;
  void (*bitrate)(int kbps) = nullptr;
  void (*show_text)(const uint16_t* text, int is_label) = nullptr;
  void (*show_slide)(const uint8_t* data, int length) = nullptr;
};
void ts_reader_set_screen_hooks(const ts_screen_hooks_t& hooks);

// Start-up, for a DMB recording that a power loss cut short (its last piece
// written anywhere in a transport packet): cuts the file back to its last
// whole packet. 1 mended, JOURNAL_MEND_NOTHING_PLAYABLE when no program with
// pictures and sound opens in what is left, -1 when the file cannot be mended.
int ts_recording_mend(const char* path);
