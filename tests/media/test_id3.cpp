#include <gtest/gtest.h>

#include <cstring>

#include "core/env_store.hpp"
#include "core/hdd.hpp"
#include "media/info/id3.hpp"
#include "media/media_charset.hpp"
#include "media_test_util.hpp"

using mt::id3v2_frame;
using mt::id3v2_tag;
using mt::text_body;

namespace {

// Some audio-like filler after the tag, so the file is longer than 128 bytes.
std::vector<uint8_t> with_audio(std::vector<uint8_t> tag, size_t filler = 600) {
  tag.insert(tag.end(), filler, 0x55);
  return tag;
}

std::vector<uint8_t> id3v1(const std::string& title, const std::string& artist, const std::string& album,
                           const std::string& year, uint8_t genre) {
  std::vector<uint8_t> v = {'T', 'A', 'G'};
  auto field = [&](const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) v.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  };
  field(title, 30);
  field(artist, 30);
  field(album, 30);
  field(year, 4);
  field("", 30);
  v.push_back(genre);
  return v;
}

struct read_t {
  int result;
  id3_tag_t tag;
};

read_t read_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = mt::put_file(name, bytes);
  int slot = hdd_open(path.c_str(), O_RDONLY, 0);
  EXPECT_GE(slot, 0);
  read_t r{};
  r.result = id3_read_slot(slot, &r.tag);
  hdd_close(slot);
  return r;
}

std::string genre(const id3_tag_t& t) { return std::string(t.genre, strnlen(t.genre, sizeof(t.genre))); }

class Id3 : public ::testing::Test {
 protected:
  void SetUp() override {
    mt::device_root();
    env_set(ENV_CODE_PAGE, 0);
  }
  void TearDown() override { env_set(ENV_CODE_PAGE, 0); }
};

}  // namespace

TEST(Id3Genres, TableHasTheExtendedListInOrder) {
  EXPECT_STREQ(id3_genre_name(0), "Blues");
  EXPECT_STREQ(id3_genre_name(17), "Rock");
  EXPECT_STREQ(id3_genre_name(79), "Hard Rock");
  EXPECT_STREQ(id3_genre_name(80), "Folk");
  EXPECT_STREQ(id3_genre_name(125), "Dance Hall");
  EXPECT_STREQ(id3_genre_name(147), "Synthpop");
  EXPECT_EQ(id3_genre_name(148), nullptr);
  EXPECT_EQ(id3_genre_name(255), nullptr);
  for (unsigned i = 0; i < ID3_GENRE_COUNT; ++i) EXPECT_LE(std::strlen(id3_genre_name(i)), 30u) << i;
}

TEST(Id3Genres, ExpansionOfReferences) {
  struct row_t {
    const char* text;
    const char* want;
    int result;
  };
  const row_t rows[] = {
      {"(17)", "Rock", ID3_ERR_GENRE},  // output as long as the text: no room for a terminator
      {"(17)Hard", "Hard", 0},           // text after a reference replaces the name
      {"(17)Rock Remix", "Rock Remix", 0},
      {"((", "(", 0},
      {"((x)", "(x)", 0},
      {"(RX)", "Remix", ID3_ERR_GENRE},
      {"(CR)", "Cover", ID3_ERR_GENRE},
      {"Jazz", "Jazz", ID3_ERR_GENRE},
      {"(1)", "Classic Rock", ID3_ERR_GENRE},
      {"(148)", "", ID3_ERR_GENRE},
      {"(17", "", ID3_ERR_GENRE},
      {"(1x)", "", ID3_ERR_GENRE},
  };
  for (const row_t& r : rows) {
    char g[31];
    std::memset(g, 0, sizeof(g));
    EXPECT_EQ(id3_expand_genre(r.text, std::strlen(r.text), g), r.result) << r.text;
    EXPECT_STREQ(g, r.want) << r.text;
  }
  // Jazz with its terminator counted in the limit is terminated normally.
  char g[31] = {};
  EXPECT_EQ(id3_expand_genre("Jazz", 5, g), 0);
  EXPECT_STREQ(g, "Jazz");
  // A limit above 30 leaves the genre as it was.
  std::strcpy(g, "Old");
  EXPECT_EQ(id3_expand_genre("(17)", 31, g), 0);
  EXPECT_STREQ(g, "Old");
  // A long name after long text is cut at 30 characters, never past the field.
  char h[31];
  std::memset(h, 'z', sizeof(h));
  std::string text = "abcdefghijklmnopqrstuvwxyz(136)";
  id3_expand_genre(text.c_str(), 30, h);
  EXPECT_EQ(h[30], 0);
}

