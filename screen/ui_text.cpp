#include "screen/ui_text.hpp"

#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/charset.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "screen/bidi.hpp"
#include "screen/ui_text_data.hpp"

ui_text_table_t ui_text_current = kvgui_text_english;

namespace {
thread_local int8_t t_hold = 0;
}  // namespace

int ui_text(ui_text_table_t table, int id, int entry, ucs2_t* out) {
  const char* s;
  if (id > 9999) s = ui_text_common[id + entry - ui_text_common_first];
  else s = table[id + entry];
  // Entry 0 of the table names its encoding; the terminator is converted
  // along. UCS-2LE is the host's unit order.
  size_t written = 0;
  int r = charset_convert(s, std::strlen(s) + 1, table[0], "UCS-2LE", out, UI_TEXT_OUT_UNITS * sizeof(ucs2_t),
                          nullptr, &written);
  // A conversion that stopped part-way left no terminator behind what it
  // wrote: end the text there, so that callers never read past it.
  if (r != 0) out[std::min(written / sizeof(ucs2_t), size_t(UI_TEXT_OUT_UNITS - 1))] = 0;
  return r;
}

void ui_text_select(int language) {
  if (language < 0 || language >= ui_text_language_count) {
    ui_text_current = kvgui_text_english;
    env_set(ENV_LANGUAGE, 0);
    return;
  }
  ui_text_current = ui_text_language_tables[language];
}

const char* ucs2_from_ascii(const char* src, int n, ucs2_t* dst) {
  for (int i = 0; i < n; ++i) dst[i] = uint8_t(src[i]);
  dst[n > 0 ? n : 0] = 0;
  return src;
}

int filedb_display_path(int node_id, ucs2_t* out) {
  out[0] = 0;
  const filedb_node_t* node = filedb_node(unsigned(node_id));
  if (!node || !node->name) return 0;
  const ucs2_t* name = node->name;
  static ucs2_t visual[1025];
  const int cp = env_get(ENV_CODE_PAGE);
  if ((cp == 6 || cp == 7) && bidi_to_visual(visual, 1024, name) != 0) name = visual;
  size_t n = 0;
  if (node->parent) {
    int len = filedb_path_ucs2(node->parent, out);
    n = len > 0 ? size_t(len) : 0;
    out[n] = 0;
    if (n == 0 || out[n - 1] != '/') out[n++] = '/';
  }
  // The whole path fits the caller's FILEDB_PATH_UNITS units.
  for (size_t i = 0; name[i] && n + 1 < FILEDB_PATH_UNITS; ++i) out[n++] = name[i];
  out[n] = 0;
  return 0;
}

int text_centre_x(const ucs2_t* text, int x, int width) {
  int v = x + (width - font_text_width(text)) / 2;
  return v < 0 ? 0 : v;
}

void format_thousands(char* buffer, long long value) {
  char digits[32];
  int len = std::snprintf(digits, sizeof digits, "%lld", value);
  int g = len % 3 == 0 ? 3 : len % 3;
  int out = 0;
  for (int i = 0; i < len && i < 100; ++i) {
    buffer[out++] = digits[i];
    if (--g == 0) {
      buffer[out++] = ',';
      g = 3;
    }
  }
  // The last written character is the comma after the last group.
  buffer[out > 0 ? out - 1 : 0] = 0;
}

int ui_unlock() {
  if (t_hold != 1) return 0;
  gdk_threads_leave();
  t_hold = 0;
  return 1;
}

int ui_lock() {
  ui_unlock();
  gdk_threads_enter();
  t_hold = 1;
  return 1;
}

int ui_lock_held() { return t_hold; }

#if defined(PLAYER_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace {
struct locked_timeout {
  GSourceFunc fn;
  gpointer data;
};

// The record (and whatever its maker wrote before) goes between the thread
// that adds the timeout, the thread that runs the loop and the one that
// removes it through GLib's own lock of the loop's context, which the race
// detector does not see into (GLib is not built with it): it is told.
void record_handed_on(locked_timeout* t) {
#if defined(PLAYER_TSAN)
  __tsan_release(t);
#else
  (void)t;
#endif
}

void record_taken(locked_timeout* t) {
#if defined(PLAYER_TSAN)
  __tsan_acquire(t);
#else
  (void)t;
#endif
}

