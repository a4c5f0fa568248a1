// Conversion between character sets (iconv, and GLib's g_convert), the table of
// code-page names, and the retry rule that replaces bytes that do not convert.
#pragma once
#include <cstddef>
#include <glib.h>

// The code-page names by number: 0..7 the choices of the code-page setting,
// 8..12 the Unicode encodings the text viewer detects.
inline constexpr int CHARSET_CODE_PAGE_COUNT = 13;
extern const char* const charset_code_pages[CHARSET_CODE_PAGE_COUNT];
// The name of code page number n; null outside 0..12.
const char* charset_code_page_name(int n);

// The filler byte the callers of the retry conversions pass: '?'.
inline constexpr int CHARSET_FILLER = 63;

// Converts in_len bytes from one set to another into out (out_size bytes) in one
// pass. consumed / written (optional) receive the input bytes consumed and the
// output bytes produced. Returns 0, the error number of the conversion (E2BIG
// output full, EILSEQ invalid sequence, EINVAL incomplete sequence), or -1 when
// the converter cannot be opened. The output is not terminated here: pass the
// input's terminator in in_len to have it converted along.
int charset_convert(const void* in, size_t in_len, const char* from, const char* to, void* out, size_t out_size,
                    size_t* consumed, size_t* written);

// charset_convert with the retry rule: when an attempt fails at input byte p,
// that byte and the next are replaced by the filler and the conversion starts
// again, at most five attempts in all; a full output counts as success. The
// replacing is done on a private copy: the caller's input is never changed.
// Returns 0 when no attempt failed, else the number of failed attempts (5: none
// succeeded and out holds the last partial result). The outs receive the counts
// of the last attempt.
int charset_convert_retry(const void* in, size_t in_len, const char* from, const char* to, int filler, void* out,
                          size_t out_size, size_t* consumed, size_t* written);

// One g_convert call (len < 0: in is 0-terminated). Returns a new string the
// caller frees with g_free, or null; written (optional) receives its bytes.
char* charset_convert_g(const char* in, gssize len, const char* from, const char* to, gsize* written);

// The retry rule on g_convert (on a private copy of the input). An input that
// ends inside a character also counts as a failed attempt. When all five attempts
// fail, returns the conversion of "???" from "UTF-8" to "UCS-2LE". Never null
// unless that conversion fails too.
char* charset_convert_g_retry(const char* in, gssize len, const char* from, const char* to, int filler,
                              gsize* written);
