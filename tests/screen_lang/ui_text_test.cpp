// The built-in UI text tables: shape of every table, translations that keep
// the English placeholders and line feeds, no text missing, every character
// drawable with the 16-pixel font's source (GNU Unifont), titles and soft-key
// labels within their fields, the language names, and the Hebrew table in
// display order.
#include "screen/ui_text_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "lang_test_util.hpp"
#include "screen/bidi.hpp"

using namespace lang_test;

namespace {

const char* const language_names[ui_text_language_count] = {
    "English", "Korean", "Simplified Chinese", "Traditional Chinese", "Japanese", "French",
    "German", "Russian", "Spanish", "Dutch", "Hebrew"};
constexpr int hebrew = 10;

// Glyph widths of GNU Unifont, the source of the 16-pixel font: 8 or 16
// pixels; codes without a glyph are absent.
const std::map<unsigned, int>& unifont_widths()
{
    static const std::map<unsigned, int> widths = [] {
        std::map<unsigned, int> w;
        std::ifstream in("/usr/share/unifont/unifont.hex");
        std::string line;
        while (std::getline(in, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const unsigned code = std::stoul(line.substr(0, colon), nullptr, 16);
            const size_t digits = trim(line.substr(colon + 1)).size();
            w[code] = digits == 64 ? 16 : 8;
        }
        return w;
    }();
    return widths;
}

int text_width(const u16vec& text)
{
    int width = 0;
    for (uint16_t c : text) {
        const auto it = unifont_widths().find(c);
        if (c >= 0x20 && it != unifont_widths().end())
            width += it->second;
    }
    return width;
}

u16vec decode(const char* utf8)
{
    u16vec out;
    EXPECT_TRUE(utf8_decode(utf8, out)) << utf8;
    return out;
}

// The printf conversions of a text, in order ("%%" counts as one).
std::string conversions(const std::string& s)
{
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] != '%')
            continue;
        size_t j = k + 1;
        while (j < s.size() && std::strchr("-+ #0123456789.lh", s[j]) != nullptr)
            ++j;
        if (j < s.size()) {
            out += s.substr(k, j - k + 1);
            out += ' ';
        }
        k = j;
    }
    return out;
}

int count_of(const std::string& s, char c)
{
    int n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

// The Hebrew source file in logical order, by id.
std::map<int, std::string> hebrew_source()
{
    std::map<int, std::string> entries;
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/assets/lang/he.logical.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        std::string text;
        const std::string raw = line.substr(tab + 1);
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '\\' && k + 1 < raw.size()) {
                ++k;
                text += raw[k] == 'n' ? '\n' : raw[k] == 't' ? '\t' : raw[k];
            } else {
                text += raw[k];
            }
        }
        entries[std::stoi(line.substr(0, tab))] = text;
    }
    return entries;
}

} // namespace

TEST(UiTextTables, ShapeOfEveryTable)
{
    const char* const* const named[ui_text_language_count] = {
        kvgui_text_english, kvgui_text_korean, kvgui_text_chinese_simplified,
        kvgui_text_chinese_traditional, kvgui_text_japanese, kvgui_text_french,
        kvgui_text_german, kvgui_text_russian, kvgui_text_spanish, kvgui_text_dutch,
        kvgui_text_hebrew};
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        const char* const* table = ui_text_language_tables[lang];
        EXPECT_EQ(table, named[lang]) << language_names[lang];
        EXPECT_STREQ(table[0], "UTF-8") << language_names[lang];
        EXPECT_STREQ(table[519], "END") << language_names[lang];
        for (int id = 0; id < ui_text_count; ++id) {
            ASSERT_NE(table[id], nullptr) << language_names[lang] << " id " << id;
            u16vec units;
            EXPECT_TRUE(utf8_decode(table[id], units)) << language_names[lang] << " id " << id;
            EXPECT_LT(units.size(), 256u) << language_names[lang] << " id " << id;
        }
    }
    for (int k = 0; k < ui_text_common_count; ++k)
        ASSERT_NE(ui_text_common[k], nullptr) << k;
}

