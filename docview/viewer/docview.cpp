// The document viewer: set-up, loading, zoom and scroll arithmetic, page
// turns, drawing the page image into the framebuffer, keys and timers.
#include "docview/viewer/docview.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/app_module.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "docview/engine/pagedoc_mem.hpp"
#include "docview/text/viewer_links.hpp"
#include "docview/viewer/docui.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "platform/display/display.hpp"
#include "screen/blit.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"

namespace {

constexpr int kListGroup = 161;
constexpr int kTextBookmarkAdded = 487, kTextListFull = 474, kTextSystemError = 475;
constexpr int kMessageMs = 2000;
constexpr int kPopupContext = 10;
constexpr int kPanelW = 480, kPanelH = 272, kBarH = 20, kPageAreaH = 232;
constexpr int kOsdY = 22;
constexpr uint16_t kWhite565 = 0xFFFF;
constexpr uint32_t kZoomColours[3] = {0xFFFFFFFF, 0xFFBBBBFF, 0xFF8888FF};
constexpr int kEnterPauseUs = 250000;
constexpr int kProgressPauseUs = 80000;
constexpr int kScreenSizeRedrawMs = 500, kArmRedrawMs = 200;

enum : int {
  kKeySelect = KEY_SELECT, kKeyBack = KEY_BACK, kKeyLeft = KEY_LEFT, kKeyRight = KEY_RIGHT, kKeyUp = KEY_UP,
  kKeyDown = KEY_DOWN, kKeyFunction = KEY_FUNCTION, kKeyMenu = KEY_MENU, kKeyBars = KEY_NINTH,
  kKeyLeftRepeat = key_word(KEY_STATE_REPEAT, KEY_LEFT), kKeyRightRepeat = key_word(KEY_STATE_REPEAT, KEY_RIGHT),
  kKeyUpRepeat = key_word(KEY_STATE_REPEAT, KEY_UP), kKeyDownRepeat = key_word(KEY_STATE_REPEAT, KEY_DOWN),
  kKeyToPlayer = key_word(KEY_STATE_LONG, KEY_NINTH), kRemoteToPlayer = key_word(KEY_STATE_LONG, KEY_BACK),
};

struct state_t {
  pagedoc_t* doc = nullptr;
  pagedoc_bitmap_t* image = nullptr;
  char path[FILEDB_PATH_BYTES] = {};
  int group = kListGroup;
  int from_list = 0;
  uint16_t node = 0;
  uint16_t list_index = 0;
  int bookmark_index = -1;
  int cartoon = 0;
  std::time_t start_time = 0;
  int shown = 0;
  int loaded = 0;  // the document of this showing was opened (or failed to)
  int popup_return = 0;
  int background_audio = 0;
  int page_count = 0;
  int page = 0;
  int view_w = kPanelW, view_h = kPanelH;
  int zoom = 100;
  int level = 0;
  int base_zoom = 100;
  int zoom_step = 50;
  int page_w = 0, page_h = 0;  // page size at 100 %
  int scroll_x = 0, scroll_y = 0;
  int step_x = 0, step_y = 0;
  int rotation = 0;
  int render_mode = 0;
  int period_ms = 1000;
  guint timer = 0;
  unsigned timer_generation = 0;
  guint redraw_timer = 0;
  bool message = false;
  int redraws = 0;  // delayed and armed redraws run since the screen was entered
};
state_t D;

int setting(int slot) { return env_get(slot); }
enum : int { kStepSetting = ENV_DOC_SCROLL_STEP, kRotationSetting = 136, kZoomToSetting = 137, kZoomStepSetting = 138 };

void free_image() {
  if (D.image && D.doc) pagedoc_free_page(D.doc, D.image);
  D.image = nullptr;
}

void close_document() {
  free_image();
  if (D.doc) pagedoc_close(D.doc);
  D.doc = nullptr;
}

// Frees the page image, closes the document and switches the picture output off.
void docview_release() {
  close_document();
  imgdec_stop();
}

// A document the engine gave up on (error or cancel released its pool).
bool document_alive() {
  if (D.doc && !pagedoc_valid(D.doc)) {
    D.doc = nullptr;
    D.image = nullptr;
  }
  return D.doc != nullptr;
}

void read_page_size() {
  D.page_w = D.page_h = 0;
  if (document_alive()) pagedoc_get_page_size(D.doc, D.page, 100, &D.page_w, &D.page_h);
}

int docview_fit_zoom(int mode) { return docview_fit_zoom_for(mode, D.page_w, D.page_h, D.view_w, D.view_h); }

void compute_steps() {
  if (!D.image) return;
  const int64_t percent = setting(kStepSetting);
  D.step_x = static_cast<int>(percent * D.image->full_width / 100);
  D.step_y = static_cast<int>(percent * D.image->full_height / 100);
}

void docview_open_progress(int) {
  if (D.background_audio) usleep(kProgressPauseUs);
}

void docview_request_page(pagedoc_bitmap_t* previous) {
  const int bg = app_slot_get(SLOT_BACKGROUND);
  D.background_audio = bg == APP_MUSIC || bg == APP_RADIO || (bg == APP_DMB && dmb_get_mode() == 1);
  if (!document_alive()) return;
  if (!previous) free_image();
  pagedoc_bitmap_t* out =
      D.render_mode == 0
          ? pagedoc_render_page(D.doc, D.page, D.zoom, D.view_w, D.view_h, D.scroll_x, D.scroll_y, previous)
          : pagedoc_render_page_alt(D.doc, D.page, 0, D.zoom, D.view_w, D.view_h, D.scroll_x, D.scroll_y, previous);
  D.image = out;
  document_alive();
}

void zoom_for_page() {
  read_page_size();
  D.zoom = docview_level_zoom(docview_fit_zoom(setting(kZoomToSetting)), D.level, D.zoom_step);
  docview_request_page(nullptr);
}

int docview_load_document() {
  close_document();
  pagedoc_t* doc = nullptr;
  const int n = pagedoc_open(&doc, D.path, docview_open_progress, nullptr, nullptr, nullptr, D.cartoon);
  D.page_count = n;
  if (n <= 0) {
    if (doc && pagedoc_valid(doc)) pagedoc_close(doc);
    D.doc = nullptr;
    return n;
  }
  D.doc = doc;
  if (D.page > n - 1) D.page = n - 1;
  if (D.rotation == 1 || D.rotation == 2) pagedoc_set_rotation(D.doc, D.rotation);
  D.level = 0;
  read_page_size();
  D.base_zoom = docview_fit_zoom(setting(kZoomToSetting));
  D.zoom = docview_level_zoom(D.base_zoom, 0, D.zoom_step);
  docview_request_page(nullptr);
  compute_steps();
  return n;
}

void docview_setup_view() {
  D.page_count = 0;
  D.render_mode = 0;
  D.view_w = gdk_fb_screen_width();
  D.view_h = gdk_fb_screen_height();
  D.zoom = 100;
  D.scroll_x = D.scroll_y = 0;
  D.rotation = 0;
  D.zoom_step = setting(kZoomStepSetting);
  const int r = setting(kRotationSetting);
  D.rotation = r == 1 || r == 2 ? r : 0;
  engine_decode_still(1);
  pagedoc_set_memory_region(imgdec_work_buffer(), DOCVIEW_REGION_SIZE);
}

// ---- Drawing into the framebuffer.

// One framebuffer row at (x, y) of an area `area_w` wide: m cleared pixels,
// the image row, the rest cleared; everything clipped to the framebuffer.
void put_row(uint16_t* fb, int fb_w, int fb_h, int x, int y, int area_w, int m, const uint8_t* src, int w) {
  if (y < 0 || y >= fb_h) return;
  uint16_t* row = fb + static_cast<size_t>(y) * static_cast<size_t>(fb_w);
  if (m < 0) m = 0;
  for (int i = 0; i < area_w; ++i) {
    const int fx = x + i;
    if (fx < 0 || fx >= fb_w) continue;
    uint16_t v = 0;
    if (src && i >= m && i - m < w) v = static_cast<uint16_t>(src[2 * (i - m)] | src[2 * (i - m) + 1] << 8);
    row[fx] = v;
  }
}

void docview_draw_osd() {
  uint16_t* fb = fb_pixels ? fb_pixels : plat_fb_pixels();
  if (!fb) return;
  const int W = gdk_fb_screen_width();
  const int x0 = ui_screen.main_x, y0 = ui_screen.main_y;
  char text[32];
  ucs2_t page[32], zoom[32];
  std::snprintf(text, sizeof text, "%d/%d", D.page + 1, D.page_count);
  ucs2_from_ascii(text, static_cast<int>(std::strlen(text)) + 1, page);
  const int w1 = font_text_width(page) + 2;
  std::snprintf(text, sizeof text, "%d%%", D.zoom);
  ucs2_from_ascii(text, static_cast<int>(std::strlen(text)) + 1, zoom);
  const int w2 = font_text_width(zoom) + 12;
  const filedb_node_t* n = D.node ? filedb_node(D.node) : nullptr;
  const ucs2_t* name = n && !n->deleted && n->name ? n->name : nullptr;
  const int zoom_x = x0 + kPanelW - w1 - w2;
  auto lock = plat_fb_lock();
  blit_blend_text(page, kWhite565, fb, W, x0 + kPanelW - w1, y0 + kOsdY, x0 + kPanelW, FONT_UCS16, 1);
  blit_blend_text(zoom, blit_rgba_to_rgb565(kZoomColours[std::clamp(D.level, 0, 2)]), fb, W, zoom_x, y0 + kOsdY,
                  x0 + kPanelW, FONT_UCS16, 1);
  if (name) blit_blend_text(name, kWhite565, fb, W, x0, y0 + kOsdY, x0 + kPanelW - w1 - w2, FONT_UCS16, 1);
}

void docview_render_page() {
  if (!D.image || !D.image->pixels) return;
  uint16_t* fb = fb_pixels ? fb_pixels : plat_fb_pixels();
  if (!fb) return;
  const int W = gdk_fb_screen_width(), H = gdk_fb_screen_height();
  const int x0 = ui_screen.main_x, y0 = ui_screen.main_y;
  const int w = D.image->width, h = D.image->height;
  const uint8_t* px = D.image->pixels;
  const int stride = D.image->row_bytes;
  auto image_row = [&](int r) -> const uint8_t* {
    return r >= 0 && r < h ? px + static_cast<size_t>(r) * static_cast<size_t>(stride) : nullptr;
  };
  const bool bars = docui_bars_shown() != 0;
  // The area the page goes to, the first image row of a tall image, or the
  // cleared rows above a short one.
  int ax = x0, ay = y0, aw = kPanelW, ah = kPanelH, first = 0, top = 0;
  bool tall = false;
  if (W > kPanelW) {
    ax = 0, ay = 0, aw = W, ah = H;
    tall = h >= H;
    top = (H - h) - (H - h) / 2;
  } else if (bars) {
    ay = y0 + kBarH, ah = kPageAreaH;
    tall = h > kPageAreaH - 1;
    first = h >= kPanelH ? kBarH : kBarH - (kPanelH - h) / 2;
    top = (kPageAreaH - h) / 2;
  } else {
    tall = h >= kPanelH;
    top = (kPanelH - h) / 2;
  }
  const int m = (aw - w) / 2;
  {
    auto lock = plat_fb_lock();
    for (int r = 0; r < ah; ++r) put_row(fb, W, H, ax, ay + r, aw, m, image_row(tall ? first + r : r - top), w);
  }
  if (bars) {
    if (W > kPanelW) {
      osd_show_top_bar();
      softkey_show();
    }
    docview_draw_osd();
  }
  // The page goes to the framebuffer only. A repaint of the main window from
  // its work image (the area under a closing message box) covers it there;
  // the box's close arms the redraw that puts the page back.
  plat_fb_touch();
}

// ---- Zoom, page turns, scrolling.
int docview_zoom_cycle() {
  if (!document_alive() || D.zoom > DOCVIEW_MAX_ZOOM || D.cartoon) return 0;
  D.level = (D.level + 1) % 3;
  int d = D.page_w, b = D.page_h;
  if (D.rotation != 0) std::swap(d, b);
  const int m = docview_level_zoom(D.base_zoom, D.level, D.zoom_step);
  D.scroll_x = docview_centre_scroll(d, D.zoom, m, D.scroll_x, D.view_w);
  D.scroll_y = docview_centre_scroll(b, D.zoom, m, D.scroll_y, D.view_h);
  D.zoom = m;
  docview_request_page(nullptr);
  compute_steps();
  return 1;
}

int next_page() {
  if (!document_alive() || D.page >= D.page_count - 1) return 0;
  ++D.page;
  D.scroll_y = 0;
  zoom_for_page();
  return D.page;
}

int prev_page() {
  if (!document_alive() || D.page <= 0) return 0;
  --D.page;
  D.scroll_y = 0;
  zoom_for_page();
  return D.page;
}

int prev_page_bottom() {
  if (!document_alive() || D.page <= 0) return 0;
  D.scroll_y = D.image ? std::max(0, D.image->full_height - D.view_h) : 0;
  --D.page;
  zoom_for_page();
  return D.page;
}

int show_page(int n) {
  if (!document_alive() || D.page_count <= 0) return 0;
  D.scroll_y = 0;
  D.page = std::clamp(n, 0, D.page_count - 1);
  zoom_for_page();
  return 1;
}

void docview_scroll_right() {
  if (!D.image) return;
  const int limit = D.image->full_width - D.view_w;
  if (D.scroll_x >= limit) return;
  D.scroll_x = std::min(D.scroll_x + D.step_x, limit);
  docview_request_page(D.image);
}

void docview_scroll_left() {
  if (!D.image || D.scroll_x <= 0) return;
  D.scroll_x = D.scroll_x < D.step_x ? 0 : D.scroll_x - D.step_x;
  docview_request_page(D.image);
}

void docview_scroll_down() {
  if (!D.image) return;
  const int limit = D.image->full_height - D.view_h;
  if (D.scroll_y >= limit) {
    next_page();
    return;
  }
  D.scroll_y = std::min(D.scroll_y + D.step_y, limit);
  docview_request_page(D.image);
}

void docview_scroll_up() {
  if (!D.image) return;
  if (D.scroll_y <= 0) {
    prev_page_bottom();
    return;
  }
  D.scroll_y = D.scroll_y < D.step_y ? 0 : D.scroll_y - D.step_y;
  docview_request_page(D.image);
}

// ---- Timers: each carries the generation it was started with.
void autoscroll_stop() {
  ++D.timer_generation;
  if (D.timer) g_source_remove(D.timer);
  D.timer = 0;
}

// Each tick scrolls, draws and starts a fresh timeout with the same period;
// its own timeout ends.
gboolean docview_autoscroll_tick(gpointer data) {
  ui_lock();
  const auto generation = static_cast<unsigned>(reinterpret_cast<uintptr_t>(data));
  if (generation == D.timer_generation) {
    D.timer = 0;
    docview_scroll_down();
    docview_render_page();
    D.timer = g_timeout_add(static_cast<guint>(D.period_ms), docview_autoscroll_tick, data);
  }
  ui_unlock();
  return FALSE;
}

void autoscroll_start() {
  autoscroll_stop();
  D.timer = g_timeout_add(static_cast<guint>(D.period_ms), docview_autoscroll_tick,
                          reinterpret_cast<gpointer>(static_cast<uintptr_t>(D.timer_generation)));
}

gboolean redraw_once(gpointer) {
  ui_lock();
  D.redraw_timer = 0;
  if (D.shown) {
    docview_render_page();
    ++D.redraws;
  }
  ui_unlock();
  return FALSE;
}

gboolean armed_redraw(gpointer) {
  ui_lock();
  if (D.shown) {
    docview_render_page();
    ++D.redraws;
  }
  ui_unlock();
  return FALSE;
}

// The page once more after the frame's repaint on entering (see
// docview_enter); not counted with the redraws after boxes and size changes.
gboolean entered_redraw(gpointer) {
  ui_lock();
  if (D.shown && D.loaded) docview_render_page();
  ui_unlock();
  return FALSE;
}

// The frame's repaint puts the main window's own image on the panel, black
// where the page goes. The display server asks for it when it likes: on a
// busy machine it came after every redraw of the page had run, and the viewer
// showed a blank page (or lost its name and counter) until the next key.
// Each repaint of the frame while the page is up draws the page again, once
// the toolkit's repaints that are waiting have run; not counted with the
// redraws after boxes and size changes. An open box is left alone: its close
// redraws the page.
guint g_exposed_redraw = 0;

gboolean exposed_redraw(gpointer) {
  ui_lock();
  g_exposed_redraw = 0;
  if (D.shown && D.loaded && msgbox_state() == 0) docview_render_page();
  ui_unlock();
  return FALSE;
}

gboolean frame_exposed(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 1 || !D.shown || !D.loaded || g_exposed_redraw) return TRUE;
  if (g_value_peek_pointer(&params[0]) != ui_screen.ui_drawing_area) return TRUE;
  g_exposed_redraw = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, exposed_redraw, nullptr, nullptr);
  return TRUE;
}

