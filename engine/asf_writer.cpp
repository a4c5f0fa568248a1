// The ASF writer: header objects, fixed-size data packets with multiple
// payloads, and the simple index. All integers are little-endian.
#include "engine/asf_writer.hpp"

#include <cstring>
#include <vector>

#include "media/info/asf_guid.hpp"

namespace {

constexpr asf_guid_t kHeader = asf_guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr asf_guid_t kFileProps = asf_guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr asf_guid_t kStreamProps = asf_guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr asf_guid_t kHeaderExt = asf_guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr asf_guid_t kCodecList = asf_guid("86D15240-311D-11D0-A3A4-00A0C90348F6");
constexpr asf_guid_t kData = asf_guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
constexpr asf_guid_t kSimpleIndex = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
constexpr asf_guid_t kAudioMedia = asf_guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
constexpr asf_guid_t kVideoMedia = asf_guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
constexpr asf_guid_t kNoErrorCorrection = asf_guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");
constexpr asf_guid_t kAudioSpread = asf_guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
constexpr asf_guid_t kReserved1 = asf_guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
constexpr asf_guid_t kReserved2 = asf_guid("86D15241-311D-11D0-A3A4-00A0C90348F6");
// The File ID of every file this writer makes.
constexpr asf_guid_t kFileId = asf_guid("5D4E6B2A-1C3F-4A87-9E02-7B61C8D4F3A5");
// The same value goes into each header, so the header bytes don't depend on the clock.
constexpr uint64_t kCreationDate = 0x01C28030822D7D40ull;

// The bytes asf_flush_packet writes at the head of a packet: 1 + 2 + 1 + 1 + 2 + 4 + 2 + 1 = 14.
// Payloads start behind them.
constexpr uint32_t kPacketHeader = 14;
// The bytes payload_header writes: 1 + 1 + 4 + 1 + 4 + 4 + 2 = 17.
constexpr uint32_t kPayloadHeader = 17;
// A packet with less room than this left is closed at once, so the next payload finds space for
// its 17-byte header and at least 20 bytes of data.
constexpr uint32_t kFlushMargin = 37;
constexpr uint32_t kDataHeader = 50;
// These sizes must match what asf_write_header puts out, since header_size and the position of the
// first packet are computed from them. Audio: 78 bytes of common fields, 18 of format, 8 of error
// correction data. Video: 78 + 11 + 40, with the codec data counted apart.
constexpr uint32_t kAudioPropsSize = 104;
constexpr uint32_t kCodecListSize = 160;
constexpr uint32_t kVideoPropsSize = 129;
constexpr uint8_t kPad = 0xFB;
constexpr uint8_t kStreamAudio = 1;
constexpr uint8_t kStreamVideo = 2;
constexpr uint8_t kKeyFrameBit = 0x80;

// Little-endian output into a buffer.
struct out_t {
    // Borrowed memory with no end stored: the caller must provide a buffer large enough for
    // everything it appends.
    uint8_t* p;
    uint32_t n = 0;
    void u8(uint32_t v) { p[n++] = static_cast<uint8_t>(v); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void guid(const asf_guid_t& g) { bytes(g.data(), 16); }
    void bytes(const void* d, uint32_t len) {
        std::memcpy(p + n, d, len);
        n += len;
    }
    void zeros(uint32_t len) {
        std::memset(p + n, 0, len);
        n += len;
    }
    // UTF-16LE of an ASCII text, `units` code units, zero-filled.
    void text16(const char* s, uint32_t units) {
        size_t len = std::strlen(s);
        for (uint32_t i = 0; i < units; ++i) u16(i < len ? static_cast<uint8_t>(s[i]) : 0);
    }
};

// Gives 0 or 1, so the results of several writes can be ORed into one failure flag.
int emit(asf_writer_t* w, const out_t& o) { return w->write(o.p, o.n) != 0 ? 1 : 0; }

// Right-aligned decimal text in a field of `width` characters.
void right_aligned(char* out, uint32_t value, int width) {
    char digits[12];
    int n = 0;
    // The digits come out lowest first and are copied in reverse. 64 in a width of 3 gives " 64";
    // a number wider than the field is written in full. The do loop makes 0 come out as "0".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 11);
    int lead = width > n ? width - n : 0;
    for (int i = 0; i < lead; ++i) *out++ = ' ';
    while (n) *out++ = digits[--n];
    *out = 0;
}

void note_time(asf_writer_t* w, uint32_t time_ms) {
    // The first object of the file sets both ends. Both tests are needed, as payloads falls back
    // to 0 after each flush. This must run before the object's payload is counted.
    if (w->packet_count == 0 && w->payloads == 0) {
        w->first_time = w->last_time = time_ms;
        return;
    }
    // The streams interleave: a picture may come after sound that plays
    // later, and sound after a picture that plays later (a recording's sound
    // starts before its first picture comes). The stated length runs from the
    // earliest time to the latest, else it falls short of what the file holds.
    if (time_ms > w->last_time) w->last_time = time_ms;
    if (time_ms < w->first_time) w->first_time = time_ms;
}

// Writes the header at the fill position without moving it: the caller copies the data behind it
// and then advances fill by both. The object number keeps its low 8 bits, so object 256 is stored
// as 0. The time is stored with the preroll added.
void payload_header(asf_writer_t* w, uint8_t stream, uint32_t object, uint32_t offset, uint32_t object_size,
                    uint32_t time_ms, uint32_t length) {
    out_t o{w->packet + w->fill};
    o.u8(stream);
    o.u8(object & 0xff);
    o.u32(offset);
    o.u8(8);
    o.u32(object_size);
    o.u32(time_ms + w->preroll);
    o.u16(length);
}

uint32_t duration_ms(const asf_writer_t* w) { return w->last_time - w->first_time; }

// The bit rate a finished header states when none is given.
uint32_t average_rate(uint64_t file_size, uint32_t d) {
    // Bits per millisecond times 1000; d + 1 avoids a division by zero. 1,000,000 bytes over 9,999
    // ms give 8,000,000 / 10,000 x 1000 = 800,000 bits per second. Large sizes are divided first,
    // because size x 8 would overflow 32 bits.
    uint32_t size32 = static_cast<uint32_t>(file_size);
    return size32 > 268435000u ? size32 / (d + 1) * 8000u : size32 * 8u / (d + 1) * 1000u;
}

// Little-endian fields of a header read back.
uint32_t get32(const uint8_t* p) {
    // Built byte by byte, so p needs no alignment. The casts keep the top byte from being shifted
    // into the sign of an int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
void put64(uint8_t* p, uint64_t v) {
    out_t o{p};
    o.u64(v);
}
void put32(uint8_t* p, uint32_t v) {
    out_t o{p};
    o.u32(v);
}
bool is_guid(const uint8_t* p, const asf_guid_t& g) { return std::memcmp(p, g.data(), 16) == 0; }

// The presentation times of one packet as this writer lays it out; false
// when the packet is not one of its packets.
bool packet_times(const uint8_t* p, uint32_t size, uint32_t* first, uint32_t* last) {
    // The fixed bytes asf_flush_packet writes. A packet of zeros, left by a write that never
    // reached the disk, fails here.
    if (p[0] != 0x82 || p[3] != 0x11 || p[4] != 0x5D) return false;
    const uint32_t count = p[13] & 0x3f;
    uint32_t at = kPacketHeader;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kPayloadHeader > size || p[at + 6] != 8) return false;
        // The time lies behind stream, object, offset, the length byte and the object size: 1 + 1
        // + 4 + 1 + 4 = 11. It includes the preroll.
        const uint32_t t = get32(p + at + 11);
        const uint32_t len = p[at + 15] | static_cast<uint32_t>(p[at + 16]) << 8;
        if (i == 0) *first = t, *last = t;
        if (t > *last) *last = t;
        at += kPayloadHeader + len;
        if (at > size) return false;
    }
    // A packet without payloads has no times, and first and last are left unset.
    return count > 0;
}

// One payload of this writer's packets.
struct payload_view_t {
    // `at` is the position of the payload's header in the packet, which is where the mending cuts.
    // `object` is only the low 8 bits of the object number.
    uint32_t at, stream, object, offset, object_size, length;
};

// The payloads of one of this writer's packets (those that fit in it).
std::vector<payload_view_t> packet_payloads(const uint8_t* p, uint32_t size) {
    std::vector<payload_view_t> out;
    const uint32_t count = p[13] & 0x3f;
    uint32_t at = kPacketHeader;
    for (uint32_t i = 0; i < count && at + kPayloadHeader <= size; ++i) {
        const uint32_t len = p[at + 15] | static_cast<uint32_t>(p[at + 16]) << 8;
        // A payload running past the packet ends the list, but those before it are kept. The
        // packet's fixed bytes aren't checked here, unlike in packet_times.
        if (at + kPayloadHeader + len > size) break;
        // The mask drops the key frame bit, so key pictures compare equal to kStreamVideo as well.
        out.push_back({at, p[at] & 0x7fu, p[at + 1], get32(p + at + 2), get32(p + at + 7), len});
        at += kPayloadHeader + len;
    }
    return out;
}

bool ends_picture(const payload_view_t& v) {
    // The sum is made in 64 bits so that damaged fields cannot wrap it round to a small number.
    return v.stream == kStreamVideo && static_cast<uint64_t>(v.offset) + v.length >= v.object_size;
}

}  // namespace

