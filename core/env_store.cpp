#include "core/env_store.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_state.hpp"
#include "platform/path_map.hpp"
#include "standins/apps.hpp"

const char* const ENV_FILE_PART1 = "/mnt/hdd/.system/__vars_env1.dump";
const char* const ENV_FILE_PART2 = "/mnt/hdd/.system/__vars_env2.dump";
const char* const ENV_FILE_SCHED = "/mnt/hdd/.system/__vars_env_sched.dump";

namespace {

constexpr size_t kPart1Bytes = 4 * ENV_PART1_SLOTS;                               // 584
constexpr size_t kPart2IntBytes = 4 * (ENV_INT_SLOTS - ENV_PART2_FIRST);          // 452
constexpr size_t kPart2StringBytes = ENV_STRING_SLOTS * ENV_STRING_SIZE;          // 10240
constexpr size_t kSchedBytes = 4 * ENV_SCHED_SLOTS;                               // 260
static_assert(kPart1Bytes == 584 && kPart2IntBytes == 452 && kPart2StringBytes == 10240 && kSchedBytes == 260);

struct env_store_t {
  int32_t sched[ENV_SCHED_SLOTS];
  int32_t ints[ENV_INT_SLOTS];
  char strings[ENV_STRING_SLOTS][ENV_STRING_SIZE];
  std::atomic<int> dirty;
  std::atomic<time_t> change_time;
  intring_t lists[ENV_LIST_RINGS];
  recring_t paths;
};

env_store_t g_env;

// Slots are read and written from several threads; each access is one whole word.
int32_t load_word(int32_t& w) { return std::atomic_ref<int32_t>(w).load(std::memory_order_relaxed); }
void store_word(int32_t& w, int32_t v) { std::atomic_ref<int32_t>(w).store(v, std::memory_order_relaxed); }

void mark_changed() {
  g_env.dirty = 1;
  g_env.change_time = time(nullptr);
}

struct guard_t {
  int slot;
  int32_t value;
};
constexpr guard_t kPart1Guards[] = {{0, 123456789}, {2, 192837465}, {90, 111111111}, {144, 544332211}, {145, 112233445}};
constexpr guard_t kPart2Guards[] = {{146, 987651234}, {230, 567891234}, {257, 998877665}, {258, 566778899}};
struct string_guard_t {
  int slot;
  const char* text;
};
constexpr string_guard_t kPart2StringGuards[] = {{0, "987654321"}, {11, "567891234"}, {18, "998877665"}, {19, "566778899"}};
constexpr guard_t kSchedGuards[] = {{0, 111111111}, {3, 222222222}, {64, 333333333}};

// Defaults of part 1; slots not listed keep their value on a reset.
constexpr guard_t kPart1Defaults[] = {
    {3, 0},    {4, 0},    {5, 0},   {6, 0},   {7, 0},   {8, 1},   {9, 0},   {10, 1},  {11, 1},  {12, 100},
    {15, 1},   {16, 0},   {17, 0},  {18, 0},  {19, 0},  {20, 0},  {21, 0},  {22, 0},  {23, 0},  {24, 0},
    {25, 100}, {28, 7},   {29, 1},  {30, 0},  {31, 3},  {32, 0},  {33, 0},  {34, 0},  {35, 0},  {38, 1},
    {39, 0},   {40, 1},   {41, 0},  {42, 0},  {43, 0},  {44, 0},  {45, 0},  {46, 0},  {47, 0},  {48, 7},
    {49, 5},   {50, 0},   {51, 5},  {52, 9},  {53, 8},  {54, 5},  {55, 0},  {56, 5},  {57, 3},  {58, 2},
    {59, 3},   {60, 0},   {61, 5},  {62, 9},  {63, 5},  {64, 4},  {65, 0},  {66, 6},  {67, 9},  {68, -6},
    {69, -2},  {70, 8},   {71, 3},  {72, -5}, {73, 0},  {74, 0},  {75, 0},  {76, 0},  {77, 0},  {78, 0},
    {79, 0},   {80, 0},   {81, 0},  {84, 0},  {85, 0},  {86, 0},  {91, 0},  {92, 0},  {93, 0},  {94, 0},
    {95, 0},   {97, 5},   {98, 5},  {99, 0},  {100, 1}, {101, 1}, {102, 2}, {103, 1}, {104, 2}, {105, 1},
    {106, 2},  {107, 0},  {114, 20}, {115, 60}, {116, 120}, {117, 0}, {118, 0}, {119, 1}, {123, 0}, {124, 2},
    {126, 1},  {127, 4},  {132, 0}, {133, 0}, {135, 20}, {136, 0}, {137, 1}, {138, 20},
};

// List-valued settings: eight Recent Files lists, six timer lists, five alarm rings.
constexpr int kRecentLists = 8;
constexpr int kTimerLists = 6;
constexpr int kAlarmLists = 5;
static_assert(kRecentLists + kTimerLists + kAlarmLists == ENV_LIST_RINGS);
constexpr int kListCapacity = 10;

std::string host_path(const char* device_path) { return plat_map_path(device_path); }

void remove_file(const char* device_path) {
  std::string p = host_path(device_path);
  if (!p.empty()) unlink(p.c_str());
}

// Reads up to n bytes of a file; -1 when it does not open or the read fails.
ssize_t read_file(const char* device_path, size_t offset, void* buf, size_t n) {
  std::string p = host_path(device_path);
  if (p.empty()) return -1;
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

void ints_from_le(int32_t* dst, const uint8_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = uint32_t(src[4 * i]) | uint32_t(src[4 * i + 1]) << 8 | uint32_t(src[4 * i + 2]) << 16 |
                 uint32_t(src[4 * i + 3]) << 24;
    store_word(dst[i], static_cast<int32_t>(v));
  }
}

void ints_to_le(uint8_t* dst, int32_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = static_cast<uint32_t>(load_word(src[i]));
    dst[4 * i] = uint8_t(v);
    dst[4 * i + 1] = uint8_t(v >> 8);
    dst[4 * i + 2] = uint8_t(v >> 16);
    dst[4 * i + 3] = uint8_t(v >> 24);
  }
}

