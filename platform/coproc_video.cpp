// The video programs of the simulated coprocessor: compressed frames decoded
// with libavcodec and drawn, scaled to the display size, into the video layer
// beneath the framebuffer.
#include "platform/coproc_video.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/display/display.hpp"

struct coproc_video_t {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    int sws_w = 0, sws_h = 0, sws_fmt = -1, out_w = 0, out_h = 0;
    video_rect_t rect{};  // where the picture goes in the layer; empty: the frame's own size, centred
    std::vector<uint16_t> rgb;
    uint64_t frames = 0;
    uint64_t dropped = 0;
    bool have_picture = false;  // rgb holds the last picture drawn
    AVFrame* shown = nullptr;   // the decoded picture last drawn (a reference)
    SwsContext* yuv_sws = nullptr;
    bool seen_key = false;        // a key picture was decoded since the start or the last flush
    unsigned before_key = 0;      // pictures held back while waiting for it
    bool split_vops = false;      // MPEG-4: frames may hold two pictures ("packed")
    std::vector<uint8_t> held;    // the second picture of a packed frame, not yet decoded
};

namespace {

constexpr unsigned kMaxBeforeKey = 250;

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

AVCodecID codec_of(const char* name, uint32_t tag) {
    if (!name) return AV_CODEC_ID_NONE;
    if (strcmp(name, "mpeg4") == 0) return AV_CODEC_ID_MPEG4;
    if (strcmp(name, "divx311") == 0) return AV_CODEC_ID_MSMPEG4V3;
    if (strcmp(name, "h264") == 0) return AV_CODEC_ID_H264;
    // the MPEG-2 decoder reads MPEG-1 sequences as well
    if (strcmp(name, "mpeg2") == 0) return AV_CODEC_ID_MPEG2VIDEO;
    if (strcmp(name, "wmv") == 0) {
        // the version from the stream's FourCC, upper or lower case
        uint32_t up = tag & 0xdfdfdfdfu;
        if (up == fourcc('W', 'M', 'V', 0x11)) return AV_CODEC_ID_WMV1;  // '1' & 0xdf
        if (up == fourcc('W', 'M', 'V', 0x12)) return AV_CODEC_ID_WMV2;
        return AV_CODEC_ID_WMV3;
    }
    return AV_CODEC_ID_NONE;
}

void draw(coproc_video_t* v, const AVFrame* f) {
    int fw = plat_fb_width(), fh = plat_fb_height(), stride = plat_fb_stride();
    int ow = v->rect.w > 0 ? std::min(v->rect.w, fw) : std::min(f->width, fw);
    int oh = v->rect.h > 0 ? std::min(v->rect.h, fh) : std::min(f->height, fh);
    if (ow <= 0 || oh <= 0) return;
    if (!v->sws || v->sws_w != f->width || v->sws_h != f->height || v->sws_fmt != f->format || v->out_w != ow ||
        v->out_h != oh) {
        sws_freeContext(v->sws);
        v->sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), ow, oh, AV_PIX_FMT_RGB565LE,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
        v->sws_w = f->width;
        v->sws_h = f->height;
        v->sws_fmt = f->format;
        v->out_w = ow;
        v->out_h = oh;
        v->rgb.assign(static_cast<size_t>(ow) * static_cast<size_t>(oh), 0);
        v->have_picture = false;
    }
    if (!v->sws) return;
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(v->rgb.data()), nullptr, nullptr, nullptr};
    int dst_stride[4] = {ow * 2, 0, 0, 0};
    sws_scale(v->sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
    v->have_picture = true;
    if (v->shown) {
        av_frame_unref(v->shown);
        if (av_frame_ref(v->shown, f) < 0) av_frame_unref(v->shown);
    }
    uint16_t* layer = plat_video_layer();
    if (!layer) return;
    int x0 = v->rect.w > 0 ? std::clamp(v->rect.x, 0, fw - ow) : (fw - ow) / 2;
    int y0 = v->rect.h > 0 ? std::clamp(v->rect.y, 0, fh - oh) : (fh - oh) / 2;
    for (int y = 0; y < oh; ++y) {
        uint16_t* row = layer + static_cast<size_t>(y0 + y) * static_cast<size_t>(stride) + x0;
        const uint16_t* src = v->rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(ow);
        // 0 is the framebuffer's see-through value; a decoded black stays visible
        for (int x = 0; x < ow; ++x) row[x] = src[x] ? src[x] : 0x0020;
    }
    plat_fb_touch();
}

}  // namespace

