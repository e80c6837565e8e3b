// The authoring tool: archives it builds install as written; bad input is
// refused with a message that says what to do, and OUTPUT is never left
// half written or lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/harness.h"

using namespace th;

namespace {

// The names in a directory, sorted, joined by spaces.
std::string listing(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names) all += (all.empty() ? "" : " ") + n;
    return all;
}

const char GOOD_SCRIPT[] = "i 13 10 54\nx 13 8\n@60 @TRKDIR@\n";

}  // namespace

TEST(Pack, BuildsAnArchiveTheInstallerInstalls) {
    Scratch s;
    write_file(s.file("setup.scr"), "i 1 20 40\r\n@60 @TRKDIR@\r\n");
    write_file(s.file("a.ini"), "dir=@TRKDIR@\nend");
    std::string blob(70000, '\0');
    for (size_t i = 0; i < blob.size(); i++) blob[i] = char(i * 7);
    write_file(s.file("blob"), blob);
    write_file(s.file("list"), "# comment\nscript:setup.scr\nbinary:BIN/BLOB.DAT=blob\n");
    RunResult packed = run_binary({TARVIK_PACK_BIN, s.file("x.trv"), "@list", "text:A.INI=a.ini"}, "", s.path);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");

    // The listing walks the whole archive and proves it against its digest.
    RunResult listed = run_binary({TARVIK_PACK_BIN, "--list", s.file("x.trv")}, "", s.path);
    EXPECT_EQ(listed.status, 0);
    const std::string digest_line = "digest XXH3-128 ";
    ASSERT_EQ(listed.out.compare(0, digest_line.size(), digest_line), 0) << listed.out;
    EXPECT_EQ(listed.out.substr(listed.out.find('\n') + 1),
              "signature: none\n"
              "    offset  kind            mode        size  name\n"
              "        46  script             -          25  \n"
              "            question @TRKDIR@, at most 60 characters, the install directory\n"
              "       126  binary          0644       70000  BIN\\BLOB.DAT\n"
              "     70181  text            0644          16  A.INI\n"
              "digest matches: the archive is whole\n");
    // One flipped byte inside an entry's data: the entries still list, the digest does not match.
    std::string flipped = read_file(s.file("x.trv"));
    flipped[300] ^= 0x01;
    write_file(s.file("flipped.trv"), flipped);
    for (const char *bin : {TARVIK_PACK_BIN, TARVIK_INSTALL_BIN}) {
        RunResult bad = run_binary({bin, "--list", s.file("flipped.trv")}, "", s.path);
        EXPECT_EQ(bad.status, 1) << bin;
        EXPECT_NE(bad.err.find(": damaged at offset " + std::to_string(flipped.size()) + ": "), std::string::npos)
            << bad.err;
        EXPECT_EQ(bad.out.find("digest matches"), std::string::npos);
    }

    RunResult r = run_path(s, s.file("x.trv").c_str(), "\r\\INST\r");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(s.file("INST/BIN/BLOB.DAT")), blob);
    EXPECT_EQ(read_file(s.file("INST/A.INI")), "dir=\\INST\r\nend");
}

// A list's files are found beside the list, wherever pack is run from, and
// a bad line is named by the list's path and line number.
TEST(Pack, ListPathsAreRelativeToTheListAndErrorsNameItsLine) {
    Scratch s;
    mkdir(s.file("src").c_str(), 0777);
    write_file(s.file("src/setup.scr"), GOOD_SCRIPT);
    write_file(s.file("src/f"), "data");
    write_file(s.file("src/ok.list"), "script:setup.scr\n\n  \nbinary:F=f\n");
    RunResult ok = run_binary({TARVIK_PACK_BIN, "out.trv", "@src/ok.list"}, "", s.path);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    EXPECT_NE(read_file(s.file("out.trv")).find("data"), std::string::npos);

    write_file(s.file("src/bad.list"), "# setup first\nscript:setup.scr\nbinary:relay.bin\n");
    RunResult bad = run_binary({TARVIK_PACK_BIN, "bad.trv", "@src/bad.list"}, "", s.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "tarvik-pack: src/bad.list:3: 'binary:relay.bin' has no NAME=: binary and text entries need NAME=FILE, "
              "the path the file gets below the install directory (for example binary:relay.bin=relay.bin)\n");
    EXPECT_FALSE(exists(s.file("bad.trv")));
}

