#include "core/wstr.hpp"

#include <glib.h>

size_t wstr_len(const uint16_t* s) {
  size_t n = 0;
  if (s)
    while (s[n] != 0) ++n;
  return n;
}

uint16_t* wstr_copy(uint16_t* dst, const uint16_t* src) {
  size_t i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst + i;
}

void wstr_append(uint16_t* dst, const uint16_t* src) { wstr_copy(dst + wstr_len(dst), src); }

uint16_t* wstr_copy_range(uint16_t* dst, const uint16_t* first, const uint16_t* end) {
  uint16_t* p = dst;
  for (const uint16_t* s = first; s < end; ++s) *p++ = *s;
  *p = 0;
  return p;
}

int wstr_compare(const uint16_t* a, const uint16_t* b) {
  for (size_t i = 0;; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    if (a[i] == 0) return 0;
  }
}

int wstr_ncompare(const uint16_t* a, const uint16_t* b, size_t count) {
  // Either string shorter than count units: the full comparison.
  for (size_t i = 0; i < count; ++i)
    if (a[i] == 0 || b[i] == 0) return wstr_compare(a, b);
  for (size_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return 0;
}

namespace {
// A letter is folded to its lower case when that stays within 16 bits.
int fold_letter(uint16_t u) {
  if (!g_unichar_isalpha(u)) return u;
  gunichar l = g_unichar_tolower(u);
  return l > 0xFFFF ? u : static_cast<int>(l);
}
}  // namespace

int wstr_compare_nocase(const uint16_t* a, const uint16_t* b) {
  size_t la = wstr_len(a), lb = wstr_len(b);
  size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) {
    int d = fold_letter(a[i]) - fold_letter(b[i]);
    if (d != 0) return d;
  }
  if (la == lb) return 0;
  size_t diff = la > lb ? la - lb : lb - la;
  int mag = diff > 0x7fffffffu ? 0x7fffffff : static_cast<int>(diff);
  return la > lb ? mag : -mag;
}

const uint16_t* wstr_find_unit(const uint16_t* s, uint16_t unit) {
  for (size_t i = 0; i < WSTR_LINE_MAX; ++i) {
    if (s[i] == unit) return s + i;
    if (s[i] == 0) return nullptr;
  }
  return nullptr;
}

const uint16_t* wstr_next_line(uint16_t* dst, const uint16_t* src) {
  if (!src || src[0] == 0) return nullptr;
  size_t i = 0;
  while (i < WSTR_LINE_MAX && src[i] != 0 && src[i] != 10) ++i;
  for (size_t k = 0; k < i; ++k) dst[k] = src[k];
  dst[i] = 0;
  if (i < WSTR_LINE_MAX && src[i] == 10) return src + i + 1;
  // The terminator, or the rest of a line longer than the limit: such a line
  // is cut at the limit and goes on as the next line, since copying it whole
  // would write past the caller's line buffer.
  return src + i;
}

const uint16_t* wstr_last_unit(const uint16_t* s, uint16_t unit) {
  const uint16_t* found = nullptr;
  for (size_t i = 0;; ++i) {
    if (s[i] == unit) found = s + i;
    if (s[i] == 0) return found;
  }
}

size_t wstr_count_unit(const uint16_t* s, uint16_t unit) {
  size_t n = 0;
  for (size_t i = 0; s[i] != 0; ++i)
    if (s[i] == unit) ++n;
  return n;
}