// One block holds the writer, then the packet buffer, then the index entries, the layout
// asf_writer_place sets up. Both need the same packet_size.
size_t asf_work_size(uint32_t packet_size, uint32_t entries, int, int) {
    return sizeof(asf_writer_t) + packet_size + static_cast<size_t>(entries) * sizeof(asf_index_entry_t);
}

// Clears only the writer itself, not the packet or the entries. It must come before
// asf_writer_init, which leaves the two buffer pointers as they are. The work area stays the
// caller's.
asf_writer_t* asf_writer_place(void* work, uint32_t packet_size) {
    auto* w = static_cast<asf_writer_t*>(work);
    std::memset(w, 0, sizeof *w);
    w->packet = static_cast<uint8_t*>(work) + sizeof(asf_writer_t);
    w->entries = reinterpret_cast<asf_index_entry_t*>(w->packet + packet_size);
    w->packet_size = packet_size;
    return w;
}

uint64_t asf_ms_to_100ns(uint64_t ms) { return ms * 10000; }

// Resets all counters for a new file. It also switches the index and the checkpoints off, so
// asf_set_index and asf_set_checkpoints have to be called after it. packet_size must not exceed
// the one given to asf_writer_place, or payloads would run into the index entries.
void asf_writer_init(asf_writer_t* w, asf_write_cb write, asf_seek_cb seek, const asf_audio_desc_t* audio,
                     const char fourcc[4], uint32_t packet_size, uint32_t preroll_ms) {
    w->packet_count = 0;
    w->first_time = w->last_time = 0;
    // Room for the packet header is left free; asf_flush_packet fills it in once the payload count
    // and the padding are known.
    w->fill = kPacketHeader;
    w->preroll = preroll_ms;
    w->send_time = 0;
    w->video_objects = w->audio_objects = 0;
    w->failed = 0;
    w->payloads = 0;
    std::memcpy(w->fourcc, fourcc, 4);
    w->audio = *audio;
    w->audio_props_size = kAudioPropsSize;
    w->codec_list_size = kCodecListSize;
    w->video_props_size = kVideoPropsSize;
    // The header without codec data: 30 + 104 + 129 + 104 + 46 + 160 = 573 bytes. The 30 are the
    // Header Object's own fields, the others the five objects counted below.
    w->header_size = 30 + 104 + kVideoPropsSize + kAudioPropsSize + 46 + kCodecListSize;
    w->header_objects = 5;
    w->index_on = 0;
    w->index_capacity = 0;
    w->index_interval = 0;
    w->next_boundary = 0;
    w->current_entry = 0;
    w->index_written = 0;
    w->write = write;
    w->seek = seek;
    w->packet_size = packet_size;
    w->checkpoint_packets = 0;
    w->checkpoint_video = nullptr;
}

