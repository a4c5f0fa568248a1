// The audio programs and the output stage of the simulated coprocessor.
#include "platform/coproc_audio.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- volume table and output stage ----

namespace {
constexpr double kStepDb = 1.5;  // 4 steps are one bit (6 dB)
constexpr double kSilentDb = -1000.0;

double gain_of(int step, int gain_db) {
    if (step <= 0) return 0.0;
    return std::pow(10.0, (coproc_volume_db(step) + gain_db) / 20.0);
}

int16_t clamp16(double v) {
    long r = std::lround(v);
    return static_cast<int16_t>(std::clamp(r, -32768L, 32767L));
}
}  // namespace

double coproc_volume_db(int step) {
    if (step <= 0) return kSilentDb;
    if (step >= COPROC_VOLUME_MAX) return 0.0;
    return (step - COPROC_VOLUME_MAX) * kStepDb;
}

void coproc_out_stage_run(coproc_out_stage_t* st, int16_t* frames, size_t count, int step_left, int step_right,
                          int gain_db) {
    const double target[2] = {gain_of(step_left, gain_db), gain_of(step_right, gain_db)};
    if (!st->primed) {
        st->gain[0] = target[0];
        st->gain[1] = target[1];
    }
    for (int c = 0; c < 2; ++c) {
        double from = st->gain[c], to = target[c];
        if (from == 1.0 && to == 1.0) continue;  // full level: unchanged
        if (from == to) {
            for (size_t n = 0; n < count; ++n) frames[2 * n + c] = clamp16(frames[2 * n + c] * to);
        } else {
            // a new level comes in over the piece, without a click
            for (size_t n = 0; n < count; ++n) {
                double g = from + (to - from) * static_cast<double>(n + 1) / static_cast<double>(count);
                frames[2 * n + c] = clamp16(frames[2 * n + c] * g);
            }
        }
    }
    if (count > 0) {
        st->gain[0] = target[0];
        st->gain[1] = target[1];
        st->primed = true;
    }
}

// ---- audio programs ----

struct coproc_adec_t {
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;  // for streams whose frames must be found (MP3)
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    size_t unit = 1;             // input is handed over in whole units of this many bytes
    std::vector<uint8_t> held;   // bytes of an unfinished unit
};

namespace {

// Appends the decoded frame as interleaved 16-bit stereo.
void append_frame(const AVFrame* f, std::vector<int16_t>* out) {
    int ch = f->ch_layout.nb_channels;
    if (ch <= 0 || f->nb_samples <= 0) return;
    auto fmt = static_cast<AVSampleFormat>(f->format);
    bool planar = av_sample_fmt_is_planar(fmt);
    AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    auto sample = [&](int c, int n) -> double {
        const uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
        size_t i = planar ? static_cast<size_t>(n) : static_cast<size_t>(n) * static_cast<size_t>(ch) + static_cast<size_t>(c);
        switch (packed) {
        case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[i];
        case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(base)[i] / 65536.0;
        case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[i] * 32768.0;
        case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(base)[i] * 32768.0;
        case AV_SAMPLE_FMT_U8: return (base[i] - 128) * 256.0;
        default: return 0.0;
        }
    };
    size_t at = out->size();
    out->resize(at + 2 * static_cast<size_t>(f->nb_samples));
    int16_t* o = out->data() + at;
    for (int n = 0; n < f->nb_samples; ++n) {
        double l = sample(0, n);
        double r = ch > 1 ? sample(1, n) : l;
        if (packed == AV_SAMPLE_FMT_S16) {
            o[2 * n] = static_cast<int16_t>(l);
            o[2 * n + 1] = static_cast<int16_t>(r);
        } else {
            o[2 * n] = clamp16(l);
            o[2 * n + 1] = clamp16(r);
        }
    }
}

// Sends one packet and takes every frame it gives; the rate of the last frame.
int send_packet(coproc_adec_t* d, const uint8_t* data, int size, std::vector<int16_t>* out) {
    d->pkt->data = const_cast<uint8_t*>(data);
    d->pkt->size = size;
    int rate = 0;
    if (avcodec_send_packet(d->ctx, d->pkt) < 0) return 0;
    while (avcodec_receive_frame(d->ctx, d->frame) == 0) {
        append_frame(d->frame, out);
        rate = d->frame->sample_rate;
        av_frame_unref(d->frame);
    }
    return rate;
}

}  // namespace

