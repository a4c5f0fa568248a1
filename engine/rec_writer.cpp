// The recording writers: ASF files for video recordings (through the ASF
// writer) and raw MP3 stream files for audio-only recordings.
#include <fcntl.h>
#include <unistd.h>

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "engine/asf_writer.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_SYNC;
constexpr int kCreateMode = 0644;
constexpr uint32_t kPacketSize = 4096;
constexpr uint32_t kIndexEntries = 10000;
constexpr size_t kWorkReserved = 140000;
constexpr uint32_t kPreroll = 3000;
constexpr uint32_t kMaxBitrateOpen = 1000000;
constexpr uint32_t kAudioPiece = 3000;
constexpr uint32_t kCodecDataLen = 18;
constexpr uint32_t kFirstFrameCut = 14;
// The header is brought up to date every 128 packets (512 KiB, a few seconds
// of a recording), so a recording cut off by a power loss stays playable to
// nearly its end.
constexpr uint32_t kCheckpointPackets = 128;

struct asfrec_t {
    int handle = -1;
    asf_audio_desc_t audio{0x55, 2, 44100, 16000};
    asf_video_desc_t video{};
    uint32_t frames = 0;
    alignas(8) uint8_t work[kWorkReserved];
    asf_writer_t* w = nullptr;
};
asfrec_t* g_asf = new asfrec_t;
int g_raw = -1;

int write_cb(const void* data, uint32_t length) {
    ssize_t n = hdd_write(g_asf->handle, data, length);
    return n == static_cast<ssize_t>(length) ? 0 : -1;
}

