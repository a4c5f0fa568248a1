#include <algorithm>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "test_support.hpp"

namespace {

const char* const kFiles[] = {"__vars_env1.dump", "__vars_env2.dump", "__vars_env_sched.dump"};

void install(const DeviceFolder& dev, const char* set) {
  for (auto* f : kFiles) {
    if (std::filesystem::exists(std::string(TEST_FIXTURES) + "/core/" + set + "/" + f))
      copy_fixture(set, f, dev.system(f));
  }
}

}  // namespace

TEST(EnvStore, LoadsIndependentlyWrittenDumps) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_check_all(), 0);
  EXPECT_FALSE(env_is_dirty());
  EXPECT_EQ(env_get(ENV_CLOCK_OFFSET), 3600);
  EXPECT_EQ(env_get(ENV_VOLUME), 33);
  EXPECT_EQ(env_get(ENV_LANGUAGE), 5);
  EXPECT_EQ(env_get(ENV_BALANCE), -7);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 101300);
  EXPECT_EQ(env_get(ENV_FM_PRESETS), 95900);
  EXPECT_STREQ(env_get_string(13), "/mnt/hdd/Video");

  // Recent Files: count 2, head 9 -> position 0 at slot 159, position 1 wraps to slot 150.
  intring_t* r = env_list_for_id(150);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(intring_get(r, 0), 41);
  EXPECT_EQ(intring_get(r, 1), 42);
  EXPECT_EQ(intring_get(env_list_for_id(160), 0), 7);
  recring_t* paths = env_string_list();
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(paths, 0)), "/mnt/hdd/Music/two.mp3");
  EXPECT_STREQ(reinterpret_cast<char*>(recring_get(paths, 1)), "/mnt/hdd/Music/one.mp3");

  // Timer lists: count 3, head 8 -> 1111, 2222, then slot 4.
  intring_t* t = env_list_for_id(4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 3u);
  EXPECT_EQ(intring_get(t, 0), 1111);
  EXPECT_EQ(intring_get(t, 1), 2222);
  EXPECT_EQ(intring_get(t, 2), 3333);

  // Alarm rings give their one value at position 0 whatever the timer head is.
  env_set(ENV_ALARM_MODE, 4);
  EXPECT_EQ(intring_get(env_list_for_id(91), 0), 4);

  EXPECT_NE(env_list_for_id(220), nullptr);
  EXPECT_EQ(env_list_for_id(230), nullptr);
  EXPECT_EQ(env_list_for_id(96), nullptr);
  EXPECT_EQ(env_list_for_id(155), nullptr);
}

TEST(EnvStore, SavesByteExactToTheLayout) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  ASSERT_EQ(env_save(), 1);
  for (auto* f : kFiles) {
    EXPECT_EQ(read_bytes(dev.system(f)), read_bytes(std::string(TEST_FIXTURES) + "/core/intact/" + f)) << f;
  }
  // A change reaches its offset and nothing else moves.
  env_set(ENV_VOLUME, 12);
  ASSERT_EQ(env_save(), 1);
  auto a = read_bytes(dev.system("__vars_env1.dump"));
  auto b = read_bytes(std::string(TEST_FIXTURES) + "/core/intact/__vars_env1.dump");
  ASSERT_EQ(a.size(), 584u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i >= 4 * 114 && i < 4 * 115) continue;
    EXPECT_EQ(a[i], b[i]) << i;
  }
  EXPECT_EQ(a[4 * 114], 12);
  EXPECT_FALSE(std::filesystem::exists(dev.system("__vars_env1.dump.tmp")));
}