void asf_set_index(asf_writer_t* w, uint32_t capacity, uint32_t interval_ms) {
    // A zero leaves the index off; the interval is a divisor in asf_write_index and the step of a
    // loop in asf_write_video.
    if (capacity == 0 || interval_ms == 0) return;
    w->index_on = 1;
    w->index_capacity = capacity;
    w->index_interval = interval_ms;
    w->next_boundary = 0;
    w->current_entry = 0;
    // The capacity must not exceed the entries the work area was sized for.
    std::memset(w->entries, 0, capacity * sizeof(asf_index_entry_t));
    // Marks entry 0 as taken even if the first picture is no key picture, so the second picture
    // can move on to entry 1.
    w->entries[0].in_use = 1;
}

// Counts written packets only, not the one being filled. With no codec data, 10 packets of 1000
// bytes and no index: 573 + 50 + 10,000 = 10,623. An index adds 56 bytes plus 6 per entry.
uint64_t asf_file_size(const asf_writer_t* w, uint32_t codec_len) {
    uint64_t index = w->index_written ? 56 + 6ull * w->index_written : 0;
    return w->header_size + codec_len + kDataHeader + w->packet_count * w->packet_size + index;
}

// Builds each object in the packet buffer and writes it before starting the next, so payloads
// waiting there are overwritten; asf_rewrite_header saves them first. The buffer must hold the
// largest object, codec data included. On success the file position is where the first packet
// belongs.
int asf_write_header(asf_writer_t* w, const asf_video_desc_t* video, const asf_audio_desc_t* audio, int open_flag,
                     uint32_t max_bitrate) {
    // A header written where a failed seek left the file would land over
    // the packets: nothing is written then.
    if (w->seek(0) != 0) return 1;
    int r = 0;
    // asf_rewrite_header limits the length in the same way; if the two differed, its seek would
    // miss the end of the packets.
    uint32_t codec_len = video->codec_len > ASF_CODEC_DATA_MAX ? ASF_CODEC_DATA_MAX : video->codec_len;
    uint64_t header_object_size = w->header_size + codec_len;
    uint64_t file_size = asf_file_size(w, codec_len);
    uint8_t* buf = w->packet;

    // Header Object
    out_t o{buf};
    o.guid(kHeader);
    o.u64(header_object_size);
    o.u32(w->header_objects);
    o.u8(1);
    o.u8(2);
    r |= emit(w, o);

    // File Properties Object
    o = out_t{buf};
    o.guid(kFileProps);
    o.u64(104);
    o.guid(kFileId);
    o.u64(file_size);
    o.u64(kCreationDate);
    uint32_t d = duration_ms(w);
    // While the file is open its packet count and lengths aren't known yet, so fillers go in.
    if (open_flag) {
        o.u64(0x00000000FFFFFFFFull);
        o.u64(0);
        o.u64(0);
    } else {
        o.u64(w->packet_count);
        // The play length includes the preroll, the send length doesn't: 10,000 ms with a preroll
        // of 3,000 give 130,000,000 and 100,000,000 units.
        o.u64(asf_ms_to_100ns(static_cast<uint64_t>(d) + w->preroll));
        o.u64(asf_ms_to_100ns(d));
    }
    o.u64(w->preroll);
    // In ASF, 1 is the broadcast flag and 2 the seekable flag. asf_mend_cut_file takes a file with
    // bit 0 set as not finished.
    o.u32(open_flag ? 1 : 2);
    // Smallest and largest packet size are equal, as packets have a fixed size. The mending
    // refuses a header where they differ.
    o.u32(w->packet_size);
    o.u32(w->packet_size);
    uint32_t rate = max_bitrate;
    if (!open_flag && rate == 0) rate = average_rate(file_size, d);
    o.u32(rate);
    r |= emit(w, o);

    // Video Stream Properties Object
    o = out_t{buf};
    o.guid(kStreamProps);
    o.u64(w->video_props_size + codec_len);
    o.guid(kVideoMedia);
    o.guid(kNoErrorCorrection);
    o.u64(0);
    // 11 bytes of picture size fields and the 40-byte bitmap header, followed by the codec data.
    o.u32(51 + codec_len);
    o.u32(0);
    o.u16(kStreamVideo);
    o.u32(0);
    o.u32(video->width);
    o.u32(video->height);
    o.u8(2);
    o.u16(40 + codec_len);
    o.u32(40 + codec_len);
    o.u32(video->width);
    o.u32(video->height);
    o.u16(1);
    o.u16(24);
    o.bytes(video->fourcc, 4);
    o.u32(video->width * video->height * 3);
    o.u32(0);
    o.u32(0);
    o.u32(0);
    o.u32(0);
    o.bytes(video->codec_data, codec_len);
    r |= emit(w, o);

    // Audio Stream Properties Object
    o = out_t{buf};
    o.guid(kStreamProps);
    o.u64(w->audio_props_size);
    o.guid(kAudioMedia);
    o.guid(kAudioSpread);
    o.u64(0);
    o.u32(18);
    o.u32(8);
    o.u16(kStreamAudio);
    o.u32(0);
    o.u16(audio->format_tag);
    o.u16(audio->channels);
    o.u32(audio->sample_rate);
    o.u32(audio->bytes_per_sec);
    o.u16(1);
    o.u16(0);
    o.u16(0);
    o.u8(1);
    o.u16(4096);
    o.u16(4096);
    o.u16(1);
    o.u8(0);
    r |= emit(w, o);

    // Header Extension Object
    o = out_t{buf};
    o.guid(kHeaderExt);
    o.u64(46);
    o.guid(kReserved1);
    o.u16(6);
    o.u32(0);
    r |= emit(w, o);

    // Codec List Object
    o = out_t{buf};
    o.guid(kCodecList);
    o.u64(w->codec_list_size);
    o.guid(kReserved2);
    o.u32(2);
    char video_name[] = "ISO MPEG-4 VIDEO, V2 ";
    // Index 19 is the digit after the V. The name has 21 characters, so 22 units include its end
    // zero.
    if (std::memcmp(video->fourcc, "MP4S", 4) == 0) video_name[19] = '1';
    o.u16(1);
    o.u16(22);
    o.text16(video_name, 22);
    o.u16(0);
    o.u16(4);
    o.bytes(video->fourcc, 4);
    o.u16(2);
    o.u16(6);
    o.text16("MP3", 6);
    o.u16(19);
    char desc[40], field[12];
    // 16,000 bytes per second at 44,100 Hz give "128 kbps,44100 sps", 18 characters and an end
    // zero in the 19 units. A longer text is cut there, so the object keeps its fixed size.
    right_aligned(field, static_cast<uint32_t>(static_cast<uint64_t>(audio->bytes_per_sec) * 8 / 1000), 3);
    std::strcpy(desc, field);
    std::strcat(desc, " kbps,");
    right_aligned(field, audio->sample_rate, 5);
    std::strcat(desc, field);
    std::strcat(desc, " sps");
    o.text16(desc, 19);
    o.u16(2);
    o.u16(audio->format_tag);
    r |= emit(w, o);

    // Data Object header
    o = out_t{buf};
    o.guid(kData);
    o.u64(w->packet_count * w->packet_size + kDataHeader);
    o.guid(kFileId);
    o.u64(open_flag ? 0 : w->packet_count);
    o.u16(0x0101);
    r |= emit(w, o);
    return r;
}