// Every refusal: status 1, the message, and OUTPUT as it was (here: an
// older archive that must survive).
TEST(Pack, RefusesBadInputAndKeepsTheOldArchive) {
    Scratch s;
    write_file(s.file("f"), "x");
    write_file(s.file("s.scr"), GOOD_SCRIPT);
    write_file(s.file("big"), std::string(50001, 'x'));
    Scratch elsewhere;  // a sparse file one byte over what the size field holds
    std::string huge = elsewhere.file("huge");
    write_file(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), 4294967296LL), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"text:..\\X=f"}, "name '..\\X' has a '.' or '..' part: names stay below the install directory"},
        {{"text:a/../X=f"}, "name 'a/../X' has a '.' or '..' part: names stay below the install directory"},
        {{"binary:/ABS=f"}, "name '/ABS' is absolute: names are relative to the install directory (write 'ABS')"},
        {{"binary:C:X=f"}, "name 'C:X' has a drive ('C:'): names are relative to the install directory"},
        {{"binary:A//B=f"}, "name 'A//B' has an empty part (a doubled or trailing separator)"},
        {{"binary:A\x01=f"}, "name 'A\xe2\x98\xba' holds the control byte 0x01"},  // shown as its glyph
        {{"binary:" + std::string(50, 'N') + "=f"}, "name '" + std::string(50, 'N') + "' is 50 bytes; a name holds at most 49"},
        {{"text:BIG=big"}, "big is 50001 bytes; a text entry holds at most 50000: pack it as binary:BIG=FILE if it "
                           "needs no values substituted"},
        {{"script:big"}, "big is 50001 bytes; a script entry holds at most 50000: split it into several script entries"},
        // A source that never ends is read no further than the entry holds.
        {{"text:Z=/dev/zero"}, "/dev/zero is more than 50000 bytes; a text entry holds at most 50000: pack it as "
                               "binary:Z=FILE if it needs no values substituted"},
        {{"binary:HUGE=" + huge}, huge + " is 4294967296 bytes; a binary entry holds at most 4294967295 (4 GiB less "
                                          "one byte): split the file"},
        {{"text:A=missing"}, "cannot read missing: No such file or directory"},
        {{"text:A="}, "'text:A=' names no file: write text:NAME=FILE"},
        {{"file:A=f"}, "unknown entry kind 'file' in 'file:A=f': the kinds are script, text and binary"},
        {{"A=f"}, "'A=f' has no KIND: write script:FILE, text:NAME=FILE or binary:NAME=FILE"},
        {{"@-x"}, "list '-x' looks like an option; for a file of that name write @./-x"},
        {{"@missing.list"}, "cannot read list missing.list: No such file or directory"},
        {{"script:s.scr", "-x"}, "unknown option -x (see --help)"},
        {{}, "no entries for out.trv: give at least one ENTRY; out.trv was left as it was (see --help)"},
    };
    for (const Case &c : cases) {
        write_file(s.file("out.trv"), "old archive");
        std::vector<std::string> args = {TARVIK_PACK_BIN, "out.trv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_binary(args, "", s.path);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "tarvik-pack: " + c.message + "\n");
        EXPECT_EQ(read_file(s.file("out.trv")), "old archive") << c.message;
        EXPECT_EQ(listing(s.path), "big f out.trv s.scr") << c.message;  // no temporary file left behind
    }
}

