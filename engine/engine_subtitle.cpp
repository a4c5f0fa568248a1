// The movie's subtitle entries (external file classes first, then the AVI's
// embedded bitmap streams, numbered from 1), the default entry when a movie
// opens (carrying the previous movie's choice), the labels for the popup menu,
// and the audio-track switch of an AVI-family file.
#include "engine/engine_subtitle.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/subtitle/subtitle.hpp"
#include "media/subtitle/xsub.hpp"

namespace {

struct sub_words_t {
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> selected{0};
    std::atomic<int32_t> external{0};
    std::atomic<int32_t> embedded{0};
};

sub_words_t g_now;
// the copy taken at stop: count, selected, external, embedded
int32_t g_saved[4] = {0, 0, 0, 0};
std::atomic<uint8_t> g_visible{1};

bool avi_family(int type) { return type == 11 || type == 16 || type == 18; }

void put_label(char* out, const char* text) {
    if (!out) return;
    std::snprintf(out, ENGINE_LABEL_BYTES, "%s", text);
}

}  // namespace

int engine_subtitle_default(int user, int external, int embedded, const int32_t saved[4]) {
    const int count = external + embedded;
    const int saved_count = saved[0], saved_external = saved[2];
    if (saved_count == 0) {
        if (count == 0) return 0;
        return external <= 1 ? 1 : 2;
    }
    if (user > saved_external) {
        // an embedded stream was chosen in the previous movie
        if (embedded == 0) return external > 1 ? 2 : external == 1 ? 1 : 0;
        if (user - saved_external > embedded) return external + 1;
        return user;
    }
    int u = user;
    if (external > 1 && saved_external <= 1) ++u;  // the entry for both classes comes first now
    if (external == 0) return embedded > 0 ? 1 : 0;
    if (u > external) return external == 1 ? 1 : 2;
    return u;
}

int engine_subtitle_open(media_object_t* m) {
    g_now.count = 0;
    g_now.selected = 0;
    g_now.external = 0;
    g_now.embedded = 0;
    subfile_load(m ? m->path : "");
    xsub_alloc(720, 720, 480);
    int external = subtitle_get_menu_count();
    if (external < 0) external = 0;
    int embedded = m && avi_family(m->type) ? m->subtitle_streams : 0;
    if (embedded < 0) embedded = 0;
    g_now.external = external;
    g_now.embedded = embedded;
    g_now.count = external + embedded;
    // The popup menu keeps the user's choice.
    auto get_choice = engine_hooks().popup_get_subtitle;
    int user = get_choice ? get_choice() : 0;
    engine_subtitle_select(engine_subtitle_default(user, external, embedded, g_saved));
    return 1;
}

int engine_subtitle_save() {
    g_saved[0] = g_now.count;
    g_saved[1] = g_now.selected;
    g_saved[2] = g_now.external;
    g_saved[3] = g_now.embedded;
    g_now.count = 0;
    g_now.selected = 0;
    g_now.external = 0;
    g_now.embedded = 0;
    subtitle_close();
    return 1;
}

int engine_subtitle_reset(int) { return xsub_reset(); }

int engine_subtitle_count() { return g_now.count; }
int engine_subtitle_current() { return g_now.selected; }

void engine_subtitle_name(int n, char* out) {
    const int count = g_now.count, external = g_now.external;
    if (n < 1 || n > count) return put_label(out, "None");
    if (n <= external) {
        char name[ENGINE_LABEL_BYTES] = {};
        subtitle_class_name(n, name);
        name[sizeof name - 1] = 0;
        return put_label(out, name);
    }
    char text[ENGINE_LABEL_BYTES];
    std::snprintf(text, sizeof text, "Divx #%d", n - external);
    put_label(out, text);
}

int engine_subtitle_is_external() {
    if (g_now.count == 0) return -1;
    return g_now.selected <= g_now.external ? 1 : 0;
}

void engine_subtitle_set_visible(int on) {
    g_visible = static_cast<uint8_t>(on != 0);
    xsub_set_visible(on);
}

int engine_subtitle_select(int n) {
    const int count = g_now.count, external = g_now.external;
    if (count == 0) return -1;
    if (n < 0 || n > count) {
        // Nothing past the list: "None" is stored and nothing is chosen.
        // Stored as given, the entry would go to the popup item above its
        // maximum and into the settings for the next film, and the bitmap
        // layer would be shown again for a stream the film does not have.
        xsub_set_visible(0);
        n = 0;
    }
    if (n > external) {
        xsub_set_visible(g_visible.load());
        avi_select_xsub(n - external);
    } else {
        xsub_set_visible(0);
        subtitle_set_mode(n);
    }
    g_now.selected = n;
    if (auto set_choice = engine_hooks().popup_set_subtitle) set_choice(count, n);
    return 1;
}

int engine_audio_track_name(int n, char* out) {
    if (n < 1) {
        put_label(out, "None");
    } else {
        char text[ENGINE_LABEL_BYTES];
        std::snprintf(text, sizeof text, "Track #%d", n);
        put_label(out, text);
    }
    const media_object_t& m = engine_media;
    if (!avi_family(m.type)) return 1;
    if (n > m.audio_track_count) return 0;  // no such track to play
    return avi_audio_tag_supported(n - 1);
}

int engine_select_audio_track(media_object_t* m, int n) {
    // A track below 1 is refused before the plug-in is closed: the reader
    // refuses it anyway, and the film would play on with its sound's plug-in
    // closed (no sound for the rest of it).
    if (!m || !avi_family(m->type) || m->audio_track_count <= 0 || n < 1 || n > m->audio_track_count) return -1;
    if (codec_plugin_t* a = codec_current_audio()) {
        if (a->close) a->close(m);
    }
    if (avi_select_audio(m, n - 1) < 0) return -1;
    engine_check_media(m);
    audio_format_t& f = engine_audio_fmt;
    const int k = f.kind;
    if (k == AKIND_PCM) {
        E.sw_decode = 1;
    } else if (k == AKIND_ASF_A || k == AKIND_ASF_B || (k >= 14 && k <= 20) || k == AKIND_FLAC) {
        codec_plugin_t* plug = codec_current_audio();
        if (plug && plug->open) plug->open(m, &f);
        E.sw_decode = 1;
    }
    if (k == AKIND_PCM || k == AKIND_MP3_HW || k == AKIND_ASF_A || k == AKIND_ASF_B || (k >= 14 && k <= 20) ||
        k == AKIND_FLAC)
        f.kbps = static_cast<int32_t>(static_cast<int64_t>(f.bytes_per_sec) * 8 / 1000);
    if (f.channels > 2) f.channels = 2;
    return 1;
}

void engine_subtitle_reset_for_tests() {
    g_now.count = 0;
    g_now.selected = 0;
    g_now.external = 0;
    g_now.embedded = 0;
    for (int32_t& v : g_saved) v = 0;
    g_visible = 1;
}
