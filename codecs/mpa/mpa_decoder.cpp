// MPEG audio decoder: input buffering, frame finding, header validation and the
// order of the decoding stages.
#include "codecs/mpa/mpa_decoder.hpp"

#include <cstring>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_tables.hpp"

namespace mpa {

decoder g_dec;

// ---- bit buffer --------------------------------------------------------------

void bb_reset(bit_buffer& b) {
    b.write = 0;
    b.read = 0;
}

uint32_t bb_bits_buffered(const bit_buffer& b) {
    const uint32_t end = b.write * 8;
    return b.read >= end ? 0 : end - b.read;
}

void bb_compact(bit_buffer& b) {
    const uint32_t first = b.read / 8;
    if (first == 0) return;
    if (first >= b.write) {
        b.read -= first * 8;
        b.write = 0;
        return;
    }
    std::memmove(b.data, b.data + first, b.write - first);
    b.write -= first;
    b.read -= first * 8;
}

void bb_append(bit_buffer& b, const uint8_t* src, uint32_t n) {
    if (n == 0 || !src) return;
    if (n > b.capacity) {
        src += n - b.capacity;
        n = b.capacity;
    }
    if (b.write + n > b.capacity) bb_compact(b);
    if (b.write + n >= b.capacity) {
        // No room beside the unread bytes: they are given up for the new ones.
        b.write = 0;
        b.read = 0;
    }
    std::memcpy(b.data + b.write, src, n);
    b.write += n;
}

uint32_t bb_peek_slow(const bit_buffer& b, uint32_t at_bit, int n) {
    if (n <= 0) return 0;
    uint64_t acc = 0;
    uint32_t byte = at_bit / 8;
    const int skip = static_cast<int>(at_bit % 8);
    const int need_bytes = (skip + n + 7) / 8;
    for (int i = 0; i < need_bytes; ++i) {
        const uint32_t p = byte + static_cast<uint32_t>(i);
        acc = (acc << 8) | (p < b.write ? b.data[p] : 0u);
    }
    const int total = need_bytes * 8;
    acc >>= (total - skip - n);
    return static_cast<uint32_t>(acc & ((uint64_t{1} << n) - 1));
}

namespace {

// Parses and validates the three header bytes after the sync byte.
bool parse_header(const decoder& d, uint32_t b1, uint32_t b2, uint32_t b3, frame_header& h) {
    h = frame_header{};
    h.version = static_cast<int>(((b1 >> 3) & 3) ^ 2);
    h.layer = 4 - static_cast<int>((b1 >> 1) & 3);
    h.protection = (b1 & 1) ? 0 : 1;
    h.bitrate_index = static_cast<int>(b2 >> 4);
    h.rate_index = static_cast<int>((b2 >> 2) & 3);
    h.padding = static_cast<int>((b2 >> 1) & 1);
    h.private_bit = static_cast<int>(b2 & 1);
    h.mode = static_cast<int>(b3 >> 6);
    h.mode_ext = static_cast<int>((b3 >> 4) & 3);
    h.copyright = static_cast<int>((b3 >> 3) & 1);
    h.original = static_cast<int>((b3 >> 2) & 1);
    h.emphasis = static_cast<int>(b3 & 3);
    h.channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 4 || h.bitrate_index == 15 || h.rate_index == 3 || h.version == 3) return false;
    if (d.locked_layer != 0 && d.locked_layer != h.layer) return false;
    h.version_index = h.version == 1 ? 0 : (h.version == 0 ? 1 : 2);
    h.sample_rate = mpa_std::sample_rate_hz[h.version_index][h.rate_index];
    if (d.params.sample_rate != 0 && d.params.sample_rate != h.sample_rate) return false;
    h.kbps = mpa_std::bitrate_kbps[h.version_index == 0 ? 0 : 1][h.layer - 1][h.bitrate_index];

