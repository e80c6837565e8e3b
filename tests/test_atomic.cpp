// Atomic installs (--atomic): whatever ends the run early, the install
// directory is left as it was, byte for byte; after SIGKILL the leftovers
// are recognisable and removed by --recover or the next run there.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include "core/digest.h"
#include "tests/harness.h"
#include "tests/tree.h"

// After the installer's headers: it defines BLOCK_SIZE as a macro.
#include <sys/mount.h>

using namespace th;

namespace {

std::string stamped(std::string bytes) {
    digest_stamp(reinterpret_cast<unsigned char *>(&bytes[0]), bytes.data() + 46, bytes.size() - 46);
    return bytes;
}

// Version 1 of a product, and version 2: a changed file, a new directory
// with a file, a changed text, and a large file at the end.
std::string version(int v, size_t big = 3 * 1024 * 1024) {
    Archive a;
    a.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(v == 1 ? 4000 : 4100)).binary("SAME.BIN", pattern(900));
    if (v == 2) a.binary("NEW\\N.BIN", pattern(77));
    a.text("CFG.TXT", v == 1 ? "v=1 @TRKDIR@\n" : "v=2 @TRKDIR@\n");
    if (v == 2) a.binary("BIG.BIN", pattern(big));
    return stamped(a.bytes);
}

// The scratch directory holding version 1, a file of the user's and an
// earlier continue.cmd.
void install_v1(const Scratch &s) {
    write_file(s.file("v1.trv"), version(1));
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--target", "INST", "v1.trv"}, "", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(s.file("INST/mine.txt"), "the user's");
    chmod(s.file("INST/SAME.BIN").c_str(), 0640);
}


}  // namespace

TEST(Atomic, AnInstallThatCompletesPutsEveryFileInPlace) {
    Scratch s;
    install_v1(s);
    write_file(s.file("v2.trv"), version(2, 1000));
    std::string log = s.file("v2.log");
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--atomic", "--log", log, "--target", "INST", "v2.trv"}, "", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Installed: 5 written, 1 unchanged, 0 kept"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(s.file("INST/A.BIN")), pattern(4100));
    EXPECT_EQ(read_file(s.file("INST/NEW/N.BIN")), pattern(77));
    EXPECT_EQ(read_file(s.file("INST/CFG.TXT")), "v=2 INST\r\n");
    EXPECT_EQ(read_file(s.file("INST/mine.txt")), "the user's");
    // No temporary name, no journal and the log in place.
    for (auto &entry : tree_of(s.file("INST"))) EXPECT_EQ(entry.first.find("tarvik"), std::string::npos) << entry.first;
    EXPECT_NE(read_file(log).find("\nend "), std::string::npos);
    EXPECT_FALSE(exists(log + ".tarvik-new"));
}

TEST(Atomic, EveryFailureLeavesTheDirectoryAsItWas) {
    std::string v2 = version(2);
    std::string flipped = v2;
    flipped[v2.size() - 1000] ^= 0x40;  // inside the last file: only the digest tells
    struct Case {
        const char *what;
        std::string archive;
        int sig;
        int status;  // the exit status (a signal's: 128 + it)
    };
    const Case cases[] = {
        {"a piped archive with a flipped byte", flipped, 0, 1},
        {"an archive cut inside its last file", v2.substr(0, v2.size() - 5000), 0, 1},
        {"SIGTERM", v2, SIGTERM, 143},
        {"SIGINT (Ctrl+C)", v2, SIGINT, 130},
    };
    for (const Case &c : cases) {
        Scratch s;
        install_v1(s);
        Tree before = tree_of(s.path);
        std::string log = s.file("v1.log");
        write_file(log, "");  // any log named stays as it was
        before = tree_of(s.path);
        int status = install_piped(s, {"--atomic", "--target", "INST", "--log", log}, c.archive,
                               c.sig ? c.archive.size() - 100000 : c.archive.size(), s.file("INST/BIG.BIN.tarvik-tmp"),
                               c.sig);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
        EXPECT_EQ(tree_of(s.path), before) << c.what;
    }
}

