// How the media-information core learns a file's type: the media file database.
//
// minfo_node_lookup asks the file database for a path below "/mnt/hdd". Tools
// and tests that read a file without a disk scan enter it first
// (tools/lib/filedb_enter.hpp).
#pragma once

struct minfo_node_t {
  bool is_folder;
  int type;  // ftype_t
};

// path: below "/mnt/hdd" (beginning "/"). false when the path is unknown.
bool minfo_node_lookup(const char* path, minfo_node_t* out);
