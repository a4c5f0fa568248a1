// Texts of the fixed fields measured with the font engine in every interface
// language: the main-menu names (92 x 16 cells), the soft-key labels (127
// pixels before the field's end piece) and the digit counters in the byte
// font. Each must fit in the 16-pixel font or, when ASCII, in the 10-pixel
// one; a soft-key label drawn into the bar stays whole inside its field,
// also below the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lang_test_util.hpp"
#include "screen/draw.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/softkey.hpp"
#include "screen/ui_text.hpp"
#include "screen/ui_text_data.hpp"

using namespace lang_test;

namespace {

constexpr int kNameCell = 92;
constexpr int kLabelRoom = 127;

// Names of the main menu's three pages: base + item id (10.., 22.., 33..).
std::vector<int> menu_name_ids()
{
    std::vector<int> ids;
    for (int id = 10; id <= 19; ++id)
        ids.push_back(id);
    for (int id = 22; id <= 30; ++id)
        ids.push_back(id);
    for (int id = 33; id <= 38; ++id)
        ids.push_back(id);
    return ids;
}

// Every text a screen puts on a soft key: the main menu's left key (9, 21,
// 1), the recorder's (3, 4, 32), the browser views, the players, viewers,
// lists and the three keys after each setup page title.
std::vector<int> soft_key_ids()
{
    std::vector<int> ids = {1,  3,  4,  9,  21, 32, 46, 47, 48, 49,  50,  51,  52, 53, 54, 55, 72, 73, 74, 76,
                            77, 78, 80, 81, 85, 86, 87, 89, 90, 91, 93, 94, 95, 97, 98, 99, 131, 132, 133};
    for (int title : {153, 188, 213, 257, 267, 312, 340, 380, 394})
        for (int k = 1; k <= 3; ++k)
            ids.push_back(title + k);
    return ids;
}

u16vec text_of(int id)
{
    ucs2_t out[UI_TEXT_OUT_UNITS + 1] = {};
    EXPECT_EQ(ui_text(ui_text_current, id, 0, out), 0) << id;
    return terminated(until_terminator(out));
}

std::string describe(int lang, int id, const u16vec& text)
{
    return "language " + std::to_string(lang) + " id " + std::to_string(id) + " (" +
           hex_string(u16vec(text.begin(), text.end() - 1)) + "), 16-pixel width " +
           std::to_string(font_text_width(text.data()));
}

class FieldFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(font_open(), 1) << "font image not available"; }
    static void TearDownTestSuite()
    {
        ui_text_select(0);
        font_close();
    }
};

} // namespace

TEST_F(FieldFit, FontChoiceOfAField)
{
    // A text that fits takes the large font; a wider ASCII text the small
    // one; a wider text with other characters neither.
    const u16vec fits = terminated(units(u"Setup"));
    const u16vec ascii = terminated(units(u"Repeat Selection"));
    const u16vec wide = terminated(units(u"Fichiers r\u00e9cents"));
    ASSERT_EQ(font_text_width(ascii.data()), 128);
    EXPECT_EQ(draw_field_font(fits.data(), kLabelRoom), FONT_UCS16);
    EXPECT_EQ(draw_field_font(ascii.data(), kLabelRoom), FONT_ASCII10);
    EXPECT_EQ(draw_field_font(ascii.data(), 128), FONT_UCS16);
    EXPECT_EQ(draw_field_font(ascii.data(), 40), -1);
    EXPECT_EQ(draw_field_font(wide.data(), kLabelRoom), -1);
}

TEST_F(FieldFit, MainMenuNamesFitTheirCellInEveryLanguage)
{
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        ui_text_select(lang);
        for (int id : menu_name_ids()) {
            const u16vec text = text_of(id);
            EXPECT_GT(text.size(), 1u) << describe(lang, id, text);
            EXPECT_NE(draw_field_font(text.data(), kNameCell), -1) << describe(lang, id, text);
        }
    }
}

TEST_F(FieldFit, SoftKeyLabelsFitTheirFieldInEveryLanguage)
{
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        ui_text_select(lang);
        for (int id : soft_key_ids()) {
            const u16vec text = text_of(id);
            EXPECT_NE(draw_field_font(text.data(), kLabelRoom), -1) << describe(lang, id, text);
        }
    }
}

TEST_F(FieldFit, CountersFitInTheByteFont)
{
    // The music track counter "%04d / %04d" has 50 pixels from x 430; the
    // browser's two "%04d" lines 22 pixels. Any digits, as the digits of the
    // byte font share one width.
    for (char d = '0'; d <= '9'; ++d) {
        const std::string four(4, d);
        const std::string track = four + " / " + four;
        EXPECT_LE(font_text_width8(track.c_str()), 50) << track;
        EXPECT_LE(font_text_width8(four.c_str()), 22) << four;
        EXPECT_EQ(font_text_width8(four.c_str()), font_text_width8("0000")) << four;
    }
}

// Each label drawn into the bar in the 16-pixel font at (x0 + 23, 3): every
// pixel it sets lies left of x0 + 150, where a long label is clipped, and it
// sets as many as the same text drawn with the same clip and nothing in the
// way, so no glyph row is cut.
TEST_F(FieldFit, SoftKeyLabelsDrawnInTheLargeFontClippedAtTheFieldEnd)
{
    softkey_init();
    GdkPixbuf* bar = ui_screen.osd_softkey_pixbuf;
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(ui_screen.softkey_visible, 0);
    GdkPixbuf* scratch = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 400, 40);
    const auto lit = [](GdkPixbuf* pb, int x0, int y0, int x1, int y1) {
        int n = 0;
        const int rs = gdk_pixbuf_get_rowstride(pb), ch = gdk_pixbuf_get_n_channels(pb);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const guchar* p = gdk_pixbuf_get_pixels(pb) + size_t(y) * size_t(rs) + size_t(x) * size_t(ch);
                n += p[0] == 0x80 && p[1] == 0x80 && p[2] == 0x80;
            }
        return n;
    };
    int drawn = 0;
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        ui_text_select(lang);
        for (int id : soft_key_ids()) {
            const u16vec text = text_of(id);
            if (text.size() <= 1)
                continue;
            const int slot = id % 3, x0 = 160 * slot;
            softkey_set_mode(0);
            softkey_draw_caps();
            softkey_label(slot, text.data());
            const int inside = lit(bar, x0 + 23, 3, x0 + 150, 20);
            const int all = lit(bar, 0, 0, 480, 20);
            EXPECT_EQ(all, inside) << describe(lang, id, text) << ": pixels outside the label's place";

            draw_fill(scratch, 0x000000ff, 0, 0, 400, 40);
            draw_text(text.data(), scratch, 0x808080ff, 0, 10, 10, 10 + 127);
            EXPECT_EQ(inside, lit(scratch, 0, 0, 400, 40)) << describe(lang, id, text) << ": label cut";
            ++drawn;
        }
    }
    EXPECT_GT(drawn, 11 * 40);
    g_object_unref(scratch);
    g_object_unref(ui_screen.osd_softkey_pixbuf);
    ui_screen.osd_softkey_pixbuf = nullptr;
}
