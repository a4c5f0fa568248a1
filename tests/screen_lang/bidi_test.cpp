// Shaping and reordering for display: the behaviour of the documented cases,
// the class lookup against the Unicode 3.1 data, the form table against the
// presentation-form decompositions of UnicodeData.txt, and the reordering
// against Unicode's own BidiCharacterTest.txt.
#include "screen/bidi.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lang_test_util.hpp"

using namespace lang_test;

namespace {

constexpr const char* unicode_dir = "/usr/share/unicode";

struct visual_result_t {
    uint16_t length;
    u16vec text;
};

visual_result_t to_visual(const u16vec& src, uint16_t capacity = bidi_max_units)
{
    u16vec dst(static_cast<size_t>(capacity) + 1, 0xAAAA);
    const u16vec s = terminated(src);
    const uint16_t n = bidi_to_visual(dst.data(), capacity, s.data());
    return {n, until_terminator(dst.data())};
}

u16vec reorder_only(const u16vec& src)
{
    const u16vec s = terminated(src);
    bidi_reorder_to_buffer(s.data());
    return u16vec(bidi_out_text(), bidi_out_text() + bidi_out_length());
}

int refused_lines = 0;
int refuse_line(const bidi_line_t*)
{
    ++refused_lines;
    return 0;
}

u16vec collected;
int collect_line(const bidi_line_t* line)
{
    collected.insert(collected.end(), line->chars, line->chars + line->count);
    return 1;
}

constexpr char16_t alef = u'\u05D0', bet = u'\u05D1', gimel = u'\u05D2', dalet = u'\u05D3';
constexpr char16_t beh = u'\u0628', lam = u'\u0644', ar_alef = u'\u0627';

} // namespace

// Reordering of short texts as the screen gets them (right-to-left paragraph).
TEST(BidiToVisual, DocumentedReorderings)
{
    const std::u16string heb_abg{alef, bet, gimel};
    const std::u16string heb_gba{gimel, bet, alef};
    struct row_t {
        const char* what;
        std::u16string in, out;
    } rows[] = {
        {"latin words keep their order", u"abc def", u"abc def"},
        {"full stop moves to the paragraph start", u"abc.", u".abc"},
        {"a number before latin goes right", u"12 abc", u"abc 12"},
        {"hebrew letters reversed", heb_abg, heb_gba},
        {"digits keep their order between hebrew words",
         std::u16string{alef, bet, u' ', u'1', u'2', u'3', u' ', gimel, dalet},
         std::u16string{dalet, gimel, u' ', u'1', u'2', u'3', u' ', bet, alef}},
        {"brackets mirrored and reversed", std::u16string{u'(', alef, u')'},
         std::u16string{u'(', alef, u')'}},
        {"latin with brackets unchanged", u"a(b)c", u"a(b)c"},
        {"line feed splits paragraphs", std::u16string{alef, u'\n', bet, u' ', u'c'},
         std::u16string{alef, u'\n', u'c', u' ', bet}},
        {"embedding codes stay in the text", u"\u202Ba\u202C", u"\u202Ca\u202B"},
        {"trailing spaces go to the left end", u"abc  ", u"  abc"},
        {"tab takes the base level", u"a\tb", u"b\ta"},
        {"hebrew then latin", std::u16string{alef, bet, u' ', u'x', u'y'},
         std::u16string{u'x', u'y', u' ', bet, alef}},
        {"arabic digits after arabic letters", u"\u0628\u0628 \u0661\u0662",
         u"\u0661\u0662 \uFE90\uFE91"},
        {"less-than mirrored at odd level", std::u16string{alef, u'<', bet},
         std::u16string{bet, u'>', alef}},
        {"european number with percent sign", std::u16string{alef, u' ', u'5', u'0', u'%'},
         std::u16string{u'5', u'0', u'%', u' ', alef}},
        {"override reverses latin", u"\u202Eabc\u202C", u"\u202Ccba\u202E"},
        {"left-to-right embedding keeps latin and hebrew inside it",
         std::u16string{u'\u202A', alef, bet, u' ', u'x', u'\u202C'},
         std::u16string{u'\u202C', bet, alef, u' ', u'x', u'\u202A'}},
    };
    for (const row_t& r : rows) {
        const visual_result_t v = to_visual(units(r.in));
        EXPECT_EQ(hex_string(v.text), hex_string(units(r.out))) << r.what;
        EXPECT_EQ(v.length, r.out.size()) << r.what;
    }
}

