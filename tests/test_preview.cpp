// tarvik-pack preview: every screen of a run on given keys, as text files
// and one page; whatever the keys type, every file stays below DIR/root.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "tests/harness.h"

using namespace th;

namespace {

// Row (1-based) of a screen dump, "" past its end.
std::string dump_row(const std::string &dump, int row) {
    size_t at = 0;
    for (int r = 1; r < row && at != std::string::npos; r++) {
        at = dump.find('\n', at);
        if (at != std::string::npos) at++;
    }
    if (at == std::string::npos) return "";
    return dump.substr(at, dump.find('\n', at) - at);
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

}  // namespace

TEST(Preview, DemoScreensAsTextAndPage) {
    Scratch s;
    RunResult r = run_binary({TARVIK_PACK_BIN, "preview", TARVIK_DEMO_ARCHIVE, "--keys", "\\n/opt/ch\\bhat\\n", "--out",
                              s.file("out")},
                             "", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The ENTER wait, one screen per key of the directory, a frame each time
    // the bar passes a further tenth while the files are written, the end.
    EXPECT_EQ(r.out, s.file("out") + "/preview.html: 18 screens (screen-01.txt to screen-18.txt); the run ended "
                                     "with status 0\n");
    std::string first = read_file(s.file("out/screen-01.txt"));
    EXPECT_EQ(count(first, "\n"), 25);
    EXPECT_EQ(dump_row(first, 12), "         └─────────│          Tarvik Install 2.00           │ ───────┘");
    EXPECT_EQ(dump_row(first, 25), std::string(73, ' ') + "ENTER");
    // Typing "/opt/ch", then Backspace: the screen shows the edit.
    EXPECT_EQ(dump_row(read_file(s.file("out/screen-09.txt")), 8).substr(9, 12), "│  /opt/ch");
    EXPECT_EQ(dump_row(read_file(s.file("out/screen-10.txt")), 8).substr(9, 12), "│  /opt/c ");
    // While installing: the entry's status line and the bar as far as it got.
    std::string during = read_file(s.file("out/screen-14.txt"));
    EXPECT_EQ(dump_row(during, 10), "         │  writing  /opt/chat\\TRKCHAT.EXE                           │");
    std::string filled;
    for (int i = 0; i < 26; i++) filled += "█";
    EXPECT_EQ(dump_row(during, 11).substr(12, filled.size() + 5), "  " + filled + "80%");
    std::string last = read_file(s.file("out/screen-18.txt"));
    EXPECT_EQ(dump_row(last, 10), "         │  Installation completed successfully!                     │");
    EXPECT_EQ(dump_row(last, 11).substr(12), "  ██████████████████████████100%████████████████████████   │");
    EXPECT_EQ(read_file(s.file("out/run.txt")).substr(0, 9), "status 0\n");
    EXPECT_TRUE(exists(s.file("out/root/opt/chat/DOC/README.TXT")));
    EXPECT_TRUE(exists(s.file("out/root/continue.cmd")));

    std::string page = read_file(s.file("out/preview.html"));
    EXPECT_EQ(count(page, "<figure id="), 18);
    EXPECT_EQ(count(page, "<i class="), 18 * 2000);
    EXPECT_NE(page.find("<figcaption><a href=\"#s1\">1</a> waits for a key; pressed: Enter</figcaption>"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"#s9\">9</a> waits for a key; pressed: Backspace</figcaption>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"#s14\">14</a> installing, the bar at 80%</figcaption>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"#s18\">18</a> end of the run, status 0</figcaption>"), std::string::npos);
    EXPECT_NE(read_file(s.file("out/run.txt")).find("screen-14.txt  installing, the bar at 80%\n"), std::string::npos);
    EXPECT_NE(page.find(".a3f{color:#ffffff;background:#00aaaa}"), std::string::npos);  // the banner's colours

    // A second preview into the same DIR starts from an empty root and drops
    // the screens it no longer has.
    RunResult again = run_binary({TARVIK_PACK_BIN, "preview", TARVIK_DEMO_ARCHIVE, "--keys", "", "--out", s.file("out")},
                                 "", s.path);
    EXPECT_EQ(again.status, 1);  // the run's own status: the keys ran out
    EXPECT_FALSE(exists(s.file("out/root/opt")));
    EXPECT_FALSE(exists(s.file("out/screen-03.txt")));
    std::string run = read_file(s.file("out/run.txt"));
    EXPECT_EQ(run.substr(0, 9), "status 1\n");
    EXPECT_NE(run.find("--- standard error ---\ntarvik-install: no more input\n"), std::string::npos);
    // The keys ran out at the ENTER prompt: that screen is the last one.
    EXPECT_EQ(dump_row(read_file(s.file("out/screen-02.txt")), 25), "");
    EXPECT_EQ(dump_row(read_file(s.file("out/screen-01.txt")), 25), std::string(73, ' ') + "ENTER");
}

// Whatever directory the keys type, and whatever the archive names, the
// install lands below DIR/root.
TEST(Preview, NothingLeavesTheScratchRoot) {
    Scratch s;
    write_file(s.file("a.trv"), Archive()
                                    .script("i 1 20 40\n@60 @TRKDIR@\n$60 @DATA@\n")
                                    .text("HERE.TXT", "@DATA@")
                                    .bytes);
    struct Case {
        std::string keys;
        std::string landed;  // below DIR/root
    } cases[] = {
        {"\\n/etc\\n/var\\n", "etc/HERE.TXT"},
        {"\\n../../../../../../x\\n..\\\\..\\\\y\\n", "x/HERE.TXT"},
        {"\\nC:\\\\WIN\\\\..\\\\..\\\\..\\\\z\\n/a/./b/../c\\n", "z/HERE.TXT"},
    };
    for (const Case &c : cases) {
        Scratch out;
        RunResult r = run_binary({TARVIK_PACK_BIN, "preview", s.file("a.trv"), "--keys", c.keys, "--out", out.file("o")},
                                 "", s.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(out.file("o/run.txt")).find("status 0\n"), std::string::npos) << c.keys;
        EXPECT_TRUE(exists(out.file("o/root/" + c.landed))) << c.keys;
        EXPECT_EQ(run_binary({"/usr/bin/find", out.path, "-path", out.file("o/root"), "-prune", "-o", "-type", "d",
                              "-print"},
                             "", "/")
                      .out,
                  out.path + "\n" + out.file("o") + "\n")
            << c.keys;  // no directory outside the root
    }
    EXPECT_EQ(run_binary({"/usr/bin/find", s.path, "-mindepth", "1"}, "", "/").out, s.file("a.trv") + "\n");
}

TEST(Preview, KeysFileAndBadCommandLines) {
    Scratch s;
    write_file(s.file("keys"), "\n/opt/edit\\[Left]\\[Left]X\n");
    RunResult r = run_binary({TARVIK_PACK_BIN, "preview", TARVIK_DEMO_ARCHIVE, "--keys", "@keys", "--out", "o"}, "", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(s.file("o/root/opt/edXit/TRKCHAT.EXE")));

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{TARVIK_DEMO_ARCHIVE, "--keys", "\\q", "--out", "o"}, "unknown escape \\q"},
        {{TARVIK_DEMO_ARCHIVE, "--keys", "\\[Foo]", "--out", "o"},
         "unknown key \\[Foo] (the names are Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del and F1 to F10)"},
        {{TARVIK_DEMO_ARCHIVE, "--keys", "\\x4", "--out", "o"}, "\\x needs two hexadecimal digits"},
        {{TARVIK_DEMO_ARCHIVE, "--keys", "ab\\", "--out", "o"}, "KEYS ends with a lone '\\' (write \\\\ for a backslash)"},
        {{TARVIK_DEMO_ARCHIVE, "--out", "o"}, "no --keys given (--keys '' for none)"},
        {{TARVIK_DEMO_ARCHIVE, "--keys", ""}, "no --out DIR given"},
        {{"--keys", "", "--out", "o"}, "no ARCHIVE given"},
        {{"-x"}, "unknown option -x"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {TARVIK_PACK_BIN, "preview"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult bad = run_binary(args, "", s.path);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "tarvik-pack: preview: " + c.err + " (see tarvik-pack preview --help)\n");
    }
}

// Answers by name as the installer takes them: the same files below root as
// an install given the same answers; the exit status is the run's.
TEST(Preview, AnswersByNameAndTheRunsStatus) {
    Scratch s;
    write_file(s.file("answers"), "@TRKDIR@=chat\n");
    RunResult r = run_binary({TARVIK_PACK_BIN, "preview", TARVIK_DEMO_ARCHIVE, "--answers", s.file("answers"), "--out",
                              s.file("out")},
                             "", s.path);
    ASSERT_EQ(r.status, 0) << r.err;
    mkdir(s.file("inst").c_str(), 0755);
    RunResult installed =
        run_binary({TARVIK_INSTALL_BIN, "--answers", s.file("answers"), TARVIK_DEMO_ARCHIVE}, "", s.file("inst"));
    ASSERT_EQ(installed.status, 0) << installed.err;
    // The product's files, byte for byte.
    std::map<std::string, std::string> previewed, real;
    for (auto *tree : {&previewed, &real}) {
        std::string top = s.file(tree == &real ? "inst/chat" : "out/root/chat");
        for (const auto &entry : std::filesystem::recursive_directory_iterator(top))
            if (entry.is_regular_file()) (*tree)[entry.path().string().substr(top.size())] = read_file(entry.path());
    }
    EXPECT_GE(real.size(), 3u);
    EXPECT_EQ(previewed, real);

    // --target and --set go the same way; no key prompt waits.
    RunResult target = run_binary({TARVIK_PACK_BIN, "preview", TARVIK_DEMO_ARCHIVE, "--target", "/x", "--set",
                                   "NOBODY=1", "--out", s.file("t")},
                                  "", s.path);
    EXPECT_EQ(target.status, 0) << target.err;
    EXPECT_TRUE(exists(s.file("t/root/x/TRKCHAT.EXE")));
    EXPECT_NE(read_file(s.file("t/run.txt")).find("warning: no question asked for NOBODY"), std::string::npos);

    // A damaged archive: the pages are written and the status is the run's.
    std::string cut = read_file(TARVIK_DEMO_ARCHIVE);
    write_file(s.file("cut.trv"), cut.substr(0, cut.size() - 100));
    RunResult failed = run_binary({TARVIK_PACK_BIN, "preview", "cut.trv", "--target", "/x", "--out", s.file("f")}, "",
                                  s.path);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_file(s.file("f/run.txt")).substr(0, 9), "status 1\n");
    EXPECT_TRUE(exists(s.file("f/preview.html")));
}
