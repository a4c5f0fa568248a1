// PAD of DAB audio frames: Layer II header and frame check, X-PAD sub-fields,
// dynamic labels and MOT objects.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast/pad/pad.hpp"

namespace {

std::vector<std::string> g_labels;
std::vector<uint8_t> g_label_crc;
std::vector<std::vector<uint8_t>> g_objects;
std::vector<int> g_object_types;

void on_label(const pad_dls_label_t* l) {
  g_labels.emplace_back(reinterpret_cast<const char*>(l->text), static_cast<size_t>(l->length));
  g_label_crc.push_back(l->crc_error);
  EXPECT_STREQ(l->charset, "UTF-8");
}

void on_object(const mot_object_t* o) {
  g_objects.emplace_back(o->body, o->body + o->body_size);
  g_object_types.push_back(o->content_type << 16 | o->content_subtype);
}

uint16_t crc_of(const std::vector<uint8_t>& d) { return static_cast<uint16_t>(~pad_crc16_ccitt(d.data(), d.size(), 0xFFFF)); }

void add_crc(std::vector<uint8_t>& d) {
  uint16_t c = crc_of(d);
  d.push_back(static_cast<uint8_t>(c >> 8));
  d.push_back(static_cast<uint8_t>(c));
}

// One DLS segment data group: first/last, segment number, characters.
std::vector<uint8_t> dls_segment(int first_last, int number, const std::string& chars) {
  std::vector<uint8_t> d;
  d.push_back(static_cast<uint8_t>(first_last << 5 | (chars.size() - 1)));
  d.push_back(static_cast<uint8_t>(first_last & 2 ? 15 << 4 : number << 4));  // UTF-8 on the first
  d.insert(d.end(), chars.begin(), chars.end());
  add_crc(d);
  return d;
}

// A 384-byte frame (MPEG-1 Layer II, 128 kbit/s, 48 kHz, stereo, no CRC) with
// zero allocation and a variable X-PAD carrying the given sub-fields.
struct frame_t {
  std::vector<uint8_t> bytes;
  pad_context_t* ctx;
};

std::vector<uint8_t> make_frame(const std::vector<std::pair<int, std::vector<uint8_t>>>& subs, uint32_t rate_index = 8,
                                int mode = 0) {
  static const uint16_t kRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  uint32_t len = kRates[rate_index] * 144000u / 48000u;
  std::vector<uint8_t> f(len, 0);
  f[0] = 0xFF;
  f[1] = 0xFD;
  f[2] = static_cast<uint8_t>(rate_index << 4 | 1 << 2);
  f[3] = static_cast<uint8_t>(mode << 6);
  uint32_t per_channel = mode == 3 ? kRates[rate_index] : kRates[rate_index] / 2;
  uint32_t e = len - 2 - (per_channel >= 56 ? 4 : 2);
  f[len - 2] = 0x20;  // type 0, X-PAD indicator 2 (variable)
  f[len - 1] = 0x02;  // CI flag
  static const uint8_t kLen[8] = {4, 6, 8, 12, 16, 24, 32, 48};
  uint32_t pos = e;
  for (auto& s : subs) {
    int idx = 0;
    while (kLen[idx] < s.second.size()) ++idx;
    f[--pos] = static_cast<uint8_t>(idx << 5 | s.first);
  }
  if (subs.size() < 4) f[--pos] = 0;
  for (auto& s : subs) {
    int idx = 0;
    while (kLen[idx] < s.second.size()) ++idx;
    std::vector<uint8_t> field(kLen[idx], 0);
    std::copy(s.second.begin(), s.second.end(), field.begin());
    // stored in reverse order below the indicators
    for (size_t k = 0; k < field.size(); ++k) f[pos - 1 - k] = field[k];
    pos -= static_cast<uint32_t>(field.size());
  }
  return f;
}

struct PadTest : ::testing::Test {
  std::unique_ptr<pad_context_t> ctx{new pad_context_t()};
  void SetUp() override {
    g_labels.clear();
    g_label_crc.clear();
    g_objects.clear();
    g_object_types.clear();
    pad_init(ctx.get(), on_label, on_object);
  }
  int feed(const std::vector<uint8_t>& f) {
    ctx->frame = f.data();
    uint32_t w = static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3]);
    if (mp2_parse_header(w, ctx.get()) != 1) return -10;
    int r = mp2_check_frame(ctx.get());
    if (r < 0) return r;
    xpad_desc_t x;
    pad_extract(ctx.get(), &x);
    pad_dispatch(ctx.get(), &x, &ctx->dls);
    return x.count;
  }
};

