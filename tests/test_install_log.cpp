// The install log (--log), the verbose list (-v), uninstall from a log
// (--uninstall) and the archive listing (--list, tarvik-pack --list).
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

using namespace th;

namespace {

// An install directory asked by name, a file, a first-level directory with
// a file, a directory made by a '$' question, and a text.
std::string archive() {
    Archive a;
    a.script("@60 @TRKDIR@\n")
        .binary("A.BIN", pattern(5000))
        .binary("DOC\\B.BIN", pattern(300))
        .script("$60 DATA\n")
        .text("CFG.TXT", "home=@TRKDIR@\n");
    return a.bytes;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        out.push_back(text.substr(start, lf - start));
    return out;
}

// The log's lines with each file's digest left out, and the times, devices
// and inodes (which differ from run to run) as T and ID.
std::vector<std::string> without_digests(const std::string &log) {
    std::vector<std::string> out;
    for (std::string line : lines(log)) {
        if (line.rfind("file ", 0) == 0) {
            size_t digest = line.find(' ', 5);
            EXPECT_EQ(line.find(' ', digest + 1) - digest - 1, 32u) << line;
            line.erase(digest + 1, 33);
        }
        line = std::regex_replace(line, std::regex("^(start|end|new) [0-9TZ:.-]+"), "$1 T");
        line = std::regex_replace(line, std::regex("^dir [0-9]+ [0-9]+ "), "dir ID ");
        out.push_back(line);
    }
    return out;
}

std::string real(const std::string &path) {
    char buf[4096];
    return realpath(path.c_str(), buf) ? buf : path;
}

}  // namespace

