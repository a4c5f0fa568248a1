// The command-line decoder on input that holds no MPEG audio: it says so and
// exits with a failure instead of reporting an empty decode as done.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/codec_mpa/mpa_test_util.hpp"
#include "tests/support/shell.hpp"

namespace {

struct tool_run {
    int rc;
    std::string out;  // standard output and error
};

tool_run decode(const std::string& in, const std::string& raw) {
    int status = -1;
    std::string out = test_shell::capture(std::string(MPA_DECODE_PATH) + " '" + in + "' '" + raw + "' 2>&1", &status);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(MpaTool, InputWithoutFramesIsAFailure) {
    char tmpl[] = "/tmp/mpa_tool_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, raw = dir + "/out.raw";
    // Random bytes (a fixed seed), an empty file, and other formats' audio made by ffmpeg.
    {
        std::mt19937 rng(20261216);
        FILE* f = std::fopen((dir + "/random.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 65536; ++i) std::fputc(static_cast<int>(rng() & 0xFF), f);
        std::fclose(f);
        f = std::fopen((dir + "/empty.mp3").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1 ";
    ASSERT_EQ(test_shell::sh(source + "-c:a ac3 '" + dir + "/tone.ac3'"), 0);
    ASSERT_EQ(test_shell::sh(source + "-c:a libvorbis '" + dir + "/tone.ogg'"), 0);
    ASSERT_EQ(test_shell::sh(source + "-c:a wmav2 '" + dir + "/tone.wma'"), 0);
    for (const char* name : {"random.bin", "empty.mp3", "tone.ac3", "tone.ogg", "tone.wma"}) {
        SCOPED_TRACE(name);
        const tool_run r = decode(dir + "/" + name, raw);
        EXPECT_NE(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find(std::string(name) == "empty.mp3" ? "the file is empty" : "no MPEG audio frames found"),
                  std::string::npos)
            << r.out;
    }
    const tool_run missing = decode(dir + "/missing.mp3", raw);
    EXPECT_NE(missing.rc, 0);
    EXPECT_NE(missing.out.find("No such file or directory"), std::string::npos) << missing.out;
    // A real stream still decodes with success.
    const tool_run good = decode(mpa_test::fixture("l2_48k_ffmpeg.mp2"), raw);
    EXPECT_EQ(good.rc, 0) << good.out;
    test_shell::sh("rm -rf '" + dir + "'");
}

}  // namespace

// The encoder command lines are filled in by replace: a temporary folder whose
// random letters hold a key ("IN" in mpa_test_GINFla) is put in once, as it
// is, and the filling ends.
TEST(MpaTestCommands, ValuesHoldingTheKeyArePutInOnce) {
    struct row_t {
        const char* text;
        const char* key;
        const char* value;
        const char* want;
    };
    const row_t rows[] = {
        {"lame IN OUT", "IN", "'/tmp/mpa_test_GINFla/in.wav'", "lame '/tmp/mpa_test_GINFla/in.wav' OUT"},
        {"IN IN", "IN", "xINx", "xINx xINx"},
        {"a IN b", "IN", "ININ", "a ININ b"},
        {"INN", "IN", "I", "IN"},
        {"no key", "IN", "IN", "no key"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(mpa_test::replace(r.text, r.key, r.value), r.want);
    }
}
