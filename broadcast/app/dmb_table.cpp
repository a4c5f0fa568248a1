// The channel table: every service component of the last scan with its
// ensemble frequency and label, the current band and the current channel of
// each band; kept in FIC_INFO.SYS, from which the channel list of the current
// band and the band lists of the timer and setup screens are made.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmbui.hpp"
#include "core/charset.hpp"
#include "core/hdd.hpp"
#include "core/str.hpp"
#include "engine/engine_types.hpp"
#include "screen/ui_text.hpp"

fic_info_t dmb_table{};

namespace {

constexpr const char* kTempPath = "/mnt/hdd/.system/FIC_INFO.TMP";
constexpr int kFileMax = DMB_TABLE_HEADER_BYTES + DMB_MAX_CHANNELS * int(sizeof(dmb_channel_t)) + 4;

std::atomic<int> g_changed{0};
int g_list[DMB_MAX_CHANNELS];
int g_filter_tmid = 1, g_filter_dscty = 24;
int g_tv_list[DMB_MAX_BAND_LIST], g_tv_count = 0;
int g_radio_list[DMB_MAX_BAND_LIST], g_radio_count = 0;

bool in_band(const dmb_channel_t& r, int band) {
  return band == 0 ? r.tmid == 1 && r.dscty == 24 : band == 1 && r.tmid == 0 && r.dscty == 0;
}

bool matches_filter(const dmb_channel_t& r) { return r.tmid == g_filter_tmid && r.dscty == g_filter_dscty; }

int band_size(int band) {
  int n = 0;
  for (int i = 0; i < dmb_table.count && dmb_table.records; ++i) n += in_band(dmb_table.records[i], band);
  return n;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void record_to_bytes(const dmb_channel_t& r, uint8_t* p) {
  const int32_t words[6] = {r.subch, r.tmid, r.ascty, r.dscty, r.packet_addr, r.freq_khz};
  for (int i = 0; i < 6; ++i) put32(p + 4 * i, uint32_t(words[i]));
  std::memcpy(p + 24, r.label, DMB_LABEL_BYTES);
}

void record_from_bytes(const uint8_t* p, dmb_channel_t& r) {
  r.subch = int32_t(get32(p));
  r.tmid = int32_t(get32(p + 4));
  r.ascty = int32_t(get32(p + 8));
  r.dscty = int32_t(get32(p + 12));
  r.packet_addr = int32_t(get32(p + 16));
  r.freq_khz = int32_t(get32(p + 20));
  std::memcpy(r.label, p + 24, DMB_LABEL_BYTES);
  // A label that fills its 64 bytes has no NUL: every reader of the label
  // would run past the record into the next one (or past the array). It is
  // cut to 63 bytes instead.
  r.label[DMB_LABEL_BYTES - 1] = 0;
}

// A stored channel position beyond its band's list (a table written before
// a rescan) starts the band at its first channel. A negative one is kept:
// the list is then not built and the switch-in scans.
int32_t clamp_position(int32_t pos, int band) {
  int n = band_size(band);
  return pos >= n ? 0 : pos;
}

void set_bad() {
  dmb_player.table_state = -1;
  dmb_free_records();
  dmb_clear_header();
  dmb_select_band(0, -1);
}

void draw_entry(int i) {
  int idx = dmb_list_entry(i);
  if (idx < 0) return;
  uint16_t text[256];
  dmb_label_ucs2(dmb_table.records[idx].label, text, 256);
  dmbui_list_append(text);
}

void draw_entry_top(int i) {
  int idx = dmb_list_entry(i);
  if (idx < 0) return;
  uint16_t text[256];
  dmb_label_ucs2(dmb_table.records[idx].label, text, 256);
  dmbui_list_insert_top(text);
}

void focus_and_scroll() {
  dmbui_list_focus(dmb_player.focus_row);
  dmbui_list_scroll(dmb_player.list_pos, dmb_player.list_count);
}

// Draws entries first..last-1 into a cleared list.
void draw_page(int first, int last) {
  dmbui_list_clear();
  for (int i = first; i < last; ++i) draw_entry(i);
}

}  // namespace

void dmb_label_ucs2(const char* label, uint16_t* out, size_t units) {
  if (!out || units == 0) return;
  out[0] = 0;
  if (!label) return;
  size_t written = 0;
  size_t len = strnlen(label, DMB_LABEL_BYTES);
  if (charset_convert_retry(label, len, "UTF-8", "UCS-2LE", '?', out, (units - 1) * sizeof(uint16_t), nullptr,
                            &written) < 0)
    written = 0;
  size_t n = written / sizeof(uint16_t);
  out[n < units ? n : units - 1] = 0;
}

void dmb_clear_header() {
  dmb_channel_t* keep = dmb_table.records;
  dmb_table = fic_info_t{};
  dmb_table.records = keep;
}

void dmb_free_records() {
  std::free(dmb_table.records);
  dmb_table.records = nullptr;
  dmb_table.count = 0;
}

int dmb_list_entry(int i) {
  if (i < 0 || i >= dmb_player.list_count || !dmb_table.records) return -1;
  int idx = g_list[i];
  return idx >= 0 && idx < dmb_table.count ? idx : -1;
}

const dmb_channel_t* dmb_current_channel() {
  int idx = dmb_list_entry(dmb_player.list_pos);
  return idx < 0 ? nullptr : &dmb_table.records[idx];
}

void dmb_mark_changed() { g_changed = 1; }
int dmb_table_changed() { return g_changed.load(); }

int dmb_load_table() {
  int slot = hdd_open(DMB_TABLE_PATH, O_RDONLY, 0);
  if (slot < 0) {
    dmb_player.table_state = -1;
    return -1;
  }
  static uint8_t buf[kFileMax + 1];
  int total = 0;
  for (;;) {
    ssize_t n = hdd_read(slot, buf + total, size_t(kFileMax + 1 - total));
    if (n <= 0) break;
    total += int(n);
    if (total > kFileMax) break;
  }
  hdd_close(slot);
  bool ok = total >= DMB_TABLE_HEADER_BYTES + 4;
  int32_t count = ok ? int32_t(get32(buf + 12)) : -1;
  // The file must hold the counted records and the trailer (bytes behind the
  // trailer are not read); a count beyond the table is refused whole.
  ok = ok && count >= 0 && count <= DMB_MAX_CHANNELS &&
       total >= DMB_TABLE_HEADER_BYTES + count * int(sizeof(dmb_channel_t)) + 4;
  ok = ok && get32(buf + 20) == DMB_TABLE_MAGIC &&
       get32(buf + DMB_TABLE_HEADER_BYTES + count * sizeof(dmb_channel_t)) == DMB_TABLE_TRAILER;
  int32_t band = ok ? int32_t(get32(buf)) : -1;
  // Band -1 selects nothing, so it would pass as selectable; but a header
  // band of -1 leaves no band current: the list is built with whatever
  // filter was left from before, the stored channel positions are not
  // applied, the channel the user moves to is never saved (only bands 0 and
  // 1 keep one) and the file keeps band -1 for good. Such a file is taken as
  // damaged, like band 2.
  ok = ok && (band == 0 || band == 1);
  if (!ok) {
    std::fprintf(stderr, "dmb: %s is damaged, the channels are scanned again\n", DMB_TABLE_PATH);
    set_bad();
    return -1;
  }
  dmb_free_records();
  dmb_table.records = static_cast<dmb_channel_t*>(std::calloc(DMB_MAX_CHANNELS, sizeof(dmb_channel_t)));
  if (!dmb_table.records) {
    set_bad();
    return -1;
  }
  dmb_table.count = count;
  for (int i = 0; i < count; ++i)
    record_from_bytes(buf + DMB_TABLE_HEADER_BYTES + i * sizeof(dmb_channel_t), dmb_table.records[i]);
  dmb_table.band = band;
  dmb_table.reserved = int32_t(get32(buf + 16));
  dmb_table.magic = DMB_TABLE_MAGIC;
  dmb_table.trailer = DMB_TABLE_TRAILER;
  dmb_table.tv_channel = clamp_position(int32_t(get32(buf + 4)), 0);
  dmb_table.radio_channel = clamp_position(int32_t(get32(buf + 8)), 1);
  if (dmb_select_band(band, 0) < 0) {
    set_bad();
    return -1;
  }
  dmb_player.table_state = 1;
  return 1;
}

int dmb_save_table() {
  // The table and the list position belong to the key handlers and the
  // receiver's poll (both under the toolkit's lock); the main loop's idle
  // turn saves them too. They are copied under the lock, written without it.
  std::vector<uint8_t> bytes;
  {
    ui_lock_section lock;
    if (dmb_table.band == 0) dmb_table.tv_channel = dmb_player.list_pos;
    else if (dmb_table.band == 1) dmb_table.radio_channel = dmb_player.list_pos;
    int count = dmb_table.records ? dmb_table.count : 0;
    if (count < 0) count = 0;
    if (count > DMB_MAX_CHANNELS) count = DMB_MAX_CHANNELS;
    bytes.resize(DMB_TABLE_HEADER_BYTES + size_t(count) * sizeof(dmb_channel_t) + 4);
    const int32_t words[6] = {dmb_table.band, dmb_table.tv_channel, dmb_table.radio_channel, count,
                              dmb_table.reserved, int32_t(DMB_TABLE_MAGIC)};
    for (int i = 0; i < 6; ++i) put32(bytes.data() + 4 * i, uint32_t(words[i]));
    for (int i = 0; i < count; ++i)
      record_to_bytes(dmb_table.records[i], bytes.data() + DMB_TABLE_HEADER_BYTES + size_t(i) * sizeof(dmb_channel_t));
    put32(bytes.data() + bytes.size() - 4, DMB_TABLE_TRAILER);
    // A change made while this one is written marks the table again.
    g_changed = 0;
  }
  // The changed mark stays cleared when the write fails: the next change
  // saves again.
  int slot = hdd_open(kTempPath, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0644);
  if (slot < 0) return -1;
  int result = 1;
  if (hdd_write(slot, bytes.data(), DMB_TABLE_HEADER_BYTES) != ssize_t(DMB_TABLE_HEADER_BYTES)) result = -3;
  size_t body = bytes.size() - DMB_TABLE_HEADER_BYTES - 4;
  if (result == 1 && body > 0 && hdd_write(slot, bytes.data() + DMB_TABLE_HEADER_BYTES, body) != ssize_t(body)) result = -4;
  if (result == 1 && hdd_write(slot, bytes.data() + bytes.size() - 4, 4) != 4) result = -5;
  if (hdd_close(slot) != 0 && result == 1) result = -5;
  // The old file stays until the new one is whole: removed first and then
  // written, a save that fails part-way (a full disk, the power going) would
  // leave no table or a broken one, and every channel would be lost to a new
  // scan at the next start.
  if (result == 1 && hdd_rename(kTempPath, DMB_TABLE_PATH) != 0) result = -1;
  if (result != 1) {
    hdd_remove(kTempPath);
    return result;
  }
  return 1;
}

int dmb_poll_pending() {
  if (!g_changed.load()) return 0;
  return dmb_save_table() == 1 ? 1 : 0;
}

int dmb_select_band(int band, int n) {
  if (band == -1) return 1;
  if (band == 0) {
    dmb_player.list_pos = dmb_table.tv_channel;
    g_filter_tmid = 1;
    g_filter_dscty = 24;
  } else if (band == 1) {
    dmb_label_shown = -1;
    dmb_player.list_pos = dmb_table.radio_channel;
    g_filter_tmid = 0;
    g_filter_dscty = 0;
  } else {
    return -3;
  }
  if (n >= 0) {
    const char* path = band == 0 ? DMB_TV_PATH : DMB_RADIO_PATH;
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "%s", path);
  }
  dmb_table.band = band;
  if (n > 0) {
    dmb_status_icons(1306);
    return dmb_build_list();
  }
  return 1;
}

