// FIC decoding: FIB and FIG cases, the CRC mask of a read, and whole ensembles
// from the generator against its declaration and against dablin.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "broadcast/driver/fic_api.hpp"
#include "broadcast/driver/pn3030.hpp"
#include "tools/fuzz_broadcast/fic_fuzz_body.hpp"
#include "tuner_fixture.hpp"

using namespace tuner_test;

namespace {

struct fic_state_t {
  fic_ensemble_t ens{};
  fic_service_t svc[FIC_MAX_SERVICES]{};
};

// A FIB of the given FIGs, end marker and zero padding.
std::vector<uint8_t> fib(std::initializer_list<std::vector<uint8_t>> figs) {
  std::vector<uint8_t> f;
  for (auto& g : figs) f.insert(f.end(), g.begin(), g.end());
  if (f.size() < 30) f.push_back(0xFF);
  f.resize(30, 0);
  return f;
}
std::vector<uint8_t> fig0_2(uint16_t sid, std::vector<uint8_t> comps) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(0x00 | (4 + comps.size())), 0x02, static_cast<uint8_t>(sid >> 8),
                            static_cast<uint8_t>(sid), static_cast<uint8_t>(comps.size() / 2)};
  f.insert(f.end(), comps.begin(), comps.end());
  return f;
}
std::vector<uint8_t> fig1_1(uint16_t sid, const char* label, uint8_t charset = 0) {
  std::vector<uint8_t> f = {0x35, static_cast<uint8_t>(charset << 4 | 1), static_cast<uint8_t>(sid >> 8),
                            static_cast<uint8_t>(sid)};
  for (int i = 0; i < 16; ++i) f.push_back(static_cast<uint8_t>(label[i]));
  f.push_back(0xFF);
  f.push_back(0x00);
  return f;
}

// A FIG shorter than what it must hold (a label without its 16 bytes and
// flags, a time without its last bytes) is passed over, never read beyond
// its given length (each buffer here ends where its FIG does).
TEST(FibDecoding, ShortFigsAreNotReadPastTheirEnd) {
  fic_ensemble_t ens{};
  fic_service_t svc[FIC_MAX_SERVICES]{};
  // FIG 1/0 (ensemble label): charset 0, extension 0, id 0x1234, then 6 of
  // the 16 label bytes.
  std::vector<uint8_t> label = {0x20 | 9, 0x00, 0x12, 0x34, 'S', 'h', 'o', 'r', 't', ' '};
  const int label_len = static_cast<int>(label.size()) - 1;
  std::unique_ptr<uint8_t[]> l(new uint8_t[label.size()]);
  std::memcpy(l.get(), label.data(), label.size());
  EXPECT_EQ(FIG1_DEC(l.get(), label_len, &ens, svc), 0);
  EXPECT_EQ(ens.label[0], 0);
  // FIG 0/10 (date and time) with two of its four bytes.
  std::vector<uint8_t> time = {0x00 | 3, 0x0A, 0x4A, 0x8B};
  std::unique_ptr<uint8_t[]> t(new uint8_t[time.size()]);
  std::memcpy(t.get(), time.data(), time.size());
  EXPECT_EQ(MCI_SI_DEC(t.get(), static_cast<int>(time.size()) - 1, &ens, svc), 0);
  EXPECT_EQ(ens.hour, 0);
  EXPECT_EQ(ens.minute, 0);
}

