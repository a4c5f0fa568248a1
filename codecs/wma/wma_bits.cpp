#include "codecs/wma/wma_bits.hpp"

namespace wma {

bool wma_read_total_gain(wma_bitreader_t& br, int& gain) {
    int g = 1;
    for (;;) {
        if (!br.has(7)) return false;
        uint32_t v = br.read(7);
        g += static_cast<int>(v);
        if (v != 127) break;
    }
    gain = g;
    return true;
}

}  // namespace wma
