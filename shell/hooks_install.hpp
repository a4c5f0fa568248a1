// The hooks through which a lower floor reaches a higher one, set once at
// start-up before any thread that calls them runs.
#pragma once

void player_hooks_install();
// The engine's and the broadcast stream reader's hooks (hooks_engine.cpp).
void player_hooks_install_engine();
