// The ASF writer against its byte layout: header objects and sizes, packets
// and payload splitting, padding, the index, the two header writes; and the
// adapter's first-frame codec data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/asf_writer.hpp"
#include "engine/rec.hpp"

namespace {

// Stands in for the file on disk: write_cb and seek_cb move g_pos over these bytes, and the tests
// read the result back by offset. These globals outlive a test, so each one has to clear them
// first.
std::vector<uint8_t> g_out;
size_t g_pos = 0;
int g_fail_after = -1;  // writes that succeed before they fail (-1 never)

// A write inside the existing bytes replaces them and the vector grows only past its end, so a
// header written again at offset 0 leaves the packets behind it in place. Once g_fail_after has
// counted down to 0 it stays there, and writes keep failing until a test resets it.
int write_cb(const void* data, uint32_t length) {
    if (g_fail_after == 0) return -1;
    if (g_fail_after > 0) --g_fail_after;
    if (g_out.size() < g_pos + length) g_out.resize(g_pos + length);
    std::memcpy(g_out.data() + g_pos, data, length);
    g_pos += length;
    return 0;
}
bool g_seek_fails = false;
// A failed seek leaves g_pos where it was, so a write that ignored the failure would land at the
// old position.
int seek_cb(uint64_t offset) {
    if (g_seek_fails) return -1;
    g_pos = offset;
    return 0;
}

// The top byte is cast before the shift because a value of 0x80 or more would otherwise reach the
// sign bit of an int. Nothing checks the bounds: assert the size of g_out before reading.
uint32_t le32(size_t o) { return g_out[o] | g_out[o + 1] << 8 | g_out[o + 2] << 16 | static_cast<uint32_t>(g_out[o + 3]) << 24; }
uint16_t le16(size_t o) { return static_cast<uint16_t>(g_out[o] | g_out[o + 1] << 8); }
uint64_t le64(size_t o) { return le32(o) | static_cast<uint64_t>(le32(o + 4)) << 32; }

class AsfWriter : public ::testing::Test {
protected:
    // Holds the writer itself, so it must live as long as w. The packet size of 4096 has to be the
    // same here, in the placing and in the init.
    std::vector<uint8_t> work = std::vector<uint8_t>(asf_work_size(4096, 100, 0, 0));
    asf_writer_t* w = nullptr;
    // The last value is bytes per second: 16000 x 8 / 1000 gives the 128 kbps expected in the
    // codec text.
    asf_audio_desc_t audio{0x55, 2, 44100, 16000};
    asf_video_desc_t video{368, 272, 18, {0, 0, 1, 0, 0, 0, 1, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {'M', 'P', '4', 'S'}};

    void SetUp() override {
        g_out.clear();
        g_pos = 0;
        g_fail_after = -1;
        g_seek_fails = false;
        w = asf_writer_place(work.data(), 4096);
        asf_writer_init(w, write_cb, seek_cb, &audio, "MP4S", 4096, 3000);
        asf_set_index(w, 100, 4000);
    }
    // Starts like an MPEG-4 picture, 00 00 01 B6. The top two bits of the fifth byte give the
    // picture type: 0x00 is a key picture, 0x40 a predicted one. n must be at least 5.
    std::vector<uint8_t> frame(size_t n, uint8_t fifth) {
        std::vector<uint8_t> f(n, 0x55);
        f[0] = 0, f[1] = 0, f[2] = 1, f[3] = 0xB6, f[4] = fifth;
        return f;
    }
    // Offset of the first payload of data packet i.
    size_t packet(size_t i) { return 591 + 50 + i * 4096; }
};

TEST_F(AsfWriter, HeaderHasFiveObjectsIn591BytesAndTheCodecText) {
    ASSERT_EQ(asf_write_header(w, &video, &audio, 1, 1000000), 0);
    ASSERT_EQ(g_out.size(), 591u + 50u);
    // An ASF object starts with a 16-byte GUID and then its 64-bit size. The header object's own
    // fields end at 30, where the file properties begin.
    EXPECT_EQ(le64(16), 591u);
    EXPECT_EQ(le32(24), 5u);
    EXPECT_EQ(g_out[28], 1);
    EXPECT_EQ(g_out[29], 2);
    // file properties: placeholder count and broadcast flag at the first write
    EXPECT_EQ(le64(30 + 16), 104u);
    EXPECT_EQ(le64(30 + 56), 0xFFFFFFFFull);
    EXPECT_EQ(le32(30 + 88), 1u);
    EXPECT_EQ(le32(30 + 100), 1000000u);
    // the codec list ends the header: its audio description
    std::string desc;
    size_t list = 591 - 160;
    // The list has 44 bytes before its first entry, the video's; the audio entry comes 56 later
    // and its description 18 into that. The text is UTF-16, hence the step of 2, and only the low
    // bytes are read.
    for (size_t i = 0; i < 18; ++i) desc.push_back(static_cast<char>(g_out[list + 44 + 56 + 18 + 2 * i]));
    EXPECT_EQ(desc, "128 kbps,44100 sps");
    std::string vname;
    for (size_t i = 0; i < 21; ++i) vname.push_back(static_cast<char>(g_out[list + 44 + 4 + 2 * i]));
    EXPECT_EQ(vname, "ISO MPEG-4 VIDEO, V1 ");
    // data object: size 50 and no packets yet
    EXPECT_EQ(le64(591 + 16), 50u);
    EXPECT_EQ(le16(591 + 48), 0x0101);
}

TEST_F(AsfWriter, TenThousandByteKeyFrameSplitsIntoThreePayloads) {
    ASSERT_EQ(asf_write_header(w, &video, &audio, 1, 1000000), 0);
    auto f = frame(10000, 0x00);
    ASSERT_EQ(asf_write_video(w, f.data(), 10000, 0, 1), 0);
    EXPECT_EQ(w->packet_count, 2u) << "two packets flushed on the way";
    ASSERT_EQ(asf_write_index(w), ASF_NO_INDEX);  // flushes the third
    // A packet has 14 bytes of header and a payload 17, which leaves 4096 - 31 = 4065 for data;
    // the third piece is 10000 - 2 x 4065 = 1870.
    const uint32_t sizes[] = {4065, 4065, 1870}, offsets[] = {0, 4065, 8130};
    for (size_t p = 0; p < 3; ++p) {
        size_t o = packet(p);
        EXPECT_EQ(g_out[o], 0x82);
        EXPECT_EQ(g_out[o + 3], 0x11);
        EXPECT_EQ(g_out[o + 4], 0x5D);
        // The low six bits count the payloads.
        EXPECT_EQ(g_out[o + 13], 0x81) << "one payload";
        size_t pl = o + 14;
        // Stream number 2 with the key frame bit 0x80.
        EXPECT_EQ(g_out[pl], 0x82) << "video, key frame";
        EXPECT_EQ(le32(pl + 2), offsets[p]);
        EXPECT_EQ(le32(pl + 7), 10000u);
        EXPECT_EQ(le32(pl + 11), 3000u) << "time + preroll";
        EXPECT_EQ(le16(pl + 15), sizes[p]);
    }
    // the last packet's padding is all 0xFB
    size_t last = packet(2);
    uint32_t pad = le16(last + 5);
    EXPECT_EQ(pad, 4096u - 14 - 17 - 1870);
    for (size_t i = last + 4096 - pad; i < last + 4096; ++i) ASSERT_EQ(g_out[i], 0xFB) << i;
}

TEST_F(AsfWriter, AudioChunksShareAPacketAndTooLongIsRefused) {
    std::vector<uint8_t> chunk(1000, 7);
    ASSERT_EQ(asf_write_audio(w, chunk.data(), 1000, 10), 0);
    ASSERT_EQ(asf_write_audio(w, chunk.data(), 1000, 20), 0);
    // 14 + 2 x (17 + 1000) = 2048 bytes, so both fit and nothing is flushed yet.
    EXPECT_EQ(w->payloads, 2u);
    EXPECT_EQ(w->packet_count, 0u);
    // 4047 bytes are refused although a lone payload has room for 4065: sound is not split over
    // packets as pictures are, and its limit lies lower.
    std::vector<uint8_t> big(4096 - 49, 1);
    EXPECT_EQ(asf_write_audio(w, big.data(), static_cast<uint32_t>(big.size()), 30), ASF_AUDIO_TOO_LONG);
    asf_audio_desc_t none = audio;
    none.format_tag = ASF_NO_AUDIO_TAG;
    asf_writer_init(w, write_cb, seek_cb, &none, "MP4S", 4096, 3000);
    EXPECT_EQ(asf_write_audio(w, chunk.data(), 10, 0), ASF_NO_AUDIO_STREAM);
}

TEST_F(AsfWriter, IndexEntriesFollowTheSpan) {
    struct span_case {
        uint32_t span_ms;
        bool index;
        uint32_t entries;
    };
    for (auto c : {span_case{900, false, 0}, span_case{2000, true, 3}, span_case{9000, true, 5}}) {
        // Run again by hand, since each case needs an empty file and a fresh writer.
        SetUp();
        ASSERT_EQ(asf_write_header(w, &video, &audio, 1, 1000000), 0);
        auto key = frame(500, 0x00), delta = frame(300, 0x40);
        // The end is included, so the last picture starts exactly at span_ms; the 9000 case has
        // key pictures at 0, 4000 and 8000.
        for (uint32_t t = 0; t <= c.span_ms; t += 100)
            ASSERT_EQ(asf_write_video(w, t % 4000 == 0 ? key.data() : delta.data(), 300, t, t % 4000 == 0), 0);
        int r = asf_write_index(w);
        // Comes after the index because the final header states the file size with the index in
        // it.
        ASSERT_EQ(asf_write_header(w, &video, &audio, 0, 0), 0);
        uint64_t file_size = le64(30 + 40);
        if (!c.index) {
            EXPECT_EQ(r, ASF_NO_INDEX) << c.span_ms;
            EXPECT_EQ(file_size, 591 + 50 + w->packet_count * 4096) << c.span_ms;
        } else {
            EXPECT_EQ(r, 0) << c.span_ms;
            EXPECT_EQ(w->index_written, c.entries) << c.span_ms;
            // The index takes 56 bytes and 6 for each entry: 86 for five.
            EXPECT_EQ(file_size, 591 + 50 + w->packet_count * 4096 + 56 + 6 * c.entries) << c.span_ms;
            EXPECT_EQ(file_size, g_out.size());
        }
        // the final header: the real count and the seekable flag
        EXPECT_EQ(le64(30 + 56), w->packet_count);
        EXPECT_EQ(le32(30 + 88), 2u);
        // Durations are in units of 100 ns, 10000 to the millisecond. Only the play duration
        // includes the 3000 ms preroll.
        EXPECT_EQ(le64(30 + 64), (c.span_ms + 3000) * 10000ull) << "play duration";
        EXPECT_EQ(le64(30 + 72), c.span_ms * 10000ull) << "send duration";
    }
}

// Sound written after the first picture but playing before it (a recording's
// sound starts before its first picture comes): the stated length runs from
// the sound's start to the last picture.
TEST_F(AsfWriter, TheLengthRunsFromTheEarliestTimeToTheLatest) {
    ASSERT_EQ(asf_write_header(w, &video, &audio, 1, 1000000), 0);
    auto key = frame(500, 0x00);
    std::vector<uint8_t> sound(400, 0x55);
    // Times are written in the order 200, 0, 1000, 900. Taking the first and last written would
    // give 700 ms, not 1000.
    ASSERT_EQ(asf_write_video(w, key.data(), 500, 200, 1), 0);
    ASSERT_EQ(asf_write_audio(w, sound.data(), 400, 0), 0);
    ASSERT_EQ(asf_write_video(w, key.data(), 500, 1000, 1), 0);
    ASSERT_EQ(asf_write_audio(w, sound.data(), 400, 900), 0);
    asf_write_index(w);
    ASSERT_EQ(asf_write_header(w, &video, &audio, 0, 0), 0);
    EXPECT_EQ(le64(30 + 64), (1000 + 3000) * 10000ull) << "play duration";
    EXPECT_EQ(le64(30 + 72), 1000 * 10000ull) << "send duration";
}

TEST_F(AsfWriter, AFailedPacketWriteFailsEveryLaterCall) {
    ASSERT_EQ(asf_write_header(w, &video, &audio, 1, 1000000), 0);
    g_fail_after = 0;
    auto f = frame(5000, 0);
    // 5000 bytes exceed the 4065 one packet takes, so a packet must go out within this call and
    // meet the failure.
    EXPECT_EQ(asf_write_video(w, f.data(), 5000, 0, 1), ASF_FAILED);
    // Writes work again from here, so the failures below come from what the writer remembers.
    g_fail_after = -1;
    EXPECT_EQ(asf_write_video(w, f.data(), 100, 40, 0), ASF_FAILED);
    EXPECT_EQ(asf_write_audio(w, f.data(), 100, 40), ASF_FAILED);
    EXPECT_EQ(asf_write_index(w), ASF_FAILED);
}

// A header whose seek to the start failed is not written where the file
// stands: the packets already there stay as they are.
TEST_F(AsfWriter, AFailedSeekWritesNoHeaderOverThePackets) {
    ASSERT_EQ(asf_write_header(w, &video, &audio, 1, 1000000), 0);
    auto f = frame(1000, 0);
    ASSERT_EQ(asf_write_video(w, f.data(), static_cast<uint32_t>(f.size()), 0, 1), 0);
    // The picture does not fill its packet; without the flush there would be no packet in g_out to
    // protect.
    ASSERT_EQ(asf_flush_packet(w), 0);
    const std::vector<uint8_t> before = g_out;
    g_seek_fails = true;
    EXPECT_NE(asf_write_header(w, &video, &audio, 0, 0), 0);
    g_seek_fails = false;
    // Compares the length too, so a header appended after the packet would also show.
    EXPECT_EQ(g_out, before);
}

TEST(AsfHeaderText, BitRateAndSampleRateAreRightAligned) {
    std::vector<uint8_t> work(asf_work_size(4096, 10, 0, 0));
    asf_audio_desc_t a{0x55, 1, 22050, 8000};
    asf_writer_t* w = asf_writer_place(work.data(), 4096);
    g_out.clear();
    g_pos = 0;
    g_fail_after = -1;
    asf_writer_init(w, write_cb, seek_cb, &a, "MP4S", 4096, 3000);
    // The codec data is all zero but still 18 bytes long, which keeps the header at 591 bytes and
    // the text offsets below valid.
    asf_video_desc_t v{640, 480, 18, {}, {'M', 'P', '4', 'S'}};
    ASSERT_EQ(asf_write_header(w, &v, &a, 1, 1000000), 0);
    std::string desc;
    for (size_t i = 0; i < 18; ++i) desc.push_back(static_cast<char>(g_out[591 - 160 + 44 + 56 + 18 + 2 * i]));
    EXPECT_EQ(desc, " 64 kbps,22050 sps");
}

}  // namespace
