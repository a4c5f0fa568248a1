#include "core/filedb.hpp"

#include <cstdlib>
#include <cstring>

namespace {

bool live_folder(unsigned id) {
  filedb_node_t* n = filedb_node(id);
  return n && !n->deleted && n->type == FTYPE_FOLDER;
}

// A bound for chain and tree walks, so damaged links cannot loop forever.
uint32_t walk_limit() { return static_cast<uint32_t>(filedb_table()->count) + 1; }

bool holds_directly(unsigned folder, int group) {
  uint32_t limit = walk_limit();
  for (uint16_t f = filedb_first_file(folder); f && limit--; f = filedb_next(f)) {
    filedb_node_t* n = filedb_node(f);
    if (!n) break;
    if (!n->deleted && n->type != FTYPE_FOLDER && ftype_in_group(group, n->type)) return true;
  }
  return false;
}

}  // namespace

int filedb_folder_has(unsigned folder, int group, int by_counts) {
  if (group == GROUP_ALL) return 1;
  filedb_node_t* n = filedb_node(folder);
  if (!n || n->type != FTYPE_FOLDER) return 0;
  if (by_counts) {
    switch (group) {
      case GROUP_VIDEO: return n->counts[FILEDB_COUNT_VIDEO] != 0;
      case GROUP_AUDIO: return n->counts[FILEDB_COUNT_AUDIO] != 0;
      case GROUP_IMAGE: return n->counts[FILEDB_COUNT_IMAGE] != 0;
      case GROUP_TEXT: return n->counts[FILEDB_COUNT_TEXT] != 0;
      case GROUP_OTHER:
      case GROUP_UNKNOWN: return n->counts[FILEDB_COUNT_OTHER] != 0;
      default: return 0;
    }
  }
  return holds_directly(folder, group) ? 1 : 0;
}

int filedb_collect_kind(idlist_t* list, unsigned folder, int group, int without_folders) {
  if (!list || !list->ids) return -1;
  list->count = 0;
  uint16_t cur = filedb_first_folder(folder);
  if (!cur) cur = filedb_first_file(folder);
  uint32_t limit = walk_limit();
  for (; cur && list->count < list->capacity && limit--; cur = filedb_next(cur)) {
    filedb_node_t* n = filedb_node(cur);
    if (!n) break;
    if (n->deleted) continue;
    bool take = n->type == FTYPE_FOLDER ? (!without_folders && filedb_folder_has(cur, group, 1))
                                        : ftype_in_group(group, n->type) != 0;
    if (take) list->ids[list->count++] = cur;
  }
  return 0;
}

int filedb_nth_file(unsigned folder, unsigned id, int group) {
  filedb_node_t* f = filedb_node(folder);
  if (!f) return -1;
  if (f->deleted) return -2;
  if (f->type != FTYPE_FOLDER) return -3;
  uint16_t cur = f->first_folder ? f->first_folder : f->first_file;
  if (!cur) return -1;
  int pos = 0;
  uint32_t limit = walk_limit();
  for (; cur && limit--; cur = filedb_next(cur)) {
    filedb_node_t* n = filedb_node(cur);
    if (!n) break;
    if (n->deleted) continue;
    bool listed = n->type == FTYPE_FOLDER ? filedb_folder_has(cur, group, 1) != 0 : ftype_in_group(group, n->type) != 0;
    if (!listed) continue;
    if (cur == (id & 0xFFFF)) return pos;
    ++pos;
  }
  return -1;
}

uint16_t filedb_first_file_of(unsigned folder, int group) {
  if (!folder) return 0;
  uint32_t limit = walk_limit();
  for (uint16_t f = filedb_first_file(folder); f && limit--; f = filedb_next(f)) {
    filedb_node_t* n = filedb_node(f);
    if (!n) break;
    if (!n->deleted && n->type != FTYPE_FOLDER && ftype_in_group(group, n->type)) return f;
  }
  return 0;
}

uint16_t filedb_first_of_group(int group) {
  filedb_t* db = filedb_table();
  for (uint32_t i = 2; i < db->count; ++i) {
    const filedb_node_t& n = db->nodes[i];
    if (!n.deleted && n.type != FTYPE_FOLDER && ftype_in_group(group, n.type)) return static_cast<uint16_t>(i);
  }
  return 0;
}

