// Services of the file browser and the popup menu that both viewers call.
#pragma once

#include "apps/browser/kvnavi.hpp"
#include "apps/popup/popup.hpp"
#include "broadcast/app/dmb_app.hpp"