void watch_frame_repaints() {
  static bool watching = false;
  if (watching) return;
  const guint id = g_signal_lookup("expose-event", GTK_TYPE_WIDGET);
  if (id == 0) return;
  g_signal_add_emission_hook(id, 0, frame_exposed, nullptr, nullptr);
  watching = true;
}

void docview_redraw_later(int ms) {
  if (D.redraw_timer) g_source_remove(D.redraw_timer);
  // Below the toolkit's waiting repaints, as the armed redraw (docview_arm_redraw).
  D.redraw_timer = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(ms), redraw_once, nullptr, nullptr);
}

// ---- Bookmark.
int message_closed(void*) {
  D.message = false;
  return 1;
}

// The message tells what happened: a full or missing list, or a stale list
// index, is not reported as a stored bookmark, and a stale index (the list
// changed since the document was opened from it) never overwrites another
// file's entry.
// As in the text viewer: the message says "Bookmark added to Playlist." only
// when the list took the entry (a lost bookmark is not reported as added), and
// an index that now names another file is not overwritten: the page is
// appended instead.
void docview_add_bookmark() {
  playlist_t* list = dpl_list_for_kind(kListGroup);
  int result = kTextSystemError;
  if (list) {
    int index = D.bookmark_index >= 0 ? D.bookmark_index : playq_find(list, D.node);
    const bool listed = index >= 0 && index < list->items.count && list->items.ids[index] == D.node;
    if (listed)
      result = dpl_set_value(list, index, D.page + 1) == 0 ? kTextBookmarkAdded : kTextSystemError;
    else
      result = dpl_append(list, D.node, D.page + 1) == 1 ? kTextBookmarkAdded : kTextListFull;
  }
  ucs2_t text[UI_TEXT_OUT_UNITS];
  if (ui_text(ui_text_current, result, 0, text) != 0) text[0] = 0;
  msgbox_create();
  msgbox_show_message(text, MSGBOX_INFO);
  D.message = true;
  msgbox_start_timer(kMessageMs, message_closed);
}

