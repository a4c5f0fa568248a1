// Services of other modules that both media players call (the file browser,
// Recent Files and the shell), a player's key entry, and the way a player
// hands the user back to the browser.
#pragma once

#include "apps/browser/kvnavi.hpp"

#include <glib.h>

#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "apps/recent/recent.hpp"
#include "engine/engine_types.hpp"
#include "screen/ui_text.hpp"

// A player's key entry: its key handler under the toolkit lock.
inline int player_key_entry(int (*handler)(int), int key) {
  ui_lock();
  int r = handler(key);
  ui_unlock();
  return r;
}

// A player's timeout: its work under the toolkit lock. The toolkit's thread
// runs timeouts without the lock, and the key handlers and engine messages
// that change the same screen hold it. A timeout removed while it waited for
// the lock does nothing and ends.
template <class F>
int player_locked_timeout(F work) {
  ui_lock_section lock;
  GSource* self = g_main_current_source();
  if (self && g_source_is_destroyed(self)) return 0;
  return work();
}

// Places the browser on the item the player had: its index in the list it
// played from (from_list, in list_group), else its node in group. An item
// still opening is given up and the shell goes back where the user came
// from; otherwise the browser comes up.
inline void player_back_to_browser(bool from_list, int list_group, int list_position, int group, int node,
                                   bool opening) {
  if (from_list)
    kvnavi_set_group_position(list_group, list_position);
  else
    kvnavi_set_position(group, node);
  if (opening) {
    engine_shared.abort = 1;
    app_goto(APP_GO_BACK);
  } else {
    app_goto(APP_BROWSER);
  }
}
