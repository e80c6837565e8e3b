// Screen widgets: blank areas, framed boxes, the progress bar, the input line,
// the key prompt and the error report, read back from the in-memory screen.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "core/error_text.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"

#include "tests/harness.h"
#include "tests/screen_picture.h"

using namespace scrtest;

namespace {

// An ending error about no entry (none was read).
const ErrorSubject NO_SUBJECT{"", "", "", 0, 0};

const uint16_t *const CONSOLE = console_cells();
const uint16_t *const SHADOW = shadow_cells();

class Widgets : public ::testing::Test {
  protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { console_feed_keys(nullptr, 0); }
    // Keys for the next keyboard reads; when they run out the run ends.
    void feed(const std::string &keys) {
        keys_ = keys;
        console_feed_keys(keys_.data(), keys_.size());
    }
    std::string keys_;
};

// Places UTF-8 pictures of single rows in one attribute.
struct Place {
    int col, row;
    std::string text;
};

Canvas placed(const std::vector<Place> &places, uint8_t attr = 0x0F) {
    Canvas c = canvas();
    for (const Place &p : places) put(c, p.col, p.row, glyphs(p.text), attr);
    return c;
}

}  // namespace

// Columns x to x+w of rows y to y+h become blanks in the current attribute,
// as far as they lie on the screen; nothing else changes, not the cursor and
// not the shadow.  Bounds are worked out in 64 bits, so extreme arguments
// have a plain answer too.
TEST_F(Widgets, ClearAreaBlanksTheRectangle) {
    struct Case {
        int32_t x, y, w, h;
    } cases[] = {
        {10, 5, 40, 6},
        {1, 1, 79, 24},
        {5, 5, 0, 0},
        {1, 25, 79, 0},
        {75, 20, 20, 20},
        {-5, -5, 10, 10},
        {-100, 3, 110, 0},
        {10, 5, -1, 3},
        {10, 5, 3, -1},
        {10, 5, -3, -3},
        {1, 1, INT32_MAX, INT32_MAX},
        {1, -10, 5, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {80, 25, INT32_MIN, INT32_MIN},
        {INT32_MIN, 3, INT32_MAX, 0},
    };
    std::string xs(2000, 'x');
    uint8_t grey = 0x07;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " w " << c.w << " h " << c.h);
        reset_all();
        VioWrtCharStrAtt(xs.data(), 2000, 0, 0, &grey);
        screen_goto(40, 12);
        screen_write("s");
        Canvas want = canvas_of(CONSOLE);
        Canvas shadow = canvas_of(SHADOW);
        g_screen.attr = 0x4E;
        clear_area(c.x, c.y, c.w, c.h);
        for (int64_t row = 1; row <= 25; row++)
            for (int64_t col = 1; col <= 80; col++)
                if (col >= c.x && col <= int64_t(c.x) + c.w && row >= c.y && row <= int64_t(c.y) + c.h)
                    want[size_t((row - 1) * 80 + col - 1)] = 0x4E20;
        EXPECT_TRUE(ScreenIs(CONSOLE, want));
        EXPECT_TRUE(ScreenIs(SHADOW, shadow));
        expect_cursor(41, 12);
    }
}

