// The hooks through which the core and the screen reach the floors above them.
#pragma once

void player_hooks_install_core();
