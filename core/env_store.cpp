#include "core/env_store.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/hdd.hpp"
#include "core/ftype.hpp"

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

// The store keeps the values it loads as they are: the meaning of a slot is
// its readers', and most readers take any value (a flag tested against 0 or
// 1, a level that is clamped, a switch with a default branch, a number that
// is only shown). A few readers cannot, and for their slots alone a loaded
// value outside its range is put back to its default, after the
// guards (the guards tell a torn or foreign file, not a wild value in a file
// whose guards hold):
//  - slots named by a text of the popup bar or of the setup screens: the bar
//    and the setup's value texts draw text (first + value - lowest) of the
//    text table with no check of their own, so a value outside the item's
//    range reads past the table (a crash) or names another item's text;
//  - slot 5, the last folder boundary: taking a play list's last entry away
//    copies it into the boundary setting (slot 4), one of those;
//  - slots 115 and 116, the power timers: their seconds are turned into
//    milliseconds in 32 bits, and a value past 4294967 seconds wraps to a
//    short time, so the panel or the power goes off right after every start;
//  - slot 131 and the 25 FM presets (a preset becomes slot 131 when it is
//    chosen): the radio steps, seeks and places its needle by adding a step
//    or a band edge to the frequency in int, which overflows (undefined
//    behaviour) for a value near the int limits.
// Each range is the values those readers take: {slot, lowest, highest, default}.
struct range_t {
  int slot;
  int32_t lo, hi, def;
};
constexpr int32_t kLongestTimer = 4294967;    // seconds whose milliseconds fit 32 bits
constexpr int32_t kFmLimit = 1000000000;      // kHz; a step or band edge added stays inside int
constexpr range_t kRanges[] = {
    // Named by a popup or setup text.
    {4, 0, 3, 0},       {6, 0, 2, 0},      {7, 0, 1, 0},      {15, 0, 2, 1},      {16, 0, 7, 0},
    {17, 0, 2, 0},      {20, 0, 1, 0},     {29, 0, 1, 1},     {42, 0, 6, 0},      {80, 0, 1, 0},
    {84, 0, 12, 0},     {85, 0, 12, 0},    {86, 0, 1, 0},     {100, 0, 3, 1},     {101, 0, 2, 1},
    {102, 1, 2, 2},     {103, 0, 2, 1},    {104, 1, 2, 2},    {105, 0, 2, 1},     {106, 1, 2, 2},
    {107, 0, 2, 0},     {124, 0, 2, 2},    {126, 0, 1, 1},    {127, 0, 5, 4},     {136, 0, 2, 0},
    {137, 0, 3, 1},     {139, 0, 1, 0},
    // Slot 84 takes every code page of the text conversion: 8..12, set with
    // tools/settings, name no text of their own in Setup and the popup bar.
    // Copied into slot 4.
    {5, 0, 2, 0},
    // Power timers.
    {115, INT32_MIN, kLongestTimer, 60}, {116, INT32_MIN, kLongestTimer, 120},
    // The tuner's frequency (the presets are checked as a run below).
    {131, -kFmLimit, kFmLimit, 89100},
};
// The 25 FM presets (slots 232..256, 0 for an empty preset) are checked as a run.
constexpr int kFmPresetSlots = 25;

// List-valued settings: eight Recent Files lists, six timer lists, five alarm rings.
constexpr int kRecentLists = 8;
constexpr int kTimerLists = 6;
constexpr int kAlarmLists = 5;
static_assert(kRecentLists + kTimerLists + kAlarmLists == ENV_LIST_RINGS);
constexpr int kListCapacity = 10;

// The three files go through the disk file layer (its handle slots), which
// mounts the disk when it was powered down for playback.
// Deletes a file (never a folder standing in its place, as unlink would not).
void remove_file(const char* device_path) {
  struct stat st;
  if (hdd_lstat(device_path, &st) == 0 && !S_ISDIR(st.st_mode)) hdd_remove(device_path);
}