// Completes the header, pads the rest and writes the packet. A failed write sets `failed`, after
// which the calls that add pictures or sound refuse to go on.
int asf_flush_packet(asf_writer_t* w) {
    out_t o{w->packet};
    o.u8(0x82);
    o.u16(0);
    o.u8(0x11);
    o.u8(0x5D);
    // The padding length: a 1000-byte packet filled to 970 states 30.
    o.u16(w->packet_size - w->fill);
    o.u32(w->send_time);
    o.u16(3);
    // The low six bits hold the payload count; the mending reads it back with the same mask.
    o.u8(0x80 | (w->payloads & 0x3f));
    std::memset(w->packet + w->fill, kPad, w->packet_size - w->fill);
    if (w->write(w->packet, w->packet_size) != 0) {
        w->failed = 1;
        return ASF_FAILED;
    }
    ++w->packet_count;
    w->fill = kPacketHeader;
    w->payloads = 0;
    // Brings the header up to date after every so many packets, so a recording that is cut off has
    // a recent one. It runs after the counters are reset, so the header includes the packet just
    // written and no payloads are waiting. The first test also prevents a division by zero.
    if (w->checkpoint_packets && w->checkpoint_video && w->packet_count % w->checkpoint_packets == 0)
        return asf_rewrite_header(w, w->checkpoint_video, 0, 0);
    return ASF_OK;
}