    h.sblimit = 32;
    h.alloc_table = 0;
    if (h.layer == 2) {
        const uint32_t b = h.kbps / static_cast<uint32_t>(h.channels);
        if (h.version_index != 0) {
            h.alloc_table = 4;
        } else if ((h.sample_rate == 48000 && b > 55) || (b >= 56 && b <= 80)) {
            h.alloc_table = 0;
        } else if (h.sample_rate != 48000 && b > 95) {
            h.alloc_table = 1;
        } else if (h.sample_rate != 32000 && b <= 48) {
            h.alloc_table = 2;
        } else {
            h.alloc_table = 3;
        }
        h.sblimit = mpa_std::layer2_alloc[h.alloc_table].sblimit;
    }
    if (h.mode == 1) {
        static const int bound12[4] = {4, 8, 12, 16};
        static const int bound3[4] = {0, 4, 8, 16};
        h.bound = h.layer == 3 ? bound3[h.mode_ext] : bound12[h.mode_ext];
        if (h.bound > h.sblimit) h.bound = h.sblimit;
    } else {
        h.bound = h.sblimit;
    }
    return true;
}

void compute_frame_size(frame_header& h) {
    // 12000 / sample rate with 14 fraction bits, per version and rate index.
    static const uint32_t r_q14[3][3] = {{4458, 4096, 6144}, {8916, 8192, 12288}, {17833, 16384, 24576}};
    switch (h.layer) {
        case 1:
            h.multiplier = 1;
            h.bits_per_slot = 32;
            break;
        case 2:
            h.multiplier = 12;
            h.bits_per_slot = 8;
            break;
        default:
            h.multiplier = h.version_index == 0 ? 12 : 6;
            h.bits_per_slot = 8;
            break;
    }
    if (h.bitrate_index == 0) {
        h.slots = 0;
        return;
    }
    h.slots = (h.kbps * static_cast<uint32_t>(h.multiplier) * r_q14[h.version_index][h.rate_index]) / 16384 +
              static_cast<uint32_t>(h.padding);
}

// Searches for a sync byte (0xFF followed by a byte of 0xE0 or more), reading
// byte by byte. Returns false when the buffer ran empty.
bool find_sync(decoder& d) {
    for (;;) {
        if (bb_bits_buffered(d.in) < 8) return false;
        const uint32_t byte = bb_read(d.in, 8);
        if (byte == 0xFF) {
            if (bb_bits_buffered(d.in) >= 8 && bb_peek(d.in, d.in.read, 8) >= 0xE0) return true;
            if (bb_bits_buffered(d.in) < 8) {
                // The decision needs the next byte: keep the 0xFF for the next
                // call. Consumed, it would be gone when the rest of the header
                // comes with the next push, and the frame with it.
                d.in.read -= 8;
                return false;
            }
        } else {
            ++d.skipped;
        }
    }
}


int query(decoder& d, int kind, mpa_decoder_info_t* out) {
    switch (kind) {
        case 0:
            if (out) {
                out->size = 32;
                out->samples = d.last_samples;
                out->stereo = d.hdr.channels == 2 ? 1 : 0;
                out->sample_rate = static_cast<uint16_t>(d.hdr.sample_rate);
                out->bit_rate_kbps = static_cast<uint16_t>(d.hdr.kbps);
                out->frame_slots = static_cast<uint16_t>(d.hdr.slots);
                out->skipped = static_cast<uint16_t>(d.skipped);
                out->buffered = static_cast<uint16_t>(bb_bits_buffered(d.in) / 8);
                out->status = d.status;
                out->layer = static_cast<uint16_t>(d.hdr.layer);
                out->mode = static_cast<uint32_t>(d.hdr.mode);
            }
            return 0;
        case 1:
            return 0;
        case 2:
            d.skipped = 0;
            return 0;
        default:
            return -1;
    }
}

void fill_info(decoder& d, mpa_frame_info_t* info, uint16_t samples) {
    mpa_decoder_info_t q{};
    query(d, 0, &q);
    info->delivered = 0;
    info->bit_rate = d.hdr.kbps * 1000;
    info->sample_rate = d.hdr.sample_rate;
    info->channels = static_cast<uint16_t>(q.stereo ? 2 : 1);
    info->status = d.status;
    info->delivered = static_cast<uint32_t>(samples) * 2;
    info->frame_slots = static_cast<uint16_t>(d.hdr.slots);
    info->buffered = q.buffered;
}

int init(decoder& d, mpa_frame_info_t* info, const mpa_params_t* params) {
    std::memset(&d, 0, sizeof d);
    d.in.data = d.in_data;
    d.in.capacity = kInputBytes;
    if (params) d.params = *params;
    if (info) {
        info->instance = &d;
        d.pcm = info->pcm;
    }
    d.hook = &mpa_output_callback;
    return 0;
}

}  // namespace
}  // namespace mpa

