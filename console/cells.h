// The console's screen as cells, and the way a run ends: what the terminal
// and the small-terminal message share with the console services without
// calling them.
#pragma once

#include <cstdint>

constexpr int CONSOLE_COLS = 80;
constexpr int CONSOLE_ROWS = 25;
constexpr int CONSOLE_CELLS = CONSOLE_COLS * CONSOLE_ROWS;

// ConsoleScreen: what the console shows right now.  Each cell holds the CP437
// character in its low byte and the colour attribute in its high byte.  The
// cursor is 0-based.  Tests read this record; the terminal mirror copies it.
struct ConsoleScreen {
    uint16_t cells[CONSOLE_CELLS];
    int cursor_row;
    int cursor_col;
};

// Ending the run: unwinds to main with the status, where the console
// services give the terminal back (console_close).
struct ConsoleExit {
    int status;
};
[[noreturn]] inline void console_exit(int status) {
    throw ConsoleExit{status};
}
