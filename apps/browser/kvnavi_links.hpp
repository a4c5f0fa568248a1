// Services of other modules that the file browser calls: the players' and
// viewers' open entries, the application switch, the main menu's focus, the
// USB mode.
#pragma once

#include "apps/system/app_switch.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/system/usb_mode.hpp"
#include "broadcast/app/dmb_app.hpp"

