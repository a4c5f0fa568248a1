// Stand-in for the media subsystem's WAV and FLAC readers and its type lookup,
// used by the engine until the real ones land. Delete this file then (and
// point the engine's reader list at wav_reader and flac_reader).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>

#include "core/hdd.hpp"
#include "engine/engine_types.hpp"

int flac_plugin_seek(media_object_t* m, int32_t ms);

namespace {

// File offsets of the samples, data_end exclusive, plus the rates for timing. wav_open fills the
// single instance and wav_read and wav_seek use it, so opening another WAV replaces these values.
struct wav_state_t {
    uint32_t data_start = 0, data_end = 0;
    uint32_t avg_bytes = 0, block_align = 0;
};
wav_state_t g_wav;

// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool read_exact(int h, void* buf, int n) { return hdd_read(h, buf, static_cast<size_t>(n)) == n; }

// Leaves the position at 0, where both open functions start reading the header. A negative result
// means the seek failed; they store it as size 0.
int64_t file_size(int h) {
    int32_t end = hdd_lseek(h, 0, SEEK_END);
    hdd_lseek(h, 0, SEEK_SET);
    return end;
}

// Reads channels and sample_rate from m, so both must be set before the call. The byte rate counts
// four bytes per sample frame: 44100 Hz gives 176400.
void set_format(media_object_t* m, int kind) {
    engine_audio_fmt = audio_format_t{};
    engine_audio_fmt.kind = kind;
    engine_audio_fmt.channels = static_cast<uint8_t>(m->channels);
    engine_audio_fmt.sample_rate = m->sample_rate;
    engine_audio_fmt.bytes_per_sec = m->sample_rate * 4;
    engine_video_cfg = video_config_t{};
    engine_video_cfg.kind = VKIND_NONE;
    m->audio_track = 0;
    m->audio_track_count = 1;
}

// Walks the chunks until "data", which must come after "fmt ". Returns -1 if the file does not
// open and -30 if it is unsuitable; in the latter case the handle stays in m for close_file.
int wav_open(media_object_t* m, int, void*) {
    int h = hdd_open(m->path, O_RDONLY, 0);
    if (h < 0) return -1;
    m->handle = h;
    int64_t size = file_size(h);
    m->file_size = static_cast<uint64_t>(size < 0 ? 0 : size);
    uint8_t head[12];
    if (!read_exact(h, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return -30;
    bool fmt_seen = false;
    uint32_t pos = 12;
    for (;;) {
        uint8_t ck[8];
        if (!read_exact(h, ck, 8)) return -30;
        uint32_t len = le32(ck + 4);
        pos += 8;
        if (memcmp(ck, "fmt ", 4) == 0) {
            uint8_t f[16];
            if (len < 16 || !read_exact(h, f, 16)) return -30;
            if (le16(f) != 1) return -30;
            m->channels = static_cast<int16_t>(le16(f + 2));
            m->sample_rate = static_cast<int32_t>(le32(f + 4));
            g_wav.avg_bytes = le32(f + 8);
            g_wav.block_align = le16(f + 12);
            m->bits_per_sample = static_cast<int16_t>(le16(f + 14));
            fmt_seen = true;
            // Chunk bodies are padded to an even length: a 5-byte body at offset 20 puts the next
            // header at 26. This also skips format bytes beyond the 16 read.
            hdd_lseek(h, static_cast<int32_t>(pos + len + (len & 1)), SEEK_SET);
        } else if (memcmp(ck, "data", 4) == 0) {
            if (!fmt_seen) return -30;
            g_wav.data_start = pos;
            uint64_t end = static_cast<uint64_t>(pos) + len;
            // A length reaching past the end of the file is cut to the file size, so duration and
            // reads cover only bytes that exist.
            g_wav.data_end = static_cast<uint32_t>(end > m->file_size ? m->file_size : end);
            break;
        } else {
            hdd_lseek(h, static_cast<int32_t>(pos + len + (len & 1)), SEEK_SET);
        }
        pos += len + (len & 1);
    }
    // avg_bytes must not be 0, as the duration here and the time in wav_read divide by it.
    if (m->channels < 1 || m->channels > 2 || m->sample_rate <= 0 || g_wav.avg_bytes == 0 ||
        (m->bits_per_sample != 8 && m->bits_per_sample != 16))
        return -30;
    m->audio_format = 34;  // PCM
    m->duration = static_cast<int32_t>((g_wav.data_end - g_wav.data_start) / g_wav.avg_bytes);
    m->bit_rate = m->audio_bit_rate = static_cast<int32_t>(g_wav.avg_bytes * 8);
    set_format(m, AKIND_PCM);
    hdd_lseek(h, static_cast<int32_t>(g_wav.data_start), SEEK_SET);
    return 0;
}

// b->length comes in as the buffer's capacity and goes out as the bytes read. Returns 1 with data,
// 3 at the end or on a failed read.
int wav_read(media_object_t* m, dec_buffer_t* b, int* kind) {
    *kind = 2;
    int32_t p = hdd_lseek(m->handle, 0, SEEK_CUR);
    if (p < 0 || static_cast<uint32_t>(p) >= g_wav.data_end) return 3;
    uint32_t want = g_wav.data_end - static_cast<uint32_t>(p);
    if (want > 0x24000) want = 0x24000;
    if (want > b->length) want = b->length;
    // Whole blocks only, so the next read starts on a block boundary: 1003 bytes with 4-byte
    // blocks become 1000.
    if (g_wav.block_align) want -= want % g_wav.block_align;
    ssize_t n = hdd_read(m->handle, dec_buffer_data(b), want);
    if (n <= 0) return 3;
    b->length = static_cast<uint32_t>(n);
    // Time of the buffer's first byte, from the position before the read: 16000 bytes in at 32000
    // per second is 500 ms.
    b->time_ms = static_cast<int32_t>(static_cast<double>(static_cast<uint32_t>(p) - g_wav.data_start) * 1000.0 /
                                      g_wav.avg_bytes);
    b->sec = b->time_ms / 1000;
    b->bytes_per_sec = engine_audio_fmt.bytes_per_sec;
    b->sample_rate = engine_audio_fmt.sample_rate;
    return 1;
}

// Works in whole seconds: 2500 ms at 44100 Hz with 4-byte blocks lands 352800 bytes after
// data_start.
int wav_seek(media_object_t* m, uint32_t* ms) {
    uint64_t off = g_wav.data_start + static_cast<uint64_t>(*ms / 1000) * static_cast<uint64_t>(m->sample_rate) *
                                          g_wav.block_align;
    hdd_lseek(m->handle, static_cast<int32_t>(off), SEEK_SET);
    return 1;
}

int close_file(media_object_t* m) {
    if (m->handle >= 0) hdd_close(m->handle);
    // Makes a second close do nothing.
    m->handle = -1;
    return 1;
}

int flac_open(media_object_t* m, int, void*) {
    if (!m) return -1;
    int h = hdd_open(m->path, O_RDONLY, 0);
    if (h < 0) return -2;
    m->handle = h;
    int64_t size = file_size(h);
    m->file_size = static_cast<uint64_t>(size < 0 ? 0 : size);
    uint8_t head[4 + 4 + 34];
    // The first metadata block must be type 0, STREAMINFO; the mask drops the last-block flag.
    if (!read_exact(h, head, sizeof head) || memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0) return -30;
    const uint8_t* si = head + 8;
    // The fields straddle bytes: 0A C4 42 F0 gives 44100 Hz, 2 channels and 16 bits. Channels and
    // bits are stored less one.
    uint32_t rate = static_cast<uint32_t>(si[10]) << 12 | si[11] << 4 | si[12] >> 4;
    int channels = ((si[12] >> 1) & 7) + 1;
    int bits = (((si[12] & 1) << 4) | si[13] >> 4) + 1;
    uint64_t total = (static_cast<uint64_t>(si[13] & 15) << 32) |
            (static_cast<uint64_t>(si[14]) << 24 | si[15] << 16 | si[16] << 8 | si[17]);
    if (rate == 0) return -30;
    m->sample_rate = static_cast<int32_t>(rate);
    m->channels = static_cast<int16_t>(channels);
    m->bits_per_sample = static_cast<int16_t>(bits);
    m->stream_samples = total;
    m->duration = static_cast<int32_t>(total / rate);
    m->audio_format = 45;  // FLAC
    set_format(m, AKIND_FLAC);
    return 0;
}

// Delivers no data: the buffer stays untouched and the result is 0.
int flac_read(media_object_t*, dec_buffer_t*, int* kind) {
    *kind = 2;
    return 0;
}

int flac_seek(media_object_t* m, uint32_t* ms) { return flac_plugin_seek(m, static_cast<int32_t>(*ms)); }

}  // namespace

// 66 here and 73 below match the codes engine_standin_set_type assigns, so they must change
// together.
stream_reader_t engine_standin_wav_reader = {{66, 0, 0, 0, 0, 0, 0, 0}, wav_open, wav_read, wav_seek, close_file, nullptr};
stream_reader_t engine_standin_flac_reader = {{73, 0, 0, 0, 0, 0, 0, 0}, flac_open, flac_read, flac_seek, close_file, nullptr};

// The type code of a file from its name (the media database's job when it lands).
int engine_standin_set_type(media_object_t* m) {
    // The last dot in the whole path counts; an unknown ending gives -1 and leaves m->type as it
    // was.
    const char* dot = strrchr(m->path, '.');
    if (!dot) return -1;
    if (strcasecmp(dot, ".wav") == 0) m->type = 66;
    else if (strcasecmp(dot, ".flac") == 0) m->type = 73;
    else return -1;
    return 0;
}