// The frame lies on the border of the rectangle, the title centred in the top
// edge; everything goes through the writer, so the shadow matches the console
// and the cursor ends right of the last thing written.
TEST_F(Widgets, DrawBoxGeometry) {
    struct Case {
        const char *name;
        int32_t x, y, w, h;
        const char *title;
        std::vector<Place> places;  // in order: later ones overwrite
        int end_col, end_row;
    } cases[] = {
        {"worked example", 10, 5, 40, 6, "Hello",
         {{10, 5, "╒" + rep("═", 15) + "[ Hello ]" + rep("═", 15) + "╕"},
          {10, 6, "│"}, {50, 6, "│"}, {10, 7, "│"}, {50, 7, "│"}, {10, 8, "│"}, {50, 8, "│"},
          {10, 9, "│"}, {50, 9, "│"}, {10, 10, "│"}, {50, 10, "│"},
          {10, 11, "└" + rep("─", 39) + "┘"}},
         35, 5},
        {"even title", 10, 5, 40, 1, "Data",
         {{10, 5, "╒" + rep("═", 15) + "[ Data ]" + rep("═", 16) + "╕"}, {10, 6, "└" + rep("─", 39) + "┘"}},
         34, 5},
        {"empty title draws no brackets", 10, 5, 40, 2, "",
         {{10, 5, "╒" + rep("═", 39) + "╕"}, {10, 6, "│"}, {50, 6, "│"}, {10, 7, "└" + rep("─", 39) + "┘"}},
         51, 7},
        {"h 0: bottom edge over the top edge", 10, 5, 6, 0, "", {{10, 5, "└─────┘"}}, 17, 5},
        {"h 0 with a title", 10, 5, 6, 0, "T", {{10, 5, "└[ T ]┘"}}, 16, 5},
        {"h 1: no side rows", 10, 5, 6, 1, "", {{10, 5, "╒═════╕"}, {10, 6, "└─────┘"}}, 17, 6},
        {"w 1", 10, 5, 1, 3, "", {{10, 5, "╒╕"}, {10, 6, "││"}, {10, 7, "││"}, {10, 8, "└┘"}}, 12, 8},
        {"w 0: sides on one column", 10, 5, 0, 3, "", {{10, 5, "╒╕"}, {10, 6, "│"}, {10, 7, "│"}, {10, 8, "└┘"}}, 12, 8},
        {"negative w with a title", 10, 5, -3, 2, "ABC",
         {{10, 5, "╒╕"}, {7, 6, "│"}, {10, 6, "│"}, {10, 7, "└┘"}, {6, 5, "[ ABC ]"}}, 13, 5},
        {"box reaching the last cell", 70, 20, 10, 5, "",
         {{70, 20, "╒" + rep("═", 9) + "╕"}, {70, 21, "│"}, {80, 21, "│"}, {70, 22, "│"}, {80, 22, "│"},
          {70, 23, "│"}, {80, 23, "│"}, {70, 24, "│"}, {80, 24, "│"}, {70, 25, "└" + rep("─", 9) + "┘"}},
         1, 25},
        {"edges wrap past column 80", 75, 2, 10, 1, "",
         {{75, 2, "╒" + rep("═", 9) + "╕"}, {75, 3, "└" + rep("─", 9) + "┘"}}, 6, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        g_screen.attr = 0x1E;
        draw_box(c.x, c.y, c.w, c.h, c.title);
        Canvas want = canvas();
        for (const Place &p : c.places) put(want, p.col, p.row, glyphs(p.text), 0x1E);
        EXPECT_TRUE(ScreenIs(CONSOLE, want));
        EXPECT_TRUE(ScreenIs(SHADOW, want));
        expect_cursor(c.end_col, c.end_row);
    }
}

TEST_F(Widgets, DrawBoxSmallPicture) {
    draw_box(3, 2, 8, 3, "Hi");
    EXPECT_TRUE(Shows(CONSOLE, 2, 1, {
                                         "```````````",
                                         "`╒[ Hi ]═╕`",
                                         "`│```````│`",
                                         "`│```````│`",
                                         "`└───────┘`",
                                         "```````````",
                                     }));
}

// Sizes at the ends of the 32-bit range return, with the frame wherever the
// writer's arithmetic puts it: edges that run past the last cell go on along
// row 25, and cells off the screen are neither shown nor recorded.
TEST_F(Widgets, DrawBoxWithExtremeSizes) {
    // w INT32_MAX: each edge fills the screen from its corner onwards and then
    // cycles along row 25; the bottom edge's 1759 cells from column 2 of row 4
    // bring it to column 1 of row 25, and the rest of its INT32_MAX - 1
    // characters leave the corner k % 80 columns further on.
    draw_box(1, 1, INT32_MAX, 3, "");
    int64_t k = int64_t(INT32_MAX) - 1 - 1759;
    int corner = int(1 + k % 80);
    Canvas want = canvas();
    put(want, 1, 1, glyphs("╒" + rep("═", 79)));
    put(want, 1, 2, glyphs("│" + rep("═", 79)));
    put(want, 1, 3, glyphs("│" + rep("═", 79)));
    put(want, 1, 4, glyphs("└" + rep("─", 79 + 21 * 80)));
    put(want, corner, 25, glyphs("┘"));
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(ScreenIs(SHADOW, want));
    expect_cursor(corner + 1, 25);

    // h INT32_MAX as well: sides on every row; the bottom edge starts below
    // the screen, comes back to row 25 and cycles there from column 2.
    reset_all();
    draw_box(1, 1, INT32_MAX, INT32_MAX, "");
    corner = int((1 + int64_t(INT32_MAX) - 1) % 80 + 1);
    want = canvas();
    put(want, 1, 1, glyphs("╒" + rep("═", 79)));
    for (int row = 2; row <= 24; row++) put(want, 1, row, glyphs("│" + rep("═", 79)));
    put(want, 1, 25, glyphs(rep("─", 80)));
    put(want, corner, 25, glyphs("┘"));
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(ScreenIs(SHADOW, want));

    // Starts off the screen: nothing shows.  The shadow records only cells
    // whose numbers fall inside the screen: the bottom edge of a box far to
    // the left on row 2 ends in cell numbers 0 to 78, that is row 1.
    struct Case {
        int32_t x, y, w, h;
        std::vector<Place> shadow;
    } hidden[] = {
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, {}},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {}},
        {1, INT32_MIN, 5, INT32_MIN, {}},
        {-1000, 5, 400, 3, {}},
        {INT32_MIN, 1, INT32_MAX, 1, {{1, 1, rep("─", 78) + "┘"}}},
    };
    for (const Case &c : hidden) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " w " << c.w << " h " << c.h);
        reset_all();
        draw_box(c.x, c.y, c.w, c.h, "title");
        EXPECT_TRUE(ScreenIs(CONSOLE, canvas()));
        EXPECT_TRUE(ScreenIs(SHADOW, placed(c.shadow)));
    }

    // Sides far apart, at columns INT32_MIN and -1, on rows 2 to INT32_MAX.
    // Nothing shows.  The shadow gets the cells whose numbers fall on the
    // screen: the right side's cells (r - 1) * 80 - 2 up to row 26 (cell
    // 1998), the left side's cells 31 + 80k, and then the bottom edge, which
    // comes back from the largest row to row 25 and runs along it from column
    // INT32_MIN + 1 to -2: cells 0 to 1917, its corner in cell 1918.
    reset_all();
    draw_box(INT32_MIN, 1, INT32_MAX, INT32_MAX, "");
    EXPECT_TRUE(ScreenIs(CONSOLE, canvas()));
    want = canvas();
    for (int i = 0; i <= 1917; i++) want[size_t(i)] = 0x0FC4;
    want[1918] = 0x0FD9;
    want[1951] = 0x0FB3;
    want[1998] = 0x0FB3;
    EXPECT_TRUE(ScreenIs(SHADOW, want));

    // Corner folded onto row 25 from the largest column: both edges cycle
    // there and the bottom-right corner lands k % 80 columns on from column 48.
    reset_all();
    draw_box(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, "");
    corner = int((47 + int64_t(INT32_MAX) - 1) % 80 + 1);
    want = canvas();
    put(want, 1, 25, glyphs(rep("─", 80)));
    put(want, corner, 25, glyphs("┘"));
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
}

