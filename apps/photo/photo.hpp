// The photo viewer (application 3): one picture at a time full screen, next
// and previous through the photo play queue with wrap-around, two zoom steps,
// panning, a slide show; the image overlay window for pictures decoded in
// software, and the software picture view.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>

#include "engine/imgdec_sw.hpp"
#include "engine/imgosd.hpp"

// ---- Viewer ----
struct photo_state_t {
  int decode_state;   // 0 nothing, 1 image decoder, 2 software, -11 failed
  int initialised;
  int result;         // last show: > 0 success, < 0 status
  int busy;
  int slideshow;      // 2 while a slide show runs
  unsigned slide_timer;
  int source;         // 0 database node, 1 play-list position
  int shown;
  int zoom_step;      // 0 100 %, 1 150 %, 2 200 %
  int fit;
  int angle_up, angle_down;
  char path[512];
  int group;
  uint16_t node;
  void* queue;
  unsigned reset_timer;
};

int photo_init();
int photo_open(int kind, int item, int source, int group, int unused, int slideshow);
int photo_command(int code);
int photo_key_handler(int key);
int photo_get_decode_state();
int photo_wait_decode();
void photo_schedule_osd(int value);
const photo_state_t& photo_state();
// The viewer's fields of the state dump (a JSON object).
const char* photo_state_json();

// ---- Image overlay window: engine/imgosd.hpp ----

// ---- Software view ----
int photo_show_sw(const char* path, int width, int height, int use_libjpeg, int kind, int wait);
// 1 drawn or nothing to do, -1 no overlay window or the picture cannot be shown.
int photo_redraw_sw(double zoom);

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* photo_app_module();
