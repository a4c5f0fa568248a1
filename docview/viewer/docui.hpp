// The document viewer's frame: the status bar with its title, the soft-key
// bar, the cleared page area between them, and the switch that shows or hides
// the two bars.
#pragma once

void docui_show();
void docui_softkeys();
void docui_set_bars(int on);
int docui_bars_shown();
