// The font device /dev/mrfont: a regular file of 0x220000 bytes in the device
// folder (DEVICE_ROOT/dev/mrfont), installed from the image the build generates.
#pragma once

// Host path of the build-time font image; set once by whoever links it in.
void plat_fontdev_set_source(const char* image_path);

// Opens /dev/mrfont for reading and writing. When the device folder has no
// font image of the right size yet, the build's image is copied there first.
// Returns the descriptor, or -1 (errno set) when the device cannot be opened.
int plat_fontdev_open();
