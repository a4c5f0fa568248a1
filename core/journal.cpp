#include "core/journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/dirlist.hpp"
#include "core/filedb.hpp"
#include "core/ftype.hpp"
#include "core/hdd.hpp"

namespace {

constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_SYNC;
constexpr const char* kJournalName = "R7_ENTRY.JNL";
constexpr const char* kLeftoverSuffix = ".part~";
constexpr size_t kMaxFolders = 4096;  // folders walked for leftovers
constexpr size_t kMaxLine = 1100;

struct entry_t {
    int ticket;
    journal_kind_t kind;
    std::string path;
    // A recording's file as the journal made it (its inode number), 0 when
    // the journal did not make it. Start-up mends or removes only a file
    // whose number matches: the journal is a file a PC can write, and a line
    // naming a stored file must not delete or rewrite it.
    uint64_t made = 0;
};

std::recursive_mutex g_lock;
std::vector<entry_t> g_entries;
int g_next_ticket = 1;
bool g_on_disk = false;    // the journal file is there (as far as this run knows)
bool g_unsaved = false;    // the database in memory holds changes its file lacks
bool g_rescan = false;     // finished work the database could not take: the next start scans

char g_path[64];

void (*g_step_hook)(journal_step_t) = nullptr;

void make_path() {
    if (!g_path[0]) std::snprintf(g_path, sizeof g_path, "%s/%s", FILEDB_SYSTEM_DIR, kJournalName);
}

// The seal of an entry's line: a hash of its kind, the number of the file
// it made and its path, written with the line. The journal is a file a PC
// can write: lines added there ("copy /mnt/hdd/Music", a recording line with
// a stored file's real number) were told to the user as work cut short, and
// a recording line could remove a stored file. A line without the seal its
// content gives was not written by the player and is neither told nor acted
// on.
uint64_t seal_of(const std::string& word, uint64_t made, const std::string& path) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    auto add = [&](const std::string& t) {
        for (unsigned char c : t) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        h ^= 0xff;
        h *= 0x100000001b3ull;
    };
    add("R7 journal entry");
    add(word);
    add(std::to_string(made));
    add(path);
    return h;
}

std::string seal_text(const std::string& word, uint64_t made, const std::string& path) {
    char t[24];
    std::snprintf(t, sizeof t, "~%016llx", static_cast<unsigned long long>(seal_of(word, made, path)));
    return t;
}

const char* kind_word(journal_kind_t k) {
    switch (k) {
    case JOURNAL_RECORDING: return "recording";
    case JOURNAL_COPY: return "copy";
    case JOURNAL_DELETE: return "delete";
    }
    return "work";
}

