#include "media/media_charset.hpp"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {
const char* const kCodePages[] = {"CP949",  "CP932",   "CP936",   "CP950",    "CP1252",   "CP1251",  "CP1255",
                                  "CP1256", "UTF-8",   "UTF16LE", "UTF16BE",  "UTF-32LE", "UTF-32BE"};
constexpr int kCodePageCount = sizeof(kCodePages) / sizeof(kCodePages[0]);
static_assert(kCodePageCount == 13, "thirteen code pages");
}  // namespace

const char* media_code_page_name(int code_page) {
  if (code_page < 0 || code_page >= kCodePageCount) return nullptr;
  return kCodePages[code_page];
}

int media_charset_convert_retry(const void* in, size_t len, const char* from, const char* to, void* out,
                                size_t out_size, size_t* written, char filler) {
  if (written) *written = 0;
  if (!from || !to || !out) return -1;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  std::vector<char> src(static_cast<const char*>(in), static_cast<const char*>(in) + (in ? len : 0));
  int result = 0;
  for (int attempt = 0; attempt <= 5; ++attempt) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = src.data();
    size_t il = src.size();
    char* op = static_cast<char*>(out);
    size_t ol = out_size;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    int err = (r == static_cast<size_t>(-1)) ? errno : 0;
    // Stateful code pages (CP1255) hold the last character back until the flush.
    if (err == 0 && iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) err = errno;
    if (written) *written = out_size - ol;
    if (err == 0 || err == E2BIG) {
      result = 0;
      break;
    }
    result = err;
    // EILSEQ or EINVAL (a sequence cut short): replace the byte and the one after it.
    size_t at = static_cast<size_t>(ip - src.data());
    if (at >= src.size() || attempt == 5) break;
    src[at] = filler;
    if (at + 1 < src.size()) src[at + 1] = filler;
  }
  iconv_close(cd);
  return result;
}

size_t media_to_ucs2(const void* in, size_t len, const char* from, uint16_t* field, size_t field_units) {
  if (field_units == 0) return 0;
  std::memset(field, 0, field_units * 2);
  if (!in || len == 0) return 0;
  unsigned char buf[1024];
  size_t cap = (field_units - 1) * 2;
  if (cap > sizeof(buf)) cap = sizeof(buf);
  size_t got = 0;
  if (media_charset_convert_retry(in, len, from, "UCS-2LE", buf, cap, &got, '?') == -1) return 0;
  size_t units = got / 2;
  for (size_t i = 0; i < units; ++i) field[i] = static_cast<uint16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
  // A text ends at its first 0 unit.
  return media_ucs2_len(field, field_units);
}

size_t media_ucs2_len(const uint16_t* text, size_t max_units) {
  size_t n = 0;
  while (n < max_units && text[n] != 0) ++n;
  return n;
}

void media_ucs2_unknown(uint16_t* field) {
  static const char kUnknown[] = "Unknown";
  for (size_t i = 0; i < sizeof(kUnknown); ++i) field[i] = static_cast<uint16_t>(kUnknown[i]);
}

bool media_ucs2_blank(const uint16_t* text, size_t max_units) {
  for (size_t i = 0; i < max_units && text[i] != 0; ++i)
    if (text[i] > 0x20) return false;
  return true;
}
