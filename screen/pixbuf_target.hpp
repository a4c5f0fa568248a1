// Decoding pictures straight into a given buffer (the coprocessor's picture
// memory) and clearing a pixbuf's has-alpha mark. The toolkit's stock BMP,
// PNG and JPEG loaders cannot be changed here, so while a format's flag is on
// its pictures are decoded by this unit itself: the pixbuf is made over the
// buffer with the tight rowstride (width x 3, or width x 4 with alpha) once
// the headers are read, the rows are decoded into it, and releasing the
// pixbuf never frees the buffer. With the flags off the stock loaders work
// as they are.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>

uint8_t* gdk_pixbuf__bmp_set_target_buffer(uint8_t* buffer);
int gdk_pixbuf__bmp_set_use_target_buffer(int on);
uint8_t* gdk_pixbuf__png_set_target_buffer(uint8_t* buffer);
void gdk_pixbuf__png_set_use_target_buffer(int on);
uint8_t* gdk_pixbuf__jpeg_set_target_buffer(uint8_t* buffer);
void gdk_pixbuf__jpeg_set_use_target_buffer(int on);
// The length of the target buffer (all three loaders share it in practice);
// a picture that does not fit is refused. 0 = unknown: nothing fits.
void gdk_pixbuf_set_target_length(size_t length);

// The JPEG loader's target buffer and the length given with it (the engine
// hands the same buffer to all three loaders); null when none is set.
uint8_t* pixbuf_target_jpeg_buffer(size_t* length);

// Sets the has-alpha mark to bit 0 of flag. The stock pixbuf's own bit is
// construct-only and stays as made (see the definition): read the mark with
// pixbuf_has_alpha, never with gdk_pixbuf_get_has_alpha.
GdkPixbuf* gdk_pixbuf_set_has_alpha(GdkPixbuf* pixbuf, int flag);
// The has-alpha mark as set above, else the pixbuf's own.
int pixbuf_has_alpha(GdkPixbuf* pixbuf);
// The picture as the toolkit's scaling should take it: a new reference to the
// pixbuf itself, or, for 4-byte pixels whose has-alpha mark was cleared, a
// 3-byte copy of their colours (the alpha bytes play no part). Null for null.
GdkPixbuf* pixbuf_opaque_source(GdkPixbuf* pixbuf);

// Loads a picture file (host path) or memory block; while the loader of the
// picture's format has its flag on, the pixels land in its target buffer.
GdkPixbuf* pixbuf_target_load_file(const char* host_path, GError** error);
GdkPixbuf* pixbuf_target_load_data(const uint8_t* data, size_t length, GError** error);
// The same at a size: the picture is fitted into width x height with its
// aspect kept and scaled there, as the toolkit's sized loading does; while
// its loader's flag is on, it is decoded into the target buffer first.
GdkPixbuf* pixbuf_target_load_file_at_size(const char* host_path, int width, int height, GError** error);
