// A short, bounded run of the fuzz body over mutated real files in every
// build: no crash, no hang, no sanitizer report.
#include <cstdio>
#include <random>

#include "codecs/vorbis/oggv_internal.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"
#include "tools/vorbis/vorbis_fuzz_body.hpp"

using namespace vorbis_test;

namespace {

// Changes a few bytes, mostly inside the three header pages where the setup
// is parsed, or cuts, repeats or removes a stretch.
std::vector<uint8_t> mutated(const std::vector<uint8_t>& in, std::mt19937& rng, size_t header_end) {
    std::vector<uint8_t> v = in;
    const size_t span = (rng() % 4 == 0) ? v.size() : std::min(header_end, v.size());
    switch (rng() % 5) {
        case 0:
        case 1:
            for (int i = 0; i < 1 + static_cast<int>(rng() % 6); ++i) v[rng() % span] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 2:
            v.resize(rng() % v.size());
            break;
        case 3: {
            const size_t at = rng() % v.size();
            const size_t n = std::min<size_t>(rng() % 300, v.size() - at);
            v.insert(v.begin() + static_cast<long>(rng() % v.size()), in.begin() + static_cast<long>(at),
                     in.begin() + static_cast<long>(at + n));
            break;
        }
        default: {
            const size_t at = rng() % span;
            v[at] = static_cast<uint8_t>(rng());
            break;
        }
    }
    return v;
}

// End of the third page: identification, comment and setup headers.
size_t header_pages_end(const std::vector<uint8_t>& v) {
    size_t pos = 0;
    for (int page = 0; page < 3 && pos + 27 <= v.size(); ++page) {
        size_t body = 0;
        for (size_t k = 0; k < v[pos + 26]; ++k) body += v[pos + 27 + k];
        pos += 27 + v[pos + 26] + body;
    }
    return std::min(pos, v.size());
}

}  // namespace

// VORBIS_FUZZ_ROUNDS, VORBIS_FUZZ_SEED and VORBIS_FUZZ_SERIAL make a longer
// offline run, or repeat one. The files mutated are the same on every run
// (their noise and stream serial fixed): the run prints what it used.
TEST(FuzzReplay, MutatedFilesDecodeSafely) {
    const char* rounds_env = std::getenv("VORBIS_FUZZ_ROUNDS");
    const char* seed_env = std::getenv("VORBIS_FUZZ_SEED");
    const char* serial_env = std::getenv("VORBIS_FUZZ_SERIAL");
    const int rounds = rounds_env ? std::atoi(rounds_env) : 300;
    const unsigned rng_seed = seed_env ? static_cast<unsigned>(std::atoi(seed_env)) : 21u;
    const long serial = serial_env ? std::atol(serial_env) : 1021;
    std::mt19937 rng(rng_seed);
    for (const char* q : {"-1", "6"}) {
        const std::string name = std::string("fuzz_q") + q;
        ASSERT_TRUE(make_ogg(name, 22050, 2, q, 0.6, serial));
        const std::vector<uint8_t> seed = load(path(name + ".ogg"));
        std::printf("fuzz replay: VORBIS_FUZZ_SEED=%u VORBIS_FUZZ_SERIAL=%ld VORBIS_FUZZ_ROUNDS=%d, oggenc -q %s: %zu bytes, crc %08x\n",
                    rng_seed, serial, rounds, q, seed.size(),
                    oggv::page_crc(seed.data(), static_cast<uint32_t>(seed.size())));
        std::fflush(stdout);
        EXPECT_GT(vorbis_fuzz::run(seed.data(), seed.size()), 0u);
        const size_t headers = header_pages_end(seed);
        for (int i = 0; i < rounds; ++i) {
            const std::vector<uint8_t> m = mutated(seed, rng, headers);
            vorbis_fuzz::run(m.data(), m.size());
        }
    }
    for (size_t n : {size_t{0}, size_t{1}, size_t{27}, size_t{4000}}) {
        std::vector<uint8_t> junk(n, 'O');
        vorbis_fuzz::run(junk.data(), junk.size());
    }
}
