// Fuzzing of the open and render path: documents are taken apart into their zlib sections and
// page blocks, the unpacked bytes mutated, and the pieces put back together, so that mutations
// reach the parsers behind the inflating. A short bounded run is part of the unit tests; set
// DOCVIEW_FUZZ_ITERATIONS for a longer one (and DOCVIEW_FUZZ_SEED for another sequence).
#include <zlib.h>

#include <cstdlib>
#include <random>

#include "docview_support.hpp"

using namespace dvt;

namespace {

// Reading past the end gives 0, so split() needs no check before each length field. The top byte
// is widened to unsigned first, as shifting it as an int could reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24) : 0;
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `want` is the unpacked size the file claims. Content longer than that makes uncompress() fail
// and gives an empty result; shorter content comes back at its real length, for the caller to
// compare. At least one byte is allocated so that data() has room to point to.
std::vector<uint8_t> inflate_all(const uint8_t* p, size_t n, uint32_t want) {
  std::vector<uint8_t> out(want ? want : 1);
  uLongf len = out.size();
  if (uncompress(out.data(), &len, p, n) != Z_OK) return {};
  out.resize(len);
  return out;
}
// compressBound() is the worst case, so the output cannot run out of room; the resize then cuts it
// to the bytes written.
std::vector<uint8_t> deflate_all(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), in.size(), 6);
  out.resize(n);
  return out;
}

// A document as pieces: raw bytes and zlib sections (U, S, stream) in file order.
struct piece_t {
  bool zlib;        // the bytes are unpacked content, written back as U, S, zlib stream
  bool block;       // a page block: content of 50 bytes or fewer is stored raw
  std::vector<uint8_t> bytes;
};

// Walks the file front to back: a fixed front, two zlib sections with 17 raw bytes between them, a
// raw rest up to the page data, then page blocks to the end. False means that the lengths do not
// fit the file or a front section does not unpack to its stated size.
bool split(const std::vector<uint8_t>& f, std::vector<piece_t>* out) {
  if (f.size() < 8) return false;
  const uint32_t pages = le32(f, 0) & 0xFFFF, data = le32(f, 4);
  // The front is 8 bytes and 4 per page: 3 pages give 20, so the first section starts at 45.
  const size_t front = 8 + 4 * static_cast<size_t>(pages);
  if (data < front + 25 || data > f.size()) return false;
  size_t at = front + 25;
  auto raw = [&](size_t from, size_t to) { out->push_back({false, false, std::vector<uint8_t>(f.begin() + static_cast<long>(from), f.begin() + static_cast<long>(to))}); };
  raw(0, at);
  // Text table, then 17 bytes and the atlas section.
  for (int k = 0; k < 2; ++k) {
    if (k == 1) { raw(at, at + 17); at += 17; }
    uint32_t u = le32(f, at), s = le32(f, at + 4);
    if (at + 8 + s > data) return false;
    std::vector<uint8_t> c = inflate_all(&f[at + 8], s, u);
    if (c.size() != u) return false;
    out->push_back({true, false, c});
    at += 8 + s;
  }
  // Pushed even when empty, so a split document has five pieces before its first block.
  raw(at, data);
  at = data;
  // Fewer than 8 bytes left cannot hold the two lengths; they end the walk and are dropped.
  while (at + 8 <= f.size()) {
    uint32_t u = le32(f, at), s = le32(f, at + 4);
    if (at + 8 + s > f.size()) return false;
    // Content of 50 bytes or fewer is taken as stored. A block that does not inflate becomes an
    // empty piece, which join() writes with two zero lengths.
    std::vector<uint8_t> c = u <= 50 ? std::vector<uint8_t>(f.begin() + static_cast<long>(at + 8), f.begin() + static_cast<long>(at + 8 + u))
                                     : inflate_all(&f[at + 8], s, u);
    out->push_back({true, true, c});
    at += 8 + s;
  }
  return true;
}

