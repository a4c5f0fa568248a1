// The document viewer's frame: the status bar with its title, the soft-key
// bar, the cleared page area between them, and the switch that shows or hides
// the two bars.
#pragma once

void docui_show();
void docui_softkeys();
// The name the shell and the popup menu use for docui_softkeys: the viewer's
// soft keys (texts 131 to 133) drawn again over whatever covered them.
void noticeui_text();
void docui_set_bars(int on);
int docui_bars_shown();
