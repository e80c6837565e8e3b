// The driver end to end: start-up, the archive header, binary entries,
// progress, unknown kinds and the closing steps.
#include <gtest/gtest.h>

#include "tests/harness.h"

using namespace th;

namespace {

// "\n  %-38s%38s\n\n": the title left in 38 columns, the credit right in 38.
const std::string kTitle = "\n  Tarvik Install 2.00" + std::string(38 - 19 + 38 - 36, ' ') +
                           "installer of the Tarvik Chat package\n\n";

}  // namespace

TEST(Driver, NoArgumentPrintsTitleAndUsageWithoutBanner) {
    Scratch s;
    RunResult r = run_path(s, nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kTitle + "  Please use TRKINST.CMD to install Tarvik Chat!\n\n");
    EXPECT_EQ(row_text(11, 20, 42).find("Tarvik"), std::string::npos);
}

TEST(Driver, ArchiveProblemsBeforeTheLoop) {
    Scratch s;
    RunResult missing = run_path(s, (s.path + "/nope.trv").c_str());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, kTitle + "error opening " + s.path + "/nope.trv\n");
    RunResult directory = run_path(s, s.path.c_str());  // opens on this host, but is no archive file
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.out, kTitle + "error opening " + s.path + "\n");

    std::string short_file = std::string("TRV200") + std::string(39, 'x');  // 45 bytes
    RunResult r = run(s, short_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kTitle + "error - wrong file or version!\n");
    RunResult magic = run(s, std::string("TRV201") + std::string(40, '\0'));
    EXPECT_EQ(magic.out, kTitle + "error - wrong file or version!\n");
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}

TEST(Driver, EmptyArchiveCompletesAndWritesContinueFile) {
    Scratch s;
    RunResult r = run(s, std::string("TRV200") + std::string(40, '\xAB'));  // reserved bytes are not examined
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kTitle + "Installed: 1 written, 0 unchanged, 0 kept\n");
    EXPECT_EQ(read_file(s.file("continue.cmd")), "@echo off\r\ncd @TRKDIR@\r\n");
    // The banner stays: no script removed it.
    EXPECT_EQ(char_at(20, 11), 0xD5);
    EXPECT_EQ(attr_at(20, 11), 0x3F);
    EXPECT_EQ(row_text(12, 21, 40), "          Tarvik Install 2.00           ");
}

TEST(Driver, BinaryEntriesAreCopiedByteForByte) {
    Scratch s;
    std::vector<std::pair<std::string, size_t>> files = {
        {"EMPTY.BIN", 0}, {"ONE.BIN", 1}, {"BLOCK.BIN", 50000}, {"BLOCK1.BIN", 50001}, {"DIR\\BIG.BIN", 3 * 1024 * 1024 + 17}};
    Archive a;
    a.script("i 1 20 40\n");
    for (auto &f : files) a.binary(f.first, pattern(f.second));
    RunResult r = run(s, a.bytes);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (auto &f : files) {
        std::string host = f.first;
        for (char &c : host)
            if (c == '\\') c = '/';
        EXPECT_EQ(read_file(s.file(host)), pattern(f.second)) << f.first;
    }
    // The last progress drawn is 100%: a full bar with the percentage at column 1 + 20 - 1.
    EXPECT_EQ(row_text(21, 1, 19), std::string(19, '\xDB'));
    EXPECT_EQ(row_text(21, 20, 4), "100%");
    EXPECT_EQ(row_text(20, 1, 50), "Installation completed successfully!              ");
}

TEST(Driver, UnknownKindIsReportedAtTheProgressPosition) {
    Scratch s;
    Archive a;
    a.script("i 5 10 30\n").entry(7, "X\\Y", "data");
    RunResult r = run(s, a.bytes, "\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(row_text(11, 5, 13), "error [type] ");
    // The key prompt was shown and erased; the key was read.
    EXPECT_EQ(row_text(25, 74, 5), "     ");
    EXPECT_FALSE(exists(s.file("X")));  // an entry of no valid kind creates nothing
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}

TEST(Driver, TrailingBytesShorterThanAHeaderAreIgnored) {
    Scratch s;
    Archive a;
    a.binary("A.BIN", "abc");
    RunResult r = run(s, a.bytes + std::string(54, '\x09'));
    EXPECT_EQ(r.status, 0);
    RunResult r55 = run(s, a.bytes + std::string(55, '\x09'), "\r");
    EXPECT_EQ(r55.status, 1);  // read as another header: kind 9
}

TEST(Driver, BinaryProgramRunsHeadlessWithAnswersOnStandardInput) {
    Scratch s;
    std::string out = s.path;
    RunResult r = run_binary({TARVIK_INSTALL_BIN, TARVIK_DEMO_ARCHIVE}, "\n" + s.path + "/chat\n", s.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(s.file("chat/CHAT.INI")).substr(0, 23), "[tarvik]\r\nhome=" + s.path.substr(0, 8));
    EXPECT_EQ(read_file(s.file("continue.cmd")), "@echo off\r\ncd " + s.path + "/chat\r\n");

    RunResult no_input = run_binary({TARVIK_INSTALL_BIN, TARVIK_DEMO_ARCHIVE}, "", s.path);
    EXPECT_EQ(no_input.status, 1);
    EXPECT_EQ(no_input.err, "tarvik-install: no more input\n");
}

TEST(Driver, LongInstallPathLeavesTheStatusLineInItsBox) {
    // A 90-character install directory: each status line is shortened to the
    // bar's 54 columns, and the completion line covers the whole of it, so
    // the box's right side (column 70) stands on every row below the echo.
    Scratch s;
    std::string dir = "/" + std::string(80, 'd') + "/chat/inst";
    ASSERT_EQ(dir.size(), 91u);
    dir.pop_back();
    Archive a;
    a.script("c 15 1\nl 1 1 79 24\nb 0 10 4 60 8 Setup\nx 13 6\n@98 @TRKDIR@\ni 13 10 54\n");
    a.binary("A.EXE", "program").text("DOC\\CFG", "dir=@TRKDIR@\n");
    RunResult r = run(s, a.bytes, "\r" + dir + "\r");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.file(dir + "/A.EXE")), "program");
    EXPECT_EQ(row_text(10, 13, 57), "Installation completed successfully!" + std::string(21, ' '));
    for (int row = 8; row <= 11; row++) EXPECT_EQ(char_at(70, row), 0xB3) << "row " << row;
    EXPECT_EQ(row_text(11, 13, 54), std::string(26, '\xDB') + "100%" + std::string(24, '\xDB'));
}
