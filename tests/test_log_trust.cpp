// The install log as an operator's file: always created new (never opened
// through a link or over the archive), and acted on (uninstall, an upgrade's
// earlier log) only when nobody else could have written it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/digest.h"
#include "tests/harness.h"

using namespace th;

namespace {

std::string small_archive() {
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(100)).text("B.TXT", "b\n");
    return a.bytes;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// Whatever is at the log's name (a link to someone's file, a FIFO, a file of
// another mode), the log replaces it as a new regular file of mode 0600, and
// what a link pointed at is untouched.
TEST(LogTrust, TheLogIsCreatedNewWhateverIsAtItsName) {
    Scratch s;
    write_file(s.file("victim"), "precious\n");
    ASSERT_EQ(symlink(s.file("victim").c_str(), s.file("link.log").c_str()), 0);
    ASSERT_EQ(mkfifo(s.file("fifo.log").c_str(), 0644), 0);
    write_file(s.file("open.log"), "old\n");
    chmod(s.file("open.log").c_str(), 0666);
    for (const char *name : {"link.log", "fifo.log", "open.log"}) {
        std::string log = s.file(name);
        RunResult r = run_options(s, small_archive(), {"--target", "I", "--log", log}, "");
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(S_ISREG(mode_of(log))) << name;
        EXPECT_EQ(mode_of(log) & 07777, 0600u) << name;
        EXPECT_EQ(read_file(log).rfind("tarvik-install log", 0), 0u) << name;
    }
    EXPECT_EQ(read_file(s.file("victim")), "precious\n");
    EXPECT_TRUE(S_ISREG(mode_of(s.file("victim"))));
    // No temporary is left beside the logs.
    RunResult ls = run_binary({"/bin/sh", "-c", "ls -A | grep '[.]log[.]' || true"}, "", s.path);
    EXPECT_EQ(ls.out, "");
}

// A log named as the archive itself is refused before anything is written.
TEST(LogTrust, TheLogNeverTakesTheArchivesPlace) {
    Scratch s;
    std::string archive = s.file("setup.trv");
    write_file(archive, small_archive());
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--target", "I", "--log", archive, archive}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is the archive being installed"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(archive), small_archive());
    EXPECT_FALSE(exists(s.file("I")));
}

// Uninstall and an upgrade act only on a log that is a regular file of the
// caller or root, writable by nobody else; a FIFO is refused without waiting.
TEST(LogTrust, AnUntrustedLogIsNotActedOn) {
    Scratch s;
    std::string log = s.file("install.log");
    ASSERT_EQ(run_options(s, small_archive(), {"--target", "I", "--log", log}, "").status, 0);
    ASSERT_TRUE(exists(s.file("I/A.BIN")));

    struct Case {
        mode_t mode;
        const char *why;
    };
    for (const Case &c : {Case{0622, "may be written by others"}, Case{0620, "may be written by its group"}}) {
        chmod(log.c_str(), c.mode);
        RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
        EXPECT_EQ(un.status, 1) << c.why;
        EXPECT_NE(un.err.find(c.why), std::string::npos) << un.err;
        RunResult up = run_options(s, small_archive(), {"--target", "I", "--log", log}, "");
        EXPECT_EQ(up.status, 1) << c.why;
        EXPECT_NE(up.err.find(c.why), std::string::npos) << up.err;
        EXPECT_TRUE(exists(s.file("I/A.BIN"))) << c.why;
    }
    if (geteuid() == 0) {  // another user's log (only root can make one here): not even root acts on it
        chmod(log.c_str(), 0600);
        ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
        RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
        EXPECT_EQ(un.status, 1);
        EXPECT_NE(un.err.find("belongs to user 65534, neither you nor root"), std::string::npos) << un.err;
        EXPECT_TRUE(exists(s.file("I/A.BIN")));
    }

    std::string fifo = s.file("fifo.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", fifo}, "", s.path);
    EXPECT_EQ(un.status, 1);
    EXPECT_NE(un.err.find("not a regular file"), std::string::npos) << un.err;
    RunResult dir = run_binary({TARVIK_INSTALL_BIN, "--uninstall", s.file("I")}, "", s.path);
    EXPECT_EQ(dir.status, 1);
    EXPECT_NE(dir.err.find("is a directory"), std::string::npos) << dir.err;
}

