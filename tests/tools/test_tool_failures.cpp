// The command-line tools on inputs they cannot use and outputs they cannot
// write, run as a user runs them: each says what is wrong in one line naming
// the file, exits 1, never aborts, and leaves nothing at the output path (a
// file already there stays as it was; a device stays in place).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/shell.hpp"

namespace fs = std::filesystem;

namespace {

std::string g_dir;  // scratch folder of the suite, with the good inputs

std::string at(const std::string& name) { return g_dir + "/" + name; }

std::string quote(const std::string& s) { return "'" + s + "'"; }

// A tool and how it is called: "{in}" and "{out}" stand for the input and
// output under test, other words are passed as they are.
struct tool_t {
    const char* name;
    const char* path;
    std::vector<std::string> args;
    std::string good_input;  // a file the tool takes (empty: no input under test)
    const char* junk_says;   // what it says of random bytes (null: no junk case)
};

std::vector<tool_t> tools() {
    std::vector<tool_t> t = {
        {"mp3_encode", MP3_ENCODE_PATH, {"{in}", "{out}"}, "tone.wav", "not a 16-bit mono or stereo PCM WAV file"},
        {"ac3_dump", AC3_DUMP_PATH, {"{in}", "{out}"}, "tone.ac3", "no AC-3 frames found"},
        {"ac3_undither", AC3_UNDITHER_PATH, {"{in}", "{out}"}, "tone.ac3", "no AC-3 frames"},
        {"vorbis_decode", VORBIS_DECODE_PATH, {"{in}", "{out}"}, "tone.ogg", "not an Ogg Vorbis file"},
        {"bsac_decode", BSAC_DECODE_PATH, {"{in}", TEST_FIXTURES "/bsac/bsac_44k_mono_48k.asc", "{out}"},
         TEST_FIXTURES "/bsac/bsac_44k_mono_48k.frames", "truncated unit"},
        {"bsac_decode", BSAC_DECODE_PATH, {TEST_FIXTURES "/bsac/bsac_44k_mono_48k.frames", "{in}", "{out}"},
         TEST_FIXTURES "/bsac/bsac_44k_mono_48k.asc", "not an ER BSAC configuration"},
        {"wma_decode", WMA_DECODE_PATH, {"{in}", "{out}"}, "tone.wma", "no WMA audio stream"},
        {"mpa_decode", MPA_DECODE_PATH, {"{in}", "{out}"}, "tone.mp2", "no MPEG audio frames found"},
        {"media_probe", MEDIA_PROBE_PATH, {"{in}"}, "tone.wav", "not a media file the player reads"},
        {"docrender", DOCRENDER_PATH, {"{in}", "0", "{out}"}, TEST_FIXTURES "/docview/golden.pvx", nullptr},
        {"mpa_gentab", MPA_GENTAB_PATH, {"{out}", "{out}.hpp"}, "", nullptr},
        {"wma_gentab", WMA_GENTAB_PATH, {"{out}"}, "", nullptr},
    };
#ifdef AC3_REF_DUMP_PATH
    t.push_back({"ac3_ref_dump", AC3_REF_DUMP_PATH, {"{in}", "{out}"}, "tone.ac3", "no AC-3 frames found"});
    t.push_back({"ac3_compare", AC3_COMPARE_PATH, {"{in}"}, "tone.ac3", "no AC-3 frames"});
#endif
    return t;
}

bool has_output(const tool_t& t) {
    for (const std::string& a : t.args)
        if (a.rfind("{out}", 0) == 0) return true;
    return false;
}

struct run_t {
    int status = -1;   // raw wait status
    std::string said;  // standard error (and output)
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs the tool with `in` and `out` in place of its placeholders; `prefix`
// goes before the command (limits of the shell that starts it).
run_t run(const tool_t& t, const std::string& in, const std::string& out, const std::string& prefix = "") {
    std::string cmd = prefix + "exec " + quote(t.path);
    for (std::string a : t.args) {
        if (a == "{in}") a = in;
        else if (a.rfind("{out}", 0) == 0) a = out + a.substr(5);
        cmd += " " + quote(a);
    }
    run_t r;
    r.said = test_shell::capture("(" + cmd + ") 2>&1 >/dev/null", &r.status);
    return r;
}

std::string input_of(const tool_t& t) {
    return t.good_input.empty() || t.good_input[0] == '/' ? t.good_input : at(t.good_input);
}

// The files of a folder other than the good inputs and the named ones.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// True when a line of `said` starts with `line`: the tool names itself by
// its own name, not by the path it was started with.
bool says_line(const std::string& said, const std::string& line) {
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
        if (at == 0 || said[at - 1] == '\n') return true;
    return false;
}

bool is_char_device(const char* path) {
    struct stat st{};
    return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

class ToolFailures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tool_failures_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        const std::string src = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1 ";
        ASSERT_EQ(test_shell::sh(src + "-ac 2 -c:a pcm_s16le " + quote(at("tone.wav"))), 0);
        ASSERT_EQ(test_shell::sh(src + "-ac 2 -c:a ac3 " + quote(at("tone.ac3"))), 0);
        ASSERT_EQ(test_shell::sh(src + "-ac 2 -c:a libvorbis " + quote(at("tone.ogg"))), 0);
        ASSERT_EQ(test_shell::sh(src + "-ac 2 -c:a wmav2 -f asf " + quote(at("tone.wma"))), 0);
        ASSERT_EQ(test_shell::sh(src + "-ac 2 -c:a mp2 " + quote(at("tone.mp2"))), 0);
        std::ofstream(at("empty.bin"), std::ios::binary).flush();
        std::mt19937 rng(60);
        std::ofstream junk(at("junk.bin"), std::ios::binary);
        for (int i = 0; i < 8192; ++i) junk.put(static_cast<char>(rng() & 0xFF));
        junk.close();
        fs::create_directory(at("adir"));
    }
    static void TearDownTestSuite() { fs::remove_all(g_dir); }

