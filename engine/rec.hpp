// Recording: the recording writers and the engine's record step. The encoder
// nodes' requests and configuration records are the device's (coproc_abi.hpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/tvout.hpp"  // rec_encoder_tvout, defined in rec_tvout.cpp
#include "platform/coproc_abi.hpp"  // the encoder nodes' requests and records

// ---- Recording writers ----
struct rec_writer_t {
    int (*open)(const char* path, const rec_audio_cfg_t* audio, const rec_video_cfg_t* video);
    int (*close)();
    int (*write_audio)(const uint8_t* data, uint32_t count, uint32_t time_ms);  // count in 16-bit units
    int (*write_video)(const uint8_t* data, uint32_t length, uint32_t time_ms);  // null without video
};
extern const rec_writer_t asf_rec_writer;
extern const rec_writer_t raw_rec_writer;

int asfrec_open(const char* path, const rec_audio_cfg_t* audio, const rec_video_cfg_t* video);
int asfrec_close();
int asfrec_write_audio(const uint8_t* data, uint32_t count, uint32_t time_ms);
int asfrec_write_video(const uint8_t* data, uint32_t length, uint32_t time_ms);
int rawrec_open(const char* path, const rec_audio_cfg_t* audio = nullptr, const rec_video_cfg_t* video = nullptr);
int rawrec_close();
int rawrec_write_audio(const uint8_t* data, uint32_t count, uint32_t time_ms);
// A video recording cut off while it was written: its header is made to tell
// the packets on disk (asf_mend_cut_file). 1 mended, 0 whole already, -1 not
// mended (not such a file, or it could not be read or written),
// JOURNAL_MEND_NOTHING_PLAYABLE when it was cut before its first whole picture.
int asfrec_mend(const char* path);
// A recording the start-up found cut off: mended as its kind allows.
int rec_mend_cut_recording(const char* path);

// ---- The recording path of the engine ----
int rec_encoder_open();
int rec_prepare(int mode);
int rec_encoder_setup();
int rec_start();
int rec_step();
int rec_fetch_video(int run);
int rec_fetch_audio(int run);
int rec_stop();
int rec_encoder_stop();
int rec_elapsed_s();
int engine_screenshot();

// The TV-out state kept for the encoder, and its request while the encoder runs.
void rec_tvout_store(int state);
int rec_encoder_running();
void rec_tvout_send(int state);

// The recording record's run word: 1 recording, 0 paused (the engine sets it).
void rec_set_run(int run);
// Inspection and test hooks.
int rec_mode();
uint64_t rec_bytes_written();
// Writes the writer refused since the recording started.
uint32_t rec_write_failures();
// Taken over by the engine thread at its next recording step (not 0).
void rec_set_bytes_written(uint64_t bytes);
const rec_audio_cfg_t* rec_audio_cfg();
const rec_video_cfg_t* rec_video_cfg();
const char* rec_program_name();
// How long rec_step waits for the encoder before the recording is given up (ms).
void rec_set_stall_ms(int ms);
