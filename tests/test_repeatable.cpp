// Repeatable installs: a file that already holds what the install writes is
// left alone, anything else is written, and the run says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <dirent.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "console/signals.h"
#include "core/ahead.h"
#include "tests/harness.h"

using namespace th;

namespace {

// A file at the top, one below a first-level directory (over one comparison
// step), a directory made by a question, a text with an answer substituted.
std::string archive() {
    Archive a;
    a.script("@60 @TRKDIR@\ni 1 20 40\n")
        .binary("A.BIN", pattern(5000))
        .binary("DOC\\BIG.BIN", pattern(200000))
        .script("$60 DATA\n")
        .text("CFG.TXT", "home=@TRKDIR@\nsecond line\n");
    return a.bytes;
}
const std::vector<std::string> kOptions = {"--target", "INST", "--set", "DATA=INST/DATA"};

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string> &more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

constexpr time_t kOld = 946684800;  // 2000-01-01

void age(const std::string &path) {
    struct timeval times[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

time_t mtime(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        out.push_back(text.substr(start, lf - start));
    std::sort(out.begin(), out.end());
    return out;
}

// The file at p replaced by a link to a copy of its bytes.
void link_to_same(const std::string &p, const std::string &r) {
    write_file(p + ".real", r);
    unlink(p.c_str());
    ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
}

const std::vector<std::string> kFiles = {"INST/A.BIN", "INST/DOC/BIG.BIN", "INST/CFG.TXT", "continue.cmd"};

}  // namespace

TEST(Repeatable, ASecondIdenticalInstallWritesNothingAndItsLogIsComplete) {
    Scratch s;
    std::string log = s.file("install.log");
    RunResult first = run_options(s, archive(), with(kOptions, {"--log", log}), "");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("Installed: 4 written, 0 unchanged, 0 kept\n"), std::string::npos) << first.out;
    std::string first_log = read_file(log);
    for (const std::string &f : kFiles) age(s.file(f));

    RunResult second = run_options(s, archive(), with(kOptions, {"--log", log}), "");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("Installed: 0 written, 4 unchanged, 0 kept\n"), std::string::npos) << second.out;
    // The completion line's place on the screen gives the counts.
    EXPECT_EQ(row_text(20, 1, 42), "Installed: 0 written, 4 unchanged, 0 kept ");
    for (const std::string &f : kFiles) EXPECT_EQ(mtime(s.file(f)), kOld) << f;
    EXPECT_EQ(read_file(s.file("INST/CFG.TXT")), "home=INST\r\nsecond line\r\n");
    // The same files and directories: those the first run made are the
    // product's still (carried, the same device and inode).
    auto product = [](const std::string &text) {
        std::vector<std::string> kept;
        for (std::string line : sorted_lines(text)) {
            if (line.rfind("dir ", 0) != 0 && line.rfind("file ", 0) != 0) continue;
            size_t made = line.find(" made /");
            if (made != std::string::npos) line.replace(made, 5, " carried");
            kept.push_back(line);
        }
        return kept;
    };
    EXPECT_EQ(product(read_file(log)), product(first_log));
    EXPECT_NE(read_file(log).find(" carried "), std::string::npos);
    EXPECT_FALSE(exists(log + ".tarvik-new"));

    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(un.status, 0) << un.out;
    EXPECT_FALSE(exists(s.file("INST")));
}

