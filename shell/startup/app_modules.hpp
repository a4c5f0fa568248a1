// The application modules of the player, registered in one list at start-up.
#pragma once

// Registers every application module of the player with the module table
// (apps/common/app_module.hpp). Called once before the first key, switch or
// notification; calling it again registers the same entries again.
void app_modules_register_all();