TEST(BidiToVisual, ArabicShapedThenReordered)
{
    // beh lam alef beh: logical U+FE91 U+FEFC U+FE8F, displayed reversed.
    const u16vec src = units(std::u16string{beh, lam, ar_alef, beh});
    u16vec shaped(8, 0);
    EXPECT_EQ(arabic_shape(shaped.data(), 7, src.data(), src.size()), 3);
    EXPECT_EQ(hex_string(until_terminator(shaped.data())), "FE91 FEFC FE8F");
    const visual_result_t v = to_visual(src);
    EXPECT_EQ(hex_string(v.text), "FE8F FEFC FE91");
    EXPECT_EQ(v.length, 3);
}

TEST(BidiToVisual, CapacityLimits)
{
    const u16vec four{alef, bet, gimel, dalet};
    {
        const visual_result_t v = to_visual(four, 5);
        EXPECT_EQ(v.length, 4);
        EXPECT_EQ(hex_string(v.text), hex_string(u16vec{dalet, gimel, bet, alef}));
    }
    for (uint16_t cap : {4, 3, 1}) {
        const visual_result_t v = to_visual(four, cap);
        EXPECT_EQ(v.length, 0) << cap;
        EXPECT_EQ(hex_string(v.text), hex_string(u16vec(four.begin(), four.begin() + cap))) << cap;
    }
    {
        const visual_result_t v = to_visual({}, 1024);
        EXPECT_EQ(v.length, 0);
        EXPECT_TRUE(v.text.empty());
        EXPECT_EQ(bidi_out_length(), 0);
    }
    // 1024 units or more: 0, the first 1024 shaped units in logical order.
    for (size_t n : {1024u, 1023u + 600u}) {
        u16vec src;
        for (size_t k = 0; k < n; ++k)
            src.push_back(k % 7 == 6 ? u' ' : static_cast<uint16_t>(alef + k % 20));
        u16vec dst(1025, 0xAAAA);
        const u16vec s = terminated(src);
        EXPECT_EQ(bidi_to_visual(dst.data(), 1024, s.data()), 0) << n;
        EXPECT_EQ(dst[1024], 0) << n;
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + 1024, dst.begin())) << n;
        EXPECT_EQ(bidi_out_length(), 1024) << n;
        EXPECT_EQ(bidi_out_text()[1024], 0) << n;
    }
    // 1023 units still fit.
    {
        const u16vec src(1023, alef);
        const visual_result_t v = to_visual(src);
        EXPECT_EQ(v.length, 1023);
    }
}

// A text longer than the engine's work areas (1025 units) is cut to what
// they hold: reordering 1500 units writes 1024 display-order units and
// nothing past the areas (the whole length overran them).
TEST(BidiReorder, TextLongerThanTheWorkAreasIsCut)
{
    std::vector<uint16_t> text(1500, 0x05d0);  // Hebrew alef, right to left
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = 'a';
    text.push_back(0);
    bidi_reorder_to_buffer(text.data());
    EXPECT_LE(bidi_out_length(), 1025);
    EXPECT_GE(bidi_out_length(), 1000);
    EXPECT_EQ(bidi_out_text()[bidi_out_length()], 0);
}

TEST(BidiReorder, DeepEmbeddingsAreIgnoredNotFatal)
{
    // 70 right-to-left embeddings: levels above 61 are not taken, every code
    // stays in the output, each PDF closes its own code.
    u16vec src;
    for (int k = 0; k < 70; ++k)
        src.push_back(u'\u202B');
    src.push_back(u'a');
    src.push_back(u'b');
    for (int k = 0; k < 70; ++k)
        src.push_back(u'\u202C');
    src.push_back(alef);
    src.push_back(u'c');
    const u16vec out = reorder_only(src);
    ASSERT_EQ(out.size(), src.size());
    std::multiset<uint16_t> a(src.begin(), src.end()), b(out.begin(), out.end());
    EXPECT_EQ(a, b);
    // The latin pair inside keeps its order, the hebrew letter follows the
    // embedding in right-to-left order: c, alef, then the embedded text.
    std::u16string letters;
    for (uint16_t u : out)
        if (u != 0x202B && u != 0x202C)
            letters += static_cast<char16_t>(u);
    EXPECT_EQ(hex_string(units(letters)), hex_string(u16vec{u'c', alef, u'a', u'b'}));
}