coproc_adec_t* coproc_adec_open(const char* codec, const audio_format_t& fmt) {
    if (!codec) return nullptr;
    AVCodecID id = AV_CODEC_ID_NONE;
    int channels = 1;
    int rate = fmt.sample_rate > 0 ? fmt.sample_rate : 8000;
    int bits = 0;
    size_t unit = 1;
    if (strcmp(codec, "mp3") == 0) {
        id = AV_CODEC_ID_MP3;
        channels = 0;  // the stream says
    } else if (strcmp(codec, "g7xx") == 0) {
        if (fmt.kind >= AKIND_G7XX_FIRST && fmt.kind < AKIND_G7XX_LAST) {
            id = AV_CODEC_ID_ADPCM_G726;
            bits = 2 + (fmt.kind - AKIND_G7XX_FIRST);  // 16, 24, 32, 40 kbit/s at 8 kHz
            unit = static_cast<size_t>(bits);          // 8 samples fill a whole number of bytes
        } else if (fmt.kind == AKIND_G7XX_LAST) {
            id = AV_CODEC_ID_PCM_MULAW;
            channels = fmt.bytes_per_sec >= 2 * rate ? 2 : 1;
            unit = static_cast<size_t>(channels);
        }
    }
    if (id == AV_CODEC_ID_NONE) return nullptr;
    const AVCodec* c = avcodec_find_decoder(id);
    if (!c) return nullptr;
    auto* d = new coproc_adec_t;
    d->unit = unit;
    d->ctx = avcodec_alloc_context3(c);
    d->pkt = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (d->ctx && channels > 0) {
        av_channel_layout_default(&d->ctx->ch_layout, channels);
        d->ctx->sample_rate = rate;
        d->ctx->bits_per_coded_sample = bits;
    }
    if (id == AV_CODEC_ID_MP3) d->parser = av_parser_init(id);
    if (!d->ctx || !d->pkt || !d->frame || (id == AV_CODEC_ID_MP3 && !d->parser) ||
        avcodec_open2(d->ctx, c, nullptr) < 0) {
        coproc_adec_close(d);
        return nullptr;
    }
    return d;
}

int coproc_adec_decode(coproc_adec_t* d, const uint8_t* data, size_t len, std::vector<int16_t>* out) {
    if (!d || !out) return 0;
    int rate = 0;
    if (d->parser) {
        while (len > 0) {
            uint8_t* frame = nullptr;
            int frame_size = 0;
            int step = static_cast<int>(std::min<size_t>(len, 1 << 20));
            int used = av_parser_parse2(d->parser, d->ctx, &frame, &frame_size, data, step, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
            if (used < 0) break;
            data += used;
            len -= static_cast<size_t>(used);
            if (frame_size > 0) {
                int r = send_packet(d, frame, frame_size, out);
                if (r > 0) rate = r;
            }
            if (used == 0 && frame_size == 0) break;
        }
        return rate;
    }
    // whole units only; the rest waits for the next buffer
    d->held.insert(d->held.end(), data, data + len);
    size_t whole = d->held.size() - d->held.size() % d->unit;
    if (whole > 0) {
        // the packet needs zeroed padding after its data
        std::vector<uint8_t> packet(whole + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        memcpy(packet.data(), d->held.data(), whole);
        rate = send_packet(d, packet.data(), static_cast<int>(whole), out);
        d->held.erase(d->held.begin(), d->held.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return rate;
}

void coproc_adec_flush(coproc_adec_t* d) {
    if (!d) return;
    d->held.clear();
    avcodec_flush_buffers(d->ctx);
    if (d->parser) {
        AVCodecID id = static_cast<AVCodecID>(d->parser->parser->codec_ids[0]);
        av_parser_close(d->parser);
        d->parser = av_parser_init(id);
    }
}

void coproc_adec_close(coproc_adec_t* d) {
    if (!d) return;
    if (d->parser) av_parser_close(d->parser);
    avcodec_free_context(&d->ctx);
    av_packet_free(&d->pkt);
    av_frame_free(&d->frame);
    delete d;
}
