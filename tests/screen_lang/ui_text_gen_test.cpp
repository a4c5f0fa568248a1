// The table generator refuses malformed language files with a message that
// names the file, the line and the fault, and builds a valid set.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the ui_text_gen program on small language files and checks its exit status, its messages
// and the source it writes. The fixture fills a directory named after the running test with a
// minimal valid set: these eleven files plus common.txt. A test then overwrites or removes single
// files and calls run(), so a refusal can be traced to that one change.
const char* const language_files[] = {"en.txt", "ko.txt", "zh_CN.txt", "zh_TW.txt",
                                       "ja.txt", "fr.txt", "de.txt", "ru.txt",
                                       "es.txt", "nl.txt", "he.logical.txt"};

// Status is the exit code, or -1 when the command did not exit normally.
struct gen_result_t {
    int status;
    std::string output;   // standard error
    std::string source;   // the generated file
};

class UiTextGen : public ::testing::Test {
protected:
    // Also called by hand between cases, so it wipes the directory first; otherwise a bad file
    // from one case would still be there in the next.
    void SetUp() override
    {
        dir = fs::path(TEST_BINARY_DIR) / "tests" / "screen_lang" /
              ("gen_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Entries 0 and 519 are the markers whose absence or wrong value the refusal cases test.
        for (const char* f : language_files)
            write(f, "0\tUTF-8\n1\tabc\n519\tEND\n");
        write("common.txt", "10000\tNOR\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& content)
    {
        // Replaces any earlier content. Binary mode keeps bytes such as 0xFF as given, and the
        // temporary stream closes at the end of the statement, so the data is on disk before
        // run().
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    gen_result_t run()
    {
        const fs::path gen = fs::path(TEST_BINARY_DIR) / "tools" / "ui_text" / "ui_text_gen";
        const fs::path out = dir / "out.cpp";
        const fs::path err = dir / "err.txt";
        const std::string cmd =
            gen.string() + " " + dir.string() + " " + out.string() + " 2> " + err.string();
        gen_result_t r;
        const int raw = std::system(cmd.c_str());
        // std::system returns a wait status, which has to be decoded before it compares with an
        // exit code.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream e(err);
        r.output.assign(std::istreambuf_iterator<char>(e), {});
        std::ifstream o(out);
        // Stays empty if the generator wrote no output file.
        r.source.assign(std::istreambuf_iterator<char>(o), {});
        return r;
    }

    fs::path dir;
};

} // namespace

TEST_F(UiTextGen, ValidSetBuilds)
{
    write("he.logical.txt", "0\tUTF-8\n1\t\xD7\x90\xD7\x91 12\n519\tEND\n");
    // The file holds a backslash and a letter for each escape, along with a comment and a blank
    // line that must be skipped.
    write("en.txt", "# comment\n\n0\tUTF-8\n2\ta\\tb\\\\c\\n\n519\tEND\n");
    const gen_result_t r = run();
    ASSERT_EQ(r.status, 0) << r.output;
    // Hebrew in display order: "12", space, bet, alef.
    EXPECT_NE(r.source.find("\"12 \\327\\221\\327\\220\""), std::string::npos);
    // The tab and line feed come back as octal escapes, \011 and \012, and the backslash stays
    // doubled.
    EXPECT_NE(r.source.find("\"a\\011b\\\\c\\012\""), std::string::npos);
    EXPECT_NE(r.source.find("ui_text_language_tables"), std::string::npos);
}

TEST_F(UiTextGen, MalformedFilesRefused)
{
    struct row_t {
        const char* file;
        std::string content;
        const char* message;
    } rows[] = {
        {"fr.txt", "0\tUTF-8\n5 OK\n519\tEND\n", "fr.txt:2: expected <id><tab><text>"},
        {"de.txt", "0\tUTF-8\n520\tX\n519\tEND\n", "de.txt:2: id 520 out of range"},
        {"de.txt", "0\tUTF-8\n7\tX\n7\tY\n519\tEND\n", "de.txt:3: id 7 given twice"},
        {"ru.txt", "0\tUTF-8\n7\ta\\qb\n519\tEND\n", "ru.txt:2: unknown escape \\q"},
        {"es.txt", "0\tUTF-8\n7\tab\\\n519\tEND\n", "es.txt:2: backslash at the end"},
        {"nl.txt", "0\tUTF-8\n7\ta\xFF\n519\tEND\n", "nl.txt:2: not UTF-8"},
        {"ja.txt", "0\tUTF-8\n7\t\xF0\x9F\x98\x80\n519\tEND\n", "ja.txt:2: not UTF-8"},
        {"ko.txt", "0\tUTF-8\n7\ta\tb\n519\tEND\n", "ko.txt:2: raw tab"},
        {"ko.txt", "0\tUTF-8\nx7\ta\n519\tEND\n", "ko.txt:2: bad id"},
        {"en.txt", "0\tUTF-16\n519\tEND\n", "en.txt: entry 0 must be \"UTF-8\""},
        {"en.txt", "0\tUTF-8\n", "en.txt: entry 519 must be \"END\""},
        {"common.txt", "9999\tX\n", "common.txt:1: id 9999 out of range"},
        {"en.txt", "0\tUTF-8\n9\t" + std::string(256, 'x') + "\n519\tEND\n",
         "en.txt:2: text longer than 255 units"},
    };
    for (const row_t& r : rows) {
        // Restores the valid set so that each row has exactly one faulty file.
        SetUp();
        write(r.file, r.content);
        const gen_result_t g = run();
        EXPECT_NE(g.status, 0) << r.message;
        EXPECT_NE(g.output.find(r.message), std::string::npos)
            << "want \"" << r.message << "\", got: " << g.output;
    }
    SetUp();
    // A file that is absent must be refused too, not treated as empty.
    fs::remove(dir / "zh_TW.txt");
    const gen_result_t g = run();
    EXPECT_NE(g.status, 0);
    EXPECT_NE(g.output.find("zh_TW.txt: cannot open"), std::string::npos) << g.output;
}
