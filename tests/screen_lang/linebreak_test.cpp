// Line-break classes: the settled values and every code against the
// Unicode 3.1 line-breaking data.
#include "screen/linebreak.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lang_test_util.hpp"

using namespace lang_test;

namespace {

// Checks linebreak_class_of over 16-bit codes in two ways: hand-written ranges with their expected
// classes, then each code against the table that ucd31() loads. The class number it returns
// indexes this array, so the order here must follow the numeric values of linebreak_class_t. Slot
// 25 is only a placeholder that keeps the later names aligned, and the second test requires that
// no code gets it.
const char* const lb_names[] = {"OP", "CL", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO",
                                "NU", "AL", "ID", "IN", "HY", "BA", "BB", "B2", "ZW", "CM",
                                "CR", "LF", "CB", "SG", "AI", "--", "SA", "SP", "BK"};

// The gaps matter: 0x0E31 lies between the first two ranges, so classing it SA fails the test. Lao
// is not covered here; the caller takes it from the loaded data.
bool in_sa_ranges(unsigned c)
{
    return (c >= 0x0E01 && c <= 0x0E30) || (c >= 0x0E32 && c <= 0x0E33) ||
           (c >= 0x0E40 && c <= 0x0E46) || (c >= 0x1000 && c <= 0x1021) ||
           (c >= 0x1023 && c <= 0x1027) || (c >= 0x1029 && c <= 0x102A) ||
           (c >= 0x1050 && c <= 0x1055) || (c >= 0x1780 && c <= 0x17B3);
}

} // namespace

TEST(LinebreakClassOf, SettledValues)
{
    struct row_t {
        unsigned first, last;
        linebreak_class_t cls;
    } rows[] = {
        {0x0378, 0x0379, LB_AL}, {0xE000, 0xF8FF, LB_AI}, {0xD800, 0xDFFF, LB_SG},
        {0x4E00, 0x4E00, LB_ID}, {0xAC00, 0xAC00, LB_ID}, {0xD7A3, 0xD7A3, LB_ID},
        {0x0E01, 0x0E01, LB_SA}, {0x3041, 0x3041, LB_NS}, {0x0028, 0x0028, LB_OP},
        {0x0029, 0x0029, LB_CL}, {0x0030, 0x0039, LB_NU}, {0x0085, 0x0085, LB_CM},
        {0x000B, 0x000B, LB_CM}, {0x007F, 0x009F, LB_CM}, {0x0000, 0x0008, LB_CM},
        {0x000E, 0x001F, LB_CM}, {0x0009, 0x0009, LB_BA}, {0x000A, 0x000A, LB_LF},
        {0x000D, 0x000D, LB_CR}, {0x0020, 0x0020, LB_SP}, {0x000C, 0x000C, LB_BK},
        {0x2028, 0x2029, LB_BK}, {0xFFFC, 0xFFFC, LB_CB}, {0x200B, 0x200B, LB_ZW},
        {0x2014, 0x2014, LB_B2}, {0x002D, 0x002D, LB_HY}, {0x002F, 0x002F, LB_SY},
        {0x0021, 0x0021, LB_EX}, {0x003F, 0x003F, LB_EX}, {0xFE56, 0xFE57, LB_EX},
        {0xFF01, 0xFF01, LB_EX}, {0xFF1F, 0xFF1F, LB_EX}, {0x002C, 0x002C, LB_IS},
        {0x002E, 0x002E, LB_IS}, {0x003A, 0x003B, LB_IS}, {0x0589, 0x0589, LB_IS},
        {0x2024, 0x2026, LB_IN}, {0x02C8, 0x02C8, LB_BB}, {0x02CC, 0x02CC, LB_BB},
        {0x1806, 0x1806, LB_BB}, {0x00A0, 0x00A0, LB_GL}, {0x0F0C, 0x0F0C, LB_GL},
        {0x2007, 0x2007, LB_GL}, {0x2011, 0x2011, LB_GL}, {0x202F, 0x202F, LB_GL},
        {0xFEFF, 0xFEFF, LB_GL}, {0x1100, 0x1159, LB_ID}, {0x1160, 0x11A2, LB_CM},
        {0x11A8, 0x11F9, LB_CM}, {0x0041, 0x005A, LB_AL},
    };
    // Both ends of a row are inclusive, so a single code is written with first equal to last.
    for (const row_t& r : rows)
        for (unsigned c = r.first; c <= r.last; ++c)
            EXPECT_EQ(linebreak_class_of(static_cast<uint16_t>(c)), r.cls) << std::hex << c;

    // SA exactly on the Thai, Lao, Myanmar and Khmer letters listed.
    for (unsigned c = 0; c < 0x10000; ++c) {
        const bool sa = linebreak_class_of(static_cast<uint16_t>(c)) == LB_SA;
        const bool want = in_sa_ranges(c) || (c >= 0x0E81 && c <= 0x0EDD && ucd31().lb[c] == "SA");
        // Fails in both directions, for a code wrongly classed SA and for a listed one that is
        // not.
        if (sa != want)
            ADD_FAILURE() << std::hex << "U+" << c << (sa ? " is" : " is not") << " SA";
    }
}

// Every code: the data's class, unlisted codes AL, private use AI; never 25.
TEST(LinebreakClassOf, EveryCodeMatchesUnicode31)
{
    const ucd31_t& d = ucd31();
    ASSERT_TRUE(d.loaded);
    int wrong = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
        std::string expect = d.lb[c];
        // Tested before the AL fallback, so private use codes expect AI whatever the data says
        // about them.
        if (c >= 0xE000 && c <= 0xF8FF)
            expect = "AI";
        else if (expect == "XX" || expect == "--")
            expect = "AL";
        const int got = linebreak_class_of(static_cast<uint16_t>(c));
        // The range is asserted before got is used as an index into the 29 names.
        ASSERT_GE(got, 0);
        ASSERT_LE(got, 28);
        ASSERT_NE(got, 25);
        // Every mismatch is counted, but only the first 19 are printed.
        if (expect != lb_names[got] && ++wrong < 20)
            ADD_FAILURE() << std::hex << "U+" << c << " got " << lb_names[got] << " want " << expect;
    }
    EXPECT_EQ(wrong, 0);
}