gboolean locked_timeout_fire(gpointer p) {
  auto* t = static_cast<locked_timeout*>(p);
  record_taken(t);
  const GSourceFunc fn = t->fn;
  const gpointer data = t->data;
  record_handed_on(t);
  ui_lock_section lock;
  // Removed by the lock's holder while this waited for it: it does not fire.
  GSource* self = g_main_current_source();
  if (self && g_source_is_destroyed(self)) return G_SOURCE_REMOVE;
  return fn(data);
}

void locked_timeout_free(gpointer p) {
  auto* t = static_cast<locked_timeout*>(p);
  record_taken(t);
  delete t;
}
}  // namespace

guint ui_timeout_add(guint ms, GSourceFunc fn, gpointer data, gint priority) {
  auto* t = new locked_timeout{fn, data};
  record_handed_on(t);
  return g_timeout_add_full(priority, ms, locked_timeout_fire, t, locked_timeout_free);
}

int ui_lock_needed() { return !t_hold && !g_main_context_is_owner(g_main_context_default()); }

namespace {

constexpr int kLangEntries = 381;
constexpr int kLangSizeValue = 4;

// Table entries in CP949, the dump's encoding, through one converter for the
// whole dump (opening one is dear: it loads the character set's tables). A
// character CP949 lacks becomes "?"; a text that does not convert at all is
// kept as it is.
class cp949_dump_t {
 public:
  // `table_encoding`: the table's entry 0, the encoding of its texts.
  explicit cp949_dump_t(const char* table_encoding)
      : cd_(g_iconv_open("CP949", table_encoding)), utf8_(g_ascii_strcasecmp(table_encoding, "UTF-8") == 0) {}
  ~cp949_dump_t() {
    if (open()) g_iconv_close(cd_);
  }
  cp949_dump_t(const cp949_dump_t&) = delete;
  cp949_dump_t& operator=(const cp949_dump_t&) = delete;

  std::string convert(const char* text) {
    if (!open() || (utf8_ && !g_utf8_validate(text, -1, nullptr))) return text;
    std::string out;
    char buf[256];
    gchar* in = const_cast<gchar*>(text);
    gsize in_left = std::strlen(text);
    while (in_left > 0) {
      gchar* to = buf;
      gsize to_left = sizeof buf;
      const gsize r = g_iconv(cd_, &in, &in_left, &to, &to_left);
      out.append(buf, sizeof buf - to_left);
      if (r != static_cast<gsize>(-1) || errno == E2BIG) continue;
      if (errno != EILSEQ || !utf8_) {  // a broken text: as it is
        g_iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return text;
      }
      // a character without a CP949 code
      out += '?';
      const gsize skip = std::min<gsize>(in_left, static_cast<gsize>(g_utf8_skip[static_cast<guchar>(*in)]));
      in += skip;
      in_left -= skip;
    }
    g_iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return out;
  }

 private:
  bool open() const { return cd_ != reinterpret_cast<GIConv>(-1); }
  GIConv cd_;
  bool utf8_;
};

}  // namespace

void ui_text_dump_tables(long which) {
  static const char* const kSizeNames[] = {"english", "korean", "japanese", "chinese_simplified",
                                           "chinese_traditional", "french", "german", "spanish", "russian"};
  for (const char* name : kSizeNames) std::printf("size of cpgui_text_%s: %d \n", name, kLangSizeValue);
  if (which < 1 || which > 8) return;
  static const char* const* const kTables[] = {kvgui_text_korean, kvgui_text_japanese, kvgui_text_chinese_simplified,
                                               kvgui_text_chinese_traditional, kvgui_text_french,
                                               kvgui_text_german, kvgui_text_spanish, kvgui_text_russian};
  const char* const* other = kTables[which - 1];
  cp949_dump_t eng(kvgui_text_english[0]), oth(other[0]);
  for (int i = 1; i <= kLangEntries; ++i) {
    std::printf("\n");
    std::printf("eng[i]: [%s] \n", eng.convert(kvgui_text_english[i]).c_str());
    std::printf("oth[i]: [%s] \n", oth.convert(other[i]).c_str());
  }
  std::fflush(stdout);
}
