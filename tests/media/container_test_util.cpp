#include "container_test_util.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cstdio>
#include <set>
#include <sstream>

#include "shell/startup/media_register.hpp"
#include "media/info/minfo.hpp"
#include "media/readers/readers.hpp"
#include "media_test_util.hpp"
#include "tools/lib/filedb_enter.hpp"

namespace ct {

std::string sh(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

bool first_setup() {
  minfo_register_all();
  static std::set<std::string> done;
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  return done.insert(suite ? suite->name() : "").second;
}

std::string host_path(const std::string& name) { return mt::device_root() + "/hdd/" + name; }

bool make(const std::string& name, const std::string& args) {
  // Made once per build: a cache keyed by the name and the arguments, shared by
  // the test processes (each case of a suite runs in a process of its own).
  std::string cache = std::string(TEST_BINARY_DIR) + "/media_cache";
  mkdir(cache.c_str(), 0755);
  char key[32];
  std::snprintf(key, sizeof key, "%016zx_", std::hash<std::string>{}(name + "\n" + args));
  std::string cached = cache + "/" + key + name;
  struct stat st;
  if (stat(cached.c_str(), &st) != 0) {
    std::string tmp = cached + ".tmp" + std::to_string(getpid());
    std::string ext = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
    std::string tmp_named = tmp + ext;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + tmp_named + "' 2>&1";
    std::string err = sh(cmd);
    if (stat(tmp_named.c_str(), &st) != 0 || st.st_size == 0) {  // a failed header leaves an empty file
      std::remove(tmp_named.c_str());
      std::fprintf(stderr, "ffmpeg failed: %s\n%s\n", cmd.c_str(), err.c_str());
      return false;
    }
    std::rename(tmp_named.c_str(), cached.c_str());
  }
  sh("cp '" + cached + "' '" + host_path(name) + "'");
  if (stat(host_path(name).c_str(), &st) != 0) return false;
  filedb_enter::path("/" + name, true);
  return true;
}

std::string probe_stream(const std::string& name, int stream, const std::string& key) {
  std::string out = sh("ffprobe -v error -select_streams " + std::to_string(stream) + " -show_entries stream=" + key +
                       " -of default=nw=1:nk=1 '" + host_path(name) + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string probe_format(const std::string& name, const std::string& key) {
  std::string out =
      sh("ffprobe -v error -show_entries format=" + key + " -of default=nw=1:nk=1 '" + host_path(name) + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<packet_t> probe_packets(const std::string& name, int stream) {
  std::vector<packet_t> out;
  std::string tb = probe_stream(name, stream, "time_base");
  int64_t num = 1, den = 1;
  std::sscanf(tb.c_str(), "%ld/%ld", &num, &den);
  std::string list = sh("ffprobe -v error -select_streams " + std::to_string(stream) +
                        " -show_entries packet=dts,size,flags -of csv=p=0 '" + host_path(name) + "'");
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    packet_t p;
    p.stream = stream;
    long long dts = 0;
    unsigned size = 0;
    char flags[16] = {};
    if (std::sscanf(line.c_str(), "%lld,%u,%15s", &dts, &size, flags) < 2) continue;
    p.ms = den ? dts * num * 1000 / den : 0;
    p.size = size;
    p.key = flags[0] == 'K';
    out.push_back(p);
  }
  std::string md5 = sh("ffmpeg -nostdin -v error -i '" + host_path(name) + "' -map 0:" + std::to_string(stream) +
                       " -c copy -f framemd5 - 2>/dev/null");
  std::istringstream m(md5);
  size_t i = 0;
  while (std::getline(m, line)) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash[, side data]
    std::istringstream fields(line);
    std::string h;
    for (int f = 0; f < 6 && std::getline(fields, h, ','); ++f) {
    }
    while (!h.empty() && h[0] == ' ') h.erase(0, 1);
    if (i < out.size()) out[i].md5 = h;
    ++i;
  }
  return out;
}

std::vector<chunk_t> read_chunks(media_object_t* mo, int (*read)(media_object_t*, dec_buffer_t*, int*),
                                 uint32_t capacity, size_t n) {
  std::vector<chunk_t> out;
  mt::buffer_t b(capacity);
  while (out.size() < n) {
    b.reset();
    int kind = -1;
    int r = read(mo, &b.d, &kind);
    if (r == READER_END) break;
    EXPECT_EQ(r, READER_OK);
    if (r != READER_OK) break;
    out.push_back({kind, static_cast<uint32_t>(b.d.time_ms), b.d.length, b.d.key_frame != 0, mt::md5(b.mem, b.d.length),
                   std::vector<uint8_t>(b.mem, b.mem + b.d.length)});
  }
  return out;
}

std::vector<chunk_t> of_kind(const std::vector<chunk_t>& all, int kind) {
  std::vector<chunk_t> out;
  for (const chunk_t& c : all)
    if (c.kind == kind) out.push_back(c);
  return out;
}

void expect_same(const std::vector<chunk_t>& got, const std::vector<packet_t>& want, bool keys, int slack) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].md5, want[i].md5);
    EXPECT_NEAR(static_cast<double>(got[i].ms), static_cast<double>(want[i].ms), slack);
    if (keys) {
      EXPECT_EQ(got[i].key, want[i].key);
    }
  }
}

}  // namespace ct
