// Services of the movie player, the viewers, the broadcast player, the FM
// radio and the recorder that the popup menu calls. Weak: each module's own
// definition replaces them when it is linked; these record their calls.
#include <string>

#include "apps/popup/popup.hpp"
#include "standins/apps.hpp"

#define POPUP_WEAK __attribute__((weak))

namespace {
void note(const char* name, int v) { standin_record(std::string(name) + "(" + std::to_string(v) + ")"); }
int g_shift = 0;
}  // namespace

POPUP_WEAK void movie_defer_setting(int code, int value) { note("movie_defer_setting", code * 1000 + value); }
POPUP_WEAK void movie_set_subtitle_display(int v) { note("movie_set_subtitle_display", v); }
POPUP_WEAK void movieui_set_subtitle_size(int) {}
POPUP_WEAK void movieui_set_subtitle_colour(int v) { note("movieui_set_subtitle_colour", v); }
POPUP_WEAK void movie_screenshot() { note("movie_screenshot", 0); }
POPUP_WEAK int subtitle_shift_get() { return g_shift; }
POPUP_WEAK void subtitle_shift_set(int ms) { g_shift = ms; }
POPUP_WEAK void textview_set_colors(int) {}
POPUP_WEAK void textview_set_code_page(int) {}
POPUP_WEAK void textview_set_autoscroll(int) {}
POPUP_WEAK void dmb_show_channel_list() { note("dmb_show_channel_list", 0); }
POPUP_WEAK void dmb_capture() {}
POPUP_WEAK void dmb_set_slideshow_mode(int) {}
POPUP_WEAK void radio_scan_start() { note("radio_scan_start", 0); }
POPUP_WEAK void radio_clear_presets() { note("radio_clear_presets", 0); }
POPUP_WEAK void radio_change_region(int v) { note("radio_change_region", v); }
POPUP_WEAK void recui_quality_changed(int) {}
POPUP_WEAK void recui_channel_changed(int) {}
POPUP_WEAK void recui_video_quality_changed(int) {}
POPUP_WEAK int docview_get_page() { return 0; }
POPUP_WEAK int docview_get_page_count() { return 0; }
POPUP_WEAK void docview_goto_page(int) {}
POPUP_WEAK void docview_set_autoscroll(int) {}
POPUP_WEAK void docview_set_step(int) {}
POPUP_WEAK void docview_set_rotation(int) {}
POPUP_WEAK void docview_set_zoom_to(int) {}
POPUP_WEAK void docview_set_zoom_step(int) {}
