// Streams as encoders and taggers write them through the plug-in: large Ogg
// pages (a second of sound a page), a chunk larger than the room left in the
// input ring, a comment header with a cover picture, and what the plug-in
// reports when a stream's page or setup is beyond the decoder's memory or
// its headers are damaged; the arena counted at the device's record sizes;
// and the command-line tool on such streams.
#include <cstddef>

#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/oggv_internal.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"
#include "codecs/vorbis/vorbis_plugin.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"

using namespace vorbis_test;

namespace {

// libvorbis through ffmpeg, at its default quality or the one given: pages
// of about a second (10 to 20 KB).
bool make_ff_ogg(const std::string& name, double seconds, const std::string& q = "") {
    const std::string ogg = path(name + ".ogg");
    if (std::filesystem::exists(ogg)) return true;
    const std::string wav = path(name + ".src.wav");
    return make_source(wav, 44100, 2, seconds) &&
           run("ffmpeg -loglevel error -y -i " + wav + " -c:a libvorbis " + (q.empty() ? "" : "-q:a " + q + " ") + ogg);
}

// The largest page of an Ogg file.
size_t largest_page(const std::vector<uint8_t>& d) {
    size_t p = 0, most = 0;
    while (p + 27 <= d.size()) {
        size_t n = 27u + d[p + 26];
        for (size_t i = 0; i < d[p + 26] && p + 27 + i < d.size(); ++i) n += d[p + 27 + i];
        most = std::max(most, n);
        p += n;
    }
    return most;
}

// Pages one chunk each, as the engine's Ogg reader hands them over.
decoded decode_pages(const std::vector<uint8_t>& data) { return decode(data, 0); }

// ffmpeg's default pages (about 10 KB, larger than the plug-in's steady
// threshold of 8,192 bytes) play to the end in 4 KB chunks and in pages:
// before, the decoder was asked to go on with part of a page queued, ran out
// of input, gave up, and the song stopped after a second or so.
TEST(LargePages, PlayToTheEndInChunksAndPages) {
    ASSERT_TRUE(make_ff_ogg("ffdefault", 12.0));
    const std::vector<uint8_t> data = load(path("ffdefault.ogg"));
    ASSERT_GT(largest_page(data), 8192u);
    const size_t frames = 12u * 44100u;
    for (const size_t chunk : {size_t{4096}, size_t{1000}, size_t{0}}) {
        SCOPED_TRACE(chunk);
        const decoded d = chunk ? decode(data, chunk) : decode_pages(data);
        EXPECT_EQ(d.pcm.size() / 2, frames);
        EXPECT_EQ(d.refused, 0);
        EXPECT_EQ(vorbis_plugin_failure(), 0);
    }
}

// A chunk that would overfill the 64 KiB input ring is refused whole: the
// call gives -1 and no output, nothing of it is queued, and the same bytes
// offered again in smaller chunks play the song to its end (a chunk queued
// in part, or a make-room decode that took the queue to its last byte,
// would cut the song short or repeat its sound).
TEST(LargePages, ChunkThatWouldOverfillTheRingIsRefusedWhole) {
    ASSERT_TRUE(make_ogg("room12", 44100, 2, "4", 12.0));
    const std::vector<uint8_t> data = load(path("room12.ogg"));
    ASSERT_GT(data.size(), 20000u + 120000u);
    decoded d;
    media_object_t mo{};
    audio_format_t fmt{};
    ASSERT_EQ(vorbis_plugin_open(&mo, &fmt), 1);
    const size_t cap = 512 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    ASSERT_TRUE(area && dec_buffer_set_data(&buf, area));
    auto take = [&]() {
        const auto* s = static_cast<const int16_t*>(area);
        d.pcm.insert(d.pcm.end(), s, s + buf.length / 2);
    };
    EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data(), 20000, &buf), 1);
    take();
    for (const int n : {65536 - 20000 + 1, 120000}) {
        SCOPED_TRACE(n);
        buf.time_ms = 777;
        EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data() + 20000, n, &buf), -1);
        EXPECT_EQ(buf.length, 0u);
    }
    for (size_t pos = 20000; pos < data.size(); pos += 4096) {
        const size_t k = std::min<size_t>(4096, data.size() - pos);
        EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data() + pos, static_cast<int>(k), &buf), 1) << pos;
        take();
    }
    for (int i = 0; i < 10000; ++i) {
        EXPECT_EQ(vorbis_plugin_decode(&fmt, nullptr, 0, &buf), 1);
        take();
        if (buf.length == 0) break;
    }
    vorbis_plugin_close(&mo);
    dec_low_free(area, cap);
    EXPECT_EQ(d.pcm.size() / 2, 12u * 44100u);
}

