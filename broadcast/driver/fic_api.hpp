// FIC decoding: the Fast Information Blocks of the tuned ensemble into one
// ensemble record and a table of 10 service records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int FIC_MAX_SERVICES = 10;
constexpr int FIC_MAX_COMPONENTS = 5;
constexpr int FIC_FIB_BYTES = 30;
constexpr int FIC_BUFFER_BYTES = 360;
constexpr int FIC_FIG_END = 0xFF;

// FIG 1 character sets.
enum fic_charset_t : uint8_t { FIC_CHARSET_EBU_LATIN = 0, FIC_CHARSET_UCS2 = 6, FIC_CHARSET_UTF8 = 15 };

struct fic_component_t {
  uint8_t tmid;   // 0 MSC stream audio, 1 MSC stream data, 2 FIDC, 3 MSC packet data
  uint8_t ascty;
  uint8_t subch;
  uint8_t ps;
  uint8_t ca;
  uint8_t dscty;
  uint8_t fidc_id;
  uint16_t scid;
  uint16_t packet_addr;
};

struct fic_service_t {
  uint32_t key;  // the SId as one number
  uint8_t country;
  uint32_t ref;
  uint8_t ecc;
  uint8_t local;
  uint8_t caid;
  uint8_t ncomp;
  uint8_t pd;          // 0 programme service (16-bit SId), 1 data service (32-bit SId)
  uint8_t label_ok;    // 1 once FIG 1/1 or 1/5 gave the label
  uint8_t charset;
  uint8_t label[16];   // as broadcast, not terminated
  uint16_t label_flags;
  fic_component_t comp[FIC_MAX_COMPONENTS];
};

struct fic_ensemble_t {
  uint16_t eid;
  uint32_t count;      // services in the table
  char label[17];      // as broadcast, terminated
  uint8_t hour;
  uint8_t minute;
  uint8_t label_charset;
  uint8_t label_ok;
  uint8_t too_many;    // more than 10 services were signalled (the first 10 are in the table)
};

// Entry parsers: the bytes the entry takes, or -1 when it does not fit in the
// `avail` bytes left (FIG 0/2 also: more than 5 components).
struct fig0_ext0_t { uint16_t eid; uint8_t change, alarm; uint16_t cif; uint8_t occurrence; };
struct fig0_ext1_t { uint8_t subch; uint16_t start; uint8_t long_form, table_switch, table_index, option, level; uint16_t size; };
struct fig0_ext3_t { uint16_t scid; uint8_t scca_flag, dg, dscty, subch; uint16_t packet_addr, scca; };
int FIG0_extension0(const uint8_t* p, int avail, fig0_ext0_t* out);
int FIG0_extension1(const uint8_t* p, int avail, fig0_ext1_t* out);
int FIG0_extension2(const uint8_t* p, int avail, int pd, fic_service_t* out);
int FIG0_extension3(const uint8_t* p, int avail, fig0_ext3_t* out);
// Sub-channel bit rate in kbit/s from a FIG 0/1 record (0 when unknown).
int fic_subch_bitrate(const fig0_ext1_t& s);

int FIC_FIRST_DEC(int mode, fic_ensemble_t* ens, fic_service_t* svc);
int FIC_READ(uint8_t* buf, int mode, int* count);
int FIC_DEC(const uint8_t* buf, int fibs, fic_ensemble_t* ens, fic_service_t* svc);
int FIB_DEC(const uint8_t* fib, fic_ensemble_t* ens, fic_service_t* svc);
// `fig` starts at the FIG header byte; `len` is the header's length field.
int MCI_SI_DEC(const uint8_t* fig, int len, fic_ensemble_t* ens, fic_service_t* svc);
int FIG1_DEC(const uint8_t* fig, int len, fic_ensemble_t* ens, fic_service_t* svc);

// A label of 16 broadcast bytes in UTF-8 (a NUL ends it early); UCS-2 is
// big-endian whatever the host's byte order.
std::string fic_label_utf8(uint8_t charset, const uint8_t* bytes16);
// The same, padded with blanks to 16 characters.
std::string fic_label_padded(uint8_t charset, const uint8_t* bytes16);

// ---- Parsers offered beyond what the first decoding uses (each returns the
// bytes its entry takes, or -1 when it does not fit in `avail`).
struct fig0_ext5_t { uint8_t long_form, msc_fic, id; uint16_t scid; uint8_t language; };
struct fig0_ext6_t { uint8_t id_list, la, sh, ils; uint16_t lsn; uint8_t qualifier, count; uint32_t ids[15]; uint8_t eccs[15]; };
struct fig0_ext8_t { uint32_t sid; uint8_t ext_flag, scids, long_form, msc_fic, subch; uint16_t scid; };
struct fig0_ext9_t { uint8_t lto_unique, lto; uint8_t ecc, table_id; };
struct fig0_ext10_t { uint32_t mjd; uint8_t lsi, confidence, utc, hours, minutes, seconds; uint16_t ms; };
int FIG0_extension5(const uint8_t* p, int avail, fig0_ext5_t* out);
int FIG0_extension6(const uint8_t* p, int avail, int pd, fig0_ext6_t* out);
int FIG0_extension8(const uint8_t* p, int avail, int pd, fig0_ext8_t* out);
int FIG0_extension9(const uint8_t* p, int avail, fig0_ext9_t* out);
int FIG0_extension10(const uint8_t* p, int avail, fig0_ext10_t* out);
// A typed list: a 2-bit kind and up to 5 entries (values in out, two per entry).
int FIG0_typed_list(const uint8_t* p, int avail, int* kind, int* count, uint16_t out[10]);

// Display record of one service component.
struct fic_component_info_t {
  char service_label[64];
  char ensemble_label[64];
  uint8_t service_charset, ensemble_charset;
  uint32_t sid;
  uint16_t eid;
  fic_component_t comp;
  uint8_t pd;
  char programme_type[20];
};
// Fills info for component k of service s; -1 when there is no such component.
int fic_component_info(const fic_ensemble_t* ens, const fic_service_t* svc, int s, int k, fic_component_info_t* info);
// Name of programme type 0-29 ("None" for others).
const char* fic_programme_type_name(int pty);
