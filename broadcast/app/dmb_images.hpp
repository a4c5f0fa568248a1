// The DMB/DAB screen's eight built-in images, made once from inline data.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

enum dmb_image_id : int {
  DMB_IMG_HEADER = 0,   // 112x40: list panel header, band marker and signal-bar backgrounds, top strip
  DMB_IMG_BOTTOM,       // 112x21: bottom strip
  DMB_IMG_ROW,          // 1x212: list row background
  DMB_IMG_ROW_LINE,     // 101x1
  DMB_IMG_CLOCK,        // 1x23: recording box background
  DMB_IMG_MARKERS,      // 55x11: TV marker (0, 0) 18x11, radio marker (18, 0) 37x11
  DMB_IMG_LOGO,         // 51x22: radio logo
  DMB_IMG_STATUS_ICON,  // 10x15: icon left of the status text
  DMB_IMG_COUNT
};

void dmb_images_load();
GdkPixbuf* dmb_image(int id);
