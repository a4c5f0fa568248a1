// The screenshot of the video picture: the frame record of the
// system-control device (planar YUV 4:2:2) as a 24-bit BMP file.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/debug_ini.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "platform/sysdev_abi.hpp"

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_SYNC;
constexpr int kCreateMode = 0644;
constexpr int kTypeUnrecognised = 231;

uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void put16(uint8_t* p, uint32_t v) { p[0] = v & 0xff, p[1] = (v >> 8) & 0xff; }
void put32(uint8_t* p, uint32_t v) { put16(p, v & 0xffff), put16(p + 2, v >> 16); }

bool write_all(int slot, const void* data, size_t n) { return hdd_write(slot, data, n) == static_cast<ssize_t>(n); }

}  // namespace

int engine_screenshot() {
    const char* path = engine_shared.shot_path;
    int slot = hdd_open(path, kCreateFlags, kCreateMode);
    if (slot < 0) return -10;
    std::vector<uint8_t> rec(SYSREC_FRAME_SIZE);
    int w = 0, h = 0;
    int result = sysdev_read_u16_pair(&w, &h, rec.data());
    // The picture must be what the record can hold: width x height x 2
    // bytes after the two size words, an even width.
    if (result < 0 || w <= 0 || h <= 0 || (w & 1) || static_cast<size_t>(w) * h * 2 + 4 > rec.size()) {
        hdd_close(slot);
        return result < 0 ? result : -20;
    }
    if (debug_yuv_screenshot()) {
        char yuv[sizeof engine_shared.shot_path + 8];
        std::snprintf(yuv, sizeof yuv, "%s.yuv", path);
        int y = hdd_open(yuv, kCreateFlags, kCreateMode);
        if (y >= 0) {
            bool ok = write_all(y, rec.data(), rec.size());
            hdd_close(y);
            if (ok && std::strncmp(yuv, "/mnt/hdd/", 9) == 0) filedb_add_path(yuv + 8, kTypeUnrecognised);
        }
    }
    const uint8_t* Y = rec.data() + 4;
    const uint8_t* U = Y + static_cast<size_t>(w) * h;
    const uint8_t* V = U + static_cast<size_t>(w / 2) * h;
    // Rows of the file are padded to whole 4-byte words, as every BMP reader
    // reads them: rows laid back to back would come out sheared and cut
    // short for a width that is not a multiple of 4 (a corrupt picture).
    const size_t row_bytes = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    uint8_t header[54] = {'B', 'M'};
    // The file size is filled in: readers refuse a BMP whose header says 0.
    put32(header + 2, static_cast<uint32_t>(54 + row_bytes * static_cast<size_t>(h)));
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, static_cast<uint32_t>(w));
    put32(header + 22, static_cast<uint32_t>(h));
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 38, 3779);
    put32(header + 42, 3779);
    if (!write_all(slot, header, 14)) {
        hdd_close(slot);
        return -20;
    }
    if (!write_all(slot, header + 14, 40)) {
        hdd_close(slot);
        return -30;
    }
    std::vector<uint8_t> pixels(row_bytes * h, 0);
    for (int r = 0; r < h; ++r) {
        uint8_t* out = pixels.data() + row_bytes * static_cast<size_t>(h - 1 - r);
        for (int c = 0; c < w; ++c) {
            size_t i = static_cast<size_t>(r) * w + c;
            int y = Y[i], u = U[i / 2] - 128, v = V[i / 2] - 128;
            int l = 76309 * y - 1220944;
            out[3 * c + 0] = clamp8((l + 132201 * u + 32768) >> 16);
            out[3 * c + 1] = clamp8((l - 25675 * u - 53279 * v + 32768) >> 16);
            out[3 * c + 2] = clamp8((l + 104597 * v + 32768) >> 16);
        }
    }
    bool ok = write_all(slot, pixels.data(), pixels.size());
    hdd_close(slot);
    return ok ? result : -40;
}
