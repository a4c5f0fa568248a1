// Builds the UI text tables from the language files in assets/lang.
//
//   ui_text_gen <language folder> <output .cpp>
//
// A language file is UTF-8, one entry a line: the decimal id, a tab, the
// text with the escapes \n (line feed), \t (tab) and \\ (backslash). Lines
// that are empty or start with '#' are skipped; ids a file leaves out are
// empty texts. Language tables hold ids 0..519 (0 must be "UTF-8", 519
// "END"), common.txt ids 10000..10032. Texts must stay in the Basic
// Multilingual Plane, since the screen draws UCS-2.
//
// The Hebrew table is written in logical order (he.logical.txt) and stored
// in display order, as are the right-to-left texts of common.txt: the
// generator puts them through the same reordering the screen uses for file
// names.
#include "screen/bidi.hpp"
#include "tools/lib/out_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int table_size = 520;
constexpr int common_first = 10000;
constexpr int common_count = 33;

struct language_t {
    const char* file;
    const char* table;
    bool display_order;   // store the texts reordered for display
};

// In the order of the interface language setting.
constexpr language_t languages[] = {
    {"en.txt", "kvgui_text_english", false},
    {"ko.txt", "kvgui_text_korean", false},
    {"zh_CN.txt", "kvgui_text_chinese_simplified", false},
    {"zh_TW.txt", "kvgui_text_chinese_traditional", false},
    {"ja.txt", "kvgui_text_japanese", false},
    {"fr.txt", "kvgui_text_french", false},
    {"de.txt", "kvgui_text_german", false},
    {"ru.txt", "kvgui_text_russian", false},
    {"es.txt", "kvgui_text_spanish", false},
    {"nl.txt", "kvgui_text_dutch", false},
    {"he.logical.txt", "kvgui_text_hebrew", true},
};

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    std::fprintf(stderr, "ui_text_gen: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

// UTF-8 to UCS-2; false on a malformed sequence or a code above U+FFFF.
bool utf8_to_ucs2(const std::string& s, std::vector<uint16_t>& out)
{
    out.clear();
    for (size_t k = 0; k < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[k]);
        unsigned code;
        size_t extra;
        if (b < 0x80) {
            code = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            code = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            code = b & 0x0F;
            extra = 2;
        } else {
            return false;
        }
        if (k + extra >= s.size())
            return false;
        for (size_t j = 1; j <= extra; ++j) {
            const unsigned char t = static_cast<unsigned char>(s[k + j]);
            if ((t & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (t & 0x3F);
        }
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        out.push_back(static_cast<uint16_t>(code));
        k += extra + 1;
    }
    return true;
}

std::string ucs2_to_utf8(const uint16_t* s)
{
    std::string out;
    for (; *s != 0; ++s) {
        const unsigned c = *s;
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

bool has_right_to_left(const std::vector<uint16_t>& units)
{
    for (uint16_t u : units) {
        const bidi_class_t c = bidi_class_of(u);
        if (c == BIDI_R || c == BIDI_AL)
            return true;
    }
    return false;
}

std::string display_order(const std::string& text, const std::string& where)
{
    std::vector<uint16_t> units;
    if (!utf8_to_ucs2(text, units))
        fail(where, "not UTF-8 of the Basic Multilingual Plane");
    if (units.empty())
        return text;
    if (units.size() >= static_cast<size_t>(bidi_max_units))
        fail(where, "text too long to reorder");
    units.push_back(0);
    std::vector<uint16_t> out(bidi_max_units + 1);
    const uint16_t n = bidi_to_visual(out.data(), bidi_max_units, units.data());
    if (n != units.size() - 1)
        fail(where, "reordering changed the length");
    return ucs2_to_utf8(out.data());
}

std::string unescape(const std::string& s, const std::string& where)
{
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] != '\\') {
            if (s[k] == '\t' || s[k] == '\r')
                fail(where, "raw tab or carriage return in a text (write \\t)");
            out += s[k];
            continue;
        }
        if (++k == s.size())
            fail(where, "backslash at the end of the line");
        switch (s[k]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: fail(where, std::string("unknown escape \\") + s[k]);
        }
    }
    return out;
}

std::map<int, std::string> read_entries(const std::string& path, int first, int count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path, "cannot open");
    std::map<int, std::string> entries;
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        const std::string where = path + ":" + std::to_string(line_no);
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            fail(where, "expected <id><tab><text>");
        int id = 0;
        for (size_t k = 0; k < tab; ++k) {
            if (line[k] < '0' || line[k] > '9' || k > 6)
                fail(where, "bad id");
            id = id * 10 + (line[k] - '0');
        }
        if (id < first || id >= first + count)
            fail(where, "id " + std::to_string(id) + " out of range");
        if (entries.count(id) != 0)
            fail(where, "id " + std::to_string(id) + " given twice");
        std::string text = unescape(line.substr(tab + 1), where);
        std::vector<uint16_t> units;
        if (!utf8_to_ucs2(text, units))
            fail(where, "not UTF-8 of the Basic Multilingual Plane");
        if (units.size() > 255)
            fail(where, "text longer than 255 units");
        entries[id] = std::move(text);
    }
    return entries;
}

// A C++ string literal; bytes outside printable ASCII as octal escapes.
std::string literal(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

void write_table(std::ostream& out, const char* name, const std::vector<std::string>& texts,
                 const char* size)
{
    out << "const char* const " << name << "[" << size << "] = {\n";
    for (size_t k = 0; k < texts.size(); ++k)
        out << "    /* " << k << " */ " << literal(texts[k]) << ",\n";
    out << "};\n\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ui_text_gen <language folder> <output .cpp>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::ostringstream out;
    out << "// Generated by tools/ui_text/ui_text_gen from assets/lang; do not edit.\n"
        << "#include \"screen/ui_text_data.hpp\"\n\n";

    for (const language_t& lang : languages) {
        const std::string path = folder + "/" + lang.file;
        const auto entries = read_entries(path, 0, table_size);
        std::vector<std::string> texts(table_size);
        for (const auto& [id, text] : entries) {
            const std::string where = path + ": id " + std::to_string(id);
            texts[id] = lang.display_order ? display_order(text, where) : text;
        }
        if (texts[0] != "UTF-8")
            fail(path, "entry 0 must be \"UTF-8\"");
        if (texts[table_size - 1] != "END")
            fail(path, "entry 519 must be \"END\"");
        write_table(out, lang.table, texts, "ui_text_count");
    }

    const std::string common_path = folder + "/common.txt";
    const auto common = read_entries(common_path, common_first, common_count);
    std::vector<std::string> common_texts(common_count);
    for (const auto& [id, text] : common) {
        std::vector<uint16_t> units;
        utf8_to_ucs2(text, units);
        const std::string where = common_path + ": id " + std::to_string(id);
        common_texts[id - common_first] = has_right_to_left(units) ? display_order(text, where) : text;
    }
    write_table(out, "ui_text_common", common_texts, "ui_text_common_count");

    out << "const char* const* const ui_text_language_tables[ui_text_language_count] = {\n";
    for (const language_t& lang : languages)
        out << "    " << lang.table << ",\n";
    out << "};\n";

    tool_output::out_file file("ui_text_gen", argv[2]);
    if (!file.open()) return 1;
    const std::string text = out.str();
    file.write(text.data(), text.size());
    return file.commit() ? 0 : 1;
}
