// Upgrades: --log naming the log of an earlier install keeps the user's
// edits, removes what the new version no longer ships, and replaces the log.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "tests/harness.h"

using namespace th;

namespace {

std::string real(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

}  // namespace

TEST(Upgrade, KeepsEditsRemovesWhatIsNoLongerShippedAndReplacesTheLog) {
    Scratch s;
    Archive v1, v2;
    v1.script("@60 @TRKDIR@\n")
        .binary("A.BIN", pattern(3000))
        .text("CFG.TXT", "port=1\n")
        .binary("OLD.BIN", pattern(10))
        .text("OLDCFG.TXT", "old=1\n")
        .binary("SUB\\X.BIN", pattern(20));
    v2.script("@60 @TRKDIR@\n")
        .binary("A.BIN", pattern(3001))
        .text("CFG.TXT", "port=2\n")
        .binary("NEW.BIN", pattern(30));
    std::string log = s.file("chat.log");
    ASSERT_EQ(run_options(s, v1.bytes, {"--target", "I", "--log", log}, "").status, 0);
    write_file(s.file("I/CFG.TXT"), "port=9\r\n");
    write_file(s.file("I/OLDCFG.TXT"), "old=mine\r\n");

    RunResult r = run_options(s, v2.bytes, {"--target", "I", "--log", log}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string root = real(s.path) + "/I/";
    for (const std::string &line : std::vector<std::string>
         {"kept " + root + "CFG.TXT: changed since the earlier install; the new version is " + root + "CFG.TXT.tarvik-new",
          "removed " + root + "OLD.BIN", "kept " + root + "OLDCFG.TXT: changed since the earlier install, and no longer part of it",
          "removed " + root + "SUB/X.BIN", "removed " + root + "SUB", "Installed: 3 written, 1 unchanged, 2 kept"})
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;

    EXPECT_EQ(read_file(s.file("I/A.BIN")), pattern(3001));
    EXPECT_EQ(read_file(s.file("I/CFG.TXT")), "port=9\r\n");
    EXPECT_EQ(read_file(s.file("I/CFG.TXT.tarvik-new")), "port=2\r\n");
    EXPECT_EQ(read_file(s.file("I/OLDCFG.TXT")), "old=mine\r\n");
    EXPECT_FALSE(exists(s.file("I/OLD.BIN")));
    EXPECT_FALSE(exists(s.file("I/SUB")));
    EXPECT_EQ(read_file(s.file("I/NEW.BIN")), pattern(30));

    // The log describes the new install: the edited file is the product's
    // still (as its new version), the removed ones are gone from it.
    std::string text = read_file(log);
    EXPECT_EQ(text.find("OLD.BIN"), std::string::npos) << text;
    EXPECT_EQ(text.find("OLDCFG.TXT"), std::string::npos) << text;
    // (the file line's size, digest and mode)
    auto fields = [&](const std::string &path) {
        size_t at = text.find(" " + path + "\n", text.find("\nfile "));
        while (at != std::string::npos && text.compare(text.rfind('\n', at) + 1, 5, "file ") != 0)
            at = text.find(" " + path + "\n", at + 1);
        if (at == std::string::npos) return std::string("none");
        size_t start = text.rfind('\n', at) + 1;
        return text.substr(start, at - start);
    };
    EXPECT_NE(fields(root + "CFG.TXT"), "none") << text;
    EXPECT_EQ(fields(root + "CFG.TXT"), fields(root + "CFG.TXT.tarvik-new")) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " 0\n");
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 4), "end ");

    // An upgrade again keeps the edit again and changes nothing else.
    RunResult again = run_options(s, v2.bytes, {"--target", "I", "--log", log}, "");
    EXPECT_NE(again.out.find("Installed: 0 written, 4 unchanged, 1 kept\n"), std::string::npos) << again.out;

    // Uninstall from the new log leaves exactly the user's edits.
    RunResult un = run_binary({TARVIK_INSTALL_BIN, "--uninstall", log}, "", s.path);
    EXPECT_EQ(un.status, 1);
    EXPECT_TRUE(exists(s.file("I/CFG.TXT")));
    EXPECT_TRUE(exists(s.file("I/OLDCFG.TXT")));
    EXPECT_FALSE(exists(s.file("I/A.BIN")));
    EXPECT_FALSE(exists(s.file("I/CFG.TXT.tarvik-new")));
}

// A file of the earlier install that cannot be read may hold an edit: the
// upgrade ends rather than replace it, and puts nothing in place.
TEST(Upgrade, AFileThatCannotBeCheckedIsNeverReplaced) {
    Scratch s;
    Archive v1, v2;
    v1.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(3000)).text("CFG.TXT", "port=1\n");
    v2.script("@60 @TRKDIR@\n").binary("A.BIN", pattern(3001)).text("CFG.TXT", "port=2\n");
    std::string log = s.file("chat.log");
    ASSERT_EQ(run_options(s, v1.bytes, {"--target", "I", "--log", log}, "").status, 0);
    write_file(s.file("I/CFG.TXT"), "port=9\r\n");
    std::string earlier = read_file(log);
    write_file(s.file("v2.trv"), v2.bytes);
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", TARVIK_FAULT_SHIM},
        {"TARVIK_FAULT_DIR", real(s.path) + "/I"},
        {"TARVIK_FAULT_UNREADABLE", "CFG.TXT"},
        {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                             ":verify_asan_link_order=0"},
    };
    RunResult r = run_binary({TARVIK_SHIMMED_INSTALL_BIN, "--target", "I", "--log", log, "v2.trv"}, "", s.path, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot tell whether " + real(s.path) + "/I/CFG.TXT changed since the earlier install "
                         "(Input/output error): nothing is replaced"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(s.file("I/CFG.TXT")), "port=9\r\n");
    EXPECT_TRUE(read_file(s.file("I/A.BIN")) == pattern(3000));  // the upgrade put nothing in place
    EXPECT_FALSE(exists(s.file("I/CFG.TXT.tarvik-new")));
    EXPECT_EQ(read_file(log), earlier);
}
