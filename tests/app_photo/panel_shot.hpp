// Screenshots of the panel in the photo tests: pixel access and the PSNR of a
// rectangle against ImageMagick's resize of the picture file to it.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace panel_shot {

inline int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

struct shot {
  GdkPixbuf* pb = nullptr;
  explicit shot(const std::string& path) { pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr); }
  ~shot() {
    if (pb) g_object_unref(pb);
  }
  shot(const shot&) = delete;
  shot& operator=(const shot&) = delete;
  const uint8_t* at(int x, int y) const {
    return gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  }
};

// PSNR of a rectangle of the panel against the file (its first frame) resized to it.
inline double psnr(const shot& s, const std::string& file, int x, int y, int w, int h, const std::string& tmp) {
  if (!s.pb) return 0;
  std::string ref = tmp + "/ref.rgb";
  if (sh("convert '" + file + "[0]' -resize " + std::to_string(w) + "x" + std::to_string(h) + "! -depth 8 rgb:'" +
         ref + "'") != 0)
    return 0;
  std::ifstream f(ref, std::ios::binary);
  std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(f)), {});
  if (rgb.size() != size_t(w) * h * 3) return 0;
  double se = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < 3; ++k) {
        double d = double(s.at(x + c, y + r)[k]) - rgb[(size_t(r) * w + c) * 3 + k];
        se += d * d;
      }
  double mse = se / (double(w) * h * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A fresh device folder for a player run (tag and process id name it) with
// its Pictures folder made; returns the folder.
inline std::string fresh_root(const std::string& tag) {
  const std::string root = std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/hdd/Pictures");
  return root;
}

// Runs the player over the key script on an X server of its own (the overlay
// window must not lie under another test's player); the player's exit status,
// or -1 when the X server did not start.
inline int run_on_own_x(const std::string& root, const std::string& script, int timeout_s) {
  test_x::private_x x;
  if (x.name.empty()) return -1;
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}};
  opt.timeout_s = timeout_s;
  return player_run::run(root, script, opt);
}

}  // namespace panel_shot
