// The browser's state record, and the two lookups the music player makes
// for its background picture. They live apart from the browser's screen and
// keys so that the music player needs nothing else of the browser.
#include <cstdlib>

#include "apps/browser/kvnavi.hpp"
#include "core/filedb.hpp"

kvnavi_state_t kvnavi;

namespace {
constexpr int kJpegType = 112;
}  // namespace

int kvnavi_folder_exists(const char* path) {
  if (!path) return 0;
  return filedb_find(path, 1) > 0 ? 1 : 0;
}

int kvnavi_random_picture(int node, char* out) {
  const filedb_node_t* track = node > 0 ? filedb_node(unsigned(node)) : nullptr;
  if (!track || track->deleted || !track->parent) return 0;
  // The folder list holds the folder's pictures now; the browser lists the
  // folder again whenever it is shown.
  filedb_collect_kind(&kvnavi.list, track->parent, GROUP_IMAGE, 1);
  const int count = kvnavi.list.count;
  if (count <= 0) return 0;
  if (count != kvnavi.random_seed_count) {
    std::srand(unsigned(count));
    kvnavi.random_seed_count = count;
  }
  const int start = static_cast<int>(random() % count);
  for (int k = 0; k < count; ++k) {
    const uint16_t id = kvnavi.list.ids[(start + k) % count];
    const filedb_node_t* n = filedb_node(id);
    if (n && !n->deleted && n->type == kJpegType) {
      if (out) filedb_full_path(id, out);
      return 1;
    }
  }
  return 1;
}
