// File type codes from names, media groups, and the small path helpers shared
// by the file database, the recording names and the file operations.
#pragma once
#include <cstdint>

using ftype_t = uint8_t;
using media_group_t = int;

constexpr ftype_t FTYPE_FOLDER = 1;
constexpr ftype_t FTYPE_UNKNOWN = 231;
constexpr ftype_t FTYPE_ASF_VIDEO = 12;
constexpr ftype_t FTYPE_ASF_AUDIO = 71;

constexpr media_group_t GROUP_ALL = 1;  // also the group of folders and codes 0..10
constexpr media_group_t GROUP_VIDEO = 11;
constexpr media_group_t GROUP_AUDIO = 61;
constexpr media_group_t GROUP_IMAGE = 111;
constexpr media_group_t GROUP_TEXT = 161;
constexpr media_group_t GROUP_OTHER = 211;
constexpr media_group_t GROUP_UNKNOWN = 231;

ftype_t ftype_from_name(const char* name);
ftype_t ftype_from_ucs2_name(const uint16_t* name);
int ftype_probe_asf(const char* path);
media_group_t ftype_category(int code);
int ftype_in_group(int selector, int code);

// The content probe of ASF files: takes a disk-layer slot opened read-only at the
// file's start; 1 video declared, 2 audio only, 0 neither, negative on failure.
// The media subsystem installs its probe here at start-up; without one, ASF files
// on the disk are unrecognised.
using ftype_asf_probe_fn = int (*)(int slot);
void ftype_set_asf_probe(ftype_asf_probe_fn probe);

int path_exists(const char* path);
int path_mkdirs(const char* path);
int name_is_dot_entry(const char* name);
int name_is_hidden(const char* name);
// out holds at least as many bytes as path (the caller's buffers are 512 bytes).
int path_dirname(const char* path, char* out);
int path_basename(char* path, char* out);