TEST(EnvStore, MissingFilesGiveDefaultsAndAFreshSave) {
  DeviceFolder dev;
  std::filesystem::remove_all(dev.root() + "/hdd/.system");  // not even the folder
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_check_all(), 0);
  EXPECT_TRUE(env_is_dirty());
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
  EXPECT_EQ(env_get(ENV_LCD_OFF), 60);
  EXPECT_EQ(env_get(ENV_SYSTEM_OFF), 120);
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 89100);
  EXPECT_EQ(env_get(ENV_EQ_BANDS + 5 * 5), -6);  // preset 5, first band
  EXPECT_EQ(env_get(ENV_LANGUAGE), 0);
  EXPECT_EQ(env_get(ENV_CODE_PAGE), 0) << "CP949";
  EXPECT_EQ(env_list_for_id(150)->count, 0u);
  ASSERT_EQ(env_save(), 1);
  EXPECT_FALSE(env_is_dirty());
  EXPECT_EQ(std::filesystem::file_size(dev.system("__vars_env2.dump")), 10692u);
  // The fresh files load back intact.
  ASSERT_EQ(env_load(), 1);
  EXPECT_FALSE(env_is_dirty());
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
}

TEST(EnvStore, MissingEnv2KeepsPart1AndResetsFmWords) {
  DeviceFolder dev;
  install(dev, "intact");
  std::filesystem::remove(dev.system("__vars_env2.dump"));
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_get(ENV_VOLUME), 33);  // part 1 kept
  EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 89100);
  EXPECT_EQ(env_get(ENV_FM_PRESET_INDEX), 0);
  EXPECT_EQ(env_get(ENV_RECENT_COUNT), 0);
  EXPECT_EQ(env_list_for_id(150)->count, 0u);
  EXPECT_EQ(env_get(ENV_FM_PRESET_COUNT), 0);
}

TEST(EnvStore, DamagedPartsAreResetAlone) {
  DeviceFolder dev;
  install(dev, "damaged");
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_check_all(), 0);
  // env1 one byte short: defaults, but the clock offset survives (guards 0 and 2 intact).
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
  EXPECT_EQ(env_get(ENV_CLOCK_OFFSET), 3600);
  // env2 with a Recent Files count of 11: that list is empty, no ring indexes past its slots.
  EXPECT_EQ(env_get(ENV_RECENT_COUNT), 0);
  EXPECT_EQ(env_list_for_id(150)->count, 0u);
  EXPECT_EQ(env_string_list()->count, 0u);
  // Broken schedule guard: schedule reset.
  EXPECT_EQ(env_sched_get(ENV_SCHED_COUNT), 0);
  EXPECT_EQ(env_sched_get(64), 333333333);
}

TEST(EnvStore, NegativeClockOffsetBecomesZero) {
  DeviceFolder dev;
  install(dev, "intact");
  copy_fixture("negative_offset", "__vars_env1.dump", dev.system("__vars_env1.dump"));
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_get(ENV_CLOCK_OFFSET), 0);
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
}

TEST(EnvStore, GarbageAndOversizedFilesAreHandled) {
  DeviceFolder dev;
  install(dev, "intact");
  {
    std::ofstream g(dev.system("__vars_env_sched.dump"), std::ios::binary);
    for (int i = 0; i < 100000; ++i) g.put(static_cast<char>(i * 37));
  }
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_check_sched(), 0);
  EXPECT_EQ(env_sched_get(ENV_SCHED_COUNT), 0);
  EXPECT_EQ(env_get(ENV_VOLUME), 33);
}

TEST(EnvStore, ChangesMarkTheStoreOnlyWhenTheyChangeSomething) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_set(ENV_VOLUME, 33), 0);
  EXPECT_FALSE(env_is_dirty());
  env_set_string(12, "text");
  EXPECT_FALSE(env_is_dirty());
  EXPECT_STREQ(env_get_string(12), "text");
  EXPECT_EQ(env_add_clamped(ENV_VOLUME, 100, 40), 40);
  EXPECT_TRUE(env_is_dirty());
  EXPECT_NE(env_change_time(), 0);
  EXPECT_EQ(env_add_clamped(ENV_VOLUME, 1, 40), 40);
  env_set(ENV_VOLUME, 0);
  EXPECT_EQ(env_add_clamped(ENV_VOLUME, -1, 40), 0);
  EXPECT_EQ(env_clear_range(150, -1, 3), -1);
  EXPECT_EQ(env_clear_range(150, 0, 0), -1);
  EXPECT_EQ(env_clear_range(150, 0, 10), 1);
  EXPECT_EQ(env_get(150), 0);
}

