// What the system services and the players ask of the shell between turns:
// telling the players of a change, the volume steps of the volume keys, and a
// pause that lets the GUI thread draw.
#pragma once

// Saves the resume point, then passes code (PLAYER_LEAVE_SCREEN, PLAYER_STOP
// ...) to the background player and to the player a running recording
// reports to.
void app_notify_players(int code);
// The module a running recording reports to: the FM radio's or the broadcast
// player's own recording, else the recorder.
int app_recording_player();
// Sleeps with the toolkit lock released; the caller holds it.
void app_sleep_unlocked(long microseconds);
int app_volume_up();
int app_volume_down();
