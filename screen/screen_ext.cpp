/*
 * Forwards calls made by the toolkit to functions that another layer registers in one table, so
 * the toolkit needs no direct reference to them. The entry is looked up at the moment of each
 * call, which lets the table be set or taken out between calls. Without an entry, a forwarder with
 * a result returns a fixed fallback.
 */
#include "screen/screen_ext.hpp"

#include "screen/draw.hpp"

#include "core/hook_table.hpp"
#include "screen/ui_text.hpp"

namespace {

hook_table<screen_ext_hooks_t> g_hooks;

// Args is deduced from both the entry and the arguments, so their types must match exactly: an int
// for a double parameter does not compile. Entries that return a value do not fit and are fetched
// by hand below.
template <typename... Args>
void call(void (*screen_ext_hooks_t::*entry)(Args...), Args... args) {
  if (auto f = g_hooks.get(entry)) f(args...);
}

}  // namespace

void screen_set_ext_hooks(const screen_ext_hooks_t* hooks) { g_hooks.set(hooks); }

void screen_ext_movie_tv_timer(int on) { call(&screen_ext_hooks_t::movie_tv_timer, on); }
void screen_ext_movie_place_osd() { call(&screen_ext_hooks_t::movie_place_osd); }

GtkWidget* screen_ext_movie_osd_window() {
  auto window = g_hooks.get(&screen_ext_hooks_t::movie_osd_window);
  return window ? window() : nullptr;
}

int screen_ext_photo_redraw(double zoom) {
  auto redraw = g_hooks.get(&screen_ext_hooks_t::photo_redraw);
  return redraw ? redraw(zoom) : -1;
}

void screen_ext_docview_set_screen_size(int width, int height) {
  call(&screen_ext_hooks_t::docview_set_screen_size, width, height);
}

int screen_ext_docview_is_shown() {
  auto shown = g_hooks.get(&screen_ext_hooks_t::docview_is_shown);
  return shown ? shown() : 0;
}

void screen_ext_docview_arm_redraw() { call(&screen_ext_hooks_t::docview_arm_redraw); }

// Each step is looked up separately, so an absent entry skips that step alone.
void screen_ext_init_screens() {
  call(&screen_ext_hooks_t::mainmenu_load_images);
  call(&screen_ext_hooks_t::navui_init_list);
  call(&screen_ext_hooks_t::navui_init_hook);
  call(&screen_ext_hooks_t::fmui_init_hook);
  call(&screen_ext_hooks_t::textui_init_hook);
  call(&screen_ext_hooks_t::recui_load_images);
}

void screen_ext_teardown_screens() {
  call(&screen_ext_hooks_t::mainmenu_teardown);
  call(&screen_ext_hooks_t::navui_free_list);
  call(&screen_ext_hooks_t::navui_teardown);
  draw_nop();
  call(&screen_ext_hooks_t::textui_teardown);
  call(&screen_ext_hooks_t::fmui_teardown);
}

// A hook replaces ui_text_select entirely, including its range check and reset to English.
void screen_ext_set_language_table(int language) {
  if (auto select = g_hooks.get(&screen_ext_hooks_t::set_language_table)) select(language);
  else ui_text_select(language);
}

// Without a hook the outputs stay unwritten; check the status first.
int screen_ext_picture_summary(const char* path, int* width, int* height, int* progressive) {
  auto summary = g_hooks.get(&screen_ext_hooks_t::picture_summary);
  return summary ? summary(path, width, height, progressive) : -1;
}