using namespace mpa;

void* mpa_output_callback(void* data, int value) {
    (void)value;
    return data;
}

int mpa_init(mpa_frame_info_t* info, const mpa_params_t* params) { return init(g_dec, info, params); }

void mpa_default_format(codec_defaults_t* defaults) {
    if (!defaults) return;
    defaults->word[0] = 2;
    defaults->word[1] = 2;
    defaults->word[2] = 5;
}

bool mpa_input_exhausted() {
    const uint32_t st = g_dec.status;
    return st == MPA_NO_SYNC || st == MPA_NEED_DATA || st == MPA_NO_OUTPUT;
}

int mpa_query(int kind, mpa_decoder_info_t* out) { return query(g_dec, kind, out); }

uint16_t mpa_decode_frame(mpa_frame_info_t* info, const uint8_t* data, uint32_t length) {
    decoder& d = g_dec;
    if (info) info->delivered = 0;
    length &= 0xFFFFu;
    const bool with_input = length != 0 && data != nullptr;

    // 1. Append the input.
    if (with_input) bb_append(d.in, data, length);

    auto deliver = [&](uint16_t samples) -> uint16_t {
        d.status = MPA_OK;
        if (samples > 1) {
            d.locked_layer = d.hdr.layer;
            d.last_samples = samples;
        }
        if (info) fill_info(d, info, samples);
        return samples;
    };

    // 2. Second granule of an MPEG-1 Layer III frame.
    if (d.last_layer == 3 && d.granules > 0) {
        if (d.granule_counter < d.granules) {
            const int gr = d.granule_counter++;
            const uint32_t st = layer3_granule(d, gr);
            bb_compact(d.in);
            if (st != 0) {
                d.status = st;
                ++d.skipped;
                return 0;
            }
            return deliver(1152);
        }
        d.granules = 0;
    }

    // 3.-4. Find a sync word.
    if (!d.header_pending) {
        if (bb_bits_buffered(d.in) < 16) {
            d.status = MPA_NO_SYNC;
            return 0;
        }
        if (!find_sync(d)) {
            if (bb_bits_buffered(d.in) < 8) bb_reset(d.in);
            d.status = MPA_NO_SYNC;
            return 0;
        }
        // 5.
        d.header_pending = true;
    }
    if (bb_bits_buffered(d.in) < 24) {
        d.status = MPA_NEED_DATA;
        return 0;
    }

    // 6. Validate the header.
    frame_header h;
    const uint32_t at = d.in.read;
    if (!parse_header(d, bb_peek(d.in, at, 8), bb_peek(d.in, at + 8, 8), bb_peek(d.in, at + 16, 8), h)) {
        ++d.skipped;
        d.status = MPA_BAD_HEADER;
        d.header_pending = false;
        return 0;
    }
    // 7.
    if (!d.pcm) {
        d.status = MPA_NO_OUTPUT;
        return 0;
    }
    // 8. Frame size.
    compute_frame_size(h);
    if (h.slots == 0) {
        d.status = MPA_BAD_HEADER;
        d.header_pending = false;
        return 0;
    }
    // 9. The whole frame (and, with input, the next header) must be buffered.
    const uint32_t frame_bits = h.slots * static_cast<uint32_t>(h.bits_per_slot);
    const uint32_t need = with_input ? frame_bits + 24 : frame_bits - 8;
    if (bb_bits_buffered(d.in) < need) {
        d.status = MPA_NEED_DATA;
        return 0;
    }
    // 10.
    if (frame_bits == 8) {
        d.status = MPA_BAD_HEADER;
        d.header_pending = false;
        return 0;
    }
    // 11. The next frame's header must follow: a valid header of the same
    // layer (its rate, mode, copyright and original bits may change), or a tag
    // (ID3v1, APE, ID3v2) that follows the last frame of a file. Asking for
    // the same rate and flags, or for "TAG" alone, would drop good frames: the
    // last one before such a change or before another tag.
    if (with_input && d.params.skip_check == 0) {
        const uint32_t next = d.in.read + frame_bits - 8;
        const uint32_t n0 = bb_peek(d.in, next, 8), n1 = bb_peek(d.in, next + 8, 8), n2 = bb_peek(d.in, next + 16, 8);
        const bool tag = n0 == 'T' && n1 == 'A' && n2 == 'G';
        if (!tag) d.skipped = 0;
        bool ok = tag || (n0 == 'I' && n1 == 'D' && n2 == '3') || (n0 == 'A' && n1 == 'P' && n2 == 'E');
        if (!ok && n0 == 0xFF && n1 >= 0xE0) {
            frame_header nh;
            ok = parse_header(d, n1, n2, bb_peek(d.in, next + 24, 8), nh) && nh.layer == h.layer;
        }
        if (!ok) {
            // The sync search from the next frame's place counts the bytes
            // it passes (every byte but a 0xFF) up to the next sync or the
            // end of what is buffered; the failed check adds 1.
            const uint32_t end = d.in.write * 8;
            uint32_t passed = 0;
            for (uint32_t at = next; at + 8 <= end; at += 8) {
                const uint32_t b = bb_peek(d.in, at, 8);
                if (b == 0xFF && at + 16 <= end && bb_peek(d.in, at + 8, 8) >= 0xE0) break;
                if (b != 0xFF) ++passed;
            }
            d.skipped = passed + 1;
            d.in.read += 24;
            d.header_pending = false;
            return 0;
        }
    }

    // 12. Consume the header and the CRC word (which is not verified).
    d.header_pending = false;
    d.crc_mismatches[0] = 0;
    d.crc_mismatches[1] = 0;
    d.hdr = h;
    d.frame_start = d.in.read - 8;
    d.in.read += 24;
    if (h.protection) bb_read(d.in, 16);
    const uint32_t bits_before = bb_bits_buffered(d.in);

    // 13. Decode.
    d.granules = 0;
    d.granule_counter = 0;
    d.last_layer = h.layer;
    uint16_t samples = 0;
    bool ok = true;
    switch (h.layer) {
        case 1:
            ok = layer1_decode(d);
            samples = 384;
            break;
        case 2:
            ok = layer2_decode(d);
            samples = 1152;
            break;
        case 3: {
            uint32_t st = layer3_frame_start(d);
            if (st == 0) {
                d.granule_counter = 1;
                st = layer3_granule(d, 0);
            }
            if (st != 0) {
                // The search goes on from where the layer decoder stopped.
                bb_compact(d.in);
                ++d.skipped;
                d.status = MPA_L3_FAILED;
                d.last_layer = 0;
                return 0;
            }
            samples = h.version_index == 0 ? 1 : 576;
            break;
        }
        default:
            d.status = MPA_BAD_LAYER;
            return 0;
    }
    if (!ok) {
        bb_compact(d.in);
        ++d.skipped;
        return 0;
    }
    // 14.
    if (bb_bits_buffered(d.in) >= bits_before) {
        ++d.skipped;
        return 0;
    }
    // 15. Skip the rest of the frame (ancillary data).
    if (d.in.read < d.frame_start + frame_bits) d.in.read = d.frame_start + frame_bits;
    // 16.
    if (samples > 1) {
        bb_compact(d.in);
    }
    // 17.
    if (h.layer == 3) d.granules = h.version_index == 0 ? 2 : 1;
    return deliver(samples);
}
