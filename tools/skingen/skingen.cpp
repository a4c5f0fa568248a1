// Renders the skin images from their drawing descriptions into built-in
// serialised pixbufs (magic "GdkP", length, type, rowstride, width, height,
// big-endian, then the raw pixels).
//
//   skingen <skin.txt> <unifont.hex> <out.cpp>
//
// Description language, one command a line, '#' starts a comment:
//   image NAME W H rgb|rgba [minred]   start an image (all transparent black);
//                                      minred keeps every red sample >= 1
//   origin X Y                         offset for the following commands
//   fill COLOUR                        the whole image
//   rect X Y W H COLOUR                COLOUR is RRGGBB or RRGGBBAA (hex)
//   vgrad X Y W H C1 C2                vertical gradient, C1 at the top
//   hgrad X Y W H C1 C2                horizontal gradient, C1 at the left
//   rrect X Y W H R COLOUR             rounded rectangle
//   circle CX CY R COLOUR
//   ring CX CY R T COLOUR              circle outline of thickness T
//   arc CX CY R T A1 A2 COLOUR         part of a ring from angle A1 to A2 (degrees,
//                                      0 pointing right, 90 down, A1 < A2)
//   line X1 Y1 X2 Y2 T COLOUR          a stroke with round ends
//   poly COLOUR X1 Y1 X2 Y2 ...        filled polygon (even-odd)
//   text X Y COLOUR STRING...          text in the 16-pixel font, top-left at (X, Y)
//   digit X Y W H T COLOUR CHAR        a stroked digit, '.', '/' or ':' in the box
//   macro NAME ... endmacro            a block of commands; $1..$9 are its arguments
//   call NAME X Y ARGS...              run a macro with its origin moved by (X, Y)
//   scall NAME X Y S ARGS...           the same drawn at scale S (shapes only, not text)
// Coordinates are numbers in pixels (fractions allowed); shapes are antialiased
// by 4x4 supersampling and blended over what is there.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lib/out_file.hpp"

namespace {

[[noreturn]] void die(const std::string& m) {
  std::fprintf(stderr, "skingen: %s\n", m.c_str());
  std::exit(1);
}

struct rgba {
  double r, g, b, a;
};

rgba parse_colour(const std::string& s) {
  if (s.size() != 6 && s.size() != 8) die("bad colour " + s);
  unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
  if (s.size() == 6) v = v << 8 | 0xff;
  return {double(v >> 24 & 255), double(v >> 16 & 255), double(v >> 8 & 255), double(v & 255) / 255.0};
}

struct image {
  std::string name;
  int w = 0, h = 0;
  bool alpha = false, minred = false;
  std::vector<double> px;  // r, g, b (0..255), a (0..1), premultiplied not
  void init() { px.assign(size_t(w) * h * 4, 0.0); }
  void blend(int x, int y, rgba c, double cover) {
    if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0) return;
    double* p = &px[(size_t(y) * w + x) * 4];
    double sa = c.a * std::min(cover, 1.0);
    double da = p[3];
    double oa = sa + da * (1 - sa);
    if (oa <= 0) return;
    for (int k = 0; k < 3; ++k) {
      double sc = k == 0 ? c.r : k == 1 ? c.g : c.b;
      p[k] = (sc * sa + p[k] * da * (1 - sa)) / oa;
    }
    p[3] = oa;
  }
};

std::map<std::string, std::vector<uint8_t>> g_unifont;  // code -> 16 rows x 2 bytes, width in [32]

void load_unifont(const char* path) {
  std::ifstream in(path);
  if (!in) die(std::string("cannot open ") + path);
  std::string line;
  while (std::getline(in, line)) {
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string code = line.substr(0, c), bits = line.substr(c + 1);
    if (code.size() != 4) continue;
    unsigned cp = std::strtoul(code.c_str(), nullptr, 16);
    if (cp > 0x24ff) continue;  // the texts of the skin are short and Latin
    int width = bits.size() >= 64 ? 16 : 8;
    std::vector<uint8_t> g(33);
    int per = width / 4;
    for (int r = 0; r < 16; ++r) {
      unsigned v = std::strtoul(bits.substr(size_t(r) * per, per).c_str(), nullptr, 16);
      if (width == 8) v <<= 8;
      g[r * 2] = uint8_t(v >> 8);
      g[r * 2 + 1] = uint8_t(v);
    }
    g[32] = uint8_t(width);
    g_unifont[code] = g;
  }
}

