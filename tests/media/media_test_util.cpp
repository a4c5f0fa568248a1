#include "media_test_util.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <iconv.h>
#include <sstream>
#include <unistd.h>

#include "core/hdd.hpp"
#include "platform/path_map.hpp"
#include "tools/lib/filedb_enter.hpp"

namespace fs = std::filesystem;

namespace mt {

const std::string& device_root() {
  // One folder per process: ctest runs the cases of this binary in parallel.
  static const std::string root = [] {
    std::string r = std::string(TEST_BINARY_DIR) + "/media_device_" + std::to_string(getpid());
    fs::remove_all(r);
    static const std::string remove_at_exit = r;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(remove_at_exit, ec);
    });
    fs::create_directories(r + "/hdd");
    for (const auto& e : fs::directory_iterator(std::string(TEST_FIXTURES) + "/media")) {
      if (!e.is_regular_file()) continue;
      fs::copy_file(e.path(), r + "/hdd/" + e.path().filename().string(), fs::copy_options::overwrite_existing);
    }
    plat_set_device_root(r);
    return r;
  }();
  return root;
}

std::string dev_path(const std::string& name) {
  device_root();
  // Known to the media file database, as the disk scan would have made it.
  filedb_enter::path("/" + name);
  return "/mnt/hdd/" + name;
}

std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/media/" + name; }

std::string put_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream f(device_root() + "/hdd/" + name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  // Typed afresh: the file may have been of another type under that name.
  filedb_enter::path("/" + name, true);
  return dev_path(name);
}

std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream f(fixture(name), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

namespace {
std::map<std::string, std::string> read_pairs(const std::string& file, char sep) {
  std::map<std::string, std::string> out;
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) {
    size_t at = line.find(sep);
    if (at == std::string::npos) continue;
    std::string key = line.substr(0, at);
    std::string value = line.substr(at + 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out[key] = value;
  }
  return out;
}
}  // namespace

std::map<std::string, std::string> probe(const std::string& name) { return read_pairs(fixture(name + ".probe"), '='); }
std::map<std::string, std::string> exif(const std::string& name) { return read_pairs(fixture(name + ".exif"), ':'); }

std::vector<std::pair<uint32_t, std::string>> framemd5(const std::string& name) {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::ifstream f(fixture(name + ".framemd5"));
  std::string line;
  while (std::getline(f, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) {
      while (!c.empty() && c[0] == ' ') c.erase(0, 1);
      cols.push_back(c);
    }
    if (cols.size() >= 6) out.emplace_back(static_cast<uint32_t>(std::stoul(cols[4])), cols[5]);
  }
  return out;
}

opened_t::opened_t(const std::string& device_path, int type) {
  snprintf(mo.path, sizeof(mo.path), "%s", device_path.c_str());
  mo.type = static_cast<uint8_t>(type);
  mo.handle = hdd_open(mo.path, O_RDONLY, 0);
}

opened_t::~opened_t() {
  if (mo.handle >= 0) hdd_close(mo.handle);
}

std::string utf8(const uint16_t* units, size_t max_units) {
  std::string out;
  for (size_t i = 0; i < max_units && units[i]; ++i) {
    uint32_t u = units[i];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string md5(const uint8_t* data, size_t n) {
  gchar* s = g_compute_checksum_for_data(G_CHECKSUM_MD5, data, n);
  std::string out(s);
  g_free(s);
  return out;
}

void put_be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void put_be24(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 16; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void put_syncsafe(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 21; s >= 0; s -= 7) v.push_back(static_cast<uint8_t>((x >> s) & 0x7F));
}
void put_str(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

std::vector<uint8_t> id3v2_tag(int version, const std::vector<uint8_t>& frames, uint8_t flags) {
  std::vector<uint8_t> v = {'I', 'D', '3', static_cast<uint8_t>(version), 0, flags};
  put_syncsafe(v, static_cast<uint32_t>(frames.size()));
  v.insert(v.end(), frames.begin(), frames.end());
  return v;
}

std::vector<uint8_t> id3v2_frame(int version, const std::string& id, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v;
  put_str(v, id);
  uint32_t n = static_cast<uint32_t>(body.size());
  if (version == 2)
    put_be24(v, n);
  else if (version == 3)
    put_be32(v, n);
  else
    put_syncsafe(v, n);
  if (version != 2) {
    v.push_back(0);
    v.push_back(0);
  }
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

std::vector<uint8_t> text_body(uint8_t encoding, const std::string& bytes) {
  std::vector<uint8_t> v = {encoding};
  put_str(v, bytes);
  return v;
}

buffer_t::buffer_t(size_t capacity) : cap(capacity) {
  mem = static_cast<uint8_t*>(dec_low_alloc(capacity));
  dec_buffer_set_data(&d, mem);
  d.length = static_cast<uint32_t>(capacity);
}

buffer_t::~buffer_t() { dec_low_free(mem, cap); }

}  // namespace mt
