// Bodies of the disk fuzz targets, shared by the libFuzzer programs and the
// unit tests (which replay them over mutated inputs in every build).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// FAT32 reader. Input byte 0 even: the rest is a list of (offset hi, offset lo,
// value) patches applied to a small valid partitioned volume; odd: the rest is
// the whole disk. The volume is opened and listed recursively, and its free
// space counted.
int disk_fuzz_fat(const uint8_t* data, size_t size);
// Database and play-list loaders. Input byte 0 modulo 3: 0 the rest is
// R7_ENTRY.SYS; 1 the rest is music.dpl (over a small database); 2 the rest is a
// list of (offset, value) patches over a valid database file. The loaded
// content is then walked, looked up and saved.
int disk_fuzz_loaders(const uint8_t* data, size_t size);
// The valid volume the FAT target patches (also a seed).
std::vector<uint8_t> disk_fuzz_base_volume();
// A valid database file with a few nodes (a seed of the loader target).
std::vector<uint8_t> disk_fuzz_base_database();
