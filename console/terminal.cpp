// Terminal mirror, terminal keyboard, and what a signal asks of the terminal.
//
// The mirror compares the screen model with a front buffer of what the
// terminal shows and sends only the cells that differ, in one write per
// present.  It caches the terminal's cursor and colours so that a move or a
// colour change is sent only when needed.  The sequences sent are exactly:
//
//   ESC [ row ; col H     move the cursor (1-based)
//   ESC [ 0 ; fg ; bg m   set the colours (fg 30..37 or 90..97, bg 40..47 or 100..107)
//   ESC [ 0 m             reset the colours (end of every frame, close, suspend)
//   ESC [ ? 25 l          hide the cursor while a frame is painted
//   ESC [ ? 25 h          show it again (same write; also on close and suspend)
//
// and the glyphs of CP437 characters, none of which holds a control byte: as
// UTF-8, or where the locale's character set is another, in that set with
// ESC ( 0 and ESC ( B around characters of the DEC line-drawing set (the
// frame always ends in ASCII; see charset.h).  No alternate screen and no other mode: the last screen stays on the
// terminal after exit.
//
// Raw mode is entered in term_enter_raw and left in term_close and on suspend;
// term_close runs at exit too (registered once).  Ctrl+C and Ctrl+Z stay
// signals; Ctrl+\ is turned into an ordinary byte so that no key can kill the
// run with the terminal left raw.
#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/charset.h"
#include "console/keys.h"

static const char SEQ_RESET[] = "\x1b[0m";
static const char SEQ_HIDE_CURSOR[] = "\x1b[?25l";
static const char SEQ_SHOW_CURSOR[] = "\x1b[?25h";

constexpr uint32_t FRONT_UNKNOWN = 0xFFFFFFFFu;  // cell whose look on the terminal is not known
constexpr int TERM_UNKNOWN = -1;                 // cursor coordinate or colour not known
constexpr long PRESENT_INTERVAL_NS = 33000000;   // throttled presents: about 30 a second
constexpr int KEY_ESC_WAIT_MS = 50;              // after a lone ESC: is it the Esc key?
constexpr int KEY_SEQ_WAIT_MS = 200;             // after the start of a longer sequence

// TermState: the controlling terminal while the screen is mirrored onto it.
struct TermState {
    bool active;                    // between term_open and term_close
    bool atexit_registered;         // term_close is registered with atexit
    int fd;                         // /dev/tty while active, else -1
    struct termios saved;           // modes as found; put back on close and suspend
    int rows, cols;                 // terminal size (80x25 when it cannot be read)
    uint32_t front[CONSOLE_CELLS];  // cell each position shows, or FRONT_UNKNOWN
    int cursor_row, cursor_col;     // terminal cursor (0-based), or TERM_UNKNOWN
    int attr;                       // colours in effect as a PC attribute, or TERM_UNKNOWN
    struct timespec last_present;   // when term_present last ran
};
static TermState g_term = {false, false, -1, {}, 0, 0, {}, 0, 0, TERM_UNKNOWN, {0, 0}};

// FrameBuffer: the bytes of one present, written in one go.  A full repaint
// takes at most about 25 bytes a cell (move, colours, glyph), 50 KB; should a
// frame ever outgrow the buffer, what is there is written first and the frame
// goes on.
struct FrameBuffer {
    char bytes[64 * 1024];
    size_t len;
};
static FrameBuffer g_frame;

// KeyReader: bytes read from the terminal and not decoded yet, and the bytes
// of the last decoded key; the second (the scan code of an extended key) is
// held back for the next call.
struct KeyReader {
    uint8_t in[2 * KEY_SEQ_MAX];  // undecoded input
    size_t in_len;
    uint8_t out[KEY_OUT_MAX];     // last decoded key
    size_t out_len;
    size_t out_pos;               // next byte of out to return
    bool eof;                     // the terminal gave end of input or an error
    bool in_string;               // inside a terminal's string too long to hold: skipped to its end
};
static KeyReader g_keys;

// How long output to a terminal that takes nothing is waited for once the
// run is ending (a frozen ssh session): then the output is given up.
constexpr int OUTPUT_GIVE_UP_MS = 250;

// ---- output ---------------------------------------------------------------

// True when fd takes output now or within OUTPUT_GIVE_UP_MS; once the run is
// ending, writes no longer wait: a terminal that has stalled (output stopped,
// a frozen connection) must not keep the run from ending.  After the first
// stall nothing more is waited for.
static bool output_ready_while_ending(int fd) {
    static bool stalled = false;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    struct pollfd pfd = {fd, POLLOUT, 0};
    if (!stalled && poll(&pfd, 1, OUTPUT_GIVE_UP_MS) > 0) return true;
    if (stalled && poll(&pfd, 1, 0) > 0) return true;
    stalled = true;
    return false;
}

