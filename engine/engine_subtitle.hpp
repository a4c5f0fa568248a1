// Subtitle entries and audio tracks of the playing movie: one numbered list of
// subtitle entries over the external file's classes and the AVI's embedded
// bitmap streams, their labels, and the audio-track switch.
#pragma once
#include <cstdint>

#include "engine/engine_types.hpp"

constexpr int ENGINE_LABEL_BYTES = 64;  // room for a label written by the name functions

// Engine thread: at media start, at stop, and on command 5051.
int engine_subtitle_open(media_object_t* m);
int engine_subtitle_save();
int engine_subtitle_reset(int entry);
// Main loop and toolkit callbacks.
int engine_subtitle_count();
int engine_subtitle_current();
void engine_subtitle_name(int n, char* out);
int engine_subtitle_is_external();
void engine_subtitle_set_visible(int on);
int engine_subtitle_select(int n);
// The label of track n ("Track #n", "None"); for AVI-family media whether its
// format can be played (1 or 0), otherwise 1.
int engine_audio_track_name(int n, char* out);
// Engine thread (command 5050): switches to track n (1-based); 1 or -1.
int engine_select_audio_track(media_object_t* m, int n);

// The entry chosen when a movie opens, from the user's choice in the previous
// movie and the counts saved at its stop (count, selected, external, embedded).
int engine_subtitle_default(int user, int external, int embedded, const int32_t saved[4]);
void engine_subtitle_reset_for_tests();