// Options and names that look like options never become files.
TEST(Pack, CommandLine) {
    Scratch s;
    write_file(s.file("s.scr"), GOOD_SCRIPT);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--version"}, 0, "tarvik-pack (Tarvik Install 2.00)\n", ""},
        {{"--list"}, 1, "", "tarvik-pack: --list takes one ARCHIVE (see --help)\n"},
        {{"-v", "script:s.scr"}, 1, "", "tarvik-pack: unknown option -v (see --help)\n"},
        {{"--output.trv", "script:s.scr"}, 1, "", "tarvik-pack: unknown option --output.trv (see --help)\n"},
        {{"out.trv"}, 1, "", "tarvik-pack: no entries for out.trv: give at least one ENTRY; out.trv was left as it was (see --help)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {TARVIK_PACK_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_binary(args, "", s.path);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(listing(s.path), "s.scr") << c.args[0];
    }
    RunResult help = run_binary({TARVIK_PACK_BIN, "--help"}, "", s.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tarvik-pack check [--strict] ARCHIVE"), std::string::npos);

    // "-- -x" and "./check" are files of those names.
    EXPECT_EQ(run_binary({TARVIK_PACK_BIN, "--", "-x", "script:s.scr"}, "", s.path).status, 0);
    EXPECT_EQ(run_binary({TARVIK_PACK_BIN, "./check", "script:s.scr"}, "", s.path).status, 0);
    EXPECT_EQ(listing(s.path), "-x check s.scr");
}

// Pack shows what check finds in the new archive where the author made it:
// a script's file, line and column with the list line it came from, an
// entry's list line with its name as typed ('/').  An error keeps the archive
// from being written (the old one stays) unless --force; warnings are only
// shown, and --strict makes them errors.
TEST(Pack, RefusesWhatCheckFindsErrorsIn) {
    Scratch s;
    write_file(s.file("f"), "x");
    write_file(s.file("paint.scr"), "c 15 1\ni 13 10 54\n  x 3 4\n");
    write_file(s.file("ask.scr"), "x 13 8\n@60 @TRKDIR@\n");
    write_file(s.file("a.list"), "script:paint.scr\nbinary:A/B/C=f\nscript:ask.scr\n");
    const std::string findings =
        "paint.scr:3:3: warning: '  x 3 4' starts with a space, so its command 'x' is ignored: remove the space "
        "(start a comment with '#') (from a.list:1)\n"
        "tarvik-pack: a.list:2: warning: binary entry 2 'A/B/C': comes before any script asks for the install "
        "directory ('@'): it will be written below the current directory\n"
        "tarvik-pack: a.list:2: error: binary entry 2 'A/B/C': directory 'A/B' is created by nothing before "
        "this entry (the installer creates only 'A'), so the install fails with op0 unless it exists: ask for "
        "it with a '$' command first, or use a name at most one directory deep\n";
    write_file(s.file("a.trv"), "old archive");
    RunResult refused = run_binary({TARVIK_PACK_BIN, "a.trv", "@a.list"}, "", s.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, findings +
                               "tarvik-pack: 1 error: no archive is written (--force writes it all the same)\n"
                               "tarvik-pack: a.trv was left as it was\n");
    EXPECT_EQ(read_file(s.file("a.trv")), "old archive");
    EXPECT_EQ(listing(s.path), "a.list a.trv ask.scr f paint.scr");

    RunResult forced = run_binary({TARVIK_PACK_BIN, "--force", "a.trv", "@a.list"}, "", s.path);
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, findings + "tarvik-pack: 1 error: the archive is written all the same (--force)\n");
    EXPECT_EQ(read_file(s.file("a.trv")).compare(0, 6, "TRV200"), 0);

    // Warnings only: built; with --strict, refused.
    RunResult early = run_binary({TARVIK_PACK_BIN, "b.trv", "script:paint.scr", "binary:A=f", "script:ask.scr"}, "", s.path);
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.err,
              "paint.scr:3:3: warning: '  x 3 4' starts with a space, so its command 'x' is ignored: remove the space "
              "(start a comment with '#')\n"
              "tarvik-pack: warning: binary entry 2 'A': comes before any script asks for the install directory ('@'): "
              "it will be written below the current directory\n");
    EXPECT_TRUE(exists(s.file("b.trv")));
    RunResult strict = run_binary({TARVIK_PACK_BIN, "--strict", "c.trv", "script:paint.scr", "binary:A=f", "script:ask.scr"}, "", s.path);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("paint.scr:3:3: error: '  x 3 4' starts with a space"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("tarvik-pack: c.trv was left as it was\n"), std::string::npos);
    EXPECT_FALSE(exists(s.file("c.trv")));

    write_file(s.file("paint.scr"), "c 15 1\ni 13 10 54\n");
    RunResult clean = run_binary({TARVIK_PACK_BIN, "c.trv", "script:paint.scr", "script:ask.scr", "binary:A=f"}, "", s.path);
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.err, "");
}