// The English table holds the known texts at their ids (empty ones, joining
// spaces and a two-line text among them), and none is longer than 42
// characters.
TEST(UiTextTables, EnglishTextsAtTheirIdsAndNoneLongerThan42)
{
    struct row_t {
        int id;
        const char* text;
    } rows[] = {
        {1, "..."},        {5, "OK"},         {139, " %%"},      {141, "0\xC2\xB0"},
        {151, ""},         {152, "Page "},    {244, "Preset CH "}, {262, ""},
        {436, ""},         {437, " Page"},    {453, "Yes"},      {454, "No"},
        {509, "Do not power off. \n please wait a moment."}, {513, "This schedule overlaps another."},
        {518, "Channel was not found."}, {519, "END"},
    };
    for (const row_t& r : rows)
        EXPECT_STREQ(kvgui_text_english[r.id], r.text) << r.id;
    // Every English text is short (at most 42 characters).
    size_t longest = 0;
    for (int id = 0; id < ui_text_count; ++id)
        longest = std::max(longest, decode(kvgui_text_english[id]).size());
    EXPECT_LE(longest, 42u);
}

// No text missing where English has one, none invented where English has
// none, the same printf conversions in the same order and the same line
// feeds; the leading and trailing spaces that callers join texts by are
// kept (for Hebrew in the logical-order source).
TEST(UiTextTables, TranslationsKeepPlaceholdersAndTexts)
{
    const auto he_source = hebrew_source();
    for (int lang = 1; lang < ui_text_language_count; ++lang) {
        const char* const* table = ui_text_language_tables[lang];
        int translated = 0, with_letters = 0;
        for (int id = 1; id < ui_text_count - 1; ++id) {
            const std::string en = kvgui_text_english[id];
            const std::string tr =
                lang == hebrew ? (he_source.count(id) ? he_source.at(id) : "") : table[id];
            const std::string where = std::string(language_names[lang]) + " id " +
                                      std::to_string(id) + " \"" + en + "\"";
            EXPECT_EQ(en.empty(), tr.empty()) << where;
            EXPECT_EQ(conversions(en), conversions(tr)) << where;
            EXPECT_EQ(count_of(en, '\n'), count_of(tr, '\n')) << where;
            EXPECT_EQ(!en.empty() && en.front() == ' ', !tr.empty() && tr.front() == ' ') << where;
            EXPECT_EQ(!en.empty() && en.back() == ' ', !tr.empty() && tr.back() == ' ') << where;
            bool letters = false;
            for (char c : en)
                letters = letters || (c >= 'a' && c <= 'z');
            if (letters) {
                ++with_letters;
                translated += en != tr;
            }
        }
        // A table that is a copy of English is caught here: most worded
        // texts must differ.
        EXPECT_GT(translated * 10, with_letters * 8) << language_names[lang];
    }
}

// Every character of every table has a glyph in the font the font device is
// built from (line feeds excepted).
TEST(UiTextTables, EveryCharacterHasAGlyph)
{
    ASSERT_GT(unifont_widths().size(), 50000u) << "GNU Unifont missing (/usr/share/unifont)";
    auto check = [](const char* text, const std::string& where) {
        for (uint16_t c : decode(text)) {
            if (c == '\n')
                continue;
            EXPECT_TRUE(unifont_widths().count(c) != 0)
                << where << ": U+" << std::hex << c << " has no glyph";
        }
    };
    for (int lang = 0; lang < ui_text_language_count; ++lang)
        for (int id = 0; id < ui_text_count; ++id)
            check(ui_text_language_tables[lang][id],
                  std::string(language_names[lang]) + " id " + std::to_string(id));
    for (int k = 0; k < ui_text_common_count; ++k)
        check(ui_text_common[k], "common " + std::to_string(10000 + k));
}

