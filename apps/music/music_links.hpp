// Services of other modules that the music player calls.
#pragma once

#include "apps/browser/kvnavi_screen.hpp"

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

// Music player internals shared between its files.
int music_file_action_resume();
void music_mark_stop_posted();
void music_reset_start_time();
void musicui_seek_timer(int ms);
// The status bar's player icons; nothing before the status bar exists.
void status_icon_291(int cell);
void status_icon_309(int cell);