// Loads one part: returns false when the file does not open or a read fails.
bool load_part1() {
  uint8_t buf[kPart1Bytes] = {};
  if (read_file(ENV_FILE_PART1, 0, buf, sizeof buf) < 0) return false;
  ints_from_le(g_env.ints, buf, ENV_PART1_SLOTS);
  return true;
}

bool load_part2() {
  static uint8_t buf[kPart2IntBytes + kPart2StringBytes];
  std::memset(buf, 0, sizeof buf);
  if (read_file(ENV_FILE_PART2, 0, buf, sizeof buf) < 0) return false;
  ints_from_le(g_env.ints + ENV_PART2_FIRST, buf, ENV_INT_SLOTS - ENV_PART2_FIRST);
  std::memcpy(g_env.strings, buf + kPart2IntBytes, kPart2StringBytes);
  return true;
}

bool load_sched() {
  uint8_t buf[kSchedBytes] = {};
  if (read_file(ENV_FILE_SCHED, 0, buf, sizeof buf) < 0) return false;
  ints_from_le(g_env.sched, buf, ENV_SCHED_SLOTS);
  return true;
}

// Count and head of a ring as stored in the slots: valid only inside the ring.
bool ring_words_ok(int32_t count, int32_t head) {
  return count >= 0 && count <= kListCapacity && head >= 0 && head < kListCapacity;
}

