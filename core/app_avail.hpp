// Applications that are not in this build of the player.
//
// Every application is reached through one entry the shell calls to open it
// (the players' message handlers, photo_command, textview_show, setup_open
// ...). While the player links the weak stand-in of that entry instead of the
// application itself, the stand-ins mark the application as not built
// (standins/standins.cpp); a real definition replaces the stand-in at link
// time and the mark is never made.
//
// The shell never switches to an application that is not built: it leaves the
// user where the request came from, shows the application of that place again
// and tells the user in a message box that closes by itself (or with any key).
#pragma once

// Marks an application id (1..15) as not built; returns 1, or 0 for a bad id.
int app_mark_unbuilt(int id);
// Takes the mark away again (tests).
void app_mark_built(int id);
// 1 when the application can be opened: every id that was not marked,
// including the ids that are no application (switch codes, -1 ...).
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
