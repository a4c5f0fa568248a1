// BSAC decoder interface: configuration, the input ring with its bit reader
// and the assembly of whole frames from the pushed words.
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace {

const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

void ring_setup(bsac_ring_t* r, uint16_t* storage, uint16_t capacity) {
    r->start = storage;
    r->write_pos = storage;
    r->read_pos = storage;
    r->capacity = capacity;
    r->bits = 0;
    r->bits_left = 0;
}

}  // namespace

int32_t bsac_index_rate(int index) { return index >= 0 && index <= 12 ? kRates[index] : 0; }

uint16_t bsac_ring_words(const bsac_ring_t* r) {
    long diff = r->write_pos - r->read_pos;
    if (diff < 0) diff += r->capacity;
    return static_cast<uint16_t>(diff);
}

uint16_t bsac_ring_bits(const bsac_ring_t* r) {
    return static_cast<uint16_t>(16u * bsac_ring_words(r) + r->bits_left);
}

void bsac_ring_put(bsac_ring_t* r, const uint16_t* words, uint16_t n) {
    if (n >= r->capacity - bsac_ring_words(r)) {
        r->write_pos = r->read_pos;
        r->bits = 0;
        r->bits_left = 0;
        if (n >= r->capacity) return;
    }
    uint16_t* end = r->start + r->capacity;
    for (uint16_t i = 0; i < n; ++i) {
        *r->write_pos++ = words[i];
        if (r->write_pos == end) r->write_pos = r->start;
    }
}

uint16_t bsac_getbits(bsac_ring_t* r, uint16_t* out, int n) {
    uint32_t v;
    if (r->bits_left >= n) {
        v = static_cast<uint32_t>(r->bits) >> (16 - n);
        r->bits = static_cast<uint16_t>(static_cast<uint32_t>(r->bits) << n);
        r->bits_left = static_cast<uint16_t>(r->bits_left - n);
    } else {
        int need = n - r->bits_left;
        uint32_t high = r->bits_left ? (static_cast<uint32_t>(r->bits) >> (16 - r->bits_left)) : 0;
        uint16_t word = 0;
        // An empty ring gives zero bits and read_pos stays at write_pos: a
        // word loaded from there would be a stale one of an earlier frame,
        // and read_pos past write_pos would make the ring count as nearly
        // full, so that every later read took more stale words as data.
        if (r->read_pos != r->write_pos) {
            word = *r->read_pos++;
            if (r->read_pos == r->start + r->capacity) r->read_pos = r->start;
        }
        v = (high << need) | (static_cast<uint32_t>(word) >> (16 - need));
        r->bits = static_cast<uint16_t>(static_cast<uint32_t>(word) << need);
        r->bits_left = static_cast<uint16_t>(16 - need);
    }
    if (out) *out = static_cast<uint16_t>(v);
    return static_cast<uint16_t>(v);
}

void bsac_peekbits(bsac_ring_t* r, uint16_t* out, int n) {
    if (r->read_pos == r->write_pos && r->bits_left < n) return;
    uint16_t* pos = r->read_pos;
    uint16_t bits = r->bits;
    uint16_t left = r->bits_left;
    bsac_getbits(r, out, n);
    r->read_pos = pos;
    r->bits = bits;
    r->bits_left = left;
}

int bsac_getbytes(bsac_ring_t* r, uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(bsac_getbits(r, nullptr, 8));
    return 1;
}

void bsac_reset(bsac_decoder_t* d) {
    ring_setup(&d->input, d->input_storage, static_cast<uint16_t>(d->input_words));
    ring_setup(&d->frame, d->frame_storage, static_cast<uint16_t>(d->frame_words));
    d->frame_samples = 1024;
    d->first_frame = 1;
    d->short_start = 1;
    for (int ch = 0; ch < 2; ++ch) {
        if (d->overlap[ch]) std::memset(d->overlap[ch], 0, kBsacOverlapBytes / 2);
        d->window_shape[ch][1] = 0;
        if (d->tns_storage[ch]) std::memset(d->tns_storage[ch], 0, kBsacTnsRecordBytes);
    }
    d->info_channels = 0;
    d->info_rate_index = 4;
}

