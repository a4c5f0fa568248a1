// FIC decoding: reads the FIBs from the demodulator and decodes FIG types 0
// and 1 into the ensemble record and the service table.
#include "broadcast/driver/fic_api.hpp"

#include <cstdio>
#include <cstring>

#include "broadcast/driver/kvusb.hpp"
#include "broadcast/driver/pn3030.hpp"

// Fills the ensemble record and the service table from the demodulator's FIC. FIC_FIRST_DEC drives
// it: each round FIC_READ brings in a batch of FIBs and drops the ones flagged bad, then FIC_DEC
// passes each FIB to FIB_DEC, which hands its FIGs to MCI_SI_DEC or FIG1_DEC. Results gather over
// many reads in the caller's tables, which must be zeroed beforehand. A service has to be entered
// by its FIG 0/2 before a label or packet address can attach to it. Labels stay as raw broadcast
// bytes until a fic_label function converts them.
#define FIC_ERR() std::printf("### %s:%d ", "fic_api.cpp", __LINE__)  // the source file and line

namespace {

constexpr uint8_t A = PN3030_ADDR;
constexpr uint8_t R_INT_STATUS = 0xA3, R_CRC_LO = 0xD7, R_CRC_HI = 0xD8, R_FIC_CTRL = 0xB1, R_PORT = 0x10;
constexpr uint8_t FIC_ACK = 0x88;
constexpr int kPolls = 100;
// At least 15 reads without a dropped FIB are wanted out of at most 20, so a sixth damaged read
// already makes success impossible.
constexpr int kGoodReads = 15;
constexpr int kMaxReads = 20;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  // The bytes are widened to unsigned before the shift: as a plain int, a first byte of 0x80 or
  // more shifted by 24 would run into the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

fic_service_t* find_service(fic_ensemble_t* ens, fic_service_t* svc, uint32_t key) {
  for (uint32_t i = 0; i < ens->count && i < FIC_MAX_SERVICES; ++i)
    if (svc[i].key == key) return &svc[i];
  return nullptr;
}

// The upper half of the EBU Latin character set, as code points.
constexpr uint16_t kEbuLatinHigh[128] = {
    0x00E1, 0x00E0, 0x00E9, 0x00E8, 0x00ED, 0x00EC, 0x00F3, 0x00F2, 0x00FA, 0x00F9, 0x00D1, 0x00C7, 0x015E, 0x00DF, 0x00A1, 0x0132,
    0x00E2, 0x00E4, 0x00EA, 0x00EB, 0x00EE, 0x00EF, 0x00F4, 0x00F6, 0x00FB, 0x00FC, 0x00F1, 0x00E7, 0x015F, 0x011F, 0x0131, 0x0133,
    0x00AA, 0x03B1, 0x00A9, 0x2030, 0x011E, 0x011B, 0x0148, 0x0151, 0x03C0, 0x20AC, 0x00A3, 0x0024, 0x2190, 0x2191, 0x2192, 0x2193,
    0x00BA, 0x00B9, 0x00B2, 0x00B3, 0x00B1, 0x0130, 0x0144, 0x0171, 0x00B5, 0x00BF, 0x00F7, 0x00B0, 0x00BC, 0x00BD, 0x00BE, 0x00A7,
    0x00C1, 0x00C0, 0x00C9, 0x00C8, 0x00CD, 0x00CC, 0x00D3, 0x00D2, 0x00DA, 0x00D9, 0x0158, 0x010C, 0x0160, 0x017D, 0x0110, 0x013F,
    0x00C2, 0x00C4, 0x00CA, 0x00CB, 0x00CE, 0x00CF, 0x00D4, 0x00D6, 0x00DB, 0x00DC, 0x0159, 0x010D, 0x0161, 0x017E, 0x0111, 0x0140,
    0x00C3, 0x00C5, 0x00C6, 0x0152, 0x0177, 0x00DD, 0x00D5, 0x00D8, 0x00DE, 0x014A, 0x0154, 0x0106, 0x015A, 0x0179, 0x0166, 0x00F0,
    0x00E3, 0x00E5, 0x00E6, 0x0153, 0x0175, 0x00FD, 0x00F5, 0x00F8, 0x00FE, 0x014B, 0x0155, 0x0107, 0x015B, 0x017A, 0x0167, 0x0020,
};

// Codes below 0x80 stand for themselves except the four listed; the rest index the table, so 0x82
// takes entry 2, 0x00E9.
uint32_t ebu_latin(uint8_t b) {
  switch (b) {
    case 0x24: return 0x00A4;
    case 0x5E: return 0x2015;
    case 0x60: return 0x2551;
    case 0x7E: return 0x00AF;
    default: return b < 0x80 ? b : kEbuLatinHigh[b - 0x80];
  }
}

// Writes one to three bytes, enough for code points up to 0xFFFF, the largest the callers pass.
// For example 0xE9 becomes 0xC3 0xA9.
void put_utf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters in a UTF-8 text, and the text cut to whole characters (broadcast
// UTF-8 labels may end inside a character or carry bad bytes: those become '?').
std::string clean_utf8(const uint8_t* p, int n, int* chars) {
  std::string out;
  *chars = 0;
  int i = 0;
  while (i < n && p[i]) {
    // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a
    // stray continuation byte.
    int len = p[i] < 0x80 ? 1 : (p[i] & 0xE0) == 0xC0 ? 2 : (p[i] & 0xF0) == 0xE0 ? 3 : (p[i] & 0xF8) == 0xF0 ? 4 : 0;
    // The length is tested before the continuation bytes are looked at, so nothing past n is read.
    // A three-byte character starting at byte 14 of 16 fails here.
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok) out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(len));
    else out.push_back('?');
    // After a bad byte only that byte is skipped, so a good character right behind it is still
    // found. A cut character therefore gives one '?' for each of its leftover bytes.
    i += ok ? len : 1;
    ++*chars;
  }
  return out;
}