void bind_rings() {
  int32_t rc = g_env.ints[ENV_RECENT_COUNT];
  int32_t rh = g_env.ints[ENV_RECENT_HEAD];
  for (int k = 0; k < kRecentLists; ++k) {
    intring_t* r = &g_env.lists[k];
    intring_clear(r);
    intring_attach(r, kListCapacity, &g_env.ints[ENV_RECENT_FIRST_LIST + 10 * k]);
    r->count = static_cast<uint32_t>(rc);
    r->head = static_cast<uint32_t>(rh);
  }
  int32_t tc = g_env.sched[ENV_SCHED_COUNT];
  int32_t th = g_env.sched[ENV_SCHED_HEAD];
  for (int k = 0; k < kTimerLists; ++k) {
    intring_t* r = &g_env.lists[kRecentLists + k];
    intring_clear(r);
    intring_attach(r, kListCapacity, &g_env.sched[ENV_SCHED_FIRST_LIST + 10 * k]);
    r->count = static_cast<uint32_t>(tc);
    r->head = static_cast<uint32_t>(th);
  }
  for (int k = 0; k < kAlarmLists; ++k) {
    intring_t* r = &g_env.lists[kRecentLists + kTimerLists + k];
    intring_clear(r);
    intring_attach(r, 1, &g_env.ints[ENV_ALARM_MODE + k]);
    r->count = 1;
    r->head = 0;
  }
  recring_init(&g_env.paths, kListCapacity, ENV_STRING_SIZE, g_env.strings[1]);
  g_env.paths.count = static_cast<uint32_t>(rc);
  g_env.paths.head = static_cast<uint32_t>(rh);
}

void report_reset(const char* file, const char* why) {
  std::fprintf(stderr, "settings: %s %s; its settings were reset to their defaults\n", file, why);
}

// Writes a whole file through a temporary file in the same folder, synced and
// renamed over the old one, so that a failed write never leaves a torn file.
// Returns 0, or 1 when it did not open, 2 when a write failed.
int write_file_atomic(const char* device_path, const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  std::string p = host_path(device_path);
  if (p.empty()) return 1;
  std::string dir = p.substr(0, p.rfind('/'));
  mkdir(dir.c_str(), 0755);
  std::string tmp = p + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  auto put = [&](const uint8_t* d, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = write(fd, d + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  };
  bool ok = put(a, an) && (bn == 0 || put(b, bn)) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), p.c_str()) != 0) {
    unlink(tmp.c_str());
    return 2;
  }
  return 0;
}

bool slot_ok(int slot) { return slot >= 0 && slot < ENV_INT_SLOTS; }
bool sched_ok(int slot) { return slot >= 0 && slot < ENV_SCHED_SLOTS; }
bool string_ok(int slot) { return slot >= 0 && slot < ENV_STRING_SLOTS; }

}  // namespace

int env_get(int slot) {
  if (!slot_ok(slot)) return ENV_BAD_SLOT;
  return load_word(g_env.ints[slot]);
}

int env_set(int slot, int value) {
  if (!slot_ok(slot)) return -1;
  if (load_word(g_env.ints[slot]) == value) return 0;
  store_word(g_env.ints[slot], value);
  mark_changed();
  return 1;
}

int env_sched_get(int slot) {
  if (!sched_ok(slot)) return ENV_BAD_SLOT;
  return load_word(g_env.sched[slot]);
}

int env_sched_set(int slot, int value) {
  if (!sched_ok(slot)) return -1;
  if (load_word(g_env.sched[slot]) == value) return 0;
  store_word(g_env.sched[slot], value);
  mark_changed();
  return 1;
}

char* env_get_string(int slot) {
  if (!string_ok(slot)) return nullptr;
  return g_env.strings[slot];
}

int env_set_string(int slot, const char* text) {
  if (!string_ok(slot)) return -1;
  if (!text) return 1;
  size_t n = std::strlen(text);
  if (n > ENV_STRING_SIZE - 1) n = ENV_STRING_SIZE - 1;
  std::memmove(g_env.strings[slot], text, n);
  g_env.strings[slot][n] = '\0';
  return 1;
}

int env_clear_range(int base, int offset, int count) {
  if (count < 1 || offset < 0) return -1;
  long first = static_cast<long>(base) + offset;
  if (first < 0 || first + count > ENV_INT_SLOTS) return -1;
  for (long i = first; i < first + count; ++i) store_word(g_env.ints[i], 0);
  mark_changed();
  return 1;
}

