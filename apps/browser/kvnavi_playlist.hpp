// The play-list panel of the file browser (layout 2): views 2 and 3.
#pragma once
#include "screen/font.hpp"

// Shows the panel of a group's play list (not for all files); 1, or 0 when refused.
int kvnavi_pl_show(int group);
// Lists the group's play list with the focus and the window top (-1: from the focus).
int kvnavi_pl_list(int group, int focus, int top);
// Hides the panel: the info layout (or the full-width list) comes back.
void kvnavi_pl_hide();
int kvnavi_keys_playlist(int key);
// Plays the focused entry through its group's player or viewer.
int kvnavi_pl_play();
// Swaps the focused entry with its neighbour (-1 up, +1 down); 0 at an end.
int kvnavi_pl_move(int direction);
// The panel after deleting entry `index` (kind 1) or the whole list (kind 2).
void kvnavi_pl_after_delete(int kind, int index);
// Scrolls the focused entry's name in the panel when it does not fit.
void kvnavi_pl_marquee_start();
// The focus lines of the panel's focus row: on while the panel has the keys.
void kvnavi_pl_highlight(int on);
void kvnavi_usb_highlight(int on);  // the same panel showing the device list
int kvnavi_pl_focus();
int kvnavi_pl_top();
int kvnavi_pl_group();
void kvnavi_pl_free();

// The right-hand panel list shared by the play list and the USB device list.
void kvnavi_panel_header(const ucs2_t* title, int title_x, int title_y, int icon_cell, int focus, int length);
void kvnavi_panel_columns(int icons);  // 1: icon cell and name; 0: the name alone
void kvnavi_panel_clear();
void kvnavi_panel_push(int cell, const ucs2_t* text);
void kvnavi_panel_focus(int row);
