#include "platform/coproc_image.hpp"

#include <cstddef>
#include <cstdio>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/bmp_header.hpp"
#include "platform/display/display.hpp"

namespace {

struct image_t {
    GdkPixbuf* decoded = nullptr;  // width x height RGB
    GdkPixbuf* thumb = nullptr;    // the last mode-2 window's copy
    img_window_rec_t window{};
    bool have_window = false;
    bool output = false;
};

image_t& I() {
    static image_t* s = new image_t;
    return *s;
}

struct jpeg_err_t {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    int first_warning = -1;  // the message code of the first warning
};

// A libjpeg error leaves the decode; the library never ends the process.
void jpeg_err_exit(j_common_ptr c) { longjmp(reinterpret_cast<jpeg_err_t*>(c->err)->jump, 1); }
// Warnings (data ended early, corrupt data) are counted, not printed.
void jpeg_err_quiet(j_common_ptr c, int level) {
    if (level >= 0) return;
    jpeg_err_t* e = reinterpret_cast<jpeg_err_t*>(c->err);
    if (e->mgr.num_warnings++ == 0) e->first_warning = e->mgr.msg_code;
}

void free_rgb(guchar* p, gpointer) { free(p); }

// The largest picture the decoder takes: 4096 x 4096 pixels decoded. A header
// may claim any size; a larger claim is refused before anything is allocated
// (a JPEG counts at the reduction it is decoded at).
constexpr uint64_t kMaxPixels = uint64_t{4096} * 4096;
std::atomic<uint64_t> g_pixels_decoded{0};

bool too_large(int w, int h) { return w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels; }

// The loader's size, known before it allocates: a picture over the limit is
// asked for at 0 x 0, which makes the loader stop with an error.
void refuse_large(GdkPixbufLoader* loader, int w, int h, gpointer refused) {
    if (!too_large(w, h)) return;
    *static_cast<bool*>(refused) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The formats the decoder takes besides JPEG, known by their first bytes: the
// toolkit's loader would otherwise take whatever it has a module for (icons,
// cursors, vector drawings), and some of those spend seconds and hundreds of
// megabytes on a hundred bytes of header.
const char* loader_type(const uint8_t* data, size_t length) {
    auto starts = [&](const char* magic, size_t n) { return length >= n && std::memcmp(data, magic, n) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
    if (starts("BM", 2)) return "bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "tiff";
    return nullptr;
}

GdkPixbuf* decode_any(const uint8_t* data, size_t length, int width, int height) {
    GdkPixbuf* full = nullptr;
    bool is_jpeg = length >= 2 && data[0] == 0xff && data[1] == 0xd8;
    if (is_jpeg) {
        // Read the size first, then decode at the largest reduction that still
        // gives at least the asked size.
        int w = 0, h = 0, fw = 0, fh = 0;
        uint8_t* rgb = nullptr;
        if (!coproc_image_jpeg_rgb(data, length, -1, &fw, &fh, &rgb)) return nullptr;
        int d = 8;
        while (d > 1 && ((fw + d - 1) / d < width || (fh + d - 1) / d < height)) d /= 2;
        if (too_large((fw + d - 1) / d, (fh + d - 1) / d)) return nullptr;
        if (!coproc_image_jpeg_rgb(data, length, d, &w, &h, &rgb)) return nullptr;
        full = gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3, free_rgb, nullptr);
    } else {
        const char* type = loader_type(data, length);
        // A BMP's headers are checked before the loader reserves what they claim.
        if (type && std::strcmp(type, "bmp") == 0 && !plat_bmp_header_fits(data, length, kMaxPixels)) return nullptr;
        GdkPixbufLoader* loader = type ? gdk_pixbuf_loader_new_with_type(type, nullptr) : nullptr;
        if (!loader) return nullptr;
        bool refused = false;
        g_signal_connect(loader, "size-prepared", G_CALLBACK(refuse_large), &refused);
        bool ok = gdk_pixbuf_loader_write(loader, data, length, nullptr);
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok && !refused;
        GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pb && too_large(gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb))) pb = nullptr;
        if (pb) {
            // Transparent parts show black, as the decoder has no alpha.
            int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
            full = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
            gdk_pixbuf_fill(full, 0);
            gdk_pixbuf_composite(pb, full, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
        }
        g_object_unref(loader);
    }
    if (!full) return nullptr;
    GdkPixbuf* out = gdk_pixbuf_scale_simple(full, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return out;
}

uint16_t rgb565(const uint8_t* p) {
    return static_cast<uint16_t>(((p[0] & 0xf8) << 8) | ((p[1] & 0xfc) << 3) | (p[2] >> 3));
}

// Scales the window's source rectangle to its destination size; null when the
// rectangle is empty or outside the decoded picture.
GdkPixbuf* window_copy(const img_window_rec_t& w) {
    image_t& s = I();
    if (!s.decoded || w.dst_w == 0 || w.dst_h == 0) return nullptr;
    int pw = gdk_pixbuf_get_width(s.decoded), ph = gdk_pixbuf_get_height(s.decoded);
    int sx = std::min<int>(w.src_x, pw - 1), sy = std::min<int>(w.src_y, ph - 1);
    int sw = std::min<int>(w.src_w, pw - sx), sh = std::min<int>(w.src_h, ph - sy);
    if (sw <= 0 || sh <= 0) return nullptr;
    GdkPixbuf* src = gdk_pixbuf_new_subpixbuf(s.decoded, sx, sy, sw, sh);
    GdkPixbuf* out = gdk_pixbuf_scale_simple(src, w.dst_w, w.dst_h, GDK_INTERP_BILINEAR);
    g_object_unref(src);
    return out;
}

void draw_window() {
    image_t& s = I();
    plat_video_clear();
    if (!s.output || !s.have_window) return;
    GdkPixbuf* pic = window_copy(s.window);
    if (!pic) return;
    uint16_t* layer = plat_video_layer();
    int fw = plat_fb_width(), fh = plat_fb_height(), stride = plat_fb_stride();
    int w = gdk_pixbuf_get_width(pic), h = gdk_pixbuf_get_height(pic), rs = gdk_pixbuf_get_rowstride(pic);
    const uint8_t* px = gdk_pixbuf_get_pixels(pic);
    for (int y = 0; y < h; ++y) {
        int ty = s.window.dst_y + y;
        if (ty >= fh) break;
        for (int x = 0; x < w; ++x) {
            int tx = s.window.dst_x + x;
            if (tx >= fw) break;
            uint16_t v = rgb565(px + y * rs + x * 3);
            layer[ty * stride + tx] = v ? v : 1;  // never the "nothing shown" value
        }
    }
    g_object_unref(pic);
    plat_fb_touch();
}

// DEVICE_IMAGE_HOLD names a file: while it exists (two minutes at most) a
// picture decode waits before it starts, as on a slow coprocessor, so a test
// can look at the panel while a decode is known to be under way.
void wait_while_held() {
    static const char* hold = std::getenv("DEVICE_IMAGE_HOLD");
    if (!hold || !*hold) return;
    struct stat st;
    for (int waited = 0; waited < 120000 && stat(hold, &st) == 0; waited += 10) usleep(10000);
}

}  // namespace

uint64_t coproc_image_pixels_decoded() { return g_pixels_decoded.load(); }

bool coproc_image_jpeg_rgb(const uint8_t* data, size_t length, int denominator, int* width, int* height,
                           uint8_t** rgb) {
    jpeg_decompress_struct cinfo{};
    jpeg_err_t err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_err_exit;
    err.mgr.emit_message = jpeg_err_quiet;
    uint8_t* volatile out = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(out);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK || cinfo.image_width == 0 ||
        cinfo.image_height == 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (denominator < 0) {  // the size alone
        *width = static_cast<int>(cinfo.image_width);
        *height = static_cast<int>(cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denominator);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    if (cinfo.output_components != 3 || too_large(w, h)) longjmp(err.jump, 1);
    out = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 3));
    if (!out) longjmp(err.jump, 1);
    // Corrupt data makes a picture the decoder does not show. Data that ends
    // early gives the rows decoded so far and black below them. Either way the
    // decode stops at the first warning, so a header claiming millions of
    // pixels over a few bytes of data costs those bytes, not the pixels.
    bool damaged = false, cut = false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + static_cast<size_t>(cinfo.output_scanline) * w * 3;
        g_pixels_decoded += jpeg_read_scanlines(&cinfo, &row, 1) * static_cast<uint64_t>(w);
        if (err.mgr.num_warnings > 0) {
            cut = err.first_warning == JWRN_JPEG_EOF;
            damaged = !cut;
            break;
        }
    }
    if (cut) {
        const size_t done = cinfo.output_scanline;
        memset(out + done * w * 3, 0, (static_cast<size_t>(h) - done) * w * 3);
    } else if (!damaged) {
        jpeg_finish_decompress(&cinfo);
        damaged = err.mgr.num_warnings > 0;
    }
    jpeg_destroy_decompress(&cinfo);
    if (damaged) {
        free(out);
        return false;
    }
    *width = w;
    *height = h;
    *rgb = out;
    return true;
}