int bsac_init(bsac_decoder_t* d, void*, void* overlap, void*, void*, void* input_storage, void* frame_storage,
              void* tns_storage, void* work_area, void* layer_work, void* layer_table,
              const bsac_init_params_t* params) {
    auto* ov = static_cast<uint8_t*>(overlap);
    d->overlap[0] = reinterpret_cast<int16_t*>(ov);
    d->overlap[1] = reinterpret_cast<int16_t*>(ov + kBsacOverlapBytes / 2);
    d->input_storage = static_cast<uint16_t*>(input_storage);
    d->input_words = static_cast<int16_t>(params && params->small_ring ? kBsacSmallInputWords : kBsacInputWords);
    d->frame_storage = static_cast<uint16_t*>(frame_storage);
    d->frame_words = kBsacFrameWords;
    d->tns_storage[0] = static_cast<uint8_t*>(tns_storage);
    d->tns_storage[1] = static_cast<uint8_t*>(tns_storage) + kBsacTnsRecordBytes;
    d->work_area = static_cast<uint8_t*>(work_area);
    d->spectrum[0] = reinterpret_cast<int32_t*>(d->work_area + 8180);
    d->spectrum[1] = reinterpret_cast<int32_t*>(d->work_area + 12276);
    d->layer_work = static_cast<uint8_t*>(layer_work);
    d->layer_table = static_cast<uint8_t*>(layer_table);
    d->pcm_count = kBsacPcmValues;
    d->option = 0;
    d->error = 0;
    bsac_reset(d);
    return 0;
}

int bsac_config(bsac_decoder_t* d, int command, bsac_config_t* cfg) {
    switch (static_cast<int16_t>(command)) {
    case 0:
        cfg->struct_size = 24;
        cfg->decode_kbps = 0;
        cfg->channels = static_cast<int16_t>(d->info_channels);
        cfg->rate = bsac_index_rate(d->info_rate_index);
        cfg->spare = 0;
        cfg->frame_samples = static_cast<uint16_t>(d->frame_samples);
        cfg->error = d->error;
        return 0;
    case 1:
        if (cfg->rate < 0 || cfg->rate > 12) return -1;  // outside the sampling-frequency table
        d->decode_kbps = cfg->decode_kbps;
        d->channels = cfg->channels;
        d->info_channels = cfg->channels;
        d->info_rate_index = cfg->rate;
        d->option = cfg->option;
        d->sample_rate = bsac_index_rate(cfg->rate);
        d->frame_size = 1024;
        return 0;
    case 2:
        d->error = 0;
        return 0;
    case 3:
        d->frame_samples = cfg->frame_samples;
        return 0;
    default:
        return -1;
    }
}

void bsac_set_output(bsac_decoder_t* d, int16_t* buffer) { d->pcm_out = buffer; }

int16_t* bsac_get_pcm(bsac_decoder_t* d, uint16_t* count_out) {
    if (count_out) *count_out = d->pcm_count;
    return d->pcm_out;
}