TEST(FibDecoding, EnsembleIdTimeAndEndMarker) {
  fic_state_t s;
  auto f = fib({{0x05, 0x00, 0xC1, 0xA1, 0x00, 0x00}});
  EXPECT_EQ(FIB_DEC(f.data(), &s.ens, s.svc), 0);
  EXPECT_EQ(s.ens.eid, 0xC1A1);
  testing::internal::CaptureStdout();
  auto t = fib({{0x05, 0x0A, 0x00, 0x00, 0x03, 0x5E}});
  FIB_DEC(t.data(), &s.ens, s.svc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GMT hour=13 min=30\r\n");
  EXPECT_EQ(s.ens.hour, 13);
  EXPECT_EQ(s.ens.minute, 30);
  std::vector<uint8_t> end(30, 0);
  end[0] = 0xFF;
  EXPECT_EQ(FIB_DEC(end.data(), &s.ens, s.svc), 0xFF);
}

TEST(FibDecoding, ServicesFirstSignallingWinsAndLabels) {
  fic_state_t s;
  // A label before its service is lost; taken when it comes again.
  auto early = fib({fig1_1(0xC101, "Early Label     ")});
  FIB_DEC(early.data(), &s.ens, s.svc);
  EXPECT_EQ(s.ens.count, 0u);
  auto svc = fib({fig0_2(0xC101, {0x00, 0x04, 0x41, 0x08})});  // audio subch 1, data DSCTy 1 subch 2
  FIB_DEC(svc.data(), &s.ens, s.svc);
  ASSERT_EQ(s.ens.count, 1u);
  EXPECT_EQ(s.svc[0].key, 0xC101u);
  EXPECT_EQ(s.svc[0].country, 0xC);
  EXPECT_EQ(s.svc[0].ref, 0x101u);
  ASSERT_EQ(s.svc[0].ncomp, 2);
  EXPECT_EQ(s.svc[0].comp[0].tmid, 0);
  EXPECT_EQ(s.svc[0].comp[0].subch, 1);
  EXPECT_EQ(s.svc[0].comp[1].tmid, 1);
  EXPECT_EQ(s.svc[0].comp[1].dscty, 1);
  EXPECT_EQ(s.svc[0].comp[1].subch, 2);
  auto again = fib({fig0_2(0xC101, {0x00, 0x0C})});
  FIB_DEC(again.data(), &s.ens, s.svc);
  EXPECT_EQ(s.ens.count, 1u);
  EXPECT_EQ(s.svc[0].ncomp, 2);
  EXPECT_EQ(s.svc[0].comp[0].subch, 1);
  FIB_DEC(early.data(), &s.ens, s.svc);
  EXPECT_EQ(s.svc[0].label_ok, 1);
  EXPECT_EQ(fic_label_padded(s.svc[0].charset, s.svc[0].label), "Early Label     ");
}

TEST(FibDecoding, PacketComponentTakesFig03) {
  fic_state_t s;
  // Data service 0xE0C10003, one packet component SCId 1.
  std::vector<uint8_t> f02 = {0x08, 0x22, 0xE0, 0xC1, 0x00, 0x03, 0x01, 0xC0, 0x06};
  std::vector<uint8_t> f03 = {0x06, 0x03, 0x00, 0x10, 0x3C, 0x0C, 0x05};
  auto f = fib({f02, f03});
  FIB_DEC(f.data(), &s.ens, s.svc);
  ASSERT_EQ(s.ens.count, 1u);
  EXPECT_EQ(s.svc[0].pd, 1);
  EXPECT_EQ(s.svc[0].key, 0xE0C10003u);
  EXPECT_EQ(s.svc[0].ecc, 0xE0);
  EXPECT_EQ(s.svc[0].comp[0].tmid, 3);
  EXPECT_EQ(s.svc[0].comp[0].scid, 1);
  EXPECT_EQ(s.svc[0].comp[0].subch, 3);
  EXPECT_EQ(s.svc[0].comp[0].packet_addr, 5);
}

TEST(FibDecoding, BadLengthsEndTheFibOrTheFig) {
  struct {
    const char* what;
    std::vector<uint8_t> fib;
    uint32_t services;
  } cases[] = {
      // A FIG whose length runs past the FIB ends it: the service after it is not read.
      {"overlong FIG", {0x1F, 0x02, 0xC1, 0x01, 0x01, 0x00, 0x04}, 0},
      // An entry cut by its FIG's length is not parsed.
      {"cut entry", {0x05, 0x02, 0xC1, 0x01, 0x02, 0x00, 0x04, 0x00, 0x08}, 0},
      // More than 5 components end the FIG.
      {"six components", {0x11, 0x02, 0xC1, 0x01, 0x06, 0, 4, 0, 8, 0, 12, 0, 16, 0, 20, 0, 24}, 0},
      // A type 0 FIG without its field byte is passed over; the service after it counts.
      {"empty FIG 0", {0x00, 0x04, 0x02, 0xC1, 0x01, 0x00}, 1},
  };
  for (auto& c : cases) {
    fic_state_t s;
    std::vector<uint8_t> f = c.fib;
    f.resize(30, 0xFF);
    testing::internal::CaptureStdout();
    FIB_DEC(f.data(), &s.ens, s.svc);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.ens.count, c.services) << c.what;
  }
}

