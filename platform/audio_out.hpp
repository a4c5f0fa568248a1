// Audio output of the simulated coprocessor: 16-bit stereo PCM to the sound
// card (ALSA), to nowhere (the null sink), or into a WAV capture file. The
// null sink and the capture are paced in real time like the sound card, so
// the clocks that follow the played audio run at their real speed.
//
// DEVICE_AUDIO selects the sink: "alsa", "null", or a path for the capture.
// Unset means "alsa". The sound card is tried once: when it does not open, one
// line says so and the null sink plays from then on.
// DEVICE_AUDIO_FAST=1 writes the capture as fast as it comes (tests that only
// look at the captured samples).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class audio_sink_kind { alsa, null, capture };

// Overrides DEVICE_AUDIO for the rest of the process (tests); an empty string
// returns to the environment. A capture file is created afresh on the next open.
void audio_out_set_target(const std::string& target);
// The sink the next open uses.
audio_sink_kind audio_out_kind();
// Whether a capture is paced in real time, for the rest of the process (tests);
// by default it is, unless DEVICE_AUDIO_FAST is set (and not "0").
void audio_out_set_capture_paced(bool paced);
// Returns the capture pacing to DEVICE_AUDIO_FAST.
void audio_out_capture_pacing_from_env();

// Opens the sink at a sample rate (reopens when the rate changes). True on success.
bool audio_out_open(int sample_rate);
// Plays frames of interleaved 16-bit stereo; blocks as the sink paces.
void audio_out_write(const int16_t* frames, size_t count);
// Closes the sink; a capture file keeps its data and a valid header.
void audio_out_close();

// Frames written since the process started (all sinks).
uint64_t audio_out_frames_written();
