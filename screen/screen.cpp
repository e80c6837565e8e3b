// Screen writer: cursor arithmetic, shadow recording and clipping around the
// banner overlay.
#include "screen/screen.h"

#include <cstring>

#include "console/console.h"
#include "screen/overlay.h"

ScreenState g_screen;

void screen_reset() {
    memset(&g_screen, 0, sizeof g_screen);
    g_screen.cursor_col = 1;
    g_screen.cursor_row = 1;
    g_screen.attr = 0x0F;
}

static int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// 0-based console coordinate of a 1-based one, without overflow at the extremes.
static int to_console(int32_t v) {
    return clamp32(int64_t(v) - 1);
}

void screen_goto(int32_t col, int32_t row) {
    VioSetCurPos(to_console(row), to_console(col));
    g_screen.cursor_col = col;
    g_screen.cursor_row = row;
}

// Records a segment of len characters at the cursor in the shadow: cell
// numbers outside the screen are skipped.
static void record_segment(const char *seg, int64_t len) {
    int64_t first = (int64_t(g_screen.cursor_row) - 1) * SCREEN_COLS + (int64_t(g_screen.cursor_col) - 1);
    int64_t lo = first < 0 ? -first : 0;
    int64_t hi = SCREEN_ROWS * SCREEN_COLS - first;
    if (hi > len) hi = len;
    uint16_t *cells = &g_screen.shadow[0][0];
    uint16_t high = uint16_t(g_screen.attr << 8);
    for (int64_t j = lo; j < hi; j++)
        cells[first + j] = uint16_t(high | uint8_t(seg[j]));
}

// Hands one run of a segment to the console (which refuses starts off the
// screen and cuts at the last cell, so a run longer than the screen is cut).
static void show_run(const char *run, int64_t len, int64_t col) {
    if (len <= 0) return;
    if (len > SCREEN_ROWS * SCREEN_COLS) len = SCREEN_ROWS * SCREEN_COLS;
    VioWrtCharStrAtt(run, int(len), to_console(g_screen.cursor_row), clamp32(col - 1), &g_screen.attr);
}

// Shows a segment, holding back the columns left to right-1 of the banner
// while it is active and the segment starts on one of its rows.
static void show_segment(const char *seg, int64_t len) {
    int64_t col = g_screen.cursor_col;
    if (!g_overlay.active || g_screen.cursor_row < g_overlay.top || g_screen.cursor_row > g_overlay.bottom) {
        show_run(seg, len, col);
        return;
    }
    if (col < g_overlay.left) {
        int64_t a = g_overlay.left - col;
        show_run(seg, a < len ? a : len, col);
    }
    if (col + len >= g_overlay.right) {
        int64_t c0 = col > g_overlay.right ? col : g_overlay.right;
        show_run(seg + (c0 - col), col + len - c0, c0);
    }
}

// Adds len to the column, folding columns past 80 into the following rows.
static void advance(int64_t len) {
    int64_t col = int64_t(g_screen.cursor_col) + len;
    int64_t row = g_screen.cursor_row;
    if (col > SCREEN_COLS) {
        int64_t rows = (col - 1) / SCREEN_COLS;
        col -= rows * SCREEN_COLS;
        row += rows;
    }
    g_screen.cursor_col = clamp32(col);
    g_screen.cursor_row = clamp32(row);
}

void screen_write_n(const char *text, int64_t n) {
    int64_t i = 0;
    while (i < n) {
        int64_t s = i;
        while (i < n && text[i] != '\r' && text[i] != '\n' && text[i] != '\b') i++;
        int64_t len = i - s;
        if (len > 0) {
            record_segment(text + s, len);
            show_segment(text + s, len);
            advance(len);
        }
        if (i < n) {
            if (text[i] == '\n') {
                g_screen.cursor_row = clamp32(int64_t(g_screen.cursor_row) + 1);
                g_screen.cursor_col = 1;
            } else if (text[i] == '\r') {
                g_screen.cursor_col = 1;
            } else if (g_screen.cursor_col > 1) {
                g_screen.cursor_col--;
            }
        }
        if (g_screen.cursor_row > SCREEN_ROWS) g_screen.cursor_row = SCREEN_ROWS;
        i++;
    }
    VioSetCurPos(to_console(g_screen.cursor_row), to_console(g_screen.cursor_col));
}

void screen_write(const char *text) {
    screen_write_n(text, int64_t(strlen(text)));
}

void screen_write_repeat(const char *one, int64_t times) {
    // Writes that start before the first cell record and show nothing; writes
    // that cycle along the last row change nothing more after a full row.
    int64_t streak = 0;
    while (times > 0) {
        int64_t cell = (int64_t(g_screen.cursor_row) - 1) * SCREEN_COLS + (int64_t(g_screen.cursor_col) - 1);
        if (cell < 0) {
            int64_t skip = times < -cell ? times : -cell;
            advance(skip);
            times -= skip;
            continue;
        }
        bool cycling = g_screen.cursor_row == SCREEN_ROWS && g_screen.cursor_col >= 1 && g_screen.cursor_col <= SCREEN_COLS;
        if (cycling && streak >= SCREEN_COLS) {
            times %= SCREEN_COLS;
            streak = 0;
            if (times == 0) break;
        }
        screen_write_n(one, 1);
        times--;
        streak = cycling ? streak + 1 : 0;
    }
}

void screen_write_glyphs(const char *text, int64_t n) {
    if (n > 0) {
        record_segment(text, n);
        show_segment(text, n);
        advance(n);
    }
    if (g_screen.cursor_row > SCREEN_ROWS) g_screen.cursor_row = SCREEN_ROWS;
    VioSetCurPos(to_console(g_screen.cursor_row), to_console(g_screen.cursor_col));
}
