// Console services: the 80x25 text screen kept in memory, its mirror on the
// controlling terminal, the keyboard and directory creation.
//
// Everything above this layer works on 1-based coordinates and the installer's
// own strings (CP437 bytes, backslash paths); the services here take 0-based
// rows and columns and do the translation to the host at the boundary.
// No other part of the installer touches the terminal, the keyboard or the
// file system's directory calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "console/cells.h"
#include "console/host_paths.h"
#include "console/targets.h"

extern ConsoleScreen g_console;

// Writes count characters from (row, col) in one attribute, wrapping to the
// next row after column 79 and stopping at the last cell.  A start off the
// screen writes nothing.  The cursor does not move.
void VioWrtCharStrAtt(const char *chars, int count, int row, int col, const uint8_t *attr);
// Writes cells (character byte, attribute byte pairs; length in bytes) from
// (row, col), wrapping like VioWrtCharStrAtt.  The cursor does not move.
void VioWrtCellStr(const uint8_t *cells, int length, int row, int col);
// Copies count cells from (row, col) on into out, and puts saved cells back:
// for what is drawn over a while and then restored.  Cells past the screen's
// end are left out.
void console_save_cells(int row, int col, int count, uint16_t *out);
void console_restore_cells(int row, int col, int count, const uint16_t *saved);
// Scrolls the rectangle (inclusive bounds) up by lines rows, filling the freed
// rows with blank_cell (character, attribute).  Parts off the screen are clipped.
void VioScrollUp(int top, int left, int bottom, int right, int lines, const uint8_t *blank_cell);
// Moves the cursor; a position off the screen leaves it where it is.
void VioSetCurPos(int row, int col);
// One keystroke byte.  Extended keys come as two calls: the prefix (0x00 or
// 0xE0), then the scan code.  Ends the run with status 1 and "no more input"
// when the keys are used up.
int kbd_getch();
// A key prompt's wait: one key when a person types, one whole line (its text
// ignored) when the keys are piped.  Ends the run as kbd_getch does.
void kbd_prompt_key();
// True when a person types the keys (the terminal, or keys a test feeds as
// typed): a byte 0x00 or 0xE0 is then the prefix of an extended key and the
// next call gives its scan code.  False when they are piped (standard input
// that is no terminal), whose bytes are all characters.
bool console_keys_typed();
// True when the screen is mirrored onto a terminal.
bool console_has_terminal();
// Reads one line of piped keys (the line end not included) into buf, NUL-
// terminated, at most size - 1 bytes kept.  Returns the line's whole length
// (more than size - 1 when it was cut), or -1 when the input has ended.  A
// last line without a line end is a line; one longer than CONSOLE_LINE_LIMIT
// ends the run with status 1.
constexpr long CONSOLE_LINE_LIMIT = 64 * 1024;
long console_read_line(char *buf, size_t size);
// Creates one directory.  The path is CP437 with backslashes and an optional
// drive prefix; failures are ignored.  True when a directory of that path is
// there afterwards (made now or already there).
bool DosCreateDir(const char *path);

// Calls fn with the host path of every directory DosCreateDir creates (not
// those that existed); null stops it.
void console_on_created_dir(void (*fn)(void *context, const char *host_path), void *context);
// A plan, which makes nothing: while would_make is set (null: none),
// DosCreateDir creates no directory; one that is not there is handed to
// would_make (host path), which says whether the run would make it and
// remembers it, and console_check_dir tries no write.
void console_dry_dirs(bool (*would_make)(void *context, const char *host_path), void *context);

// Host side of the services.

enum ConsoleMode {
    CONSOLE_HEADLESS,  // keep the model only, never draw
    CONSOLE_AUTO,      // mirror onto the controlling terminal when there is one
                       // (plain when TERM is "dumb" and there is one)
    CONSOLE_PLAIN,     // keep the model, draw nothing, and talk in lines on
                       // standard output: no escape sequence is ever sent
};

// Puts the model back to its start (every cell zero, cursor 0,0) and, in
// CONSOLE_AUTO, takes over the controlling terminal.  Keys fed before stay.
void console_open(ConsoleMode mode);
// True in CONSOLE_PLAIN: questions and key prompts are asked as lines.
bool console_plain();
// True when a person answers the piped lines: plain mode with standard input
// a terminal.  A refused answer is then asked again, as one typed is.
bool console_person_answers();
// Plain mode: asks the question whose input field starts at the model's
// cursor, as one line on standard output: the text the script drew on the
// cursor's row left of the field (or, when there is none, on a row just
// above), then "(at most MAX characters): ", or with a default (CP437; may
// be null) "(at most MAX characters, Enter takes DEFAULT): ".  Nothing in
// other modes.
void console_ask(int32_t max, const char *initial);
// Plain mode: the line "text" (CP437) on standard output.  Nothing in other
// modes, whose screen shows it.
void console_say(const char *text);
// Plain mode: a line each time the percentage reaches another tenth, unless
// lines per file were asked for (console_progress_lines(false)).
void console_progress(double percent);
void console_progress_lines(bool on);
// Creates an install directory with its parents and makes sure files can be
// written in it.  Returns 0 when they can; otherwise 1 (it cannot be created)
// or 2 (nothing can be written in it), errno set.
int console_check_dir(const char *path);
// Gives the terminal back exactly as it was found.  Safe to call repeatedly.
void console_close();
// Sends every changed cell and the cursor to the terminal now.
void console_flush();
// Called often during long copies: draws at a bounded frame rate and acts on
// pending signals (Ctrl+C, SIGTERM, suspend, resize).
void console_tick();
// Prints to standard output between screen writes: the screen is flushed
// first so the text appears at the console cursor.
void console_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Quiet (-q): console_print prints nothing (errors still reach standard
// error, and console_print_line still prints).
void console_set_quiet(bool on);
// Prints one line to standard output, quiet or not (-v's files).
void console_print_line(const char *line);
// Prints one line to standard error between screen writes.
void console_print_error(const char *message);
// Opens an installer path (translated as console_host_path does) with fopen.
// Returns null, errno ENAMETOOLONG, when the host path does not fit.
FILE *console_fopen(const char *path, const char *mode);
// Keys come from this buffer instead of the terminal or standard input (tests,
// fuzzing).  The bytes are delivered as they are, as typed keys; with piped
// true they act as piped standard input instead (line ends become one Enter,
// a key prompt takes a line).  When they run out the run ends as for exhausted
// standard input.  A null buffer goes back to the terminal or standard input.
void console_feed_keys(const char *bytes, size_t n, bool piped = false);
// Prefix put before every host path (tests, fuzzing and previews keep writes
// inside a scratch root).  Below a root, absolute paths start at the root and
// ".." parts never climb above it.  Empty by default.
void console_set_root(const char *root);
// Called before every keystroke is read, with the screen as the user sees it
// while the installer waits (a preview records each such screen).  Null: none.
void console_set_key_hook(void (*hook)());
// A function called each time the progress bar is drawn, with its percentage,
// once the status line and the bar are on the screen model (null: none).
void console_set_progress_hook(void (*hook)(double percent));

// Ends the run with status 1 and one line on standard error, written after
// the terminal is given back: "tarvik-install: " and the formatted message.
[[noreturn]] void console_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with the line as it is, without the program's name.
[[noreturn]] void console_fail_line(const char *line);