TEST_F(PadTest, HeaderFieldsAndFrameLength) {
  EXPECT_EQ(mp2_parse_header(0xFFFD8404u, ctx.get()), 1);
  EXPECT_EQ(ctx->frame_length, 384u);
  EXPECT_EQ(ctx->mpeg_id, 1);
  EXPECT_EQ(ctx->layer, 2u);
  EXPECT_EQ(ctx->protection, 1);
  EXPECT_EQ(ctx->bit_rate, 128u);
  EXPECT_EQ(ctx->sample_rate, 48000u);
  EXPECT_EQ(ctx->mode, 0);
  EXPECT_EQ(mp2_parse_header(0x7FFD8404u, ctx.get()), -1);
  EXPECT_EQ(mp2_parse_header(0xFFFD8004u, ctx.get()), -2);  // 44.1 kHz index
  EXPECT_EQ(mp2_parse_header(0xFFF58404u, ctx.get()), 1);   // lower sampling frequency
  EXPECT_EQ(ctx->sample_rate, 24000u);
  EXPECT_EQ(ctx->bit_rate, 64u);
}

TEST_F(PadTest, FrameCheckRefusesBitRatesAndModes) {
  struct row {
    uint32_t rate_index;
    int mode;
    int want;
  } rows[] = {{1, 0, -2}, {5, 0, -2}, {14, 3, -3}, {8, 0, 22}, {4, 3, 11}};
  for (auto& r : rows) {
    std::vector<uint8_t> f = make_frame({}, r.rate_index, r.mode);
    ctx->frame = f.data();
    mp2_parse_header(static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3]), ctx.get());
    EXPECT_EQ(mp2_check_frame(ctx.get()), r.want) << r.rate_index << " " << r.mode;
  }
  // Bit-rate index 15 is no free format: its rate of 0 is below what two
  // channels need.
  std::vector<uint8_t> f = make_frame({}, 8, 0);
  f[2] = static_cast<uint8_t>(15 << 4 | 1 << 2);
  ctx->frame = f.data();
  mp2_parse_header(static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3]), ctx.get());
  ctx->frame_length = static_cast<uint32_t>(f.size());
  EXPECT_EQ(ctx->bit_rate, 0u);
  EXPECT_EQ(mp2_check_frame(ctx.get()), -2);
  // No frame, or one shorter than its header: nothing is read, the frame fails.
  ctx->frame = nullptr;
  EXPECT_EQ(mp2_check_frame(ctx.get()), -1);
  std::vector<uint8_t> tiny = {0xFF, 0xFD, 0x84};
  ctx->frame = tiny.data();
  ctx->frame_length = static_cast<uint32_t>(tiny.size());
  EXPECT_EQ(mp2_check_frame(ctx.get()), -1);
}

TEST_F(PadTest, ScfCrcLengthFollowsBitRatePerChannel) {
  std::vector<uint8_t> mono = make_frame({}, 4, 3);  // 64 kbit/s single channel
  feed(mono);
  EXPECT_EQ(ctx->scf_crc_len, 4);
  std::vector<uint8_t> stereo = make_frame({}, 6, 0);  // 96 kbit/s stereo
  feed(stereo);
  EXPECT_EQ(ctx->scf_crc_len, 2);
}

