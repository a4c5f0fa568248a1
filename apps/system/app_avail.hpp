// Applications that are not in this build of the player.
//
// An application is there when its module registered with the module table
// (apps/common/app_module.hpp), which marks it as built here. A program that
// leaves a module out (a test of one subsystem) never registers it.
//
// The shell never switches to an application that is not built: it leaves the
// user where the request came from, shows the application of that place again
// and tells the user in a message box that closes by itself (or with any key).
#pragma once

// Marks an application id (1..15) as not built (its module left the table);
// returns 1, or 0 for a bad id.
int app_mark_unbuilt(int id);
// Marks an application id as built (its module registered).
void app_mark_built(int id);
// 1 when the application can be opened: a registered application, or an id
// that is no application (switch codes, -1 ...).
int app_is_built(int id);
// With a non-zero flag every application counts as built, marks or not
// (tests that follow the shell's routing into stand-in entries).
void app_unbuilt_ignore(int on);

// Shows the notice for an application that is not there: a DMB/DAB player
// without its receiver tells "Cannot detect DMB Receiver.", every other
// application the warning "Unsupported device". The box closes after
// APP_UNAVAILABLE_SECONDS. Runs with the toolkit lock held.
void app_show_unavailable(int id);

// The shell's guard before it opens the application: 0 when it is built.
// Otherwise the current application is shown again (the main menu when there
// is none, as at start-up or at a due event), the notice is shown, and the
// result is 1: the caller must not switch.
int app_refuse_unbuilt(int id);

constexpr int APP_UNAVAILABLE_SECONDS = 3;
