#pragma once
#include <string>

// Requests a test sends to a window on the user's display as a window
// manager or a keyboard would; each false when the display or the window
// cannot take it.

// The close request of the window manager protocols (WM_DELETE_WINDOW), as a
// window manager sends it when its close button is pressed.
bool send_close_request(const std::string& display, const std::string& window_id);

// A press of the named key as the display repeats a key held down past its
// delay: a press event with no change of the keyboard's state, sent after_ms
// after the key went down, and only while it is still down (false otherwise).
bool send_key_repeat(const std::string& display, const std::string& window_id, const std::string& key, int after_ms);
