// The output file of a command-line tool: it appears only when the run
// succeeds, and a failed run changes nothing at the path it was given.
//
// A regular file (or a path that does not exist yet) is written to a new file
// of the tool's own next to it, which replaces the path when every write and
// the close succeeded; on failure only that new file is removed. Anything
// else that exists at the path (a device such as /dev/full, a pipe) is opened
// for writing as it is, never created, truncated or removed. A folder is
// refused.
//
// Every failure prints one line "<tool>: cannot write <path>: <reason>".
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tool_output {

class out_file {
public:
    out_file(const char* tool, const char* path) : tool_(tool), path_(path) {}
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;
    ~out_file() { discard(); }

    // Opens the output; false (with the message printed) when it cannot be.
    bool open() {
        struct stat st{};
        std::string target = path_;
        mode_t mode = 0666 & ~current_umask();
        if (::stat(path_.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail(EISDIR);
            if (!S_ISREG(st.st_mode)) {
                // Not ours to replace: write into it as it stands.
                const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return fail(errno);
                f_ = ::fdopen(fd, "wb");
                if (!f_) {
                    const int err = errno;
                    ::close(fd);
                    return fail(err);
                }
                return true;
            }
            // A link to a file replaces the file it names, not the link.
            char real[PATH_MAX];
            if (::realpath(path_.c_str(), real)) target = real;
            mode = st.st_mode & 07777;
        } else if (errno != ENOENT) {
            return fail(errno);
        }
        target_ = target;
        const size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        temp_ = dir + "." + base + ".partial-XXXXXX";
        const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            temp_.clear();
            return fail(err);
        }
        if (::fchmod(fd, mode) != 0 || !(f_ = ::fdopen(fd, "wb"))) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp_.c_str());
            temp_.clear();
            return fail(err);
        }
        return true;
    }

    std::FILE* get() const { return f_; }

    // Writes n bytes; false once any write has failed (the first reason is kept).
    bool write(const void* p, size_t n) {
        if (n != 0 && std::fwrite(p, 1, n, f_) != n && error_ == 0) error_ = errno ? errno : EIO;
        return error_ == 0 && !std::ferror(f_);
    }

    // Writes at an offset of a file that can seek (the header of a format
    // whose sizes are known only at the end).
    bool write_at(long offset, const void* p, size_t n) {
        if (std::fseek(f_, offset, SEEK_SET) != 0) {
            if (error_ == 0) error_ = errno ? errno : ESPIPE;
            return false;
        }
        return write(p, n);
    }

    bool failed() const { return error_ != 0 || (f_ && std::ferror(f_)); }

    // Flushes and closes the output and, for a new file, puts it in place.
    // False (with the message printed, nothing left behind) on any failure.
    bool commit() {
        if (!f_) return false;
        int err = error_;
        errno = 0;
        if (std::fflush(f_) != 0 && err == 0) err = errno ? errno : EIO;
        if (std::ferror(f_) && err == 0) err = EIO;
        if (std::fclose(f_) != 0 && err == 0) err = errno ? errno : EIO;
        f_ = nullptr;
        if (err == 0 && !temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
        if (err != 0) {
            discard();
            return fail(err);
        }
        temp_.clear();
        return true;
    }

    // Gives the output up: a new file is removed, anything else is left as it was.
    void discard() {
        if (f_) std::fclose(f_);
        f_ = nullptr;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

private:
    static mode_t current_umask() {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }

    bool fail(int err) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_.c_str(), std::strerror(err));
        return false;
    }

    const char* tool_;
    std::string path_;
    std::string target_;
    std::string temp_;
    std::FILE* f_ = nullptr;
    int error_ = 0;
};

}  // namespace tool_output
