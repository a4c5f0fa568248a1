// The photo viewer: opened from the file browser, it walks the photo play
// queue, zooms and pans, runs a slide show, and goes back to the browser.
#include "apps/photo/photo.hpp"
#include "core/result.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "apps/browser/kvnavi.hpp"
#include "apps/common/app_module.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/key.hpp"
#include "core/filedb.hpp"
#include "core/ftype.hpp"
#include "apps/system/app_players.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "media/info/minfo.hpp"
#include "platform/display/display.hpp"
#include "screen/blit.hpp"
#include "screen/draw.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

namespace {

constexpr int kStateDecoder = 1, kStateSoftware = 2, kStateFailed = -11;
constexpr int kSlideMs = 5000;
constexpr int kPanStep = 32;
constexpr int kTypeBmp = 111, kTypeJpeg = 112, kTypePng = 113, kTypeTiff = 218;

photo_state_t P;

playlist_t* queue() { return static_cast<playlist_t*>(P.queue); }

int queue_count() {
  playlist_t* q = queue();
  if (!q) return 0;
  return q->order && q->order->ids ? q->order->count : q->items.count;
}

int queue_item(int pos) {
  playlist_t* q = queue();
  if (!q || pos < 0 || pos >= queue_count()) return -1;
  int i = q->order && q->order->ids ? q->order->ids[pos] : pos;
  return i < q->items.count ? q->items.ids[i] : -1;
}

void take_current() {
  int id = queue_item(queue() ? queue()->current : -1);
  if (id < 0 || !filedb_node(unsigned(id))) return;
  char full[512];
  if (filedb_full_path(unsigned(id), full) < 0) return;
  P.node = uint16_t(id);
  std::snprintf(P.path, sizeof P.path, "%s", full);
}

int scale_of_step(int step) { return step == 1 ? 150 : step == 2 ? 200 : 100; }

gboolean slide_tick(gpointer);

void arm_slide() {
  if (P.slide_timer) g_source_remove(P.slide_timer);
  P.slide_timer = g_timeout_add_full(200, kSlideMs, slide_tick, nullptr, nullptr);
}

void stop_slide() {
  if (P.slide_timer) g_source_remove(P.slide_timer);
  P.slide_timer = 0;
  P.slideshow = 0;
}

int read_brief(int* w, int* h, int* progressive, int* type) {
  media_brief_image_t b{};
  const filedb_node_t* n = filedb_node(P.node);
  *type = n ? n->type : kTypeJpeg;
  if (media_info_brief(&b, P.path, 0, 0) < 0) return -1;
  *w = b.width;
  *h = b.height;
  *progressive = b.progressive;
  return 1;
}

void show_failed() {
  imgosd_hide();
  imgdec_output_off();
  app_sleep_unlocked(200000);
  imgosd_icon_large(1);
  P.decode_state = kStateFailed;
}

// Decodes the current picture into the overlay, fitted to the screen.
// The decode state is "in software" whether or not the picture could be
// decoded: a picture the software view refuses (a progressive JPEG over its
// size limit) or cannot decode is crossed out in the overlay, which stays up.
// Marked as failed, leaving the viewer would only remove the framebuffer icon
// and keep the overlay over the whole panel, in front of the browser.
int show_software(int w, int h, int type) {
  int result = photo_show_sw(P.path, w, h, type == kTypeJpeg ? 1 : 0, type, P.slideshow == 2 ? 0 : 1);
  P.decode_state = kStateSoftware;
  return result > 0 ? result : -11;
}

// Back after the viewer was covered, with the picture decoded in software:
// while the image decoder stayed with the viewer the overlay still holds the
// picture and only comes up again. Otherwise the picture is decoded again
// (the loaders write into the overlay only while it is up, so it comes up
// first) and a zoomed view is brought back to its scale and offset.
void show_software_again() {
  if (picture_layer_state() == 1) {
    imgosd_show_b();
    return;
  }
  const imgosd_view_t before = imgosd_view();
  int w = 0, h = 0, progressive = 0, type = 0;
  if (read_brief(&w, &h, &progressive, &type) < 0 || w <= 0 || h <= 0) {
    show_failed();
    return;
  }
  imgosd_show();
  if (show_software(w, h, type) <= 0) {
    show_failed();
    return;
  }
  if (P.zoom_step) {
    photo_redraw_sw(scale_of_step(P.zoom_step) / 100.0);
    const imgosd_view_t& now = imgosd_view();
    imgosd_draw_panned(before.pan_x - now.pan_x, before.pan_y - now.pan_y);
  }
}

// The same for a picture of the image decoder: the output comes back on when
// the decoder stayed with the viewer, else the picture is loaded again at the
// zoom scale.
void show_decoder_again() {
  if (picture_layer_state() == 1) {
    imgdec_output_on();
    return;
  }
  int w = 0, h = 0, progressive = 0, type = 0;
  if (read_brief(&w, &h, &progressive, &type) < 0 || w <= 0 || h <= 0 ||
      imgdec_open_view(P.path, w, h, 0, scale_of_step(P.zoom_step)) <= 0)
    show_failed();
}

int show_current() {
  P.busy = 1;
  if (P.slideshow == 2 && P.slide_timer) {
    g_source_remove(P.slide_timer);
    P.slide_timer = 0;
  }
  picture_layer_set(1);
  imgosd_icon_large(0);
  int w = 0, h = 0, progressive = 0, type = 0;
  int result;
  if (read_brief(&w, &h, &progressive, &type) < 0 || w <= 0 || h <= 0) {
    // Pictures of unreadable size, BMP widths or heights of 0 or less included.
    result = -1;
    show_failed();
  } else if (progressive || type == kTypeBmp || type == kTypePng || type == kTypeTiff) {
    imgdec_output_off();
    imgosd_show();
    result = show_software(w, h, type);
  } else {
    imgosd_hide();
    const filedb_node_t* n = filedb_node(P.node);
    uint64_t size = n ? n->size : 0;
    if (engine_image_fits(w, h, 0, type, size) > 0 && imgdec_open_view(P.path, w, h, 0, 100) > 0) {
      P.decode_state = kStateDecoder;
      result = 1;
    } else {
      result = -11;
      show_failed();
    }
  }
  if (result < 0) {
    result = app_status_or_default(result, 0);
    filedb_set_file_value(P.node, int16_t(result));
  }
  P.result = result;
  if (P.slideshow == 2) arm_slide();
  P.busy = 0;
  return result;
}

void step(int dir) {
  int n = queue_count();
  if (n < 2) return;
  P.zoom_step = 0;
  P.fit = 1;
  playlist_t* q = queue();
  q->current = uint16_t((q->current + n + dir) % n);
  take_current();
  show_current();
}

gboolean slide_tick(gpointer) {
  ui_lock();
  P.slide_timer = 0;
  if (P.slideshow == 2 && P.shown) {
    if (queue_count() < 2) arm_slide();
    else step(1);
  }
  ui_unlock();
  return FALSE;
}

void zoom_to(int step_no) {
  P.zoom_step = step_no;
  P.fit = step_no == 0 ? 1 : 0;
  int scale = scale_of_step(step_no);
  if (P.decode_state == kStateSoftware) photo_redraw_sw(scale / 100.0);
  else if (P.decode_state == kStateDecoder) imgdec_zoom(scale, -1);
  else P.result = -1;
}

void pan(int dx, int dy) {
  if (P.decode_state == kStateSoftware) imgosd_draw_panned(dx, dy);
  else if (P.decode_state == kStateDecoder) imgdec_pan(dx, dy);
}

void leave_for_browser() {
  stop_slide();
  if (P.decode_state == kStateSoftware) imgosd_hide();
  imgosd_icon_large(0);
  P.decode_state = 0;
  P.shown = 0;
  P.zoom_step = 0;
  P.fit = 1;
  imgdec_stop();
  if (P.source == 1) kvnavi_set_group_position(P.group, queue() ? queue()->current : 0);
  else kvnavi_set_position(P.group, P.node);
  app_set_media_kind(-1);
  app_goto(APP_BROWSER);
}

// The picture layer shows where the framebuffer holds 0.
// The window's painter composes the panel from another thread: the clear
// takes the simulator's framebuffer lock, as every direct write does.
void clear_panel() {
  if (!fb_pixels) return;
  auto lock = plat_fb_lock();
  blit_fill_rect16(fb_pixels, gdk_fb_screen_width(), 0, 0, 0, gdk_fb_screen_width(), gdk_fb_screen_height());
}

int handle_key(int key) {
  if (P.slideshow == 2) {
    stop_slide();
    leave_for_browser();
    return 1;
  }
  bool zoomed = P.zoom_step != 0 && P.result > 0;
  switch (key) {
    case KEY_SELECT:
      if (P.result > 0) zoom_to((P.zoom_step + 1) % 3);
      break;
    case KEY_BACK:
      if (zoomed) zoom_to(0);
      else leave_for_browser();
      break;
    case KEY_LEFT: case key_word(KEY_STATE_REPEAT, KEY_LEFT):
      if (zoomed) pan(-kPanStep, 0);
      else step(-1);
      break;
    case KEY_RIGHT: case key_word(KEY_STATE_REPEAT, KEY_RIGHT):
      if (zoomed) pan(kPanStep, 0);
      else step(1);
      break;
    case KEY_UP: case key_word(KEY_STATE_REPEAT, KEY_UP): case key_word(KEY_STATE_REPEAT_RELEASE, KEY_UP):
      if (zoomed) pan(0, -kPanStep);
      else imgdec_true(P.angle_up = (P.angle_up + 90) % 360);
      break;
    case KEY_DOWN: case key_word(KEY_STATE_REPEAT, KEY_DOWN): case key_word(KEY_STATE_REPEAT_RELEASE, KEY_DOWN):
      if (zoomed) pan(0, kPanStep);
      else imgdec_true(P.angle_down = (P.angle_down + 90) % 360);
      break;
    case key_word(KEY_STATE_LONG, KEY_NINTH):
      app_back_from_viewer(0);
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace

int photo_init() {
  if (P.initialised) return 1;
  P = photo_state_t{};
  P.fit = 1;
  P.initialised = 1;
  return 1;
}

int photo_open(int kind, int item, int source, int group, int, int slideshow) {
  if (source == 0) {
    if (item <= 0) return -1;
    playlist_t* q = kind == 1 ? playq_build_from_folder(unsigned(item), GROUP_IMAGE)
                              : playq_rebuild_for(unsigned(item), 1);
    if (!q) return -2;
    P.queue = q;
    take_current();
  } else if (source == 1) {
    playlist_t* list = dpl_list_for_kind(group);
    if (!list) {
      result_code_t r = 0;
      result_make(&r, 1, 1, 2, 0, 13);
      return r;
    }
    if (item < 0 || item >= list->items.count) return -1;
    P.queue = playq_select(list, item);
    if (!P.queue) P.queue = list;
    take_current();
  } else {
    return -1;
  }
  // Back returns to the browser's group the picture was chosen in (the all
  // files view included), not always to the photo group.
  if (!group) group = kvnavi_get_group();
  P.group = group > 0 ? group : GROUP_IMAGE;
  P.source = source;
  P.slideshow = slideshow == 2 ? 2 : 0;
  P.zoom_step = 0;
  P.fit = 1;
  return 1;
}

int photo_command(int code) {
  // Key handlers hold the toolkit lock already; the power-off path does not.
  ui_lock_section lock;
  int result = 1;
  switch (code) {
    case PHOTO_OPEN:
      engine_decode_still(0);
      if (kvnavi_get_group() > 0) P.group = kvnavi_get_group();
      main_window_hide();
      clear_panel();
      P.shown = 1;
      app_sleep_unlocked(200000);
      result = show_current();
      if (app_slot_get(SLOT_BACKGROUND) > 0) app_set_media_kind(APP_PHOTO);
      break;
    case PHOTO_SHOW_AGAIN:
      main_window_hide();
      clear_panel();
      P.shown = 1;
      app_sleep_unlocked(200000);
      if (P.decode_state == kStateSoftware) show_software_again();
      else if (P.decode_state == kStateDecoder) show_decoder_again();
      else imgosd_icon_large(1);
      picture_layer_set(1);
      break;
    case PHOTO_LEAVE:
    case PHOTO_CLOSE:
      if (P.decode_state == kStateSoftware) imgosd_hide();
      else if (P.decode_state == kStateDecoder) imgdec_output_off();
      else imgosd_icon_large(0);
      stop_slide();
      photo_wait_decode();
      P.shown = 0;
      if (code == PHOTO_LEAVE) main_window_show();
      break;
    default:
      break;
  }
  return result;
}

int photo_key_handler(int key) {
  ui_lock();
  int r = handle_key(key & KEY_WORD_MASK);
  ui_unlock();
  return r;
}

int photo_get_decode_state() { return P.decode_state; }

int photo_wait_decode() {
  for (int i = 0; i < 20000; ++i) {
    if (!P.busy && !imgdec_busy()) return 1;
    usleep(500);
  }
  return -1;
}

void photo_schedule_osd(int) {
  if (P.decode_state != kStateDecoder && P.decode_state != kStateFailed) return;
  if (P.result > 0) {
    if (P.reset_timer) g_source_remove(P.reset_timer);
    P.reset_timer = ui_timeout_add(300, [](gpointer) -> gboolean {
      P.reset_timer = 0;
      imgdec_zoom(100, -1);
      P.zoom_step = 0;
      P.fit = 1;
      return FALSE;
    }, nullptr);
  } else {
    imgosd_icon_large(1);
  }
}

const photo_state_t& photo_state() { return P; }

const char* photo_state_json() {
  thread_local char buf[1200];
  char picture[2 * sizeof P.path];
  size_t o = 0;
  for (size_t i = 0; i < sizeof P.path && P.path[i] && o + 2 < sizeof picture; ++i) {
    char c = P.path[i];
    if (c == '"' || c == '\\') picture[o++] = '\\';
    picture[o++] = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  picture[o] = 0;
  // 1 while the busy spinner stands over the overlay's picture.
  const int spinner = busy_spinner.image && busy_spinner.image == imgosd_pixbuf() ? 1 : 0;
  // The overlay's drawing area as the display size switch left it.
  gint overlay_w = 0, overlay_h = 0;
  if (ui_screen.overlay_area) gtk_widget_get_size_request(ui_screen.overlay_area, &overlay_w, &overlay_h);
  std::snprintf(buf, sizeof buf,
                "{\"shown\": %d, \"decode_state\": %d, \"slideshow\": %d, \"zoom_step\": %d, \"position\": %d, "
                "\"count\": %d, \"picture\": \"%s\", \"overlay_shown\": %d, \"overlay_w\": %d, \"overlay_h\": %d, "
                "\"busy\": %d, \"spinner\": %d}",
                P.shown, P.decode_state, P.slideshow, P.zoom_step, queue() ? int(queue()->current) : -1, queue_count(),
                picture, imgosd_is_shown(), overlay_w, overlay_h, P.busy || imgdec_busy() ? 1 : 0, spinner);
  return buf;
}

namespace {
const app_module_t kPhotoModule = {APP_PHOTO, "photo", photo_init, photo_command, photo_key_handler, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr};
}  // namespace
const app_module_t* photo_app_module() { return &kPhotoModule; }
