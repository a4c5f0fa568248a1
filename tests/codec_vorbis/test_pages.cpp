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

// A chunk that does not fit the room left in the ring: the queue is decoded
// down to the plug-in's threshold, never to its last byte (that left the
// decoder without a page's end, it gave up and every later chunk was
// refused), and the ring grows for what does not fit.
TEST(LargePages, ChunkLargerThanTheRoomLeft) {
    ASSERT_TRUE(make_ogg("room12", 44100, 2, "4", 12.0));
    const std::vector<uint8_t> data = load(path("room12.ogg"));
    ASSERT_GT(data.size(), 20000u + 120000u);
    decoded d;
    media_object_t mo{};
    audio_format_t fmt{};
    ASSERT_EQ(vorbis_plugin_open(&mo, &fmt), 1);
    const size_t cap = 4 * 1024 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    ASSERT_TRUE(area && dec_buffer_set_data(&buf, area));
    auto take = [&]() {
        const auto* s = static_cast<const int16_t*>(area);
        d.pcm.insert(d.pcm.end(), s, s + buf.length / 2);
    };
    size_t pos = 0;
    for (const size_t n : {size_t{20000}, size_t{120000}, data.size()}) {
        const size_t k = std::min(n, data.size() - pos);
        EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data() + pos, static_cast<int>(k), &buf), 1) << pos;
        take();
        pos += k;
        if (pos == data.size()) break;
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
