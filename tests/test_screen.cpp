// Screen writer and banner: what the console shows and what the shadow holds
// after screen_write, screen_goto, show_banner and overlay_remove.
//
// The picture helpers declared in screen_picture.h are defined here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"
#include "tests/screen_picture.h"

namespace scrtest {


const uint16_t *console_cells() {
    return g_console.cells;
}

const uint16_t *shadow_cells() {
    return &g_screen.shadow[0][0];
}

static uint16_t cell(const uint16_t *layer, int col, int row) {
    return layer[(row - 1) * CONSOLE_COLS + (col - 1)];
}

static const char *layer_name(const uint16_t *layer) {
    return layer == console_cells() ? "console" : "shadow";
}

// The frame and bar glyphs that pictures use, with their CP437 bytes.
static const struct {
    const char *utf8;
    uint8_t byte;
} kGlyphs[] = {
    {"╒", 0xD5}, {"═", 0xCD}, {"╕", 0xB8}, {"│", 0xB3}, {"└", 0xC0},
    {"─", 0xC4}, {"┘", 0xD9}, {"█", 0xDB}, {"░", 0xB0},
};

std::string glyphs(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += c == '`' ? '\0' : char(c);
            i++;
            continue;
        }
        bool found = false;
        for (const auto &g : kGlyphs) {
            std::string s = g.utf8;
            if (utf8.compare(i, s.size(), s) == 0) {
                out += char(g.byte);
                i += s.size();
                found = true;
                break;
            }
        }
        if (!found) {
            ADD_FAILURE() << "picture uses a glyph the helper does not know at byte " << i << ": " << utf8;
            return out;
        }
    }
    return out;
}

std::string rep(const std::string &utf8, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += utf8;
    return out;
}

// Cells as readable text: CP437 glyphs, '`' for a zero character.
static std::string render(const std::vector<uint16_t> &cells) {
    std::string out;
    for (uint16_t c : cells) {
        uint8_t ch = uint8_t(c & 0xFF);
        out += ch == 0 ? "`" : cp437_utf8(ch);
    }
    return out;
}

static std::string render_attrs(const std::vector<uint16_t> &cells) {
    std::string out;
    char hex[4];
    for (uint16_t c : cells) {
        snprintf(hex, sizeof hex, "%02X ", c >> 8);
        out += hex;
    }
    return out;
}

Canvas canvas() {
    return Canvas(CONSOLE_CELLS, 0);
}

Canvas canvas_of(const uint16_t *layer) {
    return Canvas(layer, layer + CONSOLE_CELLS);
}

void put(Canvas &c, int col, int row, const std::string &cp437, uint8_t attr) {
    if (col < 1 || col > CONSOLE_COLS || row < 1 || row > CONSOLE_ROWS) return;
    size_t at = size_t((row - 1) * CONSOLE_COLS + (col - 1));
    for (size_t i = 0; i < cp437.size() && at + i < c.size(); i++)
        c[at + i] = uint16_t(attr << 8 | uint8_t(cp437[i]));
}

void draw(Canvas &c, int col, int row, const std::vector<std::string> &picture, uint8_t attr) {
    for (size_t r = 0; r < picture.size(); r++) put(c, col, row + int(r), glyphs(picture[r]), attr);
}