TEST(BidiReorder, OutputCallbackRefusalEndsRun)
{
    const u16vec text = units(u"ab\ncd\nef");
    uint8_t levels[16];
    int classes[16];
    uint16_t chars[16];
    bidi_paragraph_t par{text.data(), static_cast<uint16_t>(text.size()), BIDI_AL, levels,
                         classes, chars, refuse_line};
    refused_lines = 0;
    EXPECT_EQ(bidi_run(&par), 0);
    EXPECT_EQ(refused_lines, 1);
}

TEST(BidiReorder, HintChoosesBaseLevel)
{
    const u16vec text = units(std::u16string{u'a', u'b', u' ', alef, bet, u'.'});
    uint8_t levels[16];
    int classes[16];
    uint16_t chars[16];
    struct row_t {
        int hint;
        std::u16string expect;
    } rows[] = {
        {BIDI_L, std::u16string{u'a', u'b', u' ', bet, alef, u'.'}},
        {BIDI_R, std::u16string{u'.', bet, alef, u' ', u'a', u'b'}},
        {BIDI_AL, std::u16string{u'.', bet, alef, u' ', u'a', u'b'}},
        {BIDI_ON, std::u16string{u'a', u'b', u' ', bet, alef, u'.'}},   // first strong is L
    };
    for (const row_t& r : rows) {
        collected.clear();
        bidi_paragraph_t par{text.data(), static_cast<uint16_t>(text.size()), r.hint, levels,
                             classes, chars, collect_line};
        EXPECT_EQ(bidi_run(&par), 1);
        EXPECT_EQ(hex_string(collected), hex_string(units(r.expect))) << r.hint;
    }
    // No strong letter: level 0.
    const u16vec digits = units(u"1 2.");
    collected.clear();
    bidi_paragraph_t par{digits.data(), static_cast<uint16_t>(digits.size()), BIDI_ON, levels,
                         classes, chars, collect_line};
    bidi_run(&par);
    EXPECT_EQ(hex_string(collected), hex_string(digits));
}

TEST(ArabicShape, DocumentedForms)
{
    const std::u16string bbbb{beh, beh, beh, beh};
    struct row_t {
        const char* what;
        std::u16string in;
        const char* out;
    } rows[] = {
        {"lam alef ligature", std::u16string{lam, ar_alef}, "FEFB"},
        {"four behs", bbbb, "FE91 FE92 FE92 FE90"},
        {"lam hamza-alef after beh", std::u16string{beh, lam, u'\u0623'}, "FE91 FEF8"},
        {"fatha breaks the join", std::u16string{beh, u'\u064E', beh}, "FE8F 64E FE8F"},
        {"tatweel breaks the join", std::u16string{beh, u'\u0640', beh}, "FE8F 640 FE8F"},
        {"farsi yeh", u"\u06CC\u06CC\u06CC", "FEF3 FEF4 FEF0"},
        {"right-joining letter ends a run", std::u16string{beh, u'\u062F', beh}, "FE91 FEAA FE8F"},
        {"hamza joins neither side", std::u16string{beh, u'\u0621', beh}, "FE8F FE80 FE8F"},
        {"latin between letters", std::u16string{beh, u'x', beh}, "FE8F 78 FE8F"},
        {"lam alef madda isolated", std::u16string{lam, u'\u0622'}, "FEF5"},
        {"lam alef hamza below after beh", std::u16string{beh, lam, u'\u0625'}, "FE91 FEFA"},
        {"alef maksura final", std::u16string{beh, u'\u0649'}, "FE91 FEF0"},
        {"persian letters", u"\u067E\u0686\u06AF", "FB58 FB7D FB93"},
        {"single letter", std::u16string{beh}, "FE8F"},
        {"no arabic", u"abc", "61 62 63"},
    };
    for (const row_t& r : rows) {
        const u16vec src = units(r.in);
        u16vec dst(src.size() + 1, 0xAAAA);
        const uint16_t n = arabic_shape(dst.data(), static_cast<uint16_t>(src.size()), src.data(),
                                        src.size());
        EXPECT_EQ(hex_string(u16vec(dst.begin(), dst.begin() + n)), r.out) << r.what;
        EXPECT_EQ(dst[n], 0) << r.what;
    }
}

