// The screens' bar texts drawn in every interface language on the private X
// server: the status-bar title and the three soft-key labels of each player,
// viewer, list and setup page. Every text is drawn (visible pixels where the
// text is not empty) and every character of it has a glyph, so nothing is
// missing on screen in any language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/screen/screen_test_util.hpp"
#include "tests/support/display_check.hpp"
#include "lang_test_util.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/osd_bar.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/ui_text_data.hpp"

using namespace lang_test;
namespace fs = std::filesystem;

namespace {

u16vec text_of(int id)
{
    ucs2_t out[UI_TEXT_OUT_UNITS + 1] = {};
    ui_text(ui_text_current, id, 0, out);
    return terminated(until_terminator(out));
}

const uint8_t* pixel(GdkPixbuf* pb, int x, int y)
{
    return gdk_pixbuf_get_pixels(pb) + size_t(y) * gdk_pixbuf_get_rowstride(pb) +
           size_t(x) * gdk_pixbuf_get_n_channels(pb);
}

// Pixels of the status layer's title field that the title drew (alpha set).
int title_pixels()
{
    int n = 0;
    for (int y = 2; y < 18; ++y)
        for (int x = 5; x < 265; ++x)
            n += pixel(osd_status_layer, x, y)[3] != 0;
    return n;
}

// Pixels of soft-key slot i in the work image in the label colour 0x808080.
int label_pixels(int slot)
{
    int n = 0;
    for (int y = 252 + 3; y < 252 + 19; ++y) {
        for (int x = 160 * slot + 23; x < 160 * slot + 150; ++x) {
            const uint8_t* p = pixel(ui_work_pixbuf, x, y);
            n += p[0] == 0x80 && p[1] == 0x80 && p[2] == 0x80;
        }
    }
    return n;
}

struct screen_texts_t {
    const char* screen;
    int title;
    int keys[3];
};

// Titles and soft keys of the screens as the applications set them.
const screen_texts_t screens[] = {
    {"music player", 71, {72, 73, 74}},
    {"movie player", 75, {76, 77, 78}},
    {"DMB player", 79, {3, 80, 81}},
    {"FM radio", 84, {3, 87, 85}},
    {"text viewer", 88, {89, 90, 91}},
    {"recent files", 92, {93, 94, 95}},
    {"timer recording", 96, {97, 98, 99}},
    {"document viewer", 130, {131, 132, 133}},
    {"file browser", 45, {55, 46, 49}},
    {"file browser, play list", 45, {55, 48, 50}},
    {"file browser, USB host", 45, {55, 52, 54}},
    {"setup display", 153, {154, 155, 156}},
    {"setup sound", 188, {189, 190, 191}},
    {"setup system", 213, {214, 215, 216}},
    {"setup information", 257, {258, 259, 260}},
    {"setup movie", 267, {268, 269, 270}},
    {"setup music", 312, {313, 314, 315}},
    {"setup recorder", 340, {341, 342, 343}},
    {"setup DMB", 380, {381, 382, 383}},
    {"setup radio", 394, {395, 396, 397}},
    {"recorder", 31, {3, 1, 78}},
};

} // namespace

TEST(ScreensDrawn, BarTextsInEveryLanguage)
{
    REQUIRE_TEST_DISPLAY();
    const std::string root =
        fs::temp_directory_path() / ("screen_lang_gui_" + std::to_string(getpid()));
    fs::create_directories(root + "/hdd/.system");
    plat_set_device_root(root);
    ASSERT_EQ(font_open(), 1);
    ASSERT_GE(gui_init(), 0);
    pump(200);
    osd_show_top_bar();
    softkey_show();
    softkey_set_mode(0);
    softkey_draw_caps();
    const uint8_t* widths = font_width_table();

    // The measures see an empty text as nothing drawn.
    const u16vec empty = terminated({});
    osd_title(empty.data());
    softkey_labels(empty.data(), empty.data(), empty.data());
    ASSERT_EQ(title_pixels(), 0);
    for (int slot = 0; slot < 3; ++slot)
        ASSERT_EQ(label_pixels(slot), 0) << slot;

    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        ui_text_select(lang);
        for (const screen_texts_t& s : screens) {
            const std::string where = "language " + std::to_string(lang) + ", " + s.screen;
            const u16vec title = text_of(s.title);
            osd_title(title.data());
            EXPECT_GT(title_pixels(), 0) << where;
            const u16vec k0 = text_of(s.keys[0]), k1 = text_of(s.keys[1]), k2 = text_of(s.keys[2]);
            softkey_labels(k0.data(), k1.data(), k2.data());
            for (int slot = 0; slot < 3; ++slot)
                EXPECT_GT(label_pixels(slot), 0) << where << ", soft key " << slot;
            for (const u16vec* t : {&title, &k0, &k1, &k2}) {
                for (uint16_t c : *t) {
                    if (c != 0) {
                        EXPECT_NE(widths[c], 0) << where << ": U+" << std::hex << c;
                    }
                }
            }
        }
    }
    ui_text_select(0);
    pump(50);
    fs::remove_all(root);
}