// A low-rate stream (a quiet tone at oggenc's lowest quality: 20 s in 29 KB)
// holds many seconds of sound in the plug-in's first threshold. No call
// writes more than the engine's output buffer for Ogg Vorbis holds (409,600
// bytes; the plug-in is not told its room), and the song comes out whole
// over the calls after.
TEST(Output, NoCallWritesMoreThanTheEnginesBuffer) {
    const std::string ogg = path("lowrate.ogg");
    if (!std::filesystem::exists(ogg)) {
        const std::string wav = path("lowrate.src.wav");
        ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 -e signed " + wav + " synth 20 sine 440 vol 0.5"));
        ASSERT_TRUE(run("oggenc -Q -q -1 " + wav + " -o " + ogg));
    }
    const std::vector<uint8_t> data = load(ogg);
    ASSERT_GT(data.size(), 20480u);
    media_object_t mo{};
    audio_format_t fmt{};
    ASSERT_EQ(vorbis_plugin_open(&mo, &fmt), 1);
    // Room for far more than one call may write, so that a call writing
    // too much shows as a length rather than as damage.
    const size_t cap = 8 * 1024 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    ASSERT_TRUE(area && dec_buffer_set_data(&buf, area));
    constexpr uint32_t kEngineBuffer = 0x64000;
    uint64_t total = 0;
    uint32_t most = 0;
    for (size_t pos = 0, n = 0; pos < data.size(); pos += n) {
        n = 27u + data[pos + 26];
        for (size_t i = 0; i < data[pos + 26]; ++i) n += data[pos + 27 + i];
        n = std::min(n, data.size() - pos);
        EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data() + pos, static_cast<int>(n), &buf), 1);
        most = std::max(most, buf.length);
        total += buf.length;
    }
    for (int i = 0; i < 10000; ++i) {
        EXPECT_EQ(vorbis_plugin_decode(&fmt, nullptr, 0, &buf), 1);
        most = std::max(most, buf.length);
        total += buf.length;
        if (buf.length == 0) break;
    }
    vorbis_plugin_close(&mo);
    dec_low_free(area, cap);
    EXPECT_LE(most, kEngineBuffer);
    EXPECT_EQ(total, 20u * 44100u * 4u);
}

