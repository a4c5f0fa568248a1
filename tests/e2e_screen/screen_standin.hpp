// A demo screen for the screen tests that shows the toolkit at work: the
// status bar, the soft-key bar, a list box with a scroll bar, and on select a
// message box of each style, a question, progress and busy boxes, the pop-up
// menu, the soft keys' settings look, a level field, a marquee and the busy
// spinner.
#pragma once

// Draws the screen (under the toolkit lock); returns 1.
int screen_standin_open(int flag);
// Handles a key event word (source << 12 | state << 8 | key); returns 1.
int screen_standin_key(int key_event);
// The focused entry (tests).
int screen_standin_focus();