TEST(ArabicShape, OutputCountCutsAndFinishesTheLastLetter)
{
    const u16vec src{beh, beh, beh};
    struct row_t {
        uint16_t count;
        const char* out;
    } rows[] = {{0, ""}, {1, "FE8F"}, {2, "FE91 FE90"}, {3, "FE91 FE92 FE90"}};
    for (const row_t& r : rows) {
        u16vec dst(8, 0xAAAA);
        const uint16_t n = arabic_shape(dst.data(), r.count, src.data(), src.size());
        EXPECT_EQ(n, r.count);
        EXPECT_EQ(hex_string(u16vec(dst.begin(), dst.begin() + n)), r.out) << r.count;
        EXPECT_EQ(dst[n], 0);
    }
}

TEST(ArabicForm, Lookup)
{
    EXPECT_EQ(arabic_form(0, ARABIC_FORM_ISOLATED), 0);
    EXPECT_EQ(arabic_form(u'a', ARABIC_FORM_ISOLATED), 0);
    EXPECT_EQ(arabic_form(beh, 0), 0);
    EXPECT_EQ(arabic_form(beh, 5), 0);
    EXPECT_EQ(arabic_form(beh, ARABIC_FORM_MEDIAL), 0xFE92);
    EXPECT_EQ(arabic_form(0x0649, ARABIC_FORM_MEDIAL), 0);
    EXPECT_EQ(arabic_form(0x0649, ARABIC_FORM_INITIAL), 0);
    EXPECT_EQ(arabic_form(0x06CC, ARABIC_FORM_INITIAL), 0xFEF3);
}

// Every form of the table is the presentation form whose compatibility
// decomposition is the letter with the form's tag (Forms-B; Forms-A for the
// Persian letters), and every such form is in the table; farsi yeh borrows.
TEST(ArabicForm, TableMatchesUnicodeDecompositions)
{
    std::ifstream in(std::string(unicode_dir) + "/UnicodeData.txt");
    ASSERT_TRUE(in) << "UnicodeData.txt missing (Debian package unicode-data)";
    const std::map<std::string, int> tags{
        {"<final>", ARABIC_FORM_FINAL}, {"<medial>", ARABIC_FORM_MEDIAL},
        {"<initial>", ARABIC_FORM_INITIAL}, {"<isolated>", ARABIC_FORM_ISOLATED}};
    std::map<std::pair<unsigned, int>, unsigned> want;   // (letter, form) -> code
    std::string line;
    while (std::getline(in, line)) {
        const auto f = split(line, ';');
        if (f.size() < 6)
            continue;
        const unsigned code = std::stoul(f[0], nullptr, 16);
        const auto d = split(f[5], ' ');
        if (d.size() != 2 || tags.count(d[0]) == 0)
            continue;
        const unsigned letter = std::stoul(d[1], nullptr, 16);
        const bool persian = letter >= 0x067E;
        const bool in_block = persian ? (code >= 0xFB50 && code <= 0xFDFF)
                                      : (code >= 0xFE70 && code <= 0xFEFF);
        if (in_block)
            want[{letter, tags.at(d[0])}] = code;
    }
    std::set<unsigned> letters;
    for (unsigned c = 0x0621; c <= 0x063A; ++c)
        letters.insert(c);
    for (unsigned c = 0x0641; c <= 0x064A; ++c)
        letters.insert(c);
    for (unsigned c : {0x067E, 0x0686, 0x0698, 0x06A9, 0x06AF})
        letters.insert(c);

    int row = 0;
    for (unsigned letter : letters) {
        ASSERT_EQ(arabic_form_table.rows[row][0], letter) << row;
        for (int form = ARABIC_FORM_FINAL; form <= ARABIC_FORM_ISOLATED; ++form) {
            const auto it = want.find({letter, form});
            const unsigned expect = it == want.end() ? 0 : it->second;
            EXPECT_EQ(arabic_form_table.rows[row][form], expect)
                << std::hex << "letter " << letter << " form " << form;
        }
        ++row;
    }
    EXPECT_EQ(row, 41);
    const uint16_t yeh[5] = {0x06CC, 0xFEF0, 0xFEF4, 0xFEF3, 0xFEEF};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(arabic_form_table.rows[41][k], yeh[k]);
}

