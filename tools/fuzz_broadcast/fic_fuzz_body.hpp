// One fuzz input through the FIC decoder: the input is cut into FIBs of 32
// bytes (30 data bytes and the CRC). FIBs whose CRC holds go through FIC_DEC as
// the chip would deliver them; then every FIB, valid or not, through FIB_DEC,
// and each entry parser at every offset; the decoded labels are converted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "broadcast/driver/fic_api.hpp"

namespace fuzz_fic {

inline uint16_t fib_crc(const uint8_t* p, int n) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void run(const uint8_t* data, size_t size) {
  static fic_ensemble_t ens;
  static fic_service_t svc[FIC_MAX_SERVICES];
  std::memset(&ens, 0, sizeof ens);
  std::memset(svc, 0, sizeof svc);
  // The FIC buffer of one read: the FIBs whose CRC holds, moved to the front.
  uint8_t buf[FIC_BUFFER_BYTES] = {};
  int good = 0;
  size_t fibs = size / 32;
  for (size_t i = 0; i < fibs && good < FIC_BUFFER_BYTES / FIC_FIB_BYTES; ++i) {
    const uint8_t* f = data + i * 32;
    if (fib_crc(f, 30) == (f[30] << 8 | f[31])) std::memcpy(buf + FIC_FIB_BYTES * good++, f, FIC_FIB_BYTES);
  }
  FIC_DEC(buf, good, &ens, svc);
  // Every FIB, each in a buffer of exactly 30 bytes so that a read past it is seen.
  for (size_t i = 0; i < fibs; ++i) {
    auto* one = static_cast<uint8_t*>(std::malloc(FIC_FIB_BYTES));
    std::memcpy(one, data + i * 32, FIC_FIB_BYTES);
    FIB_DEC(one, &ens, svc);
    std::free(one);
  }
  check(ens.count <= FIC_MAX_SERVICES);
  for (uint32_t i = 0; i < ens.count; ++i) {
    check(svc[i].ncomp <= FIC_MAX_COMPONENTS);
    std::string l = fic_label_padded(svc[i].charset, svc[i].label);
    check(l.size() >= 16 && l.size() <= 48);
  }
  fic_label_utf8(ens.label_charset, reinterpret_cast<const uint8_t*>(ens.label));
  // The entry parsers on the raw bytes, each told how much is left.
  for (size_t off = 0; off < size && off < 64; ++off) {
    int avail = static_cast<int>(size - off);
    fig0_ext0_t e0;
    fig0_ext1_t e1;
    fig0_ext3_t e3;
    fic_service_t s;
    check(FIG0_extension0(data + off, avail, &e0) <= avail);
    int n1 = FIG0_extension1(data + off, avail, &e1);
    check(n1 <= avail);
    if (n1 > 0) fic_subch_bitrate(e1);
    check(FIG0_extension2(data + off, avail, static_cast<int>(off & 1), &s) <= avail);
    check(FIG0_extension3(data + off, avail, &e3) <= avail);
    fig0_ext5_t e5;
    fig0_ext6_t e6;
    fig0_ext8_t e8;
    fig0_ext9_t e9;
    fig0_ext10_t e10;
    check(FIG0_extension5(data + off, avail, &e5) <= avail);
    check(FIG0_extension6(data + off, avail, static_cast<int>(off & 1), &e6) <= avail);
    check(FIG0_extension8(data + off, avail, static_cast<int>(off & 1), &e8) <= avail);
    check(FIG0_extension9(data + off, avail, &e9) <= avail);
    check(FIG0_extension10(data + off, avail, &e10) <= avail);
    int kind = 0, count = 0;
    uint16_t vals[10];
    check(FIG0_typed_list(data + off, avail, &kind, &count, vals) <= avail);
  }
  for (uint32_t i = 0; i < ens.count; ++i) {
    fic_component_info_t info;
    for (int k = 0; k < FIC_MAX_COMPONENTS + 1; ++k) fic_component_info(&ens, svc, static_cast<int>(i), k, &info);
  }
}

}  // namespace fuzz_fic