int coproc_image_decode(const uint8_t* data, size_t length, int width, int height,
                        std::unique_lock<std::mutex>* held) {
    image_t& s = I();
    if (s.decoded) g_object_unref(s.decoded);
    s.decoded = nullptr;
    s.have_window = false;
    if (!data || length == 0 || length > IMG_INPUT_SIZE || width <= 0 || height <= 0) return -EINVAL;
    static std::mutex& one_at_a_time = *new std::mutex;
    if (held) held->unlock();
    GdkPixbuf* pic = nullptr;
    {
        std::lock_guard<std::mutex> decoding(one_at_a_time);
        wait_while_held();
        pic = decode_any(data, length, width, height);
    }
    if (held) held->lock();
    // A decode or a stop that came in meanwhile gives way to this picture.
    if (s.decoded) g_object_unref(s.decoded);
    s.decoded = pic;
    s.have_window = false;
    return s.decoded ? 0 : -EINVAL;
}

int coproc_image_window(const img_window_rec_t& w) {
    image_t& s = I();
    if (!s.decoded) return -EINVAL;
    if (w.mode == IMG_WINDOW_THUMB) {
        if (s.thumb) g_object_unref(s.thumb);
        s.thumb = window_copy(w);
        if (!s.thumb) return -EINVAL;
    }
    // The last window is the one a refresh shows; a thumbnail goes into memory
    // now and onto the output only with the next refresh.
    s.window = w;
    s.have_window = true;
    if (s.output && w.mode != IMG_WINDOW_THUMB) draw_window();
    return 0;
}