TEST_F(PadTest, VariableXpadIndicators) {
  std::vector<uint8_t> f = make_frame({});
  uint32_t e = 384 - 2 - 4;
  f[e - 1] = 0x82;
  f[e - 2] = 0x03;
  f[e - 3] = 0x00;
  ctx->frame = f.data();
  mp2_parse_header(0xFFFD8404u, ctx.get());
  ASSERT_GE(mp2_check_frame(ctx.get()), 0);
  xpad_desc_t x;
  ASSERT_EQ(pad_extract(ctx.get(), &x), 1);
  EXPECT_EQ(x.kind, 2u);
  EXPECT_EQ(x.ci_flag, 1u);
  ASSERT_EQ(x.count, 2);
  EXPECT_EQ(x.sub[0].length, 16);
  EXPECT_EQ(x.sub[0].app_type, 2u);
  EXPECT_EQ(x.sub[0].data, f.data() + e - 3 - 16);
  EXPECT_EQ(x.sub[1].length, 4);
  EXPECT_EQ(x.sub[1].app_type, 3u);
  EXPECT_EQ(x.sub[1].data, f.data() + e - 3 - 20);
  ctx->frame = nullptr;
  EXPECT_EQ(pad_extract(ctx.get(), &x), -4);
}

TEST_F(PadTest, SubfieldsNeverReachIntoTheAudioData) {
  // 32 kbit/s mono: 96 bytes; four 48-byte sub-fields announced
  std::vector<uint8_t> f = make_frame({}, 1, 3);
  uint32_t e = 96 - 2 - 2;
  for (int k = 1; k <= 4; ++k) f[e - k] = 0xE3;
  ctx->frame = f.data();
  mp2_parse_header(static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3]), ctx.get());
  ASSERT_GE(mp2_check_frame(ctx.get()), 0);
  xpad_desc_t x;
  pad_extract(ctx.get(), &x);
  ASSERT_EQ(x.count, 1);
  EXPECT_GE(x.sub[0].data, f.data() + ctx->side_end);
  // a frame shorter than its own PAD gives no sub-fields
  ctx->frame_length = 6;
  pad_extract(ctx.get(), &x);
  EXPECT_EQ(x.count, 0);
}

// A frame with a short X-PAD: with the indicator, its application type and 3
// bytes; without, 4 bytes.
static std::vector<uint8_t> short_xpad_frame(bool ci, uint8_t app, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> f = make_frame({});
  size_t len = f.size(), e = len - 2 - 4;  // 64 kbit/s a channel: a 4-byte ScF-CRC
  f[len - 2] = 0x10;
  f[len - 1] = ci ? 0x02 : 0x00;
  size_t at = e - 1;
  if (ci) f[at--] = app;
  for (uint8_t b : bytes) f[at--] = b;
  return f;
}

TEST_F(PadTest, ShortXpadWithoutIndicatorContinuesTheLabel) {
  std::vector<uint8_t> g = dls_segment(3, 0, "Hello");  // 9 bytes
  g.resize(11, 0);
  EXPECT_EQ(feed(short_xpad_frame(true, 2, {g[0], g[1], g[2]})), 1);
  EXPECT_EQ(feed(short_xpad_frame(false, 0, {g[3], g[4], g[5], g[6]})), 1);
  EXPECT_EQ(ctx->dls_group.app_type, 3u);
  EXPECT_EQ(feed(short_xpad_frame(false, 0, {g[7], g[8], g[9], g[10]})), 1);
  ASSERT_EQ(g_labels.size(), 1u);
  EXPECT_EQ(g_labels[0], "Hello");
}

TEST_F(PadTest, OneSegmentLabel) {
  feed(make_frame({{2, dls_segment(3, 0, "Hello")}}));
  ASSERT_EQ(g_labels.size(), 1u);
  EXPECT_EQ(g_labels[0], "Hello");
  EXPECT_EQ(g_label_crc[0], 0);
}

TEST_F(PadTest, LabelWithALostSegmentIsNotDelivered) {
  feed(make_frame({{2, dls_segment(2, 0, "first sixteen ch")}}));
  feed(make_frame({{2, dls_segment(1, 2, "end")}}));
  EXPECT_TRUE(g_labels.empty());
  feed(make_frame({{2, dls_segment(2, 0, "first sixteen ch")}}));
  feed(make_frame({{2, dls_segment(0, 1, "middle")}}));
  feed(make_frame({{2, dls_segment(1, 2, "end")}}));
  ASSERT_EQ(g_labels.size(), 1u);
  EXPECT_EQ(g_labels[0], "first sixteen chmiddleend");
}

