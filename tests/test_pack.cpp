// The authoring tool: archives it builds install as written; bad input is
// refused with a message and no archive.
#include <gtest/gtest.h>

#include "tests/harness.h"

using namespace th;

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

    RunResult listed = run_binary({TARVIK_PACK_BIN, "--list", s.file("x.trv")}, "", s.path);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out,
              "script          25  \n"
              "binary       70000  BIN\\BLOB.DAT\n"
              "text            16  A.INI\n");

    RunResult r = run_path(s, s.file("x.trv").c_str(), "\r\\INST\r");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(s.file("INST/BIN/BLOB.DAT")), blob);
    EXPECT_EQ(read_file(s.file("INST/A.INI")), "dir=\\INST\r\nend");
}

TEST(Pack, WarnsOfFilesBeforeTheInstallDirectoryIsAsked) {
    Scratch s;
    write_file(s.file("f"), "x");
    write_file(s.file("paint.scr"), "c 15 1\nl 1 1 79 24\n");
    write_file(s.file("ask.scr"), "x 13 8\n@60 @TRKDIR@\n");
    RunResult early = run_binary({TARVIK_PACK_BIN, "a.trv", "script:paint.scr", "binary:A=f", "script:ask.scr", "text:B=f"},
                                 "", s.path);
    EXPECT_EQ(early.status, 0);  // a warning, not an error: the archive is built
    EXPECT_EQ(early.err, "tarvik-pack: warning: A comes before any script asks for the install directory ('@'); "
                         "it will be written below the current directory\n");
    EXPECT_TRUE(exists(s.file("a.trv")));
    RunResult ok = run_binary({TARVIK_PACK_BIN, "b.trv", "script:ask.scr", "binary:A=f"}, "", s.path);
    EXPECT_EQ(ok.err, "");
}

TEST(Pack, RefusesBadInput) {
    Scratch s;
    write_file(s.file("f"), "x");
    write_file(s.file("big"), std::string(50001, 'x'));
    struct Case {
        std::string entry, message;
    } cases[] = {
        {"text:..\\X=f", "tarvik-pack: name '..\\X' is not a safe relative path\n"},
        {"binary:/ABS=f", "tarvik-pack: name '\\ABS' is not a safe relative path\n"},
        {"binary:C:X=f", "tarvik-pack: name 'C:X' is not a safe relative path\n"},
        {"binary:" + std::string(50, 'N') + "=f", "tarvik-pack: name '" + std::string(50, 'N') + "' is longer than 49 bytes\n"},
        {"script:big", "tarvik-pack: big is 50001 bytes; a script or text entry holds at most 50000\n"},
        {"text:A=missing", "tarvik-pack: cannot read missing: No such file or directory\n"},
        {"file:A=f", "tarvik-pack: unknown entry kind 'file' in 'file:A=f'\n"},
        {"A=f", "tarvik-pack: entry 'A=f' lacks KIND: (script, text or binary)\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run_binary({TARVIK_PACK_BIN, s.file("out.trv"), c.entry}, "", s.path);
        EXPECT_EQ(r.status, 1) << c.entry;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(exists(s.file("out.trv"))) << c.entry;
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
