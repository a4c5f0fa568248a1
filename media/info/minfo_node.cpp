#include "media/info/minfo_node.hpp"

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/hdd.hpp"

int minfo_type_by_extension(const char* name) {
  struct row_t {
    const char* ext;
    int type;
  };
  static const row_t kRows[] = {
      {"avi", 11}, {"divx", 11}, {"asf", 12}, {"wmv", 13}, {"mpg", 14},  {"mpeg", 14}, {"dat", 14},
      {"mp1", 62}, {"mp2", 63},  {"mp3", 64}, {"ogg", 65}, {"wav", 66},  {"wma", 67},  {"flac", 73},
      {"bmp", 111}, {"jpg", 112}, {"jpeg", 112}, {"png", 113}, {"txt", 161}, {"264", 212}, {"mov", 214},
      {"m4a", 215}, {"aac", 215}, {"ac3", 216}, {"gif", 219},
  };
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strchr(dot, '/')) return 0;
  std::string ext(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const row_t& r : kRows)
    if (ext == r.ext) return r.type;
  return 0;
}

bool minfo_node_lookup(const char* path, minfo_node_t* out) {
  std::string full = std::string("/mnt/hdd") + path;
  struct stat st;
  if (hdd_stat(full.c_str(), &st) != 0) return false;
  out->is_folder = S_ISDIR(st.st_mode);
  out->type = out->is_folder ? 1 : minfo_type_by_extension(path);
  return true;
}
