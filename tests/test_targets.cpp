// What already exists where the install writes: links, hard links, FIFOs,
// sockets and directories at an entry's target or among its directories, the
// archive itself as a target, and continue.cmd.  Nothing outside the install
// directory may change, no run may hang, and a link is replaced, never
// followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/harness.h"

using namespace th;

namespace {

// Installs into INST below the scratch directory; OUT beside it stands for
// the rest of the system.
const std::string kScript = "i 1 20 60\n@90 @TRKDIR@\n";
// The answers for the in-process run, matching the "\nINST\n" that install gives the shimmed
// program on standard input; both must lead to INST for the checks on INST to hold.
const std::string kKeys = "\rINST\r";

// Each case of the first test runs once per value, so an install both with and without openat2
// must keep the same rules.
enum class Via {
    IN_PROCESS,  // the kernel's openat2
    NO_OPENAT2,  // the real program on a kernel without openat2 (the shim says so)
};

// IN_PROCESS runs the archive bytes directly. NO_OPENAT2 writes them to archive.trv and runs the
// shimmed program on that path, so archive.trv appears in the scratch directory only on that path.
RunResult install(const Scratch &s, const Archive &a, Via via) {
    if (via == Via::IN_PROCESS) {
        alarm(20);  // a run that hangs fails the test instead of stalling it
        RunResult r = run(s, a.bytes, kKeys);
        // Cancels the alarm so that it cannot fire during a later test.
        alarm(0);
        return r;
    }
    write_file(s.file("archive.trv"), a.bytes);
    // The caller's ASAN_OPTIONS are kept and extended, because ASan's link-order check would
    // otherwise object to a library preloaded ahead of its runtime.
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", TARVIK_FAULT_SHIM},
        {"TARVIK_FAULT_NO_OPENAT2", "1"},
        {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                             ":verify_asan_link_order=0"},
    };
    // The 20-second timeout does for the child what alarm(20) does in process: a hang ends the run
    // instead of stalling the suite.
    return run_binary({"/usr/bin/timeout", "20", TARVIK_SHIMMED_INSTALL_BIN, "--headless", s.file("archive.trv")},
                      "\nINST\n", s.path, env);
}

// lstat rather than stat, so a symlink still at the path counts as not regular; this is how a
// replaced link is told from a followed one.
bool is_regular(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Binding a Unix-domain socket leaves a socket file at path after the descriptor is closed. An
// ASSERT here returns only from this function, not from the test.
void make_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
}

