// The command-line tools' first look at an input file: one that cannot be
// opened or read (missing, a folder, unreadable) is reported with the
// system's reason before any format is guessed.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tool_input {

inline bool report(const char* tool, const char* path, int err) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, path, std::strerror(err));
    return false;
}

// The file opened for reading, or null with "<tool>: cannot open <path>:
// <reason>" printed. A folder opens on this system but reads nothing: it is
// refused here.
inline std::FILE* open(const char* tool, const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        report(tool, path, errno);
        return nullptr;
    }
    struct stat st{};
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        report(tool, path, EISDIR);
        return nullptr;
    }
    return f;
}

// True when `path` opens for reading and holds something; otherwise prints
// the reason ("<tool>: <path>: the file is empty" for an empty file).
inline bool usable(const char* tool, const char* path) {
    std::FILE* f = open(tool, path);
    if (!f) return false;
    const bool empty = std::fgetc(f) == EOF;
    std::fclose(f);
    if (empty) std::fprintf(stderr, "%s: %s: the file is empty\n", tool, path);
    return !empty;
}

// The whole file in `data`. False, with one message, when it cannot be read
// or holds nothing ("<tool>: <path>: the file is empty").
inline bool read_all(const char* tool, const char* path, std::vector<uint8_t>& data) {
    data.clear();
    std::FILE* f = open(tool, path);
    if (!f) return false;
    struct stat st{};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, path, std::strerror(err ? err : EIO));
        return false;
    }
    if (data.empty()) {
        std::fprintf(stderr, "%s: %s: the file is empty\n", tool, path);
        return false;
    }
    return true;
}

}  // namespace tool_input
