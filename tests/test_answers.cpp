// Unattended answers: piped lines, answers by name (--set, --answers,
// --target), --save-answers, the install directory that is never empty, and
// ending errors that do not wait and name themselves on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "script/answers.h"
#include "tests/harness.h"

using namespace th;

namespace {

const char kSetup[] =
    "c 15 1\nl 1 1 79 24\nb 0 10 4 60 8 Setup\nx 13 6\n|Install directory:\nx 13 8\n@60 @TRKDIR@\ni 13 10 54\n";

// The install directory, a file, a second question (USER, at most 20), a text
// that uses both answers, and a file below a first-level directory.
std::string archive() {
    Archive a;
    a.script(kSetup)
        .binary("A.BIN", pattern(1000))
        .script("x 13 9\n<20 USER\n")
        .text("CFG.TXT", "home=@TRKDIR@\nuser=USER\n")
        .binary("DOC\\B.BIN", pattern(300));
    return a.bytes;
}

void expect_installed(const Scratch &s, const std::string &dir, const std::string &user_cp437) {
    EXPECT_EQ(read_file(s.file(dir + "/A.BIN")), pattern(1000));
    EXPECT_EQ(read_file(s.file(dir + "/CFG.TXT")), "home=" + dir + "\r\nuser=" + user_cp437 + "\r\n");
    EXPECT_EQ(read_file(s.file(dir + "/DOC/B.BIN")), pattern(300));
}

}  // namespace

TEST(Answers, Utf8AnswersBecomeCp437) {
    struct Case {
        const char *text;
        int32_t max;
        long result;      // length, -1 a character CP437 lacks, -2 too long
        const char *value;
    };
    const Case cases[] = {
        {"M\xC3\xBCller", 20, 6, "M\x81ller"},          // ü is 0x81
        {"caf\xC3\xA9 \xE2\x95\x90", 20, 6, "caf\x82 \xCD"},  // é and a box line
        {"M\xFCller", 20, 6, "M\xFCller"},              // Latin-1, not UTF-8: kept as it is
        {"\xC3", 20, 1, "\xC3"},                        // a cut sequence: kept
        {"\xC0\xAF", 20, 2, "\xC0\xAF"},                // an overlong '/': two plain bytes
        {"ab\bc\td", 20, 3, "acd"},                     // BS edits, other controls drop out
        {"\xE2\x82\xAC", 20, -1, ""},                   // the euro sign: not in CP437
        {"abcd", 3, -2, nullptr},
        {"abc", 3, 3, "abc"},
        {"", 0, 0, ""},
        {"a", 0, -2, nullptr},
    };
    for (const Case &c : cases) {
        char out[VALUE_SIZE];
        uint32_t bad = 0;
        long n = answer_to_cp437(c.text, strlen(c.text), out, c.max, &bad);
        EXPECT_EQ(n, c.result) << c.text;
        if (n >= 0) {
            EXPECT_STREQ(out, c.value) << c.text;
        }
        if (n == -1) {
            EXPECT_EQ(bad, 0x20ACu);
        }
    }
}

TEST(Answers, PipedLinesAnswerInOrderAndArePrintedAsTyped) {
    Scratch s;
    RunResult r = run_options(s, archive(), {}, "\nINST\r\nM\xC3\xBCller\n");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_installed(s, "INST", "M\x81ller");
    EXPECT_EQ(r.err, "");
    // Each answer stands where typing would have put it.
    EXPECT_EQ(row_text(8, 13, 4), "INST");
    EXPECT_EQ(row_text(9, 13, 6), "M\x81ller");
}

TEST(Answers, KeyPromptTakesAWholeLine) {
    // The banner's prompt line forgotten: the whole first line goes to the
    // prompt, so the directory is never mistaken for "NST" or the like.
    Scratch s;
    RunResult r = run_options(s, archive(), {}, "INST\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik-install: no answer for @TRKDIR@\n");
    EXPECT_FALSE(exists(s.file("INST")));
    EXPECT_FALSE(exists(s.file("NST")));
    // A prompt line with text in it is taken whole too.
    RunResult typed_on = run_options(s, archive(), {}, "yes please\nINST\nME\n");
    EXPECT_EQ(typed_on.status, 0) << typed_on.err;
    expect_installed(s, "INST", "ME");
}

