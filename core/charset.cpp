#include "core/charset.hpp"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

const char* const charset_code_pages[CHARSET_CODE_PAGE_COUNT] = {
    "CP949", "CP932", "CP936", "CP950", "CP1252", "CP1251", "CP1255",
    "CP1256", "UTF-8", "UTF16LE", "UTF16BE", "UTF-32LE", "UTF-32BE",
};

const char* charset_code_page_name(int n) {
  if (n < 0 || n >= CHARSET_CODE_PAGE_COUNT) return nullptr;
  return charset_code_pages[n];
}

namespace {
constexpr int kAttempts = 5;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
}  // namespace

int charset_convert(const void* in, size_t in_len, const char* from, const char* to, void* out, size_t out_size,
                    size_t* consumed, size_t* written) {
  if (consumed) *consumed = 0;
  if (written) *written = 0;
  // Null arguments are refused before a converter is opened: iconv_open
  // crashes on a null set name and iconv aborts on a null output area, while
  // a null input with a length is taken by iconv for its reset call and
  // gives 0 with nothing converted (a failure reported as success). A missing
  // name gives -1, as a name that names no converter; a missing area with a
  // size gives EINVAL.
  if (!from || !to) return -1;
  if ((!in && in_len > 0) || (!out && out_size > 0)) return EINVAL;
  iconv_t cd = iconv_open(to, from);
  if (cd == kNoConverter) return -1;
  // iconv takes a non-const input pointer but only reads through it.
  char* ip = const_cast<char*>(static_cast<const char*>(in));
  size_t il = in_len;
  char* op = static_cast<char*>(out);
  size_t ol = out_size;
  int err = 0;
  if (in_len > 0 && iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) err = errno;
  // Some code pages (CP1255) hold a character back in case a combining mark
  // follows; flush it once the whole input went through.
  if (err == 0 && op && iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) err = errno;
  if (consumed) *consumed = in_len - il;
  if (written) *written = out_size - ol;
  iconv_close(cd);
  return err;
}

int charset_convert_retry(const void* in, size_t in_len, const char* from, const char* to, int filler, void* out,
                          size_t out_size, size_t* consumed, size_t* written) {
  // The filler goes into a private copy so that the caller's text survives:
  // callers pass names and labels they keep using (database names, read-only
  // tables), which a filler written in place would damage for good, or crash
  // on when the text lies in read-only memory.
  std::vector<unsigned char> copy;
  if (in && in_len > 0) {
    const auto* s = static_cast<const unsigned char*>(in);
    copy.assign(s, s + in_len);
  }
  const void* src = copy.empty() ? in : copy.data();
  int failed = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    size_t used = 0;
    int r = charset_convert(src, in_len, from, to, out, out_size, &used, written);
    if (consumed) *consumed = used;
    if (r == 0 || r == E2BIG) break;
    ++failed;
    if (used < copy.size()) {
      copy[used] = static_cast<unsigned char>(filler);
      if (used + 1 < copy.size()) copy[used + 1] = static_cast<unsigned char>(filler);
    }
  }
  return failed;
}

char* charset_convert_g(const char* in, gssize len, const char* from, const char* to, gsize* written) {
  if (written) *written = 0;
  if (!in || !from || !to) return nullptr;
  gsize out_len = 0;
  GError* error = nullptr;
  char* r = g_convert(in, len, to, from, nullptr, &out_len, &error);
  if (error) g_error_free(error);
  if (r && written) *written = out_len;
  return r;
}

char* charset_convert_g_retry(const char* in, gssize len, const char* from, const char* to, int filler,
                              gsize* written) {
  if (written) *written = 0;
  size_t n = 0;
  if (in) n = len < 0 ? std::strlen(in) : static_cast<size_t>(len);
  std::vector<char> copy(in, in + n);
  for (int attempt = 0; attempt < kAttempts && in && from && to; ++attempt) {
    gsize used = 0, out_len = 0;
    GError* error = nullptr;
    const char* src = n > 0 ? copy.data() : "";
    char* r = g_convert(src, static_cast<gssize>(n), to, from, &used, &out_len, &error);
    if (error) g_error_free(error);
    // With the bytes-read count given, g_convert drops a character cut off at the
    // end of the input without an error; that counts as a failure here as well.
    if (r && used == n) {
      if (written) *written = out_len;
      return r;
    }
    g_free(r);
    if (used < n) {
      copy[used] = static_cast<char>(filler);
      if (used + 1 < n) copy[used + 1] = static_cast<char>(filler);
    }
  }
  return charset_convert_g("???", 3, "UTF-8", "UCS-2LE", written);
}