// The values the lookup must give, besides the data.
TEST(BidiClassOf, SettledValues)
{
    struct row_t {
        unsigned first, last;
        bidi_class_t cls;
    } rows[] = {
        {0x002B, 0x002B, BIDI_ET}, {0x002D, 0x002D, BIDI_ET}, {0x002F, 0x002F, BIDI_ES},
        {0x00A0, 0x00A0, BIDI_CS}, {0x060C, 0x060C, BIDI_CS}, {0x00AD, 0x00AD, BIDI_ON},
        {0x06DD, 0x06DD, BIDI_NSM}, {0x180B, 0x180D, BIDI_BN}, {0x200B, 0x200D, BIDI_BN},
        {0xFEFF, 0xFEFF, BIDI_BN}, {0x200E, 0x200E, BIDI_L}, {0x200F, 0x200F, BIDI_R},
        {0x202A, 0x202A, BIDI_LRE}, {0x202B, 0x202B, BIDI_RLE}, {0x202C, 0x202C, BIDI_PDF},
        {0x202D, 0x202D, BIDI_LRO}, {0x202E, 0x202E, BIDI_RLO}, {0x0009, 0x0009, BIDI_S},
        {0x000B, 0x000B, BIDI_S}, {0x001F, 0x001F, BIDI_S}, {0x000C, 0x000C, BIDI_WS},
        {0x0020, 0x0020, BIDI_WS}, {0x2028, 0x2028, BIDI_WS}, {0x3000, 0x3000, BIDI_WS},
        {0x000A, 0x000A, BIDI_B}, {0x000D, 0x000D, BIDI_B}, {0x001C, 0x001E, BIDI_B},
        {0x0085, 0x0085, BIDI_B}, {0x2029, 0x2029, BIDI_B}, {0x066E, 0x066F, BIDI_L},
        {0xFDFC, 0xFDFC, BIDI_L}, {0xD800, 0xDFFF, BIDI_L}, {0xE000, 0xF8FF, BIDI_L},
        {0xFFFE, 0xFFFF, BIDI_L}, {0x0378, 0x0379, BIDI_L}, {0x05D0, 0x05EA, BIDI_R},
        {0x0627, 0x0627, BIDI_AL}, {0x0660, 0x0669, BIDI_AN}, {0x0030, 0x0039, BIDI_EN},
        {0x0041, 0x005A, BIDI_L}, {0x4E00, 0x9FA5, BIDI_L}, {0xAC00, 0xD7A3, BIDI_L},
        {0x0300, 0x034E, BIDI_NSM}, {0x0024, 0x0025, BIDI_ET},
    };
    for (const row_t& r : rows)
        for (unsigned c = r.first; c <= r.last; ++c)
            EXPECT_EQ(bidi_class_of(static_cast<uint16_t>(c)), r.cls) << std::hex << c;
}

// Every code against the Unicode 3.1 data the lookup was generated from:
// listed codes get the data's class, codes the version leaves unassigned L.
TEST(BidiClassOf, EveryCodeMatchesUnicode31)
{
    const ucd31_t& d = ucd31();
    ASSERT_TRUE(d.loaded);
    const char* names[] = {"ON", "L", "R", "AN", "EN", "AL", "NSM", "CS", "ES", "ET",
                           "BN", "S", "WS", "B", "RLO", "RLE", "LRO", "LRE", "PDF"};
    int wrong = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
        std::string expect = d.bidi[c];
        if (expect == "--" || d.gc[c] == "Cn" || d.gc[c] == "Cs" || d.gc[c] == "Co")
            expect = "L";
        const int got = bidi_class_of(static_cast<uint16_t>(c));
        ASSERT_GE(got, 0);
        ASSERT_LE(got, 18);
        if (expect != names[got] && ++wrong < 20)
            ADD_FAILURE() << std::hex << "U+" << c << " got " << names[got] << " want " << expect;
    }
    EXPECT_EQ(wrong, 0);
}