std::string label_text(uint8_t charset, const uint8_t* b, int* chars) {
  std::string out;
  *chars = 0;
  if (charset == FIC_CHARSET_UTF8) return clean_utf8(b, 16, chars);
  if (charset == FIC_CHARSET_UCS2) {
    for (int i = 0; i + 1 < 16; i += 2) {
      uint32_t u = static_cast<uint32_t>(b[i]) << 8 | b[i + 1];  // big-endian, whatever the host
      if (u == 0) break;
      // UTF-8 has no form for surrogates, so each half becomes '?' and a pair counts as two
      // characters.
      if (u >= 0xD800 && u <= 0xDFFF) u = '?';
      put_utf8(&out, u);
      ++*chars;
    }
    return out;
  }
  for (int i = 0; i < 16 && b[i]; ++i) {
    // Control codes are left out and not counted, so the padding in fic_label_padded makes up for
    // them.
    if (b[i] < 0x20) continue;
    put_utf8(&out, ebu_latin(b[i]));
    ++*chars;
  }
  return out;
}

}  // namespace

std::string fic_label_utf8(uint8_t charset, const uint8_t* bytes16) {
  int chars = 0;
  return label_text(charset, bytes16, &chars);
}

std::string fic_label_padded(uint8_t charset, const uint8_t* bytes16) {
  int chars = 0;
  std::string s = label_text(charset, bytes16, &chars);
  // Pads by characters, not bytes: a label of the single letter 0xE9 takes two bytes and gets 15
  // blanks, 17 bytes in all.
  if (chars < 16) s.append(static_cast<size_t>(16 - chars), ' ');
  return s;
}

// Like the other extension parsers, returns the number of bytes the entry took, by which the
// caller steps on, or -1 if the entry is cut short.
int FIG0_extension0(const uint8_t* p, int avail, fig0_ext0_t* out) {
  if (avail < 4) return -1;
  out->eid = be16(p);
  out->change = p[2] >> 6;
  out->alarm = (p[2] >> 5) & 1;
  out->cif = static_cast<uint16_t>((p[2] & 0x1F) << 8 | p[3]);
  out->occurrence = 0;
  // The occurrence byte is sent only when a change is signalled, so the entry is 4 or 5 bytes
  // long.
  if (out->change == 0) return 4;
  if (avail < 5) return -1;
  out->occurrence = p[4];
  return 5;
}

