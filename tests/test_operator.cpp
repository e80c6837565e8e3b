// What an operator chooses on the command line: where continue.cmd goes (or
// that it is not written), a quiet run, the install directory checked when
// it is given, and the plain line mode for terminals that cannot draw.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness.h"

using namespace th;

namespace {

// The install directory asked on row 8 with its label left of the field and
// the status position set before it (row 10), a program and a text below it.
std::string archive() {
    Archive a;
    a.script("c 15 1\nl 1 1 79 24\ni 3 10 50\nx 3 8\n|Install directory:\nx 22 8\n@60 @TRKDIR@\n")
        .binary("BIN\\PROG", pattern(3000))
        .text("CFG", "home=@TRKDIR@\n");
    return a.bytes;
}

}  // namespace

TEST(Operator, ContinueCmdWhereTheOperatorSays) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::string cwd;        // "" for the scratch directory
        int status;
        const char *written;    // where continue.cmd is expected, below the scratch directory; "" none
        const char *err;        // a part of standard error
    };
    const std::vector<Case> cases = {
        {"default", {}, "", 0, "continue.cmd", ""},
        {"elsewhere", {"--continue-cmd", "out/next.cmd"}, "", 0, "out/next.cmd", ""},
        {"none, from a directory nobody can write in", {"--no-continue-cmd"}, "/proc", 0, "", ""},
        {"default, from that directory", {}, "/proc", 1, "", "tarvik-install: cmd: cannot write continue.cmd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        write_file(s.file("a.trv"), archive());
        mkdir(s.file("out").c_str(), 0755);
        std::vector<std::string> args = {TARVIK_INSTALL_BIN, "--target", s.file("inst"), "--log", s.file("log")};
        for (const std::string &o : c.options) args.push_back(o.rfind("out/", 0) == 0 ? s.file(o) : o);
        args.push_back(s.file("a.trv"));
        RunResult r = run_binary(args, "", c.cwd.empty() ? s.path : c.cwd);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(read_file(s.file("inst/BIN/PROG")), pattern(3000));
        std::string log = read_file(s.file("log"));
        for (const char *place : {"continue.cmd", "out/next.cmd"}) {
            bool here = std::string(c.written) == place;
            EXPECT_EQ(read_file(s.file(place)), here ? "@echo off\r\ncd " + s.file("inst") + "\r\n" : "") << place;
            EXPECT_EQ(log.find(" " + s.file(place) + "\n") != std::string::npos, here) << log;
        }
    }
}

TEST(Operator, QuietPrintsOnlyTheFilesAskedFor) {
    Scratch s;
    RunResult quiet = run_options(s, archive(), {"-q"}, "\n/inst\n");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(read_file(s.file("inst/CFG")), "home=/inst\r\n");
    Scratch v;
    RunResult files = run_options(v, archive(), {"--quiet", "-v"}, "\n/inst\n");
    EXPECT_EQ(files.out, v.path + "/inst/BIN/PROG\n" + v.path + "/inst/CFG\n" + v.path + "/continue.cmd\n");
    Scratch bad;
    RunResult wrong = run_options(bad, "TRV100", {"-q"}, "");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("is not a Tarvik install archive"), std::string::npos) << wrong.err;
}

TEST(Operator, UnusableInstallDirectoryIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string dir;
        std::string err;
    };
    Scratch s;
    write_file(s.file("a.trv"), archive());
    write_file(s.file("file"), "a file, no directory");
    const std::vector<Case> cases = {
        {"/proc/nope", "cannot create /proc/nope: No such file or directory"},
        {s.file("file/inst"), "cannot create " + s.file("file/inst") + ": Not a directory"},
        {"/sys", "cannot write in /sys: "},  // the reason: permission, or a read-only mount
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        for (bool by_name : {true, false}) {
            std::vector<std::string> args = {TARVIK_INSTALL_BIN, s.file("a.trv")};
            if (by_name) args.insert(args.begin() + 1, {"--target", c.dir});
            RunResult r = run_binary(args, by_name ? "" : "\n" + c.dir + "\n", s.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("tarvik-install: install directory: " + c.err, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_FALSE(exists(s.file("continue.cmd")));
        }
    }
}

TEST(Operator, TypedInstallDirectoryIsAskedAgainWithTheReason) {
    Scratch s;
    write_file(s.file("file"), "a file, no directory");
    // Typed: a directory below a file, then one that can be made.
    RunResult r = run(s, archive(), "\r/file/inst\r");
    EXPECT_EQ(r.status, 1);  // the keys ran out at the question asked again
    EXPECT_EQ(r.err, "tarvik-install: no more input\n");
    EXPECT_EQ(row_text(10, 3, 50), "cannot create /file/inst: Not a directory" + std::string(9, ' '));
    EXPECT_EQ(row_text(8, 22, 12), std::string(12, ' '));  // the field emptied
    EXPECT_FALSE(exists(s.file("inst")));

    RunResult again = run(s, archive(), "\r/file/inst\r/inst\r");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(s.file("inst/CFG")), "home=/inst\r\n");
    EXPECT_EQ(row_text(10, 3, 50), "Installation completed successfully!" + std::string(14, ' '));  // the note gone
    EXPECT_EQ(row_text(8, 22, 6), "/inst ");
}

