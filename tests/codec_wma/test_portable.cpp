// The portable code (what the device runs) decodes to the vector code's bits:
// whole streams, through every output path (one long block between long
// ones, variable sub-frame sizes, noise substitution, mono and stereo, the
// dropped lead-in).
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/wma/wma_transform.hpp"
#include "tests/codec_wma/wma_test_util.hpp"
#include "tools/wma/wma_syntax.hpp"

using namespace wmatest;

namespace {

// Decodes st with the portable code and, where the processor has it, with the
// vector code; both outputs must be equal and not silent. The portable output.
std::vector<int16_t> expect_same_bits(const stream_t& st) {
    if (!st.ok) {
        ADD_FAILURE() << "no stream";
        return {};
    }
    wma::wma_transform_select(0);
    int failed = -1;
    const std::vector<int16_t> portable = decode(st, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(portable.size(), 4096u);
    EXPECT_GT(rms_of(portable), 1.0);
    if (wma::wma_transform_select(1) != 1) return portable;  // no vector code here
    failed = -1;
    const std::vector<int16_t> vector = decode(st, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(portable.size(), vector.size());
    size_t first = 0;
    while (first < std::min(portable.size(), vector.size()) && portable[first] == vector[first]) ++first;
    EXPECT_EQ(first, portable.size()) << "first difference at value " << first;
    return portable;
}

}  // namespace

TEST(WmaPortable, EncodedStreamsDecodeToTheVectorBits) {
    struct row_t {
        const char* codec;
        int rate, channels, kbps;
    };
    // 128k and 64k: every frame one long block; 32k: noise substitution; a
    // square wave above full scale (the encoder takes floats): saturated PCM.
    const row_t rows[] = {{"wmav2", 44100, 2, 128}, {"wmav2", 44100, 1, 64}, {"wmav2", 44100, 2, 32},
                          {"wmav1", 22050, 1, 48}};
    scratch_t s;
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.codec << " " << r.rate << " x" << r.channels << " " << r.kbps << "k");
        expect_same_bits(make_stream(s, r.codec, r.rate, r.channels, r.kbps));
    }
    SCOPED_TRACE("square wave above full scale");
    const std::vector<int16_t> square = expect_same_bits(make_stream(
        s, "wmav2", 44100, 2, 128, 2.0, "-f lavfi -i \"aevalsrc=1.3*if(lt(mod(t*60\\,1)\\,0.5)\\,1\\,-1):s=44100:d=2\""));
    EXPECT_GT(std::count(square.begin(), square.end(), int16_t{32767}), 100) << "the PCM saturates";
    wma::wma_transform_select(1);
}

// Variable sub-frame sizes and line-spectral envelopes from the syntax writer
// (ffmpeg's encoder writes neither), with and without a lead-in frame.
TEST(WmaPortable, WrittenStreamsDecodeToTheVectorBits) {
    struct row_t {
        int rate, channels, kbps;
        uint16_t options;
        bool lead_in;
    };
    const row_t rows[] = {{44100, 2, 128, 0x0007, false}, {44100, 1, 96, 0x000F, false},
                          {44100, 2, 128, 0x0006, false}, {44100, 2, 128, 0x0003, true}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " x" << r.channels << " opts " << r.options << " lead-in "
                                        << r.lead_in);
        stream_t st;
        st.fmt = written_format(r.rate, r.channels, r.kbps, r.options);
        st.packets = wmasyntax::variable_stream(st.fmt, 40, 91, r.lead_in);
        st.ok = !st.packets.empty();
        expect_same_bits(st);
    }
    wma::wma_transform_select(1);
}