// The top bit of the third byte selects a 3-byte or a 4-byte entry. For example 14 2A 88 60 (hex)
// gives sub-channel 5, start 42, long form, option 0, level 2, size 96.
int FIG0_extension1(const uint8_t* p, int avail, fig0_ext1_t* out) {
  if (avail < 3) return -1;
  *out = {};
  out->subch = p[0] >> 2;
  out->start = static_cast<uint16_t>((p[0] & 3) << 8 | p[1]);
  out->long_form = p[2] >> 7;
  if (!out->long_form) {
    out->table_switch = (p[2] >> 6) & 1;
    out->table_index = p[2] & 0x3F;
    return 3;
  }
  if (avail < 4) return -1;
  out->option = (p[2] >> 4) & 7;
  out->level = (p[2] >> 2) & 3;
  out->size = static_cast<uint16_t>((p[2] & 3) << 8 | p[3]);
  return 4;
}

int FIG0_extension2(const uint8_t* p, int avail, int pd, fic_service_t* out) {
  // Clearing the record also leaves the label fields empty until FIG1_DEC fills them.
  std::memset(out, 0, sizeof *out);
  int n = pd ? 4 : 2;
  if (avail < n + 1) return -1;
  out->pd = pd ? 1 : 0;
  if (pd) {
    out->ecc = p[0];
    out->country = p[1] >> 4;
    out->ref = static_cast<uint32_t>((p[1] & 0xF) << 16 | p[2] << 8 | p[3]);
    // The key is the whole identifier, country bits included. FIG1_DEC builds its key the same
    // way, and labels find their service only while the two agree.
    out->key = be32(p);
  } else {
    out->country = p[0] >> 4;
    out->ref = static_cast<uint32_t>((p[0] & 0xF) << 8 | p[1]);
    out->key = be16(p);
  }
  uint8_t b = p[n];
  out->local = b >> 7;
  out->caid = (b >> 4) & 7;
  int ncomp = b & 0xF;
  // The count comes from four broadcast bits, so it is checked against the array before anything
  // is stored.
  if (ncomp > FIC_MAX_COMPONENTS) return -1;
  // Identifier, one flag byte, then two bytes per component: a 16-bit identifier with two
  // components takes 2 + 1 + 4 = 7 bytes.
  int size = n + 1 + 2 * ncomp;
  if (avail < size) return -1;
  out->ncomp = static_cast<uint8_t>(ncomp);
  for (int i = 0; i < ncomp; ++i) {
    const uint8_t* c = p + n + 1 + 2 * i;
    fic_component_t& k = out->comp[i];
    k.tmid = c[0] >> 6;
    k.ps = (c[1] >> 1) & 1;
    k.ca = c[1] & 1;
    switch (k.tmid) {
      case 0: k.ascty = c[0] & 0x3F; k.subch = c[1] >> 2; break;
      case 1: k.dscty = c[0] & 0x3F; k.subch = c[1] >> 2; break;
      case 2: k.dscty = c[0] & 0x3F; k.fidc_id = c[1] >> 2; break;
      // A packet component carries a 12-bit scid here instead of a sub-channel: C5 0C (hex) gives
      // 5 * 64 + 3 = 323. Its sub-channel and address stay 0 until a FIG 0/3 with the same scid
      // arrives.
      default: k.scid = static_cast<uint16_t>((c[0] & 0x3F) << 6 | c[1] >> 2); break;
    }
  }
  return size;
}

int FIG0_extension3(const uint8_t* p, int avail, fig0_ext3_t* out) {
  if (avail < 5) return -1;
  out->scid = static_cast<uint16_t>(p[0] << 4 | p[1] >> 4);
  out->scca_flag = p[1] & 1;
  out->dg = p[2] >> 7;
  out->dscty = p[2] & 0x3F;
  out->subch = p[3] >> 2;
  out->packet_addr = static_cast<uint16_t>((p[3] & 3) << 8 | p[4]);
  out->scca = 0;
  if (!out->scca_flag) return 5;
  if (avail < 7) return -1;
  out->scca = be16(p + 5);
  return 7;
}

