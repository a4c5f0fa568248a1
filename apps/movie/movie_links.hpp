// Services of other modules that the movie player calls (the file browser,
// Recent Files and the shell as both players do, and the popup menu).
#pragma once

#include "apps/common/player_links.hpp"
#include "core/volume.hpp"
#include "standins/apps.hpp"
#include "standins/core_services.hpp"

int popup_get_audio_track();