// Streams beyond the decoder's memory say so, damaged ones say they are
// damaged; neither is reported as a codec the player does not have. ffmpeg
// at quality 6 writes pages of about 20 KB beside a setup of about 32 KB; a
// tagger's cover picture of 15 KB in the comment header makes a page of
// 24 KB, which the Ogg layer holds until the decoder is opened again.
TEST(BeyondMemory, CauseIsReported) {
    ASSERT_TRUE(make_ff_ogg("ffq6", 4.0, "6"));
    const decoded q6 = decode_pages(load(path("ffq6.ogg")));
    EXPECT_LT(q6.pcm.size() / 2, 4u * 44100u);
    EXPECT_EQ(vorbis_plugin_failure(), kVorbisBeyondMemory);

    ASSERT_TRUE(make_ogg("plain", 44100, 2, "3", 2.0));
    const std::string cover = path("cover.ogg");
    const std::string tags = path("cover.txt");
    ASSERT_TRUE(run("python3 -c \"import base64,os,struct;p=os.urandom(15000);m=b'image/jpeg';"
                    "b=struct.pack('>II',3,len(m))+m+struct.pack('>6I',0,0,0,0,0,len(p))+p;"
                    "open('" + tags + "','w').write('METADATA_BLOCK_PICTURE='+base64.b64encode(b).decode())\""));
    ASSERT_TRUE(run("cp " + path("plain.ogg") + " " + cover + " && vorbiscomment -a -c " + tags + " " + cover));
    const decoded c = decode_pages(load(cover));
    EXPECT_TRUE(c.pcm.empty());
    EXPECT_EQ(vorbis_plugin_failure(), kVorbisBeyondMemory);

    // The setup header's first bytes damaged: a bad header, not memory.
    std::vector<uint8_t> bad = load(path("plain.ogg"));
    const decoded good = decode_pages(bad);
    EXPECT_EQ(good.pcm.size() / 2, 2u * 44100u);
    EXPECT_EQ(vorbis_plugin_failure(), 0);
    size_t setup = 0;
    for (size_t i = 0; i + 7 < bad.size(); ++i)
        if (bad[i] == 5 && std::memcmp(&bad[i + 1], "vorbis", 6) == 0) setup = i;
    ASSERT_GT(setup, 0u);
    for (size_t i = setup + 7; i < setup + 40; ++i) bad[i] ^= 0x5a;
    // The page's checksum made right again, so that the damage reaches the
    // header parser.
    size_t page = setup;
    while (page > 0 && std::memcmp(&bad[page], "OggS", 4) != 0) --page;
    size_t len = 27u + bad[page + 26];
    for (size_t i = 0; i < bad[page + 26]; ++i) len += bad[page + 27 + i];
    std::memset(&bad[page + 22], 0, 4);
    const uint32_t crc = oggv::page_crc(&bad[page], static_cast<uint32_t>(len));
    for (int k = 0; k < 4; ++k) bad[page + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
    const decoded d = decode_pages(bad);
    EXPECT_TRUE(d.pcm.empty());
    EXPECT_EQ(vorbis_plugin_failure(), kVorbisDamaged);
}

// The arena counts a block at its size on the device: records at the sizes
// they have with 4-byte pointers, arrays of pointers at 4 bytes an entry.
TEST(Arena, CountsDeviceSizes) {
    oggv_arena_reset(true);
    oggv_arena_reset(false);
    const uint32_t all = oggv_arena_free();
    EXPECT_EQ(all, kOggvArenaBytes);
    void* mark = oggv_arena_mark();
    ASSERT_NE(oggv_new<oggv_ref_t>(1, false), nullptr);
    EXPECT_EQ(oggv_arena_free(), all - 12);
    ASSERT_NE(oggv_new<int32_t*>(3, false), nullptr);
    EXPECT_EQ(oggv_arena_free(), all - 24);
    ASSERT_NE(oggv_new<oggv_stream_t>(1, true), nullptr);
    EXPECT_EQ(oggv_arena_free(), all - 88);
    oggv_arena_release(mark);
    EXPECT_EQ(oggv_arena_free(), all - 64);
    // Pointer arrays up to the device's limit fit; one entry more does not.
    const uint32_t room = oggv_arena_free();
    void* m2 = oggv_arena_mark();
    ASSERT_NE(oggv_new<void*>(room / 4, false), nullptr);
    EXPECT_EQ(oggv_arena_free(), 0u);
    oggv_arena_release(m2);
    EXPECT_EQ(oggv_new<void*>(room / 4 + 1, false), nullptr);
    EXPECT_EQ(oggv_arena_free(), room);
    oggv_arena_reset(true);
    oggv_arena_reset(false);
}

// The tool decodes what the player plays and fails loudly where the player
// stops: ffmpeg's default file whole with success; a file whose pages do not
// fit stops with a failing exit and the cause.
TEST(Tool, LargePagesWholeOrLoudFailure) {
    const std::string tool = std::string(TEST_BINARY_DIR) + "/codecs/vorbis/vorbis_decode";
    ASSERT_TRUE(make_ff_ogg("ffdefault", 12.0));
    const std::string out = path("tool_pages.wav");
    ASSERT_EQ(std::system((tool + " " + path("ffdefault.ogg") + " " + out + " 2>/dev/null </dev/null").c_str()), 0);
    EXPECT_EQ(load(out).size(), 44u + 12u * 44100u * 4u);
    ASSERT_TRUE(make_ff_ogg("ffq6", 4.0, "6"));
    const std::string log = path("tool_pages.log");
    EXPECT_NE(std::system((tool + " " + path("ffq6.ogg") + " " + out + " 2>" + log + " </dev/null").c_str()), 0);
    const std::vector<uint8_t> text = load(log);
    EXPECT_NE(std::string(text.begin(), text.end()).find("larger than the decoder's memory"), std::string::npos);
}

// A chained stream whose second link has another rate (44.1 kHz stereo, then
// 22.05 kHz mono) cannot be one WAV file: the tool keeps the first rate in
// the header, says where the rate changes and exits with a failure, where it
// wrote both links at the last rate.
TEST(Tool, ChainedRateChangeIsReported) {
    const std::string tool = std::string(TEST_BINARY_DIR) + "/codecs/vorbis/vorbis_decode";
    ASSERT_TRUE(make_ogg("link44", 44100, 2, "3", 1.0));
    ASSERT_TRUE(make_ogg("link22", 22050, 1, "3", 1.0));
    const std::string chained = path("chained.ogg");
    ASSERT_TRUE(run("cat " + path("link44.ogg") + " " + path("link22.ogg") + " > " + chained));
    const std::string out = path("chained.wav");
    const std::string log = path("chained.log");
    EXPECT_NE(std::system((tool + " -p " + chained + " " + out + " 2>" + log + " </dev/null").c_str()), 0);
    const std::vector<uint8_t> text = load(log);
    EXPECT_NE(std::string(text.begin(), text.end()).find("from 44100 Hz to 22050 Hz"), std::string::npos);
    const std::vector<uint8_t> wav = load(out);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 44100);
}

}  // namespace

