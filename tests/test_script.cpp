// The install script language: argument scanning, the drawing commands, the
// input commands with their variables, directories and BaseDir, and a whole
// first screen run end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <set>
#include <string>

#include "console/console.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"
#include "script/script.h"
#include "script/variables.h"
#include "tests/harness.h"

using namespace th;

namespace {

// Entries of a directory, "." and ".." left out.
std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

bool is_dir(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) closedir(d);
    return d != nullptr;
}

// Script lines run one by one on a fresh headless screen, without the banner,
// with keys fed and directories created below a scratch root.
class ScriptLines : public ::testing::Test {
protected:
    Scratch scratch;
    std::string keys;
    AnswerTable answers{};  // none by name: questions take the keys fed

    void SetUp() override {
        console_open(CONSOLE_HEADLESS);
        console_set_root(scratch.path.c_str());
        fresh();
    }
    void TearDown() override {
        console_feed_keys(nullptr, 0);
        console_set_root("");
        console_close();
    }
    void fresh() {
        screen_reset();
        overlay_reset();
        progress_reset();
        variables_reset();
        script_reset();
    }
    void type(const std::string &k) {
        keys = k;
        console_feed_keys(keys.data(), keys.size());
    }
    void lines(std::initializer_list<const char *> script) {
        for (const char *line : script) script_line(answers, line);
    }
};

}  // namespace

TEST_F(ScriptLines, NumbersAreScannedAsIntegersWithBasePrefixes) {
    struct Case {
        const char *line;
        int32_t x, y, width;
    };
    const Case cases[] = {
        {"i 010 5 0x10", 8, 5, 16},
        {"i08 5", 0, 8, 5},  // 08 is 0, then 8; the width is not reached
        {"i -3 +4 0X1f", -3, 4, 31},
        {"i\t1   2 3 trailing words", 1, 2, 3},
        {"i 99999999999 -99999999999 1", INT32_MAX, INT32_MIN, 1},
        {"i 7 x 9", 7, 0, 0},  // scanning stops at the x
    };
    for (const Case &c : cases) {
        progress_reset();
        script_line(answers, c.line);
        EXPECT_EQ(g_progress.x, c.x) << c.line;
        EXPECT_EQ(g_progress.y, c.y) << c.line;
        EXPECT_EQ(g_progress.width, c.width) << c.line;
    }
    lines({"i 12 13 14", "i"});
    EXPECT_EQ(g_progress.x, 12);
    EXPECT_EQ(g_progress.width, 14);
}

TEST_F(ScriptLines, ColourCommandSetsTheAttributeOfLaterText) {
    struct Case {
        const char *line;
        uint8_t attr;
    };
    const Case cases[] = {{"c 14 1", 0x1E}, {"c 1 17", 0x11}, {"c 16 0", 0x10}, {"c 15 1", 0x1F}, {"c 0x4F 0x1A", 0xEF}};
    int col = 1;
    for (const Case &c : cases) {
        script_line(answers, c.line);
        EXPECT_EQ(g_screen.attr, c.attr) << c.line;
        script_line(answers, "|#");
        EXPECT_EQ(attr_at(col, 1), c.attr) << c.line;
        col++;
    }
    // Text already shown keeps its colours.
    EXPECT_EQ(attr_at(1, 1), 0x1E);
    script_line(answers, "c");  // acts on the last numbers again
    EXPECT_EQ(g_screen.attr, 0xEF);
}

