// --plan: the install's questions answered and its script run as an install
// would, then what it would do with each path, and nothing written.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"
#include "tests/tree.h"

using namespace th;

namespace {

// The plan's output with the scratch directory's real path as "S".
std::string relative(std::string out, const Scratch &s) {
    std::string root = real_path(s.path);
    for (size_t at; (at = out.find(root)) != std::string::npos;) out.replace(at, root.size(), "S");
    return out;
}

void put(const std::string &path, const std::string &bytes, mode_t mode) {
    write_file(path, bytes);
    chmod(path.c_str(), mode);
}

const std::string FAR = "I/" + std::string(64, 'D');  // with a 40-character name, past 99
const std::string LONG_NAME(40, 'N');

// An archive that meets every case: its second script moves the install
// directory far enough for its last name to make a path too long.
std::string mixed_archive() {
    Archive a;
    a.script("@60 @TRKDIR@\n<10 @PORT@\n")
        .binary("NEW.BIN", pattern(10))
        .binary("SAME.BIN", pattern(100))
        .binary("DIFF.BIN", pattern(20))
        .binary("LINK.BIN", pattern(30))
        .binary("SUB\\A.BIN", pattern(40))
        .binary("LD\\X.BIN", pattern(50))
        .binary("DIR.BIN", pattern(60))
        .text("CFG.TXT", "port=@PORT@\n")
        .binary("SELF.TRV", "x")
        .script("@70 @FAR@\n")
        .binary(LONG_NAME, "y");
    return a.bytes;
}

// The install directory the mixed archive meets, with the archive in it.
void mixed_tree(const Scratch &s) {
    mkdir(s.file("I").c_str(), 0755);
    put(s.file("I/SAME.BIN"), pattern(100), 0644);
    put(s.file("I/DIFF.BIN"), "old", 0644);
    put(s.file("outside"), "not the product's", 0644);
    symlink("../outside", s.file("I/LINK.BIN").c_str());
    mkdir(s.file("I/real").c_str(), 0755);
    symlink("real", s.file("I/LD").c_str());
    mkdir(s.file("I/DIR.BIN").c_str(), 0755);
    put(s.file("I/CFG.TXT"), "port=80\r\n", 0644);
    put(s.file("I/SELF.TRV"), mixed_archive(), 0644);
}

const char *const MIXED_PLAN =
    "create S/I/NEW.BIN\n"
    "unchanged S/I/SAME.BIN\n"
    "replace S/I/DIFF.BIN\n"
    "replace S/I/LINK.BIN: a symbolic link is there\n"
    "mkdir S/I/SUB\n"
    "create S/I/SUB/A.BIN\n"
    "blocked S/I/LD/X.BIN: a symbolic link among its directories\n"
    "blocked S/I/DIR.BIN: a directory is there\n"
    "unchanged S/I/CFG.TXT\n"
    "blocked S/I/SELF.TRV: it is the archive being installed\n";

}  // namespace

TEST(Plan, NamesEveryActionAndWritesNothing) {
    Scratch s;
    mixed_tree(s);
    Tree before = tree_of(s.path, true);
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--plan", "--set", "@TRKDIR@=I", "--set", "@PORT@=80", "--set",
                              "@FAR@=" + FAR, "--log", "new.log", "--save-answers", "saved.txt", "I/SELF.TRV"},
                             "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(relative(r.out, s), std::string(MIXED_PLAN) + "mkdir S/" + FAR + "\nblocked S/" + FAR + "/" + LONG_NAME +
                                      ": its path is longer than 99 characters\n"
                                      "create S/continue.cmd\n"
                                      "Plan: 2 mkdir, 3 create, 2 replace, 2 unchanged, 0 keep-edited, 0 remove, "
                                      "4 blocked\n");
    EXPECT_NE(r.err.find("the install would stop: 4 paths blocked"), std::string::npos) << r.err;
    // No file, directory, log, continue.cmd or answers; no time touched.
    EXPECT_EQ(tree_of(s.path, true), before);

    // The same plan as a document, with its answers piped (after a line for
    // the key prompt).
    RunResult j = run_binary({TARVIK_INSTALL_BIN, "--plan", "--json", "I/SELF.TRV"}, "\nI\n80\n" + FAR + "\n", s.path);
    EXPECT_EQ(j.status, 1);
    RunResult py = run_binary({"/usr/bin/python3", "-c",
                               "import json,sys\n"
                               "d = json.load(sys.stdin)\n"
                               "for p in d['paths']:\n"
                               "    print(p['action'], p['path'] + (': ' + p['note'] if p['note'] else ''))\n"
                               "print(d['command'], d['status'], d['code'], d['exit'], d['counts']['blocked'],\n"
                               "      d['counts']['mkdir'], p['kind'], d['paths'][4]['kind'])\n"},
                              j.out, "/");
    ASSERT_EQ(py.status, 0) << py.err << j.out;
    EXPECT_EQ(relative(py.out, s), std::string(MIXED_PLAN) + "mkdir S/" + FAR + "\nblocked S/" + FAR + "/" +
                                       LONG_NAME + ": its path is longer than 99 characters\n"
                                       "create S/continue.cmd\n"
                                       "plan blocked blocked 1 4 2 file dir\n");
    EXPECT_EQ(tree_of(s.path, true), before);
}

