#include "tools/ac3/ac3_ref.hpp"

#include <cstddef>
extern "C" {
#include <a52dec/a52.h>
}

namespace ac3ref {

namespace {
constexpr int kChannelsOf[8] = {2, 1, 2, 3, 3, 4, 4, 5};
}

bool decode(const std::vector<uint8_t>& stream, mix_t mix, pcm_t& out, std::string* error) {
    out = pcm_t{};
    a52_state_t* st = a52_init(0);
    if (!st) {
        if (error) *error = "a52_init failed";
        return false;
    }
    size_t pos = 0;
    bool ok = true;
    while (pos + 7 <= stream.size()) {
        int flags = 0, rate = 0, bitrate = 0;
        int len = a52_syncinfo(const_cast<uint8_t*>(stream.data() + pos), &flags, &rate, &bitrate);
        if (len == 0) {
            ++pos;
            continue;
        }
        if (pos + static_cast<size_t>(len) > stream.size()) break;
        int want;
        if (mix == mix_t::stereo) want = A52_STEREO;
        else if (mix == mix_t::mono) want = A52_MONO;
        else if (mix == mix_t::dolby) want = A52_DOLBY;
        else want = flags & (A52_CHANNEL_MASK | A52_LFE);
        int got = want;
        sample_t level = 32768.0f;
        if (a52_frame(st, const_cast<uint8_t*>(stream.data() + pos), &got, &level, 0.0f) != 0) {
            if (error) *error = "a52_frame failed";
            ok = false;
            break;
        }
        int mode = got & A52_CHANNEL_MASK;
        int nch = (mode == A52_CHANNEL1 || mode == A52_CHANNEL2) ? 1 : (mode == A52_DOLBY ? 2 : kChannelsOf[mode]);
        if (got & A52_LFE) ++nch;
        out.channels = nch;
        out.sample_rate = rate;
        for (int b = 0; b < 6; ++b) {
            if (a52_block(st) != 0) {
                if (error) *error = "a52_block failed";
                ok = false;
                break;
            }
            const sample_t* s = a52_samples(st);
            for (int n = 0; n < 256; ++n)
                for (int c = 0; c < nch; ++c) out.samples.push_back(static_cast<float>(s[c * 256 + n]));
        }
        if (!ok) break;
        pos += static_cast<size_t>(len);
    }
    a52_free(st);
    return ok;
}

}  // namespace ac3ref