TEST_F(ScriptLines, MissingArgumentsReuseWhatEarlierCommandsLeft) {
    // x 5 alone: the row that arg_y last received, here from an l.
    lines({"x 3 7", "x 5"});
    EXPECT_EQ(g_screen.cursor_col, 5);
    EXPECT_EQ(g_screen.cursor_row, 7);
    lines({"l 40 9 0 0", "x 6"});
    EXPECT_EQ(g_screen.cursor_row, 9);
    EXPECT_EQ(g_console.cursor_row, 8);
    EXPECT_EQ(g_console.cursor_col, 5);

    // l alone blanks the last rectangle again, in the colour now in force.
    lines({"c 0 1", "l 2 3 4 1", "c 0 2", "l"});
    for (int row = 3; row <= 4; row++)
        for (int col = 2; col <= 6; col++) EXPECT_EQ(attr_at(col, row), 0x20) << col << "," << row;
    EXPECT_EQ(attr_at(7, 3), 0x00);
    EXPECT_EQ(attr_at(1, 3), 0x00);
    EXPECT_EQ(attr_at(2, 5), 0x00);

    // b without its fifth number and title: the last height and title.
    lines({"c 15 0", "b 0 5 12 10 4 First", "b 0 30 12 10"});
    EXPECT_EQ(char_at(30, 12), 0xD5);
    EXPECT_EQ(char_at(40, 12), 0xB8);
    EXPECT_EQ(char_at(30, 15), 0xB3);
    EXPECT_EQ(char_at(40, 15), 0xB3);
    EXPECT_EQ(char_at(30, 16), 0xC0);
    EXPECT_EQ(char_at(40, 16), 0xD9);
    EXPECT_EQ(char_at(30, 17), 0x00);
    EXPECT_EQ(row_text(12, 31, 9), "[ First ]");  // 30 - 2 + 10/2 - 5/2 = 31

    // l alone after a b blanks the box's rectangle.
    lines({"c 0 4", "l"});
    EXPECT_EQ(attr_at(30, 12), 0x40);
    EXPECT_EQ(attr_at(40, 16), 0x40);
    EXPECT_EQ(char_at(35, 14), ' ');
    EXPECT_EQ(attr_at(41, 16), 0x00);
}

TEST_F(ScriptLines, LinesWithoutACommandLetterDoNothing) {
    lines({"i 4 5 6", "x 9 9", "c 2 3"});
    ConsoleScreen before = g_console;
    ScreenState state = g_screen;
    lines({"I 1 2 3", " |Hello", "", "\t|Hello", "X 1 1", "L 1 1 79 24", "#|x", "r 1 2 3", "r", "\xB3 hi"});
    EXPECT_EQ(memcmp(&before, &g_console, sizeof before), 0);
    EXPECT_EQ(memcmp(&state, &g_screen, sizeof state), 0);
    EXPECT_EQ(g_progress.x, 4);
    EXPECT_EQ(g_progress.y, 5);
    EXPECT_EQ(g_progress.width, 6);
}

TEST_F(ScriptLines, TextCommandsWriteTheirWholeArgument) {
    lines({"x 10 5", "|XXXXXXXXX", "x 10 5", "|  Hello"});
    EXPECT_EQ(row_text(5, 10, 9), "  HelloXX");
    // > goes to column 1 of the next row first.
    lines({">Next", ">"});
    EXPECT_EQ(row_text(6, 1, 4), "Next");
    EXPECT_EQ(g_screen.cursor_col, 1);
    EXPECT_EQ(g_screen.cursor_row, 7);
    // | alone writes nothing but brings the console cursor to the state's.
    g_screen.cursor_col = 33;
    g_screen.cursor_row = 3;
    script_line(answers, "|");
    EXPECT_EQ(g_console.cursor_col, 32);
    EXPECT_EQ(g_console.cursor_row, 2);
    // Script lines are never substituted.
    Variable &v = g_vars.records[g_vars.count++];
    strcpy(v.name, "@TRKDIR@");
    strcpy(v.value, "C:\\X");
    lines({"x 1 8", "|@TRKDIR@"});
    EXPECT_EQ(row_text(8, 1, 8), "@TRKDIR@");

    // >Text from row 25 goes to row 26: nothing shows, the row stays 25.
    ConsoleScreen before = g_console;
    lines({"x 5 25", ">Text"});
    EXPECT_EQ(memcmp(before.cells, g_console.cells, sizeof before.cells), 0);
    EXPECT_EQ(g_screen.cursor_row, 25);
}