// Strokes of the digit shapes on a 4 x 6 grid.
const std::map<char, std::vector<std::vector<double>>> kDigits = {
    {'0', {{0.6, 0, 3.4, 0, 4, 0.6, 4, 5.4, 3.4, 6, 0.6, 6, 0, 5.4, 0, 0.6, 0.6, 0}}},
    {'1', {{1, 1, 2.2, 0, 2.2, 6}, {1, 6, 3.4, 6}}},
    {'2', {{0, 1, 0.8, 0, 3.2, 0, 4, 0.9, 4, 2.2, 0, 6, 4, 6}}},
    {'3', {{0, 0.6, 0.7, 0, 3.3, 0, 4, 0.7, 4, 2.3, 3.3, 3, 1.5, 3}, {3.3, 3, 4, 3.7, 4, 5.3, 3.3, 6, 0.7, 6, 0, 5.4}}},
    {'4', {{3, 6, 3, 0, 0, 4.2, 4, 4.2}}},
    {'5', {{4, 0, 0.3, 0, 0, 2.8, 3.1, 2.6, 4, 3.4, 4, 5.2, 3.2, 6, 0.7, 6, 0, 5.4}}},
    {'6', {{3.6, 0.2, 2.6, 0, 1, 0, 0, 1, 0, 5.2, 0.8, 6, 3.2, 6, 4, 5.2, 4, 3.6, 3.2, 2.8, 0.8, 2.8, 0, 3.6}}},
    {'7', {{0, 0, 4, 0, 1.6, 6}}},
    {'8',
     {{0.8, 3, 3.2, 3, 4, 3.8, 4, 5.2, 3.2, 6, 0.8, 6, 0, 5.2, 0, 3.8, 0.8, 3, 0.3, 2.4, 0.3, 0.7, 1, 0, 3, 0, 3.7,
       0.7, 3.7, 2.4, 3.2, 3}}},
    {'9', {{0.4, 5.8, 1.4, 6, 3, 6, 4, 5, 4, 0.8, 3.2, 0, 0.8, 0, 0, 0.8, 0, 2.4, 0.8, 3.2, 3.2, 3.2, 4, 2.4}}},
    {'.', {{1.8, 5.6, 2.2, 5.6}}},
    {'/', {{3.6, 0, 0.4, 6}}},
    {':', {{2, 1.6, 2, 1.9}, {2, 4.2, 2, 4.5}}},
};

struct renderer {
  image* img = nullptr;
  double ox = 0, oy = 0, sc = 1;  // image pixel = origin + scale * coordinate

