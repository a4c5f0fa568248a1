// The toolkit lock around the application's drawing and state changes from
// any thread: taken only when this thread does not hold it already, so that
// the main loop's key entries (which hold it) and the GUI thread's timeouts
// and the engine thread (which do not) share one code path.
#pragma once
#include "screen/ui_text.hpp"

using dmb_lock_guard = ui_lock_section;