TEST_F(PadTest, SegmentSpreadOverSubfieldsIsDecodedWhenWhole) {
  std::vector<uint8_t> seg = dls_segment(3, 0, "Radio 12345");
  std::vector<uint8_t> a(seg.begin(), seg.begin() + 4), b(seg.begin() + 4, seg.end());
  feed(make_frame({{2, a}}));
  EXPECT_TRUE(g_labels.empty());
  feed(make_frame({{3, b}}));
  ASSERT_EQ(g_labels.size(), 1u);
  EXPECT_EQ(g_labels[0], "Radio 12345");
  EXPECT_EQ(g_label_crc[0], 0);
}

TEST_F(PadTest, LabelCrcErrorIsPassedOn) {
  std::vector<uint8_t> seg = dls_segment(3, 0, "Bad");
  seg.back() ^= 1;
  feed(make_frame({{2, seg}}));
  ASSERT_EQ(g_labels.size(), 1u);
  EXPECT_EQ(g_label_crc[0], 1);
}

TEST_F(PadTest, DisabledLabelsAndOverlongGroups) {
  pad_dls_enable(ctx.get(), 0);
  feed(make_frame({{2, dls_segment(3, 0, "Hello")}}));
  EXPECT_TRUE(g_labels.empty());
  pad_dls_enable(ctx.get(), 1);
  ctx->dls_group.length = PAD_GROUP_SIZE - 2;
  feed(make_frame({{3, dls_segment(3, 0, "x")}}));
  EXPECT_EQ(ctx->dls_group.length, PAD_GROUP_SIZE - 2);
}

// ---- MOT ----
std::vector<uint8_t> data_group(int type, int segment, bool last, uint16_t tid, const std::vector<uint8_t>& seg_data,
                                bool crc = true) {
  std::vector<uint8_t> d;
  d.push_back(static_cast<uint8_t>((crc ? 0x40 : 0) | 0x20 | 0x10 | type));
  d.push_back(0);
  d.push_back(static_cast<uint8_t>((last ? 0x80 : 0) | (segment >> 8)));
  d.push_back(static_cast<uint8_t>(segment));
  d.push_back(0x12);  // transport id follows, 2 bytes
  d.push_back(static_cast<uint8_t>(tid >> 8));
  d.push_back(static_cast<uint8_t>(tid));
  d.push_back(static_cast<uint8_t>(seg_data.size() >> 8));
  d.push_back(static_cast<uint8_t>(seg_data.size()));
  d.insert(d.end(), seg_data.begin(), seg_data.end());
  if (crc) add_crc(d);
  return d;
}

std::vector<uint8_t> header_core(uint32_t body, int type, int subtype) {
  uint32_t hsize = 7;
  return {static_cast<uint8_t>(body >> 20), static_cast<uint8_t>(body >> 12), static_cast<uint8_t>(body >> 4),
          static_cast<uint8_t>((body & 15) << 4 | hsize >> 9), static_cast<uint8_t>(hsize >> 1),
          static_cast<uint8_t>((hsize & 1) << 7 | type << 1 | subtype >> 8), static_cast<uint8_t>(subtype)};
}

struct MotTest : PadTest {
  int parse(const std::vector<uint8_t>& g) {
    return td_mot_parse(&ctx->mot, static_cast<uint32_t>(g.size()), g.data());
  }
};