  // Coverage of a shape given by an inside test, over a bounding box.
  void shape(double x0, double y0, double x1, double y1, rgba c, const std::function<bool(double, double)>& inside) {
    int ix0 = int(std::floor(x0 * sc + ox)) - 1, iy0 = int(std::floor(y0 * sc + oy)) - 1;
    int ix1 = int(std::ceil(x1 * sc + ox)) + 1, iy1 = int(std::ceil(y1 * sc + oy)) + 1;
    for (int y = std::max(iy0, 0); y <= std::min(iy1, img->h - 1); ++y)
      for (int x = std::max(ix0, 0); x <= std::min(ix1, img->w - 1); ++x) {
        int n = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (inside((x + (sx + 0.5) / 4 - ox) / sc, (y + (sy + 0.5) / 4 - oy) / sc)) ++n;
        img->blend(x, y, c, n / 16.0);
      }
  }
  void rect(double x, double y, double w, double h, rgba c) {
    shape(x, y, x + w, y + h, c, [&](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; });
  }
  void grad(double x, double y, double w, double h, rgba a, rgba b, bool vertical) {
    for (int i = 0; i < (vertical ? int(h) : int(w)); ++i) {
      double t = (vertical ? h : w) > 1 ? i / ((vertical ? h : w) - 1) : 0;
      rgba c{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
      if (vertical) rect(x, y + i, w, 1, c);
      else rect(x + i, y, 1, h, c);
    }
  }
  void rrect(double x, double y, double w, double h, double r, rgba c) {
    shape(x, y, x + w, y + h, c, [&](double px, double py) {
      if (px < x || px >= x + w || py < y || py >= y + h) return false;
      double cx = std::clamp(px, x + r, x + w - r), cy = std::clamp(py, y + r, y + h - r);
      return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
    });
  }
  void circle(double cx, double cy, double r, rgba c) {
    shape(cx - r, cy - r, cx + r, cy + r, c,
          [&](double px, double py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r; });
  }
  void ring(double cx, double cy, double r, double t, rgba c) {
    shape(cx - r, cy - r, cx + r, cy + r, c, [&](double px, double py) {
      double d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
      return d <= r && d >= r - t;
    });
  }
  void arc(double cx, double cy, double r, double t, double a1, double a2, rgba c) {
    const double pi = std::acos(-1.0);
    shape(cx - r, cy - r, cx + r, cy + r, c, [&](double px, double py) {
      double d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
      if (d > r || d < r - t) return false;
      double a = std::atan2(py - cy, px - cx) * 180 / pi;
      while (a < a1) a += 360;
      return a <= a2;
    });
  }
  void line(double x1, double y1, double x2, double y2, double t, rgba c) {
    double r = t / 2;
    shape(std::min(x1, x2) - r, std::min(y1, y2) - r, std::max(x1, x2) + r, std::max(y1, y2) + r, c,
          [&](double px, double py) {
            double dx = x2 - x1, dy = y2 - y1, l2 = dx * dx + dy * dy;
            double u = l2 > 0 ? std::clamp(((px - x1) * dx + (py - y1) * dy) / l2, 0.0, 1.0) : 0;
            double qx = x1 + u * dx - px, qy = y1 + u * dy - py;
            return qx * qx + qy * qy <= r * r;
          });
  }
  void poly(const std::vector<double>& p, rgba c) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
      x0 = std::min(x0, p[i]);
      x1 = std::max(x1, p[i]);
      y0 = std::min(y0, p[i + 1]);
      y1 = std::max(y1, p[i + 1]);
    }
    size_t n = p.size() / 2;
    shape(x0, y0, x1, y1, c, [&](double px, double py) {
      bool in = false;
      for (size_t i = 0, j = n - 1; i < n; j = i++) {
        double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
      }
      return in;
    });
  }
  void text(double x, double y, rgba c, const std::string& s) {
    int pen = int(x + ox);
    for (unsigned char ch : s) {
      char code[5];
      std::snprintf(code, sizeof code, "%04X", ch);
      auto it = g_unifont.find(code);
      if (it == g_unifont.end()) continue;
      int w = it->second[32];
      for (int r = 0; r < 16; ++r) {
        unsigned v = unsigned(it->second[r * 2]) << 8 | it->second[r * 2 + 1];
        for (int col = 0; col < w; ++col)
          if (v >> (15 - col) & 1) img->blend(pen + col, int(y + oy) + r, c, 1.0);
      }
      pen += w;
    }
  }
  void digit(double x, double y, double w, double h, double t, rgba c, char ch) {
    auto it = kDigits.find(ch);
    if (it == kDigits.end()) die(std::string("no digit shape for ") + ch);
    double sx = (w - t) / 4, sy = (h - t) / 6, bx = x + t / 2, by = y + t / 2;
    for (auto& stroke : it->second)
      for (size_t i = 0; i + 3 < stroke.size(); i += 2)
        line(bx + stroke[i] * sx, by + stroke[i + 1] * sy, bx + stroke[i + 2] * sx, by + stroke[i + 3] * sy, t, c);
  }
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: skingen skin.txt unifont.hex out.cpp");
  load_unifont(argv[2]);
  std::ifstream in(argv[1]);
  if (!in) die(std::string("cannot open ") + argv[1]);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    size_t hash = l.find('#');
    if (hash != std::string::npos) l.resize(hash);
    lines.push_back(l);
  }
  std::map<std::string, std::vector<std::string>> macros;
  std::vector<image> images;
  renderer rd;

  std::function<void(const std::string&, int)> run = [&](const std::string& line, int lineno) {
    auto t = split(line);
    if (t.empty()) return;
    auto num = [&](size_t i) {
      if (i >= t.size()) die("line " + std::to_string(lineno) + ": missing argument");
      return std::strtod(t[i].c_str(), nullptr);
    };
    auto col = [&](size_t i) {
      if (i >= t.size()) die("line " + std::to_string(lineno) + ": missing colour");
      return parse_colour(t[i]);
    };
    const std::string& op = t[0];
    if (op == "image") {
      images.emplace_back();
      image& im = images.back();
      im.name = t.at(1);
      im.w = int(num(2));
      im.h = int(num(3));
      im.alpha = t.at(4) == "rgba";
      im.minred = t.size() > 5 && t[5] == "minred";
      im.init();
      rd.img = &images.back();
      rd.ox = rd.oy = 0;
      rd.sc = 1;
      return;
    }
    if (!rd.img) die("line " + std::to_string(lineno) + ": drawing before any image");
    if (op == "origin") {
      rd.ox = num(1);
      rd.oy = num(2);
    } else if (op == "fill") {
      for (int y = 0; y < rd.img->h; ++y)
        for (int x = 0; x < rd.img->w; ++x) rd.img->blend(x, y, col(1), 1.0);
    } else if (op == "rect") {
      rd.rect(num(1), num(2), num(3), num(4), col(5));
    } else if (op == "vgrad" || op == "hgrad") {
      rd.grad(num(1), num(2), num(3), num(4), col(5), col(6), op == "vgrad");
    } else if (op == "rrect") {
      rd.rrect(num(1), num(2), num(3), num(4), num(5), col(6));
    } else if (op == "circle") {
      rd.circle(num(1), num(2), num(3), col(4));
    } else if (op == "ring") {
      rd.ring(num(1), num(2), num(3), num(4), col(5));
    } else if (op == "arc") {
      rd.arc(num(1), num(2), num(3), num(4), num(5), num(6), col(7));
    } else if (op == "line") {
      rd.line(num(1), num(2), num(3), num(4), num(5), col(6));
    } else if (op == "poly") {
      std::vector<double> p;
      for (size_t i = 2; i < t.size(); ++i) p.push_back(num(i));
      if (p.size() < 6 || p.size() % 2) die("line " + std::to_string(lineno) + ": bad polygon");
      rd.poly(p, col(1));
    } else if (op == "text") {
      std::string s;
      for (size_t i = 4; i < t.size(); ++i) s += (i > 4 ? " " : "") + t[i];
      rd.text(num(1), num(2), col(3), s);
    } else if (op == "digit") {
      rd.digit(num(1), num(2), num(3), num(4), num(5), col(6), t.at(7)[0]);
    } else if (op == "call" || op == "scall") {
      auto it = macros.find(t.at(1));
      if (it == macros.end()) die("line " + std::to_string(lineno) + ": no macro " + t[1]);
      const bool scaled = op == "scall";
      const size_t first_arg = scaled ? 5 : 4;
      double sx = rd.ox, sy = rd.oy, ss = rd.sc;
      rd.ox += num(2) * rd.sc;
      rd.oy += num(3) * rd.sc;
      if (scaled) rd.sc *= num(4);
      for (const std::string& ml : it->second) {
        // One pass over the body line: each $1..$9 is replaced once by its
        // argument, and an argument is never searched again (an argument
        // that holds "$1" stays as it is).
        std::string l;
        for (size_t p = 0; p < ml.size(); ++p) {
          if (ml[p] == '$' && p + 1 < ml.size() && ml[p + 1] >= '1' && ml[p + 1] <= '9') {
            size_t k = size_t(ml[p + 1] - '0');
            if (first_arg - 1 + k < t.size()) l += t[first_arg - 1 + k];
            ++p;
          } else {
            l += ml[p];
          }
        }
        run(l, lineno);
      }
      rd.ox = sx;
      rd.oy = sy;
      rd.sc = ss;
    } else {
      die("line " + std::to_string(lineno) + ": unknown command " + op);
    }
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    auto t = split(lines[i]);
    if (!t.empty() && t[0] == "macro") {
      std::string name = t.at(1);
      std::vector<std::string> body;
      for (++i; i < lines.size() && split(lines[i]) != std::vector<std::string>{"endmacro"}; ++i) body.push_back(lines[i]);
      macros[name] = body;
      continue;
    }
    run(lines[i], int(i + 1));
  }

  tool_output::out_file out("skingen", argv[3]);
  if (!out.open()) return 1;
  std::FILE* o = out.get();
  std::fprintf(o, "// Generated by tools/skingen from assets/skin/skin.txt.\n#include <cstdint>\n#include <cstring>\n\n");
  std::fprintf(o, "namespace {\n");
  for (const image& im : images) {
    int ch = im.alpha ? 4 : 3;
    uint32_t stride = uint32_t(im.w * ch);
    // The toolkit refuses serialised images with fewer than 24 pixel bytes:
    // pad the rows of very small ones.
    if (stride * uint32_t(im.h) < 24) stride = (24 + uint32_t(im.h) - 1) / uint32_t(im.h);
    uint32_t len = 24 + stride * uint32_t(im.h);
    uint32_t type = (im.alpha ? 2u : 1u) | 1u << 16 | 1u << 24;
    uint32_t head[6] = {0x47646b50u, len, type, stride, uint32_t(im.w), uint32_t(im.h)};
    std::fprintf(o, "alignas(4) const uint8_t skin_%s[] = {\n", im.name.c_str());
    for (uint32_t v : head) std::fprintf(o, "0x%02x,0x%02x,0x%02x,0x%02x,", v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255);
    std::fprintf(o, "\n");
    for (int y = 0; y < im.h; ++y) {
      for (int x = 0; x < im.w; ++x) {
        const double* p = &im.px[(size_t(y) * im.w + x) * 4];
        double a = p[3];
        int out[4];
        for (int k = 0; k < 3; ++k) {
          // An RGB image has no alpha: what is not covered stays black.
          double v = im.alpha ? p[k] : p[k] * a;
          out[k] = int(std::lround(std::clamp(v, 0.0, 255.0)));
        }
        if (im.minred && out[0] < 1) out[0] = 1;
        out[3] = int(std::lround(std::clamp(a * 255, 0.0, 255.0)));
        for (int k = 0; k < ch; ++k) std::fprintf(o, "%d,", out[k]);
      }
      for (uint32_t pad = uint32_t(im.w * ch); pad < stride; ++pad) std::fprintf(o, "0,");
      std::fprintf(o, "\n");
    }
    std::fprintf(o, "};\n");
  }
  std::fprintf(o, "struct entry { const char* name; const uint8_t* data; };\nconst entry kSkins[] = {\n");
  for (const image& im : images) std::fprintf(o, "  {\"%s\", skin_%s},\n", im.name.c_str(), im.name.c_str());
  std::fprintf(o, "};\n}  // namespace\n\n");
  std::fprintf(o,
               "const uint8_t* skin_data(const char* name) {\n  for (const entry& e : kSkins)\n    if (std::strcmp(e.name, "
               "name) == 0) return e.data;\n  return nullptr;\n}\n");
  std::fprintf(o, "int skin_count() { return %zu; }\n", images.size());
  return out.commit() ? 0 : 1;
}