namespace {

const char* const class_names[] = {"ON", "L", "R", "AN", "EN", "AL", "NSM", "CS", "ES", "ET",
                                   "BN", "S", "WS", "B", "RLO", "RLE", "LRO", "LRE", "PDF"};

bool is_removed_class(int cls)
{
    return cls == BIDI_BN || cls == BIDI_RLE || cls == BIDI_LRE || cls == BIDI_RLO ||
           cls == BIDI_LRO || cls == BIDI_PDF;
}

struct engine_result_t {
    u16vec display;                 // explicit codes and BN dropped
    std::vector<int> levels;        // final level of each unit, logical order
};

// Runs the engine on its own work areas (right-to-left paragraph) so that the
// final levels can be read back.
engine_result_t run_engine(const u16vec& text)
{
    static uint8_t levels[1025];
    static int classes[1025];
    static uint16_t chars[1025];
    collected.clear();
    bidi_paragraph_t par{text.data(), static_cast<uint16_t>(text.size()), BIDI_AL, levels,
                         classes, chars, collect_line};
    engine_result_t r;
    if (bidi_run(&par) != 1)
        return r;
    for (uint16_t c : collected)
        if (!is_removed_class(bidi_class_of(c)))
            r.display.push_back(c);
    r.levels.assign(levels, levels + text.size());
    return r;
}

// Compares the engine with a reference case: levels of the units the
// reference keeps ("x" marks the others) and the display order given as
// indices into text.
bool agrees(const u16vec& text, const std::vector<std::string>& ref_levels,
            const std::vector<std::string>& ref_order, std::string& why)
{
    const engine_result_t r = run_engine(text);
    if (r.levels.size() != text.size() || ref_levels.size() != text.size()) {
        why = "no result";
        return false;
    }
    u16vec expect;
    for (const std::string& idx : ref_order) {
        const size_t k = std::stoul(idx);
        uint16_t c = text.at(k);
        if (r.levels[k] & 1) {
            if (c == '<')
                c = '>';
            else if (c == '>')
                c = '<';
        }
        expect.push_back(c);
    }
    std::ostringstream out;
    bool ok = true;
    for (size_t k = 0; k < text.size(); ++k) {
        if (ref_levels[k] == "x")
            continue;
        if (std::stoi(ref_levels[k]) != r.levels[k]) {
            out << "level of unit " << k << " is " << r.levels[k] << ", want " << ref_levels[k]
                << "; ";
            ok = false;
        }
    }
    if (r.display != expect) {
        out << "display " << hex_string(r.display) << ", want " << hex_string(expect);
        ok = false;
    }
    why = out.str();
    return ok;
}

std::vector<std::string> fields(const std::string& s)
{
    std::vector<std::string> out;
    for (const std::string& f : split(trim(s), ' '))
        if (!f.empty())
            out.push_back(f);
    return out;
}

} // namespace

