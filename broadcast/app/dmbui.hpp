// The DMB/DAB screen: picture area, channel list panel, signal bars, band
// marker, recording box, soft keys, volume box, status line, and the DAB
// radio layout with its spectrum, label history and slideshow.
#pragma once
#include <cstdint>

#include "screen/font.hpp"

enum : int {
  DMBUI_PANEL_LIST = 0x1,
  DMBUI_PANEL_STRIPS = 0x10,
  DMBUI_PANEL_BARS = 0x100,
  DMBUI_PANEL_VOLUME = 0x1000,
  DMBUI_PANELS_FULL = 0x101,
  DMBUI_PANELS_COMPACT = 0x11,
  DMBUI_LAYOUT_TV = 0,
  DMBUI_LAYOUT_RADIO = 1,
  DMBUI_LAYOUT_SLIDE = 2,
};

void dmbui_show();
void dmbui_teardown();
int dmbui_active();
void dmbui_set_panels(int mode);
int dmbui_panel_mode();
int dmbui_full_panels();
void dmbui_list_panel(int on);
void dmbui_signal_bars(int level);
int dmbui_signal_level();
void dmbui_band_marker(int band);
void dmbui_list_scroll(int position, int total);
void dmbui_list_clear();
void dmbui_list_append(const ucs2_t* text);
void dmbui_list_insert_top(const ucs2_t* text);
void dmbui_list_remove_row(int row);
void dmbui_list_focus(int row);
int dmbui_list_rows();
void dmbui_list_rec_mode(int on);
void dmbui_rec_softkeys(int mode);
void dmbui_rec_indicator(int paused);
void dmbui_rec_blink_start();
int dmbui_rec_indicator_state();
void dmbui_volume_box(int on);
void dmbui_volume_value(int value);
// The value the volume box shows (the last one drawn).
int dmbui_volume_shown();
void dmbui_softkeys();
void dmbui_status_line(const uint16_t* text, int indicator);
int dmbui_status_shown();
int dmbui_status_x();
void dmbui_set_layout(int layout);
int dmbui_layout();
// 1 while a dynamic label text lies over the slide.
int dmbui_overlay_shown();
// Labels drawn over a slide so far (each new one counts).
int dmbui_overlays_drawn();

// Radio layout (layout 1) and slides (layout 2).
void dmbui_radio_enter(int previous_layout);
void dmbui_draw_sound();
void dmbui_draw_effects(int bbe, int mach3bass, int surround, int enhance);
void dmbui_draw_value_box(int preset, int b1, int b2, int b3, int b4, int b5);
void dmbui_bitrate(int kbps);
void dmbui_spectrum_start();
void dmbui_spectrum_stop();
void dmbui_spectrum_reset();
int dmbui_spectrum_tick(void* unused);
void dmbui_show_text(const uint16_t* text, int is_label);
void dmbui_show_slide(const uint8_t* data, int length);
// Length of the last slide handed to the active screen, shown or refused
// (state dumps).
int dmbui_last_slide_length();
// Slide pictures put on the screen since the start.
int dmbui_slides_shown();
void dmbui_overlay_stop();
// Bar heights of the spectrum (tests).
const int* dmbui_spectrum_heights();
// The text-history line count and the time of the last text (tests).
int dmbui_history_lines();
// Texts shown in the history since the radio layout came up.
int dmbui_history_entries();
// The bit-rate text of a value ("128kb", "1.2Mb"); empty for 0.
void dmbui_bitrate_text(int kbps, char* out, int size);
// The place of a status text of the given width.
int dmbui_status_x_for(int width, int list_shown);
// Queues a rectangle of the work image for repaint.
void dmbui_queue(int x, int y, int w, int h);