// An atomic install checks an archive file as it installs it, in one pass:
// a damaged one is found at its end and nothing is put in place; a file
// whose length is not the one its digest states is refused before the first
// entry, as an install that checks first refuses it.
TEST(Atomic, AnArchiveFileIsCheckedAsItIsInstalled) {
    std::string v2 = version(2);
    std::string flipped = v2;
    flipped[v2.size() - 1000] ^= 0x40;  // inside the last file
    struct Case {
        const char *what;
        std::string archive;
        const char *message;  // on standard error
        bool entries_ran;     // the scripts ran before the damage was found
    } cases[] = {
        {"a flipped byte in the last file", flipped, "sum: the archive does not match its digest", true},
        {"cut inside its last file", v2.substr(0, v2.size() - 5000), "the archive is cut: ", false},
        {"a byte more than its digest covers", v2 + "x", "the archive is damaged: 1 bytes more", false},
    };
    for (const Case &c : cases) {
        Scratch s;
        install_v1(s);
        write_file(s.file("v2.trv"), c.archive);
        Tree before = tree_of(s.path);
        RunResult r = run_binary({TARVIK_INSTALL_BIN, "--atomic", "--target", "INST", "v2.trv"}, "", s.path);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("nothing was put in place") != std::string::npos, c.entries_ran) << c.what << ": " << r.err;
        EXPECT_EQ(tree_of(s.path), before) << c.what;
    }
    // The same archives compressed: the frame is decoded once.
    std::string zst(ZSTD_compressBound(v2.size()), '\0');
    ZSTD_CCtx *ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
    zst.resize(ZSTD_compress2(ctx, &zst[0], zst.size(), v2.data(), v2.size()));
    ZSTD_freeCCtx(ctx);
    zst[zst.size() - 2] ^= 0x01;  // the frame's checksum
    Scratch s;
    install_v1(s);
    write_file(s.file("v2.zst"), zst);
    Tree before = tree_of(s.path);
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--atomic", "--target", "INST", "v2.zst"}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zst: "), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(s.path), before);
}

TEST(Atomic, AWriteErrorLeavesTheDirectoryAsItWas) {
    // A full disk: a small tmpfs, where the machine lets the test mount one;
    // otherwise a file-size limit fails the writes the same way.
    Scratch s, outside;
    bool mounted = mount("tmpfs", s.path.c_str(), "tmpfs", 0, "size=1m") == 0;
    install_v1(s);
    Tree before = tree_of(s.path);
    write_file(outside.file("v2.trv"), version(2, mounted ? 2 * 1024 * 1024 : 100000));
    std::string cmd = std::string(mounted ? "" : "ulimit -f 20 && ") + "exec " + TARVIK_INSTALL_BIN +
                      " --atomic --target INST " + outside.file("v2.trv");
    RunResult r = run_binary({"/bin/sh", "-c", cmd}, "", s.path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("wr0"), std::string::npos) << r.err;
    if (mounted) {
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
    EXPECT_EQ(tree_of(s.path), before);
    if (mounted) umount(s.path.c_str());
}

TEST(Atomic, AfterSigkillRecoverOrTheNextRunRemovesTheLeftovers) {
    for (bool by_recover : {true, false}) {
        Scratch s;
        install_v1(s);
        Tree before = tree_of(s.path);
        std::string v2 = version(2);
        int status = install_piped(s, {"--atomic", "--target", "INST"}, v2, v2.size() - 100000,
                               s.file("INST/BIG.BIN.tarvik-tmp"), SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(status));
        // What is left carries a recognisable name.
        Tree left = tree_of(s.path);
        EXPECT_NE(left, before);
        // (directories the run made hold nothing else).
        for (auto &entry : left)
            if (!before.count(entry.first) && entry.first.back() != '/') {
                EXPECT_NE(entry.first.find(".tarvik-"), std::string::npos) << entry.first;
            }
        if (by_recover) {
            RunResult r = run_binary({TARVIK_INSTALL_BIN, "--recover", s.file("INST")}, "", s.path);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("undid an interrupted install"), std::string::npos) << r.out;
            EXPECT_EQ(tree_of(s.path), before);
            RunResult again = run_binary({TARVIK_INSTALL_BIN, "--recover", s.file("INST")}, "", s.path);
            EXPECT_EQ(again.out, s.file("INST") + ": nothing to recover\n");
        } else {
            // The next install there, atomic or not, clears them first.
            write_file(s.file("v1.trv"), version(1));
            RunResult r = run_binary({TARVIK_INSTALL_BIN, "--target", "INST", "v1.trv"}, "", s.path);
            EXPECT_EQ(r.status, 0) << r.err;
            Tree after = tree_of(s.path);
            EXPECT_EQ(after.size(), before.size());
            for (auto &entry : after) EXPECT_EQ(entry.first.find(".tarvik-"), std::string::npos) << entry.first;
        }
    }
}

