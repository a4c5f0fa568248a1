// Enters files of the simulated disk into the media file database, for tools
// and tests that read a file without the player's disk scan: the media
// information core knows a file only through that database.
#pragma once

#include <cstdint>
#include <string>

#include "core/filedb.hpp"

namespace filedb_enter {

// The database with its two root nodes (node 0 is no node, node 1 the root
// folder), made when it holds nothing yet. The device root must be set.
inline bool ensure_root() {
  filedb_t* db = filedb_table();
  if (db->nodes && db->count >= 2) return true;
  if (filedb_init() != 0) return false;
  static const uint16_t root[] = {'/', 0};
  while (db->count < 2)
    if (filedb_new_folder_node(db, 0, root, 0, 0, 0, 0, 0, 0, nullptr) < 0) return false;
  return true;
}

// Enters a path below "/mnt/hdd" (beginning "/"), with the folders on its way,
// unless the database knows it already. With `again` a node it has is
// removed first, so the file is typed afresh (an ".asf" file by its content).
// The node id, or a negative value when the path is not on the disk.
inline int path(const std::string& below, bool again = false) {
  if (below.empty() || below[0] != '/' || !ensure_root()) return -1;
  for (size_t at = below.find('/', 1); at != std::string::npos; at = below.find('/', at + 1)) {
    const std::string folder = below.substr(0, at);
    if (filedb_find(folder.c_str(), 0) <= 0 && filedb_add_path(folder.c_str(), 0) < 0) return -1;
  }
  int id = filedb_find(below.c_str(), 0);
  if (id > 0 && !again) return id;
  if (id > 0) filedb_remove(static_cast<unsigned>(id));
  return filedb_add_path(below.c_str(), 0);
}

// The same for a full device path ("/mnt/hdd/..."); other paths are left alone.
inline int device_path(const std::string& full, bool again = false) {
  static const std::string prefix = "/mnt/hdd";
  if (full.compare(0, prefix.size(), prefix) != 0) return -1;
  return path(full.substr(prefix.size()), again);
}

}  // namespace filedb_enter
