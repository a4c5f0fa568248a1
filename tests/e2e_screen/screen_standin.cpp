#include "tests/e2e_screen/screen_standin.hpp"

#include <atomic>
#include <cstring>

#include "core/env_store.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/wallpaper.hpp"
#include "screen/widgets.hpp"
#include "tests/support/picture_summary_hook.hpp"

namespace {

enum : int { KEY_SELECT = 1, KEY_BACK = 2, KEY_LEFT = 3, KEY_RIGHT = 4, KEY_UP = 5, KEY_DOWN = 6, KEY_F1 = 7 };
enum : int { ROW_H = 29, ROWS = 8, LIST_X = 0, LIST_Y = 20, LIST_W = 470 };

struct entry {
  const char* label;
  int icon;  // cell of strip 5
};
const entry kEntries[] = {
    {"Message: information", 23}, {"Message: warning", 24},   {"Message: error", 2},
    {"Message: next", 23},        {"Message: auto-close", 24}, {"Question", 23},
    {"Progress", 0},              {"Busy box", 6},            {"Pop-up menu", 16},
    {"Soft keys: settings look", 6}, {"Level field", 7},      {"Marquee", 9},
    {"Busy spinner", 1},          {"Battery and icons", 17},  {"Fonts", 23},
    {"Wallpaper from a picture", 19},
};
constexpr int kCount = int(sizeof kEntries / sizeof kEntries[0]);

enum mode_t {
  MODE_LIST,
  MODE_BOX,
  MODE_QUESTION,
  MODE_PROGRESS,
  MODE_POPUP,
  MODE_LEVEL,
  MODE_MARQUEE,
  MODE_SPINNER,
  MODE_PAGE
};

struct state_t {
  bool made = false;
  listbox_t list{};
  scrollbar_t bar{};
  popup_menu_t popup{};
  level_field_t level{};
  marquee_t marquee{};
  int focus = 0;   // entry
  int first = 0;   // entry shown in row 0
  mode_t mode = MODE_LIST;
  int question_focus = 0;
  int battery = 4;
  std::atomic<int32_t> percent{0};
  guint percent_timer = 0;
} g;

ucs2_t g_text[UI_TEXT_OUT_UNITS];

const ucs2_t* text_of(int id) {
  ui_text(ui_text_current, id, 0, g_text);
  return g_text;
}
const ucs2_t* ascii(const char* s) {
  ucs2_from_ascii(s, int(std::strlen(s)), g_text);
  return g_text;
}

void show_labels() {
  static ucs2_t labels[3][UI_TEXT_OUT_UNITS];
  const int ids[3] = {5, 55, 6};
  for (int i = 0; i < 3; ++i) ui_text(ui_text_current, ids[i], 0, labels[i]);
  softkey_labels(labels[0], labels[1], labels[2]);
}

void row_bg(int x, int y, int w, int h) { osd_clear(x, y, w, h); }
void row_focus(void*, int x, int y, int w, int h) {
  draw_fill_alpha(ui_work_pixbuf, 0x6fb6ff60, x, y, w, h);
  draw_fill(ui_work_pixbuf, 0x6fb6ffff, x, y + h - 1, w, 1);
}

void push_entry(int i, bool top) {
  static ucs2_t label[128];
  ucs2_from_ascii(kEntries[i].label, int(std::strlen(kEntries[i].label)), label);
  listbox_value_t v[2];
  v[0].cell = kEntries[i].icon;
  v[1].text = label;
  if (top) listbox_push_top(&g.list, v);
  else listbox_push_bottom(&g.list, v);
}

void show_list() {
  osd_clear(0, 20, 480, 232);
  listbox_clear(&g.list);
  for (int i = g.first; i < g.first + ROWS && i < kCount; ++i) push_entry(i, false);
  listbox_set_focus(&g.list, g.focus - g.first);
  scrollbar_set_pos(&g.bar, g.focus, kCount);
  osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
}

void move_focus(int delta) {
  int next = g.focus + delta;
  if (next < 0 || next >= kCount) return;
  g.focus = next;
  if (g.focus < g.first) {
    g.first = g.focus;
    push_entry(g.first, true);
  } else if (g.focus >= g.first + ROWS) {
    g.first = g.focus - ROWS + 1;
    push_entry(g.focus, false);
  }
  listbox_set_focus(&g.list, g.focus - g.first);
  scrollbar_set_pos(&g.bar, g.focus, kCount);
}

gboolean percent_step(gpointer) {
  g.percent.store(g.percent.load() + 5);
  if (g.percent.load() > 100) {
    g.percent_timer = 0;
    return FALSE;
  }
  return TRUE;
}

int auto_close(void*) {
  g.mode = MODE_LIST;
  return 1;
}

void open_box(int title_id) {
  if (msgbox_state() == MSGBOX_PROGRESS) msgbox_cancel_timer();
  msgbox_create();
  msgbox_draw_title(text_of(title_id));
}

void activate() {
  switch (g.focus) {
    case 0: case 1: case 2: case 3: {
      const int titles[4] = {447, TEXT_WARNING, TEXT_ERROR, 447};
      open_box(titles[g.focus]);
      msgbox_show_message(text_of(g.focus == 2 ? 463 : g.focus == 1 ? 476 : g.focus == 3 ? 458 : 487), g.focus);
      g.mode = MODE_BOX;
      break;
    }
    case 4:
      open_box(446);
      msgbox_show_message(text_of(509), 4);
      msgbox_start_timer(2000, auto_close);
      g.mode = MODE_BOX;
      break;
    case 5:
      open_box(442);
      g.question_focus = 0;
      msgbox_show_question(text_of(459), 0);
      g.mode = MODE_QUESTION;
      break;
    case 6:
      open_box(443);
      g.percent = 0;
      msgbox_show_progress(200, nullptr, &g.percent);
      if (!g.percent_timer) g.percent_timer = g_timeout_add(150, percent_step, nullptr);
      g.mode = MODE_PROGRESS;
      break;
    case 7:
      open_box(441);
      msgbox_show_progress(300, text_of(458), nullptr);
      g.mode = MODE_PROGRESS;
      break;
    case 8:
      popup_reset(&g.popup);
      for (int id = 56; id <= 61; ++id) popup_add(&g.popup, id, id);
      popup_draw(&g.popup, 300, 60);
      g.mode = MODE_POPUP;
      break;
    case 9:
      softkey_draw_alt();
      softkey_alt_left(text_of(198));
      softkey_alt_right(ascii("20"), 0, 0x00234eff);
      break;
    case 10:
      osd_clear(0, 20, 480, 232);
      osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
      level_field_init(&g.level, ui_screen.ui_drawing_area, ui_work_pixbuf, 180, 130, 20);
      level_field_focus(&g.level, 1);
      level_field_draw(&g.level, env_get(ENV_VOLUME) % 21);
      g.mode = MODE_LEVEL;
      break;
    case 11: {
      osd_clear(0, 20, 480, 232);
      osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
      const char* msg = "A text too wide for its window scrolls forward to its end and back again";
      int width = font_text_width(ascii(msg));
      if (!g.marquee.text_pixbuf) {
        marquee_init(&g.marquee, ui_work_pixbuf, ui_screen.ui_drawing_area, 90, 300, 16, nullptr);
        marquee_alloc(&g.marquee, 1024, 16, 300, 16);
      }
      gdk_pixbuf_fill(g.marquee.text_pixbuf, 0);
      draw_text(ascii(msg), g.marquee.text_pixbuf, 0xffffffff, 0, 0, 0, -1);
      g.marquee.drawn_width = width;
      osd_fill_background(90, 120, 300, 16, g.marquee.window_pixbuf, 0, 0);
      marquee_start(&g.marquee, 120);
      g.mode = MODE_MARQUEE;
      break;
    }
    case 12:
      osd_clear(0, 20, 480, 232);
      osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
      busy_start(ui_screen.ui_drawing_area, 0, 20, ui_work_pixbuf, 0, 20, 480, 232);
      busy_timer_start();
      g.mode = MODE_SPINNER;
      break;
    case 14: {
      osd_clear(0, 20, 480, 232);
      draw_text8("Font 0: the 8-pixel byte font \xe9\xe8\xfc", ui_work_pixbuf, 0xe8eef8ff, 0, 20, 40, -1);
      draw_text(ascii("Font 1: the 16-pixel UCS-2 font"), ui_work_pixbuf, 0xe8eef8ff, 0, 20, 60, -1);
      static const ucs2_t mixed[] = {0x0410, 0x0411, 0x0412, ' ', 0x3042, 0x3044, ' ', 0xd55c, 0xae00, ' ',
                                     0x4e2d, 0x6587, ' ', 0x05e9, 0x05dc, 0x05d5, 0x05dd, 0};
      draw_text(mixed, ui_work_pixbuf, 0xf7bf07ff, 0, 20, 80, -1);
      draw_text_font(ascii("Font 2: the built-in 10-pixel ASCII font"), ui_work_pixbuf, 0xe8eef8ff, 0, 20, 104, -1, 2);
      draw_text_double(ascii("Double size"), ui_work_pixbuf, 0x6fb6ffff, 0, 20, 124, -1);
      draw_text_wrapped(ascii("Wrapped text is cut into lines that fit the width, each line centred in its room."),
                        ui_work_pixbuf, 0xe8eef8ff, 0, 40, 170, 3, 0.5f, 16, 400, 0);
      osd_compose(OSD_LAYER_MAIN, 0, 0, 480, 232);
      g.mode = MODE_PAGE;
      break;
    }
    case 15: {
      // The first picture of the sample disk becomes the wallpaper, brightened
      // by the setting's level, and the screens draw on it.
      const char* pictures[] = {"/mnt/hdd/Pictures/plasma.png", "/mnt/hdd/Pictures/gradient.jpg"};
      int r = -1;
      install_picture_summary();
      for (const char* p : pictures)
        if ((r = wallpaper_from_image(p, p[std::strlen(p) - 1] == 'g' && p[std::strlen(p) - 2] == 'n' ? 113 : 112)) == 1)
          break;
      open_box(448);
      if (r == 1 && wallpaper_load() == 1) {
        wallpaper_apply(env_get(ENV_WALLPAPER_BRIGHTNESS));
        osd_set_wallpaper_on(1);
        env_set(ENV_WALLPAPER, 1);
        msgbox_show_message(text_of(448), 0);
      } else {
        msgbox_show_message(text_of(465), 2);
      }
      g.mode = MODE_BOX;
      break;
    }
    case 13:
      g.battery = g.battery <= -2 ? 4 : g.battery - 1;
      osd_battery(g.battery);
      osd_icon_291(g.battery & 1 ? 0 : 1);
      osd_icon_309(g.battery & 1 ? 5 : 6);
      osd_title_icon(g.battery < 2);
      break;
  }
}

void back_to_list() {
  switch (g.mode) {
    case MODE_POPUP: popup_close(&g.popup); break;
    case MODE_PROGRESS:
    case MODE_BOX:
    case MODE_QUESTION:
      msgbox_cancel_autoclose();
      msgbox_close();
      if (g.focus == 15) show_list();
      break;
    case MODE_LEVEL: level_field_focus(&g.level, 0); show_list(); break;
    case MODE_MARQUEE: marquee_stop(&g.marquee); show_list(); break;
    case MODE_SPINNER: busy_timer_stop(); busy_stop(1); show_list(); break;
    case MODE_PAGE: show_list(); break;
    case MODE_LIST: break;
  }
  g.mode = MODE_LIST;
}

}  // namespace

