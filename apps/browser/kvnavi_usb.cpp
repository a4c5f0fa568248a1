// The file browser's USB host view (layout 3, views 4, 5 and 9): entering host
// mode from the all-files group, the connection wait, the device's folders in
// the right-hand panel, and copying a file or a folder tree from the device
// into the folder shown in the file list. Nothing is written to the device.
#include "apps/browser/kvnavi_usb.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_links.hpp"
#include "apps/browser/kvnavi_ops.hpp"
#include "apps/browser/kvnavi_playlist.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "core/charset.hpp"
#include "core/dirlist.hpp"
#include "core/env_store.hpp"
#include "core/fileops.hpp"
#include "core/hdd.hpp"
#include "core/key.hpp"
#include "core/sysdev.hpp"
#include "apps/system/usb_mode.hpp"
#include "platform/sysdev_abi.hpp"
#include "screen/bidi.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/wallpaper.hpp"
#include "screen/ui_text.hpp"

namespace {

enum : int {
  T_COPY = 443, T_USB_TITLE = 444, T_ERROR = 445, T_WAIT = 458, T_USB_FAILED = 470, T_SYSTEM_ERROR = 475,
};
constexpr int kSelect = KEY_SELECT, kBack = KEY_BACK, kLeft = KEY_LEFT, kRight = KEY_RIGHT, kUp = KEY_UP,
              kDown = KEY_DOWN, kFunction = KEY_FUNCTION, kMenu = KEY_MENU, kToggle = KEY_NINTH;
constexpr const char* kRoot = "/mnt/mrums";
constexpr size_t kPathMax = 512;
constexpr int kTitleFit = 175;  // pixels of a right-to-left title

struct usb_view_t {
  dirlist_t list{};
  bool list_ready = false;
  char path[kPathMax] = "/mnt/mrums";
  int focus = 0, top = 0, bottom = -1;
  int connecting = 0, waiting = 0;
} U;

bool can_draw() { return ui_work_pixbuf != nullptr && navui_ready(); }

void text(int id, ucs2_t* out) {
  if (ui_text(ui_text_current, id, 0, out) != 0) out[0] = 0;
}

void utf8_to_ucs2(const char* s, ucs2_t* out, size_t units) {
  std::memset(out, 0, units * sizeof(ucs2_t));
  size_t written = 0;
  charset_convert_retry(s, std::strlen(s), "UTF-8", "UCS-2LE", '?', out, (units - 1) * sizeof(ucs2_t), nullptr,
                        &written);
  out[std::min(written / sizeof(ucs2_t), units - 1)] = 0;
}

bool ensure_list() {
  if (U.list_ready) return true;
  if (dirlist_init(&U.list, DIRLIST_DEFAULT_CAPACITY, DIRLIST_DEFAULT_POOL) < 0) return false;
  U.list_ready = true;
  return true;
}

void draw_panel() {
  if (!can_draw()) return;
  const char* slash = std::strrchr(U.path, '/');
  const bool root = std::strcmp(U.path, kRoot) == 0;
  static ucs2_t title[kPathMax], visual[kPathMax];
  utf8_to_ucs2(root || !slash ? "/" : slash, title, kPathMax);
  const ucs2_t* shown = title;
  const int cp = env_get(ENV_CODE_PAGE);
  if ((cp == 6 || cp == 7) && bidi_to_visual(visual, kPathMax, title) > 0) {
    // In display order, the tail that fits.
    shown = visual;
    while (shown[0] && shown[1] && font_text_width(shown) > kTitleFit) ++shown;
  }
  kvnavi_panel_header(shown, 292, 22, -1, U.list.count > 0 ? U.focus : -1, U.list.count);
  kvnavi_panel_columns(1);
  kvnavi_panel_clear();
  static ucs2_t names[KVNAVI_ROWS][256];
  for (int i = U.top; i <= U.bottom; ++i) {
    const dirlist_entry_t* e = dirlist_entry(&U.list, i);
    if (!e) break;
    ucs2_t* name = names[i - U.top];
    utf8_to_ucs2(e->name ? e->name : "", name, 256);
    kvnavi_panel_push(e->kind == 1 ? 28 : type_icon_cell(e->kind), name);
  }
  if (U.list.count > 0) kvnavi_panel_focus(U.focus - U.top);
}

// Lists a device folder with the named entry (or the index) focused.
void list_folder(const char* path, const char* name, int index) {
  if (!ensure_list()) return;
  char previous[kPathMax];
  std::snprintf(previous, sizeof previous, "%s", U.path);
  dirlist_clear(&U.list);
  if (dirlist_read(path, &U.list) < 0) {
    // An unreadable folder leaves the previous one listed.
    dirlist_clear(&U.list);
    dirlist_read(previous, &U.list);
    path = previous;
    name = nullptr;
  }
  std::snprintf(U.path, sizeof U.path, "%s", path);
  int focus = 0;
  if (name) {
    // dirlist_find counts from 1 and gives the count when nothing matches.
    const int at = dirlist_find(&U.list, name) - 1;
    const dirlist_entry_t* e = at >= 0 ? dirlist_entry(&U.list, at) : nullptr;
    focus = e && e->name && std::strcmp(e->name, name) == 0 ? at : 0;
  } else {
    focus = std::max(index, 0);
  }
  const int n = U.list.count;
  kvnavi.multiplier_length = n;  // the list page jumps count on
  if (n == 0) {
    U.focus = 0;
    U.top = 0;
    U.bottom = -1;
  } else {
    U.focus = std::min(focus, n - 1);
    kvnavi_window(U.focus, n, &U.top, &U.bottom);
  }
  draw_panel();
}

void move(int step) {
  const int n = U.list.count;
  if (n <= 0) return;
  int f = U.focus + step;
  if (f < 0) f = n - 1;
  if (f >= n) f = 0;
  U.focus = f;
  if (f < U.top || f > U.bottom) kvnavi_window(f, n, &U.top, &U.bottom);
  draw_panel();
}

// A page jump of a held up or down key: the folder listed again with the target focused.
void page(int direction) {
  const int target = kvnavi_page_target(direction, U.top, kvnavi.page_multiplier, U.list.count);
  if (target < 0) return;
  char path[kPathMax];
  std::snprintf(path, sizeof path, "%s", U.path);
  list_folder(path, nullptr, target);
  kvnavi_count_page_jump();
}

const dirlist_entry_t* focused_entry() { return U.list.count > 0 ? dirlist_entry(&U.list, U.focus) : nullptr; }

void enter_folder(const dirlist_entry_t* e) {
  char next[kPathMax];
  const int n = std::snprintf(next, sizeof next, "%s/%s", U.path, e->name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof next) return;  // a path over 511 bytes is refused
  list_folder(next, nullptr, 0);
  kvnavi_set_repeat_profile(U.list.count);
}

void go_up() {
  if (std::strcmp(U.path, kRoot) == 0) return;
  char parent[kPathMax];
  std::snprintf(parent, sizeof parent, "%s", U.path);
  char* slash = std::strrchr(parent, '/');
  if (!slash || slash == parent) return;
  std::string left = slash + 1;
  *slash = 0;
  list_folder(parent, left.c_str(), 0);
  kvnavi_set_repeat_profile(U.list.count);
}

// The device entry menu beside the focused row (view 5).
void open_menu(const dirlist_entry_t* e) {
  // The list's highlight goes off before the menu is drawn: redrawing the
  // focus row afterwards would paint over the menu.
  kvnavi_usb_highlight(0);
  if (kvnavi_menu_build(U.focus - U.top, KVNAVI_MENU_USB, GROUP_ALL, e->kind) > 0)
    kvnavi_set_view(KVNAVI_VIEW_USB_MENU);
  else
    kvnavi_usb_highlight(1);
}

void show_list_now() {
  if (can_draw()) msgbox_close();
  kvnavi_otg_show();
  navui_list_dim(1);
  kvnavi_set_view(KVNAVI_VIEW_USB);
}

int status_timeout(void*) {
  ui_lock();
  U.waiting = 0;
  if (!U.connecting) show_list_now();
  ui_unlock();
  return 0;
}

void copy_progress(const char* name) {
  if (!can_draw()) return;
  static ucs2_t line[256];
  utf8_to_ucs2(name, line, 256);
  ui_lock();
  msgbox_draw_message(line);
  ui_unlock();
}

void show_error(int message, int back_to) {
  if (can_draw()) {
    msgbox_cancel_timer();
    app_msgbox_prepare(1);
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text(T_ERROR, t);
    msgbox_draw_title(t);
    text(message, t);
    msgbox_show_message(t, MSGBOX_ERROR);
  }
  kvnavi_show_message_view(back_to);
}

void handle_event(int event) {
  if (event == 2) {
    U.waiting = 1;
    if (can_draw()) msgbox_start_timer(2000, status_timeout);
    uint8_t record[512] = {};
    if (sysdev_read_typed(SYSREC_USB_DEVICE, record) < 0) record[0] = 0;
    // The first byte is the text's length in bytes (at most 255: the text
    // always lies inside the record); the text is cut at that length.
    const int bytes = record[0];
    if (bytes == 0) {
      U.waiting = 0;
    } else if (can_draw()) {
      ucs2_t label[129] = {};
      const int units = bytes / 2;
      for (int i = 0; i < units; ++i) label[i] = static_cast<ucs2_t>(record[2 + 2 * i] | record[3 + 2 * i] << 8);
      label[units] = 0;
      msgbox_draw_message(label);
    }
  } else if (event == 3) {
    U.connecting = 0;
    if (U.waiting) return;
    show_list_now();
  } else {
    if (can_draw()) msgbox_cancel_autoclose();
    U.connecting = 0;
    U.waiting = 0;
    show_error(T_USB_FAILED, KVNAVI_VIEW_LIST);
  }
}

}  // namespace

