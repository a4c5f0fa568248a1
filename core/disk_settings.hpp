// Settings that the disk modules read (clock offset, music boundary, shuffle).
// They come from the settings store unless a test gives its own source.
#pragma once

int disk_setting(int slot);
// Replaces the source of the settings (tests); null returns to the store.
void disk_set_setting_source(int (*get)(int slot));