// ---- Entering and leaving.
void docview_enter() {
  D.shown = 1;
  D.redraws = 0;
  D.loaded = 0;
  watch_frame_repaints();
  docui_show();
  // The pause lets the toolkit paint the frame before the load. Entered
  // without the toolkit lock (a resume at start-up), there is no lock to
  // give up: unlocking a lock not held is undefined, so the pause is skipped.
  if (ui_lock_held()) {
    ui_unlock();
    usleep(kEnterPauseUs);
    ui_lock();
  }
  imgosd_icon_small(1);
  docview_setup_view();
  const int pages = docview_load_document();
  D.loaded = 1;
  if (pages <= 0) {
    // Nothing to show: the icon goes (it clears the framebuffer) and the
    // empty document screen stays, from which Back leaves.
    imgosd_icon_small(0);
    docui_show();
    return;
  }
  docview_render_page();
  // The frame painted above reaches the panel with the main window's repaint,
  // the window's own image over the page area. The pause is meant to let it
  // run first; on a busy machine it ran after the page was drawn and left the
  // viewer showing a blank page. The page is drawn again once the toolkit's
  // repaints that are waiting have run (an idle below their priority).
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, entered_redraw, nullptr, nullptr);
}

void docview_leave() {
  const bool was_shown = D.shown != 0;
  D.shown = 0;
  D.loaded = 0;
  autoscroll_stop();
  if (D.redraw_timer) g_source_remove(D.redraw_timer);
  D.redraw_timer = 0;
  if (g_exposed_redraw) g_source_remove(g_exposed_redraw);
  g_exposed_redraw = 0;
  docview_release();
  // A viewer that is not up (left already, or never shown) does not move
  // the navigator to a document it is not showing.
  if (!was_shown) return;
  const int W = gdk_fb_screen_width(), H = gdk_fb_screen_height();
  uint16_t* fb = fb_pixels ? fb_pixels : plat_fb_pixels();
  if (W > kPanelW && fb) {
    {
      auto lock = plat_fb_lock();
      std::fill(fb, fb + static_cast<size_t>(W) * static_cast<size_t>(H), uint16_t{0});
    }
    plat_fb_touch();
  }
  if (D.from_list == 1) {
    kvnavi_set_group_position(D.group, D.list_index);
  } else {
    kvnavi_set_group(D.group);
    kvnavi_set_position(D.group, D.node);
  }
}