// A directory the run makes is filled under a temporary name and renamed
// into place at the end; a script (which may make directories below it) or
// a file named like a temporary turns it into an ordinary one first.  Each
// way ends with the tree a plain install makes, and an uninstall from the
// atomic run's log removes all of it.
TEST(Atomic, NewDirectoriesEndAsAPlainInstallLeavesThem) {
    auto base = [] {
        Archive a;
        a.script("@60 @TRKDIR@\n").binary("NEW\\A.BIN", pattern(100)).binary("TOP.BIN", pattern(10));
        return a;
    };
    struct Case {
        const char *what;
        std::string archive;
    };
    const Case cases[] = {
        {"files, one named twice", base().binary("NEW\\B.BIN", pattern(200)).binary("NEW\\A.BIN", pattern(300)).bytes},
        {"a script makes a directory below it",
         base().script("$60 DATA\n").binary("NEW\\SUB\\C.BIN", pattern(50)).binary("NEW\\D.BIN", pattern(60)).bytes},
        {"a file named like a temporary",
         base().binary("NEW\\X.tarvik-tmp", pattern(70)).binary("NEW\\E.BIN", pattern(80)).bytes},
        {"a file below a directory that is not there", base().binary("NEW\\NO\\F.BIN", pattern(5)).bytes},
        {"files in turn across more new directories than are held open", [&] {
             Archive a = base();
             for (const char *file : {"\\A.BIN", "\\B.BIN"})
                 for (int d = 0; d < 100; d++) a.binary("T" + std::to_string(d) + file, pattern(d + 1));
             return a.bytes;
         }()},
        {"more new directories than are staged, each met again", [&] {
             Archive a = base();
             for (int d = 0; d < 1100; d++) a.binary("M" + std::to_string(d) + "\\A.BIN", pattern(3));
             a.binary("M0\\B.BIN", pattern(4)).binary("M1099\\B.BIN", pattern(5));
             return a.bytes;
         }()},
    };
    for (const Case &c : cases) {
        Scratch plain, atomic;
        write_file(plain.file("a.trv"), c.archive);
        write_file(atomic.file("a.trv"), c.archive);
        RunResult p = run_binary({TARVIK_INSTALL_BIN, "--target", "INST", "--set", "DATA=INST/NEW/SUB", "a.trv"}, "",
                                 plain.path);
        std::string log = atomic.file("a.log");
        RunResult a = run_binary(
            {TARVIK_INSTALL_BIN, "--atomic", "--log", log, "--target", "INST", "--set", "DATA=INST/NEW/SUB", "a.trv"}, "",
            atomic.path);
        bool fails = c.what == cases[3].what;
        EXPECT_EQ(p.status, fails ? 1 : 0) << c.what << p.err;
        EXPECT_EQ(a.status, p.status) << c.what << a.err;
        // A failed atomic run leaves nothing of it; the others what the plain run made.
        EXPECT_EQ(tree_of(atomic.file("INST")), fails ? Tree{} : tree_of(plain.file("INST"))) << c.what;
        if (fails) continue;
        EXPECT_EQ(read_file(atomic.file("INST/NEW/A.BIN")), pattern(c.what == cases[0].what ? 300 : 100)) << c.what;
        RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", atomic.path);
        EXPECT_EQ(un.status, 0) << c.what << un.out << un.err;
        EXPECT_FALSE(exists(atomic.file("INST"))) << c.what << un.out;
    }
}

