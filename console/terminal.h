// Terminal mirror, terminal keyboard and acting on signals: the host half of the
// console services.  Only console.cpp calls these.
//
// The mirror keeps a front buffer of what the terminal shows and, on each
// present, sends only the cells that differ from the model, in one write.
// Characters are CP437 shown as UTF-8 glyphs; attributes map to the 16 PC
// text colours.  The terminal is put back as it was found on every way out.
#pragma once

#include "console/cells.h"
#include "console/signals.h"

// Takes over the controlling terminal: saves its modes, enters raw mode (no
// echo, no canonical input; the terminal still turns Ctrl+C and Ctrl+Z into
// signals), and marks every cell for repaint.  Returns false when there is no controlling terminal; the run is then
// headless.
bool term_open();
// The terminal's size in columns and rows (80x25 when it cannot be read).
void term_size(int *cols, int *rows);
// Puts the terminal back: colours reset, cursor visible and left where the
// model has it, modes as they were found.  Idempotent; also runs at exit.
void term_close();
// True between a successful term_open and term_close.
bool term_active();
// True when fd refers to the terminal the mirror draws on.
bool term_is_mirror(int fd);
// Sends the changed cells and the cursor position (one write).
void term_present(const ConsoleScreen &screen);
// As term_present, but at most about 30 times a second.
void term_present_throttled(const ConsoleScreen &screen);
// Forgets what the terminal shows at the cursor's rows after text went to
// standard output, so that the next present is correct.
void term_after_stdout();
// Writes text straight to the terminal (after what the mirror has pending) and
// forgets what the terminal shows, so that the next present paints every cell.
void term_write_text(const char *text);
// True when keys are read from a terminal (standard input is a terminal).
bool term_keys_from_terminal();
// Next keystroke byte from the terminal, decoded into the PC form (CR for
// Enter, 0x08 for Backspace, 0xE0 + scan code for cursor keys, 0x00 + scan code
// for F1..F10, typed characters to CP437).  Blocks; presents the screen first.
// Returns -1 when the terminal gives no more input.
int term_read_key(const ConsoleScreen &screen);

// The check the mirror makes after a resize or a resume, which the console
// services register (the mirror knows nothing of what it shows): waiting is
// true while a message of its own holds the terminal, so only the size is
// read; resized checks the new size and returns false, having done nothing,
// when the screen is to be painted.
struct TermSizeWatch {
    bool (*waiting)();
    bool (*resized)(const ConsoleScreen &screen);
};
void term_watch_size(TermSizeWatch watch);

// Acts on the signals caught (see signals.h): suspend (terminal given back,
// stop, raw mode again and a repaint), resume and resize (repaint).  Returns
// the exit status for a pending Ctrl+C (130), SIGTERM (143) or SIGHUP (129),
// otherwise 0.  Cheap when nothing was caught: called for every entry.
int signals_check(const ConsoleScreen &screen);
