// The file browser's USB host view (layout 3): views 4, 5 and 9.
#pragma once

// Key 9 of the file list in the all-files group: enters host mode and waits (view 9).
int kvnavi_usb_enable();
// Shows the device list in the right-hand panel (all-files group only); 0 when refused.
int kvnavi_otg_show();
// Leaves host mode; the shell's report (kvnavi_refresh) closes the panel.
int kvnavi_usb_leave();
// The panel closed after host mode was left: the full-width file list, view 0.
void kvnavi_usb_closed();
int kvnavi_keys_usb_host(int key);
// Copies the focused device entry into the folder of the file list; 1, or -1.
int kvnavi_usb_copy();

// State for tests.
const char* kvnavi_usb_path();
int kvnavi_usb_focus();
int kvnavi_usb_count();
int kvnavi_usb_focus_name(char* out, int size);
void kvnavi_usb_list_for_tests(const char* path);
void kvnavi_usb_free();
