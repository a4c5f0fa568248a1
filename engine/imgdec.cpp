#include "engine/imgdec.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/app_state.hpp"
#include "core/hdd.hpp"
#include "platform/coproc_abi.hpp"
#include "engine/engine.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"
#include "engine/imgosd.hpp"
#include "screen/draw.hpp"
#include "screen/ui_text.hpp"

// Services of other subsystems; a build without them runs without the marks.

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// While music plays through the read-ahead ring and the ring runs low, the
// load reads in small pieces so that the feeding keeps its data.
constexpr size_t kReadChunkLowRing = 4 * 1024;
constexpr uint32_t kLowRing = 512 * 1024;

imgdec_words_t W;
// One decoder serves one picture at a time: every operation holds this lock.
std::recursive_mutex g_lock;

// The busy flag is the engine's own word: the read-ahead and the media start
// read it in the engine thread to keep out of a picture load's way.
void set_busy(int v) { engine_ring.image_busy = v; }

int up16(int v) { return (v + 15) / 16 * 16; }

int current_mode() {
    engine_dec_ioctl(DEC_OUTPUT_MODE, &E.output_mode);
    return E.output_mode;
}

void img_request(uint32_t req, void* arg) { hdd_ioctl(E.h_img, req, arg); }
void img_value(uint32_t req, int v) { hdd_ioctl(E.h_img, req, reinterpret_cast<void*>(static_cast<intptr_t>(v))); }

// Reads the file (or the byte range) into the input area; the byte count, or
// -1 when it cannot be opened or does not fit the area.
int64_t load_file(const char* path, uint32_t length, uint32_t offset) {
    if (!E.image_area || E.h_img < 0) return -1;
    int h = hdd_open(path, O_RDONLY, 0);
    if (h < 0) return -1;
    if (length && hdd_lseek(h, offset, SEEK_SET) < 0) {
        hdd_close(h);
        return -1;
    }
    uint8_t* area = E.image_area + IMG_INPUT_OFFSET;
    size_t total = 0;
    const int ring_mode = engine_sw_audio_mode;
    for (;;) {
        size_t want = kReadChunk;
        if ((ring_mode == 1 || ring_mode == 2) && engine_ring.avail <= kLowRing) want = kReadChunkLowRing;
        if (length) want = std::min<size_t>(want, length - total);
        if (want == 0) break;
        if (total + want > IMG_INPUT_SIZE) want = IMG_INPUT_SIZE - total;
        if (want == 0) {
            // The area is full: a longer file does not fit.
            uint8_t probe;
            bool more = hdd_read(h, &probe, 1) > 0;
            hdd_close(h);
            return more ? -1 : static_cast<int64_t>(total);
        }
        ssize_t n = hdd_read(h, area + total, want);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        if (ring_mode != 0) usleep(1);
    }
    hdd_close(h);
    return static_cast<int64_t>(total);
}

int send_decode(uint32_t bytes) {
    img_decode_rec_t r{};
    r.length = bytes;
    r.width = W.dec_w;
    r.height = W.dec_h;
    r.one = 1;
    return hdd_ioctl(E.h_img, IMG_REQ_6851, &r) < 0 ? -1 : 1;
}

void send_window(uint16_t dx, uint16_t dy, uint16_t dw, uint16_t dh, uint16_t mode) {
    img_window_rec_t w{W.org_x, W.org_y, W.src_w, W.src_h, W.dec_w, dx, dy, dw, dh, mode};
    imgdec_set_window(&w);
}

void refresh_request() {
    uint8_t area[16];  // the decoder's own
    img_request(IMG_REQ_685D, area);
}

void store_scale(int dw, int dw0, int dh) {
    W.dec_w = static_cast<uint16_t>(dw);
    W.dec_w0 = static_cast<uint16_t>(dw0);
    W.dec_h = static_cast<uint16_t>(dh);
}

}  // namespace

void imgdec_frame(int mode, int* width, int* height) {
    *width = 480, *height = 272;
    if (mode == 2 || mode == 4) *width = 640, *height = 480;
    if (mode == 3 || mode == 5) *width = 640, *height = 576;
}

int imgdec_view_scale(int w, int h, int mode, int* dec_w, int* dec_w0, int* dec_h) {
    if (w <= 0 || h <= 0) return -1;
    int fw, fh;
    imgdec_frame(mode, &fw, &fh);
    int64_t bw = 1440, bh = 816;
    if (fw == 640) bw = 1280, bh = fh == 480 ? 960 : 1152;
    bool wide = static_cast<int64_t>(w) * fh >= static_cast<int64_t>(h) * fw;
    int k = 0;
    while (k < 16 && (wide ? w > (bw << k) : h > (bh << k))) ++k;
    int s = 1 << k;
    *dec_w0 = (w + s - 1) >> k;
    *dec_w = up16(*dec_w0);
    *dec_h = (h + s - 1) >> k;
    return k;
}

