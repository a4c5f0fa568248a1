// Services of other modules that the movie player calls (the file browser,
// Recent Files, the popup menu and the shell).
#pragma once

#include "core/volume.hpp"
#include "standins/apps.hpp"
#include "standins/core_services.hpp"

int kvnavi_get_group();
void kvnavi_set_position(int group, int node);
int kvnavi_set_group_position(int group, int index);
int kvnavi_delete_done(int kind, int index, int result);
int recent_remove_matching(int kind, int mode, const char* full_path);
int app_back_from_viewer(int flag);
int popup_get_audio_track();
