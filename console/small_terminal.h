// A terminal smaller than the 80x25 screen.  When keys come from the terminal
// the installer says so in the terminal itself and waits until a resize makes
// room (then paints the screen at once) or the user presses Enter to go on
// with the screen clipped; that choice holds for the rest of the run.  With
// piped answers it never waits: one warning on standard error, held back
// until the terminal is given back when standard error is that terminal (the
// screen would paint over it at once).  Only the console services call these,
// and they print the warning: this file calls nothing above the terminal.
#pragma once

#include "console/cells.h"

// The run has just taken the terminal: forgets an earlier run's choice and
// checks the size.
void small_terminal_open(const ConsoleScreen &screen);
// After a resize (the new size read): checks the size, waits when the
// terminal is too small, and paints the screen afresh.  Returns false, having
// done nothing, when the size is fine or the choice was made before.
bool small_terminal_resized(const ConsoleScreen &screen);
// True while the message is shown: a resize or resume only reads the size.
bool small_terminal_waiting();
// The piped run's warning for standard error now (after open or a resize),
// once; null when there is none.  The console services print it.
const char *small_terminal_warning();
// After the terminal is given back: the warning held back, if any, once.
const char *small_terminal_closed();