int asf_rewrite_header(asf_writer_t* w, const asf_video_desc_t* video, int open_flag, uint32_t max_bitrate) {
    if (w->failed) return ASF_FAILED;
    // The header is built in the packet buffer: the payloads waiting there are
    // kept aside meanwhile and stay in the packet, which goes on filling.
    const std::vector<uint8_t> waiting(w->packet, w->packet + w->fill);
    uint32_t codec_len = video->codec_len > ASF_CODEC_DATA_MAX ? ASF_CODEC_DATA_MAX : video->codec_len;
    int r = asf_write_header(w, video, &w->audio, open_flag, max_bitrate);
    std::memcpy(w->packet, waiting.data(), waiting.size());
    // Back to the end of the written packets, where the next flush must write. Without this the
    // next packet would land over the first ones.
    r |= w->seek(w->header_size + codec_len + kDataHeader + w->packet_count * w->packet_size);
    if (r != 0) {
        w->failed = 1;
        return ASF_FAILED;
    }
    return ASF_OK;
}

// Only the pointer is kept, so the description must stay valid as long as packets are written. A
// null one switches the checkpoints off.
void asf_set_checkpoints(asf_writer_t* w, uint32_t packets, const asf_video_desc_t* video) {
    w->checkpoint_packets = video ? packets : 0;
    w->checkpoint_video = video;
}