int dmb_build_list() {
  dmb_player.list_count = 0;
  int count = 0;
  if (dmb_table.records && dmb_table.count > 0) {
    dmbui_list_clear();
    for (int i = 0; i < dmb_table.count && count < DMB_MAX_CHANNELS; ++i)
      if (matches_filter(dmb_table.records[i])) g_list[count++] = i;
  }
  dmb_player.list_count = count;
  if (dmb_table.tv_channel < 0 || dmb_table.radio_channel < 0 || count == 0 || !dmb_table.records ||
      dmb_table.count <= 0 || dmb_table.tv_channel >= dmb_table.count)
    return -6;
  // A stored position beyond the list (a table from before a rescan, a timer
  // entry of a channel that is gone) falls back to the first channel.
  if (dmb_player.list_pos < 0 || dmb_player.list_pos >= count) dmb_player.list_pos = 0;
  int rows = dmbui_list_rows();
  int pos = dmb_player.list_pos;
  if (pos < rows) {
    dmb_player.focus_row = pos;
    draw_page(0, count < rows ? count : rows);
  } else if (count - pos > rows) {
    dmb_player.focus_row = 0;
    draw_page(pos, pos + rows);
  } else {
    int first = count - rows;
    dmb_player.focus_row = pos - first;
    draw_page(first, count);
  }
  focus_and_scroll();
  dmbui_band_marker(dmb_table.band);
  return 1;
}

