// A short, bounded fuzz run in every build: the libFuzzer bodies over the
// fixtures and deterministic mutations of them (flipped bytes, cuts, copies of
// header-like runs). No crash, no hang, no sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "media_test_util.hpp"
#include "tools/fuzz_media/fuzz_bodies.hpp"

namespace {

std::vector<uint8_t> mutate(const std::vector<uint8_t>& in, std::mt19937& rng) {
  std::vector<uint8_t> v = in;
  if (v.empty()) return v;
  int kind = static_cast<int>(rng() % 6);
  size_t at = rng() % v.size();
  switch (kind) {
    case 0:  // a few flipped bytes
      for (int i = 0; i < 8; ++i) v[rng() % v.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    case 1:  // cut
      v.resize(at);
      break;
    case 2:  // extreme values
      for (int i = 0; i < 4 && at + i < v.size(); ++i) v[at + i] = (rng() & 1) ? 0xFF : 0x00;
      break;
    case 3: {  // copy a run somewhere else
      size_t from = rng() % v.size(), n = std::min<size_t>(rng() % 64, v.size() - from);
      std::vector<uint8_t> run(v.begin() + from, v.begin() + from + n);
      v.insert(v.begin() + at, run.begin(), run.end());
      break;
    }
    case 4:  // random bytes
      for (int i = 0; i < 16 && at + i < v.size(); ++i) v[at + i] = static_cast<uint8_t>(rng());
      break;
    default:  // remove a run
      v.erase(v.begin() + at, v.begin() + std::min(v.size(), at + rng() % 200));
      break;
  }
  return v;
}

void replay(fuzz_media::target_t target, const std::vector<const char*>& seeds, int rounds) {
  std::string hdd = mt::device_root() + "/hdd";
  std::mt19937 rng(1234 + target);
  for (const char* seed : seeds) {
    auto bytes = mt::read_fixture(seed);
    // Only the start of long files: the parsers look at the start and the end.
    fuzz_media::run(target, hdd, bytes.data(), bytes.size());
    for (int i = 0; i < rounds; ++i) {
      auto m = mutate(bytes, rng);
      if (i % 2) m = mutate(m, rng);
      fuzz_media::run(target, hdd, m.data(), m.size());
    }
  }
  for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(10), size_t(128)}) {
    std::vector<uint8_t> small(n, 0xFF);
    fuzz_media::run(target, hdd, small.data(), small.size());
  }
}

}  // namespace

TEST(FuzzReplay, Id3) {
  replay(fuzz_media::TARGET_ID3, {"cbr128_info_tags.mp3", "ffmpeg_v24_jpeg.mp3", "ffmpeg_v23_png.mp3"}, 150);
}
TEST(FuzzReplay, MpegAudio) {
  replay(fuzz_media::TARGET_MPA, {"vbr_xing.mp3", "mpeg25_8k.mp3", "twolame_192.mp2", "riff_mp3.wav"}, 60);
}
TEST(FuzzReplay, Ogg) { replay(fuzz_media::TARGET_OGG, {"vorbis_q2.ogg", "lyrics_ogg.ogg"}, 100); }
TEST(FuzzReplay, LyricsBlock) {
  replay(fuzz_media::TARGET_LYRICS, {"lyrics_uslt.mp3", "lyrics_asf.wma", "lyrics_ogg.ogg"}, 100);
}
TEST(FuzzReplay, Avi) { replay(fuzz_media::TARGET_AVI, {"seed_xvid_mp3.avi", "seed_div3_pcm.avi"}, 150); }
TEST(FuzzReplay, Asf) { replay(fuzz_media::TARGET_ASF, {"seed_mp43_mp3.asf", "seed_wma.wma"}, 150); }
TEST(FuzzReplay, ProgramStream) {
  replay(fuzz_media::TARGET_PS, {"seed_mpeg1_mp2.mpg", "seed_mpeg2_lpcm.mpg"}, 60);
}
TEST(FuzzReplay, SubtitleFiles) {
  replay(fuzz_media::TARGET_SUBTITLE, {"seed_sub.smi", "seed_sub.srt", "seed_sub.sub"}, 150);
}
TEST(FuzzReplay, BitmapSubtitles) { replay(fuzz_media::TARGET_XSUB, {"seed_xsub.bin"}, 400); }

// The inputs that once crashed a target or made it slow, kept under
// fuzz_seeds/<target>/ (the fuzz runner starts from them too), each run once.
TEST(FuzzReplay, KeptInputs) {
  namespace fs = std::filesystem;
  static const char* const kDirs[fuzz_media::TARGET_COUNT] = {
      "fuzz_media_id3", "fuzz_media_mpa", "fuzz_media_ogg",      "fuzz_media_lyrics", "fuzz_media_avi",
      "fuzz_media_asf", "fuzz_media_ps",  "fuzz_media_subtitle", "fuzz_media_xsub"};
  std::string hdd = mt::device_root() + "/hdd";
  for (int t = 0; t < fuzz_media::TARGET_COUNT; ++t) {
    fs::path dir = fs::path(TEST_FIXTURES) / "fuzz_seeds" / kDirs[t];
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      SCOPED_TRACE(e.path().string());
      std::ifstream f(e.path(), std::ios::binary);
      std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      fuzz_media::run(static_cast<fuzz_media::target_t>(t), hdd, b.data(), b.size());
    }
  }
}
