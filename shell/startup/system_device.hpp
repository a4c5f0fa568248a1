// The system-control device at start and at power-off: the start brings the
// device to the stored settings, the power-off stores what resumes next time.
#pragma once
#include "core/result.hpp"

// Opens the system-control device and applies the settings in the order the
// device expects them (TV standard, state 23, volume, stereo, video off, the
// status record, output sense, fade hold, contrast, speaker mode, the board
// record, then the system mode "open" and input 3). Returns the start reason of
// the status record, 1 when the device was open already, or the result word of
// a failed open.
result_code_t system_device_open();

// Saves the settings at power-off, with the resume mark: set when the text
// viewer is in front or a movie, music or the radio plays, and resume at start
// is switched on.
void env_save_at_power_off();