// The names in the scratch directory, sorted, separated by blanks.
std::string tree_names(const Scratch &s) {
    std::vector<std::string> names;
    // Names starting with '.' are skipped, which drops "." and "..", so an empty directory yields
    // "".
    if (DIR *d = opendir(s.path.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // Sorted so the result is fixed, e.g. "INST archive.trv continue.cmd".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// One thing placed where the install writes, with the outcome expected when the entry named by
// name is installed over it.
struct Existing {
    const char *what;
    const char *name;                           // the entry's name
    std::function<void(const Scratch &)> place;  // puts it there (INST and OUT exist)
    const char *code;                           // null: the install completes
};

}  // namespace

TEST(Targets, WhatExistsAtATargetIsReplacedAndNothingOutsideChanges) {
    const std::vector<Existing> cases = {
        {"symlink to a file outside", "F.BIN",
         [](const Scratch &s) { ASSERT_EQ(symlink("../OUT/victim", s.file("INST/F.BIN").c_str()), 0); }, nullptr},
        {"absolute symlink to a file outside", "F.TXT",
         [](const Scratch &s) { ASSERT_EQ(symlink(s.file("OUT/victim").c_str(), s.file("INST/F.TXT").c_str()), 0); },
         nullptr},
        {"dangling symlink", "F.BIN",
         [](const Scratch &s) { ASSERT_EQ(symlink("../OUT/new", s.file("INST/F.BIN").c_str()), 0); }, nullptr},
        {"hard link of a file outside", "F.BIN",
         [](const Scratch &s) { ASSERT_EQ(link(s.file("OUT/victim").c_str(), s.file("INST/F.BIN").c_str()), 0); },
         nullptr},
        {"FIFO", "F.BIN", [](const Scratch &s) { ASSERT_EQ(mkfifo(s.file("INST/F.BIN").c_str(), 0644), 0); }, nullptr},
        {"FIFO at a text target", "F.TXT",
         [](const Scratch &s) { ASSERT_EQ(mkfifo(s.file("INST/F.TXT").c_str(), 0644), 0); }, nullptr},
        {"socket", "F.BIN", [](const Scratch &s) { make_socket(s.file("INST/F.BIN")); }, nullptr},
        {"symlink in a deeper directory", "D\\F.BIN",
         [](const Scratch &s) {
             ASSERT_EQ(mkdir(s.file("INST/D").c_str(), 0755), 0);
             ASSERT_EQ(symlink("../../OUT/victim", s.file("INST/D/F.BIN").c_str()), 0);
         },
         nullptr},
        {"symlinked first directory", "SUB\\F.BIN",
         [](const Scratch &s) { ASSERT_EQ(symlink("../OUT", s.file("INST/SUB").c_str()), 0); }, "lk0"},
        {"symlinked first directory of a text entry", "SUB\\F.TXT",
         [](const Scratch &s) { ASSERT_EQ(symlink(s.file("OUT").c_str(), s.file("INST/SUB").c_str()), 0); }, "lk1"},
        {"symlinked deeper directory", "A\\SUB\\F.BIN",
         [](const Scratch &s) {
             ASSERT_EQ(mkdir(s.file("INST/A").c_str(), 0755), 0);
             ASSERT_EQ(symlink("../../OUT", s.file("INST/A/SUB").c_str()), 0);
         },
         "lk0"},
        {"directory", "F.BIN", [](const Scratch &s) { ASSERT_EQ(mkdir(s.file("INST/F.BIN").c_str(), 0755), 0); },
         "op0"},
    };
    // A fresh Scratch for each case, so no link, FIFO or file from one case reaches the next.
    for (Via via : {Via::IN_PROCESS, Via::NO_OPENAT2}) {
        for (const Existing &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (via == Via::IN_PROCESS ? "" : ", without openat2"));
            Scratch s;
            ASSERT_EQ(mkdir(s.file("INST").c_str(), 0755), 0);
            ASSERT_EQ(mkdir(s.file("OUT").c_str(), 0755), 0);
            write_file(s.file("OUT/victim"), "keep me\n");
            c.place(s);
            std::string name = c.name;
            // Names ending in 'T' (F.TXT) become text entries (type 1), whose line ends are
            // written as "\r\n". All other names are binary (type 0).
            bool text = name.back() == 'T';
            Archive a;
            // AFTER.BIN comes after the entry, so its presence shows the install went on past it,
            // and its absence shows the install stopped there.
            a.script(kScript).entry(text ? 1 : 0, name, "new\n").binary("AFTER.BIN", "after");
            RunResult r = install(s, a, via);

            EXPECT_EQ(read_file(s.file("OUT/victim")), "keep me\n");
            EXPECT_FALSE(exists(s.file("OUT/new")));
            EXPECT_FALSE(exists(s.file("OUT/F.BIN")) || exists(s.file("OUT/F.TXT")));
            // Archive names use backslashes; "D\\F.BIN" becomes INST/D/F.BIN on the host.
            std::string host = s.file("INST/" + name);
            for (char &ch : host)
                if (ch == '\\') ch = '/';
            if (!c.code) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(is_regular(host));
                EXPECT_EQ(read_file(host), text ? "new\r\n" : "new\n");
                EXPECT_EQ(read_file(s.file("INST/AFTER.BIN")), "after");
                continue;
            }
            // A refused entry ends the run, so neither the following entry nor continue.cmd may be
            // written.
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(exists(s.file("INST/AFTER.BIN")));
            EXPECT_FALSE(exists(s.file("continue.cmd")));
            // Screen rows are read only for the in-process run; the shimmed program's screen is in
            // another process.
            if (via == Via::IN_PROCESS) {
                EXPECT_EQ(row_text(21, 1, 12), "error [" + std::string(c.code) + "] ");
                // "writing  " and "creating " are 9 characters each and "INST\\" is 5, so for
                // "SUB\\F.BIN" this reads 9+5+9 = 23 columns.
                EXPECT_EQ(row_text(20, 1, 9 + 5 + name.size()), (text ? "creating INST\\" : "writing  INST\\") + name);
            }
        }
    }
}