int env_add_clamped(int slot, int delta, int maximum) {
  if (!slot_ok(slot)) return -1;
  long v = static_cast<long>(env_get(slot)) + delta;
  if (v > maximum) v = maximum;
  if (v < 0) v = 0;
  env_set(slot, static_cast<int>(v));
  return static_cast<int>(v);
}

intring_t* env_list_for_id(int id) {
  if (id >= ENV_RECENT_FIRST_LIST && id < ENV_RECENT_FIRST_LIST + 10 * kRecentLists && id % 10 == 0)
    return &g_env.lists[(id - ENV_RECENT_FIRST_LIST) / 10];
  if (id >= ENV_SCHED_FIRST_LIST && id < ENV_SCHED_FIRST_LIST + 10 * kTimerLists && (id - ENV_SCHED_FIRST_LIST) % 10 == 0)
    return &g_env.lists[kRecentLists + (id - ENV_SCHED_FIRST_LIST) / 10];
  if (id >= ENV_ALARM_MODE && id < ENV_ALARM_MODE + kAlarmLists)
    return &g_env.lists[kRecentLists + kTimerLists + (id - ENV_ALARM_MODE)];
  return nullptr;
}

recring_t* env_string_list() { return &g_env.paths; }

int env_check_part1() {
  int n = 1;
  for (const auto& g : kPart1Guards) {
    if (g_env.ints[g.slot] != g.value) return n;
    ++n;
  }
  return 0;
}

int env_check_part2() {
  int n = 11;
  for (const auto& g : kPart2Guards) {
    if (g_env.ints[g.slot] != g.value) return n;
    ++n;
  }
  n = 21;
  for (const auto& g : kPart2StringGuards) {
    if (std::strncmp(g_env.strings[g.slot], g.text, ENV_STRING_SIZE) != 0) return n;
    ++n;
  }
  return 0;
}

int env_check_sched() {
  int n = 31;
  for (const auto& g : kSchedGuards) {
    if (g_env.sched[g.slot] != g.value) return n;
    ++n;
  }
  return 0;
}

int env_check_all() {
  if (int r = env_check_part1()) return r;
  if (int r = env_check_part2()) return r;
  return env_check_sched();
}

void env_reset_part1(int delete_file) {
  if (delete_file) {
    remove_file(ENV_FILE_PART1);
    for (int i = 0; i < ENV_PART1_SLOTS; ++i) store_word(g_env.ints[i], 0);
    store_word(g_env.ints[ENV_CLOCK_OFFSET], 0);
    store_word(g_env.ints[ENV_FM_PRESET_INDEX], 0);
    store_word(g_env.ints[ENV_FM_PRESET_MODE], 0);
    store_word(g_env.ints[ENV_FM_FREQUENCY], 89100);
  }
  for (const auto& d : kPart1Defaults) env_set(d.slot, d.value);
  for (const auto& g : kPart1Guards) env_set(g.slot, g.value);
}

void env_reset_part2() {
  remove_file(ENV_FILE_PART2);
  env_set(ENV_FM_PRESET_INDEX, 0);
  env_set(ENV_FM_PRESET_MODE, 0);
  env_set(ENV_FM_FREQUENCY, 89100);
  for (int i = ENV_PART2_FIRST; i < ENV_INT_SLOTS; ++i) env_set(i, 0);
  std::memset(g_env.strings, 0, sizeof g_env.strings);
  for (const auto& g : kPart2Guards) env_set(g.slot, g.value);
  for (const auto& g : kPart2StringGuards) env_set_string(g.slot, g.text);
  mark_changed();
}

void env_reset_sched() {
  remove_file(ENV_FILE_SCHED);
  for (int i = 0; i < ENV_SCHED_SLOTS; ++i) env_sched_set(i, 0);
  for (const auto& g : kSchedGuards) env_sched_set(g.slot, g.value);
}