void show_bars() {
  docui_set_bars(1);
  docview_render_page();
}

int docview_key_handler(int key) {
  const bool bars = docui_bars_shown() != 0;
  switch (key) {
    case kKeySelect:
      autoscroll_stop();
      docview_zoom_cycle();
      docview_render_page();
      break;
    case kKeyBack:
      autoscroll_stop();
      if (D.level > 0) {
        D.level = 2;
        docview_zoom_cycle();
        docview_render_page();
      } else {
        docview_leave();
        app_set_media_kind(-1);
        app_goto(APP_BROWSER);
      }
      break;
    case kKeyLeft:
    case kKeyLeftRepeat:
    case kKeyRight:
    case kKeyRightRepeat: {
      autoscroll_stop();
      if (!D.image) break;
      const bool left = key == kKeyLeft || key == kKeyLeftRepeat;
      if (D.image->full_width <= D.view_w) {
        left ? prev_page() : next_page();
      } else if ((D.rotation == 1) == left) {
        docview_scroll_right();
      } else {
        docview_scroll_left();
      }
      docview_render_page();
      break;
    }
    case kKeyUp:
    case kKeyUpRepeat:
      autoscroll_stop();
      if (!D.image) break;
      docview_scroll_up();
      docview_render_page();
      break;
    case kKeyDown:
    case kKeyDownRepeat:
      autoscroll_stop();
      if (!D.image) break;
      docview_scroll_down();
      docview_render_page();
      break;
    case kKeyFunction:
      if (bars) {
        autoscroll_stop();
        docview_add_bookmark();
      } else {
        show_bars();
      }
      break;
    case kKeyMenu:
      if (bars) {
        autoscroll_stop();
        // Without a popup menu in the build the switch refuses and shows the
        // viewer again, which clears the return flag: the viewer stays usable.
        D.popup_return = 1;
        popup_select_context(kPopupContext);
        app_goto(APP_POPUP);
      } else {
        show_bars();
      }
      break;
    case kKeyBars:
      if (bars) {
        docui_set_bars(0);
        docview_render_page();
      } else {
        show_bars();
      }
      break;
    case kKeyToPlayer:
      autoscroll_stop();
      app_back_from_viewer(0);
      break;
    default:
      break;
  }
  return 1;
}

