/*
 * Lets tests read the file database as plain strings and look up node ids by path.
 */
#include "tests/core_disk/db_util.hpp"

#include "core/disk_text.hpp"

std::string node_name(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  if (!n || !n->name) return "";
  char buf[1024];
  return disk_ucs2_to_utf8(n->name, buf, sizeof buf) < 0 ? "" : buf;
}

std::vector<std::string> child_names(unsigned folder) {
  std::vector<std::string> out;
  uint16_t cur = filedb_first_folder(folder);
  // Without subfolders the chain starts at the first file.
  if (!cur) cur = filedb_first_file(folder);
  // Id 0 ends the chain; the guard stops a looping one after 100000 names.
  for (int guard = 0; cur && guard < 100000; ++guard, cur = filedb_next(cur)) out.push_back(node_name(cur));
  return out;
}

int node_of(const std::string& rel) { return filedb_find(rel.c_str(), 0); }
