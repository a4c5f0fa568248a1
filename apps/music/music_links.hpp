// Services of other modules that the music player calls. The file browser and
// Recent Files live in libraries of their own; music_links.cpp holds weak
// fallbacks for their entries so that the player's library links (and its
// tests run) without them. Their own definitions replace the fallbacks.
#pragma once

#include "apps/common/player_links.hpp"
#include "core/volume.hpp"
#include "standins/apps.hpp"
#include "standins/core_services.hpp"

// File browser: the music player's own.
void kvnavi_preview_begin();
void kvnavi_preview_end();

// Music player internals shared between its files.
int music_file_action_resume();
void music_mark_stop_posted();
void music_reset_start_time();
void musicui_seek_timer(int ms);
// The status bar's player icons; nothing before the status bar exists.
void status_icon_291(int cell);
void status_icon_309(int cell);
