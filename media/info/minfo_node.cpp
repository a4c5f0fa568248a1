#include "media/info/minfo_node.hpp"

#include "core/filedb.hpp"

// A file is typed by its node in the media file database, never by the disk:
// a file the database does not know (or no database at all) is unknown.
bool minfo_node_lookup(const char* path, minfo_node_t* out) {
  const filedb_t* db = filedb_table();
  if (!db || !db->nodes) return false;
  int id = filedb_find(path, 0);
  if (id <= 0) return false;
  const filedb_node_t* node = filedb_node(static_cast<unsigned>(id));
  if (!node || node->deleted) return false;
  out->is_folder = node->type == FTYPE_FOLDER;
  out->type = node->type;
  return true;
}