TEST(Repeatable, WhatDiffersIsWrittenAndWhatAgreesIsLeftAlone) {
    struct Case {
        const char *what;
        const char *path;  // below the scratch directory
        void (*prepare)(const std::string &path, const std::string &right);
        bool unchanged;
    };
    auto flip = [](const std::string &path, const std::string &right, size_t at) {
        std::string wrong = right;
        wrong[at] = char(wrong[at] ^ 1);
        write_file(path, wrong);
    };
    static auto flip_ref = flip;
    const Case cases[] = {
        {"the same bytes", "INST/DOC/BIG.BIN", [](const std::string &, const std::string &) {}, true},
        {"first byte differs", "INST/DOC/BIG.BIN", [](const std::string &p, const std::string &r) { flip_ref(p, r, 0); }, false},
        {"a byte past the first step differs", "INST/DOC/BIG.BIN",
         [](const std::string &p, const std::string &r) { flip_ref(p, r, 150000); }, false},
        {"last byte differs", "INST/DOC/BIG.BIN",
         [](const std::string &p, const std::string &r) { flip_ref(p, r, r.size() - 1); }, false},
        {"one byte shorter", "INST/A.BIN",
         [](const std::string &p, const std::string &r) { write_file(p, r.substr(0, r.size() - 1)); }, false},
        {"text longer on disk", "INST/CFG.TXT", [](const std::string &p, const std::string &r) { write_file(p, r + "x"); },
         false},
        {"text shorter on disk", "INST/CFG.TXT",
         [](const std::string &p, const std::string &r) { write_file(p, r.substr(0, 5)); }, false},
        {"text the same", "INST/CFG.TXT", [](const std::string &, const std::string &) {}, true},
        {"another mode", "INST/A.BIN", [](const std::string &p, const std::string &) { chmod(p.c_str(), 0600); }, false},
        {"a link to the same bytes", "INST/A.BIN", link_to_same, false},
        // After a file that was there, the next name is looked for before
        // it is created: a link there is still replaced, a missing file made.
        {"a link to the same bytes after a file there", "INST/DOC/BIG.BIN", link_to_same, false},
        {"gone, after a file there", "INST/DOC/BIG.BIN",
         [](const std::string &p, const std::string &) { unlink(p.c_str()); }, false},
        {"another hard link, other bytes", "INST/A.BIN",
         [](const std::string &p, const std::string &r) {
             flip_ref(p, r, 10);
             ASSERT_EQ(link(p.c_str(), (p + ".other").c_str()), 0);
         },
         false},
    };
    for (const Case &c : cases) {
        Scratch s;
        ASSERT_EQ(run_options(s, archive(), kOptions, "").status, 0);
        std::string path = s.file(c.path);
        std::string right = read_file(path);
        mode_t right_mode = mode_of(path);
        c.prepare(path, right);
        std::string before = read_file(path);
        for (const std::string &f : kFiles)
            if (mode_of(s.file(f)) != 0) age(s.file(f));

        RunResult r = run_options(s, archive(), kOptions, "");
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_NE(r.out.find(c.unchanged ? "Installed: 0 written, 4 unchanged" : "Installed: 1 written, 3 unchanged"),
                  std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_EQ(read_file(path), right) << c.what;
        EXPECT_EQ(mode_of(path), right_mode) << c.what;
        EXPECT_EQ(mtime(path) == kOld, c.unchanged) << c.what;
        // Another name of the old file keeps the old bytes.
        if (exists(path + ".other")) {
            EXPECT_EQ(read_file(path + ".other"), before) << c.what;
        }
        if (exists(path + ".real")) {
            EXPECT_EQ(read_file(path + ".real"), right) << c.what;
        }
    }
}

TEST(Repeatable, AnArchiveCutInsideAFileLeavesWhatArrivedAsBefore) {
    Scratch s;
    Archive whole;
    whole.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(100000));
    ASSERT_EQ(run_options(s, whole.bytes, {"--target", "I"}, "").status, 0);
    // The same entry, cut after 70000 bytes: the bytes that came agree with
    // the file, which is then cut there as a fresh write would leave it.
    std::string cut = whole.bytes.substr(0, whole.bytes.size() - 30000);
    RunResult r = run_options(s, cut, {"--target", "I"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("eo0"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(s.file("I/A.BIN")), pattern(70000));
}

TEST(Repeatable, FilesFoundUnchangedAreAllClosedByTheEnd) {
    // More unchanged files than the run holds open before closing them
    // together: every descriptor is closed when the run ends.
    Archive a;
    a.script("@60 @TRKDIR@\n");
    for (int i = 0; i < 70; i++) a.binary("DOC\\F" + std::to_string(i) + ".BIN", pattern(100 + size_t(i)));
    auto open_fds = [] {
        size_t n = 0;
        DIR *d = opendir("/proc/self/fd");
        while (d && readdir(d)) n++;
        if (d) closedir(d);
        return n;
    };
    Scratch s;
    ASSERT_EQ(run_options(s, a.bytes, {"--target", "I"}, "").status, 0);
    size_t before = open_fds();
    RunResult r = run_options(s, a.bytes, {"--target", "I"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Installed: 0 written, 71 unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(open_fds(), before);
    for (int i = 0; i < 70; i++) EXPECT_EQ(read_file(s.file("I/DOC/F" + std::to_string(i) + ".BIN")), pattern(100 + size_t(i)));
}

namespace {

// Forty small files, the twentieth's bytes given: a repeat install looks at
// the files after the first one it meets while installing the ones before.
Archive small_files(const std::string &twentieth) {
    Archive a;
    a.script("@60 @TRKDIR@\n");
    for (int i = 0; i < 40; i++)
        a.binary("D" + std::to_string(i % 3) + "\\F" + std::to_string(i) + ".BIN",
                 i == 20 ? twentieth : pattern(100 + size_t(i) * 97));
    return a;
}

}  // namespace

TEST(Repeatable, FilesLookedAtAheadAreJudgedAsInTheirTurn) {
    const std::string right = pattern(4000);
    struct Case {
        const char *what;
        void (*prepare)(const std::string &path, const std::string &right);
        bool unchanged;
    };
    static auto flip = [](const std::string &path, const std::string &r, size_t at) {
        std::string wrong = r;
        wrong[at] = char(wrong[at] ^ 1);
        write_file(path, wrong);
    };
    const Case cases[] = {
        {"the same bytes", [](const std::string &, const std::string &) {}, true},
        {"first byte differs", [](const std::string &p, const std::string &r) { flip(p, r, 0); }, false},
        {"last byte differs", [](const std::string &p, const std::string &r) { flip(p, r, r.size() - 1); }, false},
        {"one byte longer", [](const std::string &p, const std::string &r) { write_file(p, r + "x"); }, false},
        {"another mode", [](const std::string &p, const std::string &) { chmod(p.c_str(), 0600); }, false},
        {"a link to the same bytes", link_to_same, false},
        {"gone", [](const std::string &p, const std::string &) { unlink(p.c_str()); }, false},
        // Opened ahead without waiting and never read: replaced as in turn.
        {"a FIFO", [](const std::string &p, const std::string &) {
             unlink(p.c_str());
             ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
         }, false},
        {"another hard link, other bytes",
         [](const std::string &p, const std::string &r) {
             flip(p, r, 10);
             ASSERT_EQ(link(p.c_str(), (p + ".other").c_str()), 0);
         },
         false},
    };
    const std::string bytes = small_files(right).bytes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        ASSERT_EQ(run_options(s, bytes, {"--target", "I"}, "").status, 0);
        const std::string path = s.file("I/D2/F20.BIN");
        c.prepare(path, right);
        std::string before = S_ISREG(mode_of(path)) ? read_file(path) : "";
        for (int i = 0; i < 40; i++) {
            std::string f = s.file("I/D" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".BIN");
            if (mode_of(f) != 0) age(f);
        }
        RunResult r = run_options(s, bytes, {"--target", "I"}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.unchanged ? "Installed: 0 written, 41 unchanged" : "Installed: 1 written, 40 unchanged"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(path), right);
        EXPECT_EQ(mode_of(path), mode_t(S_IFREG | 0644));
        EXPECT_EQ(mtime(path) == kOld, c.unchanged);
        for (int i = 21; i < 40; i++) {
            std::string other = s.file("I/D" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".BIN");
            EXPECT_EQ(read_file(other), pattern(100 + size_t(i) * 97)) << other;
        }
        if (exists(path + ".other")) {
            EXPECT_EQ(read_file(path + ".other"), before);
        }
    }
}

// A name that comes twice: the second entry is compared with what the first
// wrote, not with what was there when the names were looked at ahead.
TEST(Repeatable, ANameThatComesAgainIsComparedWithWhatTheFirstWrote) {
    Archive a;
    a.script("@60 @TRKDIR@\n");
    for (int i = 0; i < 30; i++) {
        if (i == 10) a.binary("TWICE.BIN", pattern(900));
        if (i == 20) a.binary("TWICE.BIN", std::string(900, 'b'));
        a.binary("F" + std::to_string(i) + ".BIN", pattern(50 + size_t(i)));
    }
    Scratch s;
    ASSERT_EQ(run_options(s, a.bytes, {"--target", "I"}, "").status, 0);
    ASSERT_EQ(read_file(s.file("I/TWICE.BIN")), std::string(900, 'b'));
    RunResult r = run_options(s, a.bytes, {"--target", "I"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Installed: 2 written, 31 unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(s.file("I/TWICE.BIN")), std::string(900, 'b'));
}

// The archive being read, at the name of an entry that comes after files
// found unchanged, is refused as in turn, and nothing after it is made.
TEST(Repeatable, TheArchiveAtANameLookedAtAheadIsNeverATarget) {
    Archive first = small_files(pattern(3000));
    Archive again = small_files(pattern(3000));
    again.binary("SETUP.TRV", "overwritten").binary("AFTER.BIN", "after");
    Scratch s;
    ASSERT_EQ(run_options(s, first.bytes, {"--target", "I"}, "").status, 0);
    // Another name of the archive file the run writes and reads.
    write_file(s.file("archive.trv"), "");
    ASSERT_EQ(link(s.file("archive.trv").c_str(), s.file("I/SETUP.TRV").c_str()), 0);
    RunResult r = run_options(s, again.bytes, {"--target", "I"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ar0"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(s.file("I/SETUP.TRV")), again.bytes);
    EXPECT_FALSE(exists(s.file("I/AFTER.BIN")));
}

// The process stopped and continued between the look and the file's turn
// (anything may have changed meanwhile): what was looked at is dropped, so
// the run looks at the file again in turn.
TEST(Repeatable, NothingLookedAtBeforeAStopIsTrusted) {
    static LookAhead ahead;
    Scratch s;
    ASSERT_EQ(mkdir(s.file("I").c_str(), 0755), 0);
    write_file(s.file("I/A.BIN"), "first");
    write_file(s.file("I/B.BIN"), "second");
    console_set_root(s.path.c_str());
    console_set_install_dir("I\\");
    ahead_reset(ahead, true);
    ASSERT_TRUE(ahead_add(ahead, "I\\A.BIN", 5));
    ASSERT_TRUE(ahead_add(ahead, "I\\B.BIN", 6));
    ahead_publish(ahead);
    AheadFound found;
    ASSERT_TRUE(ahead_take(ahead, "I\\A.BIN", &found));
    ASSERT_GE(found.fd, 0);
    close(found.fd);
    EXPECT_EQ(std::string(found.bytes, found.got), "first");
    signals_install();
    raise(SIGCONT);
    EXPECT_FALSE(ahead_take(ahead, "I\\B.BIN", &found));
    EXPECT_FALSE(ahead_pending(ahead));
    ahead_reset(ahead, false);
    targets_forget();
    console_set_root("");
}

// A look the worker never finishes (a file system that does not answer)
// does not keep a run that is ending (Ctrl+C) from ending.
TEST(Repeatable, ARunThatIsEndingDoesNotWaitForALookThatHangs) {
    Scratch s;
    ASSERT_EQ(mkdir(s.file("I").c_str(), 0755), 0);
    write_file(s.file("I/A.BIN"), "first");
    pid_t pid = fork();
    if (pid == 0) {  // the Ctrl+C stays with this process
        static LookAhead ahead;
        console_set_root(s.path.c_str());
        console_set_install_dir("I\\");
        ahead_reset(ahead, true);
        if (!ahead_add(ahead, "I\\A.BIN", 5)) _exit(2);
        // Never published, so no worker takes it: as if one had and hung.
        ahead.slots[(ahead.queued - 1) % AHEAD_SLOTS].state.store(SLOT_LOOKING);
        signals_install();
        raise(SIGINT);
        AheadFound found;
        bool taken = ahead_take(ahead, "I\\A.BIN", &found);
        _exit(taken || ahead_pending(ahead) ? 3 : 0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; i++) usleep(10000);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the run waited for the look after Ctrl+C";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
