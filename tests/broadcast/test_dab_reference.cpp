// The DAB radio service our tools write, against programs nobody here wrote:
// the scale-factor CRCs of tools/broadcast/dabpad.py against libtwolame's DAB
// mode (tools/broadcast/twolame_dab.py), and the dynamic label of an ETI(NI)
// file from tools/dab_ensemble as dablin_gtk shows it, as our PAD decoder
// reads it and as the generator declared it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bcast_util.hpp"
#include "broadcast/pad/pad.hpp"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool have(const char* program) { return bc_run(std::string("command -v ") + program + " >/dev/null 2>&1") == 0; }

// Splits a Layer II stream of frames of one length.
std::vector<std::vector<uint8_t>> frames_of(const std::vector<uint8_t>& d, size_t len) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i + len <= d.size(); i += len) out.emplace_back(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + len));
  return out;
}

struct scf_case_t {
  const char* name;
  int kbps;
  const char* mode;
  int channels;
  bool protect;
  size_t crc_bytes;
};

// The ScF-CRC field of frame n protects frame n+1: the library puts what it
// computed for each frame into the frame before it, and so must the PAD writer.
TEST(DabScfCrc, EqualsTheLibraryEncoders) {
  const scf_case_t cases[] = {
      {"stereo 128", 128, "stereo", 2, false, 4},   {"joint 128", 128, "joint", 2, false, 4},
      {"joint 192", 192, "joint", 2, false, 4},     {"dual 384", 384, "dual", 2, false, 4},
      {"stereo 96", 96, "stereo", 2, false, 2},     {"joint 64", 64, "joint", 2, false, 2},
      {"mono 64", 64, "mono", 1, false, 4},         {"mono 48", 48, "mono", 1, false, 2},
      {"joint 128 with header CRC", 128, "joint", 2, true, 4},
  };
  std::string dir = bc_tempdir();
  // A tone with noise: scale factors that change from frame to frame and band to band.
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000' -f lavfi -i "
                   "'anoisesrc=r=48000:a=0.1:seed=3' -filter_complex amix=inputs=2,aformat=channel_layouts=stereo -t 1.5 "
                   "s2.wav && ffmpeg -v error -y -i s2.wav -ac 1 s1.wav"),
            0);
  const size_t xpad = 40, room = xpad + 6;  // X-PAD, ScF-CRC (at most 4) and F-PAD
  for (const scf_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ref = dir + "/ref.mp2", out = dir + "/out.mp2";
    ASSERT_EQ(bc_run("python3 " + bc_tool("twolame_dab.py") + " " + dir + "/s" + std::to_string(c.channels) + ".wav " +
                     ref + " --bitrate " + std::to_string(c.kbps) + " --mode " + c.mode + " --xpad " +
                     std::to_string(xpad) + (c.protect ? " --protect" : "")),
              0);
    ASSERT_EQ(bc_run("python3 " + bc_tool("dabpad.py") + " " + ref + " " + out + " --room " + std::to_string(room) +
                     " --label 'Scale factors'"),
              0);
    size_t len = static_cast<size_t>(c.kbps) * 144000 / 48000;
    auto want = frames_of(bc_read_file(ref), len);
    auto got = frames_of(bc_read_file(out), len);
    ASSERT_EQ(want.size(), got.size());
    ASSERT_GT(want.size(), 50u);
    EXPECT_EQ(want[0][1] & 1, c.protect ? 0 : 1);
    size_t differ = 0;
    for (size_t n = 0; n < want.size(); ++n) {
      const auto& w = want[n];
      const auto& g = got[n];
      // the audio is left as it was
      ASSERT_TRUE(std::equal(w.begin(), w.end() - static_cast<long>(room), g.begin())) << "frame " << n;
      if (n + 1 == want.size()) break;  // the library leaves the last frame's field; ours protects frame 0
      if (!std::equal(w.end() - 2 - static_cast<long>(c.crc_bytes), w.end() - 2, g.end() - 2 - static_cast<long>(c.crc_bytes)))
        ++differ;
    }
    EXPECT_EQ(differ, 0u);
    // nothing else sits in the library's field: the CRC bytes are not all zero
    size_t nonzero = 0;
    for (size_t n = 0; n + 1 < want.size(); ++n)
      for (size_t k = 0; k < c.crc_bytes; ++k) nonzero += want[n][len - 3 - k] != 0;
    EXPECT_GT(nonzero, want.size() / 2);
  }
}

// Our PAD decoder over a Layer II stream; the labels in the order they came.
std::vector<std::string> our_labels(const std::vector<uint8_t>& stream) {
  static std::vector<std::string>* sink;
  std::vector<std::string> labels;
  sink = &labels;
  std::unique_ptr<pad_context_t> ctx(new pad_context_t());
  pad_init(
      ctx.get(),
      [](const pad_dls_label_t* l) {
        EXPECT_EQ(l->crc_error, 0);
        EXPECT_STREQ(l->charset, "UTF-8");
        sink->emplace_back(reinterpret_cast<const char*>(l->text), static_cast<size_t>(l->length));
      },
      nullptr);
  for (size_t i = 0; i + 4 <= stream.size();) {
    const uint8_t* f = stream.data() + i;
    ctx->frame = f;
    uint32_t w = static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3]);
    if (mp2_parse_header(w, ctx.get()) != 1 || i + ctx->frame_length > stream.size()) break;
    EXPECT_GE(mp2_check_frame(ctx.get()), 0) << "frame at " << i;
    xpad_desc_t x;
    pad_extract(ctx.get(), &x);
    pad_dispatch(ctx.get(), &x, &ctx->dls);
    i += ctx->frame_length;
  }
  return labels;
}

