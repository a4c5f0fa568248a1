// Start-up registrations that join parsers of several floors.
#pragma once

// Registers every media information parser of the player, the broadcast
// recordings' included; 1, or -1001 when the registry is full.
int minfo_register_all();

// The brief summary of a picture file for the screen's image checks: width,
// height and the progressive-JPEG flag from media_info_brief (JPEG flag 0).
// media_info_brief's result: 0 or more, or its negative status.
int media_picture_summary(const char* path, int* width, int* height, int* progressive);
