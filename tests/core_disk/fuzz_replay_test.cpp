// Replays the disk fuzz bodies over seeded random mutations of their seeds, so
// every build runs a short, repeatable slice of the fuzzing under the sanitizers.
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "platform/path_map.hpp"
#include "tools/fuzz/disk_fuzz.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<uint8_t> mutate(std::vector<uint8_t> v, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int k = 0; k < edits && !v.empty(); ++k) {
    size_t at = rng() % v.size();
    switch (rng() % 4) {
      case 0: v[at] = static_cast<uint8_t>(rng()); break;
      case 1: v[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 2: v.resize(at); break;
      default: v.insert(v.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
    }
  }
  return v;
}

TEST(DiskFuzzReplay, FatReader) {
  std::mt19937 rng(20261214);
  std::vector<uint8_t> raw = disk_fuzz_base_volume();
  raw.insert(raw.begin(), 1);  // whole-disk mode
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> patches = {0};
    for (int k = 0; k < 12; ++k) patches.push_back(static_cast<uint8_t>(rng()));
    disk_fuzz_fat(patches.data(), patches.size());
    if (i % 8 == 0) {
      std::vector<uint8_t> m = mutate(raw, rng);
      disk_fuzz_fat(m.data(), m.size());
    }
  }
  plat_set_device_root("");
}

TEST(DiskFuzzReplay, DatabaseAndPlayListLoaders) {
  std::mt19937 rng(1214);
  std::vector<uint8_t> db = disk_fuzz_base_database();
  db.insert(db.begin(), 0);
  disk_fuzz_loaders(db.data(), db.size());
  EXPECT_EQ(filedb_table()->count, 5) << "the seed itself loads";
  std::vector<uint8_t> dpl = {1, 0x39, 0x30, 0, 0, 1, 0, 0, 0, 0x31, 0xD4, 0, 0, 12, 0};
  for (char c : std::string("/Music/a.mp3")) dpl.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : {7, 0, 0, 0, 0x32, 0x09, 0x01, 0}) dpl.push_back(b);
  disk_fuzz_loaders(dpl.data(), dpl.size());
  EXPECT_EQ(dpl_list_for_kind(GROUP_AUDIO)->items.count, 1) << "the play-list seed loads";
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> m;
    if (i % 3 == 2) {
      m.push_back(2);
      for (int k = 0; k < 4; ++k) m.push_back(static_cast<uint8_t>(rng()));
    } else {
      m = mutate(i % 3 ? dpl : db, rng);
      if (!m.empty()) m[0] = static_cast<uint8_t>(i % 3);
    }
    disk_fuzz_loaders(m.data(), m.size());
  }
  playlist_free_all();
  filedb_release();
  plat_set_device_root("");
}

// An input the fuzzer found: two patches over the database that link
// folders below themselves. Building the music queue from it never ended.
TEST(DiskFuzzReplay, ADatabaseWithFolderLoopsEnds) {
  const uint8_t input[] = {0xce, 0x80, 0x02, 0x95, 0xce, 0x82, 0x02, 0x95, 0x0a};
  disk_fuzz_loaders(input, sizeof input);
  playlist_free_all();
  filedb_release();
  plat_set_device_root("");
}

}  // namespace
