// Least stand-ins for services that the start-up, the main loop and the device
// link call but that later work builds for real: key input, power timers,
// message boxes, application switching, due events, the status monitor,
// volume and audio routing, display output and USB modes, the boot flash,
// the debug overlay, and the toolkit's GUI thread and lock.
//
// Every definition in standins/ is weak, so a real definition elsewhere
// replaces it at link time; delete a stand-in when its real one lands.
#pragma once

#include "core/app_msgbox.hpp"
#include "core/app_power.hpp"
#include "core/app_status.hpp"
#include "core/key.hpp"

// Power timers, status monitor, due events.
void app_watch_alarm_flag(int8_t* record);
void app_event_question(int key);
void app_cancel_event_timer();
int app_alarm_start(int mode);

// Message boxes.

// Application switching.
int app_goto(int id);
int app_leave(int type);
int app_resume_recent(int index, int background);
int app_resume_or_open(int kind, int group, int background);
void app_save_resume_point(int target);
int app_handover(int id);

// Volume, audio routing, display output.
int volume_set(int value);
void volume_set_fade_state(int state);
void audio_output_sense(int earphones);
void audio_set_output_mode(int mode);
int tvout_set_standard(int standard);
void tvout_mark_off();
int sysdev_tv_state();
void tvout_to_lcd();
int tvout_disable();
int tvout_enable();
int usb_leave_mode(int mode);
int usb_mode_set(int mode);
int usb_enter_mode(int mode);

// Boot flash, debug overlay.
int flash_update_from_file();
int debug_ini_loaded();
void debug_draw_overlay();