    void SetUp() override {
        out_dir_ = at("out_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directory(out_dir_);
    }
    void TearDown() override { fs::remove_all(out_dir_); }

    // Nothing was left in the output folder but what the test put there.
    void expect_folder_holds(const std::vector<std::string>& names, const std::string& what) {
        std::vector<std::string> got = leftovers(out_dir_);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << what;
    }

    std::string out_dir_;
};

// The output cannot be written: a full device, a missing folder, a folder.
TEST_F(ToolFailures, AnOutputThatCannotBeWrittenFailsWithItsReason) {
    ASSERT_TRUE(is_char_device("/dev/full")) << "this test needs /dev/full";
    fs::create_symlink("/dev/full", out_dir_ + "/full_link");
    fs::create_directory(out_dir_ + "/a_folder");
    struct case_t {
        std::string out;
        const char* reason;
    };
    const std::vector<case_t> cases = {
        {"/dev/full", "No space left on device"},
        {out_dir_ + "/full_link", "No space left on device"},
        {out_dir_ + "/missing/out.bin", "No such file or directory"},
        {out_dir_ + "/a_folder", "Is a directory"},
    };
    for (const tool_t& t : tools()) {
        if (!has_output(t)) continue;
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(t.name) + " -> " + c.out);
            // A tool that removed what it could not write would take the
            // device with it: stop before running the next one.
            ASSERT_TRUE(is_char_device("/dev/full"));
            const run_t r = run(t, input_of(t), c.out);
            EXPECT_EQ(r.code(), 1) << r.said;
            EXPECT_NE(r.said.find(std::string(t.name) + ": cannot write " + c.out + ": " + c.reason), std::string::npos)
                << r.said;
            ASSERT_TRUE(is_char_device("/dev/full")) << "the tool removed /dev/full";
            EXPECT_TRUE(fs::is_symlink(out_dir_ + "/full_link"));
            EXPECT_TRUE(fs::is_directory(out_dir_ + "/a_folder"));
            EXPECT_TRUE(fs::is_empty(out_dir_ + "/a_folder"));
            expect_folder_holds({"full_link", "a_folder"}, "nothing else is left behind");
        }
    }
}

// A write that fails part-way into a regular file (the file-size limit of the
// shell that starts the tool): the file that was at the path before stays as
// it was, and no part-written file is left next to it.
TEST_F(ToolFailures, AFailedWriteLeavesTheOldFileAsItWas) {
    for (const tool_t& t : tools()) {
        if (!has_output(t)) continue;
        SCOPED_TRACE(t.name);
        const std::string out = out_dir_ + "/out.bin";
        { std::ofstream(out) << "kept"; }
        if (std::string(t.name) == "mpa_gentab") { std::ofstream(out + ".hpp") << "kept"; }
        const run_t r = run(t, input_of(t), out, "trap '' XFSZ; ulimit -f 0; ");
        EXPECT_EQ(r.code(), 1) << r.said;
        EXPECT_NE(r.said.find(std::string(t.name) + ": cannot write " + out + ": File too large"), std::string::npos)
            << r.said;
        std::ifstream in(out);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "kept");
        if (std::string(t.name) == "mpa_gentab")
            expect_folder_holds({"out.bin", "out.bin.hpp"}, "no part-written file");
        else
            expect_folder_holds({"out.bin"}, "no part-written file");
        fs::remove(out);
        fs::remove(out + ".hpp");
    }
}