// Whole screen, character and attribute of every cell; reports the rows that
// differ.
::testing::AssertionResult ScreenIs(const uint16_t *layer, const Canvas &expected) {
    std::string report;
    for (int row = 1; row <= CONSOLE_ROWS; row++) {
        std::vector<uint16_t> want(expected.begin() + (row - 1) * CONSOLE_COLS, expected.begin() + row * CONSOLE_COLS);
        std::vector<uint16_t> got(layer + (row - 1) * CONSOLE_COLS, layer + row * CONSOLE_COLS);
        if (want == got) continue;
        report += "row " + std::to_string(row) + "\n  expected |" + render(want) + "|\n  actual   |" + render(got) + "|\n";
        if (render(want) == render(got))
            report += "  expected attrs " + render_attrs(want) + "\n  actual attrs   " + render_attrs(got) + "\n";
    }
    if (report.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << layer_name(layer) << " differs:\n" << report;
}

// The characters of a region whose top-left cell is col, row.
::testing::AssertionResult Shows(const uint16_t *layer, int col, int row, const std::vector<std::string> &picture) {
    std::string report;
    for (size_t r = 0; r < picture.size(); r++) {
        std::string want = glyphs(picture[r]);
        std::vector<uint16_t> want_cells, got;
        for (size_t i = 0; i < want.size(); i++) {
            want_cells.push_back(uint8_t(want[i]));
            got.push_back(cell(layer, col + int(i), row + int(r)) & 0xFF);
        }
        if (want_cells != got)
            report += "row " + std::to_string(row + int(r)) + " from column " + std::to_string(col) +
                      "\n  expected |" + render(want_cells) + "|\n  actual   |" + render(got) + "|\n";
    }
    if (report.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << layer_name(layer) << " differs:\n" << report;
}

// Everything back to the start of a run: console model, cursor and shadow,
// overlay, progress area.
void reset_all() {
    console_open(CONSOLE_HEADLESS);
    screen_reset();
    overlay_reset();
    progress_reset();
}

// The status the run ends with inside body, or -1 when it does not end.
int exit_status(const std::function<void()> &body) {
    try {
        body();
    } catch (const ConsoleExit &e) {
        return e.status;
    }
    return -1;
}

// Checks the cursor state, and the console cursor (0-based) when the state
// lies on the screen.
void expect_cursor(int col, int row) {
    EXPECT_EQ(g_screen.cursor_col, col);
    EXPECT_EQ(g_screen.cursor_row, row);
    if (col >= 1 && col <= 80 && row >= 1 && row <= 25) {
        EXPECT_EQ(g_console.cursor_col, col - 1);
        EXPECT_EQ(g_console.cursor_row, row - 1);
    }
}

}  // namespace scrtest

using namespace scrtest;

namespace {

const uint16_t *const CONSOLE = console_cells();
const uint16_t *const SHADOW = shadow_cells();

class ScreenWriter : public ::testing::Test {
  protected:
    void SetUp() override { reset_all(); }
};

// n characters A..Z repeating.
std::string letters(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++) s[i] = char('A' + i % 26);
    return s;
}

struct Place {
    int col, row;
    std::string text;
};

Canvas placed(const std::vector<Place> &places) {
    Canvas c = canvas();
    for (const Place &p : places) put(c, p.col, p.row, p.text);
    return c;
}

}  // namespace

