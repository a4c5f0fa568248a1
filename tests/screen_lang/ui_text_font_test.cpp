// The UI texts through the toolkit: switching the interface language makes
// ui_text give that language's texts, every one of which the font image can
// draw, and titles and soft-key labels measured by the font engine fit their
// fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/env_store.hpp"
#include "lang_test_util.hpp"
#include "screen/font.hpp"
#include "screen/ui_text.hpp"
#include "screen/ui_text_data.hpp"

using namespace lang_test;

namespace {

class UiTextFont : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(font_open(), 1) << "font image not available"; }
    static void TearDownTestSuite()
    {
        ui_text_select(0);
        font_close();
    }
};

u16vec lookup(int id, int entry = 0)
{
    ucs2_t out[UI_TEXT_OUT_UNITS + 1];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ui_text(ui_text_current, id, entry, out), 0) << id;
    return until_terminator(out);
}

} // namespace

TEST_F(UiTextFont, EveryLanguageEveryTextDrawable)
{
    const uint8_t* widths = font_width_table();
    ASSERT_NE(widths, nullptr);
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        ui_text_select(lang);
        ASSERT_EQ(ui_text_current, ui_text_language_tables[lang]) << lang;
        int missing = 0;
        for (int id = 0; id < ui_text_count; ++id) {
            const u16vec text = lookup(id);
            u16vec expect;
            ASSERT_TRUE(utf8_decode(ui_text_language_tables[lang][id], expect));
            EXPECT_EQ(text, expect) << "language " << lang << " id " << id;
            // No text missing where English has one.
            if (kvgui_text_english[id][0] != 0) {
                EXPECT_FALSE(text.empty()) << "language " << lang << " id " << id;
            }
            for (uint16_t c : text) {
                if (c != '\n' && widths[c] == 0 && ++missing < 10) {
                    ADD_FAILURE() << "language " << lang << " id " << id << ": U+" << std::hex << c
                                  << " has no glyph in the font image";
                }
            }
        }
        EXPECT_EQ(missing, 0) << lang;
        // The common table does not depend on the language.
        EXPECT_EQ(hex_string(lookup(10000, 3)), "43 4C 41");
    }
}

TEST_F(UiTextFont, LanguageNamesDrawable)
{
    const uint8_t* widths = font_width_table();
    for (int entry = 7; entry <= 17; ++entry) {
        const u16vec name = lookup(10000, entry);
        ASSERT_FALSE(name.empty()) << entry;
        for (uint16_t c : name)
            EXPECT_NE(widths[c], 0) << "entry " << entry << " U+" << std::hex << c;
    }
}

// Soft-key labels, timer list headers and titles measured with the font
// engine's own measure: no language is wider than the field, or than English
// where English fills it.
TEST_F(UiTextFont, FieldTextsFitMeasured)
{
    const auto fields = text_fields(kvgui_text_english);
    std::vector<int> english_width(ui_text_count, 0);
    ui_text_select(0);
    for (const text_field_t& f : fields) {
        const u16vec text = terminated(lookup(f.id));
        english_width[f.id] = font_text_width(text.data());
    }
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        ui_text_select(lang);
        for (const text_field_t& f : fields) {
            const u16vec text = terminated(lookup(f.id));
            EXPECT_LE(font_text_width(text.data()), std::max(f.width, english_width[f.id]))
                << "language " << lang << " id " << f.id;
        }
    }
}

TEST_F(UiTextFont, LanguageOutsideRangeFallsBackToEnglish)
{
    ui_text_select(6);
    EXPECT_EQ(ui_text_current, kvgui_text_german);
    ui_text_select(11);
    EXPECT_EQ(ui_text_current, kvgui_text_english);
    EXPECT_EQ(hex_string(lookup(453, 1)), hex_string(units(u"No")));
}