app_module_t describe_module() {
  app_module_t m{};
  m.id = APP_DOCVIEW;
  m.name = "docview";
  m.open = docview_show;
  m.key_entry = docview_key_entry;
  m.remote_key = docview_remote_key;
  m.get_group = docview_get_group;
  return m;
}
const app_module_t kDocviewModule = describe_module();

}  // namespace

const app_module_t* docview_app_module() { return &kDocviewModule; }

// ---- Arithmetic.
int docview_fit_zoom_for(int mode, int pw, int ph, int vw, int vh) {
  if (pw <= 0 || ph <= 0 || vw <= 0 || vh <= 0) return 100;
  const int64_t w = pw, h = ph, x = vw, y = vh;
  int64_t z = 100;
  switch (mode) {
    case 0: z = h * x < w * y ? x * 100 / w : y * 100 / h; break;
    case 1: z = x * 100 / w; break;
    case 2: z = y * 100 / h; break;
    default: break;
  }
  // A page more than a hundred times the view would fit at 0 %, a zoom at
  // which nothing is drawn and every later step stays 0: the smallest fit is
  // 1 %. A larger fit is kept as it is (the zoom levels stop at 300 %).
  return static_cast<int>(std::clamp<int64_t>(z, 1, INT32_MAX));
}

int docview_level_zoom(int base, int level, int step) {
  const int64_t z = int64_t{base} + int64_t{base} * level * step / 100;
  return static_cast<int>(std::clamp<int64_t>(z, 1, DOCVIEW_MAX_ZOOM));
}