// Splits a picture over as many packets as it needs. The last packet usually stays open for what
// comes next, so the data isn't all in the file on return.
int asf_write_video(asf_writer_t* w, const uint8_t* data, uint32_t length, uint32_t time_ms, int key) {
    if (w->failed) return ASF_FAILED;
    note_time(w, time_ms);
    if (w->index_on && w->video_objects > 0) {
        // Moves to a new index entry when an interval has passed, but only if the current one is
        // taken. The new entry is marked free, so crossing several intervals at once moves on by
        // one entry only, and entries stay without gaps until a key picture comes.
        while (w->next_boundary < time_ms + w->preroll) {
            w->next_boundary += w->index_interval;
            if (w->current_entry < w->index_capacity && w->entries[w->current_entry].in_use) {
                ++w->current_entry;
                if (w->current_entry < w->index_capacity) w->entries[w->current_entry].in_use = 0;
            }
        }
    }
    asf_index_entry_t* entry = nullptr;
    if (key && w->index_on && w->current_entry < w->index_capacity) {
        // A later key picture in the same interval replaces the earlier one.
        entry = &w->entries[w->current_entry];
        entry->in_use = 1;
        entry->time_ms = time_ms + w->preroll;
        // The packet now being filled has this number. The flush margin ensures that the picture's
        // first piece still goes into it.
        entry->first_packet = static_cast<uint32_t>(w->packet_count);
    }
    uint32_t offset = 0;
    while (offset < length) {
        uint32_t remaining = length - offset;
        // Takes the whole rest if it fits, else fills the packet to its end. With 1000-byte
        // packets, 1500 bytes starting in an empty one give 1000 - 14 - 17 = 969 bytes, then 531
        // in the next, which stays open at 562.
        uint32_t take = w->fill + remaining + kPayloadHeader < w->packet_size
                            ? remaining
                            : w->packet_size - w->fill - kPayloadHeader;
        // A packet's send time is that of its first payload, without the preroll.
        if (w->payloads == 0) w->send_time = time_ms;
        payload_header(w, key ? kStreamVideo | kKeyFrameBit : kStreamVideo, w->video_objects, offset, length, time_ms,
                       take);
        std::memcpy(w->packet + w->fill + kPayloadHeader, data + offset, take);
        w->fill += take + kPayloadHeader;
        ++w->payloads;
        offset += take;
        if (w->fill + kFlushMargin > w->packet_size && asf_flush_packet(w) != ASF_OK) return ASF_FAILED;
    }
    // A picture begun in packet 10 and ending in packet 11, still open, gives 11 - 10 + 1 = 2.
    if (entry) entry->packet_count = static_cast<uint16_t>(w->packet_count - entry->first_packet + 1);
    ++w->video_objects;
    return ASF_OK;
}

// Sound blocks are never split: one that doesn't fit in the current packet closes it and goes
// whole into the next.
int asf_write_audio(asf_writer_t* w, const uint8_t* data, uint32_t length, uint32_t time_ms) {
    if (w->audio.format_tag == ASF_NO_AUDIO_TAG) return ASF_NO_AUDIO_STREAM;
    if (w->failed) return ASF_FAILED;
    // Ensures that a block fits in an empty packet: with 1000 bytes at most 950 are taken, and 14
    // + 17 + 950 = 981.
    if (length > w->packet_size - 50) return ASF_AUDIO_TOO_LONG;
    note_time(w, time_ms);
    if (w->fill + length + kPayloadHeader >= w->packet_size && asf_flush_packet(w) != ASF_OK) return ASF_FAILED;
    if (w->payloads == 0) w->send_time = time_ms;
    payload_header(w, kStreamAudio, w->audio_objects, 0, length, time_ms, length);
    std::memcpy(w->packet + w->fill + kPayloadHeader, data, length);
    w->fill += length + kPayloadHeader;
    ++w->payloads;
    if (w->fill + kFlushMargin > w->packet_size && asf_flush_packet(w) != ASF_OK) return ASF_FAILED;
    ++w->audio_objects;
    return ASF_OK;
}

// Closes the last packet, even with the index off, then appends the index behind the packets. The
// final asf_rewrite_header belongs after it, so that the header counts that packet and the index.
int asf_write_index(asf_writer_t* w) {
    if (w->payloads > 0 && asf_flush_packet(w) != ASF_OK) return ASF_FAILED;
    if (w->failed) return ASF_FAILED;
    if (!w->index_on || w->current_entry == 0) return ASF_NO_INDEX;
    uint32_t cur = w->current_entry < w->index_capacity ? w->current_entry : w->index_capacity - 1;
    // The number of entries that hold something: the current one counts only if a key picture was
    // stored since the writer moved to it.
    uint32_t used = cur + (w->current_entry < w->index_capacity && w->entries[cur].in_use ? 1 : 0);
    if (w->current_entry >= w->index_capacity) used = w->index_capacity;
    // One slot per interval over the play length, plus two: 10,000 ms with a preroll of 3,000 and
    // an interval of 1,000 give 15. Two or fewer slots are not worth an index.
    uint64_t n = (static_cast<uint64_t>(duration_ms(w)) + w->preroll) / w->index_interval + 2;
    if (n > w->index_capacity) n = w->index_capacity;
    if (n <= 2) return ASF_NO_INDEX;
    uint16_t max_count = 0;
    for (uint32_t i = 0; i < used; ++i)
        if (w->entries[i].packet_count > max_count) max_count = w->entries[i].packet_count;
    // The packet buffer is free for this, since the last packet has been flushed.
    out_t o{w->packet};
    o.guid(kSimpleIndex);
    o.u64(56 + 6 * n);
    o.zeros(16);
    o.u64(asf_ms_to_100ns(w->index_interval));
    o.u32(max_count);
    o.u32(static_cast<uint32_t>(n));
    if (w->write(o.p, o.n) != 0) return ASF_FAILED;
    // Entries go out in packet-sized pieces.
    uint32_t src = 0;
    uint64_t j = 0;
    while (j < n) {
        o = out_t{w->packet};
        // Only whole 6-byte entries go into a piece: 166 of them, 996 bytes, for a 1000-byte
        // packet.
        for (; j < n && o.n + 6 <= w->packet_size; ++j) {
            // Each slot points to the last key picture at or before its time. With keys at 3,000
            // and 5,500 and an interval of 1,000, slots 0 to 5 take the first and slot 6 the
            // second. src only moves forward, as the slot times rise.
            uint64_t t = j * w->index_interval;
            while (src + 1 < used && w->entries[src + 1].time_ms <= t) ++src;
            const asf_index_entry_t& e = w->entries[src];
            o.u32(used ? e.first_packet : 0);
            o.u16(used ? e.packet_count : 0);
        }
        if (w->write(o.p, o.n) != 0) return ASF_FAILED;
    }
    // Set only once everything is out, as asf_file_size adds the index from this count.
    w->index_written = static_cast<uint32_t>(n);
    return ASF_OK;
}