namespace {

// The pages of an Ogg file with the times the engine's Ogg reader gives
// them: a page's granule position in ms, the header pages (granule 0) and
// pages on which no packet ends keeping the time before.
struct timed_page {
    size_t at, size;
    int32_t ms;
};

std::vector<timed_page> timed_pages(const std::vector<uint8_t>& d, int rate) {
    std::vector<timed_page> pages;
    int32_t last = 0;
    for (size_t p = 0; p + 27 <= d.size();) {
        size_t n = 27u + d[p + 26];
        for (size_t i = 0; i < d[p + 26]; ++i) n += d[p + 27 + i];
        uint64_t g = 0;
        for (int i = 7; i >= 0; --i) g = g << 8 | d[p + 6 + static_cast<size_t>(i)];
        if (g != 0 && g != ~uint64_t{0}) last = static_cast<int32_t>(g * 1000 / static_cast<uint64_t>(rate));
        pages.push_back({p, std::min(n, d.size() - p), last});
        p += n;
    }
    return pages;
}

}  // namespace

// A jump back that does not open the plug-in again (the engine's ten-second
// jump refills it from the landing page): the decoder's place goes back
// within the same logical stream, and the time of the output goes back with
// it. Only a chained stream's next link (granule positions from 0 again after
// a new stream's headers) goes on from where the last one ended.
TEST(Time, JumpBackWithoutReopenTakesTheNewPlace) {
    const std::string ogg = path("jumpback.ogg");
    if (!std::filesystem::exists(ogg)) {
        const std::string wav = path("jumpback.src.wav");
        ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 -e signed " + wav + " synth 16 sine 200-3000 pinknoise vol 0.5"));
        ASSERT_TRUE(run("oggenc -Q -q 5 " + wav + " -o " + ogg));
    }
    const std::vector<uint8_t> data = load(ogg);
    const std::vector<timed_page> pages = timed_pages(data, 44100);
    media_object_t mo{};
    audio_format_t fmt{};
    ASSERT_EQ(vorbis_plugin_open(&mo, &fmt), 1);
    const size_t cap = 1024 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    ASSERT_TRUE(area && dec_buffer_set_data(&buf, area));
    int32_t last_ms = -1;
    auto feed = [&](const timed_page& pg) {
        buf.time_ms = pg.ms;
        EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data() + pg.at, static_cast<int>(pg.size), &buf), 1);
        if (buf.length) last_ms = buf.time_ms;
        return buf.length;
    };
    size_t i = 0;
    while (i < pages.size() && pages[i].ms < 12000) feed(pages[i++]);
    ASSERT_GT(last_ms, 10000);
    // back to the first page that ends past 3 s
    size_t j = 0;
    while (j < pages.size() && pages[j].ms < 3000) ++j;
    ASSERT_LT(j, i);
    // What the ring still held of the old place comes out first; then the
    // times are those of the new place.
    for (size_t k = j; k < pages.size() && pages[k].ms < 5000; ++k) feed(pages[k]);
    vorbis_plugin_close(&mo);
    dec_low_free(area, cap);
    EXPECT_GE(last_ms, 2000);
    EXPECT_LE(last_ms, 5000);
}

// A page whose granule position is damaged, its checksum made to match (a
// writer that put a wrong place in it): a flipped high bit (some 2^54
// frames), the largest position, and one just short of it. The position
// counted in ms overflowed; now the song plays whole, and once the pages
// after it carry their own places again the times are the undamaged song's.
TEST(Time, ADamagedGranulePositionCostsNeitherSoundNorTheTimesAfterIt) {
    ASSERT_TRUE(make_ogg("granule", 44100, 2, "4", 6.0));
    const std::vector<uint8_t> data = load(path("granule.ogg"));
    const std::vector<timed_page> pages = timed_pages(data, 44100);
    ASSERT_GT(pages.size(), 8u);
    const timed_page& hit = pages[5];  // a page of sound well inside the song
    const decoded whole = decode(data, 0);
    ASSERT_FALSE(whole.times.empty());
    uint64_t own = 0;
    for (int i = 7; i >= 0; --i) own = own << 8 | data[hit.at + 6 + static_cast<size_t>(i)];
    for (const uint64_t granule : {own | uint64_t{1} << 54, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} - 4096}) {
        SCOPED_TRACE(granule);
        std::vector<uint8_t> bad = data;
        for (size_t i = 0; i < 8; ++i) bad[hit.at + 6 + i] = static_cast<uint8_t>(granule >> (8 * i));
        const uint32_t crc = oggv::page_crc(bad.data() + hit.at, static_cast<uint32_t>(hit.size));
        for (size_t i = 0; i < 4; ++i) bad[hit.at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        const decoded d = decode(bad, 0);
        EXPECT_EQ(d.refused, 0);
        EXPECT_EQ(d.pcm.size(), whole.pcm.size());
        ASSERT_FALSE(d.times.empty());
        EXPECT_EQ(d.times.back(), whole.times.back());
    }
}
