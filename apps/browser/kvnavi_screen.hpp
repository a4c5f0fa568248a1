// The file browser's screen: title row with group icon, folder path and entry
// counter; the file list with its scroll bar and focus bar; the soft keys of
// each view; the long-name scrolling; and, in the info layout, the preview
// area and the description of the focused entry. Every drawing call does
// nothing while the toolkit's work image does not exist, so the browser's
// logic also runs without a screen.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

#include "media/info/minfo.hpp"

enum kvnavi_layout_t : int {
  KVNAVI_LAYOUT_LIST = 0,
  KVNAVI_LAYOUT_INFO = 1,
  KVNAVI_LAYOUT_PLAYLIST = 2,
  KVNAVI_LAYOUT_USB = 3,
};

enum kvnavi_preview_state_t : int {
  KVNAVI_PREVIEW_GROUP = 0,
  KVNAVI_PREVIEW_PICTURE = 2,
  KVNAVI_PREVIEW_CLEARED = 3,
};

// Geometry the drawing and the tests share.
constexpr int NAVUI_LIST_X = 7, NAVUI_LIST_Y = 40, NAVUI_LIST_H = 212, NAVUI_ROW_H = 21;
// The long-name field of the play-list panel (view 2).
constexpr int NAVUI_PL_MARQUEE_X = 293, NAVUI_PL_MARQUEE_W = 178, NAVUI_PL_MARQUEE_W_FILM = 180;
constexpr int NAVUI_PREVIEW_X = 303, NAVUI_PREVIEW_Y = 49, NAVUI_PREVIEW_W = 163, NAVUI_PREVIEW_H = 86;
constexpr int NAVUI_THUMB_W = 144, NAVUI_THUMB_H = 86;
constexpr int NAVUI_TEXT_X = 306, NAVUI_TEXT_Y = 166, NAVUI_TEXT_LINE = 15, NAVUI_TEXT_CLIP = 464;
constexpr int NAVUI_PANEL_X = 300, NAVUI_PANEL_Y = 144, NAVUI_PANEL_BOTTOM = 242;
constexpr int NAVUI_MARQUEE_W = 720;
constexpr uint32_t NAVUI_FOCUS_LINE = 0xfdeb01ff;
constexpr uint32_t NAVUI_PATH_COLOUR = 0x8bfd01ff;
constexpr uint32_t NAVUI_COUNTER_COLOUR = 0xaaaaaaff;
constexpr uint32_t NAVUI_INFO_COLOUR = 0x999999ff;
constexpr uint32_t NAVUI_INFO_BG = 0x141414ff;

struct navui_state_t {
  int built;
  int layout;
  int title_width;       // W: 480 in layouts 0 and 1, 290 otherwise
  int preview_state;
  int stored_length;     // the counter's list length
  int group_picture_group;
  int info_cleared;      // the text area was cleared since the focus moved
  int preview_on;        // picture-preview mode (kvnavi_preview_begin)
  int marquee_on;
  std::string info_text; // the lines last drawn in the text area (UTF-8, "\r\n" between lines)
  int unsupported_shown;
  int described;         // the node the info panel describes (0 while the focus moves)
};

extern navui_state_t navui;

// ---- Screen hooks of the toolkit ----
void navui_init_list();
void navui_free_list();
void navui_init_hook();
void navui_teardown_hook();

// ---- Drawing for the browser's logic ----
bool navui_ready();
void navui_build(int live_picture_behind);
void navui_set_layout(int layout);
void navui_draw_group_icon(int group);
void navui_draw_path(unsigned folder);
void navui_draw_counter(int focus, int length);  // length < 0 keeps the stored length
void navui_softkeys(int view, int group, int layout, int usb_mode);
// One soft-key slot (0..2) labelled with a UI text.
void navui_softkey(int slot, int text_id);
void navui_list_clear();
void navui_list_push_bottom(uint16_t node);
void navui_list_push_top(uint16_t node);
void navui_list_focus(int row);
void navui_list_dim(int dim);
void navui_marquee_start(uint16_t node, int row, int view);
void navui_marquee_stop();
void navui_info_focus_moved();
void navui_info_describe(uint16_t node, int group);
void navui_group_picture(int group);
void navui_show_preview_area();

// ---- Picture preview mode (also used by the movie and music screens) ----
void kvnavi_preview_begin();
void kvnavi_preview_end();
// The preview pixbuf (163 x 100 RGB) while the mode is on, else null.
GdkPixbuf* kvnavi_preview_pixbuf();

// ---- Texts of the info panel, free of state ----
// "1023Byte", "1.50KB", "3.00MB".
std::string kvnavi_format_size(uint64_t bytes);
// "%H:%M:%S" of seconds as a time of day.
std::string kvnavi_format_duration(uint32_t seconds);
std::string kvnavi_audio_line(const char* codec, int sample_khz, long kbps, int channels);
std::string kvnavi_describe_audio(const media_brief_audio_t& b);
std::string kvnavi_describe_video(const media_brief_video_t& b);
std::string kvnavi_describe_image(const media_brief_image_t& b);
// The check result and the text of a file: the brief's result (audio, video,
// photo; for a photo whose brief succeeds the image decoder's answer), 1 for
// other files. `image` receives the photo brief when not null.
int kvnavi_describe_file(uint16_t node, std::string* text, media_brief_image_t* image);
// Puts a picture of the given type code, size and progressive flag into the
// preview pixbuf, fitted into 144 x 86 and centred over the preview
// background: a JPEG that is not progressive decoded by the image decoder,
// any other picture loaded in software. False when it cannot be shown.
bool kvnavi_preview_picture(const char* device_path, int type, int width, int height, int progressive);