int env_load() {
  g_env.dirty = 0;
  g_env.change_time = 0;
  std::memset(g_env.sched, 0, sizeof g_env.sched);
  std::memset(g_env.ints, 0, sizeof g_env.ints);
  std::memset(g_env.strings, 0, sizeof g_env.strings);

  if (!load_part1()) env_reset_part1(1);
  if (!load_part2()) env_reset_part2();
  if (!load_sched()) env_reset_sched();

  int32_t clock_offset = 0;
  if (g_env.ints[0] == 123456789 || g_env.ints[2] == 192837465) {
    clock_offset = g_env.ints[ENV_CLOCK_OFFSET] < 0 ? 0 : g_env.ints[ENV_CLOCK_OFFSET];
  }

  if (int r = env_check_part1()) {
    report_reset("__vars_env1.dump", r == 1 ? "is missing or damaged" : "is damaged");
    env_reset_part1(1);
  }
  // The Recent Files count and head index the rings: a part whose words lie
  // outside the rings is damaged even when its guards hold.
  if (int r = env_check_part2()) {
    report_reset("__vars_env2.dump", r == 11 ? "is missing or damaged" : "is damaged");
    env_reset_part2();
  } else if (!ring_words_ok(g_env.ints[ENV_RECENT_COUNT], g_env.ints[ENV_RECENT_HEAD])) {
    report_reset("__vars_env2.dump", "has a bad Recent Files count or head");
    env_reset_part2();
  }
  if (int r = env_check_sched()) {
    report_reset("__vars_env_sched.dump", r == 31 ? "is missing or damaged" : "is damaged");
    env_reset_sched();
  } else if (!ring_words_ok(g_env.sched[ENV_SCHED_COUNT], g_env.sched[ENV_SCHED_HEAD])) {
    report_reset("__vars_env_sched.dump", "has a bad timer count or head");
    env_reset_sched();
  }

  store_word(g_env.ints[ENV_CLOCK_OFFSET], clock_offset);
  bind_rings();
  env_set(ENV_SLEEP_TIMER, 0);
  return 1;
}

result_code_t env_save() {
  g_env.dirty = 0;
  g_env.change_time = 0;
  if (env_check_all() != 0) return -1;

  static uint8_t part2[kPart2IntBytes + kPart2StringBytes];
  uint8_t part1[kPart1Bytes];
  uint8_t sched[kSchedBytes];
  ints_to_le(part1, g_env.ints, ENV_PART1_SLOTS);
  ints_to_le(part2, g_env.ints + ENV_PART2_FIRST, ENV_INT_SLOTS - ENV_PART2_FIRST);
  std::memcpy(part2 + kPart2IntBytes, g_env.strings, kPart2StringBytes);
  ints_to_le(sched, g_env.sched, ENV_SCHED_SLOTS);

  int r = write_file_atomic(ENV_FILE_PART1, part1, sizeof part1, nullptr, 0);
  if (r == 0) r = write_file_atomic(ENV_FILE_PART2, part2, kPart2IntBytes, part2 + kPart2IntBytes, kPart2StringBytes);
  if (r == 0) r = write_file_atomic(ENV_FILE_SCHED, sched, sizeof sched, nullptr, 0);
  if (r == 0) return 1;
  return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SETTINGS, 0, r);
}

void env_save_at_power_off() {
  int mark = 0;
  if (app_slot_get(1) == APP_TEXTVIEW) {
    mark = 1;
  } else {
    switch (app_slot_get(0)) {
      case APP_MOVIE: mark = movie_not_playing() ? 0 : 1; break;
      case APP_MUSIC: mark = music_not_playing() ? 0 : 1; break;
      case APP_RADIO: mark = radio_is_playing() == 0 ? 1 : 0; break;
      default: mark = 0; break;
    }
  }
  if (env_get(ENV_BOOT_RESUME) != 0) env_set(ENV_RESUME_MARK, mark);
  env_save();
}

bool env_is_dirty() { return g_env.dirty.load() != 0; }
time_t env_change_time() { return g_env.change_time.load(); }
void env_touch() {
  if (g_env.dirty.load()) g_env.change_time = time(nullptr);
}
