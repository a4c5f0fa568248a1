// The status bar: title, state icons, volume, clock and battery, drawn into
// its own layer and composed onto the work image while visible.
#pragma once
#include <gtk/gtk.h>

#include "screen/font.hpp"

constexpr int STATUS_ICON_NONE = 11;
constexpr uint32_t STATUS_TEXT_COLOUR = 0xffffff70;

void osd_top_bar_init();
void osd_show_top_bar();
void osd_clear_top_bar();
void osd_title(const ucs2_t* text);
void osd_title_icon(int on);
void osd_icon_273(int cell);
void osd_icon_291(int cell);
void osd_icon_309(int cell);
void osd_volume(int level);
void osd_icon_384(int hide);
gboolean osd_clock(gpointer = nullptr);
void osd_clock_refresh();
void osd_clock_timer_stop();
void osd_battery(int level);
void osd_set_bg_mode(int mode);
int osd_bg_mode();
