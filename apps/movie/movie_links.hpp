// Services of other modules that the movie player calls (the file browser,
// Recent Files and the shell as both players do, and the popup menu).
#pragma once

#include "apps/common/player_links.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/popup/popup.hpp"
#include "apps/recent/recent.hpp"
#include "core/volume.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "apps/system/app_status.hpp"
#include "core/filedb.hpp"
#include "core/key.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