int screen_standin_open(int) {
  ui_lock();
  if (!g.made) {
    g.made = true;
    listbox_init(&g.list, LIST_W, ROWS * ROW_H, 0, ROW_H, 6, ROWS, ui_screen.ui_drawing_area, ui_work_pixbuf, LIST_X,
                 LIST_Y, gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, ROWS * ROW_H), row_bg, row_focus, 2,
                 0xe8eef8ff, nullptr, 0x6fb6ffff);
    listbox_set_column(&g.list, 0, 2, 10, 16, 5);
    listbox_set_column(&g.list, 1, 0, 36, 420, 0);
    scrollbar_init(&g.bar, 232, ui_screen.ui_drawing_area, ui_work_pixbuf, 472, 20);
    scrollbar_set_range(&g.bar, ROWS, kCount);
    popup_init(&g.popup, ui_screen.ui_drawing_area, ui_work_pixbuf, 20, 6, 2, 160, 0xe8eef8ff, 0x22354fff,
               0x00234eff, 0x9eb6ffff, 0x6f94bdff, 0x8aa6ccff, 0x182538ff, 0x0a1220ff);
  }
  osd_set_image_bg(1);
  osd_set_bg_mode(0);
  osd_title(text_of(14));
  osd_icon_273(STATUS_ICON_NONE);
  osd_icon_291(1);
  osd_icon_309(6);
  osd_battery(g.battery);
  osd_show_top_bar();
  softkey_set_mode(0);
  softkey_draw_caps();
  show_labels();
  softkey_show();
  g.list.shown = 1;
  show_list();
  ui_unlock();
  return 1;
}