int docview_centre_scroll(int d, int zoom, int next, int scroll, int v) {
  const int64_t dz = int64_t{d} * zoom;
  const int64_t f = dz <= 0 || dz / 100 <= v ? 50 : (int64_t{scroll} + v / 2) * 10000 / dz;
  const int64_t s = int64_t{d} * f * next / 10000 - v / 2;
  return static_cast<int>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

// ---- Entries.
int docview_open(int id, int from_list, int group, int position, int cartoon) {
  D.group = group;
  D.from_list = from_list == 1 ? 1 : 0;
  D.node = 0;
  if (D.from_list) {
    D.list_index = static_cast<uint16_t>(id);
    D.bookmark_index = id;
    playlist_t* list = dpl_list_for_kind(group);
    if (list && id >= 0 && id < list->items.count) D.node = list->items.ids[id];
  } else {
    D.bookmark_index = -1;
    D.node = static_cast<uint16_t>(id);
  }
  const auto word = static_cast<uint32_t>(position);
  D.cartoon = cartoon != 0 || (word & DOCVIEW_POSITION_FLAGS) != 0;
  D.path[0] = 0;
  if (D.node == 0 || filedb_full_path(D.node, D.path) < 0) D.path[0] = 0;
  const int page = static_cast<int>(word & ~DOCVIEW_POSITION_FLAGS);
  D.page = std::max(page, 1) - 1;
  return 1;
}

int docview_show(int code) {
  if (code == VIEWER_OPEN || code == VIEWER_SHOW_AGAIN) {
    hdd_mount(1);
    if (D.popup_return) {
      D.popup_return = 0;
      return 1;
    }
    if (code == VIEWER_OPEN) D.start_time = std::time(nullptr);
    docview_enter();
    if (app_slot_get(SLOT_BACKGROUND) >= 0) app_set_media_kind(APP_DOCVIEW);
  } else if (code == VIEWER_LEAVE) {
    docview_leave();
  }
  return 1;
}

int docview_key_entry(int key) {
  ui_lock();
  docview_key_handler(key);
  ui_unlock();
  return 1;
}

int docview_remote_key(int key) {
  switch (key) {
    case 1: return docview_key_entry(kKeySelect);
    case kKeyLeft: case kKeyLeftRepeat: return docview_key_entry(kKeyLeft);
    case kKeyRight: case kKeyRightRepeat: return docview_key_entry(kKeyRight);
    case kKeyUp: case kKeyUpRepeat: return docview_key_entry(kKeyDown);
    case kKeyDown: case kKeyDownRepeat: return docview_key_entry(kKeyUp);
    case kRemoteToPlayer: return docview_key_entry(kKeyToPlayer);
    default: return 1;
  }
}

int docview_set_step(int percent) {
  if (!D.image) return 0;
  D.step_x = static_cast<int>(int64_t{percent} * D.image->full_width / 100);
  D.step_y = static_cast<int>(int64_t{percent} * D.image->full_height / 100);
  return 1;
}

int docview_set_autoscroll(int seconds) {
  if (seconds <= 0) return 1;
  D.period_ms = seconds * 1000;
  autoscroll_start();
  return 1;
}

int docview_set_zoom_step(int percent) {
  if (percent == D.zoom_step) return 1;
  D.zoom_step = percent;
  D.level = D.level == 0 ? 2 : D.level - 1;
  docview_zoom_cycle();
  docview_render_page();
  return 1;
}

int docview_goto_page(int page) {
  show_page(page - 1);
  docview_render_page();
  return 1;
}

int docview_set_rotation(int rotation) {
  if (!document_alive()) return 0;
  D.scroll_x = D.scroll_y = 0;
  D.rotation = rotation == 1 || rotation == 2 ? rotation : 0;
  D.level = 0;
  pagedoc_set_rotation(D.doc, D.rotation);
  read_page_size();
  D.base_zoom = docview_fit_zoom(setting(kZoomToSetting));
  D.zoom = docview_level_zoom(D.base_zoom, 0, D.zoom_step);
  docview_request_page(nullptr);
  docview_render_page();
  return 1;
}

int docview_set_zoom_to(int mode) {
  if (!document_alive()) return 0;
  D.base_zoom = docview_fit_zoom(mode);
  D.scroll_x = D.scroll_y = 0;
  D.level = 0;
  D.zoom = docview_level_zoom(D.base_zoom, 0, D.zoom_step);
  docview_request_page(nullptr);
  docview_render_page();
  return 1;
}

void docview_set_screen_size(int width, int height) {
  D.view_w = width;
  D.view_h = height;
  if (app_slot_get(SLOT_FOREGROUND) != APP_DOCVIEW || !D.shown || !document_alive()) return;
  D.base_zoom = docview_fit_zoom(setting(kZoomToSetting));
  D.zoom = docview_level_zoom(D.base_zoom, D.level, D.zoom_step);
  D.scroll_x = D.scroll_y = 0;
  docview_request_page(nullptr);
  compute_steps();
  docview_redraw_later(kScreenSizeRedrawMs);
}

// The redraw runs below the toolkit's repaints that are waiting when it is
// due: at the default priority it ran before them when the loop came late
// (a busy machine), and the repaint of the closed box's place, the window's
// own image, then covered the page it had just drawn.
void docview_arm_redraw() { g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kArmRedrawMs, armed_redraw, nullptr, nullptr); }
int docview_is_shown() { return D.shown; }

