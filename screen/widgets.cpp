// Screen widgets.  Everything but clear_area draws through the screen writer,
// so it uses the current attribute, is recorded in the shadow and is held back
// by the banner while it is up.
#include "screen/widgets.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/keys.h"
#include "screen/overlay.h"
#include "screen/screen.h"

ProgressArea g_progress;

const char *const frame_chars[8] = {"\xD5", "\xCD", "\xB8", "\xB3", "\xB3", "\xC0", "\xC4", "\xD9"};

void progress_reset() {
    g_progress = ProgressArea{};
}

static int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Floor division, for row ranges that reach below zero.
static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void clear_area(int32_t x, int32_t y, int32_t w, int32_t h) {
    uint8_t blank[2] = {' ', g_screen.attr};
    VioScrollUp(clamp32(int64_t(y) - 1), clamp32(int64_t(x) - 1), clamp32(int64_t(y) + h - 1),
                clamp32(int64_t(x) + w - 1), clamp32(int64_t(h) + 1), blank);
    if (g_overlay.active) {
        g_overlay.active = false;
        show_banner();
    }
}

void draw_box(int32_t x, int32_t y, int32_t w, int32_t h, const char *title) {
    int32_t right = clamp32(int64_t(x) + w);
    int32_t bottom = clamp32(int64_t(y) + h);

    screen_goto(x, y);
    screen_write(frame_chars[0]);
    screen_write_repeat(frame_chars[1], int64_t(w) - 1);
    screen_write(frame_chars[2]);

    // Side rows whose cells lie outside the screen record and show nothing,
    // so only the rows where each side can reach a cell are visited (for
    // each side on its own: with the sides far apart, the rows between the
    // two ranges would be millions), in the order of the rows.
    const int64_t side_col[2] = {x, right};
    int64_t side_first[2], side_last[2];
    for (int s = 0; s < 2; s++) {
        int64_t first = 1 + floor_div(0 - (side_col[s] - 1), SCREEN_COLS);
        int64_t last = 1 + floor_div(SCREEN_ROWS * SCREEN_COLS - 1 - (side_col[s] - 1), SCREEN_COLS);
        side_first[s] = first > int64_t(y) + 1 ? first : int64_t(y) + 1;
        side_last[s] = last < int64_t(y) + h - 1 ? last : int64_t(y) + h - 1;
    }
    int64_t lo = side_first[0] < side_first[1] ? side_first[0] : side_first[1];
    int64_t hi = side_last[0] > side_last[1] ? side_last[0] : side_last[1];
    for (int64_t r = lo; r <= hi; r++) {
        bool on_side[2] = {side_first[0] <= r && r <= side_last[0], side_first[1] <= r && r <= side_last[1]};
        if (!on_side[0] && !on_side[1]) {  // between the ranges: on to the later one
            r = (r < side_first[0] ? side_first[0] : side_first[1]) - 1;
            continue;
        }
        for (int s = 0; s < 2; s++) {
            if (!on_side[s]) continue;
            screen_goto(int32_t(side_col[s]), int32_t(r));
            screen_write(frame_chars[3 + s]);
        }
    }

    screen_goto(x, bottom);
    screen_write(frame_chars[5]);
    screen_write_repeat(frame_chars[6], int64_t(w) - 1);
    screen_write(frame_chars[7]);

    if (title[0] != '\0') {
        int64_t len = int64_t(strlen(title));
        screen_goto(clamp32(int64_t(x) - 2 + w / 2 - len / 2), y);
        screen_write("[ ");
        screen_write(title);
        screen_write(" ]");
    }
}

