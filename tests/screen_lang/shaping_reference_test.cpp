// Shaping and reordering of Arabic text compared with an independent
// implementation, the fribidi command-line tool (Debian package
// libfribidi-bin). Random texts of Arabic words, Latin words and digits are
// put through both; the reference stores the lam-alef ligature followed by a
// U+FEFF filler, which is dropped before comparing, and leaves the one
// letter that never joins (hamza) as it is where this system writes its
// isolated presentation form, so that hamza is compared as U+FE80. Alef maksura and farsi
// yeh are left out: this system shapes them from a table of its own.
#include "screen/bidi.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lang_test_util.hpp"

using namespace lang_test;
namespace fs = std::filesystem;

namespace {

std::string utf8(const u16vec& units)
{
    std::string out;
    for (uint16_t c : units) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

TEST(ArabicShapeReference, AgreesWithFribidi)
{
    std::vector<uint16_t> letters;
    for (const auto& row : arabic_form_table.rows)
        if (row[0] != 0x0649 && row[0] != 0x06CC)
            letters.push_back(row[0]);
    ASSERT_EQ(letters.size(), 40u);

    std::mt19937 rng(20061214);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<u16vec> texts;
    for (int line = 0; line < 600; ++line) {
        u16vec t;
        const size_t words = 1 + pick(4);
        for (size_t w = 0; w < words; ++w) {
            if (w != 0)
                t.push_back(' ');
            const size_t kind = pick(10);
            const size_t len = 1 + pick(6);
            for (size_t k = 0; k < len; ++k) {
                if (kind == 0)
                    t.push_back(static_cast<uint16_t>('a' + pick(26)));
                else if (kind == 1)
                    t.push_back(static_cast<uint16_t>('0' + pick(10)));
                else if (pick(8) == 0)
                    t.push_back(0x0644);   // lam, for more lam-alef pairs
                else
                    t.push_back(letters[pick(letters.size())]);
            }
        }
        texts.push_back(t);
    }

    const fs::path dir = fs::path(TEST_BINARY_DIR) / "tests" / "screen_lang" / "fribidi_ref";
    fs::create_directories(dir);
    {
        std::ofstream in(dir / "in.txt", std::ios::binary);
        for (const u16vec& t : texts)
            in << utf8(t) << "\n";
    }
    const std::string cmd = "fribidi --rtl --nopad --nobreak " + (dir / "in.txt").string() + " > " +
                            (dir / "out.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "fribidi missing (Debian package libfribidi-bin)";

    std::ifstream out(dir / "out.txt", std::ios::binary);
    std::string line;
    size_t n = 0, agree = 0;
    while (std::getline(out, line) && n < texts.size()) {
        u16vec ref, filtered;
        ASSERT_TRUE(utf8_decode(line, ref));
        for (uint16_t c : ref) {
            if (c != 0xFEFF)
                filtered.push_back(c == 0x0621 ? 0xFE80 : c);
        }
        u16vec dst(1025, 0);
        const u16vec src = terminated(texts[n]);
        bidi_to_visual(dst.data(), 1024, src.data());
        const u16vec ours = until_terminator(dst.data());
        if (ours == filtered)
            ++agree;
        else if (n - agree < 10)
            ADD_FAILURE() << "text " << hex_string(texts[n]) << "\n ours " << hex_string(ours)
                          << "\n ref  " << hex_string(filtered);
        ++n;
    }
    EXPECT_EQ(n, texts.size());
    EXPECT_EQ(agree, n);
    fs::remove_all(dir);
}
