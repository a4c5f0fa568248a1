// The document viewer (application 15): one page-image document at a time,
// page by page, with zoom levels, fit modes, rotation, scrolling by a set
// step, auto scroll, go to page and a bookmark in the text play list. The page
// image comes from the document engine and is copied straight into the
// framebuffer; the frame around it (docui) is drawn through the toolkit.
#pragma once
#include <cstdint>
#include <ctime>

#include "docview/engine/pagedoc.hpp"

constexpr int DOCVIEW_MAX_ZOOM = 300;
constexpr int DOCVIEW_CARTOON_BIT = 1 << 28;
constexpr uint32_t DOCVIEW_POSITION_FLAGS = 0xF0000000u;
constexpr size_t DOCVIEW_REGION_SIZE = 0x570000;

// ---- Entries of the shell, the browser, the popup menu and Recent Files.
int docview_open(int id, int from_list, int group, int position, int cartoon);
int docview_show(int code);
int docview_key_entry(int key);
int docview_remote_key(int key);
int docview_set_step(int percent);
int docview_set_autoscroll(int seconds);
int docview_set_zoom_step(int percent);
int docview_goto_page(int page);
int docview_set_rotation(int rotation);
int docview_set_zoom_to(int mode);
void docview_set_screen_size(int width, int height);
void docview_arm_redraw();
int docview_is_shown();
int docview_set_zoom(int percent);
int docview_toggle_render_mode();
int docview_set_render_mode(int mode);

std::time_t docview_get_start_time();
int docview_get_group();
void docview_set_group(int group);
int docview_get_position();
int docview_get_page();
int docview_get_page_count();
const char* docview_get_path();
int docview_get_from_list();
void docview_set_from_list(int from_list);
int docview_get_list_index();
void docview_set_list_index(int index);
void docview_set_view_size(int width, int height);
int docview_get_view_width();
int docview_get_view_height();
void docview_set_scroll(int x, int y);
int docview_get_scroll_x();
int docview_get_scroll_y();
int docview_get_render_mode();
int docview_get_rotation();
int docview_get_zoom();
int docview_get_zoom_level();

// ---- The zoom arithmetic (plain functions, tests use them).
// Zoom of a fit mode for a page of pw x ph at 100 % in a view of vw x vh:
// 0 fit screen, 1 fit width, 2 fit height, else 100; 100 for an empty page.
int docview_fit_zoom_for(int mode, int pw, int ph, int vw, int vh);
// base + base x level x step / 100, at most 300.
int docview_level_zoom(int base, int level, int step);
// The scroll that keeps the view centre when the zoom goes from `zoom` to
// `next` on a page of d pixels at 100 % in a view of v pixels.
int docview_centre_scroll(int d, int zoom, int next, int scroll, int v);

// The viewer's state as a JSON object for the state dump.
const char* docview_state_json();

// The engine's file operations (docview_file_open ...) are defined by the
// viewer on the disk file layer; their declarations:
#include "docview/engine/docview_file_shim.hpp"

// The small icon of the image overlay (defined with the photo viewer's overlay).
int imgosd_icon_small(int on);

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* docview_app_module();