// Returns 1 when the header was mended, 0 when the file is already finished,
// ASF_MEND_NOTHING_PLAYABLE when no picture can be saved, and -1 for a foreign layout or a failed
// read or write. It doesn't shorten the file: after a 1 the caller must cut it to *keep_size.
int asf_mend_cut_file(asf_read_at_cb read, asf_write_at_cb write_at, void* ctx, uint64_t file_size,
                      uint64_t* keep_size) {
    // The header: the objects this writer puts there, in its order.
    constexpr uint32_t kHeaderMax = 4096;
    uint8_t head[kHeaderMax + kDataHeader];
    if (file_size < 30 || read(ctx, 0, head, 30) != 0 || !is_guid(head, kHeader)) return -1;
    const uint64_t header_size = get64(head + 16);
    if (header_size < 30 + 104 || header_size > kHeaderMax) return -1;
    if (header_size + kDataHeader > file_size) return ASF_MEND_NOTHING_PLAYABLE;  // cut inside its header
    const uint32_t h = static_cast<uint32_t>(header_size);
    if (read(ctx, 0, head, h + kDataHeader) != 0 || !is_guid(head + h, kData)) return -1;
    uint8_t* props = nullptr;
    for (uint32_t at = 30; at + 24 <= h;) {
        const uint64_t size = get64(head + at + 16);
        // Each object must be at least its own 24-byte head and end within the header. This keeps
        // the loop moving forward and inside the buffer.
        if (size < 24 || size > h - at) return -1;
        if (is_guid(head + at, kFileProps) && size >= 104) props = head + at;
        at += static_cast<uint32_t>(size);
    }
    if (!props) return -1;
    const uint32_t packet_size = get32(props + 92);
    // Room for at least one payload is required, and no more than the packet buffer below can
    // hold.
    if (packet_size < kPacketHeader + kPayloadHeader || packet_size != get32(props + 96) || packet_size > 65536)
        return -1;
    const uint32_t preroll = static_cast<uint32_t>(get64(props + 80));
    const uint64_t data_start = header_size + kDataHeader;

    // A finished file ends its data object with the simple index.
    const uint64_t data_end = header_size + get64(head + h + 16);
    uint8_t index_guid[16];
    // Only a file with the broadcast bit clear and an index behind its data counts as finished.
    // One closed without an index goes through the mending as well.
    if ((get32(props + 88) & 1) == 0 && data_end + 16 <= file_size && read(ctx, data_end, index_guid, 16) == 0 &&
        is_guid(index_guid, kSimpleIndex))
        return 0;

    // The whole packets on disk, the last ones that carry this writer's
    // payloads giving the end of the time line.
    uint64_t packets = (file_size - data_start) / packet_size;
    // Together with the header buffer this takes about 70 KB of stack.
    uint8_t packet[65536];
    uint32_t first = 0, last = 0, unused = 0;
    if (packets > 0 && (read(ctx, data_start, packet, packet_size) != 0 ||
                        !packet_times(packet, packet_size, &first, &unused)))
        packets = 0;
    last = first;
    // Goes back from the end past packets that aren't laid out properly, until one is.
    for (uint64_t i = packets; i > 0; --i) {
        uint32_t a = 0, b = 0;
        if (read(ctx, data_start + (i - 1) * packet_size, packet, packet_size) != 0) return -1;
        if (packet_times(packet, packet_size, &a, &b)) {
            packets = i;
            last = b > first ? b : first;
            break;
        }
        packets = i - 1;  // a packet never written (zeros) or written in part
    }
    // A picture spans packets: one whose last packets were never written
    // cannot be decoded. The file ends where its first part begins: the
    // packet that holds it keeps only the payloads before it (the rest
    // becomes padding) and the packets after it go. Only the packets near
    // the end are looked at for it.
    constexpr uint64_t kLookBack = 4096;
    const uint64_t whole_packets = packets;
    bool cut = false, rewrite = false;
    // The object number of the cut picture, or -1 while none has been found.
    int64_t open_object = -1;
    for (uint64_t i = packets; i > 0 && whole_packets - i < kLookBack && !cut; --i) {
        if (read(ctx, data_start + (i - 1) * packet_size, packet, packet_size) != 0) return -1;
        const std::vector<payload_view_t> payloads = packet_payloads(packet, packet_size);
        // Backwards, so the first video payload met is the last one in the file.
        for (size_t k = payloads.size(); k > 0 && !cut; --k) {
            const payload_view_t& v = payloads[k - 1];
            if (v.stream != kStreamVideo) continue;
            if (open_object < 0) {
                if (ends_picture(v)) break;  // the last picture is whole
                open_object = v.object;
            }
            // Skips the picture's later pieces; offset 0 marks where it starts.
            if (v.object != static_cast<uint32_t>(open_object) || v.offset != 0) continue;
            // The cut picture's first part: payload k - 1 of packet i - 1.
            cut = true;
            // With nothing before the picture in its packet, the whole packet goes.
            if (k - 1 == 0) {
                packets = i - 1;
            } else {
                packets = i;
                rewrite = true;
                const uint32_t end = v.at;
                // Rewrites the count and padding as asf_flush_packet would. If the picture is the
                // third payload and starts at 614 of 1000, the count becomes 2 and the padding
                // 386, stored as bytes 130 and 1.
                packet[13] = static_cast<uint8_t>((packet[13] & 0xc0) | ((k - 1) & 0x3f));
                packet[5] = static_cast<uint8_t>((packet_size - end) & 0xff);
                packet[6] = static_cast<uint8_t>((packet_size - end) >> 8);
                std::memset(packet + end, kPad, packet_size - end);
            }
        }
        // A packet with sound only says nothing about the last picture, so the search goes on; one
        // with video has shown that the last picture is whole.
        if (open_object < 0 && !cut) {
            bool video = false;
            for (const payload_view_t& v : payloads) video |= v.stream == kStreamVideo;
            if (video) break;
        }
    }
    if (rewrite && write_at(ctx, data_start + (packets - 1) * packet_size, packet, packet_size) != 0) return -1;
    // Something to play: a whole picture among the first packets kept.
    bool picture = false;
    for (uint64_t i = 0; i < packets && i < 256 && !picture; ++i) {
        if (read(ctx, data_start + i * packet_size, packet, packet_size) != 0) return -1;
        for (const payload_view_t& v : packet_payloads(packet, packet_size)) picture |= ends_picture(v);
    }
    // Only the first 256 packets are searched; a file with that many is accepted even if no
    // picture's end was found.
    if (packets >= 256) picture = true;
    if (!picture) packets = 0;
    if (packets == 0) return ASF_MEND_NOTHING_PLAYABLE;
    // Read again, as the cut may have changed which packet is last or what it holds.
    if (read(ctx, data_start + (packets - 1) * packet_size, packet, packet_size) != 0 ||
        !packet_times(packet, packet_size, &unused, &last))
        return -1;
    // Keeps the unsigned subtraction below from wrapping.
    if (last < first) last = first;
    // The streams interleave: the packet before the last may hold a later picture.
    if (packets > 1 && read(ctx, data_start + (packets - 2) * packet_size, packet, packet_size) == 0) {
        uint32_t a = 0, b = 0;
        if (packet_times(packet, packet_size, &a, &b) && b > last) last = b;
    }
    const uint32_t d = last - first;
    const uint64_t size = data_start + packets * packet_size;
    // Offsets in the File Properties Object as asf_write_header lays it out: 40 file size, 56
    // packet count, 64 play length, 72 send length, 88 flags, 100 bit rate.
    put64(props + 40, size);
    put64(props + 56, packets);
    // Both times include the preroll, so it drops out of d and is added back here.
    put64(props + 64, packets ? asf_ms_to_100ns(static_cast<uint64_t>(d) + preroll) : 0);
    put64(props + 72, asf_ms_to_100ns(d));
    put32(props + 88, 2);
    put32(props + 100, average_rate(size, d));
    put64(head + h + 16, packets * packet_size + kDataHeader);
    put64(head + h + 40, packets);
    // Written last and at its old length, so the packets stay where they are.
    if (write_at(ctx, 0, head, h + kDataHeader) != 0) return -1;
    *keep_size = size;
    return 1;
}