// The files written for the operator (the log, the saved answers,
// continue.cmd) never replace the archive or each other: such a command line
// is refused before anything is written, naming both, whether the names are
// the same, a hard link, or paths through a linked directory to a file not
// made yet.
TEST(LogTrust, OperatorFilesNeverClash) {
    struct Case {
        const char *label;
        std::vector<std::string> options;  // "A" stands for the archive's path
        const char *archive;               // the archive's name in the scratch directory
        const char *first, *second;        // what the message names
        const char *never;                 // a file that must not appear ("" none)
    };
    const Case cases[] = {
        {"answers over the archive", {"--save-answers", "A"}, "setup.trv", "--save-answers", "the archive", ""},
        {"answers over a hard link of the archive", {"--save-answers", "hard.trv"}, "setup.trv", "--save-answers",
         "the archive", ""},
        {"log and answers one file", {"--log", "x", "--save-answers", "./x"}, "setup.trv", "--log", "--save-answers",
         "x"},
        {"through a linked directory", {"--log", "real/x", "--save-answers", "via/x"}, "setup.trv", "--log",
         "--save-answers", "real/x"},
        {"log as continue.cmd", {"--log", "continue.cmd"}, "setup.trv", "--log", "continue.cmd written at the end",
         "continue.cmd"},
        {"continue.cmd elsewhere as the log", {"--log", "l.log", "--continue-cmd", "l.log"}, "setup.trv", "--log",
         "--continue-cmd", "l.log"},
        {"continue.cmd elsewhere over the archive", {"--continue-cmd", "A"}, "setup.trv", "--continue-cmd",
         "the archive", ""},
        {"continue.cmd over an archive of that name", {}, "continue.cmd", "continue.cmd written at the end",
         "the archive", ""},
        {"log over the archive", {"--log", "A"}, "setup.trv", "--log", "the archive", ""},
    };
    for (const Case &c : cases) {
        Scratch s;
        std::string archive = s.file(c.archive);
        write_file(archive, small_archive());
        ASSERT_EQ(link(archive.c_str(), s.file("hard.trv").c_str()), 0);
        ASSERT_EQ(mkdir(s.file("real").c_str(), 0755), 0);
        ASSERT_EQ(symlink("real", s.file("via").c_str()), 0);
        std::vector<std::string> args = {TARVIK_INSTALL_BIN, "--target", "I"};
        for (const std::string &o : c.options) args.push_back(o == "A" ? archive : o);
        args.push_back(archive);
        RunResult r = run_binary(args, "", s.path);
        EXPECT_EQ(r.status, 1) << c.label;
        std::string want = std::string(c.first) + " ";
        EXPECT_EQ(r.err.rfind("tarvik-install: " + want, 0), 0u) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(std::string(" and ") + c.second + " "), std::string::npos) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find("name the same file"), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(read_file(archive), small_archive()) << c.label;
        EXPECT_FALSE(exists(s.file("I"))) << c.label;
        if (*c.never) {
            EXPECT_FALSE(exists(s.file(c.never))) << c.label;
        }
    }
}

// A run whose archive is refused (not an archive, or one whose digest does not
// match) leaves what is at the log's name as it was, the log of an earlier
// install or any other file: the log is started once the archive is checked.
TEST(LogTrust, ARefusedArchiveLeavesTheEarlierLogAlone) {
    Scratch s;
    std::string log = s.file("install.log");
    ASSERT_EQ(run_options(s, small_archive(), {"--target", "I", "--log", log}, "").status, 0);
    const std::string earlier = read_file(log);
    ASSERT_NE(earlier.find("A.BIN"), std::string::npos);

    std::string flipped = small_archive();
    digest_stamp(reinterpret_cast<unsigned char *>(&flipped[0]), flipped.data() + 46, flipped.size() - 46);
    flipped[flipped.size() - 3] ^= 0x20;
    for (const std::string &refused : {std::string("not an archive at all\n"), flipped}) {
        RunResult r = run_options(s, refused, {"--target", "J", "--log", log}, "");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(read_file(log), earlier);
        EXPECT_FALSE(exists(s.file("J")));
        // A file at the name that is no log (no upgrade then) is kept as well.
        write_file(s.file("notes.txt"), "mine\n");
        EXPECT_EQ(run_options(s, refused, {"--target", "J", "--log", s.file("notes.txt")}, "").status, 1);
        EXPECT_EQ(read_file(s.file("notes.txt")), "mine\n");
    }
    RunResult ls = run_binary({"/bin/sh", "-c", "ls -A | grep '[.]log[.]' || true"}, "", s.path);
    EXPECT_EQ(ls.out, "");
}