void dmb_list_redraw(int op) {
  int rows = dmbui_list_rows();
  int pos = dmb_player.list_pos, count = dmb_player.list_count;
  switch (op) {
    case 0:
    case 1: dmbui_list_focus(dmb_player.focus_row); return;
    case 2: draw_entry_top(pos); break;
    case 3: draw_entry(pos); break;
    case 4:
      if (count > rows) draw_page(0, rows);
      else {
        dmbui_list_focus(dmb_player.focus_row);
        return;
      }
      break;
    case 5:
      if (count > rows) draw_page(pos - rows + 1 < 0 ? 0 : pos - rows + 1, pos + 1);
      else {
        dmbui_list_focus(dmb_player.focus_row);
        return;
      }
      break;
    default: return;
  }
  focus_and_scroll();
}

int dmb_service_found_cb(int subch, int tmid, int ascty, int dscty, int packet_addr, const char* label) {
  if (!label || !dmb_table.records) return 0;
  // Trimmed whole, then cut to the record's label.
  std::vector<char> whole(label, label + std::strlen(label) + 1);
  str_trim(whole.data());
  if (!whole[0]) return 0;
  char text[DMB_LABEL_BYTES];
  std::snprintf(text, sizeof text, "%s", whole.data());
  // The table holds DMB_MAX_CHANNELS components; later ones of a crowded band are left out.
  if (dmb_table.count >= DMB_MAX_CHANNELS) return 0;
  dmb_channel_t& r = dmb_table.records[dmb_table.count];
  r = dmb_channel_t{};
  r.subch = subch;
  r.tmid = tmid;
  r.ascty = ascty;
  r.dscty = dscty;
  r.packet_addr = packet_addr;
  r.freq_khz = dmb_freq_at(dmb_freq_scanning());
  std::memcpy(r.label, text, sizeof text);
  r.label[DMB_LABEL_BYTES - 1] = 0;
  if (matches_filter(r) && dmb_player.list_count < DMB_MAX_CHANNELS) {
    if (dmb_player.list_count < dmbui_list_rows()) {
      uint16_t wide[256];
      dmb_label_ucs2(r.label, wide, 256);
      dmbui_list_append(wide);
    }
    g_list[dmb_player.list_count] = dmb_table.count;
    dmb_player.list_count = dmb_player.list_count + 1;
  }
  dmb_table.count = dmb_table.count + 1;
  return 0;
}