TEST(EnvStore, OutOfRangeSlotsAreRefused) {
  DeviceFolder dev;
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_get(-1), ENV_BAD_SLOT);
  EXPECT_EQ(env_get(259), ENV_BAD_SLOT);
  EXPECT_EQ(env_set(259, 5), -1);
  EXPECT_EQ(env_sched_get(65), ENV_BAD_SLOT);
  EXPECT_EQ(env_sched_set(-3, 1), -1);
  EXPECT_EQ(env_get_string(20), nullptr);
  EXPECT_EQ(env_set_string(-1, "x"), -1);
  EXPECT_EQ(env_clear_range(250, 5, 10), -1);
}

TEST(EnvStore, BrokenGuardInMemoryWritesNothing) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  auto before = read_bytes(dev.system("__vars_env1.dump"));
  env_set(ENV_VOLUME, 1);
  env_set(90, 5);  // a guard
  EXPECT_EQ(env_save(), -1);
  EXPECT_FALSE(env_is_dirty());
  EXPECT_EQ(read_bytes(dev.system("__vars_env1.dump")), before);
}

TEST(EnvStore, FailedWriteReportsAndKeepsTheOldFile) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  auto before = read_bytes(dev.system("__vars_env1.dump"));
  // A folder where the temporary file would go makes the open fail.
  std::filesystem::create_directory(dev.system("__vars_env1.dump.tmp"));
  env_set(ENV_VOLUME, 2);
  result_code_t r = env_save();
  EXPECT_LT(r, 0);
  EXPECT_EQ(result_field(r, RESULT_FIELD_MODULE), RESULT_MODULE_SETTINGS);
  EXPECT_EQ(result_field(r, RESULT_FIELD_CODE), 1);
  EXPECT_EQ(read_bytes(dev.system("__vars_env1.dump")), before);

  // The files are all opened before any is written: one that does not open
  // leaves the others as they were too.
  std::filesystem::remove(dev.system("__vars_env1.dump.tmp"));
  std::filesystem::create_directory(dev.system("__vars_env_sched.dump.tmp"));
  env_set(ENV_VOLUME, 3);
  r = env_save();
  EXPECT_EQ(result_field(r, RESULT_FIELD_CODE), 1);
  EXPECT_EQ(read_bytes(dev.system("__vars_env1.dump")), before);
}

TEST(EnvStore, ResetWithoutDeleteKeepsSlotsWithoutDefault) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  env_set(110, 3);  // main-menu selection: no default
  env_reset_part1(0);
  EXPECT_EQ(env_get(110), 3);
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
  EXPECT_EQ(env_get(ENV_CLOCK_OFFSET), 3600);
  EXPECT_TRUE(std::filesystem::exists(dev.system("__vars_env1.dump")));
  env_reset_part1(1);
  EXPECT_EQ(env_get(110), 0);
  EXPECT_FALSE(std::filesystem::exists(dev.system("__vars_env1.dump")));
}

namespace {

// Writes one little-endian int slot straight into its dump file.
void poke_slot(const DeviceFolder& dev, int slot, int32_t value) {
  bool part1 = slot < ENV_PART2_FIRST;
  std::string file = dev.system(part1 ? "__vars_env1.dump" : "__vars_env2.dump");
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4 * (part1 ? slot : slot - ENV_PART2_FIRST));
  uint32_t v = static_cast<uint32_t>(value);
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  f.write(b, 4);
}

