// Helpers of the media tests: a device folder holding the fixtures, what the
// independent readers recorded about them, and small byte builders.
#pragma once
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_types.hpp"

namespace mt {

// The device folder of the tests; its hdd/ holds copies of the fixtures.
const std::string& device_root();
// Full device path of a fixture ("/mnt/hdd/<name>"), entered into the media
// file database when it is on the disk.
std::string dev_path(const std::string& name);
// Host path of the fixture source.
std::string fixture(const std::string& name);
// Writes bytes as a file on the simulated disk and enters it into the media
// file database; returns the device path.
std::string put_file(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_fixture(const std::string& name);

// ffprobe -of flat and exiftool -S records: key -> value (quotes removed).
std::map<std::string, std::string> probe(const std::string& name);
std::map<std::string, std::string> exif(const std::string& name);
// ffmpeg framemd5 lines: (size, md5) of each packet.
std::vector<std::pair<uint32_t, std::string>> framemd5(const std::string& name);

// A media object with the path set and the file opened (handle), type set.
struct opened_t {
  media_object_t mo{};
  opened_t(const std::string& device_path, int type);
  ~opened_t();
  bool ok() const { return mo.handle >= 0; }
};

// UCS-2 field to UTF-8.
std::string utf8(const uint16_t* units, size_t max_units);
std::string md5(const uint8_t* data, size_t n);

// Byte builders.
void put_be32(std::vector<uint8_t>& v, uint32_t x);
void put_be24(std::vector<uint8_t>& v, uint32_t x);
void put_syncsafe(std::vector<uint8_t>& v, uint32_t x);
void put_str(std::vector<uint8_t>& v, const std::string& s);
// A complete ID3v2 tag of a version (2, 3 or 4) from frames already encoded.
std::vector<uint8_t> id3v2_tag(int version, const std::vector<uint8_t>& frames, uint8_t flags = 0);
// One frame: id, body (encoding byte first when it is a text frame).
std::vector<uint8_t> id3v2_frame(int version, const std::string& id, const std::vector<uint8_t>& body);
std::vector<uint8_t> text_body(uint8_t encoding, const std::string& bytes);

// A dec_buffer_t with memory below 4 GiB.
struct buffer_t {
  dec_buffer_t d{};
  uint8_t* mem = nullptr;
  size_t cap = 0;
  explicit buffer_t(size_t capacity);
  ~buffer_t();
  void reset() { d.length = static_cast<uint32_t>(cap); }
};

}  // namespace mt