TEST(Operator, PlainModeAsksInLines) {
    Scratch s;
    write_file(s.file("a.trv"), archive());
    write_file(s.file("file"), "");
    // TERM=dumb without a terminal stays headless (tests/term/plain.sh runs
    // it in a terminal); --plain asks in lines anyway.
    RunResult headless = run_binary({TARVIK_INSTALL_BIN, "a.trv"}, "\n" + s.file("h") + "\n", s.path, {{"TERM", "dumb"}});
    EXPECT_EQ(headless.status, 0) << headless.err;
    EXPECT_EQ(headless.out.find("Press"), std::string::npos) << headless.out;
    {
        RunResult r = run_binary({TARVIK_INSTALL_BIN, "--plain", "a.trv"}, "\n/proc/nope\n" + s.file("inst") + "\n", s.path);
        // Without a person at a terminal the refused directory ends the run.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(r.out.find("Press")),
                  "Press Enter to go on\nInstall directory (at most 60 characters): ");
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    }
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--plain", "a.trv"}, "\n" + s.file("inst") + "\n", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string title = r.out.substr(0, r.out.find("Press"));
    // A line at each tenth reached: the program's 3000 bytes take the
    // install to 90% and the text to its end.
    EXPECT_EQ(r.out.substr(title.size()),
              "Press Enter to go on\nInstall directory (at most 60 characters): 90%\n100%\n"
              "Installation completed successfully!\nInstalled: 3 written, 0 unchanged, 0 kept\n");
    EXPECT_EQ(read_file(s.file("inst/BIN/PROG")), pattern(3000));
    // -v: a line per file instead.
    RunResult verbose = run_binary({TARVIK_INSTALL_BIN, "--plain", "-v", "a.trv"}, "\n" + s.file("v") + "\n", s.path);
    EXPECT_EQ(verbose.out.substr(title.size()),
              "Press Enter to go on\nInstall directory (at most 60 characters): " + s.file("v/BIN/PROG") + "\n" +
                  s.file("v/CFG") + "\ncontinue.cmd\nInstallation completed successfully!\n"
                  "Installed: 3 written, 0 unchanged, 0 kept\n");
}

// The operator's files (the log, the saved answers, continue.cmd) are never
// one of the install's targets: the target is refused when it is opened,
// before a byte of it is written, naming both.
TEST(Operator, OwnFilesAreNeverTargets) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *first;   // the operator's file as the message names it
        const char *target;  // the target as the message names it
        const char *after;   // the target's bytes after the run (null: missing; "log": the log's)
    };
    const Case cases[] = {
        {"answers as a text", {"--save-answers", "I/CFG"}, "--save-answers I/CFG", "I/CFG", "mine\n"},
        {"answers through a linked directory", {"--save-answers", "via/CFG"}, "--save-answers via/CFG", "I/CFG",
         "mine\n"},
        {"continue.cmd as a program", {"--continue-cmd", "I/BIN/PROG"}, "--continue-cmd I/BIN/PROG", "I/BIN/PROG",
         nullptr},
        {"the log as a program", {"--log", "I/BIN/PROG"}, "--log I/BIN/PROG", "I/BIN/PROG", "log"},
    };
    for (const Case &c : cases) {
        Scratch s;
        write_file(s.file("a.trv"), archive());
        ASSERT_EQ(mkdir(s.file("I").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(s.file("I/BIN").c_str(), 0755), 0);
        ASSERT_EQ(symlink("I", s.file("via").c_str()), 0);
        write_file(s.file("I/CFG"), "mine\n");
        std::vector<std::string> args = {TARVIK_INSTALL_BIN, "--target", "I"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("a.trv");
        RunResult r = run_binary(args, "", s.path);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(std::string("tarvik-install: ") + c.first + " and the install's file " + c.target +
                             " name the same file"),
                  std::string::npos)
            << c.what << ": " << r.err;
        std::string after = read_file(s.file(c.target));
        if (!c.after) EXPECT_FALSE(exists(s.file(c.target))) << c.what;
        else if (std::string(c.after) == "log") EXPECT_EQ(after.rfind("tarvik-install log", 0), 0u) << c.what;
        else EXPECT_EQ(after, c.after) << c.what;
    }
    // Other names in the same directories are no clash.
    Scratch s;
    write_file(s.file("a.trv"), archive());
    ASSERT_EQ(mkdir(s.file("I").c_str(), 0755), 0);
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--target", "I", "--save-answers", "I/CFG.answers", "--log",
                              "I/install.log", "a.trv"},
                             "", s.path);
    EXPECT_EQ(r.status, 0) << r.err;
}