int32_t file_slot(const DeviceFolder& dev, int slot) {
  bool part1 = slot < ENV_PART2_FIRST;
  auto bytes = read_bytes(dev.system(part1 ? "__vars_env1.dump" : "__vars_env2.dump"));
  size_t at = 4 * static_cast<size_t>(part1 ? slot : slot - ENV_PART2_FIRST);
  return static_cast<int32_t>(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                              uint32_t(bytes[at + 3]) << 24);
}

std::vector<int> ranged_slots() {
  std::vector<int> slots;
  for (int s = 0; s < ENV_INT_SLOTS; ++s) {
    int lo, hi, def;
    if (env_slot_range(s, &lo, &hi, &def)) slots.push_back(s);
  }
  return slots;
}

}  // namespace

// Every slot whose readers cannot take any value, over hostile values: a
// value outside its range loads as the default, and the next save writes the
// corrected value.
TEST(EnvStore, OutOfRangeValuesFallBackToTheirDefaultsAndAreSavedCorrected) {
  std::vector<int> slots = ranged_slots();
  for (int s : {+ENV_EQ_PRESET, +ENV_MUSIC_BOUNDARY, +ENV_MUSIC_LAST_FOLDER_BOUNDARY, +ENV_CODE_PAGE, +ENV_LCD_OFF,
                +ENV_SYSTEM_OFF, +ENV_FM_FREQUENCY, ENV_FM_PRESETS + 24})
    EXPECT_NE(std::find(slots.begin(), slots.end(), s), slots.end()) << s;

  enum hostile_t { MIN, MAX, MINUS_ONE, ABOVE, BELOW };
  for (hostile_t h : {MIN, MAX, MINUS_ONE, ABOVE, BELOW}) {
    SCOPED_TRACE(h);
    DeviceFolder dev;
    install(dev, "intact");
    std::map<int, int32_t> written;
    for (int s : slots) {
      int lo, hi, def;
      env_slot_range(s, &lo, &hi, &def);
      int64_t v = h == MIN ? INT32_MIN : h == MAX ? INT32_MAX : h == MINUS_ONE ? -1 : h == ABOVE ? hi + int64_t{1} : lo - int64_t{1};
      if (v < INT32_MIN || v > INT32_MAX) continue;  // a range open at that end
      poke_slot(dev, s, static_cast<int32_t>(v));
      written[s] = static_cast<int32_t>(v);
    }
    ASSERT_EQ(env_load(), 1);
    EXPECT_EQ(env_check_all(), 0);
    EXPECT_EQ(env_damaged_parts(), 0);
    int corrected = 0;
    for (auto [s, v] : written) {
      int lo, hi, def;
      env_slot_range(s, &lo, &hi, &def);
      bool keeps = v >= lo && v <= hi;
      if (!keeps) ++corrected;
      EXPECT_EQ(env_get(s), keeps ? v : def) << "slot " << s << " value " << v;
    }
    EXPECT_EQ(env_corrected_slots(), corrected);
    EXPECT_TRUE(env_is_dirty() || corrected == 0);
    ASSERT_EQ(env_save(), 1);
    for (int s : slots) EXPECT_EQ(file_slot(dev, s), env_get(s)) << "slot " << s;
    // The corrected files load clean.
    ASSERT_EQ(env_load(), 1);
    EXPECT_EQ(env_corrected_slots(), 0);
    EXPECT_EQ(env_damaged_parts(), 0);
  }
}