// The findings that need the whole archive, each at its source: the banner's
// black cells at the first input, a target packed twice at its list line,
// blanks around '=' refused with the fix.
TEST(Pack, NewFindingsAtTheirSource) {
    Scratch s;
    write_file(s.file("f"), "x");
    write_file(s.file("paint.scr"), "c 15 1\nl 1 1 79 24\ni 6 11 70\nx 20 11\n|" + std::string(44, ' ') + "\n");
    write_file(s.file("ask.scr"), "# ask\nx 13 8\n@60 @TRKDIR@\n");
    write_file(s.file("a.list"), "script:paint.scr\nscript:ask.scr\nbinary:Doc/A=f\nbinary:DOC\\a=f\n");
    RunResult r = run_binary({TARVIK_PACK_BIN, "a.trv", "@a.list"}, "", s.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "ask.scr:3:1: warning: this first input takes the banner away and shows 132 black cells in columns 20 "
              "to 63, rows 12 to 14: the script only blanked them ('l' or a clearing 'b') while the banner covered "
              "them, and the banner's removal shows what was written there; write text over them (blanks in the "
              "fill's colour with '|') before the first input, or draw that part after it (from a.list:2)\n"
              "tarvik-pack: a.list:4: warning: binary entry 4 'DOC\\a': names the same file as entry 3 'Doc\\A' "
              "where case and '\\' against '/' do not count (DOS, Windows), so it replaces that file: pack each "
              "target once\n");
    write_file(s.file("b.list"), "script:ask.scr\nbinary:bin/x = f\n");
    write_file(s.file("b.trv"), "old archive");
    RunResult blanks = run_binary({TARVIK_PACK_BIN, "b.trv", "@b.list"}, "", s.path);
    EXPECT_EQ(blanks.status, 1);
    EXPECT_EQ(blanks.err, "tarvik-pack: b.list:2: 'binary:bin/x = f' has blanks around '=', which would be part of "
                          "the name and the file: write binary:bin/x=f\n");
    EXPECT_EQ(read_file(s.file("b.trv")), "old archive");
}

// A pack stopped while it waits for an entry's data (here a pipe nobody
// writes) leaves the old archive intact and no temporary file.
TEST(Pack, InterruptedPackLeavesTheOldArchive) {
    Scratch s;
    write_file(s.file("s.scr"), GOOD_SCRIPT);
    write_file(s.file("out.trv"), "old archive");
    ASSERT_EQ(mkfifo(s.file("pipe").c_str(), 0666), 0);
    // The plain build, and a self-extracting installer (whose archive is a
    // temporary file of its own).
    const std::vector<const char *> commands[] = {
        {TARVIK_PACK_BIN, "out.trv", "script:s.scr", "binary:P=pipe"},
        {TARVIK_PACK_BIN, "--sfx", "--stub", TARVIK_STUB_BIN, "out.trv", "script:s.scr", "binary:P=pipe"},
    };
    for (const std::vector<const char *> &command : commands)
        for (int sig : {SIGINT, SIGTERM}) {
            pid_t pid = start_in(s.path, command);
            // Wait until the temporary file holds the script entry.
            bool started = false;
            for (int i = 0; i < 1000 && !started; i++) {
                started = listing(s.path).find("out.trv.") != std::string::npos;
                if (!started) usleep(10000);
            }
            ASSERT_TRUE(started);
            usleep(50000);
            kill(pid, sig);
            int wstatus;
            waitpid(pid, &wstatus, 0);
            EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig);
            EXPECT_EQ(read_file(s.file("out.trv")), "old archive");
            EXPECT_EQ(listing(s.path), "out.trv pipe s.scr");
        }
}

TEST(Cli, HelpVersionAndUnknownOption) {
    Scratch s;
    RunResult help = run_binary({TARVIK_INSTALL_BIN, "--help"}, "", s.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tarvik-install [OPTION]... ARCHIVE"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    RunResult version = run_binary({TARVIK_INSTALL_BIN, "--version"}, "", s.path);
    EXPECT_EQ(version.out, "Tarvik Install 2.00\n");
    RunResult bad = run_binary({TARVIK_INSTALL_BIN, "--frobnicate", "x.trv"}, "", s.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "tarvik-install: unknown option --frobnicate (see --help)\n");
}