// What a plan says is what the install then does; planned again, every path
// is unchanged.  An error in the script ends a plan as it ends an install.
TEST(Plan, AgreesWithTheInstallThatFollows) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n$60 @DATA@\n<10 @PORT@\n")
        .binary("BIN\\PROG", pattern(5000))
        .text("BIN\\CFG.TXT", "dir=@TRKDIR@ port=@PORT@\n");
    write_file(s.file("a.trv"), a.bytes);
    const std::vector<std::string> args = {TARVIK_INSTALL_BIN, "--plan", "--target", "P/I", "--set", "@DATA@=P/D/E",
                                           "--set", "@PORT@=81", "--no-continue-cmd", "a.trv"};
    RunResult r = run_binary(args, "", s.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(relative(r.out, s), "mkdir S/P\nmkdir S/P/I\nmkdir S/P/D\nmkdir S/P/D/E\nmkdir S/P/I/BIN\n"
                                  "create S/P/I/BIN/PROG\ncreate S/P/I/BIN/CFG.TXT\n"
                                  "Plan: 5 mkdir, 2 create, 0 replace, 0 unchanged, 0 keep-edited, 0 remove, 0 blocked\n");
    EXPECT_FALSE(exists(s.file("P")));

    std::vector<std::string> install(args);
    install.erase(install.begin() + 1);
    ASSERT_EQ(run_binary(install, "", s.path).status, 0);
    EXPECT_EQ(read_file(s.file("P/I/BIN/CFG.TXT")), "dir=P/I port=81\r\n");
    Tree after = tree_of(s.path, true);
    r = run_binary(args, "", s.path);
    EXPECT_EQ(relative(r.out, s), "unchanged S/P/I/BIN/PROG\nunchanged S/P/I/BIN/CFG.TXT\n"
                                  "Plan: 0 mkdir, 0 create, 0 replace, 2 unchanged, 0 keep-edited, 0 remove, 0 blocked\n");
    // Another answer makes other bytes: the text would be replaced.
    std::vector<std::string> other(args);
    other[7] = "@PORT@=82";
    r = run_binary(other, "", s.path);
    EXPECT_NE(r.out.find("replace " + real_path(s.path) + "/P/I/BIN/CFG.TXT\n"), std::string::npos) << r.out;
    // A question left without an answer ends the plan as it ends an install.
    r = run_binary({TARVIK_INSTALL_BIN, "--plan", "--target", "P/I", "--set", "@DATA@=P/D/E", "a.trv"}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Plan:"), std::string::npos) << r.out;
    EXPECT_EQ(tree_of(s.path, true), after);
}

// An upgrade's plan: an edited file kept with its new version beside it, a
// dropped file removed, a dropped edited one kept; the earlier log untouched.
TEST(Plan, UpgradeKeepsEditsAndRemovesDroppedFiles) {
    Scratch s;
    Archive v1, v2;
    v1.script("@60 @TRKDIR@\n").text("CFG.TXT", "port=1\n").binary("OLD.BIN", pattern(10)).text("OLDCFG.TXT", "o\n");
    v2.script("@60 @TRKDIR@\n").text("CFG.TXT", "port=2\n");
    std::string log = s.file("chat.log");
    ASSERT_EQ(run_options(s, v1.bytes, {"--target", "I", "--log", log}, "").status, 0);
    write_file(s.file("I/CFG.TXT"), "port=9\r\n");
    write_file(s.file("I/OLDCFG.TXT"), "mine\r\n");
    write_file(s.file("v2.trv"), v2.bytes);
    Tree before = tree_of(s.path, true);
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--plan", "--target", "I", "--log", log, "v2.trv"}, "", s.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(relative(r.out, s),
              "keep-edited S/I/CFG.TXT: changed since the earlier install; the new version goes beside it\n"
              "create S/I/CFG.TXT.tarvik-new\n"
              "unchanged S/continue.cmd\n"
              "remove S/I/OLD.BIN\n"
              "keep-edited S/I/OLDCFG.TXT: changed since the earlier install, and no longer part of it\n"
              "Plan: 0 mkdir, 1 create, 0 replace, 1 unchanged, 2 keep-edited, 1 remove, 0 blocked\n");
    EXPECT_EQ(tree_of(s.path, true), before);
}

// Permissions as another user meets them: a file that cannot be made or
// replaced is blocked, one already as it would be is not.
TEST(Plan, BlockedWithoutPermission) {
    Scratch s;
    Archive a;
    a.script("@60 @TRKDIR@\n")
        .binary("RO\\NEW.BIN", "n")
        .binary("RO\\SAME.BIN", pattern(7))
        .binary("RO\\DIFF.BIN", pattern(8))
        .binary("W.BIN", "w");
    put(s.file("a.trv"), a.bytes, 0644);
    chmod(s.path.c_str(), 0755);
    mkdir(s.file("I").c_str(), 0755);
    chmod(s.file("I").c_str(), 0777);
    mkdir(s.file("I/RO").c_str(), 0755);
    put(s.file("I/RO/SAME.BIN"), pattern(7), 0644);
    put(s.file("I/RO/DIFF.BIN"), "d", 0644);
    Tree before = tree_of(s.path, true);
    RunResult r = run_binary({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              TARVIK_INSTALL_BIN, "--plan", "--target", "I", "--no-continue-cmd", "a.trv"},
                             "", s.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(relative(r.out, s),
              "blocked S/I/RO/NEW.BIN: no permission to create it in its directory\n"
              "unchanged S/I/RO/SAME.BIN\n"
              "blocked S/I/RO/DIFF.BIN: no permission to replace it in its directory\n"
              "create S/I/W.BIN\n"
              "Plan: 0 mkdir, 1 create, 0 replace, 1 unchanged, 0 keep-edited, 0 remove, 2 blocked\n");
    EXPECT_EQ(tree_of(s.path, true), before);
}