TEST(Answers, EmptyInstallDirectoryEndsAnUnattendedRun) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *keys;
    };
    const Case cases[] = {
        {"an empty piped line", {}, "\n\n"},
        {"a lone backslash", {}, "\n\\\n"},
        {"an empty --target", {"--target", ""}, ""},
        {"an empty answer by name", {"--set", "@TRKDIR@="}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        RunResult r = run_options(s, archive(), c.options, c.keys);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tarvik-install: the install directory is empty\n");
        EXPECT_FALSE(exists(s.file("A.BIN")));  // nothing written, not even at the root
        EXPECT_FALSE(exists(s.file("continue.cmd")));
    }
}

TEST(Answers, EmptyInstallDirectoryIsAskedAgainWhenTyped) {
    Scratch s;
    // Enter on the empty line: the field stays open with a note on the status
    // line (row 10 once the script set it; here row 25, the script sets it
    // after the question); then the keys run out.
    RunResult waiting = run_options(s, archive(), {}, "\r\r", false);
    EXPECT_EQ(waiting.status, 1);
    EXPECT_EQ(row_text(25, 1, 30), "An install directory is needed");
    EXPECT_EQ(row_text(25, 74, 5), "INPUT");
    EXPECT_FALSE(exists(s.file("A.BIN")));

    // A lone backslash is taken off the field, then a real answer goes through
    // and the note's cells are given back.
    RunResult r = run_options(s, archive(), {}, "\r\r\\\rINST\rME\r", false);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_installed(s, "INST", "ME");
    EXPECT_EQ(row_text(8, 13, 6), "INST  ");
    EXPECT_EQ(row_text(25, 1, 30), std::string(30, ' '));
    EXPECT_EQ(attr_at(1, 25), 0x1F);
}