TEST_F(ScriptLines, InputWithoutANumberKeepsTheLastMaximumAndAnEmptyName) {
    type("ABCDE\r");
    lines({"x 3 9", "$ NAME"});
    ASSERT_EQ(g_vars.count, 1);
    EXPECT_STREQ(g_vars.records[0].name, "");
    EXPECT_STREQ(g_vars.records[0].value, "ABC");  // at most 3, from x 3
    EXPECT_TRUE(is_dir(scratch.file("ABC")));
    EXPECT_EQ(row_text(9, 3, 3), "ABC");
    EXPECT_EQ(char_at(6, 9), 0);
    // The marker came and went, and the banner was not waited for.
    EXPECT_EQ(row_text(25, 74, 5), "     ");
    EXPECT_EQ(attr_at(74, 25), 0x0F);
}

TEST_F(ScriptLines, LongNamesTitlesAndLengthsAreCut) {
    std::string title(60, 'T');
    for (size_t i = 0; i < title.size(); i++) title[i] = char('A' + i % 26);
    std::string box = "b 0 1 1 78 3 " + title;
    script_line(answers, box.c_str());
    EXPECT_EQ(strlen(g_args.arg_title), 51u);
    // 1 - 2 + 78/2 - 51/2 = 13: "[ ", 51 characters, " ]", then the edge.
    EXPECT_EQ(row_text(1, 13, 55), "[ " + title.substr(0, 51) + " ]");
    EXPECT_EQ(char_at(68, 1), 0xCD);

    type("v\r" + std::string(120, 'a') + "\r" + std::string(120, 'b') + "\r" + "abc\r" + "abc\r");
    lines({"x 1 10", "<10 ABCDEFGHIJKLMNOPQRSTUVWXYZ", "x 1 12", "<150 LONG", "x 1 16", "@150 DIR", "<0 ZERO",
           "<-5 NEG"});
    ASSERT_EQ(g_vars.count, 5);
    EXPECT_STREQ(g_vars.records[0].name, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(std::string(g_vars.records[1].value), std::string(99, 'a'));
    EXPECT_EQ(char_at(19, 13), 'a');  // 80 on row 12, 19 on row 13
    EXPECT_EQ(char_at(20, 13), 0);
    EXPECT_EQ(std::string(g_vars.records[2].value), std::string(98, 'b'));
    EXPECT_EQ(std::string(g_base_dir), std::string(98, 'b') + "\\");
    EXPECT_TRUE(is_dir(scratch.file(std::string(98, 'b'))));
    EXPECT_STREQ(g_vars.records[3].value, "");
    EXPECT_STREQ(g_vars.records[4].value, "");

    // The cut name is the one substituted.
    char line[64] = "ABCDEFGHIJKLMNOPQRSTU";
    EXPECT_TRUE(substitute_all(line, sizeof line));
    EXPECT_STREQ(line, "vTU");
}

TEST_F(ScriptLines, TwentyFirstInputActsButIsNotRecorded) {
    std::string typed;
    for (int i = 0; i < 20; i++) typed += "k" + std::to_string(i) + "\r";
    type(typed + "D21\r");
    for (int i = 0; i < 20; i++) script_line(answers, ("<5 V" + std::to_string(i)).c_str());
    ASSERT_EQ(g_vars.count, 20);
    script_line(answers, "$5 EXTRA");
    EXPECT_EQ(g_vars.count, 20);
    EXPECT_TRUE(is_dir(scratch.file("D21")));
    EXPECT_STREQ(g_vars.records[19].name, "V19");
    EXPECT_STREQ(g_vars.records[19].value, "k19");
    char line[64] = "EXTRA V0 V19";
    EXPECT_TRUE(substitute_all(line, sizeof line));
    EXPECT_STREQ(line, "EXTRA k0 k19");
    EXPECT_EQ(row_text(25, 74, 5), "     ");
}

TEST_F(ScriptLines, TypedValuesLoseOneTrailingBackslash) {
    struct Case {
        const char *line, *typed, *value, *base_dir, *dir;
    };
    const Case cases[] = {
        {"@60 @TRKDIR@", "D:\\APPS\\CHAT\\", "D:\\APPS\\CHAT", "D:\\APPS\\CHAT\\", "APPS/CHAT"},
        {"@60 X", "D:\\", "D:", "D:\\", nullptr},
        {"@60 X", "sub\\\\", "sub\\", "sub\\\\", "sub"},
        {"<60 X", "abc\\\\", "abc\\", "PREV\\", nullptr},
        {"<60 X", "abc\\", "abc", "PREV\\", nullptr},
        {"$30 DATADIR", "\\DATA\\SUB\\", "\\DATA\\SUB", "PREV\\", "DATA/SUB"},
    };
    for (const Case &c : cases) {
        fresh();
        strcpy(g_base_dir, "PREV\\");
        type(std::string(c.typed) + "\r");
        script_line(answers, c.line);
        ASSERT_EQ(g_vars.count, 1) << c.line << " " << c.typed;
        EXPECT_STREQ(g_vars.records[0].value, c.value) << c.line << " " << c.typed;
        EXPECT_STREQ(g_base_dir, c.base_dir) << c.line << " " << c.typed;
        if (c.dir) {
            EXPECT_TRUE(is_dir(scratch.file(c.dir))) << c.dir;
        }
    }
    // Only the directories asked for: no "abc", no "D:".
    EXPECT_EQ(listing(scratch.path), (std::set<std::string>{"APPS", "DATA", "sub"}));
}

TEST_F(ScriptLines, MakePathCreatesEveryLevel) {
    make_path("D:\\APPS\\CHAT");
    EXPECT_TRUE(is_dir(scratch.file("APPS/CHAT")));
    make_path("\\TOP\\MID\\LEAF");
    EXPECT_TRUE(is_dir(scratch.file("TOP/MID/LEAF")));
    make_path("NOBS");
    EXPECT_TRUE(is_dir(scratch.file("NOBS")));
    make_path("rel\\a/b");
    EXPECT_TRUE(is_dir(scratch.file("rel/a/b")));
    make_path("D:\\");
    make_path("D:");
    make_path("");
    make_path("D:\\APPS\\CHAT");  // again: every attempt fails quietly
    EXPECT_EQ(listing(scratch.path), (std::set<std::string>{"APPS", "TOP", "NOBS", "rel"}));
    EXPECT_EQ(listing(scratch.file("APPS")), (std::set<std::string>{"CHAT"}));
}

// ScriptArgs start at zero with an empty title in every run.
TEST(Script, ArgumentsStartEmptyInEveryRun) {
    Scratch s;
    Archive titled;
    titled.script("b 0 5 3 20 4 Old\n");
    ASSERT_EQ(run(s, titled.bytes).status, 0);
    EXPECT_EQ(row_text(3, 12, 7), "[ Old ]");  // 5 - 2 + 20/2 - 3/2
    Archive bare;
    bare.script("b 0 5 3 20 4\n");
    ASSERT_EQ(run(s, bare.bytes).status, 0);
    EXPECT_EQ(row_text(3, 5, 21), "\xD5" + std::string(19, '\xCD') + "\xB8");
    // A first x with nothing scanned goes to column 0 of row 0, off the screen.
    Archive x;
    x.script("x\n|Z\n");
    ASSERT_EQ(run(s, x.bytes).status, 0);
    for (int row = 1; row <= 25; row++) EXPECT_EQ(row_text(row).find('Z'), std::string::npos) << row;
}

TEST(Script, OnlyTheFirstInputWaitsForTheBanner) {
    Scratch s;
    Archive a;
    a.script("x 5 3\n<9 A\nx 5 4\n<9 B\n").script("<9 C\n");  // the table carries over between entries
    RunResult r = run(s, a.bytes, "\r" "one\r" "two\r" "three\r");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(g_vars.count, 3);
    EXPECT_STREQ(g_vars.records[0].value, "one");
    EXPECT_STREQ(g_vars.records[1].value, "two");
    EXPECT_STREQ(g_vars.records[2].value, "three");
    EXPECT_EQ(row_text(3, 5, 3), "one");
    EXPECT_EQ(row_text(4, 5, 8), "twothree");  // the third echo follows the second
    EXPECT_EQ(row_text(25, 74, 5), "     ");
}

namespace {

const std::string kSetup =
    "c 15 1\n"
    "l 1 1 79 24\n"
    "b 0 10 4 60 8 Setup\n"
    "x 13 6\n"
    "|Install directory\n"
    "x 13 8\n"
    "@60 @TRKDIR@\n"
    "i 13 10 54\n";

std::string setup_archive() {
    Archive a;
    a.script(kSetup).text("CHAT.INI", "[chat]\nhome=@TRKDIR@\r\nlog=@TRKDIR@\\LOG\n").binary("BIN\\CHAT.EXE",
                                                                                              std::string("\x7f" "ELF\0\r\n", 7));
    return a.bytes;
}

}  // namespace

TEST(Script, FirstScreenEndToEnd) {
    Scratch s;
    // Enter at the banner, then D:\APPS\CHX, a Backspace, T, the Left arrow
    // (prefix 0xE0, scan code 'K') and A inserted before the T.
    RunResult r = run(s, setup_archive(), "\r" "D:\\APPS\\CHX\bT" "\xE0\x4B" "A\r");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dir = "D:\\APPS\\CHAT";
    const std::string host_dir = "APPS/CHAT";

    // Colours: the cleared screen is white on blue.
    EXPECT_EQ(attr_at(1, 1), 0x1F);
    EXPECT_EQ(attr_at(80, 25), 0x1F);
    EXPECT_EQ(char_at(80, 25), ' ');
    // The box: corners at columns 10 and 70 of rows 4 and 12, the title centred.
    EXPECT_EQ(char_at(10, 4), 0xD5);
    EXPECT_EQ(char_at(70, 4), 0xB8);
    EXPECT_EQ(char_at(10, 12), 0xC0);
    EXPECT_EQ(char_at(70, 12), 0xD9);
    EXPECT_EQ(char_at(10, 8), 0xB3);
    EXPECT_EQ(char_at(70, 8), 0xB3);
    EXPECT_EQ(attr_at(70, 12), 0x1F);
    EXPECT_EQ(row_text(4, 36, 9), "[ Setup ]");  // 10 - 2 + 60/2 - 5/2 = 36
    EXPECT_EQ(row_text(6, 13, 17), "Install directory");
    // The typed value as echoed: the X rubbed out, the A in its place.
    EXPECT_EQ(row_text(8, 13, 15), dir + "   ");
    EXPECT_EQ(attr_at(27, 8), 0x1F);
    // The banner's rectangle came back from the shadow: the box's bottom edge,
    // held back while the banner was up, and black cells nobody wrote.
    EXPECT_EQ(row_text(12, 20, 44), std::string(44, '\xC4'));
    EXPECT_EQ(attr_at(40, 12), 0x1F);
    for (int row = 13; row <= 14; row++) {
        EXPECT_EQ(attr_at(19, row), 0x1F) << row;
        for (int col = 20; col <= 63; col++) {
            EXPECT_EQ(char_at(col, row), 0) << col << "," << row;
            EXPECT_EQ(attr_at(col, row), 0) << col << "," << row;
        }
        EXPECT_EQ(attr_at(64, row), 0x1F) << row;
    }
    // The input marker erased in 0x0F; its neighbours keep the blue.
    EXPECT_EQ(row_text(25, 74, 5), "     ");
    for (int col = 74; col <= 78; col++) EXPECT_EQ(attr_at(col, 25), 0x0F) << col;
    EXPECT_EQ(attr_at(73, 25), 0x1F);
    EXPECT_EQ(attr_at(79, 25), 0x1F);
    // Progress area: completion line on row 10, a full 54-cell bar on row 11.
    EXPECT_EQ(row_text(10, 13, 36), "Installation completed successfully!");
    EXPECT_EQ(row_text(11, 13, 26), std::string(26, '\xDB'));
    EXPECT_EQ(row_text(11, 39, 4), "100%");  // 13 + 54/2 - 1
    EXPECT_EQ(row_text(11, 43, 24), std::string(24, '\xDB'));

    // The variable, BaseDir and the files below the install directory.
    ASSERT_EQ(g_vars.count, 1);
    EXPECT_STREQ(g_vars.records[0].name, "@TRKDIR@");
    EXPECT_EQ(std::string(g_vars.records[0].value), dir);
    EXPECT_EQ(std::string(g_base_dir), dir + "\\");
    EXPECT_EQ(read_file(s.file(host_dir + "/CHAT.INI")),
              "[chat]\r\nhome=" + dir + "\r\nlog=" + dir + "\\LOG\r\n");
    EXPECT_EQ(read_file(s.file(host_dir + "/BIN/CHAT.EXE")), std::string("\x7f" "ELF\0\r\n", 7));
    EXPECT_EQ(read_file(s.file("continue.cmd")), "@echo off\r\nD:\r\ncd " + dir + "\r\n");
}

TEST(Script, FirstScreenWhileItWaits) {
    Scratch s;
    // No keys: the run stops at the "ENTER" prompt with the banner still up.
    RunResult at_enter = run(s, setup_archive(), "");
    EXPECT_EQ(at_enter.status, 1);
    EXPECT_EQ(at_enter.err, "tarvik-install: no more input\n");
    EXPECT_EQ(row_text(25, 74, 5), "ENTER");
    EXPECT_EQ(attr_at(74, 25), 0x0F);
    EXPECT_EQ(char_at(20, 11), 0xD5);
    EXPECT_EQ(attr_at(20, 11), 0x3F);
    EXPECT_EQ(row_text(12, 31, 19), "Tarvik Install 2.00");
    // The box's bottom edge is held back over columns 20 to 62 of row 12.
    EXPECT_EQ(char_at(19, 12), 0xC4);
    EXPECT_EQ(char_at(20, 12), 0xB3);
    EXPECT_EQ(char_at(62, 12), ' ');
    EXPECT_EQ(char_at(63, 12), 0xC4);
    EXPECT_EQ(row_text(6, 13, 17), "Install directory");
    EXPECT_EQ(row_text(4, 36, 9), "[ Setup ]");

    // Enter and part of a value: "INPUT" shows, the banner is gone, the
    // typed text is echoed at column 13 of row 8 and a Backspace rubs out.
    RunResult typing = run(s, setup_archive(), "\r" "D:\\APX\b");
    EXPECT_EQ(typing.status, 1);
    EXPECT_EQ(row_text(25, 74, 5), "INPUT");
    EXPECT_EQ(attr_at(78, 25), 0x0F);
    EXPECT_EQ(row_text(8, 13, 6), "D:\\AP ");
    EXPECT_EQ(attr_at(18, 8), 0x1F);
    EXPECT_EQ(g_console.cursor_col, 17);  // on the rubbed-out cell, 0-based
    EXPECT_EQ(g_console.cursor_row, 7);
    EXPECT_EQ(char_at(30, 13), 0);  // banner cells restored from the shadow
    EXPECT_FALSE(exists(s.file("APPS")));
    EXPECT_FALSE(exists(s.file("continue.cmd")));
}
