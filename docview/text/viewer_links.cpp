// Weak fallbacks of viewer_links.hpp; the browser's own definitions win.
#include "docview/text/viewer_links.hpp"

#define VIEWER_FALLBACK __attribute__((weak))

VIEWER_FALLBACK int kvnavi_set_group(int) { return 0; }
VIEWER_FALLBACK void kvnavi_set_position(int, int) {}
VIEWER_FALLBACK int kvnavi_set_group_position(int, int) { return 0; }
