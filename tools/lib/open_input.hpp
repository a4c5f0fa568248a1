// The command-line tools' first look at an input file: one that cannot be
// opened is reported with the system's reason before any format is guessed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool_input {

// True when `path` opens for reading; otherwise prints
// "<tool>: cannot open <path>: <reason>" and returns false.
inline bool opens(const char* tool, const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        const int err = errno;
        std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, path, std::strerror(err));
        return false;
    }
    std::fclose(f);
    return true;
}

}  // namespace tool_input