// Writes the journal (the work in progress, or "unsaved" alone) through a
// temporary file, so a cut write leaves the old journal or the new one.
bool write_journal() {
    make_path();
    std::string text = g_rescan ? "unsaved\nrescan\n" : "unsaved\n";
    for (const entry_t& e : g_entries) {
        text += kind_word(e.kind);
        if (e.made) text += " #" + std::to_string(e.made);
        text += " " + seal_text(kind_word(e.kind), e.made, e.path);
        text += " " + e.path + "\n";
    }
    path_mkdirs(FILEDB_SYSTEM_DIR);
    char tmp[80];
    std::snprintf(tmp, sizeof tmp, "%s.new", g_path);
    int h = hdd_open(tmp, kWriteFlags, 0666);
    if (h < 0) return false;
    bool ok = hdd_write(h, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (hdd_close(h) != 0) ok = false;
    if (ok && hdd_rename(tmp, g_path) != 0) ok = false;
    if (!ok) {
        hdd_remove(tmp);
        return false;
    }
    g_on_disk = true;
    return true;
}

bool has_suffix(const char* name, const char* suffix) {
    size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && std::strcmp(name + n - s, suffix) == 0;
}

// Removes every unfinished copy file under the disk; the count of those that
// lie outside the copies' destinations. A copy cut short leaves its own
// unfinished file in its destination: it is that copy, told as cut short, and
// counting its file too told one copy as two events.
int remove_leftovers(const std::vector<std::string>& copy_destinations) {
    const auto of_a_copy = [&](const std::string& file) {
        for (const std::string& d : copy_destinations)
            if (!d.empty() && file.size() > d.size() && file.compare(0, d.size(), d) == 0 && file[d.size()] == '/')
                return true;
        return false;
    };
    int removed = 0;
    std::vector<std::string> folders{"/mnt/hdd"};
    for (size_t i = 0; i < folders.size() && i < kMaxFolders; ++i) {
        DIR* d = dirlist_opendir(folders[i].c_str());
        if (!d) continue;
        while (dirent* de = dirlist_readdir(d)) {
            if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
            std::string full = folders[i] + "/" + de->d_name;
            struct stat st{};
            if (hdd_lstat(full.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(full);
            } else if (S_ISREG(st.st_mode) && has_suffix(de->d_name, kLeftoverSuffix)) {
                if (hdd_remove(full.c_str()) == 0 && !of_a_copy(full)) ++removed;
            }
        }
        dirlist_closedir(d);
    }
    return removed;
}

}  // namespace

const char* journal_file_path() {
    make_path();
    return g_path;
}

int journal_begin(journal_kind_t kind, const char* device_path) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    int ticket = g_next_ticket++;
    g_entries.push_back({ticket, kind, device_path ? device_path : "", 0});
    write_journal();  // on failure the work goes on: a later write may carry it
    if (kind == JOURNAL_RECORDING && device_path && *device_path) {
        // The journal makes the recording's file (empty) and notes which
        // file it made; the recorder then writes into it. The line above is
        // on the disk first, so that a power loss right after the file is
        // made still has the disk scanned.
        //
        // The file is made under an unfinished-file name and takes the
        // recording's name only once its number is on the disk: made under
        // its own name, a power loss before the number was written left an
        // empty file the next start could not tell from a stored one, kept
        // as a recording that does not play.
        struct stat st{};
        if (hdd_lstat(device_path, &st) == 0) return ticket;  // never over a stored file
        const std::string unfinished = std::string(device_path) + kLeftoverSuffix;
        int h = hdd_open(unfinished.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (h < 0) return ticket;
        const bool numbered = hdd_fstat(h, &st) == 0 && st.st_ino != 0;
        hdd_close(h);
        if (g_step_hook) g_step_hook(JOURNAL_STEP_FILE_MADE);
        if (numbered) {
            g_entries.back().made = static_cast<uint64_t>(st.st_ino);
            write_journal();
            if (g_step_hook) g_step_hook(JOURNAL_STEP_NUMBER_WRITTEN);
        }
        if (hdd_lstat(device_path, &st) == 0 || hdd_rename(unfinished.c_str(), device_path) != 0) {
            g_entries.back().made = 0;
            hdd_remove(unfinished.c_str());
        }
    }
    return ticket;
}

namespace {

// The file the journal made for a recording, still as it made it: same
// inode and empty.
bool made_and_empty(const std::string& path, uint64_t made) {
    struct stat st{};
    return made != 0 && hdd_lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_ino) == made && st.st_size == 0;
}

void end_entry(int ticket, bool in_database, bool recording_done) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // Saves of the database will not show this work: the journal stays until
    // the next start scans the disk.
    if (!in_database) g_rescan = true;
    const bool was_unsaved = g_unsaved;
    bool left_no_trace = false;  // a recording that never began, its file gone
    for (size_t i = 0; i < g_entries.size(); ++i)
        if (g_entries[i].ticket == ticket) {
            const entry_t e = g_entries[i];
            g_entries.erase(g_entries.begin() + static_cast<long>(i));
            // A recording that never began (its writer did not open) leaves
            // no empty file behind that the database does not list.
            if (!recording_done && e.kind == JOURNAL_RECORDING) {
                struct stat st{};
                if (made_and_empty(e.path, e.made)) hdd_remove(e.path.c_str());
                left_no_trace = e.made != 0 && hdd_lstat(e.path.c_str(), &st) != 0;
            }
            break;
        }
    // The result of the work reaches the database file with its next save;
    // until then the journal stays, "unsaved", but without the finished work:
    // left in the file, a power loss before that save would report a finished
    // copy as cut short and treat a finished recording as cut.
    g_unsaved = true;
    // A recording that could not start left the disk as it was: with no
    // other work going on or waiting for a save, the journal goes now. Left
    // "unsaved" until a save that a clean database never makes, a power-off
    // would have the next start delete the database and scan the whole disk.
    if (left_no_trace && !was_unsaved && g_entries.empty() && !g_rescan && !filedb_is_dirty()) {
        journal_note_saved();
        return;
    }
    write_journal();
}

}  // namespace