int dmb_wait_hook(int, int) { return 0; }

int dmb_count_channels(int band) {
  if (dmb_player.table_state <= 0 || !dmb_table.records || dmb_table.count <= 0) return -1;
  g_tv_count = g_radio_count = 0;
  for (int i = 0; i < dmb_table.count; ++i) {
    const dmb_channel_t& r = dmb_table.records[i];
    if (in_band(r, 0) && g_tv_count < DMB_MAX_BAND_LIST) g_tv_list[g_tv_count++] = i;
    else if (in_band(r, 1) && g_radio_count < DMB_MAX_BAND_LIST) g_radio_list[g_radio_count++] = i;
  }
  return band == 0 ? g_tv_count : band == 1 ? g_radio_count : -1;
}

const char* dmb_channel_label(int band, int n) {
  const int* list = band == 0 ? g_tv_list : band == 1 ? g_radio_list : nullptr;
  int count = band == 0 ? g_tv_count : g_radio_count;
  if (!list || n < 1 || n > count || !dmb_table.records || list[n - 1] >= dmb_table.count) return nullptr;
  return dmb_table.records[list[n - 1]].label;
}

int dmb_channel_label(int band, int n, char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (dmb_count_channels(band) < 0) return 0;
  const char* label = dmb_channel_label(band, n);
  if (!label) return 0;
  std::snprintf(out, size_t(size), "%s", label);
  return 1;
}