// Cells of a bar of width cells filled at percent: cell i is filled when its
// start, i / width of the way along, is below percent.  The starts grow with
// i, so the filled cells come first and their count is found by halving.
static int32_t filled_cells(double percent, int32_t width) {
    int32_t lo = 0, hi = width;  // cells before lo are filled, from hi on none
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if ((double(mid) / width) * 100.0 < percent) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The percentage as text.  "%.0f" rounds a half to the even neighbour; so
// does nearbyint in the default rounding mode, which spares formatting a
// double for each entry of an install.  Anything else (a negative zero prints
// "-0") goes through printf.
static int percent_text(double percent, char *text, size_t size) {
    if (!(percent >= 0 && percent <= 100 && !std::signbit(percent))) {
        int len = snprintf(text, size, "%.0f%%", percent);
        return len < 0 ? 0 : len < int(size) ? len : int(size) - 1;
    }
    int whole = int(std::nearbyint(percent));
    int len = 0;
    if (whole >= 100) text[len++] = '1';
    if (whole >= 10) text[len++] = char('0' + whole / 10 % 10);
    text[len++] = char('0' + whole % 10);
    text[len++] = '%';
    text[len] = '\0';
    return len;
}

// True when a bar of width cells at column x of row, with text written over
// it at column text_col, lies on one row of the screen, the banner is down,
// and both the shadow and the console hold those cells already: drawing it
// again would change nothing but the cursor.  An install redraws the bar for
// every entry, and most redraws are of the same bar.
static bool bar_shown(int32_t x, int32_t row, int32_t width, int32_t filled, int64_t text_col, const char *text,
                      int text_len) {
    if (g_overlay.active || row < 1 || row > SCREEN_ROWS || x < 1 || width < 1 ||
        int64_t(x) + width - 1 > SCREEN_COLS || text_col < x || text_col + text_len > int64_t(x) + width ||
        text_col + text_len > SCREEN_COLS)
        return false;
    uint16_t cells[BAR_LIMIT];
    uint16_t high = uint16_t(g_screen.attr << 8);
    for (int32_t i = 0; i < width; i++) cells[i] = uint16_t(high | (i < filled ? 0xDB : 0xB0));
    for (int i = 0; i < text_len; i++) cells[text_col - x + i] = uint16_t(high | uint8_t(text[i]));
    size_t bytes = size_t(width) * sizeof cells[0];
    return memcmp(&g_screen.shadow[row - 1][x - 1], cells, bytes) == 0 &&
           memcmp(&g_console.cells[(row - 1) * CONSOLE_COLS + (x - 1)], cells, bytes) == 0;
}

void draw_progress(double percent) {
    int32_t width = g_progress.width < BAR_LIMIT ? g_progress.width : BAR_LIMIT;
    int32_t filled = width > 0 ? filled_cells(percent, width) : 0;
    int32_t row = clamp32(int64_t(g_progress.y) + 1);
    char text[400];
    int text_len = percent_text(percent, text, sizeof text);
    int64_t text_col = int64_t(g_progress.x) + width / 2 - 1;
    if (bar_shown(g_progress.x, row, width, filled, text_col, text, text_len)) {
        // Where writing the text would leave the cursor.
        screen_goto(int32_t(text_col + text_len), row);
    } else {
        char bar[BAR_LIMIT];
        int32_t n = width > 0 ? width : 0;
        memset(bar, '\xDB', size_t(filled));
        memset(bar + filled, '\xB0', size_t(n - filled));
        screen_goto(g_progress.x, row);
        screen_write_n(bar, n);
        screen_goto(clamp32(text_col), row);
        screen_write_n(text, text_len);
    }
    console_progress(percent);
}

// Moves the cursor to character i of an input line whose echo starts at
// column col0 of row row0, folding columns past 80 into the following rows as
// the screen writer does when it echoes past the end of a row.
static void input_goto(int32_t col0, int32_t row0, int32_t i) {
    int64_t col = int64_t(col0) + i;
    int64_t row = row0;
    if (col > SCREEN_COLS) {
        int64_t rows = (col - 1) / SCREEN_COLS;
        col -= rows * SCREEN_COLS;
        row += rows;
    }
    screen_goto(clamp32(col), clamp32(row));
}

// Echoes characters from..n-1 of the line in their places, then erase blanks
// after them (the cells of characters just removed).
static void input_show(int32_t col0, int32_t row0, const char *buf, int32_t n, int32_t from, int32_t erase) {
    input_goto(col0, row0, from);
    screen_write_glyphs(buf + from, n - from);
    screen_write_repeat(" ", erase);
}

void read_input(int32_t max, char *buf, const char *initial) {
    const int32_t col0 = g_screen.cursor_col, row0 = g_screen.cursor_row;
    const bool extended = console_keys_typed();
    int32_t n = 0;    // characters in buf
    // The line starts with the initial text (as much as fits), the cursor
    // after it.
    while (initial[n] != '\0' && n < max) {
        buf[n] = initial[n];
        n++;
    }
    if (n > 0) input_show(col0, row0, buf, n, 0, 0);
    int32_t pos = n;  // the cursor: where the next character goes
    for (;;) {
        int key = kbd_getch();
        if (key == '\r') break;
        if (extended && (key == KEY_PREFIX_EDIT || key == KEY_PREFIX_FUNCTION)) {
            int scan = kbd_getch();
            if (key == KEY_PREFIX_FUNCTION) continue;  // function keys do nothing here
            if (scan == KEY_SCAN_LEFT && pos > 0) {
                pos--;
            } else if (scan == KEY_SCAN_RIGHT && pos < n) {
                pos++;
            } else if (scan == KEY_SCAN_HOME) {
                pos = 0;
            } else if (scan == KEY_SCAN_END) {
                pos = n;
            } else if (scan == KEY_SCAN_DEL && pos < n) {
                memmove(buf + pos, buf + pos + 1, size_t(n - pos - 1));
                n--;
                input_show(col0, row0, buf, n, pos, 1);
            } else {
                continue;  // Up, Down, PgUp, PgDn, Insert
            }
        } else if (key >= 0x20 && n < max) {
            memmove(buf + pos + 1, buf + pos, size_t(n - pos));
            buf[pos] = char(key);
            n++;
            input_show(col0, row0, buf, n, pos, 0);
            pos++;
        } else if (key == '\b' && pos > 0) {
            memmove(buf + pos - 1, buf + pos, size_t(n - pos));
            n--;
            pos--;
            input_show(col0, row0, buf, n, pos, 1);
        } else {
            continue;
        }
        input_goto(col0, row0, pos);
    }
    // Whatever follows on the screen goes on after the text.
    if (pos != n) input_goto(col0, row0, n);
    buf[n] = '\0';
}

void wait_enter() {
    int32_t col = g_screen.cursor_col, row = g_screen.cursor_row;
    uint8_t attr = g_screen.attr;
    g_screen.attr = MARKER_ATTR;
    screen_goto(MARKER_COL, MARKER_ROW);
    screen_write("ENTER");
    // Any key continues (an extended key's scan code goes with it); piped
    // keys give a whole line.
    kbd_prompt_key();
    screen_goto(MARKER_COL, MARKER_ROW);
    screen_write("     ");
    screen_goto(col, row);
    g_screen.attr = attr;
}

int status_width() {
    int32_t bar = g_progress.width < BAR_LIMIT ? g_progress.width : BAR_LIMIT;
    return bar > STATUS_MIN_WIDTH ? int(bar) : STATUS_MIN_WIDTH;
}

void status_line(const char *prefix, const char *path, size_t path_len) {
    char line[2 * STATUS_MAX_WIDTH];
    size_t n = strnlen(prefix, 9);
    memcpy(line, prefix, n);
    size_t room = size_t(status_width()) - n - 1;
    if (path_len > room) {
        const char *end = path + path_len;
        const char *tail = end - (room - 3);
        for (const char *p = tail; p + 1 < end; p++) {
            if (*p != '\\' && *p != '/') continue;
            tail = p;
            break;
        }
        memcpy(line + n, "...", 3);
        n += 3;
        path_len = size_t(end - tail);
        path = tail;
    }
    memcpy(line + n, path, path_len);
    n += path_len;
    for (size_t i = path_len; i < 40; i++) line[n++] = ' ';
    line[n++] = ' ';
    screen_goto(g_progress.x, g_progress.y);
    screen_write_glyphs(line, int64_t(n));
    screen_goto(g_progress.x, g_progress.y);
}

void show_error(const char *code, const char *line) {
    char message[52];
    snprintf(message, sizeof message, "error [%s] ", code);
    screen_goto(g_progress.x, clamp32(int64_t(g_progress.y) + 1));
    screen_write(message);
    // A person reads the code before the run ends; piped answers do not wait.
    // Keys that run out during the wait end it; the error stays the one named.
    try {
        if (console_keys_typed()) wait_enter();
    } catch (const ConsoleExit &exit) {
        if (exit.status != 1) throw;
    }
    screen_goto(1, 24);
    console_fail("%s", line);
}