// Gives kbit/s, or 0 for a long-form option other than 0 and 1.
int fic_subch_bitrate(const fig0_ext1_t& s) {
  // Bit rates of the short-form (UEP) table by table index.
  static const uint16_t kUep[64] = {
      32, 32, 32, 32, 32, 48, 48, 48, 48, 48, 56, 56, 56, 56, 64, 64, 64, 64, 64, 80, 80, 80, 80, 80,
      96, 96, 96, 96, 96, 112, 112, 112, 112, 128, 128, 128, 128, 128, 160, 160, 160, 160, 160, 192, 192, 192, 192, 192,
      224, 224, 224, 224, 224, 256, 256, 256, 256, 256, 320, 320, 320, 384, 384, 384};
  if (!s.long_form) return kUep[s.table_index & 0x3F];
  if (s.option == 0) {
    static const int kNum[4] = {2, 1, 4, 2}, kDen[4] = {3, 1, 3, 1};
    // Multiplied before dividing, as 2/3 in whole numbers would be 0. Size 96 at level 2 gives 96
    // * 4 / 3 = 128.
    return s.size * kNum[s.level] / kDen[s.level];
  }
  if (s.option == 1) {
    static const int kDiv[4] = {27, 21, 18, 15};
    // The inner division comes first on purpose: the rate moves in whole steps of 32, so at level
    // 0 a size of 53 still gives 32.
    return 32 * (s.size / kDiv[s.level]);
  }
  return 0;
}

// `len` is the FIG's data length, which its header gives: a FIG shorter than
// what it must hold (a damaged FIB) is passed over rather than read beyond
// its end into the next FIG or past the FIB.
int MCI_SI_DEC(const uint8_t* fig, int len, fic_ensemble_t* ens, fic_service_t* svc) {
  if (len < 1) return 0;
  const uint8_t* d = fig + 1;  // the type 0 field byte, then the entries
  int pd = (d[0] >> 5) & 1;
  int ext = d[0] & 0x1F;
  // The field byte counts towards len, so entries run from d[1] up to, but not including, d[len].
  int off = 1;
  switch (ext) {
    case 0:
      while (off < len) {
        fig0_ext0_t e;
        int n = FIG0_extension0(d + off, len - off, &e);
        if (n < 0) break;
        ens->eid = e.eid;
        off += n;
      }
      return 0;
    case 1:
      while (off < len) {
        fig0_ext1_t e;
        int n = FIG0_extension1(d + off, len - off, &e);
        if (n < 0) break;
        off += n;
      }
      return 0;
    case 2:
      while (off < len) {
        fic_service_t s;
        int n = FIG0_extension2(d + off, len - off, pd, &s);
        if (n < 0) {
          std::printf("\n\n#>> Error - FIG0_extension2 (ret=%ld)\n", static_cast<long>(n));
          // A bad service entry ends the whole FIB, because FIB_DEC stops on this value. In the
          // other extensions a bad entry ends only its own FIG.
          return FIC_FIG_END;
        }
        off += n;
        // The FIC repeats itself, and storing the entry again would wipe the label and packet
        // address gathered since. The offset has already moved on, so the loop still advances.
        if (find_service(ens, svc, s.key)) continue;  // the first signalling wins
        if (ens->count >= FIC_MAX_SERVICES) {
          // FIC_FIRST_DEC tests this flag after each read and then gives up on the ensemble.
          ens->too_many = 1;
          continue;
        }
        svc[ens->count++] = s;
      }
      return 0;
    case 3:
      while (off < len) {
        fig0_ext3_t e;
        int n = FIG0_extension3(d + off, len - off, &e);
        if (n < 0) break;
        off += n;
        // No stop at the first match: several services may refer to the same packet component, and
        // each needs the address.
        for (uint32_t i = 0; i < ens->count && i < FIC_MAX_SERVICES; ++i)
          for (int k = 0; k < svc[i].ncomp && k < FIC_MAX_COMPONENTS; ++k)
            if (svc[i].comp[k].tmid == 3 && svc[i].comp[k].scid == e.scid) {
              svc[i].comp[k].subch = e.subch;
              svc[i].comp[k].packet_addr = e.packet_addr;
            }
      }
      return 0;
    case 10:
      if (len - off >= 4) {
        // The hour's five bits straddle two bytes: 03 5E (hex) gives 3 * 4 + 1 = 13, and the low
        // six bits of 5E give minute 30.
        ens->hour = static_cast<uint8_t>((d[off + 2] & 7) << 2 | d[off + 3] >> 6);
        ens->minute = d[off + 3] & 0x3F;
        std::printf("GMT hour=%d min=%d\r\n", ens->hour, ens->minute);
      }
      return 0;
    case 5: case 8: case 9: case 13: case 16: case 17: case 18: case 20: case 21:
      return 0;
    default:
      std::printf("##### MCI_SI_DEC EXT=%d not processed #####\r\n", ext);
      return 0;
  }
}