TEST(InstallLog, RecordsCreatedDirectoriesAndFilesAsItGoes) {
    mode_t saved_umask = umask(022);  // files are 0644 in the log
    Scratch s;
    mkdir(s.file("INST").c_str(), 0777);  // there before: not the install's to remove
    std::string log = s.file("install.log");
    RunResult r = run_options(s, archive(), {"--log", log, "-v", "--set", "@TRKDIR@=INST", "--set", "DATA=INST/DATA"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string root = real(s.path);
    EXPECT_EQ(without_digests(read_file(log)),
              (std::vector<std::string>{"tarvik-install log 2", "archive " + root + "/archive.trv", "digest none",
                                        "version 2.00", "start T", "answer @TRKDIR@", "answer DATA",
                                        "root " + root + "/INST", "new T " + root + "/INST/A.BIN",
                                        "file 5000 0644 " + root + "/INST/A.BIN", "dir ID made " + root + "/INST/DOC",
                                        "new T " + root + "/INST/DOC/B.BIN", "file 300 0644 " + root + "/INST/DOC/B.BIN",
                                        "dir ID made " + root + "/INST/DATA", "new T " + root + "/INST/CFG.TXT",
                                        "file 11 0644 " + root + "/INST/CFG.TXT", "root " + root,
                                        "file 20 0644 " + root + "/continue.cmd", "end T 0"}));
    // -v without a terminal: each file written, after the title line.
    EXPECT_NE(r.out.find(s.path + "/INST/A.BIN\n" + s.path + "/INST/DOC/B.BIN\n" + s.path + "/INST/CFG.TXT\n" +
                         s.path + "/continue.cmd\n"),
              std::string::npos)
        << r.out;

    // A failed run leaves the log as far as it got, with its error and status.
    Scratch t;
    Archive cut;
    cut.script("@60 @TRKDIR@\n").binary("A.BIN", "abc").header(0, "B.BIN", 10);
    RunResult failed = run_options(t, cut.bytes, {"--log", t.file("log"), "--target", "I"}, "");
    EXPECT_EQ(failed.status, 1);
    std::vector<std::string> partial = without_digests(read_file(t.file("log")));
    ASSERT_EQ(partial.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(partial.begin() + 6, partial.end()),
              (std::vector<std::string>{"root " + real(t.path) + "/I", "dir ID made " + real(t.path) + "/I",
                                        "new T " + real(t.path) + "/I/A.BIN", "file 3 0644 " + real(t.path) + "/I/A.BIN",
                                        "new T " + real(t.path) + "/I/B.BIN",
                                        "file 0 0644 " + real(t.path) + "/I/B.BIN",  // what the cut entry left
                                        "error eo0", "end T 1"}));

    RunResult no_log = run_options(t, archive(), {"--log", t.file("no/such/dir/log"), "--target", "J"}, "");
    EXPECT_EQ(no_log.status, 1);
    EXPECT_EQ(no_log.err, "tarvik-install: cannot create install log " + t.file("no/such/dir/log") +
                              ": No such file or directory\n");
    EXPECT_FALSE(exists(t.file("J")));
    umask(saved_umask);
}

TEST(InstallLog, PathsAreCanonicalThroughALinkAboveTheInstallDirectory) {
    // Files of one directory in turn with another's: every line names the
    // directory the link leads to, first file and later ones alike.
    Scratch s;
    mkdir(s.file("REAL").c_str(), 0777);
    ASSERT_EQ(symlink("REAL", s.file("LINK").c_str()), 0);
    Archive a;
    a.script("@60 @TRKDIR@\n")
        .binary("A.BIN", "a")
        .binary("SUB\\B.BIN", "b")
        .binary("C.BIN", "c")
        .binary("SUB\\D.BIN", "d");
    std::string log = s.file("install.log");
    RunResult r = run_options(s, a.bytes, {"--log", log, "--target", "LINK/INST", "--no-continue-cmd"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string inst = real(s.path) + "/REAL/INST";
    EXPECT_EQ(without_digests(read_file(log)),
              (std::vector<std::string>{"tarvik-install log 2", "archive " + real(s.path) + "/archive.trv",
                                        "digest none", "version 2.00", "start T", "answer --target", "root " + inst,
                                        "dir ID made " + inst, "new T " + inst + "/A.BIN", "file 1 0644 " + inst + "/A.BIN",
                                        "dir ID made " + inst + "/SUB", "new T " + inst + "/SUB/B.BIN",
                                        "file 1 0644 " + inst + "/SUB/B.BIN", "new T " + inst + "/C.BIN",
                                        "file 1 0644 " + inst + "/C.BIN", "new T " + inst + "/SUB/D.BIN",
                                        "file 1 0644 " + inst + "/SUB/D.BIN", "end T 0"}));
}

TEST(InstallLog, AtomicPathsAreCanonicalWithMoreNewDirectoriesThanTheTableHolds) {
    // An atomic install fills new directories before they are at their
    // names; with more of them than the log's directory table holds, files
    // met again after their directory left the table are still logged
    // where the link leads, so uninstall takes the whole install back.
    Scratch s;
    mkdir(s.file("REAL").c_str(), 0777);
    ASSERT_EQ(symlink("REAL", s.file("LINK").c_str()), 0);
    Archive a;
    a.script("@60 @TRKDIR@\n");
    for (const char *file : {"A", "B"})
        for (int d = 0; d < 100; d++) a.binary("D" + std::to_string(d) + "\\" + file, "x");
    std::string log = s.file("install.log");
    RunResult r = run_options(s, a.bytes, {"--atomic", "--log", log, "--target", "LINK/INST", "--no-continue-cmd"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string inst = real(s.path) + "/REAL/INST";
    int files = 0;
    for (const std::string &line : without_digests(read_file(log))) {
        if (line.rfind("file ", 0) != 0) continue;
        files++;
        EXPECT_EQ(line.find("file 1 0644 " + inst + "/D"), 0u) << line;
    }
    EXPECT_EQ(files, 200);
    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(un.status, 0) << un.out << un.err;
    EXPECT_NE(access(s.file("REAL").c_str(), F_OK), -1);
    EXPECT_EQ(access(s.file("REAL/INST").c_str(), F_OK), -1);
}

TEST(Uninstall, RemovesWhatIsUnchangedAndKeepsTheRest) {
    Scratch s;
    std::string log = s.file("install.log");
    RunResult r = run_options(s, archive(), {"--log", log, "--target", "INST", "--set", "DATA=INST/DATA"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(s.file("INST/CFG.TXT"), "edited by hand\n");
    write_file(s.file("INST/DOC/NOTES"), "not the install's");

    std::string root = real(s.path);
    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(un.status, 1);
    EXPECT_EQ(un.out, "removed " + root + "/continue.cmd\n"
                      "kept " + root + "/INST/CFG.TXT: changed since the install\n"
                      "removed " + root + "/INST/DOC/B.BIN\n"
                      "removed " + root + "/INST/A.BIN\n"
                      "removed " + root + "/INST/DATA\n"
                      "kept " + root + "/INST/DOC: not empty\n"
                      "kept " + root + "/INST: not empty\n"
                      "Uninstall incomplete: 4 removed, 0 already gone, 3 kept\n");
    EXPECT_EQ(read_file(s.file("INST/CFG.TXT")), "edited by hand\n");
    EXPECT_TRUE(exists(s.file("INST/DOC/NOTES")));

    // Once the person's files are gone, a second run removes the rest.
    unlink(s.file("INST/CFG.TXT").c_str());
    unlink(s.file("INST/DOC/NOTES").c_str());
    RunResult again = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(lines(again.out).back(), "Uninstall completed: 2 removed, 5 already gone, 0 kept");
    EXPECT_FALSE(exists(s.file("INST")));
}

// Both ways a directory is opened: one openat2 call, or part by part where
// the kernel lacks it (the shim says so).
TEST(Uninstall, NeverFollowsASymbolicLink) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "part by part" : "openat2");
        Scratch s, elsewhere;
        std::string log = s.file("install.log");
        RunResult r = run_options(s, archive(), {"--log", log, "--target", "INST", "--set", "DATA=INST/DATA"}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        // DOC becomes a link to a directory holding a file of the same contents,
        // and A.BIN a link to another such file.
        mkdir(elsewhere.file("DOC").c_str(), 0777);
        write_file(elsewhere.file("DOC/B.BIN"), pattern(300));
        write_file(elsewhere.file("A.BIN"), pattern(5000));
        ASSERT_EQ(system(("rm -r '" + s.file("INST/DOC") + "' '" + s.file("INST/A.BIN") + "'").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.file("DOC").c_str(), s.file("INST/DOC").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.file("A.BIN").c_str(), s.file("INST/A.BIN").c_str()), 0);

        std::string root = real(s.path);
        std::vector<std::pair<std::string, std::string>> env;
        if (walk)
            env = {{"LD_PRELOAD", TARVIK_FAULT_SHIM},
                   {"TARVIK_FAULT_NO_OPENAT2", "1"},
                   {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                                        ":verify_asan_link_order=0"}};
        RunResult un =
            run_binary({walk ? TARVIK_SHIMMED_INSTALL_BIN : TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path, env);
        EXPECT_EQ(un.status, 1);
        EXPECT_NE(un.out.find("kept " + root + "/INST/DOC/B.BIN: a directory on its path is a symbolic link or no directory now\n"),
                  std::string::npos) << un.out;
        EXPECT_NE(un.out.find("kept " + root + "/INST/A.BIN: a symbolic link now\n"), std::string::npos) << un.out;
        EXPECT_NE(un.out.find("kept " + root + "/INST/DOC: no directory now\n"), std::string::npos) << un.out;
        EXPECT_EQ(read_file(elsewhere.file("DOC/B.BIN")), pattern(300));
        EXPECT_EQ(read_file(elsewhere.file("A.BIN")), pattern(5000));
        EXPECT_FALSE(exists(s.file("INST/CFG.TXT")));  // the rest goes
    }
}

// Files spread over more directories than uninstall keeps open, in turn
// (each file's directory other than the last one's): every file and
// directory goes.
TEST(Uninstall, FilesInTurnAcrossManyDirectories) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n");
    for (int i = 0; i < 3 * 100; i++) a.binary("D" + std::to_string(i % 100) + "\\F" + std::to_string(i), std::to_string(i));
    std::string log = s.file("install.log");
    ASSERT_EQ(run_options(s, a.bytes, {"--log", log, "--target", "INST", "--no-continue-cmd"}, "").status, 0);
    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(un.status, 0) << un.out << un.err;
    EXPECT_NE(un.out.find("Uninstall completed: 401 removed, 0 already gone, 0 kept\n"), std::string::npos) << un.out;
    EXPECT_FALSE(exists(s.file("INST")));
}

// A log many times longer than what uninstall reads of it at once: every
// line is found, and the paths are undone last first.
TEST(Uninstall, ALongLogIsUndoneLastLineFirst) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n");
    const int files = 1500;
    const std::string stem(30, 'N');
    for (int i = 0; i < files; i++) a.binary("D" + std::to_string(i % 3) + "\\" + stem + std::to_string(i), std::to_string(i));
    std::string log = s.file("install.log");
    RunResult r = run_options(s, a.bytes, {"--log", log, "--target", "INST"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_file(log);
    ASSERT_GT(text.size(), size_t(150000));
    // Written through many windows, and cut back to its lines at the end.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    std::string root = real(s.path);
    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(un.status, 0) << un.out;
    std::vector<std::string> out = lines(un.out);
    ASSERT_GT(out.size(), size_t(files + 1));
    EXPECT_EQ(out[0], "removed " + root + "/continue.cmd");
    EXPECT_EQ(out[1], "removed " + root + "/INST/D2/" + stem + std::to_string(files - 1));
    EXPECT_EQ(out[files], "removed " + root + "/INST/D0/" + stem + "0");
    EXPECT_NE(out.back().find(", 0 already gone, 0 kept"), std::string::npos) << out.back();
    EXPECT_FALSE(exists(s.file("INST")));
}

TEST(Uninstall, RefusesWhatIsNoInstallLog) {
    Scratch s;
    write_file(s.file("log"), "tarvik-install log 1\nfile 3 xyz /etc/passwd\n");
    RunResult bad = run_binary({TARVIK_INSTALL_BIN, "--uninstall", s.file("log")}, "", s.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "tarvik-install: " + s.file("log") + ":2: a malformed file line: not an install log\n");
    write_file(s.file("log"), "some other file\n");
    EXPECT_EQ(run_binary({TARVIK_INSTALL_BIN, "--uninstall", s.file("log")}, "", s.path).status, 1);
    write_file(s.file("log"), "tarvik-install log 1\ndir relative/path\n");
    EXPECT_EQ(run_binary({TARVIK_INSTALL_BIN, "--uninstall", s.file("log")}, "", s.path).status, 1);
}

TEST(Listing, EntriesQuestionsAndDamage) {
    Scratch s;
    Archive a;
    // "<  USER" has no number: the maximum is the one "x" left, and no name is scanned.
    a.script("l 1 1 79 24\n@60 @TRKDIR@\nx 30 5\n<  USER\n$200 DATA\n")
        .binary("A.BIN", pattern(10))
        .text("DOC\\R.TXT", "hi\n");
    write_file(s.file("good.trv"), a.bytes);
    const std::string listing =
        "no digest\n"
        "signature: none\n"
        "    offset  kind            mode        size  name\n"
        "        46  script             -          50  \n"
        "            question @TRKDIR@, at most 60 characters, the install directory\n"
        "            question (no name), at most 30 characters\n"
        "            question DATA, at most 99 characters, a directory\n"
        "       151  binary          0644          10  A.BIN\n"
        "       216  text            0644           3  DOC\\R.TXT\n";
    for (const char *bin : {TARVIK_INSTALL_BIN, TARVIK_PACK_BIN}) {
        RunResult r = run_binary({bin, "--list", s.file("good.trv")}, "", s.path);
        EXPECT_EQ(r.status, 0) << bin << r.err;
        EXPECT_EQ(r.out, listing) << bin;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(s.file("good.trv")), a.bytes);  // nothing written
    EXPECT_FALSE(exists(s.file("A.BIN")));

    struct Case {
        std::string bytes;
        std::string damage;
    };
    const Case cases[] = {
        {a.bytes.substr(0, a.bytes.size() - 1), "damaged at offset 216: the archive ends inside this entry's data (2 of 3 bytes)"},
        {Archive().binary("A", "x").entry(9, "B", "").bytes, "damaged at offset 102: kind 9 is not binary, text or script"},
        {Archive().binary("..\\X", "x").bytes, "damaged at offset 46: the name \"..\\X\" is not a safe relative path"},
        {Archive().header(1, "T", 60000).bytes, "damaged at offset 46: a text entry of 60000 bytes is larger than 50000 bytes"},
    };
    for (const Case &c : cases) {
        write_file(s.file("bad.trv"), c.bytes);
        RunResult r = run_binary({TARVIK_INSTALL_BIN, "--list", s.file("bad.trv")}, "", s.path);
        EXPECT_EQ(r.status, 1) << c.damage;
        EXPECT_EQ(r.err, "tarvik-install: " + s.file("bad.trv") + ": " + c.damage + "\n");
    }
    write_file(s.file("short.trv"), a.bytes + "12345");
    RunResult trailing = run_binary({TARVIK_INSTALL_BIN, "--list", s.file("short.trv")}, "", s.path);
    EXPECT_EQ(trailing.status, 0);
    EXPECT_EQ(lines(trailing.out).back(), "       274  5 trailing bytes, fewer than an entry header (ignored)");
}