int docview_set_zoom(int percent) {
  if (!document_alive()) return 0;
  D.zoom = std::clamp(percent, 1, DOCVIEW_MAX_ZOOM);
  D.scroll_x = D.scroll_y = 0;
  docview_request_page(nullptr);
  compute_steps();
  return 1;
}

int docview_set_render_mode(int mode) {
  D.render_mode = mode ? 1 : 0;
  D.scroll_x = D.scroll_y = 0;
  docview_request_page(nullptr);
  return 1;
}

int docview_toggle_render_mode() { return docview_set_render_mode(!D.render_mode); }

std::time_t docview_get_start_time() { return D.start_time; }
int docview_get_group() { return D.group; }
void docview_set_group(int group) { D.group = group; }
int docview_get_position() { return (D.page + 1) | (D.cartoon ? DOCVIEW_CARTOON_BIT : 0); }
int docview_get_page() { return D.page + 1; }
int docview_get_page_count() { return D.page_count; }
const char* docview_get_path() { return D.path; }
int docview_get_from_list() { return D.from_list; }
void docview_set_from_list(int from_list) { D.from_list = from_list; }
int docview_get_list_index() { return D.list_index; }
void docview_set_list_index(int index) { D.list_index = static_cast<uint16_t>(index); }
void docview_set_view_size(int width, int height) {
  D.view_w = width;
  D.view_h = height;
}
int docview_get_view_width() { return D.view_w; }
int docview_get_view_height() { return D.view_h; }
void docview_set_scroll(int x, int y) {
  D.scroll_x = x;
  D.scroll_y = y;
}
int docview_get_scroll_x() { return D.scroll_x; }
int docview_get_scroll_y() { return D.scroll_y; }
int docview_get_render_mode() { return D.render_mode; }
int docview_get_rotation() { return D.rotation; }
int docview_get_zoom() { return D.zoom; }
int docview_get_zoom_level() { return D.level; }