int seek_cb(uint64_t offset) {
    return hdd_lseek(g_asf->handle, static_cast<int32_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

uint16_t tag_of_kind(int kind, uint16_t previous) {
    if (kind >= 0 && kind <= 3) return 0x45;
    if (kind == 4) return 7;
    if (kind == AKIND_MP3_HW) return 0x55;
    if (kind == AKIND_NONE) return ASF_NO_AUDIO_TAG;
    return previous;
}

}  // namespace

int asfrec_open(const char* path, const rec_audio_cfg_t* audio, const rec_video_cfg_t* video) {
    asfrec_t& a = *g_asf;
    if (!path || !audio || !video) return -1;
    a.audio.format_tag = tag_of_kind(audio->kind, a.audio.format_tag);
    a.audio.channels = audio->channels;
    a.audio.sample_rate = static_cast<uint32_t>(audio->sample_rate);
    a.audio.bytes_per_sec = (static_cast<uint32_t>(audio->kbps) * 125u) & 0x1FFFFFFFu;
    a.video.width = video->width;
    a.video.height = video->height;
    a.video.codec_len = kCodecDataLen;
    std::memcpy(a.video.fourcc, "MP4S", 4);
    a.frames = 0;
    if (asf_work_size(kPacketSize, kIndexEntries, 0, 0) > kWorkReserved) return 2;
    a.handle = hdd_open(path, kCreateFlags, kCreateMode);
    if (a.handle < 0) return -1;
    a.w = asf_writer_place(a.work, kPacketSize);
    asf_writer_init(a.w, write_cb, seek_cb, &a.audio, "MP4S", kPacketSize, kPreroll);
    uint32_t fps = video->frame_rate ? video->frame_rate : 30;
    uint32_t seconds = video->key_spacing / fps;
    asf_set_index(a.w, kIndexEntries, (seconds ? seconds : 1) * 1000);
    asf_set_checkpoints(a.w, kCheckpointPackets, &a.video);
    return asf_write_header(a.w, &a.video, &a.audio, 1, kMaxBitrateOpen);
}

int asfrec_close() {
    asfrec_t& a = *g_asf;
    if (a.handle < 0 || !a.w) return -1;
    int r = asf_write_index(a.w);
    r |= asf_write_header(a.w, &a.video, &a.audio, 0, 0);
    hdd_close(a.handle);
    a.handle = -1;
    return r;
}

int asfrec_write_video(const uint8_t* data, uint32_t length, uint32_t time_ms) {
    asfrec_t& a = *g_asf;
    if (!a.w) return ASF_FAILED;
    ++a.frames;
    int key = length >= 5 && (data[4] & 0xC0) == 0;
    if (a.frames == 1) {
        // The first frame carries the stream's configuration: it becomes the
        // codec data, and the frame goes out without its first 14 bytes.
        static const uint8_t vo[4] = {0, 0, 1, 0x00};
        static const uint8_t vol[4] = {0, 0, 1, 0x20};
        if (length >= kCodecDataLen && std::memcmp(data, vo, 4) == 0) {
            std::memcpy(a.video.codec_data, data, kCodecDataLen);
        } else if (length >= kCodecDataLen && std::memcmp(data, vol, 4) == 0) {
            std::memcpy(a.video.codec_data, vo, 4);
            std::memcpy(a.video.codec_data + 4, data, kCodecDataLen - 4);
        }
        // The header written at the open had no codec data yet, and the final
        // one comes only at the close: a recording cut off before its first
        // checkpoint would keep pictures no decoder can set up for. The
        // header goes out again now, with the codec data, before the first
        // picture reaches the disk.
        if (asf_rewrite_header(a.w, &a.video, 1, kMaxBitrateOpen) != ASF_OK) return ASF_FAILED;
        key = 1;
        if (length >= kFirstFrameCut) {
            data += kFirstFrameCut;
            length -= kFirstFrameCut;
        } else {
            length = 0;
        }
        if (length == 0) return 0;
    }
    return asf_write_video(a.w, data, length, time_ms, key);
}

int asfrec_write_audio(const uint8_t* data, uint32_t count, uint32_t time_ms) {
    asfrec_t& a = *g_asf;
    if (!a.w) return ASF_FAILED;
    const uint32_t bytes = count * 2;
    uint32_t per_ms = a.audio.bytes_per_sec / 1000;
    int r = 0;
    for (uint32_t off = 0; off < bytes; off += kAudioPiece) {
        uint32_t n = bytes - off < kAudioPiece ? bytes - off : kAudioPiece;
        uint32_t t = time_ms + (per_ms ? off / per_ms : 0);
        r = asf_write_audio(a.w, data + off, n, t);
    }
    return r;
}

namespace {

int mend_read(void* ctx, uint64_t offset, void* data, uint32_t length) {
    const int fd = *static_cast<int*>(ctx);
    return pread(fd, data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) ? 0 : -1;
}

int mend_write(void* ctx, uint64_t offset, const void* data, uint32_t length) {
    const int fd = *static_cast<int*>(ctx);
    return pwrite(fd, data, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) ? 0 : -1;
}

bool ends_with(const char* s, const char* tail) {
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && strcasecmp(s + n - m, tail) == 0;
}

}  // namespace

int asfrec_mend(const char* path) {
    const int slot = hdd_open(path, O_RDWR, 0);
    if (slot < 0) return -1;
    int fd = hdd_slot_fd(slot);
    struct stat st{};
    int r = -1;
    uint64_t keep = 0;
    if (fd >= 0 && hdd_fstat(slot, &st) == 0) {
        r = asf_mend_cut_file(mend_read, mend_write, &fd, static_cast<uint64_t>(st.st_size), &keep);
        if (r == 1 && keep < static_cast<uint64_t>(st.st_size) && hdd_ftruncate(slot, static_cast<off_t>(keep)) != 0)
            r = -1;
        if (r == 1) hdd_fsync(slot);
    }
    hdd_close(slot);
    return r == ASF_MEND_NOTHING_PLAYABLE ? JOURNAL_MEND_NOTHING_PLAYABLE : r;
}

int rec_mend_cut_recording(const char* path) {
    if (!path) return -1;
    if (ends_with(path, ".asf")) return asfrec_mend(path);
    return 0;
}

int rawrec_open(const char* path, const rec_audio_cfg_t*, const rec_video_cfg_t*) {
    if (!path) return -1;
    g_raw = hdd_open(path, kCreateFlags, kCreateMode);
    return g_raw < 0 ? -1 : 0;
}

int rawrec_close() {
    if (g_raw >= 0) hdd_close(g_raw);
    g_raw = -1;
    return 0;
}

int rawrec_write_audio(const uint8_t* data, uint32_t count, uint32_t) {
    const ssize_t bytes = static_cast<ssize_t>(count) * 2;
    return hdd_write(g_raw, data, static_cast<size_t>(bytes)) == bytes ? 0 : -1;
}

const rec_writer_t asf_rec_writer = {asfrec_open, asfrec_close, asfrec_write_audio, asfrec_write_video};
const rec_writer_t raw_rec_writer = {rawrec_open, rawrec_close, rawrec_write_audio, nullptr};
