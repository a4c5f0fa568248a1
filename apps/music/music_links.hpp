// Services of other modules that the music player calls. The file browser and
// Recent Files live in libraries of their own; music_links.cpp holds weak
// fallbacks for their entries so that the player's library links (and its
// tests run) without them. Their own definitions replace the fallbacks.
#pragma once

#include "core/volume.hpp"
#include "standins/apps.hpp"
#include "standins/core_services.hpp"

// File browser.
int kvnavi_get_group();
void kvnavi_set_position(int group, int node);
int kvnavi_set_group_position(int group, int index);
void kvnavi_preview_begin();
void kvnavi_preview_end();
int kvnavi_delete_done(int kind, int index, int result);
// Recent Files: mode 0 a deleted file, 1 a removed play-list item, 2 a cleared play list.
int recent_remove_matching(int kind, int mode, const char* full_path);
// The shell.
int app_back_from_viewer(int flag);

// Music player internals shared between its files.
int music_file_action_resume();
void music_mark_stop_posted();
void music_reset_start_time();
void musicui_seek_timer(int ms);
// The status bar's player icons; nothing before the status bar exists.
void status_icon_291(int cell);
void status_icon_309(int cell);