// Text written from a cursor on the screen: the console shows it where the
// shadow records it, and the console cursor follows the state.  The cursor is
// put into the state directly, so the console cursor moves only through the
// write itself.
TEST_F(ScreenWriter, WritesWrapsAndActsOnControls) {
    struct Case {
        const char *name;
        int col, row;
        std::string text;
        int end_col, end_row;
        std::vector<Place> places;
    } cases[] = {
        {"three chars from column 78", 78, 1, "abc", 1, 2, {{78, 1, "abc"}}},
        {"82 chars from row 3", 1, 3, letters(82), 3, 4, {{1, 3, letters(82)}}},
        {"LF starts the next row", 1, 1, "ab\ncd", 3, 2, {{1, 1, "ab"}, {1, 2, "cd"}}},
        {"CR returns to column 1", 1, 1, "abc\rX", 2, 1, {{1, 1, "Xbc"}}},
        {"erase sequence at column 10", 1, 1, "123456789\b \b", 9, 1, {{1, 1, "12345678 "}}},
        {"BS in column 1 stays", 1, 5, "\b\bX", 2, 5, {{1, 5, "X"}}},
        {"BS after column 80 stays on the next row", 79, 2, "YZ\bW", 2, 3, {{79, 2, "YZ"}, {1, 3, "W"}}},
        {"LF on row 25 does not scroll", 1, 24, "top\nab\ncd", 3, 25, {{1, 24, "top"}, {1, 25, "cd"}}},
        {"full row then LF", 1, 10, letters(80) + "\n", 1, 12, {{1, 10, letters(80)}}},
        {"2100 chars from the first cell", 1, 1, letters(2100), 21, 25, {{1, 1, letters(2000)}}},
        {"cut at the last cell", 75, 25, "0123456789", 5, 25, {{75, 25, "012345"}}},
        {"other control bytes are characters", 1, 1, "\a\t\x1b\x7f\xff", 6, 1, {{1, 1, "\a\t\x1b\x7f\xff"}}},
        {"empty string moves only the console cursor", 7, 8, "", 7, 8, {}},
        {"segment starting on row 26", 1, 26, "abc", 4, 25, {}},
        {"LF then segment starting on row 26", 5, 25, "ab\n\ncd", 3, 25, {{5, 25, "ab"}, {1, 25, "cd"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        g_screen.cursor_col = c.col;
        g_screen.cursor_row = c.row;
        screen_write(c.text.c_str());
        Canvas want = placed(c.places);
        EXPECT_TRUE(ScreenIs(CONSOLE, want));
        EXPECT_TRUE(ScreenIs(SHADOW, want));
        expect_cursor(c.end_col, c.end_row);
    }
}

TEST_F(ScreenWriter, CellsKeepTheAttributeTheyWereWrittenIn) {
    screen_goto(1, 2);
    g_screen.attr = 0x1E;
    screen_write("ab");
    g_screen.attr = 0x4F;
    screen_write("cd\n");
    g_screen.attr = 0x70;
    Canvas want = canvas();
    put(want, 1, 2, "ab", 0x1E);
    put(want, 3, 2, "cd", 0x4F);
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(ScreenIs(SHADOW, want));
}

TEST_F(ScreenWriter, GotoMovesStateAndConsoleCursor) {
    screen_goto(80, 25);
    expect_cursor(80, 25);
    // Off the screen: the state takes it, the console cursor stays put.
    screen_goto(0, 30);
    EXPECT_EQ(g_screen.cursor_col, 0);
    EXPECT_EQ(g_screen.cursor_row, 30);
    EXPECT_EQ(g_console.cursor_col, 79);
    EXPECT_EQ(g_console.cursor_row, 24);
    EXPECT_TRUE(ScreenIs(CONSOLE, canvas()));
}

// Writes that start off the screen show nothing; the shadow records the cells
// whose numbers fall inside the screen; the cursor arithmetic goes on as usual
// (columns folded into rows, rows above 25 brought back to 25, 32-bit values
// saturating).
TEST_F(ScreenWriter, StartsOffTheScreen) {
    struct Case {
        const char *name;
        int32_t col, row;
        std::string text;
        int32_t end_col, end_row;
        std::vector<Place> console, shadow;
    } cases[] = {
        {"column 85 folds into the next row", 85, 1, "ab", 7, 2, {}, {{5, 2, "ab"}}},
        {"negative column", -2, 3, "abcdef", 4, 3, {}, {{78, 2, "abcdef"}}},
        {"column 0", 0, 1, "ab", 2, 1, {}, {{1, 1, "b"}}},
        {"row 0", 5, 0, "abc", 8, 0, {}, {}},
        {"smallest position", INT32_MIN, INT32_MIN, "abc", INT32_MIN + 3, INT32_MIN, {}, {}},
        {"largest position", INT32_MAX, INT32_MAX, "abc", 50, 25, {}, {}},
        {"LF below the largest row", 1, INT32_MAX, "\n", 1, 25, {}, {}},
        {"LF back onto the screen", INT32_MIN, 1, "abc\nxy", 3, 2, {{1, 2, "xy"}}, {{1, 2, "xy"}}},
        {"BS at the smallest column", INT32_MIN, 5, "\b", INT32_MIN, 5, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        screen_goto(c.col, c.row);
        screen_write(c.text.c_str());
        EXPECT_TRUE(ScreenIs(CONSOLE, placed(c.console)));
        EXPECT_TRUE(ScreenIs(SHADOW, placed(c.shadow)));
        expect_cursor(c.end_col, c.end_row);
    }
    // After the smallest position, writing goes on without harm and a goto
    // brings text back.
    reset_all();
    screen_goto(INT32_MIN, INT32_MIN);
    screen_write("abc");
    screen_goto(3, 4);
    screen_write("ok");
    EXPECT_TRUE(ScreenIs(CONSOLE, placed({{3, 4, "ok"}})));
    expect_cursor(5, 4);
}

// While the overlay is active, a segment that starts on one of its rows is
// held back from columns left to right-1 and recorded all the same.
TEST_F(ScreenWriter, OverlayHoldsBackColumnsOnTheSegmentsStartRow) {
    std::string dots(5 * 80, '.');
    uint8_t grey = 0x07;
    VioWrtCharStrAtt(dots.data(), int(dots.size()), 9, 0, &grey);  // rows 10 to 14
    show_banner();

    Canvas console = canvas(), shadow = canvas();
    put(console, 1, 10, dots, 0x07);
    for (int k = 0; k < 4; k++)
        put(console, 20, 11 + k, std::string(banner_rows[size_t(k)].begin(), banner_rows[size_t(k)].end()), 0x3F);

    std::string p1 = letters(70), p2 = "0123456789", p3 = letters(40), p4 = std::string(70, '#');
    screen_goto(1, 12);
    screen_write(p1.c_str());  // columns 1-19 and 63-70 show
    put(console, 1, 12, p1.substr(0, 19));
    put(console, 63, 12, p1.substr(62));
    put(shadow, 1, 12, p1);
    expect_cursor(71, 12);

    screen_goto(30, 11);
    screen_write(p2.c_str());  // nothing shows
    put(shadow, 30, 11, p2);

    screen_goto(70, 10);
    screen_write(p3.c_str());  // shows in full, over the banner on row 11
    put(console, 70, 10, p3);
    put(shadow, 70, 10, p3);
    expect_cursor(30, 11);

    screen_goto(60, 13);
    screen_write(p4.c_str());  // 60-62 held; the rest runs on into row 14 unclipped
    put(console, 63, 13, p4.substr(3));
    put(shadow, 60, 13, p4);

    screen_goto(62, 14);
    screen_write("Q");  // held
    put(shadow, 62, 14, "Q");
    screen_goto(63, 14);
    screen_write("R");  // column right itself shows
    put(console, 63, 14, "R");
    put(shadow, 63, 14, "R");

    screen_goto(19, 12);
    screen_write("st\nuv");  // after the LF the segment starts on row 13 at column 1
    put(console, 19, 12, "s");
    put(console, 1, 13, "uv");
    put(shadow, 19, 12, "st");
    put(shadow, 1, 13, "uv");

    EXPECT_TRUE(ScreenIs(CONSOLE, console));
    EXPECT_TRUE(ScreenIs(SHADOW, shadow));

    // Removal shows the shadow in columns 20 to 63 of rows 11 to 14, and
    // nothing else changes.
    overlay_remove();
    for (int row = 11; row <= 14; row++)
        for (int col = 20; col <= 63; col++) console[size_t((row - 1) * 80 + col - 1)] = shadow[size_t((row - 1) * 80 + col - 1)];
    EXPECT_TRUE(ScreenIs(CONSOLE, console));
    EXPECT_TRUE(ScreenIs(SHADOW, shadow));
}

namespace {

class Banner : public ScreenWriter {};

// The banner at columns 20 to 61 of rows 11 to 14, the credit line's text
// taken as it is.
std::vector<std::string> banner_picture() {
    std::string credit;
    for (int i = 1; i < 41; i++) credit += char(banner_rows[2][size_t(i)]);
    return {
        "╒════════════════════════════════════════╕",
        "│          Tarvik Install 2.00           │",
        "│" + credit + "│",
        "└────────────────────────────────────────┘",
    };
}

}  // namespace

TEST_F(Banner, ShowsItsRowsWithoutTouchingCursorOrShadow) {
    screen_goto(7, 8);
    show_banner();
    Canvas want = canvas();
    draw(want, 20, 11, banner_picture(), 0x3F);
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(ScreenIs(SHADOW, canvas()));
    expect_cursor(7, 8);
    EXPECT_TRUE(g_overlay.active);
    EXPECT_EQ(g_overlay.left, 20);
    EXPECT_EQ(g_overlay.top, 11);
    EXPECT_EQ(g_overlay.right, 63);
    EXPECT_EQ(g_overlay.bottom, 14);
    for (int i = 1; i < 41; i++) EXPECT_NE(banner_rows[2][size_t(i)], 0) << "credit line byte " << i;
}

TEST_F(Banner, RemovalRestoresFromTheShadow) {
    // A blue screen (console only), then text through the writer in a few
    // colours, with the banner up over part of it.
    g_screen.attr = 0x1F;
    clear_area(1, 1, 79, 24);
    show_banner();
    g_screen.attr = 0x2E;
    screen_goto(30, 12);
    screen_write("0123456789");
    g_screen.attr = 0x4F;
    for (int row = 11; row <= 14; row++) {
        screen_goto(62, row);
        screen_write("P");
        screen_goto(63, row);
        screen_write("Q");
    }
    g_screen.attr = 0x0F;
    screen_goto(5, 6);

    Canvas before = canvas();
    for (auto &c : before) c = 0x1F20;
    draw(before, 20, 11, banner_picture(), 0x3F);
    for (int row = 11; row <= 14; row++) put(before, 63, row, "Q", 0x4F);  // column 63 shows at once
    EXPECT_TRUE(ScreenIs(CONSOLE, before));

    overlay_remove();
    Canvas after = before;
    for (int row = 11; row <= 14; row++) put(after, 20, row, std::string(44, '\0'), 0x00);  // black blanks
    put(after, 30, 12, "0123456789", 0x2E);
    for (int row = 11; row <= 14; row++) put(after, 62, row, "PQ", 0x4F);
    EXPECT_TRUE(ScreenIs(CONSOLE, after));
    expect_cursor(5, 6);
    EXPECT_FALSE(g_overlay.active);
    EXPECT_EQ(g_overlay.left, -1);
    EXPECT_EQ(g_overlay.top, -1);
    EXPECT_EQ(g_overlay.right, -1);
    EXPECT_EQ(g_overlay.bottom, -1);

    // A second removal finds it inactive and changes nothing.
    uint8_t red = 0x40;
    VioWrtCharStrAtt("zz", 2, 11, 20, &red);
    put(after, 21, 12, "zz", 0x40);
    overlay_remove();
    EXPECT_TRUE(ScreenIs(CONSOLE, after));
}

// The banner survives every clear: it is drawn again at once, and what the
// writer put beneath it comes back on removal, not the blanks.
TEST_F(Banner, ClearAreaRedrawsItAndTheShadowComesBack) {
    screen_goto(30, 12);
    screen_write("HELLO");
    screen_goto(1, 1);
    screen_write("top");
    show_banner();
    g_screen.attr = 0x1F;
    clear_area(1, 1, 79, 24);

    Canvas want = canvas();
    for (auto &c : want) c = 0x1F20;
    draw(want, 20, 11, banner_picture(), 0x3F);
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(g_overlay.active);
    EXPECT_EQ(g_overlay.left, 20);
    EXPECT_EQ(g_overlay.bottom, 14);

    // Text written over the banner from row 10 is blanked and the banner is
    // back after a clear that does not touch it.
    screen_goto(1, 10);
    screen_write(std::string(120, 'x').c_str());
    clear_area(1, 1, 0, 0);
    put(want, 1, 10, std::string(120, 'x'), 0x1F);
    draw(want, 20, 11, banner_picture(), 0x3F);
    EXPECT_TRUE(ScreenIs(CONSOLE, want));

    overlay_remove();
    for (int row = 11; row <= 14; row++) put(want, 20, row, std::string(44, '\0'), 0x00);
    put(want, 1, 11, std::string(40, 'x'), 0x1F);
    put(want, 30, 12, "HELLO", 0x0F);
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
}

TEST_F(Banner, SetWhileActiveRestoresFirst) {
    screen_goto(25, 13);
    screen_write("under");
    show_banner();
    overlay_set(1, 1, 10, 2);
    Canvas want = canvas();
    put(want, 25, 13, "under");
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
    EXPECT_TRUE(g_overlay.active);
    EXPECT_EQ(g_overlay.left, 1);
    EXPECT_EQ(g_overlay.top, 1);
    EXPECT_EQ(g_overlay.right, 10);
    EXPECT_EQ(g_overlay.bottom, 2);
    // The new rectangle holds text back.
    screen_goto(1, 2);
    screen_write("abcdefghijkl");
    put(want, 10, 2, "jkl");
    EXPECT_TRUE(ScreenIs(CONSOLE, want));
}
