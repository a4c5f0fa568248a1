// How the media-information core learns a file's type: the media file database.
//
// minfo_node_lookup asks the file database for a path below "/mnt/hdd". Until
// the database is part of the build, it falls back to the file system (the
// disk file layer's stat) and an extension table of the types the parsers know.
#pragma once

struct minfo_node_t {
  bool is_folder;
  int type;  // ftype_t
};

// path: below "/mnt/hdd" (beginning "/"). false when the path is unknown.
bool minfo_node_lookup(const char* path, minfo_node_t* out);
// The type code of a file name by its extension (0 when unrecognised).
int minfo_type_by_extension(const char* name);