TEST_F(MotTest, ObjectFromHeaderAndTwoSegments) {
  std::vector<uint8_t> body(1000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> s0(body.begin(), body.begin() + 600), s1(body.begin() + 600, body.end());
  EXPECT_EQ(parse(data_group(3, 0, true, 5, header_core(1000, 2, 1))), 1);
  EXPECT_EQ(parse(data_group(4, 0, false, 5, s0)), 1);
  EXPECT_EQ(parse(data_group(4, 1, true, 5, s1)), 1);
  ASSERT_EQ(g_objects.size(), 1u);
  EXPECT_EQ(g_objects[0], body);
  EXPECT_EQ(g_object_types[0], 2 << 16 | 1);
  // repeated: not delivered again
  EXPECT_EQ(parse(data_group(3, 0, true, 5, header_core(1000, 2, 1))), 0);
  EXPECT_EQ(parse(data_group(4, 0, false, 5, s0)), 0);
  EXPECT_EQ(g_objects.size(), 1u);
}

TEST_F(MotTest, ADeliveredObjectStaysDeliveredAcrossInitButNotAcrossEnable) {
  std::vector<uint8_t> body(40, 9);
  auto send = [&] {
    parse(data_group(3, 0, true, 6, header_core(40, 2, 1)));
    parse(data_group(4, 0, true, 6, body));
  };
  send();
  ASSERT_EQ(g_objects.size(), 1u);
  pad_init(ctx.get(), on_label, on_object);  // the reader opening the stream again
  send();
  EXPECT_EQ(g_objects.size(), 1u);
  pad_mot_enable(ctx.get(), 1);  // a reset forgets it
  EXPECT_EQ(ctx->mot.transport_id, 0);
  EXPECT_EQ(ctx->mot.done, 0);
  send();
  EXPECT_EQ(g_objects.size(), 2u);
}

TEST_F(MotTest, LostSegmentWaitsForTheRepetition) {
  std::vector<uint8_t> a(300, 1), b(300, 2), c(300, 3);
  parse(data_group(3, 0, true, 9, header_core(900, 2, 1)));
  parse(data_group(4, 0, false, 9, a));
  EXPECT_EQ(parse(data_group(4, 2, true, 9, c)), 0);
  EXPECT_TRUE(g_objects.empty());
  parse(data_group(4, 0, false, 9, a));
  parse(data_group(4, 1, false, 9, b));
  parse(data_group(4, 2, true, 9, c));
  ASSERT_EQ(g_objects.size(), 1u);
  EXPECT_EQ(g_objects[0].size(), 900u);
}

TEST_F(MotTest, CrcFlagAndMalformedGroups) {
  std::vector<uint8_t> body(10, 4);
  parse(data_group(3, 0, true, 1, header_core(10, 2, 1), false));
  EXPECT_EQ(parse(data_group(4, 0, true, 1, body, false)), 1);  // no CRC to test
  EXPECT_EQ(g_objects.size(), 1u);
  std::vector<uint8_t> bad = data_group(4, 0, true, 2, body);
  bad[10] ^= 0xFF;
  EXPECT_EQ(parse(bad), -1);
  // too short for a data group, a segment larger than its group, a cut header core
  uint8_t two[2] = {0x44, 0};
  EXPECT_EQ(td_mot_parse(&ctx->mot, 2, two), -1);
  std::vector<uint8_t> big = data_group(4, 0, true, 3, body, false);
  big[8] = 200;  // segment size beyond the data field
  EXPECT_EQ(parse(big), -1);
  EXPECT_EQ(parse(data_group(3, 0, true, 3, {1, 2, 3}, false)), -1);
  std::vector<uint8_t> ua = data_group(4, 0, true, 3, body, false);
  ua[4] = 0x1F;  // user access length beyond the group
  ua.resize(12);
  EXPECT_EQ(parse(ua), -1);
}

TEST_F(MotTest, SlideThroughXpadWithLengthIndicator) {
  std::vector<uint8_t> body(100);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> groups[2] = {data_group(3, 0, true, 7, header_core(100, 2, 1)), data_group(4, 0, true, 7, body)};
  for (auto& g : groups) {
    uint16_t n = static_cast<uint16_t>(g.size());
    std::vector<uint8_t> dgli = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    add_crc(dgli);
    for (size_t at = 0; at < g.size(); at += 48) {
      std::vector<uint8_t> piece(g.begin() + static_cast<long>(at), g.begin() + static_cast<long>(std::min(g.size(), at + 48)));
      if (at == 0)
        feed(make_frame({{1, dgli}, {12, piece}}));
      else
        feed(make_frame({{13, piece}}));
    }
  }
  ASSERT_EQ(g_objects.size(), 1u);
  EXPECT_EQ(g_objects[0], body);
  // an announced length below 3 never reaches the parser's CRC test
  std::vector<uint8_t> tiny = {0, 2};
  add_crc(tiny);
  feed(make_frame({{1, tiny}, {12, {0x44, 0, 0}}}));
  EXPECT_EQ(g_objects.size(), 1u);
}

}  // namespace

