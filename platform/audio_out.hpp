// Audio output of the simulated coprocessor: 16-bit stereo PCM to the sound
// card (ALSA), to nowhere (the null sink, paced in real time), or into a WAV
// capture file (not paced, so tests run faster than real time).
//
// DEVICE_AUDIO selects the sink: "alsa", "null", or a path for the capture.
// Unset means "alsa" (falling back to "null" when no sound card opens).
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
// Whether a capture is paced in real time (default no).
void audio_out_set_capture_paced(bool paced);

// Opens the sink at a sample rate (reopens when the rate changes). True on success.
bool audio_out_open(int sample_rate);
// Plays frames of interleaved 16-bit stereo; blocks as the sink paces.
void audio_out_write(const int16_t* frames, size_t count);
// Closes the sink; a capture file keeps its data and a valid header.
void audio_out_close();

// Frames written since the process started (all sinks).
uint64_t audio_out_frames_written();