TEST(FibDecoding, ElevenServicesKeepTheFirstTen) {
  fic_state_t s;
  for (int i = 0; i < 11; ++i) {
    auto f = fib({fig0_2(static_cast<uint16_t>(0xC100 + i), {0x00, static_cast<uint8_t>(i << 2)})});
    FIB_DEC(f.data(), &s.ens, s.svc);
  }
  EXPECT_EQ(s.ens.count, 10u);
  EXPECT_EQ(s.ens.too_many, 1);
  EXPECT_EQ(s.svc[9].key, 0xC109u);
}

TEST(FicLabels, CharacterSets) {
  const uint8_t ebu[16] = {'R', 'a', 'd', 'i', 'o', ' ', 'C', 'a', 'f', 0x82, ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(fic_label_utf8(0, ebu), "Radio Caf\xC3\xA9      ");
  EXPECT_EQ(fic_label_padded(0, ebu), "Radio Caf\xC3\xA9      ");
  // UCS-2 big-endian: "Welt" then a Euro sign and NUL.
  const uint8_t ucs2[16] = {0, 'W', 0, 'e', 0, 'l', 0, 't', 0x20, 0xAC, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(fic_label_utf8(6, ucs2), "Welt\xE2\x82\xAC");
  EXPECT_EQ(fic_label_padded(6, ucs2), "Welt\xE2\x82\xAC           ");
  // UTF-8 cut inside a character.
  const uint8_t utf8[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 0xC3, 0xA9};
  EXPECT_EQ(fic_label_utf8(15, utf8), "ABCDEFGHIJKLMN\xC3\xA9");
  const uint8_t cut[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0xC3};
  EXPECT_EQ(fic_label_utf8(15, cut), "ABCDEFGHIJKLMNO?");
}

class FicTest : public TunerTest {};

// Random inputs and mutations of a generated FIC, with their CRCs made valid
// or left broken, through the fuzz target's body (the sanitizers watch).
TEST_F(FicTest, RandomAndMutatedFibs) {
  auto fic = read_bytes(dir("a") / "fic.bin");
  ASSERT_EQ(fic.size(), 384u);
  std::mt19937 rng(1234);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> in;
    if (i % 4 == 0) {
      in.resize(rng() % 400);
      for (auto& b : in) b = static_cast<uint8_t>(rng());
    } else {
      in = fic;
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips; ++k) in[rng() % in.size()] = static_cast<uint8_t>(rng());
    }
    if (i % 2 == 0) {
      for (size_t f = 0; f + 32 <= in.size(); f += 32) {
        uint16_t crc = fuzz_fic::fib_crc(in.data() + f, 30);
        in[f + 30] = static_cast<uint8_t>(crc >> 8);
        in[f + 31] = static_cast<uint8_t>(crc);
      }
    }
    fuzz_fic::run(in.data(), in.size());
  }
  testing::internal::GetCapturedStdout();
  // The unmutated FIC decodes to the ensemble.
  fuzz_fic::run(fic.data(), fic.size());
}