// Rebuilds the file with lengths that fit the pieces as they are now, so a mutated piece still
// unpacks. front_pieces_end is the index of the first page block.
std::vector<uint8_t> join(const std::vector<piece_t>& pieces, size_t front_pieces_end) {
  std::vector<uint8_t> f;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const piece_t& p = pieces[i];
    if (i == front_pieces_end) {
      // The page data offset follows the front matter's new length.
      const uint32_t off = static_cast<uint32_t>(f.size());
      // Bytes 4 to 7 exist even if the first piece was cut to nothing, as each of the two front
      // sections adds 8 bytes of lengths. A mutation of the offset inside the first piece is
      // overwritten here; only whole-file mutations change it.
      for (int k = 0; k < 4; ++k) f[4 + k] = static_cast<uint8_t>(off >> (8 * k));
    }
    if (!p.zlib) {
      f.insert(f.end(), p.bytes.begin(), p.bytes.end());
    } else if (p.block && p.bytes.size() <= 50) {
      // The form follows the present size: a block grown from 50 to 51 bytes changes from stored
      // to zlib. Stored blocks carry the same length twice.
      put32(f, static_cast<uint32_t>(p.bytes.size()));
      put32(f, static_cast<uint32_t>(p.bytes.size()));
      f.insert(f.end(), p.bytes.begin(), p.bytes.end());
    } else {
      std::vector<uint8_t> z = deflate_all(p.bytes);
      put32(f, static_cast<uint32_t>(p.bytes.size()));
      put32(f, static_cast<uint32_t>(z.size()));
      f.insert(f.end(), z.begin(), z.end());
    }
  }
  return f;
}

