// Screen widgets: blank area, framed box, progress bar, input line, the
// "ENTER" key prompt and the fatal error report, and the progress area that
// places the driver's status line, bar and error messages.
#pragma once

#include <cstddef>
#include <cstdint>

// ProgressArea: column x and row y of the status line; the bar, its
// percentage and error messages go on row y + 1; width bar cells (at most 79
// are drawn).  All zero until a script's 'i' command sets them.
struct ProgressArea {
    int32_t x;
    int32_t y;
    int32_t width;
};
extern ProgressArea g_progress;

constexpr int BAR_LIMIT = 79;        // bar cells that fit the 80-byte work buffer
constexpr uint8_t MARKER_ATTR = 0x0F; // "ENTER" and "INPUT" at column 74 of row 25
constexpr int MARKER_COL = 74;
constexpr int MARKER_ROW = 25;

// The frame characters: top-left, top, top-right, left, right, bottom-left,
// bottom, bottom-right.
extern const char *const frame_chars[8];

void progress_reset();
// Blanks columns x..x+w of rows y..y+h in the current attribute (console
// only); redraws the banner on top while it is up.
void clear_area(int32_t x, int32_t y, int32_t w, int32_t h);
// Frame on the border of the same rectangle, title centred in the top edge.
void draw_box(int32_t x, int32_t y, int32_t w, int32_t h, const char *title);
// Bar and percentage on row y + 1 of the progress area.
void draw_progress(double percent);
// Reads a line with echo from the cursor: at most max characters, CR ends.
// From a keyboard the line edits as an input field does: Left, Right, Home
// and End move within the text, Delete removes the character under the
// cursor, BS the one before it, a character is inserted at the cursor; other
// extended keys are ignored.  Piped bytes are characters as they are (only BS
// and CR act).  The line starts with initial (a default, at most max
// characters of it), the cursor after it.  The cursor ends after the text.
// buf needs room for max characters and the terminator.
void read_input(int32_t max, char *buf, const char *initial = "");
// Shows "ENTER" at column 74 of row 25 and waits for any key (an extended
// key's scan code is taken with it; piped keys give a whole line).
void wait_enter();
// Shows "error [code] " at the bar's position, waits for a key when a person
// types the keys, and ends the run with status 1; standard error gets line
// (the code, the path concerned and the system's reason, composed by the
// caller).
[[noreturn]] void show_error(const char *code, const char *line);
// The status line's width: the progress bar's (at most 79 cells), never less
// than the 50 columns of a status line whose path has at most 40 characters.
constexpr int STATUS_MIN_WIDTH = 50;
constexpr int STATUS_MAX_WIDTH = 79;
int status_width();
// Writes a status line ("writing  ", at most 9 characters of prefix) for a
// path at the progress position, every byte of the path as its glyph, padded
// to 40 and a space.  A path too long for the status width is shortened at
// its start to "..." and its end (from a separator when one is near).
void status_line(const char *prefix, const char *path, size_t path_len);