int docview_get_resume(app_resume_t* r) {
  if (!r || !D.path[0]) return 0;
  *r = app_resume_t{};
  r->start_time = D.start_time;
  r->has_position = 1;
  r->position = docview_get_position();
  r->duration = D.page_count;
  r->group = D.group;
  r->source = D.from_list;
  std::snprintf(r->path, sizeof r->path, "%s", D.path);
  return 1;
}

const char* docview_state_json() {
  thread_local std::string s;
  const bool lock = ui_lock_needed() != 0;
  if (lock) ui_lock();
  char b[512];
  std::snprintf(b, sizeof b,
                "{\"shown\": %d, \"loaded\": %d, \"page\": %d, \"page_count\": %d, \"zoom\": %d, \"level\": %d, \"base_zoom\": %d, "
                "\"scroll_x\": %d, \"scroll_y\": %d, \"step_x\": %d, \"step_y\": %d, \"rotation\": %d, \"cartoon\": %d, "
                "\"bars\": %d, \"autoscroll\": %d, \"message\": %d, \"redraws\": %d, \"image\": [%d, %d, %d, %d], \"view\": [%d, %d]}",
                D.shown, D.loaded, D.page + 1, D.page_count, D.zoom, D.level, D.base_zoom, D.scroll_x, D.scroll_y, D.step_x,
                D.step_y, D.rotation, D.cartoon, docui_bars_shown(), D.timer ? 1 : 0, D.message ? 1 : 0, D.redraws,
                D.image ? D.image->width : 0, D.image ? D.image->height : 0, D.image ? D.image->full_width : 0,
                D.image ? D.image->full_height : 0, D.view_w, D.view_h);
  s = b;
  if (lock) ui_unlock();
  return s.c_str();
}
