// The system-control device at start and at power-off: the start brings the
// device to the stored settings, the power-off stores what resumes next time.
#pragma once
#include "core/result.hpp"
#include "core/sysdev.hpp"

// Saves the settings at power-off, with the resume mark: set when the text
// viewer is in front or a movie, music or the radio plays, and resume at start
// is switched on.
void env_save_at_power_off();