int screen_standin_key(int key_event) {
  const int state = key_event >> 8 & 0xf, key = key_event & 0xff;
  if (state != 0 && state != 3) return 1;
  ui_lock();
  if (g.mode == MODE_BOX || g.mode == MODE_PROGRESS) {
    if (msgbox_state() == MSGBOX_CLOSED) g.mode = MODE_LIST;
  }
  switch (g.mode) {
    case MODE_LIST:
      if (key == KEY_UP) move_focus(-1);
      else if (key == KEY_DOWN) move_focus(1);
      else if (key == KEY_SELECT) activate();
      else if (key == KEY_BACK && softkey_mode() == 1) {
        softkey_set_mode(0);
        softkey_draw_caps();
        show_labels();
      }
      break;
    case MODE_QUESTION:
      if (key == KEY_LEFT || key == KEY_RIGHT) {
        g.question_focus ^= 1;
        msgbox_show_question(nullptr, g.question_focus);
      } else if (key == KEY_SELECT || key == KEY_BACK) {
        back_to_list();
      }
      break;
    case MODE_POPUP:
      if (key == KEY_UP && g.popup.focused > 0) popup_highlight(&g.popup, g.popup.focused - 1);
      else if (key == KEY_DOWN && g.popup.focused < g.popup.count - 1) popup_highlight(&g.popup, g.popup.focused + 1);
      else if (key == KEY_SELECT || key == KEY_BACK) back_to_list();
      break;
    case MODE_LEVEL:
      if (key == KEY_LEFT && g.level.value > 0) level_field_draw(&g.level, g.level.value - 1);
      else if (key == KEY_RIGHT && g.level.value < 20) level_field_draw(&g.level, g.level.value + 1);
      else if (key == KEY_SELECT || key == KEY_BACK) back_to_list();
      break;
    default:
      if (key == KEY_SELECT || key == KEY_BACK) back_to_list();
      break;
  }
  ui_unlock();
  return 1;
}

int screen_standin_focus() { return g.focus; }
