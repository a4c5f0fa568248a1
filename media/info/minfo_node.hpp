// How the media-information core learns a file's type: the media file database.
//
// minfo_node_lookup asks the file database for a path below "/mnt/hdd". While
// the database holds no tree (tools, tests, before the first scan), it falls
// back to the file system (the disk file layer's stat) and the file type of the
// name.
#pragma once

struct minfo_node_t {
  bool is_folder;
  int type;  // ftype_t
};

// path: below "/mnt/hdd" (beginning "/"). false when the path is unknown.
bool minfo_node_lookup(const char* path, minfo_node_t* out);