TEST(Answers, ByNameWithSetOverridingTheFile) {
    Scratch s;
    write_file(s.file("answers"),
               "\xEF\xBB\xBF# chat install\r\n\r\n@TRKDIR@=WRONG\r\nUSER=from file\r\n  # indented comment\n@TRKDIR@=INST\n");
    RunResult r = run_options(s, archive(), {"--answers", s.file("answers"), "--set", "USER=J\xC3\xBCrgen"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_installed(s, "INST", "J\x81rgen");
    EXPECT_EQ(r.err, "");
    // Drawn as if typed; the key prompt did not wait (no line was given for it).
    EXPECT_EQ(row_text(8, 13, 4), "INST");
    EXPECT_EQ(row_text(9, 13, 6), "J\x81rgen");
    EXPECT_EQ(row_text(25, 74, 5), "     ");

    // --target answers the install directory whatever its name; answers no
    // question took are listed at the end.
    Scratch t;
    RunResult target = run_options(t, archive(), {"--target", "DEST", "--set", "USER=me", "--set", "USR=typo"}, "");
    ASSERT_EQ(target.status, 0) << target.err;
    expect_installed(t, "DEST", "me");
    EXPECT_EQ(target.err, "tarvik-install: warning: no question asked for USR\n");
}

TEST(Answers, AnswersFileErrorsNameTheLine) {
    Scratch s;
    struct Case {
        const char *file;
        std::string error;
    };
    const std::string f = s.file("answers");
    const Case cases[] = {
        {"# ok\nUSER=me\nno equals sign\n", f + ":3: expected NAME=VALUE"},
        {"=value\n", f + ":1: no name before '='"},
        {"USER =me\n", f + ":1: the name before '=' holds a blank"},
    };
    for (const Case &c : cases) {
        write_file(f, c.file);
        RunResult r = run_options(s, archive(), {"--answers", f, "--target", "INST"}, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tarvik-install: " + c.error + "\n");
        EXPECT_FALSE(exists(s.file("INST")));
    }
    RunResult missing = run_options(s, archive(), {"--answers", s.file("nope")}, "");
    EXPECT_EQ(missing.err, "tarvik-install: cannot read answers file " + s.file("nope") + ": No such file or directory\n");
}

TEST(Answers, MissingOrUnfitAnswerEndsTheRunBeforeFurtherWrites) {
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{"--target", "INST"}, "no answer for USER"},
        {{"--target", "INST", "--set", "USER=" + std::string(21, 'x')},
         "the answer for USER is longer than the 20 characters the question takes"},
        {{"--target", "INST", "--set", "USER=5\xE2\x82\xAC"}, "the answer for USER holds U+20AC, a character code page 437 lacks"},
    };
    for (const Case &c : cases) {
        Scratch s;
        RunResult r = run_options(s, archive(), c.options, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tarvik-install: " + c.error + "\n");
        EXPECT_EQ(read_file(s.file("INST/A.BIN")), pattern(1000));  // before the question
        EXPECT_FALSE(exists(s.file("INST/CFG.TXT")));              // after it
        EXPECT_FALSE(exists(s.file("continue.cmd")));
    }
}

TEST(Answers, SavedAnswersReplayToTheSameFiles) {
    Scratch first, second;
    std::string saved = first.file("answers.txt");
    RunResult typed = run_options(first, archive(), {"--save-answers", saved}, "\rINST\\\rM\x81ller\r", false);
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(read_file(saved), "@TRKDIR@=INST\\\nUSER=M\xC3\xBCller\n");
    struct stat st;
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    RunResult replay = run_options(second, archive(), {"--answers", saved}, "");
    ASSERT_EQ(replay.status, 0) << replay.err;
    for (const char *f : {"INST/A.BIN", "INST/CFG.TXT", "INST/DOC/B.BIN", "continue.cmd"})
        EXPECT_EQ(read_file(second.file(f)), read_file(first.file(f))) << f;
    expect_installed(second, "INST", "M\x81ller");

    // A run that fails leaves an earlier answers file as it was.
    RunResult failed = run_options(first, archive(), {"--save-answers", saved}, "\n\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_file(saved), "@TRKDIR@=INST\\\nUSER=M\xC3\xBCller\n");
}

TEST(Answers, ErrorsWithoutATerminalEndAtOnceAndNameThemselves) {
    Scratch s;
    Archive a;
    a.script(kSetup).binary("NO\\SUCH\\X.BIN", "x").binary("AFTER.BIN", "y");
    write_file(s.file("a.trv"), a.bytes);
    // Lines left over for a key that the error must not wait for.
    RunResult r = run_binary({TARVIK_INSTALL_BIN, "--target", "INST", s.file("a.trv")}, "\n\n\n", s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik-install: op0: cannot create INST/NO/SUCH/X.BIN: No such file or directory\n");
    EXPECT_FALSE(exists(s.file("INST/AFTER.BIN")));

    RunResult missing = run_binary({TARVIK_INSTALL_BIN, s.file("none.trv")}, "", s.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tarvik-install: cannot open " + s.file("none.trv") + ": No such file or directory\n");
    write_file(s.file("bad.trv"), "TRV100");
    RunResult bad = run_binary({TARVIK_INSTALL_BIN, s.file("bad.trv")}, "", s.path);
    EXPECT_EQ(bad.err, "tarvik-install: " + s.file("bad.trv") + " is not a Tarvik install archive (wrong file or version)\n");

    // Without an argument: the program's own message, then a usage line.
    RunResult none = run_binary({TARVIK_INSTALL_BIN}, "", s.path);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Please use TRKINST.CMD"), std::string::npos);
    EXPECT_EQ(none.err, "Usage: tarvik-install [OPTION]... ARCHIVE  (--help lists the options)\n");
    RunResult help = run_binary({TARVIK_INSTALL_BIN, "-h"}, "", s.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tarvik-install", 0), 0u);
}

// Answers no question took are named once that is known (the run read every
// script, or stopped at a question without an answer), every control byte of
// the name shown as its glyph; a run refused earlier names none.
TEST(Answers, UnusedAnswersAreNamedSafelyAndOnlyWhenKnown) {
    struct Case {
        std::string archive;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> err_lines;  // in any order
    };
    const Case cases[] = {
        {archive(), {"--target", "INST", "--set", "USER=me", "--set", "X\x1B]0;PWNED\x07=1"}, 0,
         {"tarvik-install: warning: no question asked for X\xE2\x86\x90]0;PWNED\xE2\x80\xA2"}},
        {"TRV100 not an archive", {"--target", "INST", "--set", "USER=me"}, 1,
         {"tarvik-install: " + std::string("%S/archive.trv is not a Tarvik install archive (wrong file or version)")}},
        {archive(), {"--target", "INST", "--set", "USR=typo"}, 1,
         {"tarvik-install: no answer for USER", "tarvik-install: warning: no question asked for USR"}},
    };
    for (const Case &c : cases) {
        Scratch s;
        RunResult r = run_options(s, c.archive, c.options, "");
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> got;
        for (size_t start = 0, lf; (lf = r.err.find('\n', start)) != std::string::npos; start = lf + 1)
            got.push_back(r.err.substr(start, lf - start));
        std::vector<std::string> want;
        for (std::string line : c.err_lines) {
            size_t at = line.find("%S");
            if (at != std::string::npos) line.replace(at, 2, s.path);
            want.push_back(line);
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(Answers, DefaultsFillTheFieldAndAnswerWhatNobodyElseDoes) {
    // The install directory and USER carry defaults; a default after its
    // question, and one for a name no question asks, change nothing.
    Archive a;
    a.script("#default @TRKDIR@ INST\n#default USER  the admin\n" + std::string(kSetup))
        .binary("A.BIN", pattern(1000))
        .script("x 13 9\n<20 USER\n#default USER late\n")
        .text("CFG.TXT", "home=@TRKDIR@\nuser=USER\n")
        .binary("DOC\\B.BIN", pattern(300));
    struct Case {
        std::vector<std::string> options;
        std::string keys;
        bool piped;
        std::string dir, user;
    };
    const std::vector<Case> cases = {
        {{}, "\n", true, "INST", "the admin"},                      // the lines end after the key prompt's
        {{}, "\n\n\n", true, "INST", "the admin"},                  // empty lines take the defaults
        {{}, "\nOTHER\nme\n", true, "OTHER", "me"},                 // lines win
        {{"--set", "USER=J"}, "", true, "INST", "J"},               // an answer by name wins
        {{"--target", "DEST"}, "", true, "DEST", "the admin"},
        {{}, "\r\r\r", false, "INST", "the admin"},                 // typed: Enter on the filled line
        {{}, "\r\b\b\b\bX\r\xE0\x47\xE0\x4F!\r", false, "X", "the admin!"},  // edited: BS; Home, End
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        Scratch s;
        RunResult r = run_options(s, a.bytes, c.options, c.keys, c.piped);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(s.file(c.dir + "/CFG.TXT")), "home=" + c.dir + "\r\nuser=" + c.user + "\r\n");
        EXPECT_EQ(row_text(8, 13, int(c.dir.size()) + 1), c.dir + " ");
        EXPECT_EQ(row_text(9, 13, int(c.user.size()) + 1), c.user + " ");
    }

    // --list shows each question's default; an installer of before reads the
    // line as a comment, so the archive's questions are as they were.
    Scratch s;
    write_file(s.file("a.trv"), a.bytes);
    RunResult listed = run_binary({TARVIK_INSTALL_BIN, "--list", "a.trv"}, "", s.path);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("question @TRKDIR@, at most 60 characters, the install directory, default INST\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("question USER, at most 20 characters, default the admin\n"), std::string::npos)
        << listed.out;
}
