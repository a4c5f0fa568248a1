// Services of the file browser and the popup menu that both viewers call.
#pragma once

int kvnavi_set_group(int group);
void kvnavi_set_position(int group, int node);
int kvnavi_set_group_position(int group, int index);
void popup_select_context(int context);
int dmb_get_mode();