// Unicode's own reference cases. The engine implements the algorithm before
// isolates and bracket pairs existed, with the Unicode 3.1 classes and a
// right-to-left paragraph, so the cases taken are those with a right-to-left
// paragraph and no isolate, no bracket, no paragraph separator and only
// characters whose class is the same in 3.1 and in the data of the test
// file. The engine keeps explicit codes and boundary neutrals in its output;
// the reference leaves them out, so they are dropped before comparing.
TEST(BidiReorder, UnicodeBidiCharacterTest)
{
    std::ifstream data(std::string(unicode_dir) + "/UnicodeData.txt");
    std::ifstream brackets(std::string(unicode_dir) + "/BidiBrackets.txt");
    std::ifstream tests(std::string(unicode_dir) + "/BidiCharacterTest.txt");
    ASSERT_TRUE(data && brackets && tests) << "Debian package unicode-data missing";

    std::map<unsigned, std::string> current_class;
    std::string line;
    unsigned range_first = 0;
    while (std::getline(data, line)) {
        const auto f = split(line, ';');
        if (f.size() < 5)
            continue;
        const unsigned code = std::stoul(f[0], nullptr, 16);
        if (code > 0xFFFF)
            break;
        if (f[1].find(", First>") != std::string::npos) {
            range_first = code;
            continue;
        }
        if (f[1].find(", Last>") != std::string::npos) {
            for (unsigned c = range_first; c <= code; ++c)
                current_class[c] = f[4];
            continue;
        }
        current_class[code] = f[4];
    }
    std::set<unsigned> bracket_codes;
    while (std::getline(brackets, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        bracket_codes.insert(std::stoul(split(line, ';')[0], nullptr, 16));
    }

    const ucd31_t& d = ucd31();
    ASSERT_TRUE(d.loaded);
    int taken = 0, passed = 0, line_no = 0;
    std::set<std::string> classes_seen;
    while (std::getline(tests, line)) {
        ++line_no;
        if (line.empty() || line[0] == '#')
            continue;
        const auto f = split(line, ';');
        if (f.size() < 5 || trim(f[2]) != "1")
            continue;   // resolved paragraph level must be 1
        u16vec text;
        bool usable = true;
        for (const std::string& h : fields(f[0])) {
            const unsigned c = std::stoul(h, nullptr, 16);
            if (c > 0xFFFF || bracket_codes.count(c) != 0 || (c >= 0x2066 && c <= 0x2069) ||
                d.gc[c] == "Cn" || current_class.count(c) == 0 ||
                current_class[c] != class_names[bidi_class_of(static_cast<uint16_t>(c))] ||
                bidi_class_of(static_cast<uint16_t>(c)) == BIDI_B) {
                usable = false;
                break;
            }
            text.push_back(static_cast<uint16_t>(c));
        }
        if (!usable || text.empty() || text.size() > 1000)
            continue;
        ++taken;
        for (uint16_t c : text)
            classes_seen.insert(class_names[bidi_class_of(c)]);
        std::string why;
        if (agrees(text, fields(f[3]), fields(f[4]), why))
            ++passed;
        else if (taken - passed <= 10)
            ADD_FAILURE() << "line " << line_no << ": " << trim(f[0]) << ": " << why;
    }
    EXPECT_EQ(passed, taken);
    EXPECT_GT(taken, 0);
    std::printf("BidiCharacterTest: %d of %d cases agree; classes covered: %zu\n", passed, taken,
                classes_seen.size());
}

// BidiTest.txt gives sequences of classes. Each class is played by distinct
// characters of that class (in Unicode 3.1 and now alike), so that the
// display order can be compared unit by unit; the cases taken are those
// valid for a right-to-left paragraph without isolates or paragraph
// separators, nesting no deeper than the engine's 61 levels.
TEST(BidiReorder, UnicodeBidiTest)
{
    std::ifstream tests(std::string(unicode_dir) + "/BidiTest.txt");
    ASSERT_TRUE(tests) << "Debian package unicode-data missing";
    const std::map<std::string, u16vec> players{
        {"L", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {"R", {0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7}},
        {"AL", {0x0627, 0x0628, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F}},
        {"EN", {'0', '1', '2', '3', '4', '5', '6', '7'}},
        {"ES", {0x002F, 0xFF0F}},
        {"ET", {'#', '$', '%', 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00B0}},
        {"AN", {0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666, 0x0667}},
        {"CS", {',', '.', ':', 0x00A0, 0x060C}},
        {"NSM", {0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0306, 0x0307}},
        {"BN", {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008}},
        {"S", {0x0009, 0x000B, 0x001F}},
        {"WS", {' ', 0x000C, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005}},
        {"ON", {'!', '"', '&', '\'', '*', ';', '=', '?'}},
        {"LRE", {0x202A}}, {"RLE", {0x202B}}, {"PDF", {0x202C}},
        {"LRO", {0x202D}}, {"RLO", {0x202E}},
    };
    for (const auto& [name, codes] : players)
        for (uint16_t c : codes)
            ASSERT_STREQ(class_names[bidi_class_of(c)], name.c_str()) << std::hex << c;

    std::vector<std::string> levels, order;
    int taken = 0, passed = 0, line_no = 0;
    std::string line;
    while (std::getline(tests, line)) {
        ++line_no;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("@Levels:", 0) == 0) {
            levels = fields(line.substr(8));
            continue;
        }
        if (line.rfind("@Reorder:", 0) == 0) {
            order = fields(line.substr(9));
            continue;
        }
        if (line[0] == '@')
            continue;
        const auto f = split(line, ';');
        if (f.size() != 2 || (std::stoi(trim(f[1])) & 4) == 0)
            continue;   // not valid for a right-to-left paragraph
        u16vec text;
        std::map<std::string, size_t> used;
        bool usable = true;
        for (const std::string& cls : fields(f[0])) {
            const auto it = players.find(cls);
            if (it == players.end()) {
                usable = false;   // isolates, B
                break;
            }
            text.push_back(it->second[used[cls]++ % it->second.size()]);
        }
        // The reference nests up to level 125, the engine up to 61; 29 codes
        // cannot pass 61 from level 1.
        const size_t codes = used["LRE"] + used["RLE"] + used["LRO"] + used["RLO"];
        if (!usable || text.empty() || codes > 29)
            continue;
        ++taken;
        std::string why;
        if (agrees(text, levels, order, why))
            ++passed;
        else if (taken - passed <= 10)
            ADD_FAILURE() << "line " << line_no << ": " << trim(f[0]) << ": " << why;
    }
    EXPECT_EQ(passed, taken);
    EXPECT_GT(taken, 10000);
    std::printf("BidiTest: %d of %d class sequences agree\n", passed, taken);
}