void coproc_image_output(bool on) {
    I().output = on;
    draw_window();
}

void coproc_image_refresh() {
    if (I().output) draw_window();
}

int coproc_image_fetch(const img_fetch_rec_t& f) {
    image_t& s = I();
    if (!s.thumb || !f.pixels || f.format != IMG_FORMAT_RGB || f.stride < f.width * 3) return -EINVAL;
    int w = std::min<int>(gdk_pixbuf_get_width(s.thumb), static_cast<int>(f.width));
    int h = std::min<int>(gdk_pixbuf_get_height(s.thumb), static_cast<int>(f.height));
    int rs = gdk_pixbuf_get_rowstride(s.thumb);
    const uint8_t* px = gdk_pixbuf_get_pixels(s.thumb);
    for (int y = 0; y < h; ++y) memcpy(f.pixels + static_cast<size_t>(y) * f.stride, px + y * rs, w * 3u);
    return 0;
}

void coproc_image_reset() {
    image_t& s = I();
    if (s.decoded) g_object_unref(s.decoded);
    if (s.thumb) g_object_unref(s.thumb);
    s.decoded = s.thumb = nullptr;
    s.have_window = false;
    if (s.output) plat_video_clear();
    s.output = false;
}

bool coproc_image_output_on() { return I().output; }
int coproc_image_decoded_width() { return I().decoded ? gdk_pixbuf_get_width(I().decoded) : 0; }
int coproc_image_decoded_height() { return I().decoded ? gdk_pixbuf_get_height(I().decoded) : 0; }
img_window_rec_t coproc_image_last_window() { return I().window; }
