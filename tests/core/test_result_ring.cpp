/*
 * Exercises the packed result word, the sleep and time helpers, and the two ring buffers, with no
 * fixture or state shared between tests. The ring tests push entries and read them back by
 * position, where position 0 lies at head and later positions follow it, wrapping at the capacity.
 * They also check head and count directly, since those two decide which place the next push
 * writes.
 */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>

#include "core/result.hpp"
#include "core/ring.hpp"

TEST(ResultWord, MakeWritesOnlyFieldsInRange) {
  struct Case {
    int sev, cls, mod, sub, code;
    int want_sev, want_cls, want_mod, want_sub, want_code;
    bool present;
  } cases[] = {
      // Severity 0 is out of range: its bit stays clear; sub-module 2 and code 7 land.
      {0, 2, 0, 2, 7, 1, 2, 0, 2, 7, true},
      // Everything out of range: the word stays 1.
      {0, 0, 64, 0, 0, 1, 0, 0, 0, 1, false},
      // Code 0 with a valid class keeps the old code bits (1) and sets the present bit.
      {0, 3, 0, 0, 0, 1, 3, 0, 0, 1, true},
      {2, 3, 14, 0, 11, 2, 3, 14, 0, 11, true},
      {1, 3, 13, 4, 0x12345, 1, 3, 13, 4, 0x2345, true},
  };
  for (const auto& c : cases) {
    // The start value 1 leaves 1 in the code bits, so a code that was refused reads back as 1 and
    // not as 0. Severity also reads 1 while its bit is clear.
    result_code_t w = 1;
    result_make(&w, c.sev, c.cls, c.mod, c.sub, c.code);
    // The present bit is the sign bit, so a filled word is negative.
    EXPECT_EQ(w < 0, c.present);
    EXPECT_EQ(result_field(w, RESULT_FIELD_SEVERITY), c.want_sev);
    EXPECT_EQ(result_field(w, RESULT_FIELD_CLASS), c.want_cls);
    EXPECT_EQ(result_field(w, RESULT_FIELD_MODULE), c.want_mod);
    EXPECT_EQ(result_field(w, RESULT_FIELD_SUBMODULE), c.want_sub);
    // A code too wide for its field keeps only the low bits: 0x12345 reads back as 0x2345.
    EXPECT_EQ(result_field(w, RESULT_FIELD_CODE), c.want_code);
  }
}

TEST(ResultWord, SetFieldAndWholeWord) {
  result_code_t w = 1;
  result_set_field(&w, 35, RESULT_FIELD_CODE);
  result_set_field(&w, 2, RESULT_FIELD_SEVERITY);
  EXPECT_LT(w, 0);
  EXPECT_EQ(result_field(w, RESULT_FIELD_CODE), 35);
  EXPECT_EQ(result_field(w, RESULT_FIELD_SEVERITY), 2);
  // Selector 9 names no single field, so 77 replaces the whole word, present bit included; reading
  // with selector 0 returns the whole word too.
  result_set_field(&w, 77, 9);
  EXPECT_EQ(w, 77);
  EXPECT_EQ(result_field(w, 0), 77);
}

TEST(Sleep, MicrosecondsAreTakenModuloOneSecond) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sleep_sec_usec(0, 1500000), 1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // 1500000 microseconds leave 500000 after the modulo. The lower bound allows some timer slack,
  // and the upper one stays below the 1500 ms that an unreduced wait would take.
  EXPECT_GE(ms, 450);
  EXPECT_LT(ms, 1400);
}

TEST(Sleep, AWaitThatCannotStartReturnsItsErrorNumber) {
  // The error number itself is the return value, not -1 with errno set.
  EXPECT_EQ(sleep_sec_usec(-1, 0), EINVAL);
  EXPECT_EQ(sleep_sec_usec(0, -5), EINVAL);
}

TEST(FieldsToTime, SecondsAreDropped) {
  struct tm a {};
  a.tm_year = 106;
  a.tm_mon = 0;
  a.tm_mday = 1;
  a.tm_hour = 10;
  a.tm_min = 5;
  a.tm_sec = 42;
  a.tm_isdst = -1;
  struct tm b = a;
  b.tm_sec = 0;
  // mktime may normalise its argument, so it works on the copy; 10:05:42 must give the time of
  // 10:05:00.
  EXPECT_EQ(fields_to_time(a), mktime(&b));
}