// A part whose guards hold is never repaired: every slot whose readers take
// any value (levels they clamp, flags they test, numbers they only show,
// indexes they check themselves) loads as the file holds it, however far
// outside the setup's range, and is saved back as it is.
TEST(EnvStore, OtherSlotsLoadAsTheFileHoldsThem) {
  std::vector<int> slots;
  for (int s = 3; s < ENV_INT_SLOTS; ++s) {
    int lo, hi, def;
    bool guard = s == 90 || s == 144 || s == 145 || s == 146 || s == 230 || s == 257 || s == 258;
    bool ring_word = s == ENV_RECENT_COUNT || s == ENV_RECENT_HEAD;
    if (guard || ring_word || s == ENV_SLEEP_TIMER || env_slot_range(s, &lo, &hi, &def)) continue;
    slots.push_back(s);
  }
  for (int s : {+ENV_VOLUME, +ENV_BALANCE, +ENV_MUSIC_SPEED, +ENV_MOVIE_SPEED, +ENV_LANGUAGE, +ENV_WALLPAPER_BRIGHTNESS,
                +ENV_ALARM_MODE, +ENV_ALARM_RECURRING, ENV_EQ_BANDS + 34, +ENV_FM_PRESET_INDEX, +ENV_FM_PRESET_COUNT})
    EXPECT_NE(std::find(slots.begin(), slots.end(), s), slots.end()) << s;
  for (int32_t v : {INT32_MIN, -1000, 1000, INT32_MAX}) {
    SCOPED_TRACE(v);
    DeviceFolder dev;
    install(dev, "intact");
    for (int s : slots) poke_slot(dev, s, v);
    ASSERT_EQ(env_load(), 1);
    EXPECT_EQ(env_damaged_parts(), 0);
    EXPECT_EQ(env_corrected_slots(), 0);
    for (int s : slots) EXPECT_EQ(env_get(s), v) << "slot " << s;
    ASSERT_EQ(env_save(), 1);
    for (int s : slots) EXPECT_EQ(file_slot(dev, s), v) << "slot " << s;
  }
}

// Within their ranges, values off the setup screens' steps load as stored.
TEST(EnvStore, ValuesOffTheirStepLoadAsStored) {
  DeviceFolder dev;
  install(dev, "intact");
  poke_slot(dev, ENV_MUSIC_SPEED, 75);
  poke_slot(dev, ENV_LCD_OFF, 65);
  poke_slot(dev, ENV_MUSIC_SPEED - 12 + 25, 140);  // movie speed, on its step
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_get(ENV_MUSIC_SPEED), 75);
  EXPECT_EQ(env_get(ENV_LCD_OFF), 65);
  EXPECT_EQ(env_get(ENV_MOVIE_SPEED), 140);
}

// A list count or head outside its ring, in a part whose guards hold: that
// list loads empty, and every other setting of the part is kept.
TEST(EnvStore, BadListCountOrHeadEmptiesOnlyThatList) {
  const struct {
    bool timers;  // the timer words, else the Recent Files words
    int32_t count, head;
  } cases[] = {{false, 11, 0}, {false, 2, 10}, {false, -1, 0}, {false, 2, INT32_MIN},
               {true, 11, 0},  {true, 3, 10},  {true, 3, -1},  {true, INT32_MAX, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.timers ? "timers " : "recent ") << c.count << " " << c.head);
    DeviceFolder dev;
    install(dev, "intact");
    if (c.timers) {
      std::fstream f(dev.system("__vars_env_sched.dump"), std::ios::in | std::ios::out | std::ios::binary);
      for (int slot : {+ENV_SCHED_COUNT, +ENV_SCHED_HEAD}) {
        uint32_t v = static_cast<uint32_t>(slot == ENV_SCHED_COUNT ? c.count : c.head);
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.seekp(4 * slot);
        f.write(b, 4);
      }
    } else {
      poke_slot(dev, ENV_RECENT_COUNT, c.count);
      poke_slot(dev, ENV_RECENT_HEAD, c.head);
    }
    ASSERT_EQ(env_load(), 1);
    EXPECT_EQ(env_damaged_parts(), 0);
    // The first settings file, the second's presets and texts, and the schedule's entries are kept.
    EXPECT_EQ(env_get(ENV_VOLUME), 33);
    EXPECT_EQ(env_get(ENV_FM_FREQUENCY), 101300);
    EXPECT_EQ(env_get(ENV_FM_PRESETS), 95900);
    EXPECT_STREQ(env_get_string(13), "/mnt/hdd/Video");
    EXPECT_EQ(env_sched_get(ENV_SCHED_FIRST_LIST + 8), 1111);
    // The bad list is empty and says so in its words; the other list is whole.
    intring_t* bad = env_list_for_id(c.timers ? 4 : 150);
    intring_t* good = env_list_for_id(c.timers ? 150 : 4);
    EXPECT_EQ(bad->count, 0u);
    EXPECT_EQ(bad->head, 0u);
    EXPECT_EQ(c.timers ? env_sched_get(ENV_SCHED_COUNT) : env_get(ENV_RECENT_COUNT), 0);
    EXPECT_EQ(good->count, c.timers ? 2u : 3u);
    if (!c.timers) EXPECT_EQ(env_string_list()->count, 0u);
    else EXPECT_STREQ(reinterpret_cast<char*>(recring_get(env_string_list(), 0)), "/mnt/hdd/Music/two.mp3");
    EXPECT_TRUE(env_is_dirty()) << "the emptied list is saved";
  }
}