TEST_F(FicTest, CrcMaskDropsBadFibs) {
  ASSERT_EQ(drv_dmb_tune(181280, 0), 0);
  auto fic = read_bytes(dir("a") / "fic.bin");
  ASSERT_EQ(fic.size() % 384, 0u);
  plat_kvusb_set_fic_error_mask(0x0005, 1000);
  uint8_t buf[FIC_BUFFER_BYTES];
  int count = -1;
  EXPECT_EQ(FIC_READ(buf, 0, &count), 1);
  EXPECT_EQ(count, 10);
  // The frame delivered is the latest complete one; with a single-frame cycle it is frame 0.
  ASSERT_EQ(fic.size(), 384u);
  EXPECT_EQ(0, std::memcmp(buf, fic.data() + 1 * 32, 30));
  EXPECT_EQ(0, std::memcmp(buf + 30, fic.data() + 3 * 32, 30));
  EXPECT_EQ(0, std::memcmp(buf + 9 * 30, fic.data() + 11 * 32, 30));
  plat_kvusb_set_fic_error_mask(0, 0);
  EXPECT_EQ(FIC_READ(buf, 0, &count), 0);
  EXPECT_EQ(count, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0, std::memcmp(buf + i * 30, fic.data() + i * 32, 30)) << i;
}

// Errors scripted in ensemble.txt: all FIBs of the first two frames after lock fail.
TEST_F(FicTest, ScriptedCrcErrors) {
  device_with("a", "fic_error 0 0x0FFF\nfic_error 1 0x0FFF\n");
  ASSERT_EQ(drv_dmb_tune(181280, 0), 0);
  uint8_t buf[FIC_BUFFER_BYTES];
  int count = -1;
  EXPECT_EQ(FIC_READ(buf, 0, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FIC_READ(buf, 0, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FIC_READ(buf, 0, &count), 0);
  EXPECT_EQ(count, 12);
}

TEST_F(FicTest, AllFibsBadDecodesNothing) {
  ASSERT_EQ(drv_dmb_tune(181280, 0), 0);
  plat_kvusb_set_fic_error_mask(0x0FFF, 1000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_start_fic(collect), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(found().empty());
}

// The services, components and labels that services.json declares, in the
// order of the driver's report (last service first).
std::vector<found_t> declared(const std::filesystem::path& d) {
  std::string py =
      "import json,sys\n"
      "e=json.load(open(sys.argv[1]))\n"
      "for s in reversed(e['services'][:10]):\n"
      "  for c in s['components']:\n"
      "    t=c['tmid']\n"
      "    print(c.get('subch',0), t, c.get('ascty',0) if t==0 else 0, c.get('dscty',0) if t in (1,2) else 0,"
      " c.get('packet_addr',0) if t==3 else 0, s['label'])\n";
  std::string out = run("python3 -c \"" + py + "\" '" + (d / "services.json").string() + "'");
  std::vector<found_t> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    found_t f;
    ls >> f.subch >> f.tmid >> f.ascty >> f.dscty >> f.addr;
    std::getline(ls, f.label);
    f.label.erase(0, 1);
    v.push_back(f);
  }
  return v;
}

size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST_F(FicTest, EnsemblesGiveTheDeclaredServices) {
  struct { const char* name; int khz; } ensembles[] = {{"a", 181280}, {"b", 205280}};
  for (auto& e : ensembles) {
    found().clear();
    ASSERT_EQ(drv_dmb_tune(e.khz, 0), 0) << e.name;
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_dmb_start_fic(collect), 0) << e.name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("### FIC_INIT ###\r\n"), std::string::npos);
    EXPECT_NE(out.find("### SETUP_INTERRUPT ###\r\n"), std::string::npos);
    EXPECT_NE(out.find("### number of service = 3 ###\r\n"), std::string::npos);
    auto want = declared(dir(e.name));
    ASSERT_EQ(found().size(), want.size()) << e.name;
    for (size_t i = 0; i < want.size(); ++i) {
      const found_t& g = found()[i];
      const found_t& w = want[i];
      EXPECT_EQ(g.subch, w.subch) << e.name << i;
      EXPECT_EQ(g.tmid, w.tmid) << e.name << i;
      EXPECT_EQ(g.ascty, w.ascty) << e.name << i;
      EXPECT_EQ(g.dscty, w.dscty) << e.name << i;
      EXPECT_EQ(g.addr, w.addr) << e.name << i;
      // Blank-padded to 16 characters, UTF-8.
      EXPECT_EQ(utf8_chars(g.label), 16u) << g.label;
      std::string trimmed = g.label.substr(0, g.label.find_last_not_of(' ') + 1);
      EXPECT_EQ(trimmed, w.label) << e.name << i;
    }
  }
  // Ensemble b: the last service first, its two components in signalled order;
  // the TV service's label is UCS-2.
  ASSERT_EQ(found().size(), 4u);
  EXPECT_EQ(found()[0].label, "Traffic Info    ");
  EXPECT_EQ(found()[0].tmid, 0);
  EXPECT_EQ(found()[1].label, "Traffic Info    ");
  EXPECT_EQ(found()[1].tmid, 1);
  EXPECT_EQ(found()[1].dscty, 5);
  EXPECT_EQ(found()[2].label, "Welt TV         ");
}

