// FIG parsers and the component description that the first decoding does not use.
#include <cstdio>
#include <cstring>

#include "broadcast/driver/fic_api.hpp"

namespace {

// Unpacks big-endian FIG 0 entries into plain structs and builds a display record for one service
// component. The parsers keep no state: each checks `avail` before it reads further and returns
// the size it used, so a caller can step to the next entry. After a -1 the output may already be
// partly filled and must not be used. The component description works instead from the ensemble
// record and service table, and turns their raw labels into UTF-8.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

int FIG0_extension5(const uint8_t* p, int avail, fig0_ext5_t* out) {
  if (avail < 2) return -1;
  *out = {};
  out->long_form = p[0] >> 7;
  if (!out->long_form) {
    out->msc_fic = (p[0] >> 6) & 1;
    out->id = p[0] & 0x3F;
    out->language = p[1];
    return 2;
  }
  if (avail < 3) return -1;
  // The identifier's upper four bits share the flag byte: 0x81 0x23 0x09 gives scid 0x123 and
  // language 9.
  out->scid = static_cast<uint16_t>((p[0] & 0xF) << 8 | p[1]);
  out->language = p[2];
  return 3;
}

int FIG0_extension6(const uint8_t* p, int avail, int pd, fig0_ext6_t* out) {
  if (avail < 2) return -1;
  *out = {};
  out->id_list = p[0] >> 7;
  out->la = (p[0] >> 6) & 1;
  out->sh = (p[0] >> 5) & 1;
  out->ils = (p[0] >> 4) & 1;
  out->lsn = static_cast<uint16_t>((p[0] & 0xF) << 8 | p[1]);
  if (!out->id_list) return 2;
  if (avail < 3) return -1;
  out->qualifier = (p[2] >> 5) & 3;
  out->count = p[2] & 0xF;
  int size = 3;
  // Data services have 32-bit identifiers, so pd is tested first and ils then has no effect on the
  // width. With pd 0, ils 1 and a count of 3 the entry takes 3 + 3 * 3 = 12 bytes.
  int each = pd ? 4 : (out->ils ? 3 : 2);
  if (avail < size + each * out->count) return -1;
  for (int i = 0; i < out->count; ++i) {
    const uint8_t* q = p + size + each * i;
    if (pd) {
      out->ids[i] = be32(q);
    } else if (out->ils) {
      out->eccs[i] = q[0];
      out->ids[i] = be16(q + 1);
    } else {
      out->ids[i] = be16(q);
    }
  }
  return size + each * out->count;
}

int FIG0_extension8(const uint8_t* p, int avail, int pd, fig0_ext8_t* out) {
  int n = pd ? 4 : 2;
  if (avail < n + 2) return -1;
  *out = {};
  out->sid = pd ? be32(p) : be16(p);
  const uint8_t* q = p + n;
  out->ext_flag = q[0] >> 7;
  out->scids = q[0] & 0xF;
  out->long_form = q[1] >> 7;
  int size = n + 2;
  if (out->long_form) {
    if (avail < n + 3) return -1;
    out->scid = static_cast<uint16_t>((q[1] & 0xF) << 8 | q[2]);
    size = n + 3;
  } else {
    out->msc_fic = (q[1] >> 6) & 1;
    out->subch = q[1] & 0x3F;
  }
  // The extra byte is counted but not stored, or the next entry would be looked for one byte
  // early. A 16-bit SId in long form with it takes 2 + 3 + 1 = 6 bytes.
  if (out->ext_flag) {  // the extension's rfa byte
    if (avail < size + 1) return -1;
    ++size;
  }
  return size;
}

int FIG0_extension9(const uint8_t* p, int avail, fig0_ext9_t* out) {
  if (avail < 3) return -1;
  out->lto_unique = p[0] >> 7;
  out->lto = p[0] & 0x3F;
  out->ecc = p[1];
  out->table_id = p[2];
  return 3;
}

int FIG0_extension10(const uint8_t* p, int avail, fig0_ext10_t* out) {
  if (avail < 4) return -1;
  *out = {};
  uint32_t w = be32(p);
  out->mjd = (w >> 14) & 0x1FFFF;
  out->lsi = (w >> 13) & 1;
  out->confidence = (w >> 12) & 1;
  out->utc = (w >> 11) & 1;
  out->hours = (w >> 6) & 0x1F;
  out->minutes = w & 0x3F;
  if (!out->utc) return 4;
  if (avail < 6) return -1;
  // Six bits of seconds, then ten of milliseconds across the byte boundary: 0x7A 0x0F gives 30 s
  // and 527 ms.
  out->seconds = p[4] >> 2;
  out->ms = static_cast<uint16_t>((p[4] & 3) << 8 | p[5]);
  return 6;
}

int FIG0_typed_list(const uint8_t* p, int avail, int* kind, int* count, uint16_t out[10]) {
  if (avail < 1) return -1;
  *kind = (p[0] >> 4) & 3;
  *count = p[0] & 0xF;
  // The four-bit count can reach 15, but `out` holds five pairs.
  if (*count > 5) return -1;
  // Bytes per entry, indexed by kind. Kind 0 carries none, so its list is the header byte alone
  // and its pairs are set to zero.
  static const int kEach[4] = {0, 2, 2, 3};
  int each = kEach[*kind];
  if (avail < 1 + each * *count) return -1;
  for (int i = 0; i < *count; ++i) {
    const uint8_t* q = p + 1 + each * i;
    if (*kind == 0) {
      out[2 * i] = out[2 * i + 1] = 0;
    } else if (*kind == 3) {
      // Twelve bits, then six: 0x12 0x34 0x80 gives 0x123 and 18. The last six bits are ignored.
      out[2 * i] = static_cast<uint16_t>(q[0] << 4 | q[1] >> 4);
      out[2 * i + 1] = static_cast<uint16_t>((q[1] & 0xF) << 2 | q[2] >> 6);
    } else {
      out[2 * i] = q[0] & 0x3F;
      out[2 * i + 1] = q[1];
    }
  }
  return 1 + each * *count;
}

const char* fic_programme_type_name(int pty) {
  static const char* const kNames[30] = {
      "None", "News", "Current_Affairs", "Information", "Sport", "Education", "Drama", "Arts", "Science", "Talk",
      "Pop_Music", "Rock_Music", "Easy_Listening", "Light_Classical", "Classical_Music", "Other_Music", "Weather",
      "Finance", "Children's", "Factual", "Religion", "Phone_In", "Travel", "Leisure", "Jazz_and_Blues",
      "Country_Music", "National_Music", "Oldies_Music", "Folk_Music", "Documentary"};
  return pty >= 0 && pty < 30 ? kNames[pty] : kNames[0];
}

int fic_component_info(const fic_ensemble_t* ens, const fic_service_t* svc, int s, int k, fic_component_info_t* info) {
  // The table size is checked besides the count, so a count above 10 cannot lead past the array. A
  // refused index leaves `info` untouched.
  if (s < 0 || s >= static_cast<int>(ens->count) || s >= FIC_MAX_SERVICES) return -1;
  const fic_service_t& sv = svc[s];
  if (k < 0 || k >= sv.ncomp || k >= FIC_MAX_COMPONENTS) return -1;
  std::memset(info, 0, sizeof *info);
  std::snprintf(info->service_label, sizeof info->service_label, "%s", fic_label_utf8(sv.charset, sv.label).c_str());
  std::snprintf(info->ensemble_label, sizeof info->ensemble_label, "%s",
                fic_label_utf8(ens->label_charset, reinterpret_cast<const uint8_t*>(ens->label)).c_str());
  info->service_charset = sv.charset;
  info->ensemble_charset = ens->label_charset;
  info->sid = sv.key;
  info->eid = ens->eid;
  info->comp = sv.comp[k];
  info->pd = sv.pd;
  // The decoder keeps no programme type: always type 0.
  std::snprintf(info->programme_type, sizeof info->programme_type, "%s", fic_programme_type_name(0));
  return 0;
}