// SIGKILL while a directory is filled under its temporary name, and after a
// script turned it into an ordinary one: --recover or the next run leaves
// the tree as it was.
TEST(Atomic, SigkillWhileANewDirectoryIsFilledIsUndone) {
    struct Case {
        const char *what;
        bool script;           // a script runs between the directory's files
        const char *waits;     // what exists when the run is killed
    };
    const Case cases[] = {
        {"staged", false, "INST/NEW.tarvik-tmp/BIG.BIN"},
        {"turned ordinary by a script", true, "INST/NEW/BIG.BIN.tarvik-tmp"},
    };
    for (const Case &c : cases)
        for (bool by_recover : {true, false}) {
            Scratch s;
            install_v1(s);
            Tree before = tree_of(s.path);
            Archive a;
            a.script("@60 @TRKDIR@\n").binary("NEW\\A.BIN", pattern(100));
            if (c.script) a.script("$60 DATA\n");
            a.binary("NEW\\BIG.BIN", pattern(3 * 1024 * 1024));
            int status = install_piped(s, {"--atomic", "--target", "INST", "--set", "DATA=INST/NEW/SUB"}, a.bytes,
                                       a.bytes.size() - 100000, s.file(c.waits), SIGKILL);
            ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
            if (by_recover) {
                RunResult r = run_binary({TARVIK_INSTALL_BIN, "--recover", s.file("INST")}, "", s.path);
                EXPECT_EQ(r.status, 0) << c.what << r.err;
                EXPECT_NE(r.out.find("undid an interrupted install"), std::string::npos) << c.what << r.out;
                EXPECT_EQ(tree_of(s.path), before) << c.what;
            } else {
                RunResult r = run_binary({TARVIK_INSTALL_BIN, "--target", "INST", "v1.trv"}, "", s.path);
                EXPECT_EQ(r.status, 0) << c.what << r.err;
                EXPECT_FALSE(exists(s.file("INST/NEW")) || exists(s.file("INST/NEW.tarvik-tmp"))) << c.what;
                for (auto &entry : tree_of(s.path)) EXPECT_EQ(entry.first.find(".tarvik-"), std::string::npos) << c.what;
            }
        }
}

// A run killed after it committed, before a staged directory took its name:
// recovery puts it in place; killed before commit, it is removed.  Never a
// link: one at the staged name is left alone.
TEST(Atomic, RecoveryFinishesOrUndoesAStagedDirectory) {
    for (bool committed : {true, false})
        for (bool link : {false, true}) {
            Scratch s, outside;
            mkdir(s.file("INST").c_str(), 0755);
            mkdir(outside.file("keep").c_str(), 0755);
            write_file(outside.file("keep/N.BIN"), "outside");
            if (link) {
                ASSERT_EQ(symlink(outside.file("keep").c_str(), s.file("INST/NEW.tarvik-tmp").c_str()), 0);
            } else {
                mkdir(s.file("INST/NEW.tarvik-tmp").c_str(), 0755);
                write_file(s.file("INST/NEW.tarvik-tmp/N.BIN"), "new");
            }
            write_file(s.file("INST/.tarvik-journal"),
                       "tarvik-journal 1\nstage " + s.file("INST/NEW") + "\n" + (committed ? "commit\n" : ""));
            RunResult r = run_binary({TARVIK_INSTALL_BIN, "--recover", s.file("INST")}, "", s.path);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(outside.file("keep/N.BIN")), "outside");
            EXPECT_FALSE(exists(s.file("INST/.tarvik-journal")));
            if (link) {
                EXPECT_FALSE(exists(s.file("INST/NEW")));
                continue;
            }
            EXPECT_EQ(exists(s.file("INST/NEW/N.BIN")), committed) << r.out;
            EXPECT_FALSE(exists(s.file("INST/NEW.tarvik-tmp"))) << r.out;
            EXPECT_NE(r.out.find(committed ? "1 directories put in place" : "undid"), std::string::npos) << r.out;
        }
}