// A folder where a dump file belongs: reported as damage, the part starts from
// its defaults, and the other parts are still written.
TEST(EnvStore, FolderInPlaceOfADumpFile) {
  DeviceFolder dev;
  install(dev, "intact");
  std::filesystem::remove(dev.system("__vars_env1.dump"));
  std::filesystem::create_directory(dev.system("__vars_env1.dump"));
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_damaged_parts(), 1);
  EXPECT_EQ(env_get(ENV_VOLUME), 20);
  EXPECT_EQ(env_get(ENV_FM_PRESETS), 95900);  // part 2 read as it was
  EXPECT_TRUE(env_is_dirty());
  auto part2 = read_bytes(dev.system("__vars_env2.dump"));
  auto sched = read_bytes(dev.system("__vars_env_sched.dump"));
  env_set(ENV_RECENT_FIRST_LIST + 5, 77);
  env_sched_set(10, 99);
  // The folder does not open for writing: nothing is written, the other two
  // files keep their images.
  result_code_t r = env_save();
  EXPECT_LT(r, 0);
  EXPECT_EQ(result_field(r, RESULT_FIELD_CODE), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dev.system("__vars_env1.dump")));
  EXPECT_EQ(read_bytes(dev.system("__vars_env2.dump")), part2);
  EXPECT_EQ(read_bytes(dev.system("__vars_env_sched.dump")), sched);
}

// A damaged part's reset deletes its file, and the next save writes it whole,
// so the next start is clean.
TEST(EnvStore, DamagedFilesAreDeletedAndRewritten) {
  DeviceFolder dev;
  install(dev, "damaged");
  ASSERT_EQ(env_load(), 1);
  // env1 and the schedule fail their guards; env2's guards hold (only its
  // Recent Files count is bad, which empties that list alone).
  EXPECT_EQ(env_damaged_parts(), 5);
  for (auto* f : kFiles) {
    EXPECT_FALSE(std::filesystem::exists(dev.system(std::string(f) + ".bad"))) << f;
    EXPECT_EQ(std::filesystem::exists(dev.system(f)), std::string(f) == "__vars_env2.dump") << f;
  }
  ASSERT_EQ(env_save(), 1);
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_damaged_parts(), 0);
  EXPECT_EQ(env_get(ENV_RECENT_COUNT), 0) << "the emptied list was saved";
  EXPECT_FALSE(env_is_dirty());
}

// The idle save while the disk is powered down for playback: the disk file
// layer mounts the disk again, and the save is on it.
TEST(EnvStore, SavedWhileTheDiskIsUnmounted) {
  DeviceFolder dev;
  install(dev, "intact");
  ASSERT_EQ(env_load(), 1);
  env_set(ENV_VOLUME, 7);
  ASSERT_EQ(hdd_unmount(0), 0);
  EXPECT_EQ(env_save(), 1);
  ASSERT_EQ(env_load(), 1);
  EXPECT_EQ(env_get(ENV_VOLUME), 7);
}
