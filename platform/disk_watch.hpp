// Files put into the disk folder while the player is off: the device only
// learns of new files on its disk after a PC had it over the cable, when it
// throws its file database away and scans the disk at the next start. The
// disk folder changing behind the player's back is the same thing, so the
// simulator notes what the folder held when the player went off and, at the
// next start, drops the database file when the folder holds something else.
#pragma once
#include <string>

// A signature of the disk folder's content (names, kinds, sizes, modification
// times), leaving out the system folder ".system" the player writes itself.
std::string plat_disk_content_signature(const std::string& folder);

// At start, before the system runs: when the disk folder differs from what
// it held when the player last went off (or nothing was noted and a database
// file is there), the database file is removed so that the disk is scanned.
// Returns 1 when it was removed, 0 otherwise. Notes the content either way.
int plat_disk_check_offline_changes();

// Notes the disk folder's content as the player leaves it.
void plat_disk_note_content();
