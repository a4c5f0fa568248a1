/*
 * Packs and unpacks result words, and adds two small time helpers. Bit 31 marks a word as filled,
 * which makes it negative as a signed 32-bit number; below it lie severity (bit 30), class (28),
 * module (22), sub-module (16) and code (0).
 */
#include "core/result.hpp"

#include <cerrno>
#include <sys/select.h>

namespace {

constexpr uint32_t kPresent = 0x80000000u;

// Clears the field before setting it and cuts the value to the mask, so neighbouring fields stay
// untouched.
uint32_t put(uint32_t w, uint32_t value, int shift, uint32_t mask) {
  return (w & ~(mask << shift)) | ((value & mask) << shift);
}

}  // namespace

void result_make(result_code_t* word, int severity, int cls, int module, int submodule, int code) {
  if (!word) return;
  uint32_t w = static_cast<uint32_t>(*word);
  bool wrote = false;
  // Severity 1 or 2 is stored as 0 or 1. Severity 2, class 3, module 1, sub-module 4 and code 5
  // give 0xF0440005.
  if (severity == 1 || severity == 2) {
    w = put(w, static_cast<uint32_t>(severity - 1), 30, 1);
    wrote = true;
  }
  if (cls >= 1 && cls <= 3) {
    w = put(w, static_cast<uint32_t>(cls), 28, 3);
    wrote = true;
  }
  if (module >= 1 && module <= 63) {
    w = put(w, static_cast<uint32_t>(module), 22, 63);
    wrote = true;
  }
  if (submodule != 0 && module <= 63) {
    w = put(w, static_cast<uint32_t>(submodule), 16, 63);
    wrote = true;
  }
  if (code != 0) {
    w = put(w, static_cast<uint32_t>(code), 0, 0xFFFF);
    wrote = true;
  }
  // If no field was accepted, the word keeps its old value and is not marked.
  if (wrote) w |= kPresent;
  *word = static_cast<result_code_t>(w);
}

result_code_t result_new(int severity, int cls, int module, int submodule, int code) {
  // Stays 1, a positive word, when no field is accepted.
  result_code_t w = 1;
  result_make(&w, severity, cls, module, submodule, code);
  return w;
}

void result_set_field(result_code_t* word, int value, int field) {
  if (!word) return;
  uint32_t w = static_cast<uint32_t>(*word);
  uint32_t v = static_cast<uint32_t>(value);
  switch (field) {
    case RESULT_FIELD_SEVERITY: w = put(w, v - 1, 30, 1); break;
    case RESULT_FIELD_CLASS: w = put(w, v, 28, 3); break;
    case RESULT_FIELD_MODULE: w = put(w, v, 22, 63); break;
    case RESULT_FIELD_SUBMODULE: w = put(w, v, 16, 63); break;
    case RESULT_FIELD_CODE: w = put(w, v, 0, 0xFFFF); break;
    // An unknown field replaces the whole word, without the mark.
    default: *word = value; return;
  }
  *word = static_cast<result_code_t>(w | kPresent);
}

int result_field(result_code_t word, int field) {
  uint32_t w = static_cast<uint32_t>(word);
  switch (field) {
    case RESULT_FIELD_SEVERITY: return (w & 0x40000000u) ? 2 : 1;
    case RESULT_FIELD_CLASS: return static_cast<int>((w >> 28) & 3);
    case RESULT_FIELD_MODULE: return static_cast<int>((w >> 22) & 63);
    case RESULT_FIELD_SUBMODULE: return static_cast<int>((w >> 16) & 63);
    case RESULT_FIELD_CODE: return static_cast<int>(w & 0xFFFF);
    default: return word;
  }
}

int sleep_sec_usec(long seconds, long microseconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = microseconds % 1000000L;
  // select without descriptors only waits. A signal can end it early, and then errno is returned
  // instead of 1.
  if (select(0, nullptr, nullptr, nullptr, &tv) < 0) return errno;
  return 1;
}

time_t fields_to_time(struct tm fields) {
  // Rounds down to the minute: 12:34:56 becomes 12:34:00. fields is a copy, so the caller's record
  // stays unchanged when mktime normalises it.
  fields.tm_sec = 0;
  return mktime(&fields);
}
