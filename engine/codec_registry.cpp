// The codec plug-in registry: one record per format id, stubs for the formats
// the coprocessor decodes, and the PCM plug-in.
#include <cstring>

#include "engine/engine_internal.hpp"

#include "codecs/ac3/ac3_plugin.hpp"
#include "codecs/bsac/bsac_plugin.hpp"
#include "codecs/flac/flac_plugin.hpp"
#include "codecs/mpa/mpa_plugin.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"
#include "codecs/wma/wma_plugin.hpp"

namespace {

constexpr int kMaxRecords = 1000;

int stub_open(media_object_t*, audio_format_t*) { return 1; }
int stub_decode(audio_format_t*, const uint8_t*, int, dec_buffer_t*) { return 1; }
int stub_close(media_object_t*) { return 1; }

using open_fn = int (*)(media_object_t*, audio_format_t*);
using decode_fn = int (*)(audio_format_t*, const uint8_t*, int, dec_buffer_t*);
using close_fn = int (*)(media_object_t*);

codec_plugin_t* g_head = nullptr;
int g_count = 0;
codec_plugin_t* g_audio = nullptr;
codec_plugin_t* g_video = nullptr;

codec_plugin_t make(int id, open_fn o, decode_fn d, close_fn c) { return codec_plugin_t{id, o, 0, d, c, nullptr}; }
codec_plugin_t stub(int id) { return make(id, stub_open, stub_decode, stub_close); }

codec_plugin_t g_records[28];

}  // namespace

int codec_register(codec_plugin_t* rec) {
    if (!rec || g_count >= kMaxRecords) return -1;
    rec->next = nullptr;
    if (!g_head) {
        g_head = rec;
    } else {
        codec_plugin_t* p = g_head;
        while (p->next) p = p->next;
        p->next = rec;
    }
    ++g_count;
    return 1;
}

int codec_register_all() {
    int i = 0;
    auto add = [&](codec_plugin_t r) { g_records[i++] = r; };
    add(make(7, ac3_plugin_open, ac3_plugin_decode, stub_close));
    add(stub(38));
    add(stub(16));
    add(stub(17));
    add(stub(18));
    add(stub(39));
    add(stub(9));
    add(make(45, flac_plugin_open, flac_plugin_decode, flac_plugin_close));
    add(make(3, mpa_plugin_open, mpa_plugin_decode, stub_close));
    add(make(4, mpa_plugin_open, mpa_plugin_decode, stub_close));
    add(stub(1));
    add(stub(2));
    add(stub(10));
    add(stub(11));
    add(stub(12));
    for (int id : {25, 26, 27, 28})
        add(make(id, wma_plugin_open, wma_plugin_decode, wma_plugin_close));
    add(stub(13));
    add(stub(14));
    add(stub(15));
    add(stub(19));
    add(make(6, vorbis_plugin_open, vorbis_plugin_decode, vorbis_plugin_close));
    add(stub(32));
    add(make(34, stub_open, pcm_plugin_decode, stub_close));
    add(stub(37));
    add(make(44, bsac_plugin_open, bsac_plugin_decode, stub_close));
    for (int k = 0; k < i; ++k)
        if (codec_register(&g_records[k]) < 0) return -1;
    return 1;
}

int codec_lookup(int audio_id, int video_id) {
    g_audio = nullptr;
    g_video = nullptr;
    for (codec_plugin_t* p = g_head; p && !(g_audio && g_video); p = p->next) {
        if (!g_audio && p->format_id == audio_id) g_audio = p;
        if (!g_video && p->format_id == video_id) g_video = p;
    }
    return (g_audio ? 1 : 0) | (g_video ? 2 : 0);
}

codec_plugin_t* codec_current_audio() { return g_audio; }
codec_plugin_t* codec_current_video() { return g_video; }

void codec_registry_clear() {
    g_head = nullptr;
    g_count = 0;
    g_audio = g_video = nullptr;
}

int pcm_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    if (len < 0) len = 0;
    uint8_t* dst = dec_buffer_data(out);
    if (fmt->channels == 1) {
        int n = len / 2;
        const auto* s = reinterpret_cast<const int16_t*>(in);
        auto* d = reinterpret_cast<int16_t*>(dst);
        // from the end, so the output may overlay the input
        for (int i = n - 1; i >= 0; --i) {
            int16_t v;
            memcpy(&v, s + i, 2);
            d[2 * i] = v;
            d[2 * i + 1] = v;
        }
        out->length = static_cast<uint32_t>(n * 4);
    } else {
        if (dst != in) memmove(dst, in, static_cast<size_t>(len));
        out->length = static_cast<uint32_t>(len);
    }
    out->bytes_per_sec = fmt->bytes_per_sec;
    out->sample_rate = fmt->sample_rate;
    return 1;
}