int kvnavi_usb_enable() {
  U.connecting = 1;
  U.waiting = 0;
  hdd_mount(1);
  if (can_draw()) {
    app_msgbox_prepare(1);
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text(T_USB_TITLE, t);
    msgbox_draw_title(t);
    text(T_WAIT, t);
    msgbox_show_progress(70, t, nullptr);
  }
  // The wait is on show before the mode is asked for: an entry that fails at
  // once reports through kvnavi_otg_event before usb_mode_set returns, and
  // its notice must not be covered by a wait that nothing would end.
  kvnavi.view = KVNAVI_VIEW_USB_WAIT;
  navui_softkey(2, 1);
  usb_mode_set(3);
  return 1;
}

int kvnavi_otg_event(int event) {
  handle_event(event);
  return 1;
}

int kvnavi_otg_show() {
  if (kvnavi.group != GROUP_ALL) {
    std::fprintf(stderr, "kvnavi_otg_show media_group_type is not ALL\n");
    return 0;
  }
  navui_set_layout(KVNAVI_LAYOUT_USB);
  osd_title_icon(1);
  kvnavi_list_folder(*kvnavi.folder, std::max(kvnavi.focus, 0));
  list_folder(kRoot, nullptr, 0);
  kvnavi_set_repeat_profile(U.list.count);
  return 1;
}

