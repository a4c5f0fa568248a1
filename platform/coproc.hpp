// The simulated media coprocessor.
//
// Its nodes (/dev/imanage, /dev/idecode, /dev/vdecode0-3, /dev/adecode0-3,
// /dev/imgd0, and /dev/mem for the buffer areas) are registered with the
// simulated file calls (platform/mount.hpp) and reached through the disk file
// layer. Requests are matched on the full 32-bit number (engine/dec_ioctl.hpp).
//
// Model:
//  - Simulated physical memory is one shared memory object; the decoder hands
//    out 32-bit physical addresses of its buffer areas and /dev/mem maps them.
//  - An area is cut into slots of the descriptor capacity. Taking a buffer is a
//    peek at the oldest free slot (taking twice gives the same slot); handing it
//    back commits it to the channel's queue.
//  - The audio channel plays its queue on a thread of its own, 16-bit stereo at
//    the configured rate, through platform/audio_out. Its clock is the time stamp
//    of the slot being played plus the frames played from it; before anything was
//    queued it reads "no clock yet" (0x3fffffff), and once the queue has stayed
//    empty for a while after playing it reads "audio has run out" (0x1fffffff).
//  - Compressed audio ("mp3", "g7xx") is decoded slot by slot as it comes to
//    be played; the clock then counts the decoded frames of the slot.
//  - The output stage sets the level the listener hears from the volume pair
//    of the system-control device and the gain word of each buffer
//    (platform/coproc_audio.hpp).
//  - A program name the system never loads is refused. The video programs
//    decode with libavcodec (platform/coproc_video.cpp) and draw into the
//    display's video layer, each frame when the audio clock (or, without audio,
//    the wall clock from the start time) reaches it; the video clock is the
//    last frame drawn (until the first is drawn, once started, the time of
//    the first queued frame). A codec libavcodec cannot open takes frames and
//    drops them.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coproc_abi.hpp"

// Registers the nodes (once; later calls do nothing).
void coproc_install();
// Stops playback and returns every word to its start state (tests).
void coproc_reset();

// The simulated physical memory (the encoder areas live in it too).
uint8_t* coproc_phys_memory();
// The coprocessor's own lock: the video layer of the panel is written under
// it (pictures, movie frames), so whoever reads the layer whole holds it.
std::unique_lock<std::mutex> coproc_output_lock();

// ---- Inspection for tests and the state dump ----
std::string coproc_program();                  // the loaded program, "" when none
int coproc_request_count(uint32_t request);    // requests seen since the last reset
std::vector<uint32_t> coproc_request_order();  // their numbers in order (the first 200000)
uint64_t coproc_audio_bytes_played();          // PCM bytes the audio channel has played
bool coproc_audio_running();                   // started and not paused
bool coproc_eq_last(eq_record_t* out);         // the last equaliser record, false when none
int16_t coproc_gain_offset();
int coproc_audio_queued();                     // slots handed back and not yet played
uint64_t coproc_video_frames_shown();          // pictures decoded and drawn
uint64_t coproc_video_unpaced();               // video buffers handed in with the pacing word 0
uint64_t coproc_video_frames_dropped();        // pictures decoded too late to be shown
// How long the audio queue must stay empty before the clock reads "run out" (ms).
void coproc_set_runout_ms(int ms);
// Test control: the request fails (-EIO) until it is allowed again or reset.
void coproc_refuse_request(uint32_t request, bool refuse);
// Test control: the audio clock request after `after_reads` more of them waits
// `ms` milliseconds before it reads the clock, as a thread that a busy machine
// keeps from running; -1 disarms.
void coproc_stall_audio_clock(int after_reads, int ms);