// No translation is wider than its field allows, or than the English text
// where English itself fills the field.
TEST(UiTextTables, FieldTextsFitTheirFields)
{
    const auto fields = text_fields(kvgui_text_english);
    for (int lang = 0; lang < ui_text_language_count; ++lang) {
        const char* const* table = ui_text_language_tables[lang];
        for (const text_field_t& f : fields) {
            const int limit = std::max(f.width, text_width(decode(kvgui_text_english[f.id])));
            EXPECT_LE(text_width(decode(table[f.id])), limit)
                << language_names[lang] << " id " << f.id << " \"" << table[f.id] << "\"";
        }
        for (int first : three_value_choices()) {
            int sum = 0, english_sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += text_width(decode(table[first + k]));
                english_sum += text_width(decode(kvgui_text_english[first + k]));
            }
            EXPECT_LE(sum, std::max(190, english_sum)) << language_names[lang] << " id " << first;
        }
    }
}

TEST(UiTextCommon, Entries)
{
    const char* const expect[] = {"NOR", "ROC", "JAZ", "CLA", "POP", "VOC", "USR", "English"};
    for (int k = 0; k < 8; ++k)
        EXPECT_STREQ(ui_text_common[k], expect[k]);
    EXPECT_STREQ(ui_text_common[12], "Fran\xC3\xA7" "ais");
    EXPECT_STREQ(ui_text_common[13], "Deutsch");
    EXPECT_STREQ(ui_text_common[15], "Espa\xC3\xB1ol");
    EXPECT_STREQ(ui_text_common[16], "Nederlands");
    EXPECT_STREQ(ui_text_common[31], "This schedule overlaps another.");
    EXPECT_STREQ(ui_text_common[32], "");

    // Each language name in its own script.
    struct script_t {
        int entry;
        unsigned first, last;
    } scripts[] = {
        {8, 0xAC00, 0xD7A3},  // Hangul syllables
        {9, 0x4E00, 0x9FFF},  // Han
        {10, 0x4E00, 0x9FFF},
        {11, 0x4E00, 0x9FFF},
        {14, 0x0400, 0x04FF}, // Cyrillic
        {17, 0x05D0, 0x05EA}, // Hebrew letters
    };
    for (const script_t& s : scripts) {
        const u16vec name = decode(ui_text_common[s.entry]);
        ASSERT_FALSE(name.empty()) << s.entry;
        for (uint16_t c : name)
            EXPECT_TRUE(c >= s.first && c <= s.last) << "entry " << s.entry << " U+" << std::hex << c;
    }
    // The Hebrew name is stored in display order: tav first.
    EXPECT_EQ(hex_string(decode(ui_text_common[17])), "5EA 5D9 5E8 5D1 5E2");
    // The Korean question: a question mark at the end, Hangul before it.
    const u16vec question = decode(ui_text_common[30]);
    ASSERT_FALSE(question.empty());
    EXPECT_EQ(question.back(), u'?');
    EXPECT_GE(question[0], 0xAC00);
}

// The Hebrew table holds the display-order form of its logical source, line
// by line; right-to-left runs are stored reversed, Latin and digits keep
// their order.
TEST(UiTextTables, HebrewInDisplayOrder)
{
    const auto source = hebrew_source();
    ASSERT_EQ(source.size(), 503u);
    for (const auto& [id, text] : source) {
        u16vec logical;
        ASSERT_TRUE(utf8_decode(text, logical));
        u16vec dst(1025, 0);
        const u16vec src = terminated(logical);
        bidi_to_visual(dst.data(), 1024, src.data());
        EXPECT_EQ(hex_string(decode(kvgui_text_hebrew[id])), hex_string(until_terminator(dst.data())))
            << "id " << id;
    }
    // "Yes": kaf, final nun stored as final nun, kaf.
    EXPECT_EQ(hex_string(decode(kvgui_text_hebrew[453])), "5DF 5DB");
    // A title: the path marks are mirrored and the order is right to left.
    const std::string setup_display = kvgui_text_hebrew[153];
    EXPECT_EQ(setup_display.back(), '<');
    // Latin inside Hebrew keeps its order.
    EXPECT_NE(std::string(kvgui_text_hebrew[53]).find("USB"), std::string::npos);
}