// As MCI_SI_DEC: a label FIG too short for its identifier, 16 label bytes
// and the flags is passed over, not read beyond its end.
int FIG1_DEC(const uint8_t* fig, int len, fic_ensemble_t* ens, fic_service_t* svc) {
  if (len < 1) return 0;
  const uint8_t* d = fig + 1;
  uint8_t charset = d[0] >> 4;
  int ext = d[0] & 7;
  int id_len = ext == 5 ? 4 : 2;
  if (ext != 0 && ext != 1 && ext != 5) return 0;  // region and component labels: not kept
  // That is 21 bytes with a 16-bit identifier and 23 with a 32-bit one.
  if (len < 1 + id_len + 16 + 2) return 0;
  const uint8_t* label = d + 1 + id_len;
  uint16_t flags = be16(label + 16);
  if (ext == 0) {
    std::memcpy(ens->label, label, 16);
    ens->label[16] = 0;
    ens->label_charset = charset;
    ens->label_ok = 1;
    return 0;
  }
  uint32_t key = ext == 5 ? be32(d + 1) : be16(d + 1);
  fic_service_t* s = find_service(ens, svc, key);
  if (!s) return 0;  // before its FIG 0/2: taken when it comes again
  s->charset = charset;
  std::memcpy(s->label, label, 16);
  s->label_flags = flags;
  s->label_ok = 1;
  return 0;
}

int FIB_DEC(const uint8_t* fib, fic_ensemble_t* ens, fic_service_t* svc) {
  if (fib[0] == 0xFF) return FIC_FIG_END;
  int p = 0;
  int res = 0;
  while (res != FIC_FIG_END && p < FIC_FIB_BYTES) {
    uint8_t h = fib[p];
    // The header byte holds the type in three bits and the data length in five: 0x35 is type 1
    // with 21 bytes, so the next FIG starts 22 bytes on.
    int type = h >> 5, len = h & 0x1F;
    // A FIG that runs past the FIB ends it.
    if (p + 1 + len > FIC_FIB_BYTES) break;
    switch (type) {
      case 0: res = MCI_SI_DEC(fib + p, len, ens, svc); break;
      case 1: res = FIG1_DEC(fib + p, len, ens, svc); break;
      // Not decoded, but stepped over by their length so that the FIGs behind them are still read.
      case 5: case 6: break;
      default: return 0;  // 2, 3, 4, and 7 (the end marker) end the FIB
    }
    p += 1 + len;
  }
  return 0;
}

int FIC_DEC(const uint8_t* buf, int fibs, fic_ensemble_t* ens, fic_service_t* svc) {
  if (fibs > FIC_BUFFER_BYTES / FIC_FIB_BYTES) fibs = FIC_BUFFER_BYTES / FIC_FIB_BYTES;
  // The result is ignored, so a FIB that ends early does not keep the following ones from being
  // decoded.
  for (int i = 0; i < fibs; ++i) FIB_DEC(buf + i * FIC_FIB_BYTES, ens, svc);
  return 1;
}