// An entry whose target is the archive being read (its own name, or another
// name of the same file) is refused before anything of it is written.
TEST(Targets, TheArchiveBeingReadIsNeverATarget) {
    for (bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "a hard link of the archive" : "the archive's own name");
        Scratch s;
        ASSERT_EQ(mkdir(s.file("INST").c_str(), 0755), 0);
        Archive a;
        a.script(kScript).text("SETUP.TRV", "overwritten\n").binary("AFTER.BIN", "after");
        std::string archive = s.file("INST/SETUP.TRV");
        // For the hard link, the archive is written outside INST as setup.trv and linked in as
        // INST/SETUP.TRV. The path that is run then differs from the target, and only the file
        // itself is shared.
        write_file(hard_link ? s.file("setup.trv") : archive, a.bytes);
        if (hard_link) {
            ASSERT_EQ(link(s.file("setup.trv").c_str(), archive.c_str()), 0);
        }
        RunResult r = run_path(s, (hard_link ? s.file("setup.trv") : archive).c_str(), kKeys);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(row_text(21, 1, 12), "error [ar1] ");
        // 9 + 5 + 9 = 23 columns, the whole of "creating INST\\SETUP.TRV".
        EXPECT_EQ(row_text(20, 1, 23), "creating INST\\SETUP.TRV");
        // The archive keeps every byte, so the refusal came before any write to the target.
        EXPECT_EQ(read_file(archive), a.bytes);
        EXPECT_FALSE(exists(s.file("INST/AFTER.BIN")));
    }
}

TEST(Targets, ContinueFileReplacesWhatIsThereAndReportsFailure) {
    Archive a;
    a.script(kScript);
    {
        SCOPED_TRACE("a link at continue.cmd");
        Scratch s;
        ASSERT_EQ(mkdir(s.file("OUT").c_str(), 0755), 0);
        write_file(s.file("OUT/victim"), "keep me\n");
        // A relative link, resolved from the scratch directory where continue.cmd is written.
        ASSERT_EQ(symlink("OUT/victim", s.file("continue.cmd").c_str()), 0);
        RunResult r = run(s, a.bytes, kKeys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(s.file("OUT/victim")), "keep me\n");
        EXPECT_TRUE(is_regular(s.file("continue.cmd")));
        // The link itself was replaced by a regular file; the victim it pointed to is unchanged.
        EXPECT_EQ(read_file(s.file("continue.cmd")), "@echo off\r\ncd INST\r\n");
    }
    struct Failure {
        const char *what;
        bool directory;      // continue.cmd is a directory
        unsigned long room;  // file-size limit in bytes
    };
    // ~0ul leaves the size unlimited, so only the directory makes the write fail. A limit of 0
    // makes any write past zero bytes fail, standing for a full disk.
    for (const Failure &f : {Failure{"a directory at continue.cmd", true, ~0ul}, Failure{"a full disk", false, 0}}) {
        SCOPED_TRACE(f.what);
        Scratch s;
        if (f.directory) {
            ASSERT_EQ(mkdir(s.file("continue.cmd").c_str(), 0755), 0);
        }
        write_file(s.file("archive.trv"), a.bytes);
        RunResult r;
        {
            // Scoped so the limit ends before the checks that follow.
            FileSizeLimit limit(f.room);
            r = run_path(s, s.file("archive.trv").c_str(), kKeys + "\r");
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(row_text(20, 1, 21), "writing  continue.cmd");
        EXPECT_EQ(row_text(21, 1, 12), "error [cmd] ");
        // In the full-disk case no partial continue.cmd may remain; in the directory case the
        // directory stays as it was.
        EXPECT_EQ(tree_names(s), f.directory ? "INST archive.trv continue.cmd" : "INST archive.trv");
    }
}