int imgdec_thumb_scale(int w, int h, int a, int b, int* dec_w, int* dec_w0, int* dec_h) {
    if (w <= 0 || h <= 0 || a <= 0 || b <= 0) return -1;
    int k = 0;
    if (static_cast<int64_t>(b) * w >= static_cast<int64_t>(a) * h) {
        while ((static_cast<int64_t>(2) * a << k) < w) ++k;
    } else if (static_cast<int64_t>(2) * b < h) {
        k = 1;
        while ((static_cast<int64_t>(2) * b << k) < h) ++k;
    }
    int s = 1 << k;
    *dec_w0 = (w + s - 1) >> k;
    *dec_w = up16(*dec_w0);
    *dec_h = (h + s - 1) >> k;
    return k;
}

int imgdec_set_window(const void* record) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    img_window_rec_t w;
    memcpy(&w, record, sizeof w);
    W.shown_w = w.dst_w;
    W.shown_h = w.dst_h;
    img_request(IMG_REQ_6859, &w);
    img_request(IMG_REQ_6853, nullptr);
    usleep(50000);
    return 1;
}

int imgdec_open_view(const char* path, int width, int height, int, int zoom) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    set_busy(1);
    imgdec_output_off();
    imgosd_icon_large(0);
    imgosd_icon_small(1);
    W.image_w = static_cast<uint16_t>(std::clamp(width, 0, 0xffff));
    W.image_h = static_cast<uint16_t>(std::clamp(height, 0, 0xffff));
    auto fail = [] {
        set_busy(0);
        return -1;
    };
    if (width <= 0 || height <= 0 || !path) return fail();
    int64_t bytes = load_file(path, 0, 0);
    if (bytes <= 0) return fail();
    int mode = current_mode();
    int dw, dw0, dh;
    imgdec_view_scale(width, height, mode, &dw, &dw0, &dh);
    store_scale(dw, dw0, dh);
    if (send_decode(static_cast<uint32_t>(bytes)) < 0) return fail();
    img_request(IMG_REQ_6853, nullptr);
    int fw, fh, c, d;
    imgdec_frame(mode, &c, &d);
    bool lcd = c == 480;
    fit_size_keep_aspect(lcd ? W.dec_w : width, lcd ? W.dec_h : height, c, d, &fw, &fh);
    fw = up16(fw);
    int dx = (c - fw * W.dec_w0 / std::max<int>(W.dec_w, 1)) / 2, dy = (d - fh) / 2;
    if (zoom == 100) {
        // the whole decoded picture, fitted; the view words stay those of the
        // last zoom
        img_window_rec_t w{0, 0, W.dec_w, W.dec_h, W.dec_w, static_cast<uint16_t>(std::max(dx, 0)),
                           static_cast<uint16_t>(std::max(dy, 0)), static_cast<uint16_t>(fw),
                           static_cast<uint16_t>(fh), IMG_WINDOW_SHOW};
        imgdec_set_window(&w);
        refresh_request();
    } else {
        // the view and origin of the last zoom, its pan included
        imgdec_pan(0, 0);
    }
    imgdec_output_on();
    imgosd_icon_small(0);
    set_busy(0);
    return 1;
}

int imgdec_zoom(int z, int mode) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    imgdec_output_off();
    int now = current_mode();
    if (mode < 0) mode = now;
    if (W.image_w == 0 || W.image_h == 0) return 1;
    int dw, dw0, dh;
    imgdec_view_scale(W.image_w, W.image_h, mode, &dw, &dw0, &dh);
    store_scale(dw, dw0, dh);
    int c, d, fw, fh;
    imgdec_frame(mode, &c, &d);  // unlisted modes are the LCD: never a 0 frame
    bool lcd = c == 480;
    fit_size_keep_aspect(lcd ? W.dec_w : W.image_w, lcd ? W.dec_h : W.image_h, c, d, &fw, &fh);
    if (!lcd && z > 100) z -= z > 150 ? 20 : 10;
    int gz = ((z * fw / 100) + 15) / 16 * 16;
    int e = z * fh / 100;
    if (gz <= 0 || e <= 0) return 1;
    W.view_w = static_cast<uint16_t>(std::min(gz, c));
    W.view_h = static_cast<uint16_t>(std::min(e, d));
    W.org_x = static_cast<uint16_t>(gz > c ? W.dec_w * ((gz - c) / 2) / gz : 0);
    W.org_y = static_cast<uint16_t>(e > d ? ((e - d) / 2) * W.dec_h / e : 0);
    W.src_w = static_cast<uint16_t>(up16(W.dec_w * W.view_w / gz));
    W.src_h = static_cast<uint16_t>(W.dec_h * W.view_h / e);
    int dx = gz < c ? (c - W.view_w * W.dec_w0 / W.dec_w) / 2 : 0;
    int dy = e < d ? (d - W.view_h) / 2 : 0;
    send_window(static_cast<uint16_t>(std::max(dx, 0)), static_cast<uint16_t>(dy), W.view_w, W.view_h,
                IMG_WINDOW_SHOW);
    refresh_request();
    imgdec_output_on();
    return 1;
}