coproc_video_t* coproc_video_open(const char* codec_name, uint32_t tag, int width, int height,
                                  const uint8_t* extra, size_t extra_len) {
    AVCodecID id = codec_of(codec_name, tag);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) return nullptr;
    // The decoder's complaints about damaged or joined-in-the-middle streams
    // are not the device's output: the coprocessor decodes silently.
    av_log_set_level(AV_LOG_FATAL);
    auto* v = new coproc_video_t;
    v->ctx = avcodec_alloc_context3(codec);
    v->pkt = av_packet_alloc();
    v->frame = av_frame_alloc();
    v->shown = av_frame_alloc();
    if (!v->ctx || !v->pkt || !v->frame || !v->shown) {
        coproc_video_close(v);
        return nullptr;
    }
    v->ctx->width = width;
    v->ctx->height = height;
    v->ctx->thread_count = 1;
    if (extra && extra_len > 0 && extra_len < (1u << 20)) {
        v->ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra_len + AV_INPUT_BUFFER_PADDING_SIZE));
        if (v->ctx->extradata) {
            memcpy(v->ctx->extradata, extra, extra_len);
            v->ctx->extradata_size = static_cast<int>(extra_len);
        }
    }
    if (avcodec_open2(v->ctx, codec, nullptr) < 0) {
        coproc_video_close(v);
        return nullptr;
    }
    v->split_vops = id == AV_CODEC_ID_MPEG4;
    return v;
}

void coproc_video_set_rect(coproc_video_t* v, const video_rect_t& r) {
    if (v) v->rect = r;
}

namespace {

// Where the second picture (VOP start code 00 00 01 B6) of an MPEG-4 frame
// begins, or 0 when it holds one picture.
size_t second_vop(const uint8_t* p, size_t len) {
    bool first = false;
    for (size_t i = 0; i + 3 < len; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || p[i + 3] != 0xB6) continue;
        if (first) return i;
        first = true;
        i += 3;
    }
    return 0;
}

int decode_packet(coproc_video_t* v, const uint8_t* data, size_t len, bool show);

}  // namespace

int coproc_video_decode(coproc_video_t* v, const uint8_t* data, size_t len, bool show) {
    if (!v || !data || len == 0) return 0;
    // A "packed" frame (encoders that store B-pictures so write the later
    // P-picture and the B-picture that comes before it in one frame, then a
    // frame of a few bytes the reader passes over) holds two pictures: the
    // decoder gives out the first now and keeps the second for its own time
    // (coproc_video_decode_held), as the device's decoder does.
    v->held.clear();
    if (v->split_vops) {
        size_t at = second_vop(data, len);
        if (at) {
            v->held.assign(data + at, data + len);
            len = at;
        }
    }
    return decode_packet(v, data, len, show);
}

bool coproc_video_has_held(const coproc_video_t* v) { return v && !v->held.empty(); }

void coproc_video_drop_held(coproc_video_t* v) {
    if (v) v->held.clear();
}

int coproc_video_decode_held(coproc_video_t* v, bool show) {
    if (!v || v->held.empty()) return 0;
    std::vector<uint8_t> h;
    h.swap(v->held);
    return decode_packet(v, h.data(), h.size(), show);
}