TEST(PadOffered, CrcEnginesHexDumpsAndBitReader) {
  const uint8_t check[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // published check values of the catalogued models over "123456789"
  EXPECT_EQ(pad_crc8_table(check, 9), 0x4B);  // CRC-8/SAE-J1850
  EXPECT_EQ(pad_crc8_bytes(check, 9), 0x4B);
  EXPECT_EQ(pad_crc8_bits(check, 72), 0x4B);
  EXPECT_EQ(pad_crc8_bits32(check, 72), 0xB4);
  EXPECT_EQ(pad_crc16_ccitt(check, 9, 0xFFFF), 0x29B1);  // CRC-16/CCITT-FALSE
  EXPECT_EQ(pad_crc_bitwise(16, 0x1021, 0xFFFF, check, 72), 0x29B1u);
  uint32_t t16[256], t16r[256], t32r[256];
  pad_crc_make_table(16, 0x1021, false, t16);
  pad_crc_make_table(16, 0x8005, true, t16r);
  pad_crc_make_table(32, 0x04C11DB7, true, t32r);
  EXPECT_EQ(pad_crc_table({16, t16, 0xFFFF, 0, 0xFFFF, false, false}, check, 9), 0x29B1u);
  EXPECT_EQ(pad_crc_table({16, t16r, 0, 0, 0xFFFF, true, true}, check, 9), 0xBB3Du);  // CRC-16/ARC
  EXPECT_EQ(pad_crc_table({32, t32r, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true, true}, check, 9), 0xCBF43926u);
  // bit strings that end inside a byte
  for (size_t bits : {1u, 13u, 45u, 71u}) {
    uint8_t plain = static_cast<uint8_t>(pad_crc_bitwise(8, 0x1D, 0xFF, check, bits));
    EXPECT_EQ(pad_crc8_bits(check, bits), static_cast<uint8_t>(~plain)) << bits;
    EXPECT_EQ(pad_crc8_bits32(check, bits), plain) << bits;
  }
  EXPECT_EQ(pad_bit_reverse(0x3, 4), 0xCu);
  EXPECT_EQ(pad_bit_reverse(1, 32), 0x80000000u);
  EXPECT_EQ(pad_bit_reverse(0x1D, 8), 0xB8u);

  const uint8_t two[2] = {0x01, 0xAB};
  testing::internal::CaptureStdout();
  pad_hex_dump(two, 2);
  pad_hex_dump_reverse(two, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0x01, 0xAB, \n0xAB, 0x01, \n");

  const uint8_t bytes[3] = {0xA5, 0x3C, 0xFF};  // 10100101 00111100 11111111
  pad_bits_t a, b;
  pad_bits_init(&a, bytes);
  b = a;
  EXPECT_EQ(pad_bits_read(&b, 3), 5u);
  pad_bits_skip(&b, 7);
  EXPECT_EQ(pad_bits_read(&b, 6), 0x3Cu);
  EXPECT_EQ(pad_bits_between(&a, &b), 16u);
  EXPECT_EQ(pad_bits_bytes(&b, bytes), 2u);
  EXPECT_EQ(pad_bits_read(&b, 1), 1u);
  EXPECT_EQ(pad_bits_between(&a, &b), 17u);
  EXPECT_EQ(pad_bits_bytes(&b, bytes), 3u);
}

TEST(PadOffered, ContextFieldsInOrder) {
  const size_t order[] = {offsetof(pad_context_t, mpeg_id),     offsetof(pad_context_t, frame),
                          offsetof(pad_context_t, scf_crc_len), offsetof(pad_context_t, xpad),
                          offsetof(pad_context_t, mot_enabled), offsetof(pad_context_t, announced),
                          offsetof(pad_context_t, mot_group),   offsetof(pad_context_t, mot),
                          offsetof(pad_context_t, dls_enabled), offsetof(pad_context_t, dls_group),
                          offsetof(pad_context_t, dls)};
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  // the X-PAD description follows the frame information directly
  EXPECT_LE(offsetof(pad_context_t, xpad), offsetof(pad_context_t, scf_crc_len) + alignof(xpad_desc_t));
}