// Writes all of buf, going on after partial writes and interruptions.  Gives
// up on any other error (the terminal is gone; a hangup signal follows), and
// on a stalled terminal once a signal is ending the run.  Not host_write_all:
// a file's writer must never give up on a slow disk, while a frozen terminal
// must not keep the run from ending.
static void write_all(int fd, const char *buf, size_t len) {
    while (len > 0) {
        if (signals_ending() && !output_ready_while_ending(fd)) return;
        ssize_t n = write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        buf += n;
        len -= size_t(n);
    }
}

static void frame_flush() {
    if (g_frame.len > 0 && g_term.fd >= 0) write_all(g_term.fd, g_frame.bytes, g_frame.len);
    g_frame.len = 0;
}

static void frame_append(const char *s, size_t n) {
    if (g_frame.len + n > sizeof g_frame.bytes) frame_flush();
    memcpy(g_frame.bytes + g_frame.len, s, n);
    g_frame.len += n;
}

static void frame_append_str(const char *s) {
    frame_append(s, strlen(s));
}

// ---- terminal modes -------------------------------------------------------

// Reads the terminal size; a terminal that does not say is taken as 80x25.
static void term_read_size() {
    struct winsize ws;
    if (ioctl(g_term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        g_term.rows = ws.ws_row;
        g_term.cols = ws.ws_col;
    } else {
        g_term.rows = CONSOLE_ROWS;
        g_term.cols = CONSOLE_COLS;
    }
}

// Forgets what the terminal shows, so that the next present paints every cell.
static void term_forget() {
    for (uint32_t &cell : g_term.front) cell = FRONT_UNKNOWN;
    g_term.cursor_row = TERM_UNKNOWN;
    g_term.cursor_col = TERM_UNKNOWN;
    g_term.attr = TERM_UNKNOWN;
}

// Raw mode from the saved modes: no echo, no line editing, no flow control,
// no CR/LF translation on input, 8-bit bytes; Ctrl+C and Ctrl+Z still signal;
// Ctrl+\ and the extended controls (Ctrl+V, Ctrl+O) become plain bytes.
// Output processing stays, so LF printed to standard output is still CR LF.
static bool term_enter_raw() {
    struct termios raw = g_term.saved;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE)) | CS8;
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // At once: waiting for output to drain would hang on a stalled terminal.
    return tcsetattr(g_term.fd, TCSANOW, &raw) == 0;
}

// Colours reset, cursor visible, modes as found, at once (never waiting for
// output to drain).  Keys typed but not read are discarded, so that they do
// not reach the shell.  The modes are put back only
// while the run holds the terminal's foreground: after Ctrl+Z in a job of
// several processes (a command script that runs the installer) the shell may
// have taken the terminal back, with its own modes, before this runs; a mode
// change from the background would stop the run with SIGTTOU before it can
// suspend itself, and fg would then find it stopped again.
static void term_leave_raw() {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    frame_flush();
    frame_append_str(SEQ_RESET);
    frame_append_str(SEQ_SHOW_CURSOR);
    frame_flush();
    if (tcgetpgrp(g_term.fd) == getpgrp()) {
        tcflush(g_term.fd, TCIFLUSH);
        tcsetattr(g_term.fd, TCSANOW, &g_term.saved);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    g_term.attr = TERM_UNKNOWN;
}

static void term_restore_in_handler();

static void term_atexit() {
    term_close();
}

bool term_open() {
    if (g_term.active) return true;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!isatty(fd) || tcgetattr(fd, &g_term.saved) != 0) {
        close(fd);
        return false;
    }
    g_term.fd = fd;
    charset_init();
    term_read_size();
    if (!term_enter_raw()) {
        close(fd);
        g_term.fd = -1;
        return false;
    }
    g_term.active = true;
    signals_on_fatal(term_restore_in_handler);
    g_frame.len = 0;
    g_keys = KeyReader{};
    term_forget();
    g_term.last_present = {0, 0};
    if (!g_term.atexit_registered) {
        atexit(term_atexit);
        g_term.atexit_registered = true;
    }
    return true;
}

void term_close() {
    if (!g_term.active) return;
    term_leave_raw();
    close(g_term.fd);
    g_term.fd = -1;
    g_term.active = false;
}