int imgdec_pan(int dx, int dy) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    int c, d;
    imgdec_frame(E.output_mode, &c, &d);
    if ((dx && W.view_w < c) || (dy && W.view_h < d)) return 1;
    if (W.dec_w == 0) return 1;
    int x = W.org_x, y = W.org_y;
    if (dx) {
        x = std::max(0, x + dx);
        if (x + W.src_w > W.dec_w0) x = std::max(0, W.dec_w0 - W.src_w);
    }
    if (dy) {
        y = std::max(0, y + dy);
        if (y + W.src_h > W.dec_h) y = std::max(0, W.dec_h - W.src_h);
    }
    if (x == W.org_x && y == W.org_y && (dx || dy)) return 1;
    W.org_x = static_cast<uint16_t>(x);
    W.org_y = static_cast<uint16_t>(y);
    int ox = (c - W.view_w * W.dec_w0 / W.dec_w) / 2, oy = (d - W.view_h) / 2;
    send_window(static_cast<uint16_t>(std::max(ox, 0)), static_cast<uint16_t>(std::max(oy, 0)), W.view_w, W.view_h,
                IMG_WINDOW_SHOW);
    refresh_request();
    return 1;
}

int imgdec_decode_thumb(const char* path, const uint8_t* data, int width, int height, int dst_x, int dst_y,
                        int target_w, int target_h, int* out_x, int* out_y, int* out_w, int* out_h,
                        uint32_t data_length, uint32_t file_offset) {
    bool relock = ui_lock_held();
    if (relock) ui_unlock();
    int result = -1;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        set_busy(1);
        W.image_w = static_cast<uint16_t>(std::clamp(width, 0, 0xffff));
        W.image_h = static_cast<uint16_t>(std::clamp(height, 0, 0xffff));
        int64_t bytes = -1;
        if (data && E.image_area && data_length <= IMG_INPUT_SIZE) {
            memcpy(E.image_area + IMG_INPUT_OFFSET, data, data_length);
            bytes = data_length;
        } else if (path) {
            bytes = load_file(path, data_length, file_offset);
            current_mode();
        }
        int dw, dw0, dh;
        if (bytes > 0 && target_w > 0 && target_h > 0 && imgdec_thumb_scale(width, height, 640, 480, &dw, &dw0, &dh) >= 0) {
            store_scale(dw, dw0, dh);
            if (send_decode(static_cast<uint32_t>(bytes)) > 0) {
                img_request(IMG_REQ_6853, nullptr);
                int fw, fh;
                fit_size_keep_aspect(W.dec_w, W.dec_h, target_w, target_h, &fw, &fh);
                fw = up16(fw);
                if (out_w) *out_w = fw * W.dec_w0 / W.dec_w;
                if (out_h) *out_h = fh;
                if (out_x) *out_x = dst_x;
                if (out_y) *out_y = dst_y;
                W.org_x = W.org_y = 0;
                W.src_w = W.dec_w;
                W.src_h = W.dec_h;
                send_window(static_cast<uint16_t>(dst_x), static_cast<uint16_t>(dst_y), static_cast<uint16_t>(fw),
                            static_cast<uint16_t>(fh), IMG_WINDOW_THUMB);
                result = 1;
            }
        }
        set_busy(0);
    }
    if (relock) ui_lock();
    return result;
}

int imgdec_fetch_pixels(uint8_t* pixels, int format, int width, int height, int stride) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (!pixels || width <= 0 || height <= 0 || stride < width * 3) return -1;
    img_fetch_rec_t f{static_cast<uint16_t>(format), 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                      static_cast<uint32_t>(stride), pixels};
    return hdd_ioctl(E.h_img, IMG_REQ_685E, &f) < 0 ? -1 : 1;
}

int imgdec_refresh() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    refresh_request();
    return imgdec_output_on();
}

int imgdec_output_on() {
    img_value(IMG_REQ_6857, 1);
    return 1;
}

int imgdec_output_off() {
    auto photo_state = engine_hooks().photo_decode_state;
    if (photo_state && photo_state() == 1 && app_current_id() == APP_PHOTO) imgosd_icon_large(0);
    img_value(IMG_REQ_6857, 0);
    return 1;
}

int picture_layer_state() { return E.picture_byte.load(); }
void picture_layer_set(int user) { E.picture_byte = user; }

int imgdec_stop() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    imgdec_output_off();
    E.picture_byte = 0;
    bool radio = app_slot_get(0) == APP_RADIO;
    // media playing through the read-ahead ring keeps the decoder's program
    if (engine_sw_audio_mode != 0 || radio) return 1;
    img_request(IMG_STOP, nullptr);
    E.picture_held = 0;
    E.still_ready = 0;
    E.play_state = PLAY_STOPPED;
    return 1;
}

int imgdec_set_rotation(uint8_t* buffer, int code, int width, int height, int stride) {
    return imgdec_fetch_pixels(buffer, code, width, height, stride);
}

int imgdec_true(int) { return 1; }
int imgdec_busy() { return engine_ring.image_busy.load(); }
imgdec_words_t imgdec_words() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return W;
}

void* imgdec_work_buffer() { return E.image_area; }