// Inputs the tools cannot use: missing, a folder, empty, random bytes. One
// message naming the input, exit 1, no output (an old file at the output path
// is left alone).
TEST_F(ToolFailures, AnInputThatCannotBeUsedIsNamedAndLeavesNoOutput) {
    for (const tool_t& t : tools()) {
        if (t.good_input.empty()) continue;
        const std::vector<std::pair<std::string, std::string>> table = {
            {at("missing.bin"), "cannot open " + at("missing.bin") + ": No such file or directory"},
            {at("adir"), "cannot open " + at("adir") + ": Is a directory"},
            {at("empty.bin"), at("empty.bin") + ": the file is empty"},
            {at("junk.bin"), t.junk_says ? at("junk.bin") + ": " + t.junk_says : std::string()},
        };
        for (const auto& [in, says] : table) {
            if (says.empty()) continue;
            SCOPED_TRACE(std::string(t.name) + " " + in);
            const std::string out = out_dir_ + "/out.bin";
            const std::string old = out_dir_ + "/old.bin";
            { std::ofstream(old) << "kept"; }
            run_t r = run(t, in, out);
            EXPECT_EQ(r.code(), 1) << r.said;
            EXPECT_TRUE(says_line(r.said, std::string(t.name) + ": " + says)) << r.said;
            expect_folder_holds({"old.bin"}, "no output from a failed run");
            r = run(t, in, old);
            EXPECT_EQ(r.code(), 1) << r.said;
            std::ifstream kept_in(old);
            std::string kept;
            kept_in >> kept;
            EXPECT_EQ(kept, "kept");
            expect_folder_holds({"old.bin"}, "no output from a failed run");
            fs::remove(old);
        }
    }
}

// The good inputs still go through, and the output replaces an old file
// (keeping a link to it a link) without leaving anything beside it.
TEST_F(ToolFailures, AGoodRunWritesItsOutputInPlace) {
    for (const tool_t& t : tools()) {
        if (!has_output(t)) continue;
        SCOPED_TRACE(t.name);
        const std::string target = out_dir_ + "/target.bin";
        const std::string link = out_dir_ + "/link.bin";
        { std::ofstream(target) << "old"; }
        fs::create_symlink(target, link);
        const run_t r = run(t, input_of(t), link);
        EXPECT_EQ(r.code(), 0) << r.said;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_GT(fs::file_size(target), 44u);
        if (std::string(t.name) == "mpa_gentab")
            expect_folder_holds({"target.bin", "link.bin", "link.bin.hpp"}, "the outputs only");
        else
            expect_folder_holds({"target.bin", "link.bin"}, "the output only");
        fs::remove_all(out_dir_);
        fs::create_directory(out_dir_);
    }
}

// Random bytes holding a sync word whose header would be an E-AC-3 one, but
// that no frame follows: noise, not an unsupported stream.
TEST_F(ToolFailures, ASyncWordInNoiseIsNotTakenForAStream) {
    std::mt19937 rng(74);
    std::vector<uint8_t> bytes(8192);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() & 0xFF);
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0x0B && bytes[i + 1] == 0x77) bytes[i + 1] = 0x78;
    const uint8_t header[] = {0x0B, 0x77, 0x01, 0x7F, 0x20, 16 << 3};  // bitstream id 16
    std::copy(std::begin(header), std::end(header), bytes.begin() + 1000);
    const std::string in = out_dir_ + "/noise.bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const tool_t dump{"ac3_dump", AC3_DUMP_PATH, {"{in}", "{out}"}, "", nullptr};
    const run_t r = run(dump, in, out_dir_ + "/out.s16");
    EXPECT_EQ(r.code(), 1) << r.said;
    EXPECT_TRUE(says_line(r.said, "ac3_dump: " + in + ": no AC-3 frames found")) << r.said;
    expect_folder_holds({"noise.bin"}, "no output from a failed run");
}

#ifdef AC3_COMPARE_PATH
// A stream our decoder refuses frames of: the comparison fails and says why
// on standard error, where a script that keeps the figures still sees it.
TEST_F(ToolFailures, TheComparisonSaysWhyItFailsOnStandardError) {
    std::ifstream good(at("tone.ac3"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 2000u);
    for (size_t i = 200; i < 600; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);  // inside the first frame
    const std::string in = out_dir_ + "/damaged.ac3";
    std::ofstream(in, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const tool_t compare{"ac3_compare", AC3_COMPARE_PATH, {"{in}"}, "", nullptr};
    const run_t r = run(compare, in, "");
    EXPECT_EQ(r.code(), 1) << r.said;
    // Which decoder gives up first depends on where the damage falls.
    EXPECT_TRUE(says_line(r.said, "ac3_compare: " + in + ": frame 0: error") ||
                says_line(r.said, "ac3_compare: " + in + ": liba52: "))
        << r.said;
}
#endif

}  // namespace