void mutate(std::vector<uint8_t>& b, std::mt19937& rng) {
  // The 18 entries must match the `% 18` below. 50 and 51 lie on either side of the stored block
  // limit.
  static const uint32_t interesting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                         0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 50, 51, 100, 101};
  const int ops = 1 + static_cast<int>(rng() % 4);
  // A truncation can empty the bytes, which ends the loop before `rng() % 0`.
  for (int k = 0; k < ops && !b.empty(); ++k) {
    const size_t at = rng() % b.size();
    switch (rng() % 6) {
      case 0: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      // Only the low byte is written: 0x100 becomes 0.
      case 1: b[at] = static_cast<uint8_t>(interesting[rng() % 18]); break;
      case 2: {
        uint32_t v = interesting[rng() % 18];
        // Low byte first and clipped at the end of the data, as in the four-byte case below.
        for (int i = 0; i < 2 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 3: {
        uint32_t v = interesting[rng() % 18];
        for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 4: b.resize(at); break;
      // Inserting shifts all later bytes, so the fields behind it are read out of step.
      default: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
    }
  }
}

// Opens and renders one file. It returns early wherever the engine reports the document invalid,
// because neither the document nor its bitmaps may be used after that.
void exercise(const std::string& path, std::mt19937& rng) {
  lend();
  pagedoc_t* doc = nullptr;
  int pages = pagedoc_open(&doc, path.c_str(), nullptr, nullptr, nullptr, nullptr, static_cast<int>(rng() % 2));
  // A failed open gives -1 to -3 and leaves doc null; page counts fit in 16 bits.
  ASSERT_TRUE(pages >= -3 && pages <= 65535);
  if (pages < 0) {
    ASSERT_EQ(doc, nullptr);
    return;
  }
  for (int page = 0; page < pages && page < 3; ++page) {
    pagedoc_set_rotation(doc, static_cast<int>(rng() % 3));
    // Half of the pages use 100, the others 10 to 299.
    const int zoom = (rng() % 2) ? 100 : static_cast<int>(10 + rng() % 290);
    pagedoc_bitmap_t* bm = pagedoc_render_page(doc, page, zoom, 480, 272, static_cast<int>(rng() % 200), static_cast<int>(rng() % 200), nullptr);
    if (!pagedoc_valid(doc)) return;  // an error released the engine
    // The bitmap is handed back in and replaced by the result, so only the pointer returned last
    // is freed.
    if (bm) bm = pagedoc_render_page(doc, page, zoom, 480, 272, bm->width > 0 ? 17 : 0, 0, bm);
    if (!pagedoc_valid(doc)) return;
    if (bm) pagedoc_free_page(doc, bm);
    pagedoc_bitmap_t* rf = pagedoc_render_page_alt(doc, page, 0, zoom, 272, 480, 0, 40, nullptr);
    if (!pagedoc_valid(doc)) return;
    if (rf) pagedoc_free_page(doc, rf);
  }
  EXPECT_EQ(pagedoc_close(doc), 1);
}

}  // namespace

TEST(Fuzz, MutatedDocumentsOpenAndRenderSafely) {
  const char* env = std::getenv("DOCVIEW_FUZZ_ITERATIONS");
  // Text that is no number gives 0 iterations.
  const long iterations = env ? std::atol(env) : 240;
  const char* seed_env = std::getenv("DOCVIEW_FUZZ_SEED");
  // The fixed default seed repeats the same generator sequence on each run.
  std::mt19937 rng(seed_env ? static_cast<unsigned>(std::atol(seed_env)) : 20261214u);
  const char* names[] = {"full21.pvx", "full22.pvx", "full24.pvx", "text.pvx", "golden.pvx", "jpeg.pvx", "bad_ok.pvx"};
  std::vector<std::vector<piece_t>> docs;
  std::vector<size_t> front_end;
  for (const char* n : names) {
    std::vector<piece_t> pieces;
    ASSERT_TRUE(split(read_file(fixture(n)), &pieces)) << n;
    size_t fe = 0;
    while (fe < pieces.size() && !pieces[fe].block) ++fe;
    docs.push_back(pieces);
    front_end.push_back(fe);
  }
  const std::string path = temp_path("fuzz.pvx");
  for (long i = 0; i < iterations; ++i) {
    const size_t d = rng() % docs.size();
    // A copy, so mutations do not pile up from one iteration to the next.
    std::vector<piece_t> pieces = docs[d];
    std::vector<uint8_t> file;
    // About one in eight mutates the finished file and so reaches lengths, offsets and compressed
    // streams. The others change one unpacked piece before join() compresses it again.
    if (rng() % 8 == 0) {
      file = join(pieces, front_end[d]);
      mutate(file, rng);
    } else {
      // Pieces are drawn with equal chance whatever their size; an empty one stays unchanged.
      piece_t& p = pieces[rng() % pieces.size()];
      mutate(p.bytes, rng);
      file = join(pieces, front_end[d]);
    }
    // Written before the engine runs, so the input is still on disk if the process crashes.
    write_temp("fuzz.pvx", file);
    SCOPED_TRACE("iteration " + std::to_string(i) + " of " + names[d]);
    exercise(path, rng);
    // Sees ASSERT failures only, including those inside exercise(). The file is saved under
    // another name, as fuzz.pvx is overwritten by the next run.
    if (HasFatalFailure()) {
      write_temp("fuzz_failed.pvx", file);
      return;
    }
  }
}

TEST(Fuzz, SplitAndJoinGiveBackTheSameDocument) {
  // The fuzzer's reassembly must not change an untouched document (except for zlib's choice of
  // compression level), so that every failure comes from a mutation.
  for (const char* n : {"full24.pvx", "text.pvx"}) {
    std::vector<piece_t> pieces;
    ASSERT_TRUE(split(read_file(fixture(n)), &pieces));
    size_t fe = 0;
    while (fe < pieces.size() && !pieces[fe].block) ++fe;
    write_temp("rejoined.pvx", join(pieces, fe));
    lend();
    pagedoc_t* doc = nullptr;
    // Asks only that the rejoined file opens with at least one page; neither bytes nor pictures
    // are compared.
    EXPECT_GT(pagedoc_open(&doc, temp_path("rejoined.pvx").c_str(), nullptr, nullptr, nullptr, nullptr, 0), 0) << n;
    if (doc) pagedoc_close(doc);
  }
}
