// The soft-key bar: three labels (mode 0) or a setting's name and value (mode 1).
#pragma once
#include <cstdint>

#include "screen/font.hpp"

void softkey_init();
void softkey_draw_caps();
void softkey_label(int slot, const ucs2_t* text);
void softkey_labels(const ucs2_t* left, const ucs2_t* middle, const ucs2_t* right);
void softkey_draw_alt();
void softkey_alt_left(const ucs2_t* text);
void softkey_alt_right(const ucs2_t* text, int ignored, uint32_t colour);
void softkey_show();
void softkey_clear();
void softkey_set_mode(int mode);
int softkey_mode();
