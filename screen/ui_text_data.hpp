// The built-in UI text tables, one per interface language, and the
// language-independent table.
//
// Note for the screen toolkit (ui_text lookup): these tables are built by the
// library target `ui_text_data` (tools/ui_text/CMakeLists.txt) from the files
// assets/lang/<language>.txt and assets/lang/common.txt; link `ui_text_data`
// and include this header. Each table is an array of pointers to
// 0-terminated UTF-8 strings in constant data, no pointer is null; entry 0 of
// every language table is "UTF-8" (the name of its encoding, for
// charset_convert to UCS-2LE) and entry 519 is "END". Ids the tables leave
// unused are empty strings. The Hebrew table and the Hebrew language name are
// already in display order.
#pragma once

#include <cstddef>

inline constexpr int ui_text_count = 520;         // ids 0 .. 519 of a language table
inline constexpr int ui_text_common_first = 10000; // id of ui_text_common[0]
inline constexpr int ui_text_common_count = 33;    // ids 10000 .. 10032
inline constexpr int ui_text_language_count = 11;

extern const char* const kvgui_text_english[ui_text_count];
extern const char* const kvgui_text_korean[ui_text_count];
extern const char* const kvgui_text_chinese_simplified[ui_text_count];
extern const char* const kvgui_text_chinese_traditional[ui_text_count];
extern const char* const kvgui_text_japanese[ui_text_count];
extern const char* const kvgui_text_french[ui_text_count];
extern const char* const kvgui_text_german[ui_text_count];
extern const char* const kvgui_text_russian[ui_text_count];
extern const char* const kvgui_text_spanish[ui_text_count];
extern const char* const kvgui_text_dutch[ui_text_count];
extern const char* const kvgui_text_hebrew[ui_text_count];

// The eleven tables in the order of the interface language setting
// (0 English .. 10 Hebrew).
extern const char* const* const ui_text_language_tables[ui_text_language_count];

// Language-independent texts, entry = id - 10000.
extern const char* const ui_text_common[ui_text_common_count];