void term_size(int *cols, int *rows) {
    *cols = g_term.cols;
    *rows = g_term.rows;
}

bool term_is_mirror(int fd) {
    // The mirror draws on the controlling terminal (opened as /dev/tty, which
    // names no device of its own): fd is that terminal when it is a terminal
    // whose session is this process's.
    return g_term.active && isatty(fd) && tcgetsid(fd) == getsid(0);
}

bool term_active() {
    return g_term.active;
}

// ---- present --------------------------------------------------------------

// Moves the terminal cursor unless it is there already.
static void term_move(int row, int col) {
    if (row == g_term.cursor_row && col == g_term.cursor_col) return;
    char seq[32];
    int n = snprintf(seq, sizeof seq, "\x1b[%d;%dH", row + 1, col + 1);
    frame_append(seq, size_t(n));
    g_term.cursor_row = row;
    g_term.cursor_col = col;
}

// Sets the colours of a PC attribute unless they are in effect already.  The
// PC orders its colours blue, green, cyan, red...; ANSI red, green, yellow,
// blue...  A set high bit is the bright colour, in the background too.
static void term_colours(uint8_t attr) {
    static const uint8_t PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (g_term.attr == attr) return;
    int fg = attr & 0x0F;
    int bg = attr >> 4;
    int fg_code = (fg & 8 ? 90 : 30) + PC_TO_ANSI[fg & 7];
    int bg_code = (bg & 8 ? 100 : 40) + PC_TO_ANSI[bg & 7];
    char seq[32];
    int n = snprintf(seq, sizeof seq, "\x1b[0;%d;%dm", fg_code, bg_code);
    frame_append(seq, size_t(n));
    g_term.attr = attr;
}

static int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

void term_present(const ConsoleScreen &screen) {
    if (!g_term.active) return;
    clock_gettime(CLOCK_MONOTONIC, &g_term.last_present);
    int rows = g_term.rows < CONSOLE_ROWS ? g_term.rows : CONSOLE_ROWS;
    int cols = g_term.cols < CONSOLE_COLS ? g_term.cols : CONSOLE_COLS;
    bool painted = false;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            int i = r * CONSOLE_COLS + c;
            uint16_t cell = screen.cells[i];
            if (g_term.front[i] == cell) continue;
            if (!painted) {
                frame_append_str(SEQ_HIDE_CURSOR);
                painted = true;
            }
            term_move(r, c);
            term_colours(uint8_t(cell >> 8));
            char glyph[CHARSET_GLYPH_MAX];
            frame_append(glyph, charset_glyph(uint8_t(cell & 0xFF), glyph));
            g_term.front[i] = cell;
            // In the terminal's last column the cursor waits to wrap and its
            // position is not reliable: the next cell moves explicitly.
            g_term.cursor_col = c + 1 < g_term.cols ? c + 1 : TERM_UNKNOWN;
        }
    }
    frame_append_str(charset_frame_end());
    term_move(clamp_int(screen.cursor_row, 0, rows - 1), clamp_int(screen.cursor_col, 0, cols - 1));
    if (g_term.attr != TERM_UNKNOWN) {
        // Text printed to standard output between frames gets the terminal's
        // own colours.
        frame_append_str(SEQ_RESET);
        g_term.attr = TERM_UNKNOWN;
    }
    if (painted) frame_append_str(SEQ_SHOW_CURSOR);
    frame_flush();
}

void term_present_throttled(const ConsoleScreen &screen) {
    if (!g_term.active) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long elapsed = (now.tv_sec - g_term.last_present.tv_sec) * 1000000000LL +
                        (now.tv_nsec - g_term.last_present.tv_nsec);
    if (elapsed < PRESENT_INTERVAL_NS) return;
    term_present(screen);
}

// Text printed at the cursor may have run over any number of rows and, at the
// terminal's bottom, scrolled the whole terminal: nothing shown can be trusted.
void term_after_stdout() {
    if (g_term.active) term_forget();
}

void term_write_text(const char *text) {
    if (!g_term.active) return;
    frame_flush();
    write_all(g_term.fd, text, strlen(text));
    term_forget();
}

// ---- keyboard -------------------------------------------------------------

bool term_keys_from_terminal() {
    return g_term.active && isatty(0);
}

