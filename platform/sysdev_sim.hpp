// The simulated system-control device "/dev/mrr7".
//
// Requests are small plain numbers with one int argument; a read or write
// transfers the record whose number is the byte count. The device keeps the
// state a board would (keys, status and power records, clock, FM tuner,
// display output, USB), logs every request and record, and exposes setters
// for the key script, the device window and tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sysdev_abi.hpp"

// One entry of the device log (the first 100000; the key poll is not logged).
struct sysdev_log_entry_t {
  char kind;   // 'q' request, 'r' record read, 'w' record write
  int number;  // request or record number
  long arg;    // request argument (0 for transfers)
  long result;
};

// Installs the device node (idempotent; plat_open calls it).
void plat_sysdev_register();
// Clears the simulated state and the log back to a fresh board (tests).
void plat_sysdev_reset();
// Makes the next opens of the node fail (tests of a missing device).
void plat_sysdev_set_missing(bool missing);
// Makes requests with this number fail (-1); 0 clears.
void plat_sysdev_refuse_request(int request, long arg_or_any = -1);

std::vector<sysdev_log_entry_t> plat_sysdev_log();
void plat_sysdev_clear_log();
// Writes the log as text lines ("request 18 9 -> 0", "read 3 -> 16");
// the power action writes it to DEVICE_ROOT/sysdev.log.
bool plat_sysdev_write_log(const std::string& path);

// Inputs.
void plat_sysdev_set_front_key(int code);    // 0 none, 1..9
void plat_sysdev_set_remote_key(int code);   // record 5 byte 1
// How many times the system has read a key that was down (front key or
// remote record): the key script holds a tap until the system has seen it.
unsigned plat_sysdev_key_seen_count();
// How many times the system has read the front key while none was down: the
// key script keeps a released key up until the system has seen it up.
unsigned plat_sysdev_key_up_seen_count();
void plat_sysdev_set_status_byte(int index, int8_t value);  // record 3
// Called before each read of record 3, outside the device's lock, so that it
// may change the record (tests: an event at the n-th read); cleared by reset.
void plat_sysdev_set_status_observer(std::function<void()> observer);
// Called at each read of a key (front key request or remote record), under the
// device's lock, so it must not use the device (tests: when the keys were read).
void plat_sysdev_set_key_read_observer(std::function<void()> observer);
// Called at each request but the key poll, before the device handles it and
// outside its lock, in the requesting thread (tests: what the caller held).
void plat_sysdev_set_request_observer(std::function<void(int request, long arg)> observer);
void plat_sysdev_set_power_byte(int index, int8_t value);   // record 4
int8_t plat_sysdev_status_byte(int index);
void plat_sysdev_set_start_reason(int reason);
void plat_sysdev_set_board(const uint8_t bytes[SYSREC_BOARD_SIZE]);
// Offset of the simulated clock against the host clock, seconds.
void plat_clock_set_offset(long seconds);
long plat_clock_offset();
// The simulated settimeofday: moves the clock offset, never the host clock.
int plat_settimeofday(long seconds);
long plat_time();

// Observed outputs.
int plat_sysdev_display_output();  // 13 LCD, 24 NTSC, 25 PAL
bool plat_sysdev_backlight_on();
bool plat_sysdev_panel_on();
bool plat_sysdev_disk_powered();
int plat_sysdev_volume_left();
int plat_sysdev_volume_right();
int plat_sysdev_fm_frequency();  // 0 while the tuner is off
// The audio input of request 16: 0 line-in, 1 microphone, 2 FM, 3 default.
int plat_sysdev_audio_input();
bool plat_sysdev_fm_muted();      // request 15 with 4 until 15 with 5
bool plat_sysdev_fm_stereo();     // request 33
int plat_sysdev_input();          // the input of request 16 (2 the FM tuner)
// The FM tuner as a recording input: the next frames of the tuned station's
// sound (44100 Hz interleaved stereo), silence without one or with the tuner off.
void plat_sysdev_fm_read_input(int16_t* frames, size_t count);
// The wake-up alarm record as a clock time (-1 when it holds none). The record
// is kept in DEVICE_ROOT/alarm.bin: an alarm that came while the player was
// off makes the next power-on start reason 1; one that comes while it runs
// raises reason 2 in the status record until a new wake-up is written.
long plat_sysdev_alarm_time();
// Host flags answered to request 28 with 6 (bit 0 attached, bit 1 connecting);
// -1 (the default) answers 3 while a stick is attached and 0 otherwise.
void plat_sysdev_set_usb_host_flags(int flags);

// What the power action does with the exit code; the default flushes the
// standard streams and ends the process: status 0 for a power-off (9),
// 22 for a restart, the status set by plat_set_exit_status otherwise.
// Process status for a power action without a power-off or restart code
// (an interrupted run or a failed start-up); the entry point sets it.
void plat_set_exit_status(int status);
void plat_sysdev_set_power_handler(std::function<void(int exit_code)> handler);
// Source of record 28 (the video layer): fills width, height and RGB565 pixels.
void plat_sysdev_set_frame_source(std::function<bool(uint16_t* w, uint16_t* h, uint8_t* pixels, size_t cap)> src);