void journal_end(int ticket, bool in_database) { end_entry(ticket, in_database, false); }

int journal_end_recording(int ticket, const char* device_path, int type) {
    constexpr size_t kMount = 8;  // strlen("/mnt/hdd")
    int id = 0;
    bool listed = true;
    if (device_path && std::strncmp(device_path, "/mnt/hdd/", kMount + 1) == 0) {
        id = filedb_add_path(device_path + kMount, type);
        if (id <= 0) id = filedb_find(device_path + kMount, 1);
        listed = id > 0;
    }
    end_entry(ticket, listed, true);
    return id;
}

void journal_note_unsaved() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_unsaved = true;
    if (!g_on_disk) write_journal();
}

void journal_note_saved() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_unsaved = false;
    if (g_entries.empty() && !g_rescan) {
        if (!g_on_disk) return;
        if (hdd_remove(journal_file_path()) == 0) g_on_disk = false;
    } else {
        write_journal();  // also when an earlier write failed: work is still going on
    }
}

int journal_recover(journal_report_t* report, int (*mend)(const char* device_path)) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    journal_report_t r;
    char tmp[80];
    std::snprintf(tmp, sizeof tmp, "%s.new", journal_file_path());
    hdd_remove(tmp);  // a journal write cut short
    int h = hdd_open(journal_file_path(), O_RDONLY, 0);
    if (h < 0) {
        if (report) *report = r;
        return 0;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = hdd_read(h, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > 1 << 20) break;
    }
    hdd_close(h);
    r.interrupted = 1;
    std::vector<std::string> copy_destinations;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, std::min(end - at, kMaxLine));
        at = end + 1;
        size_t sp = line.find(' ');
        std::string word = line.substr(0, sp);
        std::string path = sp == std::string::npos ? "" : line.substr(sp + 1);
        uint64_t made = 0;  // the inode of the file the journal made
        if (path.size() > 1 && path[0] == '#') {
            size_t num_end = path.find(' ');
            if (num_end == std::string::npos) num_end = path.size();
            for (size_t k = 1; k < num_end; ++k) {
                if (path[k] < '0' || path[k] > '9') {
                    made = 0;
                    break;
                }
                made = made * 10 + static_cast<uint64_t>(path[k] - '0');
            }
            path = num_end < path.size() ? path.substr(num_end + 1) : "";
        }
        std::string seal;  // the line's seal, checked below
        if (path.size() > 1 && path[0] == '~') {
            const size_t seal_end = path.find(' ');
            seal = path.substr(0, seal_end);
            path = seal_end == std::string::npos ? "" : path.substr(seal_end + 1);
        }
        const bool sealed = !seal.empty() && seal == seal_text(word, made, path);
        if (!sealed) {
            // "unsaved", "rescan", and lines the player did not write: the
            // scan below is all they lead to.
        } else if (word == "recording") {
            struct stat st{};
            // Only the file the journal made is mended, removed or counted:
            // any other file a line names (a line written by a PC, a file
            // put in the recording's place) stays as it is.
            if (made != 0 && !path.empty() && hdd_lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_ino) == made) {
                if (st.st_size == 0) {
                    // Made but cut before its first byte: nothing to keep, and
                    // the user hears of it with the other unfinished files.
                    if (hdd_remove(path.c_str()) == 0) ++r.leftovers;
                } else if (mend && mend(path.c_str()) == JOURNAL_MEND_NOTHING_PLAYABLE &&
                           hdd_remove(path.c_str()) == 0) {
                    ++r.leftovers;  // cut before anything in it could be played
                } else {
                    ++r.recordings;
                }
            }
        } else if (word == "copy") {
            ++r.copies;
            copy_destinations.push_back(path);
        } else if (word == "delete") {
            ++r.deletes;
        }  // "unsaved", "rescan": the scan below is all they ask for
    }
    r.leftovers += remove_leftovers(copy_destinations);
    // The saved database may list what is gone and miss what is new: the
    // start-up scans the disk when there is none.
    filedb_delete_entry_file();
    hdd_remove(journal_file_path());
    g_on_disk = false;
    g_rescan = false;
    if (report) *report = r;
    return 1;
}