// Returns 0 when every FIB was good, 1 when some were dropped, and a negative value on failure. On
// success count is the number of FIBs left at the front of buf, which must have room for twelve.
// Registers are reached through a selected page, so the link lock is held throughout; it is
// recursive because FIC_FIRST_DEC already holds it.
int FIC_READ(uint8_t* buf, int mode, int* count) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  int r = PN3030_Reg_Page_Sel(2);
  if (r < 0) {
    FIC_ERR();
    std::printf("err\r\n");
    return r;
  }
  uint16_t mask = 0;
  bool ready = false;
  // Waits up to 100 polls with 1 ms between them, so a missing signal costs at least about a tenth
  // of a second.
  for (int i = 0; i < kPolls && !ready; ++i) {
    uint8_t st = 0, lo = 0, hi = 0;
    if ((r = PN3030_Byte_Read(A, R_INT_STATUS, &st)) < 0) return r;
    if (st & 1) {
      if ((r = PN3030_Byte_Read(A, R_CRC_LO, &lo)) < 0 || (r = PN3030_Byte_Read(A, R_CRC_HI, &hi)) < 0) return r;
      // One bit per FIB, bit 0 for the first; a set bit drops that FIB below.
      mask = static_cast<uint16_t>(hi << 8 | lo);
      ready = true;
    } else {
      kvusb_delay_ms(1);
    }
  }
  if (!ready) {
    *count = 0;
    FIC_ERR();
    std::printf("### can't get FIC data. no interrupt ###\r\n");
    return -1;
  }
  static const int kFibs[4] = {12, 3, 4, 6};
  // A mode outside 0 to 3 is read as mode 0, twelve FIBs.
  int fibs = kFibs[(mode >= 0 && mode <= 3) ? mode : 0];
  // Twelve FIBs come in two halves of 180 bytes, one on page 4 and one on page 5; smaller batches
  // fit on page 4 alone.
  if (fibs == 12) {
    if ((r = PN3030_Reg_Page_Sel(4)) < 0 || (r = PN3030_Burst_Read(A, R_PORT, buf, 180)) < 0) return r;
    if ((r = PN3030_Reg_Page_Sel(5)) < 0 || (r = PN3030_Burst_Read(A, R_PORT, buf + 180, 180)) < 0) return r;
  } else {
    if ((r = PN3030_Reg_Page_Sel(4)) < 0) return r;
    if ((r = PN3030_Burst_Read(A, R_PORT, buf, static_cast<uint16_t>(fibs * FIC_FIB_BYTES))) < 0) return r;
  }
  *count = fibs;
  // The burst reads left another page selected, and the control register written next is reached
  // on page 2. That write follows only after the data is in buf.
  if ((r = PN3030_Reg_Page_Sel(2)) < 0) {
    FIC_ERR();
    std::printf("err\r\n");
    return r;
  }
  PN3030_Byte_Write(A, R_FIC_CTRL, FIC_ACK);
  if (mask == 0) return 0;
  int kept = 0;
  for (int i = 0; i < fibs; ++i) {
    if (mask & (1u << i)) continue;
    // Closes the gaps so that FIC_DEC can walk the kept FIBs in a row. With three FIBs and mask 2,
    // the third moves to the second place and count becomes 2.
    if (kept != i) std::memmove(buf + kept * FIC_FIB_BYTES, buf + i * FIC_FIB_BYTES, FIC_FIB_BYTES);
    ++kept;
  }
  *count = kept;
  return 1;
}

int FIC_FIRST_DEC(int mode, fic_ensemble_t* ens, fic_service_t* svc) {
  std::lock_guard<std::recursive_mutex> g(pn3030_link_lock());
  // Shared by all calls, which is sound only because the link lock is held for the whole function.
  static uint8_t buf[FIC_BUFFER_BYTES];
  int r = pn3030_fic_buffer_reset();
  if (r < 0) return r;
  int good = 0;
  for (int reads = 0; reads < kMaxReads;) {
    int count = 0;
    // A read that fails outright ends the decoding at once; only reads with dropped FIBs are made
    // up for by further rounds.
    r = FIC_READ(buf, mode, &count);
    if (r < 0) return r;
    if (ens->too_many) return -1;  // the table holds 10 services; the ensemble is not listed
    if (r == 0) {
      FIC_DEC(buf, count, ens, svc);
      ++good;
    } else if (count > 0) {
      // The FIBs that survived a damaged read are still used, but the read does not count as good.
      FIC_DEC(buf, count, ens, svc);
    }
    ++reads;
    if (good >= kGoodReads) return 1;
  }
  // Too few good reads is a failure even if services were found, so the tables may be partly
  // filled when -1 is returned.
  return -1;
}