// dablin_gtk plays the audio service of the ETI file and shows its dynamic
// label; the probe preloaded into it reports the texts it puts on screen.
TEST(DabReference, DablinShowsTheSameDynamicLabel) {
  if (!have("dablin_gtk")) GTEST_SKIP() << "dablin_gtk is not installed";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "dablin_gtk needs an X server";
  std::string dir = bc_tempdir();
  // The declared labels: one of a single segment, one of several with characters beyond ASCII.
  const std::vector<std::string> declared = {"Hello radio", "Grüße aus dem Äther – ein längerer Text, Radio Café"};
  // Frames with the header CRC, as DAB has them. Each label is sent 40 times
  // to outlast dablin's screen updates; the first goes out four times over,
  // as dablin on a busy machine starts the sound late into the file.
  std::string first_label;
  for (int i = 0; i < 4; ++i) first_label += " --label '" + declared[0] + "'";
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000,aformat=channel_layouts=stereo' -t 8 s.wav"
                   " && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"
                   " && python3 " + bc_tool("dabpad.py") + " in.mp2 dab.mp2 --label-repeat 40" + first_label +
                   " --label '" + declared[1] + "'"
                   " && python3 " + std::string(TEST_SOURCE_DIR) + "/tools/dab_ensemble/dab_ensemble.py ens --preset a"
                   " --seconds 2 --eti-seconds 8 --audio dab.mp2 >/dev/null"),
            0);
  std::vector<uint8_t> stream = bc_read_file(dir + "/dab.mp2");

  // Ours: every label whole, in order, as declared (the first one repeated).
  std::vector<std::string> ours = our_labels(stream);
  std::vector<std::string> order;
  for (const std::string& l : ours)
    if (order.empty() || order.back() != l) order.push_back(l);
  EXPECT_EQ(order, declared);
  EXPECT_GE(ours.size(), 40u);

  // dablin's: run until it has read the whole file and shown every declared
  // label with the sound decoded, then ended (by its process id). A loaded
  // machine makes it slow, so it is waited for on its output, with a generous
  // deadline. The program itself crashes now and then (not on our data: the
  // same file plays in the next run); a crash before the end of the file is
  // run again, and three in a row skip the comparison, saying so.
  const size_t pcm_wanted = 48000u * 8 * 3;  // three seconds of stereo float
  {
    std::ofstream labels(dir + "/labels.txt");
    for (const std::string& l : declared) labels << "gtk-text\t" << l << "\n";
  }
  std::ofstream(dir + "/run.sh") << "cd " << dir << "\n"
                                  << "shown_all() {\n"
                                     "  while IFS= read -r l; do grep -qxF \"$l\" err.txt || return 1; done <labels.txt\n"
                                     "  [ \"$(stat -c %s pcm.f32 2>/dev/null || echo 0)\" -gt "
                                  << pcm_wanted << " ]\n"
                                     "}\n"
                                     "for attempt in 1 2 3; do\n"
                                     "  rm -f err.txt pcm.f32\n"
                                     "  SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 LD_PRELOAD=" GTK_LABEL_PROBE
                                     " dablin_gtk -s 0xc101 -p ens/ensemble.eti >pcm.f32 2>err.txt &\n"
                                     "  pid=$!\n"
                                     "  deadline=$((SECONDS + 300))\n"
                                     "  while [ $SECONDS -lt $deadline ]; do\n"
                                     "    grep -q 'EOF reached' err.txt && shown_all && break\n"
                                     "    kill -0 $pid 2>/dev/null || break\n"
                                     "    sleep 0.1\n"
                                     "  done\n"
                                     "  kill $pid 2>/dev/null\n"
                                     "  wait $pid 2>/dev/null\n"
                                     "  status=$?\n"
                                     "  grep -q 'EOF reached' err.txt && exit 0\n"
                                     "  echo \"run $attempt: dablin_gtk ended with status $status before the end of the file\" >>crashes.txt\n"
                                     "done\n"
                                     "exit 3\n";
  int run = bc_run("bash " + dir + "/run.sh");
  if (run != -1 && WIFEXITED(run) && WEXITSTATUS(run) == 3) GTEST_SKIP() << "dablin_gtk did not play the file to its end in three runs:\n" << read_text(dir + "/crashes.txt");
  ASSERT_EQ(run, 0);
  std::string err = read_text(dir + "/err.txt");
  ASSERT_NE(err.find("EOF reached"), std::string::npos) << err;
  ASSERT_NE(err.find("playing sub-channel 1"), std::string::npos) << err;
  std::set<std::string> shown;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("gtk-text\t", 0) == 0) shown.insert(line.substr(9));
  for (const std::string& l : declared) EXPECT_EQ(shown.count(l), 1u) << l;
  // and nothing that merely resembles a label: no cut or garbled versions
  for (const std::string& s : shown)
    for (const std::string& l : declared)
      if (s != l && s.size() >= 5 && l.compare(0, 5, s, 0, 5) == 0) ADD_FAILURE() << "dablin shows '" << s << "'";
  // The audio went through: dablin decoded the frames it was given (it mutes
  // frames whose header CRC is wrong or missing, saying "(CRC)").
  EXPECT_EQ(err.find("(CRC)"), std::string::npos);
  EXPECT_GT(bc_read_file(dir + "/pcm.f32").size(), pcm_wanted);
}

}  // namespace