int kvnavi_usb_leave() {
  kvnavi.busy = 1;
  usb_leave_mode(3);
  // The shell reports through kvnavi_refresh while it leaves the mode. It
  // reports nothing when the mode had already ended or the device's volume
  // was marked as failed (back during the connection wait); the keys would
  // then stay out for good: the panel is closed here instead.
  if (kvnavi.busy) kvnavi_refresh(1);
  return 1;
}

void kvnavi_usb_closed() {
  osd_title_icon(0);
  navui_set_layout(KVNAVI_LAYOUT_LIST);
  if (can_draw()) osd_clear(290, 20, 190, 20);
  navui_list_dim(0);
  kvnavi_list_folder(*kvnavi.folder, std::max(kvnavi.focus, 0));
  kvnavi_set_repeat_profile(kvnavi.list.count);
  kvnavi_set_view(KVNAVI_VIEW_LIST);
}

int kvnavi_keys_usb_host(int key) {
  const dirlist_entry_t* e = focused_entry();
  switch (key & KEY_WORD_MASK) {
    case kSelect:
      if (e && e->kind == 1) enter_folder(e);
      break;
    case kRight:
    case key_word(KEY_STATE_REPEAT, KEY_RIGHT):
      if (e && e->kind == 1) enter_folder(e);
      else if (e) open_menu(e);
      break;
    case kLeft:
    case key_word(KEY_STATE_REPEAT, KEY_LEFT): go_up(); break;
    case kUp:
    case key_word(KEY_STATE_REPEAT, KEY_UP):
      if (kvnavi.hold_state) page(-1);
      else move(-1);
      break;
    case kDown:
    case key_word(KEY_STATE_REPEAT, KEY_DOWN):
      if (kvnavi.hold_state) page(1);
      else move(1);
      break;
    case key_word(KEY_STATE_REPEAT_RELEASE, KEY_UP):
    case key_word(KEY_STATE_REPEAT_RELEASE, KEY_DOWN):
      kvnavi.hold_state = 0;
      kvnavi_restart_marquee_timer();
      kvnavi_restart_info_timer();
      break;
    case kFunction:
      if (e) open_menu(e);
      break;
    case kMenu: kvnavi_set_view(KVNAVI_VIEW_LIST); break;
    case kBack:
    case kToggle: kvnavi_usb_leave(); break;
    default: break;
  }
  return 1;
}

