// Output memory below 4 GiB for codec plug-in tests, as the buffer record's
// 32-bit address needs.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

struct low_buffer_t {
    size_t size;
    uint8_t* data;
    explicit low_buffer_t(size_t n) : size(n) {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~low_buffer_t() {
        if (data) munmap(data, size);
    }
    low_buffer_t(const low_buffer_t&) = delete;
    low_buffer_t& operator=(const low_buffer_t&) = delete;
};