// The bar: cell i filled when i / width * 100 < percent, then the rounded
// percentage over it at column x + width/2 - 1, both in the current attribute.
TEST_F(Widgets, DrawProgressGeometry) {
    struct Case {
        const char *name;
        int32_t x, y, width;
        double percent;
        std::vector<Place> places;
        int end_col, end_row;
    } cases[] = {
        {"worked example", 15, 20, 50, 42.3, {{15, 21, rep("█", 22) + rep("░", 28)}, {39, 21, "42%"}}, 42, 21},
        {"0 fills nothing", 15, 20, 50, 0.0, {{15, 21, rep("░", 50)}, {39, 21, "0%"}}, 41, 21},
        {"100 fills everything", 15, 20, 50, 100.0, {{15, 21, rep("█", 50)}, {39, 21, "100%"}}, 43, 21},
        {"a tiny percentage fills the first cell", 15, 20, 50, 1e-9,
         {{15, 21, "█" + rep("░", 49)}, {39, 21, "0%"}}, 41, 21},
        {"just below 100", 15, 20, 50, 99.99, {{15, 21, rep("█", 50)}, {39, 21, "100%"}}, 43, 21},
        {"negative", 15, 20, 50, -5.0, {{15, 21, rep("░", 50)}, {39, 21, "-5%"}}, 42, 21},
        {"exactly on a cell boundary", 1, 1, 8, 25.0, {{1, 2, "██░25%░░"}}, 7, 2},
        {"just past a cell boundary", 1, 1, 8, 25.1, {{1, 2, "███25%░░"}}, 7, 2},
        {"a half rounds to the even neighbour, down", 1, 1, 8, 2.5, {{1, 2, "█░░2%░░░"}}, 6, 2},
        {"a half rounds to the even neighbour, up", 1, 1, 8, 3.5, {{1, 2, "█░░4%░░░"}}, 6, 2},
        {"a half below 100 rounds up to it", 1, 1, 8, 99.5, {{1, 2, "███100%█"}}, 8, 2},
        {"negative zero", 1, 1, 8, -0.0, {{1, 2, "░░░-0%░░"}}, 7, 2},
        {"width 0: percentage at x - 1", 15, 20, 0, 42.0, {{14, 21, "42%"}}, 17, 21},
        {"negative width", 15, 20, -5, 42.0, {{12, 21, "42%"}}, 15, 21},
        {"width above 79 draws 79 cells", 1, 20, 200, 50.0, {{1, 21, rep("█", 40) + rep("░", 39)}, {39, 21, "50%"}}, 42, 21},
        {"bar on the last row", 1, 24, 79, 100.0, {{1, 25, rep("█", 79)}, {39, 25, "100%"}}, 43, 25},
        {"progress area never set", 0, 0, 0, 50.0, {}, 2, 1},
        {"largest area", INT32_MAX, INT32_MAX, INT32_MAX, 50.0, {}, 50, 25},
        {"smallest area", INT32_MIN, INT32_MIN, INT32_MIN, 50.0, {}, INT32_MIN + 3, INT32_MIN + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        g_progress = ProgressArea{c.x, c.y, c.width};
        g_screen.attr = 0x2A;
        draw_progress(c.percent);
        EXPECT_TRUE(ScreenIs(CONSOLE, placed(c.places, 0x2A)));
        expect_cursor(c.end_col, c.end_row);
    }
}

TEST_F(Widgets, DrawProgressWithUnusualPercentages) {
    g_progress = ProgressArea{15, 20, 50};
    draw_progress(1e300);  // a long number, written on from column 39
    EXPECT_TRUE(Shows(CONSOLE, 15, 21, {rep("█", 24) + "10000000"}));
    reset_all();
    g_progress = ProgressArea{15, 20, 50};
    draw_progress(std::nan(""));  // compares false: no cell filled
    EXPECT_TRUE(Shows(CONSOLE, 15, 21, {rep("░", 24)}));
    EXPECT_TRUE(Shows(CONSOLE, 43, 21, {rep("░", 22)}));
    // A shorter percentage leaves nothing of a longer one behind.
    reset_all();
    g_progress = ProgressArea{15, 20, 50};
    draw_progress(100.0);
    draw_progress(7.0);
    EXPECT_TRUE(Shows(CONSOLE, 15, 21, {rep("█", 4) + rep("░", 20) + "7%" + rep("░", 24)}));
}

// Drawing the bar again at the same percentage leaves the screen as the first
// drawing did and the cursor where the drawing ends, whatever changed the
// bar's cells in between: a console cell written past the screen writer, a
// shadow cell alone, a cell written through the screen writer, the attribute.
TEST_F(Widgets, DrawProgressAgainRestoresTheBar) {
    struct Case {
        const char *name;
        std::function<void()> change;
        uint8_t attr;
    } cases[] = {
        {"nothing changed, the cursor moved", [] { screen_goto(1, 1); }, 0x2A},
        {"a console cell alone", [] {
             const uint8_t a = 0x07;
             VioWrtCharStrAtt("X", 1, 20, 20, &a);
         }, 0x2A},
        {"a shadow cell alone", [] { g_screen.shadow[20][50] = uint16_t(0x2A00 | 'Y'); }, 0x2A},
        {"a cell of the percentage through the screen writer", [] {
             screen_goto(40, 21);
             screen_write("7");
         }, 0x2A},
        {"the attribute", [] { g_screen.attr = 0x1F; }, 0x1F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        g_progress = ProgressArea{15, 20, 50};
        g_screen.attr = 0x2A;
        draw_progress(42.3);
        c.change();
        draw_progress(42.3);
        Canvas want = placed({{15, 21, rep("█", 22) + rep("░", 28)}, {39, 21, "42%"}}, c.attr);
        EXPECT_TRUE(ScreenIs(CONSOLE, want));
        EXPECT_TRUE(ScreenIs(SHADOW, want));
        expect_cursor(42, 21);
    }
}

// Keys typed into an input line of at most max characters, the echo starting
// at column 5 of row 3.  Extended keys are a prefix and a scan code, as the
// keyboard gives them.
#define LEFT "\xe0\x4b"
#define RIGHT "\xe0\x4d"
#define HOME "\xe0\x47"
#define END "\xe0\x4f"
#define DEL "\xe0\x53"
TEST_F(Widgets, ReadInputEditing) {
    struct Case {
        const char *name;
        int32_t max;
        std::string keys;
        std::string result;
        std::string shown;  // from column 5 of row 3
        int end_col;
    } cases[] = {
        {"plain text", 10, "hello\r", "hello", "hello", 10},
        {"past max changes nothing", 3, "abcdef\r", "abc", "abc", 8},
        {"BS removes the last character", 10, "abcd\b\bX\r", "abX", "abX ", 8},
        {"BS with nothing typed", 10, "\b\bab\r", "ab", "ab", 7},
        {"BS after typing past max", 3, "abcd\bZ\r", "abZ", "abZ", 8},
        {"control bytes ignored", 10, "a\tb\x1b\x01\x7f\r", "ab\x7f", "ab\x7f", 8},
        {"bytes 0x80 to 0xFF are printable", 10, "\x82\xb3\xff\r", "\x82\xb3\xff", "\x82\xb3\xff", 8},
        {"max 0 takes nothing", 0, "abc\b" LEFT "\r", "", "", 5},
        {"negative max takes nothing", -5, "abc\r", "", "", 5},
        {"CR alone", 10, "\r", "", "", 5},
        {"exactly max then CR", 3, "xyz\r", "xyz", "xyz", 8},
        // Editing within the text; CR leaves the cursor after the text.
        {"Left, then a character inserted", 10, "abc" LEFT LEFT "X\r", "aXbc", "aXbc", 9},
        {"Home and End", 10, "bc" HOME "a" END "d\r", "abcd", "abcd", 9},
        {"Delete under the cursor", 10, "abcd" HOME RIGHT DEL "\r", "acd", "acd ", 8},
        {"BS before the cursor", 10, "abcd" LEFT LEFT "\b\r", "acd", "acd ", 8},
        {"Delete and BS at the ends do nothing", 10, "ab" DEL HOME "\b\r", "ab", "ab", 7},
        {"Left and Right stop at the ends", 10, "ab" RIGHT LEFT LEFT LEFT "X" END RIGHT "Y\r", "XabY", "XabY", 9},
        {"insert at max refused", 3, "abc" HOME "X" RIGHT "\b\r", "bc", "bc ", 7},
        {"other extended keys ignored", 10,
         std::string("a\xe0\x48\xe0\x50\xe0\x49\xe0\x51\xe0\x52\x00\x3b\x00\x44\x00\x03" "b\r", 19), "ab", "ab", 7},
        {"a scan code is never a character", 10, "\xe0\xe0\xe0\x0d" "a\r", "a", "a", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        feed(c.keys + "!");  // one key more than needed: CR must end the line
        screen_goto(5, 3);
        g_screen.attr = 0x1E;
        std::vector<char> buf(size_t(c.max > 0 ? c.max : 0) + 1, '~');
        read_input(c.max, buf.data());
        EXPECT_EQ(std::string(buf.data()), c.result);
        Canvas want = canvas();
        put(want, 5, 3, c.shown, 0x1E);
        EXPECT_TRUE(ScreenIs(CONSOLE, want));
        EXPECT_TRUE(ScreenIs(SHADOW, want));
        expect_cursor(c.end_col, 3);
        EXPECT_EQ(kbd_getch(), '!');
    }
}

// Edits in an echo that wraps past column 80: every character stays in its
// place in the row below, the cursor is where the next character goes, and
// the cells of removed characters are blanked, the one in column 80 too.
TEST_F(Widgets, ReadInputEditsAWrappedEcho) {
    struct Step {
        const char *keys;
        std::string row3, row4;  // columns 77..80 of row 3, 1..4 of row 4 (` never written)
        int col, row;            // the cursor while the line is still open
    } steps[] = {
        {"abcdef", "abcd", "ef``", 3, 4},
        {LEFT LEFT LEFT, "abcd", "ef``", 80, 3},
        {"XY", "abcX", "Ydef", 2, 4},
        {"\b", "abcX", "def ", 1, 4},
        {"\b", "abcd", "ef  ", 80, 3},
        {DEL, "abce", "f   ", 80, 3},
        {END "\b\b\b", "ab  ", "    ", 79, 3},
        {HOME "Z", "Zab ", "    ", 78, 3},
    };
    std::string keys;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.keys);
        keys += s.keys;
        reset_all();
        feed(keys);  // the keys run out with the line open: the run ends there
        screen_goto(77, 3);
        char buf[11];
        EXPECT_EQ(exit_status([&] { read_input(10, buf); }), 1);
        for (const uint16_t *layer : {CONSOLE, SHADOW}) {
            EXPECT_TRUE(Shows(layer, 77, 3, {s.row3}));
            EXPECT_TRUE(Shows(layer, 1, 4, {s.row4}));
        }
        expect_cursor(s.col, s.row);
    }
    reset_all();
    feed(keys + "\r");
    screen_goto(77, 3);
    char buf[11];
    read_input(10, buf);
    EXPECT_STREQ(buf, "Zab");
    expect_cursor(80, 3);
}

// Piped answers are characters as they are: 0xE0 and 0x00 prefix nothing, so
// "α" (CP437 0xE0) before "K" stays in the directory name, and a NUL is
// ignored like the other control bytes.
TEST(InputLine, PipedBytesAreCharacters) {
    th::Scratch s;
    std::string answers = "\n" + s.path + "/d\xe0K" + std::string("\x00", 1) + "x\n";
    th::RunResult r = th::run_binary({TARVIK_INSTALL_BIN, TARVIK_DEMO_ARCHIVE}, answers, s.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(th::exists(s.file("d\xce\xb1Kx/TRKCHAT.EXE")));
}

TEST_F(Widgets, ReadInputEndsTheRunWhenKeysRunOut) {
    feed("abc");
    char buf[11];
    EXPECT_EQ(exit_status([&] { read_input(10, buf); }), 1);
}

// The prompt: "ENTER" at column 74 of row 25 in 0x0F while waiting, blanks
// in 0x0F afterwards; cursor and attribute as before.
TEST_F(Widgets, WaitEnter) {
    screen_goto(12, 7);
    g_screen.attr = 0x4E;
    feed("");
    EXPECT_EQ(exit_status([] { wait_enter(); }), 1);  // no key: ends while waiting
    EXPECT_TRUE(ScreenIs(CONSOLE, placed({{74, 25, "ENTER"}})));

    reset_all();
    screen_goto(12, 7);
    g_screen.attr = 0x4E;
    feed("xy");
    wait_enter();
    Canvas want = placed({{74, 25, "     "}});
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(ScreenIs(SHADOW, want));
    expect_cursor(12, 7);
    EXPECT_EQ(g_screen.attr, 0x4E);
    EXPECT_EQ(kbd_getch(), 'y');  // exactly one key was taken
}

// An extended key at the prompt continues with its scan code: nothing of it
// reaches the input line that follows.
TEST_F(Widgets, ExtendedKeyAtThePromptIsOneKey) {
    for (std::string key : {std::string("\xe0\x48"), std::string("\x00\x3b", 2), std::string("\xe0\x4b")}) {
        feed(key + "ab\r");
        wait_enter();
        char buf[11];
        read_input(10, buf);
        EXPECT_STREQ(buf, "ab");
    }
}

// The error report: the message at x, y + 1 of the progress area in the
// current attribute, the prompt, one key, the cursor to column 1 of row 24,
// and the run ends with status 1.
TEST_F(Widgets, ReportError) {
    g_progress = ProgressArea{15, 20, 50};
    g_screen.attr = 0x1E;
    feed("kz");
    EXPECT_EQ(exit_status([] { report_error("op0", NO_SUBJECT); }), 1);
    Canvas want = placed({{15, 21, "error [op0] "}}, 0x1E);
    put(want, 74, 25, "     ");
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(ScreenIs(SHADOW, want));
    expect_cursor(1, 24);
    EXPECT_EQ(kbd_getch(), 'z');

    // A long code is cut to a message of 51 characters.
    reset_all();
    g_progress = ProgressArea{15, 20, 50};
    feed("k");
    EXPECT_EQ(exit_status([] { report_error(std::string(60, 'c').c_str(), NO_SUBJECT); }), 1);
    EXPECT_TRUE(Shows(CONSOLE, 15, 21, {"error [" + std::string(44, 'c') + "`"}));

    // No key: the run ends at the prompt with the message shown.
    reset_all();
    g_progress = ProgressArea{15, 20, 50};
    feed("");
    EXPECT_EQ(exit_status([] { report_error("fp1", NO_SUBJECT); }), 1);
    EXPECT_TRUE(Shows(CONSOLE, 15, 21, {"error [fp1] "}));
    EXPECT_TRUE(Shows(CONSOLE, 74, 25, {"ENTER"}));
}

// Before a script sets the progress area it is all zero: the message starts
// at column 0 of row 1, off the screen, and only the prompt shows.
TEST_F(Widgets, ReportErrorWithTheProgressAreaUnset) {
    feed("k");
    EXPECT_EQ(exit_status([] { report_error("type", NO_SUBJECT); }), 1);
    EXPECT_TRUE(ScreenIs(CONSOLE, placed({{74, 25, "     "}})));
    expect_cursor(1, 24);
}

// With the banner up, a message inside its rectangle is held back and the
// banner stays after the report.
TEST_F(Widgets, ReportErrorUnderTheBanner) {
    show_banner();
    Canvas banner = canvas_of(CONSOLE);
    g_progress = ProgressArea{25, 11, 20};
    feed("k");
    EXPECT_EQ(exit_status([] { report_error("op1", NO_SUBJECT); }), 1);
    put(banner, 74, 25, "     ");
    EXPECT_TRUE(ScreenIs(CONSOLE, banner));
    EXPECT_TRUE(Shows(SHADOW, 25, 12, {"error [op1] "}));
    EXPECT_TRUE(g_overlay.active);
}