uint16_t filedb_next_folder_with(unsigned folder, int group) {
  if (!live_folder(folder)) return 0;
  // Counts that show a group no folder below holds would send the search
  // round for ever: the folders visited are bounded.
  int64_t budget = 4 * static_cast<int64_t>(walk_limit());
  unsigned f = folder & 0xFFFF;
  bool restarted = false;
  for (;;) {
    // Its sub-folders in chain order: one holding a file of the group is the
    // answer; the first whose counts show the group is searched in turn; the
    // others are passed over.
    bool inside = false;
    for (uint16_t sub = filedb_first_folder(f); sub && budget-- > 0; sub = filedb_next(sub)) {
      filedb_node_t* n = filedb_node(sub);
      if (!n || n->type != FTYPE_FOLDER) break;
      if (n->deleted) continue;
      if (holds_directly(sub, group)) return sub;
      if (filedb_folder_has(sub, group, 1)) {
        f = sub;
        inside = true;
        break;
      }
    }
    if (budget <= 0) return 0;
    if (inside) continue;
    // Then on in tree order: the next folder sibling, else up a level; a file
    // sibling ends the folders of a level.
    unsigned cur = f;
    bool moved = false;
    while (cur != FILEDB_ROOT && cur != 0 && budget-- > 0) {
      filedb_node_t* n = filedb_node(cur);
      if (!n) return 0;
      filedb_node_t* sib = n->next ? filedb_node(n->next) : nullptr;
      if (sib && sib->deleted) {
        cur = n->next;
        continue;
      }
      if (sib && sib->type == FTYPE_FOLDER) {
        if (holds_directly(n->next, group)) return n->next;
        f = n->next;  // searched as its sub-folders above
        moved = true;
        break;
      }
      cur = n->parent;
    }
    if (budget <= 0) return 0;
    if (moved) continue;
    // Up at the root: the root itself, or the search once more from the root.
    if (holds_directly(FILEDB_ROOT, group)) return FILEDB_ROOT;
    if (restarted || !filedb_folder_has(FILEDB_ROOT, group, 1)) return 0;
    restarted = true;
    f = FILEDB_ROOT;
  }
}

int filedb_depth_between(unsigned a, unsigned b) {
  a &= 0xFFFF;
  b &= 0xFFFF;
  if (a == b) return 0;
  unsigned hi = a > b ? a : b, lo = a > b ? b : a;
  int steps = 0;
  unsigned cur = hi;
  uint32_t limit = walk_limit();
  while (limit--) {
    filedb_node_t* n = filedb_node(cur);
    if (!n) return -1;
    ++steps;
    if (n->parent == lo) return steps;
    if (n->parent < lo) return -1;
    cur = n->parent;
  }
  return -1;
}

uint16_t filedb_ancestor(unsigned id, int n) {
  unsigned cur = id & 0xFFFF;
  for (int i = 0; i < n; ++i) {
    filedb_node_t* node = filedb_node(cur);
    if (!node || cur == 0) return 0;
    cur = node->parent;
  }
  return static_cast<uint16_t>(cur);
}

// ---- Node-id lists ----------------------------------------------------------------

int idlist_init(idlist_t* list, uint16_t capacity) {
  if (!list) return -1;
  if (capacity == 0) capacity = IDLIST_DEFAULT_CAPACITY;
  list->ids = static_cast<uint16_t*>(std::calloc(capacity, sizeof(uint16_t)));
  list->count = 0;
  if (!list->ids) {
    list->capacity = 0;
    return -1;
  }
  list->capacity = capacity;
  return 0;
}

void idlist_clear(idlist_t* list) {
  if (list) list->count = 0;
}

void idlist_free(idlist_t* list) {
  if (!list) return;
  std::free(list->ids);
  list->ids = nullptr;
  list->count = 0;
  list->capacity = 0;
}

int idlist_find(const idlist_t* list, uint16_t id) {
  if (!list || !list->ids) return -1;
  for (int i = 0; i < list->count; ++i)
    if (list->ids[i] == id) return i;
  return -1;
}

int idlist_remove_at(idlist_t* list, int position) {
  if (!list || !list->ids || list->count == 0) return 0;
  if (list->count == 1) {
    list->ids[0] = 0;
    list->count = 0;
    return 0;
  }
  // A position outside the list changes nothing: taken as given, a
  // negative one would move a negative length and one past the end would
  // drop the last id.
  if (position < 0 || position >= list->count) return 0;
  std::memmove(list->ids + position, list->ids + position + 1,
               (static_cast<size_t>(list->count) - static_cast<size_t>(position) - 1) * sizeof(uint16_t));
  --list->count;
  return 0;
}
