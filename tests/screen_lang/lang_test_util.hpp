// Small helpers shared by the text-direction, line-break and UI text tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lang_test {

using u16vec = std::vector<uint16_t>;

inline u16vec units(std::u16string_view s)
{
    return u16vec(s.begin(), s.end());
}

// A terminated copy, for the engine's terminated-string interfaces.
inline u16vec terminated(const u16vec& v)
{
    u16vec t = v;
    t.push_back(0);
    return t;
}

inline u16vec until_terminator(const uint16_t* s)
{
    u16vec v;
    while (*s != 0)
        v.push_back(*s++);
    return v;
}

inline std::string hex_string(const u16vec& v)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (size_t k = 0; k < v.size(); ++k)
        out << (k ? " " : "") << v[k];
    return out.str();
}

// UTF-8 to UCS-2; returns false on a malformed sequence or a code above
// U+FFFF.
inline bool utf8_decode(const std::string& s, u16vec& out)
{
    out.clear();
    size_t k = 0;
    while (k < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[k]);
        unsigned code = 0;
        size_t extra = 0;
        if (b < 0x80) {
            code = b;
        } else if ((b & 0xE0) == 0xC0) {
            code = b & 0x1Fu;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            code = b & 0x0Fu;
            extra = 2;
        } else {
            return false;
        }
        if (k + extra >= s.size() && extra != 0)
            return false;
        for (size_t j = 1; j <= extra; ++j) {
            const unsigned char t = static_cast<unsigned char>(s[k + j]);
            if ((t & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (t & 0x3Fu);
        }
        out.push_back(static_cast<uint16_t>(code));
        k += extra + 1;
    }
    return true;
}

inline std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

inline std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The Unicode 3.1 properties the class lookups were generated from: for each
// code General_Category, Bidi_Class and Line_Break.
struct ucd31_t {
    std::vector<std::string> gc, bidi, lb;
    bool loaded = false;
};

inline const ucd31_t& ucd31()
{
    static ucd31_t data = [] {
        ucd31_t d;
        d.gc.assign(0x10000, "");
        d.bidi.assign(0x10000, "");
        d.lb.assign(0x10000, "");
        std::ifstream in(std::string(TEST_SOURCE_DIR) + "/tools/unicode/ucd31.txt");
        std::string line;
        size_t covered = 0;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            const auto f = split(line, ';');
            if (f.size() != 5)
                continue;
            const unsigned first = std::stoul(f[0], nullptr, 16);
            const unsigned last = std::stoul(f[1], nullptr, 16);
            for (unsigned c = first; c <= last && c < 0x10000; ++c) {
                d.gc[c] = f[2];
                d.bidi[c] = f[3];
                d.lb[c] = trim(f[4]);
                ++covered;
            }
        }
        d.loaded = covered == 0x10000;
        return d;
    }();
    return data;
}

// Texts drawn into fields of a fixed width, with that width in pixels: the
// soft-key labels (drawn 127 pixels before the field's end piece) of every
// screen, the five column headers of the timer list (each centred in its
// column), for every text that starts with "> " the status-bar title
// (clipped at 260 pixels), and on the setup pages the tab names (centred on
// a 100-pixel tab), the option titles (a 135-pixel field), the values of
// two-value choices (the second starts 135 pixels after the first, with its
// mark before it), value texts (a 220-pixel field) and list values (text at
// x 235 in a frame ending at x 410), and the entries of the browser's option
// menu (text from 8 pixels into a 130-pixel menu to 2 pixels before its end).
struct text_field_t {
    int id;
    int width;
};

inline std::vector<text_field_t> text_fields(const char* const* english)
{
    std::vector<text_field_t> fields;
    const int soft_keys[] = {1,  3,  4,  5,  6,  7,  46, 47, 48, 49,  50,  51,  52, 53,
                             54, 55, 72, 73, 74, 76, 77, 78, 80, 81,  85,  86,  87, 89,
                             90, 91, 93, 94, 95, 97, 98, 99, 131, 132, 133};
    for (int id : soft_keys)
        fields.push_back({id, 127});
    const text_field_t header[] = {{100, 40}, {101, 196}, {102, 87}, {103, 67}, {104, 90}};
    for (const text_field_t& h : header)
        fields.push_back(h);
    const int tabs[] = {157, 158, 159, 192, 193, 217, 218, 219, 261,
                        271, 272, 316, 317, 344, 345, 346, 384, 398};
    for (int id : tabs)
        fields.push_back({id, 100});
    const int option_titles[] = {
        160, 161, 164, 167, 170, 171, 172, 173, 184, 185, 194, 198, 199, 200, 203, 206, 207,
        208, 209, 212, 220, 221, 224, 227, 234, 235, 238, 242, 245, 248, 251, 254, 263, 264,
        265, 266, 273, 277, 286, 289, 290, 294, 298, 301, 318, 323, 327, 330, 331, 334, 337,
        347, 348, 349, 350, 355, 359, 362, 366, 369, 373, 376, 385, 388, 392, 399, 402, 409, 411};
    for (int id : option_titles)
        fields.push_back({id, 135});
    const int two_value_choices[] = {162, 165, 168, 186, 201, 204, 210, 222, 225, 299, 287,
                                     302, 328, 332, 335, 338, 360, 367, 374, 386, 400};
    for (int id : two_value_choices) {
        fields.push_back({id, 120});
        fields.push_back({id + 1, 120});
    }
    const int value_texts[] = {174, 175, 176, 177, 178, 179, 180, 181, 228, 229, 230, 231,
                               232, 233, 239, 240, 241, 243, 278, 279, 280, 281, 282, 283,
                               284, 285, 351, 352, 353, 354};
    for (int id : value_texts)
        fields.push_back({id, 220});
    const int list_values[] = {319, 320, 321, 322, 403, 404, 405, 406, 407, 408};
    for (int id : list_values)
        fields.push_back({id, 175});
    const int browser_menu[] = {56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 67, 69, 70};
    for (int id : browser_menu)
        fields.push_back({id, 120});
    for (int id = 0; id < 520; ++id) {
        if (english[id][0] == '>' && english[id][1] == ' ') {
            fields.push_back({id, 260});
            // The three soft keys of a setup page follow its title.
            if (id >= 153 && id <= 413)
                for (int k = 1; k <= 3; ++k)
                    fields.push_back({id + k, 127});
        }
    }
    return fields;
}

// Choices of three values drawn on one row from x 210, each starting 40
// pixels after the previous text: their widths together must stay within
// 190 pixels to end inside the 480-pixel screen. First ids of the three.
inline std::vector<int> three_value_choices()
{
    return {195, 274, 291, 295, 324, 389};
}

} // namespace lang_test