int bsac_decode_frame(bsac_decoder_t* d, const uint16_t* words, uint16_t count, uint16_t direct) {
    d->error = 0;
    bsac_ring_t* fr = &d->frame;
    if (!direct) {
        if (count && words) bsac_ring_put(&d->input, words, count);
        if (bsac_ring_bits(&d->input) <= 15) return 0;
        uint16_t frame_length = 0;
        bsac_peekbits(&d->input, &frame_length, 11);
        if (frame_length == 0) {
            // No frame can start here: drop one byte so that the next call
            // looks one byte further on. Without the drop every later call
            // would find the same zero length, and the sound would stop until
            // the input ring (4 KiB) filled up and was emptied by the next
            // put, losing what it held.
            bsac_getbits(&d->input, nullptr, 8);
            d->error = kBsacErrorFrame;
            return 0;
        }
        if (bsac_ring_bits(&d->input) < 8u * frame_length) return 0;
        ring_setup(fr, d->frame_storage, kBsacFrameWords);
        int left = frame_length;
        while (left >= 2) {
            uint8_t b[2];
            bsac_getbytes(&d->input, b, 2);
            *fr->write_pos++ = static_cast<uint16_t>((b[0] << 8) | b[1]);
            left -= 2;
        }
        if (left) {
            uint8_t b = 0;
            bsac_getbytes(&d->input, &b, 1);
            *fr->write_pos++ = static_cast<uint16_t>(b << 8);
        }
        for (int i = 0; i < 4; ++i) *fr->write_pos++ = 0;
    } else {
        if (count == 0 || !words) return 0;
        // The words given must fit the frame buffer and hold the length the
        // frame announces: a frame shorter than its words would be decoded
        // from stale words of an earlier frame, and a zero length would put
        // the closing zero words over the frame's own header. The frame and
        // its closing words (at most 1,024 + 4) always fit behind a full
        // buffer's worth of words.
        int frame_length = words[0] >> 5;
        if (count > kBsacFrameWords || frame_length == 0 || 2 * count < frame_length) {
            d->error = kBsacErrorFrame;
        } else {
            ring_setup(fr, d->frame_storage, kBsacFrameWords);
            std::memcpy(fr->start, words, 2u * count);
            int used = (frame_length + 1) / 2;
            fr->write_pos = fr->start + used;
            if (frame_length & 1) fr->start[used - 1] &= 0xFF00;
            for (int i = 0; i < 4; ++i) *fr->write_pos++ = 0;
        }
    }
    int result = 0;
    if (d->error == 0) {
        // A decoder never configured (no sampling rate) or configured with a
        // channel count other than 1 or 2 refuses the frame: its tables
        // would be built for a rate of 0 and its per-channel state holds two
        // channels.
        if (d->sample_rate == 0 || d->channels < 1 || d->channels > 2) {
            d->error = kBsacErrorFrame;
        } else {
            if (d->first_frame) {
                d->first_frame = 0;
                bsac_rate_tables(d->sample_rate, d->frame_size);
            }
            bsac_decode_raw_frame(d);
        }
    }
    if (d->error) {
        if (d->pcm_out) d->pcm_out[0] = d->pcm_out[1] = 0;
    } else {
        result = 1;
    }
    if (direct) ring_setup(&d->input, d->input_storage, static_cast<uint16_t>(d->input_words));
    return result;
}

int bsac_open_with(bsac_decoder_t* d, bsac_storage_t* s, int channels, int rate_index, int decode_kbps) {
    std::memset(d, 0, sizeof *d);
    std::memset(s, 0, sizeof *s);
    bsac_init_params_t params{8, 0};
    bsac_init(d, nullptr, s->overlap, nullptr, nullptr, s->input, s->frame, s->tns, s->work, s->layer_work,
              s->layer_table, &params);
    bsac_config_t cfg{};
    cfg.struct_size = 24;
    cfg.decode_kbps = static_cast<int16_t>(decode_kbps);
    cfg.channels = static_cast<int16_t>(channels);
    cfg.rate = rate_index;
    cfg.option = 1;
    bsac_config(d, 1, &cfg);
    bsac_set_output(d, s->pcm);
    return 0;
}

int bsac_parse_asc(const uint8_t* asc, int len, bsac_asc_t* out) {
    if (!asc || len < 2 || !out) return -1;
    uint32_t bits = (static_cast<uint32_t>(asc[0]) << 8) | asc[1];
    int aot = static_cast<int>(bits >> 11);
    int rate = static_cast<int>((bits >> 7) & 15);
    int pos = 9;
    if (rate == 15) return -1;  // an explicit frequency is not decodable here
    uint32_t tail = bits;
    if (len >= 3) tail = (bits << 8) | asc[2];
    int ch = static_cast<int>((tail >> ((len >= 3 ? 24 : 16) - pos - 4)) & 15);
    out->object_type = aot;
    out->rate_index = rate;
    out->channels = ch;
    if (aot != 22 || rate > 12 || ch < 1 || ch > 2) return -1;
    return 0;
}