// Waits for input on standard input or for a signal; timeout_ms -1 waits for
// ever.  Returns false on timeout.  A signal is acted on here; one that ends
// the run does not return.
static bool key_wait(const ConsoleScreen &screen, int timeout_ms) {
    struct pollfd fds[2];
    fds[0] = {0, POLLIN, 0};
    fds[1] = {signals_wake_fd(), POLLIN, 0};
    nfds_t nfds = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
        int r = poll(fds, nfds, timeout_ms);
        if (r < 0 && errno != EINTR) {
            g_keys.eof = true;
            return true;
        }
        if (r == 0) return false;
        if (r > 0 && nfds == 2 && (fds[1].revents & POLLIN)) {
            int status = signals_check(screen);
            if (status != 0) console_exit(status);
        }
        if (r > 0 && fds[0].revents != 0) return true;
    }
}

int term_read_key(const ConsoleScreen &screen) {
    KeyReader &k = g_keys;
    if (k.out_pos < k.out_len) return k.out[k.out_pos++];
    term_present(screen);
    bool more_may_come = true;
    for (;;) {
        if (k.in_string && k.in_len > 0) {
            size_t used = key_skip_string(k.in, k.in_len, &k.in_string);
            memmove(k.in, k.in + used, k.in_len - used);
            k.in_len -= used;
            if (used > 0) continue;
        }
        if (k.in_len > 0 && !k.in_string) {
            size_t out_n = 0;
            bool waiting = more_may_come && !k.eof;
            size_t used = key_decode(k.in, k.in_len, waiting, k.out, &out_n);
            if (used > 0) {
                k.in_string = waiting && out_n == 0 && key_string_open(k.in, k.in_len, used);
                memmove(k.in, k.in + used, k.in_len - used);
                k.in_len -= used;
                more_may_come = true;
                if (out_n > 0) {
                    k.out_len = out_n;
                    k.out_pos = 1;
                    return k.out[0];
                }
                continue;
            }
        }
        if (k.eof) return -1;
        int timeout_ms = -1;
        if (k.in_string) timeout_ms = KEY_SEQ_WAIT_MS;
        else if (k.in_len > 0) timeout_ms = k.in_len == 1 && k.in[0] == 0x1B ? KEY_ESC_WAIT_MS : KEY_SEQ_WAIT_MS;
        if (!key_wait(screen, timeout_ms)) {
            more_may_come = false;
            k.in_string = false;  // the rest never came
            continue;
        }
        if (k.eof) continue;
        // The buffer is never full here: a full buffer always decodes.
        ssize_t got = read(0, k.in + k.in_len, sizeof k.in - k.in_len);
        if (got > 0)
            k.in_len += size_t(got);
        else if (got == 0 || errno == EIO)
            console_exit(SIGNAL_STATUS_HANGUP);  // the terminal went away: a hangup
        else if (errno != EINTR && errno != EAGAIN)
            k.eof = true;
    }
}

// ---- acting on signals ----------------------------------------------------

// A fatal signal's handler runs this: the terminal as it was found (what a
// signal handler may do: no waiting, no drawing).
static void term_restore_in_handler() {
    if (!g_term.active) return;
    int flags = fcntl(g_term.fd, F_GETFL);
    if (flags >= 0) fcntl(g_term.fd, F_SETFL, flags | O_NONBLOCK);
    static const char RESTORE[] = "\x1b[0m\x1b[?25h";
    ssize_t n = write(g_term.fd, RESTORE, sizeof RESTORE - 1);
    (void)n;
    if (tcgetpgrp(g_term.fd) == getpgrp()) tcsetattr(g_term.fd, TCSANOW, &g_term.saved);
}

static TermSizeWatch g_size_watch;

void term_watch_size(TermSizeWatch watch) { g_size_watch = watch; }

static bool size_waiting() { return g_size_watch.waiting && g_size_watch.waiting(); }

// After a resume or a resize: raw mode again, the new size, and a full repaint.
static void term_repaint(const ConsoleScreen &screen, bool reenter_raw) {
    if (!g_term.active) return;
    if (reenter_raw) term_enter_raw();
    term_read_size();
    if (size_waiting()) return;  // the watch's message is redrawn instead
    term_forget();
    if (!(g_size_watch.resized && g_size_watch.resized(screen))) term_present(screen);
}

int signals_check(const ConsoleScreen &screen) {
    SignalFacts facts = signals_take();
    if (facts.exit_status != 0) return facts.exit_status;
    if (facts.suspend) {
        // Ctrl+Z: show the latest screen, give the terminal back, stop; on
        // resume take it again and repaint.
        if (g_term.active) {
            if (!size_waiting()) term_present(screen);
            term_leave_raw();
        }
        signals_stop();
        term_repaint(screen, true);
    }
    if (facts.repaint) term_repaint(screen, facts.reenter_raw);
    return 0;
}