namespace {

int decode_packet(coproc_video_t* v, const uint8_t* data, size_t len, bool show) {
    if (av_new_packet(v->pkt, static_cast<int>(len)) < 0) return -1;
    memcpy(v->pkt->data, data, len);
    int r = avcodec_send_packet(v->ctx, v->pkt);
    av_packet_unref(v->pkt);
    if (r < 0 && r != AVERROR(EAGAIN)) return -1;
    int shown = 0;
    while (avcodec_receive_frame(v->ctx, v->frame) == 0) {
        // A stream joined in its middle (a tuned broadcast, a seek) first
        // gives pictures predicted from ones never seen: grey smears. They
        // are held back until a key picture, or for at most kMaxBeforeKey
        // pictures in a stream that never sends one.
        if (!v->seen_key) {
            const bool key = v->frame->key_frame || v->frame->pict_type == AV_PICTURE_TYPE_I;
            if (key || ++v->before_key > kMaxBeforeKey) {
                v->seen_key = true;
            } else {
                ++v->dropped;
                ++v->frames;
                av_frame_unref(v->frame);
                continue;
            }
        }
        if (show) {
            draw(v, v->frame);
            ++shown;
        } else {
            ++v->dropped;
        }
        ++v->frames;
        av_frame_unref(v->frame);
    }
    return shown;
}

}  // namespace

void coproc_video_flush(coproc_video_t* v) {
    if (!v || !v->ctx) return;
    avcodec_flush_buffers(v->ctx);
    v->held.clear();
    v->seen_key = false;
    v->before_key = 0;
}

uint64_t coproc_video_frames(const coproc_video_t* v) { return v ? v->frames : 0; }

bool coproc_video_last_picture(const coproc_video_t* v, uint16_t* w, uint16_t* h, uint8_t* pixels, size_t cap) {
    if (!v || !v->have_picture) return false;
    size_t bytes = v->rgb.size() * sizeof(uint16_t);
    if (bytes > cap) return false;
    memcpy(pixels, v->rgb.data(), bytes);
    *w = static_cast<uint16_t>(v->out_w);
    *h = static_cast<uint16_t>(v->out_h);
    return true;
}

bool coproc_video_last_picture_yuv(coproc_video_t* v, uint16_t* w, uint16_t* h, uint8_t* pixels, size_t cap) {
    if (!v || !v->have_picture || !v->shown || !v->shown->data[0]) return false;
    int ow = v->out_w, oh = v->out_h;
    size_t luma = static_cast<size_t>(ow) * static_cast<size_t>(oh);
    size_t chroma = static_cast<size_t>(ow / 2) * static_cast<size_t>(oh);
    if (luma + 2 * chroma > cap) return false;
    const AVFrame* f = v->shown;
    v->yuv_sws = sws_getCachedContext(v->yuv_sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), ow, oh,
                                      AV_PIX_FMT_YUV422P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!v->yuv_sws) return false;
    // planes back to back: Y at the picture's width, U and V at half of it
    std::vector<uint8_t> u_full(static_cast<size_t>((ow + 1) / 2) * static_cast<size_t>(oh));
    std::vector<uint8_t> v_full(u_full.size());
    uint8_t* dst[4] = {pixels, u_full.data(), v_full.data(), nullptr};
    int stride[4] = {ow, (ow + 1) / 2, (ow + 1) / 2, 0};
    sws_scale(v->yuv_sws, f->data, f->linesize, 0, f->height, dst, stride);
    for (int y = 0; y < oh; ++y) {
        memcpy(pixels + luma + static_cast<size_t>(y) * (ow / 2), u_full.data() + static_cast<size_t>(y) * stride[1],
               static_cast<size_t>(ow / 2));
        memcpy(pixels + luma + chroma + static_cast<size_t>(y) * (ow / 2),
               v_full.data() + static_cast<size_t>(y) * stride[2], static_cast<size_t>(ow / 2));
    }
    *w = static_cast<uint16_t>(ow);
    *h = static_cast<uint16_t>(oh);
    return true;
}

uint64_t coproc_video_dropped(const coproc_video_t* v) { return v ? v->dropped : 0; }

void coproc_video_close(coproc_video_t* v) {
    if (!v) return;
    sws_freeContext(v->sws);
    sws_freeContext(v->yuv_sws);
    av_frame_free(&v->shown);
    av_frame_free(&v->frame);
    av_packet_free(&v->pkt);
    avcodec_free_context(&v->ctx);
    delete v;
}
