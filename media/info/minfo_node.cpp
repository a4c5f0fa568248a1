#include "media/info/minfo_node.hpp"

#include <string>
#include <sys/stat.h>

#include "core/filedb.hpp"
#include "core/ftype.hpp"
#include "core/hdd.hpp"

// A file is typed by its node in the media file database. Only while that
// database holds nothing but its root (never in the player, whose files are
// all entered before anything opens them; the command-line probes and
// decoders, which read a single file without a database) is the file looked
// up on the disk and typed by its name.
bool minfo_node_lookup(const char* path, minfo_node_t* out) {
  const filedb_t* db = filedb_table();
  if (db && db->nodes && db->count > 1) {
    int id = filedb_find(path, 0);
    if (id <= 0) return false;
    const filedb_node_t* node = filedb_node(static_cast<unsigned>(id));
    if (!node || node->deleted) return false;
    out->is_folder = node->type == FTYPE_FOLDER;
    out->type = node->type;
    return true;
  }
  std::string full = std::string("/mnt/hdd") + path;
  struct stat st;
  if (hdd_stat(full.c_str(), &st) != 0) return false;
  out->is_folder = S_ISDIR(st.st_mode);
  // The full path: an ".asf" file is typed by looking inside it.
  out->type = out->is_folder ? FTYPE_FOLDER : ftype_from_name(full.c_str());
  return true;
}