TEST_F(Id3, Version23TextFramesTrackYearGenreLyrics) {
  std::vector<uint8_t> frames;
  for (auto& f : {id3v2_frame(3, "TIT2", text_body(0, "Song")), id3v2_frame(3, "TPE1", text_body(0, "Band")),
                  id3v2_frame(3, "TALB", text_body(0, std::string("Record\0", 7))),
                  id3v2_frame(3, "TRCK", text_body(0, "3/12")), id3v2_frame(3, "TYER", text_body(0, "1999")),
                  id3v2_frame(3, "TCON", text_body(0, "(17)")),
                  id3v2_frame(3, "USLT", text_body(0, "eng\0words"))})
    frames.insert(frames.end(), f.begin(), f.end());
  frames.insert(frames.end(), 40, 0);  // padding
  read_t r = read_file("v23.mp3", with_audio(id3v2_tag(3, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Song");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "Band");
  EXPECT_EQ(mt::utf8(r.tag.album, 31), "Record");
  EXPECT_EQ(r.tag.track, 3);
  EXPECT_EQ(r.tag.track_total, 12);
  EXPECT_STREQ(r.tag.year, "1999");
  EXPECT_EQ(genre(r.tag), "Rock");
  EXPECT_EQ(r.tag.lyrics, 1);
  EXPECT_EQ(r.tag.picture_length, 0u);
}

// The track frame's first ten bytes: digits before a "/" make the track,
// digits after it the total; any other byte, a 0 byte too, is passed over.
TEST_F(Id3, TrackDigitsAmongOtherBytes) {
  struct track_case {
    std::string text;
    int track, total;
  };
  const track_case cases[] = {
      {"3/12", 3, 12}, {"07", 7, 0}, {std::string("1\0" "2", 3), 12, 0}, {std::string("4/\0" "9", 4), 4, 9},
      {"track 5", 5, 0},
  };
  int n = 0;
  for (const track_case& c : cases) {
    SCOPED_TRACE(n);
    read_t r = read_file("track" + std::to_string(n++) + ".mp3",
                         with_audio(id3v2_tag(3, id3v2_frame(3, "TRCK", text_body(0, c.text)))));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.tag.track, c.track);
    EXPECT_EQ(r.tag.track_total, c.total);
  }
}

TEST_F(Id3, Version22HandBuilt) {
  std::vector<uint8_t> frames;
  std::vector<uint8_t> pic = {0};
  mt::put_str(pic, "JPG");
  pic.push_back(3);  // picture type
  mt::put_str(pic, std::string("cover\0", 6));
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};
  pic.insert(pic.end(), jpeg.begin(), jpeg.end());
  for (auto& f : {id3v2_frame(2, "TT2", text_body(0, "Old Song")), id3v2_frame(2, "TP1", text_body(0, "Old Band")),
                  id3v2_frame(2, "TAL", text_body(0, "Old Album")), id3v2_frame(2, "TRK", text_body(0, "07")),
                  id3v2_frame(2, "TYE", text_body(0, "1987")), id3v2_frame(2, "TCO", text_body(0, "(17)Blues")),
                  id3v2_frame(2, "SLT", text_body(0, "xx")), id3v2_frame(2, "PIC", pic)})
    frames.insert(frames.end(), f.begin(), f.end());
  frames.insert(frames.end(), 20, 0);
  read_t r = read_file("v22.mp3", with_audio(id3v2_tag(2, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Old Song");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "Old Band");
  EXPECT_EQ(mt::utf8(r.tag.album, 31), "Old Album");
  EXPECT_EQ(r.tag.track, 7);
  EXPECT_STREQ(r.tag.year, "1987");
  EXPECT_EQ(genre(r.tag), "Blues");
  EXPECT_EQ(r.tag.lyrics, 1);
  ASSERT_EQ(r.tag.picture_length, jpeg.size());
  auto bytes = id3v2_tag(2, frames);
  EXPECT_EQ(0, std::memcmp(bytes.data() + r.tag.picture_offset, jpeg.data(), jpeg.size()));
}

TEST_F(Id3, CodePageSettingConvertsLatin1Frames) {
  // CP949 bytes of two Hangul syllables in an ISO-8859-1 frame.
  const std::string hangul = "\xC7\xD1\xB1\xB9";
  auto tag = id3v2_tag(3, id3v2_frame(3, "TPE1", text_body(0, hangul)));
  read_t r = read_file("cp949.mp3", with_audio(tag));
  EXPECT_EQ(r.tag.artist[0], 0xD55C);
  EXPECT_EQ(r.tag.artist[1], 0xAD6D);
  EXPECT_EQ(r.tag.artist[2], 0);
  env_set(ENV_CODE_PAGE, 4);  // CP1252
  r = read_file("cp949.mp3", with_audio(tag));
  EXPECT_EQ(r.tag.artist[0], 0x00C7);
  EXPECT_EQ(r.tag.artist[1], 0x00D1);
  EXPECT_EQ(r.tag.artist[3], 0x00B9);
  // A byte the code page cannot convert becomes '?' together with the next one.
  env_set(ENV_CODE_PAGE, 0);
  r = read_file("cp949bad.mp3", with_audio(id3v2_tag(3, id3v2_frame(3, "TIT2", text_body(0, "A\xFF\x41Z")))));
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "A??Z");
}

TEST_F(Id3, UnicodeEncodingsAreDecoded) {
  std::string le = std::string("\xFF\xFE", 2) + std::string("\xDC\x00n\x00\xEF\x00", 6) + std::string("\0\0", 2);
  std::string be = std::string("\x00\xDC\x00n", 4);
  std::vector<uint8_t> frames;
  for (auto& f : {id3v2_frame(4, "TIT2", text_body(1, le)), id3v2_frame(4, "TPE1", text_body(2, be)),
                  id3v2_frame(4, "TALB", text_body(3, "\xC3\x9C" "ber"))})
    frames.insert(frames.end(), f.begin(), f.end());
  read_t r = read_file("utf.mp3", with_audio(id3v2_tag(4, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "\xC3\x9Cn\xC3\xAF");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "\xC3\x9Cn");
  EXPECT_EQ(mt::utf8(r.tag.album, 31), "\xC3\x9C" "ber");
}

TEST_F(Id3, TrackAndYearOnlyFromEncodingZero) {
  // A Unicode genre is expanded from its characters; Unicode track and year
  // frames are skipped and leave them empty.
  std::string jazz = std::string("\xFF\xFEJ\0a\0z\0z\0\0\0", 12);
  std::string track = std::string("\xFF\xFE" "3\0/\0" "1\0" "2\0\0\0", 12);
  std::vector<uint8_t> frames;
  for (auto& f : {id3v2_frame(3, "TCON", text_body(1, jazz)), id3v2_frame(3, "TRCK", text_body(1, track)),
                  id3v2_frame(3, "TYER", text_body(3, "1999"))})
    frames.insert(frames.end(), f.begin(), f.end());
  read_t r = read_file("utf_short.mp3", with_audio(id3v2_tag(3, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_STREQ(r.tag.genre, "Jazz");
  EXPECT_EQ(r.tag.track, 0);
  EXPECT_EQ(r.tag.track_total, 0);
  EXPECT_STREQ(r.tag.year, "");
}

TEST_F(Id3, PictureOnlyForJpeg) {
  struct row_t {
    const char* mime;
    bool found;
  };
  for (const row_t& row : {row_t{"image/png", false}, row_t{"image/jpeg", true}, row_t{"image/JPG", true}}) {
    std::vector<uint8_t> body = {0};
    mt::put_str(body, std::string(row.mime) + '\0');
    body.push_back(3);
    mt::put_str(body, std::string("d\0", 2));
    std::vector<uint8_t> data(100, 0xAB);
    body.insert(body.end(), data.begin(), data.end());
    auto tag = id3v2_tag(3, id3v2_frame(3, "APIC", body));
    read_t r = read_file("pic.mp3", with_audio(tag));
    EXPECT_EQ(r.result, 1) << row.mime;
    if (row.found) {
      EXPECT_EQ(r.tag.picture_length, 100u) << row.mime;
      EXPECT_EQ(r.tag.picture_offset, tag.size() - 100) << row.mime;
    } else {
      EXPECT_EQ(r.tag.picture_length, 0u) << row.mime;
      EXPECT_EQ(r.tag.picture_offset, 0u) << row.mime;
    }
  }
  // A frame too short for its description cannot give a negative length.
  std::vector<uint8_t> body = {0};
  mt::put_str(body, std::string("image/jpeg\0", 11));
  body.push_back(3);
  mt::put_str(body, "no terminator");
  read_t r = read_file("pic_short.mp3", with_audio(id3v2_tag(3, id3v2_frame(3, "APIC", body))));
  EXPECT_EQ(r.tag.picture_length, 0u);
}

TEST_F(Id3, Version1FallbackAndBlanks) {
  // Only an ID3v1 tag.
  auto v1 = id3v1("V1 Title", "V1 Artist", "V1 Album", "2001", 17);
  std::vector<uint8_t> file(300, 0x55);
  file.insert(file.end(), v1.begin(), v1.end());
  read_t r = read_file("v1.mp3", file);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "V1 Title");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "V1 Artist");
  EXPECT_EQ(mt::utf8(r.tag.album, 31), "V1 Album");
  EXPECT_EQ(std::string(r.tag.year, 4), "2001");
  EXPECT_EQ(genre(r.tag), "Rock");

  // An ID3v2 artist alone: the ID3v1 tag is not read, the others are "Unknown".
  auto tag = id3v2_tag(3, id3v2_frame(3, "TPE1", text_body(0, "Only Artist")));
  tag.insert(tag.end(), 300, 0x55);
  tag.insert(tag.end(), v1.begin(), v1.end());
  r = read_file("v2v1.mp3", tag);
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "Only Artist");
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Unknown");
  EXPECT_EQ(mt::utf8(r.tag.album, 31), "Unknown");
  EXPECT_EQ(genre(r.tag), "Unknown");

  // No tag at all, and a file shorter than 128 bytes.
  r = read_file("none.mp3", std::vector<uint8_t>(400, 0x11));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Unknown");
  r = read_file("tiny.mp3", {'T', 'A', 'G', 1, 2, 3});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "Unknown");
}

TEST_F(Id3, BadTagsGiveTheirCodes) {
  struct row_t {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    bool zero_record;
  };
  auto body = id3v2_frame(3, "TIT2", text_body(0, "X"));
  std::vector<uint8_t> v25 = id3v2_tag(5, body);
  std::vector<uint8_t> v23_unsync = id3v2_tag(3, body, 0x80);
  std::vector<uint8_t> v22_flags = id3v2_tag(2, id3v2_frame(2, "TT2", text_body(0, "X")), 0x40);
  std::vector<uint8_t> v24_flags = id3v2_tag(4, body, 0x01);
  // A v2.3 extended header of size 8 is refused.
  std::vector<uint8_t> ext_frames = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  ext_frames.insert(ext_frames.end(), body.begin(), body.end());
  std::vector<uint8_t> v23_ext = id3v2_tag(3, ext_frames, 0x40);
  // A tag whose frame is cut by the end of the file.
  std::vector<uint8_t> cut = id3v2_tag(3, id3v2_frame(3, "TIT2", text_body(0, std::string(200, 'a'))));
  cut.resize(60);
  const row_t rows[] = {
      {"v25", with_audio(v25), ID3_ERR_VERSION, true},
      {"unsync", with_audio(v23_unsync), ID3_ERR_V23_FLAGS, false},
      {"v22flags", with_audio(v22_flags), ID3_ERR_V22_FLAGS, false},
      {"v24flags", with_audio(v24_flags), ID3_ERR_V24_FLAGS, false},
      {"v23ext", with_audio(v23_ext), ID3_ERR_V23_EXTENDED, false},
      {"cut", cut, ID3_ERR_READ, false},
  };
  for (const row_t& row : rows) {
    read_t r = read_file(std::string(row.name) + ".mp3", row.bytes);
    EXPECT_EQ(r.result, row.result) << row.name;
    if (row.zero_record) {
      id3_tag_t zero{};
      EXPECT_EQ(0, std::memcmp(&r.tag, &zero, sizeof(zero))) << row.name;
    }
  }
}

TEST_F(Id3, ExtendedHeadersAreSkipped) {
  auto body = id3v2_frame(3, "TIT2", text_body(0, "After Ext"));
  std::vector<uint8_t> v3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  v3.insert(v3.end(), body.begin(), body.end());
  read_t r = read_file("ext3.mp3", with_audio(id3v2_tag(3, v3, 0x40)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "After Ext");

  // v2.4: syncsafe size 6 + 1 (CRC flag data is 5 bytes: here the "update" flag, one byte of 0).
  auto body4 = id3v2_frame(4, "TIT2", text_body(0, "Four Ext"));
  std::vector<uint8_t> v4 = {0, 0, 0, 7, 1, 0x40, 0};
  v4.insert(v4.end(), body4.begin(), body4.end());
  r = read_file("ext4.mp3", with_audio(id3v2_tag(4, v4, 0x40)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Four Ext");
  // The update flag with a non-zero data byte is refused.
  v4[6] = 1;
  r = read_file("ext4bad.mp3", with_audio(id3v2_tag(4, v4, 0x40)));
  EXPECT_EQ(r.result, ID3_ERR_V24_EXTENDED);
}

// A frame of size 0 holds no encoding byte: the frames after it are read
// in step.
TEST_F(Id3, FramesAfterAnEmptyFrameAreRead) {
  std::vector<uint8_t> frames = {'T', 'X', 'X', 'X', 0, 0, 0, 0, 0, 0};
  for (auto& f : {id3v2_frame(3, "TIT2", text_body(0, "Title")), id3v2_frame(3, "TPE1", text_body(0, "Artist"))})
    frames.insert(frames.end(), f.begin(), f.end());
  read_t r = read_file("empty_frame.mp3", with_audio(id3v2_tag(3, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Title");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "Artist");
}

// An extended header larger than the whole tag is refused with its code
// rather than lowering the tag size below 0.
TEST_F(Id3, ExtendedHeadersLargerThanTheTagAreRefused) {
  // v2.3: size 10 (allowed) in a tag of 8 bytes.
  std::vector<uint8_t> v3 = {0, 0, 0, 10, 0, 0, 0, 0};
  read_t r = read_file("ext3big.mp3", with_audio(id3v2_tag(3, v3, 0x40)));
  EXPECT_EQ(r.result, ID3_ERR_V23_EXTENDED);
  // v2.4: a syncsafe size of 100 in a tag of 8 bytes, and a size of 4.
  std::vector<uint8_t> v4 = {0, 0, 0, 100, 1, 0, 0, 0};
  r = read_file("ext4big.mp3", with_audio(id3v2_tag(4, v4, 0x40)));
  EXPECT_EQ(r.result, ID3_ERR_V24_EXTENDED);
  v4[3] = 4;
  r = read_file("ext4small.mp3", with_audio(id3v2_tag(4, v4, 0x40)));
  EXPECT_EQ(r.result, ID3_ERR_V24_EXTENDED);
}

TEST_F(Id3, OversizedFrameEndsTheWalk) {
  std::vector<uint8_t> frames = id3v2_frame(3, "TIT2", text_body(0, "Kept"));
  std::vector<uint8_t> huge = {'T', 'P', 'E', '1', 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 'x'};
  frames.insert(frames.end(), huge.begin(), huge.end());
  read_t r = read_file("huge.mp3", with_audio(id3v2_tag(3, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Kept");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "Unknown");
}

TEST_F(Id3, RealFilesAgreeWithExiftool) {
  for (const char* name : {"cbr128_info_tags.mp3", "ffmpeg_v24_jpeg.mp3", "ffmpeg_v23_png.mp3", "vbr_xing.mp3"}) {
    auto ex = mt::exif(name);
    mt::opened_t f(mt::dev_path(name), 64);
    ASSERT_TRUE(f.ok()) << name;
    id3_tag_t tag;
    EXPECT_GE(id3_read_slot(f.mo.handle, &tag), 0) << name;
    auto want = [&](const char* key) { return ex[key].empty() ? std::string("Unknown") : ex[key]; };
    EXPECT_EQ(mt::utf8(tag.title, 31), want("Title")) << name;
    EXPECT_EQ(mt::utf8(tag.artist, 31), want("Artist")) << name;
    EXPECT_EQ(mt::utf8(tag.album, 31), want("Album")) << name;
    // Their track frames are all in Unicode encodings, which give no number.
    EXPECT_EQ(tag.track, 0) << name;
    // Their pictures are found whatever the encoding of the description.
    bool jpeg = ex["PictureMIMEType"] == "image/jpeg";
    if (jpeg) {
      auto bytes = mt::read_fixture(name);
      ASSERT_GT(tag.picture_length, 4u) << name;
      ASSERT_LE(tag.picture_offset + tag.picture_length, bytes.size());
      EXPECT_EQ(bytes[tag.picture_offset], 0xFF);
      EXPECT_EQ(bytes[tag.picture_offset + 1], 0xD8);
      EXPECT_EQ(bytes[tag.picture_offset + tag.picture_length - 2], 0xFF);
      EXPECT_EQ(bytes[tag.picture_offset + tag.picture_length - 1], 0xD9);
    } else {
      EXPECT_EQ(tag.picture_length, 0u) << name;
    }
  }
}

TEST_F(Id3, PaddingCountsByteForByte) {
  // Zeros count one byte each; a frame after a long run is still read, and a
  // tag of nothing but padding ends at its size.
  std::vector<uint8_t> frames = id3v2_frame(3, "TIT2", text_body(0, "Before"));
  frames.insert(frames.end(), 1500, 0);
  auto artist = id3v2_frame(3, "TPE1", text_body(0, "After"));
  frames.insert(frames.end(), artist.begin(), artist.end());
  read_t r = read_file("pad.mp3", with_audio(id3v2_tag(3, frames)));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(mt::utf8(r.tag.title, 31), "Before");
  EXPECT_EQ(mt::utf8(r.tag.artist, 31), "After");
  // Padding up to the tag's end, then the zeros of the audio: the walk stops at the tag size.
  std::vector<uint8_t> only(900, 0);
  auto tag = id3v2_tag(4, only);
  tag.insert(tag.end(), 3000, 0);
  r = read_file("padonly.mp3", tag);
  EXPECT_EQ(r.result, 1);
  // Every padding byte reads a whole frame header: padding that ends fewer
  // than a header's bytes before the end of the file is a failed read.
  std::vector<uint8_t> padded = id3v2_frame(3, "TIT2", text_body(0, "Alone"));
  padded.insert(padded.end(), 20, 0);
  r = read_file("padend.mp3", id3v2_tag(3, padded));
  EXPECT_EQ(r.result, ID3_ERR_READ);
}

TEST(MediaCharset, EveryCodePageOfTheSettingConverts) {
  struct row_t {
    int cp;
    std::string bytes;
    std::vector<uint16_t> want;
  };
  const row_t rows[] = {
      {0, "\xC7\xD1", {0xD55C}},                 // CP949
      {1, "\x82\xA0", {0x3042}},                 // CP932 hiragana a
      {2, "\xD6\xD0", {0x4E2D}},                 // CP936
      {3, "\xA4\xA4", {0x4E2D}},                 // CP950
      {4, "\xE9", {0x00E9}},                     // CP1252
      {5, "\xCF", {0x041F}},                     // CP1251
      {6, "\xE0", {0x05D0}},                     // CP1255
      {7, "\xC7", {0x0627}},                     // CP1256
      {8, "\xC3\xA9", {0x00E9}},                 // UTF-8
      {9, std::string("\xE9\x00", 2), {0x00E9}},  // UTF-16LE
      {10, std::string("\x00\xE9", 2), {0x00E9}},
      {11, std::string("\xE9\x00\x00\x00", 4), {0x00E9}},
      {12, std::string("\x00\x00\x00\xE9", 4), {0x00E9}},
  };
  for (const row_t& r : rows) {
    const char* name = media_code_page_name(r.cp);
    ASSERT_NE(name, nullptr) << r.cp;
    uint16_t field[31];
    ASSERT_EQ(media_to_ucs2(r.bytes.data(), r.bytes.size(), name, field, 31), r.want.size()) << name;
    for (size_t i = 0; i < r.want.size(); ++i) EXPECT_EQ(field[i], r.want[i]) << name;
  }
  EXPECT_EQ(media_code_page_name(13), nullptr);
  EXPECT_EQ(media_code_page_name(-1), nullptr);
  // Output is cut at 30 units; the 31st stays 0.
  uint16_t field[31];
  std::string long_text(100, 'x');
  EXPECT_EQ(media_to_ucs2(long_text.data(), long_text.size(), "UTF-8", field, 31), 30u);
  EXPECT_EQ(field[30], 0);
  // Five bytes that are not UTF-8: each of five attempts replaces one of them and
  // the byte after it by '?'; the fifth still fails and leaves what came before.
  std::string bad = "a\xFF" "b\xFF" "c\xFF" "d\xFF" "e\xFF" "f";
  EXPECT_EQ(media_to_ucs2(bad.data(), bad.size(), "UTF-8", field, 31), 9u);
  EXPECT_EQ(field[8], '?');
}