TEST(IntRing, FullRingOverwritesOldestAndWraps) {
  int32_t store[10];
  intring_t r;
  intring_attach(&r, 10, store);
  for (int i = 0; i < 10; ++i) intring_push_back(&r, i);
  // Position 0 is now place 9, so the next push overwrites that place and head moves on to (9 + 1)
  // % 10 = 0. The new entry is then position 9, again at place 9.
  r.head = 9;  // as a ring loaded with head 9
  intring_push_back(&r, 100);
  EXPECT_EQ(store[9], 100);
  EXPECT_EQ(r.head, 0u);
  EXPECT_EQ(r.count, 10u);
  EXPECT_EQ(intring_get(&r, 9), 100);
}

TEST(IntRing, PushFrontRemoveAndCapacityOne) {
  intring_t* r = intring_new(5);
  // On an empty ring head steps back from 0 to the last place, 4.
  intring_push_front(r, 7);
  EXPECT_EQ(r->head, 4u);
  EXPECT_EQ(r->data[4], 7);
  intring_push_back(r, 8);  // wraps to place 0
  intring_push_back(r, 9);
  EXPECT_EQ(r->data[0], 8);
  intring_remove(r, 0);
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(intring_get(r, 0), 8);
  EXPECT_EQ(intring_get(r, 1), 9);
  intring_remove(r, 1);  // the last position only shrinks the count
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(intring_get(r, 0), 8);
  intring_free(r);
  intring_free(nullptr);

  int32_t one;
  intring_t r1;
  intring_attach(&r1, 1, &one);
  intring_push_back(&r1, 5);
  // With one place the oldest entry is also the newest: 6 replaces 5, and head wraps to (0 + 1) %
  // 1 = 0.
  intring_push_back(&r1, 6);
  EXPECT_EQ(r1.count, 1u);
  EXPECT_EQ(r1.head, 0u);
  EXPECT_EQ(intring_get(&r1, 0), 6);
  // A full ring pushed at the front loses its newest entry.
  intring_t* f = intring_new(3);
  for (int i = 1; i <= 3; ++i) intring_push_back(f, i);
  intring_push_front(f, 0);
  EXPECT_EQ(intring_get(f, 0), 0);
  EXPECT_EQ(intring_get(f, 1), 1);
  EXPECT_EQ(intring_get(f, 2), 2);
  intring_free(f);
}

TEST(RecRing, TextsNullAndCut) {
  char store[3][8];
  recring_t r;
  recring_init(&r, 3, 8, store);
  // Filled after the init, so the zeros checked below can only come from the push.
  std::memset(store, 'x', sizeof store);
  recring_push_text(&r, "one");
  // A null text still takes a record, and all 8 bytes of it are cleared.
  uint8_t* z = recring_push_text(&r, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], 0);
  recring_push_text(&r, "much too long");
  // A record of 8 bytes holds 7 characters and the terminator.
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(&r, 2)), "much to");
  recring_push_text(&r, "four");  // overwrites "one"
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(&r, 0)), "");
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(&r, 2)), "four");
  recring_remove(&r, 0);
  EXPECT_EQ(r.count, 2u);
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(&r, 0)), "much to");
}

// A removal at or past the count (an empty ring included) changes nothing: it
// neither drops the newest entry nor wraps the count of an empty ring round.
TEST(Rings, RemovalPastTheEntriesChangesNothing) {
  intring_t* r = intring_new(4);
  intring_remove(r, 0);
  EXPECT_EQ(r->count, 0u);
  intring_push_back(r, 1);
  intring_push_back(r, 2);
  // Position 2 equals the count, the first one past the newest entry.
  intring_remove(r, 2);
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(intring_get(r, 1), 2);
  intring_free(r);

  char store[2][4] = {};
  recring_t t;
  recring_init(&t, 2, 4, store);
  recring_remove(&t, 0);
  EXPECT_EQ(t.count, 0u);
  recring_push_text(&t, "ab");
  recring_remove(&t, 1);
  EXPECT_EQ(t.count, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(&t, 0)), "ab");
}