// Reads up to n bytes of a file; -1 when it does not open or the read fails.
ssize_t read_file(const char* device_path, size_t offset, void* buf, size_t n) {
  int slot = hdd_open(device_path, O_RDONLY, 0);
  if (slot < 0) return -1;
  if (hdd_lseek(slot, static_cast<int32_t>(offset), SEEK_SET) != static_cast<int32_t>(offset)) {
    hdd_close(slot);
    return -1;
  }
  size_t got = 0;
  while (got < n) {
    ssize_t r = hdd_read(slot, static_cast<char*>(buf) + got, n - got);
    if (r < 0) {
      hdd_close(slot);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  hdd_close(slot);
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

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Puts one slot back to its default when its value lies outside lo..hi; true when it did.
bool correct_slot(int slot, int32_t lo, int32_t hi, int32_t def) {
  if (in_range(load_word(g_env.ints[slot]), lo, hi)) return false;
  env_set(slot, def);
  return true;
}

// A part that was on the disk but could not be used (damaged, unreadable, not a file).
int g_damaged_parts = 0;
int g_corrected_slots = 0;

enum file_state_t { FILE_REGULAR, FILE_MISSING, FILE_NOT_REGULAR };

file_state_t file_state(const char* device_path) {
  struct stat st;
  if (hdd_stat(device_path, &st) != 0) return FILE_MISSING;
  return S_ISREG(st.st_mode) ? FILE_REGULAR : FILE_NOT_REGULAR;
}

void empty_bad_ring(int32_t* count, int32_t* head) {
  if (ring_words_ok(*count, *head)) return;
  *count = 0;
  *head = 0;
  mark_changed();
}

// The files are written through temporary files in the same folder, synced
// and renamed over the old ones, so that a failed or cut write never leaves a
// torn file: the old file stays whole until its new image is complete. A torn
// file fails its guards at the next start and its whole part is reset, so a
// power cut during a save would lose every setting, Recent Files or the timers.
struct dump_write_t {
  std::string path;  // the dump file
  std::string tmp;   // its temporary file
  int slot = -1;
};

// Opens the temporary file of a dump; false when it does not open.
bool dump_open(const char* device_path, dump_write_t* w) {
  w->path = device_path;
  if (file_state(device_path) == FILE_NOT_REGULAR) return false;
  // A missing system folder is made first, else no file would open and the
  // save would be lost: the folder is gone when it was deleted from a
  // computer in mass-storage mode, and at power-off the settings are saved
  // before the media database (whose save also makes the folder), so every
  // setting, Recent Files entry and timer changed since would be lost.
  path_mkdirs(w->path.substr(0, w->path.rfind('/')).c_str());
  w->tmp = w->path + ".tmp";
  w->slot = hdd_open(w->tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return w->slot >= 0;
}

bool dump_put(const dump_write_t& w, const uint8_t* d, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = hdd_write(w.slot, d + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Syncs and closes the temporary file; with keep, renames it over the dump,
// else (or when that fails) removes it. True when the dump was replaced.
bool dump_close(dump_write_t* w, bool keep) {
  if (w->slot < 0) return false;
  bool ok = keep && hdd_fsync(w->slot) == 0;
  if (hdd_close(w->slot) != 0) ok = false;
  w->slot = -1;
  if (ok && hdd_rename(w->tmp.c_str(), w->path.c_str()) == 0) return true;
  hdd_remove(w->tmp.c_str());
  return false;
}

// Slot ids are checked: an id computed from a stored value (a list position, a
// preset index) that lies outside the store would read or write past it.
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

  g_damaged_parts = 0;
  g_corrected_slots = 0;
  // A file that is there but cannot be read (a folder in its place, a read
  // error) resets its part like a missing one, and is counted as damage.
  struct part_file_t {
    const char* path;
    bool (*load)();
    void (*reset)();
  };
  static const part_file_t files[3] = {
      {ENV_FILE_PART1, load_part1, [] { env_reset_part1(1); }},
      {ENV_FILE_PART2, load_part2, env_reset_part2},
      {ENV_FILE_SCHED, load_sched, env_reset_sched},
  };
  for (int k = 0; k < 3; ++k) {
    file_state_t st = file_state(files[k].path);
    if (st == FILE_REGULAR && files[k].load()) continue;
    if (st != FILE_MISSING) g_damaged_parts |= 1 << k;
    files[k].reset();
    mark_changed();
  }

  int32_t clock_offset = 0;
  if (g_env.ints[0] == 123456789 || g_env.ints[2] == 192837465) {
    clock_offset = g_env.ints[ENV_CLOCK_OFFSET] < 0 ? 0 : g_env.ints[ENV_CLOCK_OFFSET];
  }

  // A part whose guards fail was damaged on the disk: its reset deletes the
  // file, and the next save writes it fresh.
  auto damaged = [&](int k) {
    g_damaged_parts |= 1 << k;
    files[k].reset();
    mark_changed();
  };
  if (env_check_part1()) damaged(0);
  if (env_check_part2()) damaged(1);
  if (env_check_sched()) damaged(2);
  // A count or head outside the rings would have every reader of the rings
  // (the timer list has no guard of its own) index past their slots: those
  // two words alone are put back to an empty ring; the rest of their part,
  // guarded intact, is kept.
  empty_bad_ring(&g_env.ints[ENV_RECENT_COUNT], &g_env.ints[ENV_RECENT_HEAD]);
  empty_bad_ring(&g_env.sched[ENV_SCHED_COUNT], &g_env.sched[ENV_SCHED_HEAD]);

  store_word(g_env.ints[ENV_CLOCK_OFFSET], clock_offset);
  g_corrected_slots = env_correct_ranges();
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

  // All three files are opened first: when one does not open nothing is
  // written. Then they are written in order; the first failed write stops the
  // writing, and the files after it keep their old images.
  const char* const names[3] = {ENV_FILE_PART1, ENV_FILE_PART2, ENV_FILE_SCHED};
  dump_write_t files[3];
  int r = 0;
  for (int k = 0; k < 3 && r == 0; ++k) {
    if (dump_open(names[k], &files[k])) continue;
    r = 1;
  }
  for (int k = 0; k < 3 && r == 0; ++k) {
    bool ok = k == 0   ? dump_put(files[0], part1, sizeof part1)
              : k == 1 ? dump_put(files[1], part2, kPart2IntBytes) &&
                             dump_put(files[1], part2 + kPart2IntBytes, kPart2StringBytes)
                       : dump_put(files[2], sched, sizeof sched);
    if (ok && dump_close(&files[k], true)) continue;
    r = 2;
  }
  for (auto& f : files) dump_close(&f, false);
  if (r == 0) return 1;
  return result_new(1, RESULT_CLASS_SYSCALL, RESULT_MODULE_SETTINGS, 0, r);
}

int env_correct_ranges() {
  int n = 0;
  for (const auto& r : kRanges) n += correct_slot(r.slot, r.lo, r.hi, r.def);
  for (int slot = ENV_FM_PRESETS; slot < ENV_FM_PRESETS + kFmPresetSlots; ++slot)
    n += correct_slot(slot, -kFmLimit, kFmLimit, 0);
  return n;
}

int env_slot_range(int slot, int* lo, int* hi, int* def) {
  for (const auto& r : kRanges)
    if (r.slot == slot) {
      *lo = r.lo, *hi = r.hi, *def = r.def;
      return 1;
    }
  if (slot >= ENV_FM_PRESETS && slot < ENV_FM_PRESETS + kFmPresetSlots) {
    *lo = -kFmLimit, *hi = kFmLimit, *def = 0;
    return 1;
  }
  return 0;
}

int env_damaged_parts() { return g_damaged_parts; }
int env_corrected_slots() { return g_corrected_slots; }

bool env_is_dirty() { return g_env.dirty.load() != 0; }
time_t env_change_time() { return g_env.change_time.load(); }
void env_touch() {
  if (g_env.dirty.load()) g_env.change_time = time(nullptr);
}
void env_age_change_for_test(int seconds) { g_env.change_time = g_env.change_time.load() - seconds; }
