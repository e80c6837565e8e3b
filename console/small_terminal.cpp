// The small-terminal message and wait.  The message is written straight to
// the terminal (it is not part of the 80x25 screen), in the terminal's own
// colours at its top left, and redrawn after every resize or resume that
// leaves the terminal too small.  Keys typed while it shows are for it:
// Enter goes on, everything else is dropped.
#include "console/small_terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "console/terminal.h"

// SmallTerminal: what this run decided about a small terminal.
namespace {
struct SmallTerminal {
    bool go_on_clipped;  // Enter was pressed at the message, or the answers are piped
    bool waiting;        // the message is shown
    bool warn_now;       // the piped run's warning is for standard error now
    bool warn_at_close;  // it waits for the terminal to be given back
    char warning[128];
};
SmallTerminal g_small;

bool too_small(int *cols, int *rows) {
    term_size(cols, rows);
    return *cols < CONSOLE_COLS || *rows < CONSOLE_ROWS;
}

void show_message(int cols, int rows) {
    char text[256];
    snprintf(text, sizeof text,
             "\x1b[0m\x1b[H\x1b[2J"
             "tarvik-install needs %dx%d, this terminal is %dx%d:\r\n"
             "enlarge the window, or press Enter to go on",
             CONSOLE_COLS, CONSOLE_ROWS, cols, rows);
    term_write_text(text);
}

// True when the bytes typed hold an Enter.
bool read_enter() {
    char bytes[256];
    ssize_t got = read(0, bytes, sizeof bytes);
    if (got < 0) return errno != EINTR && errno != EAGAIN;  // the terminal is gone: go on
    if (got == 0) return true;
    return memchr(bytes, '\r', size_t(got)) || memchr(bytes, '\n', size_t(got));
}

// Shows the message until the terminal is large enough or Enter is pressed.
void wait_for_room(const ConsoleScreen &screen) {
    struct Waiting {  // the flag is down again however the wait ends
        Waiting() { g_small.waiting = true; }
        ~Waiting() { g_small.waiting = false; }
    } waiting;
    int cols, rows;
    while (too_small(&cols, &rows)) {
        show_message(cols, rows);
        struct pollfd fds[2] = {{0, POLLIN, 0}, {signals_wake_fd(), POLLIN, 0}};
        if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        // A resize or a resume reads the size; Ctrl+C and the like end the run.
        int status = signals_check(screen);
        if (status != 0) console_exit(status);
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && read_enter()) {
            g_small.go_on_clipped = true;
            break;
        }
    }
}

// Checks the size; returns true when the message was shown.
bool check(const ConsoleScreen &screen) {
    int cols, rows;
    if (g_small.go_on_clipped || g_small.waiting || !too_small(&cols, &rows)) return false;
    if (!term_keys_from_terminal()) {
        g_small.go_on_clipped = true;
        snprintf(g_small.warning, sizeof g_small.warning,
                 "tarvik-install: this terminal is %dx%d, smaller than the %dx%d screen: the screen is clipped",
                 cols, rows, CONSOLE_COLS, CONSOLE_ROWS);
        if (term_is_mirror(2))
            g_small.warn_at_close = true;
        else
            g_small.warn_now = true;
        return false;
    }
    wait_for_room(screen);
    term_after_stdout();  // the message is gone with the next present
    term_present(screen);
    return true;
}
}  // namespace

void small_terminal_open(const ConsoleScreen &screen) {
    g_small = SmallTerminal{};
    check(screen);
}

bool small_terminal_resized(const ConsoleScreen &screen) {
    return check(screen);
}

bool small_terminal_waiting() {
    return g_small.waiting;
}

const char *small_terminal_warning() {
    if (!g_small.warn_now) return nullptr;
    g_small.warn_now = false;
    return g_small.warning;
}

const char *small_terminal_closed() {
    if (!g_small.warn_at_close) return nullptr;
    g_small.warn_at_close = false;
    return g_small.warning;
}