// The first decoding counts reads whose every FIB came through: 15 of them
// decode the ensemble, 20 reads without 15 fail it, whatever the ensemble
// told before (the records stay as decoded so far).
TEST_F(FicTest, FirstDecodingNeedsFifteenErrorFreeReadsOfTwenty) {
  const struct {
    int first_bad, last_bad;  // delivered frames whose FIBs all fail
    int result;
  } cases[] = {{-1, -1, 0}, {15, 19, 0}, {4, 19, -1}, {0, 5, -1}, {3, 8, -1}, {0, 4, 0}};
  for (const auto& c : cases) {
    std::string errors;
    for (int f = c.first_bad; f >= 0 && f <= c.last_bad; ++f) errors += "fic_error " + std::to_string(f) + " 0x0FFF\n";
    device_with("a", errors);
    found().clear();
    ASSERT_EQ(drv_dmb_tune(181280, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_dmb_start_fic(collect), c.result) << "bad frames " << c.first_bad << ".." << c.last_bad;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("RF signal is Bad ?. FIC_FIRST_DEC failed.") != std::string::npos, c.result == -1) << out;
  }
}

TEST_F(FicTest, ElevenServicesFailTheFirstDecoding) {
  ASSERT_EQ(drv_dmb_tune(199280, 0), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(drv_dmb_start_fic(collect), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("RF signal is Bad ?. FIC_FIRST_DEC failed.\r"), std::string::npos);
  EXPECT_EQ(out.find("RF signal is Bad ?. FIC_FIRST_DEC failed.\r\n"), std::string::npos) << "no line end of its own";
  EXPECT_EQ(out.find("### number of service"), std::string::npos);
  EXPECT_TRUE(found().empty());
}

std::string strip_colours(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// "<lead><hex id><mid><text>'" anywhere in the line.
bool labelled(const std::string& line, const char* lead, const char* mid, unsigned* id, std::string* text) {
  size_t a = line.find(lead);
  if (a == std::string::npos) return false;
  size_t b = line.find(mid, a);
  if (b == std::string::npos) return false;
  *id = static_cast<unsigned>(std::stoul(line.substr(a + std::strlen(lead), b - a - std::strlen(lead)), nullptr, 16));
  size_t t = b + std::strlen(mid);
  size_t e = line.find('\'', t);
  if (e == std::string::npos) return false;
  *text = line.substr(t, e - t);
  return true;
}

// dablin reads the same FIBs from the ETI file: ensemble id and label, the
// programme services' labels.
TEST_F(FicTest, DablinReadsTheSameEnsemble) {
  if (run("command -v dablin").empty()) GTEST_SKIP() << "dablin is not installed";
  for (auto& e : std::vector<std::pair<std::string, int>>{{"a", 181280}, {"b", 205280}}) {
    std::string out = strip_colours(
        run("timeout 20 dablin -p '" + (dir(e.first) / "ensemble.eti").string() + "' 2>&1 >/dev/null"));
    std::map<unsigned, std::string> labels;
    unsigned eid = 0;
    std::string ens_label;
    bool have_ensemble = false;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      unsigned id = 0;
      std::string text;
      if (labelled(line, "SId 0x", ": programme service label '", &id, &text)) labels[id] = text;
      if (labelled(line, "EId 0x", ": ensemble label '", &eid, &ens_label)) have_ensemble = true;
    }
    ASSERT_TRUE(have_ensemble) << out;

    ASSERT_EQ(drv_dmb_tune(e.second, 0), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(drv_dmb_start_fic(collect), 0);
    testing::internal::GetCapturedStdout();
    const fic_ensemble_t* ens = drv_dmb_ensemble();
    const fic_service_t* svc = drv_dmb_services();
    EXPECT_EQ(ens->eid, eid);
    std::string ours = fic_label_utf8(ens->label_charset, reinterpret_cast<const uint8_t*>(ens->label));
    EXPECT_EQ(ours.substr(0, ours.find_last_not_of(' ') + 1), ens_label);
    size_t compared = 0;
    for (uint32_t i = 0; i < ens->count; ++i) {
      // dablin lists programme services; it leaves UCS-2 labels empty.
      if (svc[i].pd || svc[i].charset == FIC_CHARSET_UCS2) {
        labels.erase(svc[i].key);
        continue;
      }
      auto l = labels.find(svc[i].key);
      ASSERT_NE(l, labels.end()) << std::hex << svc[i].key;
      std::string mine = fic_label_utf8(svc[i].charset, svc[i].label);
      EXPECT_EQ(mine.substr(0, mine.find_last_not_of(' ') + 1), l->second);
      ++compared;
    }
    EXPECT_EQ(compared, labels.size());
    EXPECT_GE(compared, 2u);
  }
}

}  // namespace

namespace {

TEST(FigOfferedParsers, SizesAndFields) {
  fig0_ext10_t t;
  const uint8_t time_long[6] = {0x00, 0x00, 0x0B, 0x5E, 0x5C, 0x10};
  EXPECT_EQ(FIG0_extension10(time_long, 6, &t), 6);
  EXPECT_EQ(t.hours, 13);
  EXPECT_EQ(t.minutes, 30);
  EXPECT_EQ(t.seconds, 23);
  EXPECT_EQ(t.ms, 16);
  EXPECT_EQ(FIG0_extension10(time_long, 5, &t), -1);
  fig0_ext5_t l;
  const uint8_t lang_short[2] = {0x41, 0x09};
  EXPECT_EQ(FIG0_extension5(lang_short, 2, &l), 2);
  EXPECT_EQ(l.msc_fic, 1);
  EXPECT_EQ(l.id, 1);
  EXPECT_EQ(l.language, 9);
  const uint8_t lang_long[3] = {0x81, 0x23, 0x08};
  EXPECT_EQ(FIG0_extension5(lang_long, 3, &l), 3);
  EXPECT_EQ(l.scid, 0x123);
  EXPECT_EQ(FIG0_extension5(lang_long, 2, &l), -1);
  fig0_ext6_t k;
  const uint8_t link[7] = {0x80, 0x05, 0x02, 0xC1, 0x01, 0xC1, 0x02};
  EXPECT_EQ(FIG0_extension6(link, 7, 0, &k), 7);
  EXPECT_EQ(k.count, 2);
  EXPECT_EQ(k.ids[1], 0xC102u);
  EXPECT_EQ(FIG0_extension6(link, 6, 0, &k), -1);
  int kind = 0, count = 0;
  uint16_t v[10];
  const uint8_t typed[7] = {0x32, 0x12, 0x34, 0x40, 0x00, 0x10, 0x80};
  EXPECT_EQ(FIG0_typed_list(typed, 7, &kind, &count, v), 7);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(v[0], 0x123);
  EXPECT_EQ(v[1], 0x11);
  const uint8_t too_many[1] = {0x06};
  EXPECT_EQ(FIG0_typed_list(too_many, 1, &kind, &count, v), -1);
  fig0_ext1_t s{};
  s.long_form = 1;
  s.size = 96;
  s.level = 2;
  EXPECT_EQ(fic_subch_bitrate(s), 128);
  s.option = 1;
  s.size = 108;
  s.level = 0;
  EXPECT_EQ(fic_subch_bitrate(s), 128);
  EXPECT_STREQ(fic_programme_type_name(29), "Documentary");
  EXPECT_STREQ(fic_programme_type_name(31), "None");
}

}  // namespace