int kvnavi_usb_copy() {
  const dirlist_entry_t* e = focused_entry();
  if (!e || !e->name) return 0;
  std::string name = e->name;
  const bool tree = e->kind == 1;
  char source[kPathMax];
  std::snprintf(source, sizeof source, "%s", U.path);
  char destination[FILEDB_PATH_BYTES];
  const unsigned folder = *kvnavi.folder ? *kvnavi.folder : FILEDB_ROOT;
  if (filedb_full_path(folder, destination) < 0) {
    show_error(T_SYSTEM_ERROR, KVNAVI_VIEW_USB);
    return -1;
  }
  if (can_draw()) {
    msgbox_create();
    msgbox_clear();
    ucs2_t t[UI_TEXT_OUT_UNITS];
    text(T_COPY, t);
    msgbox_draw_title(t);
    text(T_WAIT, t);
    msgbox_show_progress(50, t, nullptr);
  }
  const bool held = ui_lock_held() != 0;
  if (held) ui_unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int r = fileops_copy(name.c_str(), tree ? 1 : 0, source, destination, can_draw() ? copy_progress : nullptr);
  if (can_draw()) {
    ucs2_t t[64];
    ucs2_from_ascii("file system scanning...", 23, t);
    ui_lock();
    msgbox_draw_message(t);
    ui_unlock();
  }
  usb_unmount_volume(1);
  usb_mount_volume();
  if (held) ui_lock();
  filedb_rescan_folder(folder, name.c_str());
  kvnavi_list_folder(folder, 0);
  if (r < 0) {
    show_error(T_SYSTEM_ERROR, KVNAVI_VIEW_USB);
  } else {
    if (can_draw()) msgbox_close();
    if (app_slot_get(SLOT_FOREGROUND) == APP_DOCVIEW && docview_is_shown()) docview_arm_redraw();
    kvnavi.view = KVNAVI_VIEW_USB;
  }
  return r < 0 ? -1 : 1;
}

const char* kvnavi_usb_path() { return U.path; }
int kvnavi_usb_focus() { return U.focus; }
int kvnavi_usb_count() { return U.list.count; }
int kvnavi_usb_focus_name(char* out, int size) {
  const dirlist_entry_t* e = focused_entry();
  if (!e || size <= 0) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", e->name);
  return 1;
}
void kvnavi_usb_list_for_tests(const char* path) { list_folder(path, nullptr, 0); }
void kvnavi_usb_free() {
  if (U.list_ready) dirlist_free(&U.list);
  U.list_ready = false;
}
