#include "shell/startup/app_modules.hpp"

#include "apps/browser/kvnavi.hpp"
#include "apps/common/app_module.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/setup/setup.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"

void app_modules_register_all() {
  // Listed here rather than registered by each module's own static
  // initialiser: an archive member that nothing else refers to is not linked,
  // and its initialiser would never run.
  const app_module_t* const modules[] = {
      movie_app_module(),    music_app_module(),    photo_app_module(),   kvnavi_app_module(),
      mainmenu_app_module(), textview_app_module(), radio_app_module(),   recorder_app_module(),
      recent_app_module(),   setup_app_module(),    popup_app_module(),   timerrec_app_module(),
      dmb_app_module(),      docview_app_module(),
  };
  for (const app_module_t* m : modules) app_module_register(m);
}
