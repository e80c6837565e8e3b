// Bytes from an archive or the command line never reach a terminal as
// control bytes: names in tarvik-pack's listing and the archive path in the
// installer's error lines show them as glyphs.
#include <gtest/gtest.h>

#include "console/printable.h"
#include "tests/harness.h"

using namespace th;

TEST(Printable, ControlBytesBecomeGlyphsAndUtf8Stays) {
    struct Case {
        std::string in, host, cp437;
    };
    const std::vector<Case> cases = {
        {"plain/path.trv", "plain/path.trv", "plain/path.trv"},
        {"\x1b]0;title\x07", "\xe2\x86\x90]0;title\xe2\x80\xa2", "\xe2\x86\x90]0;title\xe2\x80\xa2"},
        {"a\x9b" "2J", "a\xc2\xa2" "2J", "a\xc2\xa2" "2J"},               // 8-bit CSI: 0x9B is CP437's cent sign
        {"M\xc3\xbcller", "M\xc3\xbcller", "M\xe2\x94\x9c\xe2\x95\x9dller"},  // UTF-8 kept; as CP437 two glyphs
        {"c1 \xc2\x9b", "c1 \xe2\x94\xac\xc2\xa2", "c1 \xe2\x94\xac\xc2\xa2"},  // U+009B encoded is a control too
        {"\x7f", "\xe2\x8c\x82", "\xe2\x8c\x82"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[256];
        EXPECT_EQ(std::string(printable_host(c.in.c_str(), out, sizeof out)), c.host);
        EXPECT_EQ(std::string(printable_cp437(c.in.data(), c.in.size(), out, sizeof out)), c.cp437);
    }
    char tiny[4];
    EXPECT_EQ(std::string(printable_host("\x1b\x1b", tiny, sizeof tiny)), "\xe2\x86\x90");  // cut, terminated
}

TEST(Printable, ListingAndErrorLinesCarryNoControlBytes) {
    Scratch s;
    Archive a;
    a.script("i 1 20 60\n").binary("A\x1b]0;pwned\x07", "x").binary("B\x9b" "2J", "y");
    write_file(s.file("hostile.trv"), a.bytes);
    RunResult listed = run_binary({TARVIK_PACK_BIN, "--list", s.file("hostile.trv")}, "", s.path);
    // The first hostile name ends the listing as damage, shown as glyphs there too.
    EXPECT_EQ(listed.out, "no digest\n"
                          "signature: none\n"
                          "    offset  kind            mode        size  name\n"
                          "        46  script             -          10  \n"
                          "       111  binary          0644           1  A\xe2\x86\x90]0;pwned\xe2\x80\xa2\n");
    EXPECT_EQ(listed.err, "tarvik-pack: " + s.file("hostile.trv") +
                              ": damaged at offset 111: the name \"A\xe2\x86\x90]0;pwned\xe2\x80\xa2\" is not a safe "
                              "relative path\n");

    RunResult missing = run_binary({TARVIK_INSTALL_BIN, "--headless", "no\x1b[2Jsuch.trv"}, "", s.path);
    EXPECT_EQ(missing.status, 1);
    for (const std::string &text : {missing.out, missing.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_NE(text.find("no\xe2\x86\x90[2Jsuch.trv"), std::string::npos) << text;
    }
}

TEST(Printable, ControlBytesInAnAnswerNeverReachTheErrorLine) {
    Scratch s;
    write_file(s.file("plain"), "a file, so nothing can be created below it");
    Archive a;
    a.script("i 1 20 60\n@60 @TRKDIR@\n").binary("A.BIN", "x");
    write_file(s.file("x.trv"), a.bytes);
    // The install directory lies below a plain file: it cannot be created.
    std::string target = s.file("plain") + "/d\x1b]0;t\x07";
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--headless", "--target", target, s.file("x.trv")}, "", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("install directory: cannot create " + s.file("plain") + "/d]0;t: Not a directory"),
              std::string::npos)
        << r.err;
}

TEST(Printable, AuthoringToolMessagesCarryNoControlBytes) {
    Scratch s;
    // A list file that names a missing file with an escape string in its name.
    write_file(s.file("list"), "binary:A.BIN=no\x1b]0;pwned\x07.bin\n");
    RunResult packed = run_binary({TARVIK_PACK_BIN, s.file("out.trv"), "@" + s.file("list")}, "", s.path);
    EXPECT_EQ(packed.status, 1);
    // A script whose input names its variable with an escape string.
    Archive a;
    a.script("i 1 20 60\n@60 @TRKDIR@\n<20 \x1b[2J\n");
    write_file(s.file("x.trv"), a.bytes);
    RunResult checked = run_binary({TARVIK_PACK_BIN, "check", s.file("x.trv")}, "", s.path);
    for (const RunResult *r : {&packed, &checked}) {
        const std::string all = r->out + r->err;
        EXPECT_NE(all, "");
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    }
    EXPECT_NE(packed.err.find("no\xe2\x86\x90]0;pwned\xe2\x80\xa2.bin"), std::string::npos) << packed.err;
    EXPECT_NE(checked.out.find("\xe2\x86\x90[2J"), std::string::npos) << checked.out;
}