namespace {

// One way of saying the report: a lead, then the counts that are not 0.
struct wording_t {
    const char* lead;
    struct item_t {
        const char *one, *many;
    } recordings, copies, deletes, leftovers;
    bool merge_cut_short;  // copies and deletes said as one count
};
// From the fullest to the shortest: the first that fits the lines is taken.
constexpr wording_t kWordings[] = {
    {"Switched off while busy: ", {"recording kept", "recordings kept"}, {"copy cut short", "copies cut short"},
     {"delete cut short", "deletes cut short"}, {"unfinished file removed", "unfinished files removed"}, false},
    {"Switched off: ", {"recording kept", "recordings kept"}, {"copy cut short", "copies cut short"},
     {"delete cut short", "deletes cut short"}, {"unfinished file removed", "unfinished files removed"}, false},
    {"", {"recording kept", "recordings kept"}, {"copy cut short", "copies cut short"},
     {"delete cut short", "deletes cut short"}, {"part file removed", "part files removed"}, false},
    {"", {"recording kept", "recordings kept"}, {"task stopped", "tasks stopped"}, {"", ""},
     {"part file removed", "part files removed"}, true},
};

std::string say(const journal_report_t& r, const wording_t& w) {
    std::string s;
    auto add = [&](int n, const wording_t::item_t& item) {
        if (n <= 0) return;
        s += s.empty() ? "" : ", ";
        s += std::to_string(n) + " " + (n == 1 ? item.one : item.many);
    };
    add(r.recordings, w.recordings);
    if (w.merge_cut_short) {
        add(r.copies + r.deletes, w.copies);
    } else {
        add(r.copies, w.copies);
        add(r.deletes, w.deletes);
    }
    add(r.leftovers, w.leftovers);
    return s.empty() ? s : w.lead + s + ".";
}

std::vector<uint16_t> units_of(const std::string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

// The text broken at spaces into lines of at most `width` pixels (a line feed
// ends each line but the last); empty when it takes more than `lines` lines
// or a word alone is wider than a line.
std::string wrap_words(const std::string& text, int (*measure)(const uint16_t*), int width, int lines) {
    std::string out, line;
    int used = 1;
    auto fits = [&](const std::string& t) {
        std::vector<uint16_t> u = units_of(t);
        u.push_back(0);
        return measure(u.data()) <= width;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (!fits(word)) return "";
        if (line.empty()) {
            line = word;
        } else if (fits(line + " " + word)) {
            line += " " + word;
        } else {
            if (++used > lines) return "";
            out += line + "\n";
            line = word;
        }
    }
    return out + line;
}

}  // namespace

void journal_report_text(const journal_report_t& r, uint16_t* out, int units, int (*measure)(const uint16_t*),
                         int width, int lines) {
    if (!out || units <= 0) return;
    out[0] = 0;
    std::string s = say(r, kWordings[0]);
    if (s.empty()) return;
    if (measure && width > 0) {
        std::string wrapped;
        for (const wording_t& w : kWordings) {
            wrapped = wrap_words(say(r, w), measure, width, lines);
            if (!wrapped.empty()) break;
        }
        // Too much for the lines in every wording: the shortest, cut by the box.
        s = wrapped.empty() ? say(r, kWordings[std::size(kWordings) - 1]) : wrapped;
    }
    int n = 0;
    for (char c : s) {
        if (n + 1 >= units) break;
        out[n++] = static_cast<uint8_t>(c);
    }
    out[n] = 0;
}

void journal_set_step_hook_for_tests(void (*hook)(journal_step_t step)) { g_step_hook = hook; }

void journal_reset_for_tests() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_entries.clear();
    g_on_disk = false;
    g_unsaved = false;
    g_rescan = false;
}
