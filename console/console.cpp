// Console services: the in-memory 80x25 screen, keystroke delivery and
// directory creation.  The model in g_console is always kept; when the run has
// a controlling terminal the mirror in terminal.cpp copies it there.
#include "console/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/host_io.h"
#include "console/keys.h"
#include "console/small_terminal.h"
#include "console/targets.h"
#include "console/terminal.h"

ConsoleScreen g_console;

// KeySource: where keystrokes come from, and the byte held back after a line
// end read from standard input (a CR LF pair is one Enter).
namespace {
struct KeySource {
    const char *fed;       // keys fed by a test or fuzzer; null when unused
    size_t fed_len;
    size_t fed_pos;
    bool fed_piped;        // the fed keys act as piped standard input
    bool skip_lf;          // the last piped byte was a CR
    bool use_terminal;     // standard input is the terminal the mirror uses
};
KeySource g_keys;
bool g_terminal = false;   // the mirror is active
// PlainMode: the line front end of CONSOLE_PLAIN.
struct PlainMode {
    bool on;
    bool progress_lines;   // a line per tenth (off when -v lists the files)
    int tenth;             // the last tenth a line was printed for; -1 none
};
PlainMode g_plain;
bool g_quiet;              // -q: console_print prints nothing
char g_fail_line[1024];    // the line an ending error leaves for standard error
void (*g_key_hook)();      // called before each keystroke is read (null: none)
void (*g_progress_hook)(double);  // called when the progress bar is drawn (null: none)
void (*g_on_created_dir)(void *context, const char *host_path);  // told of each directory created
void *g_on_created_dir_context;
bool (*g_dry_dirs)(void *context, const char *host_path);  // a plan: asked instead of mkdir (null: none)
void *g_dry_dirs_context;

bool on_screen(int row, int col) {
    return row >= 0 && row < CONSOLE_ROWS && col >= 0 && col < CONSOLE_COLS;
}
}  // namespace

void VioWrtCharStrAtt(const char *chars, int count, int row, int col, const uint8_t *attr) {
    if (!on_screen(row, col) || count <= 0) return;
    int start = row * CONSOLE_COLS + col;
    int room = CONSOLE_CELLS - start;
    if (count > room) count = room;
    uint16_t high = static_cast<uint16_t>(*attr << 8);
    for (int i = 0; i < count; i++)
        g_console.cells[start + i] = static_cast<uint16_t>(high | static_cast<uint8_t>(chars[i]));
}

void VioWrtCellStr(const uint8_t *cells, int length, int row, int col) {
    if (!on_screen(row, col) || length <= 0) return;
    int start = row * CONSOLE_COLS + col;
    int count = length / 2;
    if (count > CONSOLE_CELLS - start) count = CONSOLE_CELLS - start;
    for (int i = 0; i < count; i++)
        g_console.cells[start + i] = static_cast<uint16_t>(cells[2 * i] | (cells[2 * i + 1] << 8));
}

// The cells from (row, col) that count asks for and the screen holds.
static int cells_within(int row, int col, int count) {
    if (!on_screen(row, col) || count <= 0) return 0;
    int room = CONSOLE_CELLS - (row * CONSOLE_COLS + col);
    return count < room ? count : room;
}

void console_save_cells(int row, int col, int count, uint16_t *out) {
    int n = cells_within(row, col, count);
    if (n > 0) memcpy(out, &g_console.cells[row * CONSOLE_COLS + col], size_t(n) * sizeof(uint16_t));
}

void console_restore_cells(int row, int col, int count, const uint16_t *saved) {
    int n = cells_within(row, col, count);
    if (n > 0) memcpy(&g_console.cells[row * CONSOLE_COLS + col], saved, size_t(n) * sizeof(uint16_t));
}

void VioScrollUp(int top, int left, int bottom, int right, int lines, const uint8_t *blank_cell) {
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (bottom > CONSOLE_ROWS - 1) bottom = CONSOLE_ROWS - 1;
    if (right > CONSOLE_COLS - 1) right = CONSOLE_COLS - 1;
    if (top > bottom || left > right || lines <= 0) return;
    uint16_t blank = static_cast<uint16_t>(blank_cell[0] | (blank_cell[1] << 8));
    int height = bottom - top + 1;
    if (lines > height) lines = height;
    for (int r = top; r <= bottom; r++) {
        int from = r + lines;
        for (int c = left; c <= right; c++)
            g_console.cells[r * CONSOLE_COLS + c] =
                from <= bottom ? g_console.cells[from * CONSOLE_COLS + c] : blank;
    }
}

void VioSetCurPos(int row, int col) {
    if (!on_screen(row, col)) return;
    g_console.cursor_row = row;
    g_console.cursor_col = col;
}

// Standard input that is not a terminal: its next byte, or -1 at its end.
// The wait also wakes for signals, so Ctrl+Z or Ctrl+C act while the
// installer waits for piped answers.
static int stdin_byte() {
    for (;;) {
        struct pollfd fds[2] = {{0, POLLIN, 0}, {signals_wake_fd(), POLLIN, 0}};
        int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        int status = signals_check(g_console);
        if (status) console_exit(status);
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        unsigned char byte;
        ssize_t got = read(0, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got <= 0 ? -1 : byte;
    }
}

// Piped keys (standard input or keys fed as piped): the bytes as they are,
// except that a line end (LF, CR or CR LF) is one Enter.  -1 at the end.
static int piped_key() {
    for (;;) {
        int byte;
        if (g_keys.fed) byte = g_keys.fed_pos < g_keys.fed_len ? static_cast<unsigned char>(g_keys.fed[g_keys.fed_pos++]) : -1;
        else byte = stdin_byte();
        if (byte < 0) return -1;
        if (byte == '\n' && g_keys.skip_lf) {
            g_keys.skip_lf = false;
            continue;
        }
        g_keys.skip_lf = byte == '\r';
        return byte == '\n' ? '\r' : byte;
    }
}

bool console_keys_typed() {
    return g_keys.fed ? !g_keys.fed_piped : g_keys.use_terminal;
}

bool console_has_terminal() {
    return g_terminal;
}

int kbd_getch() {
    int status = signals_check(g_console);
    if (status) console_exit(status);
    if (g_key_hook) g_key_hook();
    int key;
    if (g_keys.fed && !g_keys.fed_piped) {
        key = g_keys.fed_pos < g_keys.fed_len ? static_cast<unsigned char>(g_keys.fed[g_keys.fed_pos++]) : -1;
    } else if (!g_keys.fed && g_keys.use_terminal) {
        key = term_read_key(g_console);
    } else {
        if (g_terminal) term_present(g_console);
        key = piped_key();
    }
    if (key < 0) console_fail("no more input");
    return key;
}

long console_read_line(char *buf, size_t size) {
    if (g_terminal) term_present(g_console);
    long n = 0;
    for (;;) {
        int status = signals_check(g_console);
        if (status) console_exit(status);
        int key = piped_key();
        if (key < 0 && n == 0) return -1;
        if (key < 0 || key == '\r') break;
        // Input that never ends a line (/dev/zero) is no answer.
        if (n == CONSOLE_LINE_LIMIT) console_fail("a line of piped input is longer than %ld bytes", CONSOLE_LINE_LIMIT);
        if (size_t(n) + 1 < size) buf[n] = char(key);
        n++;
    }
    buf[size_t(n) < size ? size_t(n) : size - 1] = '\0';
    return n;
}

void kbd_prompt_key() {
    if (g_plain.on) console_print("Press Enter to go on\n");
    if (console_keys_typed()) {
        int key = kbd_getch();
        if (key == KEY_PREFIX_EDIT || key == KEY_PREFIX_FUNCTION) kbd_getch();
        return;
    }
    char line[1];
    if (console_read_line(line, sizeof line) < 0) console_fail("no more input");
}

void console_set_root(const char *root) {
    host_paths_set_root(root);
    targets_forget();
}

void console_set_progress_hook(void (*hook)(double percent)) {
    g_progress_hook = hook;
}

void console_set_key_hook(void (*hook)()) {
    g_key_hook = hook;
}

void console_on_created_dir(void (*fn)(void *context, const char *host_path), void *context) {
    g_on_created_dir = fn;
    g_on_created_dir_context = context;
}

void console_dry_dirs(bool (*would_make)(void *context, const char *host_path), void *context) {
    g_dry_dirs = would_make;
    g_dry_dirs_context = context;
}

bool DosCreateDir(const char *path) {
    char host[1024];
    if (!console_host_path(path, host, sizeof host)) return false;
    if (g_dry_dirs) {
        struct stat st;
        if (stat(host, &st) == 0) {
            errno = EEXIST;
            return S_ISDIR(st.st_mode);
        }
        return errno == ENOENT && g_dry_dirs(g_dry_dirs_context, host);
    }
    if (mkdir(host, 0777) == 0) {
        if (g_on_created_dir) g_on_created_dir(g_on_created_dir_context, host);
        return true;
    }
    struct stat st;
    return errno == EEXIST && stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

FILE *console_fopen(const char *path, const char *mode) {
    char host[1024];
    if (!console_host_path(path, host, sizeof host)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return fopen(host, mode);
}

// The terminal's size watch after a resize: the small-terminal message, and
// the piped run's warning it may leave.
static bool size_changed(const ConsoleScreen &screen) {
    bool shown = small_terminal_resized(screen);
    if (const char *warning = small_terminal_warning()) console_print_error(warning);
    return shown;
}

void console_open(ConsoleMode mode) {
    // A standard stream that was closed is opened on /dev/null, so that no
    // file the installer opens (the signal pipe, the archive) takes its place.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) break;
    memset(&g_console, 0, sizeof g_console);
    targets_forget();
    KeySource fed = g_keys;  // keys fed before the run stay
    g_keys = KeySource{};
    g_keys.fed = fed.fed;
    g_keys.fed_len = fed.fed_len;
    g_keys.fed_piped = fed.fed_piped;
    g_fail_line[0] = '\0';
    signals_install();
    // A closed standard output must not kill the run with the terminal raw.
    signal(SIGPIPE, SIG_IGN);
    // A terminal that cannot place its cursor gets lines; without any
    // terminal the run stays headless, as it always was.
    const char *term = getenv("TERM");
    if (mode == CONSOLE_AUTO && term && strcmp(term, "dumb") == 0) {
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            close(tty);
            mode = CONSOLE_PLAIN;
        }
    }
    g_plain = PlainMode{mode == CONSOLE_PLAIN, true, -1};
    g_quiet = false;
    term_watch_size(TermSizeWatch{small_terminal_waiting, size_changed});
    g_terminal = mode == CONSOLE_AUTO && term_open();
    g_keys.use_terminal = g_terminal && term_keys_from_terminal();
    if (g_terminal) {
        small_terminal_open(g_console);
        if (const char *warning = small_terminal_warning()) console_print_error(warning);
    }
}

void console_close() {
    if (g_terminal) {
        term_present(g_console);
        term_close();
        g_terminal = false;
        if (const char *warning = small_terminal_closed()) console_print_error(warning);
    }
    if (g_fail_line[0] != '\0') {
        fprintf(stderr, "%s\n", g_fail_line);
        fflush(stderr);
        g_fail_line[0] = '\0';
    }
}

void console_flush() {
    if (g_terminal) term_present(g_console);
}

void console_tick() {
    int status = signals_check(g_console);
    if (status) console_exit(status);
    if (g_terminal) term_present_throttled(g_console);
}

// Text for standard output or standard error.  When that stream is the
// terminal the mirror draws on, the text is put into the model at the console
// cursor as a terminal would show it (grey on black, wrapping, scrolling at the
// bottom) and drawn from there, so the mirror always knows what the terminal
// shows.  Otherwise it goes to the stream as it is.
static void print_stream(FILE *stream, const char *text, size_t len) {
    if (!g_terminal || !term_is_mirror(fileno(stream))) {
        console_flush();
        fwrite(text, 1, len, stream);
        fflush(stream);
        return;
    }
    const uint8_t blank[2] = {' ', 0x07};
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {  // a UTF-8 character (a path): its CP437 byte, or '?'
            uint32_t cp = 0;
            int n = utf8_decode_one(reinterpret_cast<const unsigned char *>(text + i), len - i, &cp);
            int byte = n > 0 ? cp437_from_codepoint(cp) : -1;
            i += n > 0 ? size_t(n) - 1 : n < 0 ? size_t(-n) - 1 : len - i - 1;  // malformed bytes: one '?'
            c = byte >= 0x20 ? static_cast<unsigned char>(byte) : '?';
        }
        if (c == '\r') {
            g_console.cursor_col = 0;
            continue;
        }
        if (c != '\n') {
            g_console.cells[g_console.cursor_row * CONSOLE_COLS + g_console.cursor_col] = uint16_t(0x0700 | c);
            if (++g_console.cursor_col < CONSOLE_COLS) continue;
        }
        g_console.cursor_col = 0;
        if (++g_console.cursor_row == CONSOLE_ROWS) {
            VioScrollUp(0, 0, CONSOLE_ROWS - 1, CONSOLE_COLS - 1, 1, blank);
            g_console.cursor_row = CONSOLE_ROWS - 1;
        }
    }
    console_flush();
}

void console_set_quiet(bool on) {
    g_quiet = on;
}

void console_print_line(const char *line) {
    print_stream(stdout, line, strlen(line));
    print_stream(stdout, "\n", 1);
}

void console_print(const char *fmt, ...) {
    if (g_quiet) return;
    char text[8192];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) return;
    print_stream(stdout, text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

void console_print_error(const char *message) {
    if (g_terminal && term_is_mirror(2) && g_console.cursor_col != 0) print_stream(stderr, "\n", 1);
    print_stream(stderr, message, strlen(message));
    print_stream(stderr, "\n", 1);
}

bool console_plain() {
    return g_plain.on;
}

bool console_person_answers() {
    return g_plain.on && !g_keys.fed && isatty(0);
}

// Text in CP437 as UTF-8, into out (room size).  Returns the length.
static size_t plain_utf8(const char *text, size_t len, char *out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char *glyph = c >= 0x20 && c < 0x7F ? nullptr : cp437_utf8(c);
        size_t glen = glyph ? strlen(glyph) : 1;
        if (n + glen >= size) break;
        if (glyph) memcpy(out + n, glyph, glen);
        else out[n] = char(c);
        n += glen;
    }
    out[n] = '\0';
    return n;
}

// The text of cells [from, to) of a row, frame and shade glyphs and blanks
// taken off both ends, a trailing ':' too.  Returns its length in out.
static size_t plain_row_text(int row, int from, int to, char *out) {
    size_t n = 0;
    for (int c = from; c < to; c++) out[n++] = char(g_console.cells[row * CONSOLE_COLS + c] & 0xFF);
    auto is_frame = [](unsigned char c) { return c <= 0x20 || c == 0xFF || (c >= 0xB0 && c <= 0xDF); };
    size_t start = 0;
    while (start < n && is_frame(static_cast<unsigned char>(out[start]))) start++;
    while (n > start && (is_frame(static_cast<unsigned char>(out[n - 1])) || out[n - 1] == ':')) n--;
    memmove(out, out + start, n - start);
    return n - start;
}

// The most characters of a default the plain prompt shows.
constexpr size_t VALUE_TEXT = 100;

void console_ask(int32_t max, const char *initial) {
    if (!g_plain.on) return;
    // The label: left of the field on its row, else the nearest of the three
    // rows above that holds text.
    int row = g_console.cursor_row, col = g_console.cursor_col;
    char label[CONSOLE_COLS + 1];
    size_t n = plain_row_text(row, 0, col, label);
    for (int up = 1; n == 0 && up <= 3 && row - up >= 0; up++) n = plain_row_text(row - up, 0, CONSOLE_COLS, label);
    char shown[CONSOLE_COLS * 4 + 1];
    plain_utf8(label, n, shown, sizeof shown);
    char taken[VALUE_TEXT * 4 + 32] = "";
    if (initial) {
        char value[VALUE_TEXT * 4 + 1];
        plain_utf8(initial, strnlen(initial, VALUE_TEXT), value, sizeof value);
        snprintf(taken, sizeof taken, ", Enter takes %s", value);
    }
    console_print("%s%s(at most %d characters%s): ", shown, n > 0 ? " " : "", max < 0 ? 0 : int(max), taken);
}

void console_say(const char *text) {
    if (!g_plain.on) return;
    char shown[4096];
    plain_utf8(text, strlen(text), shown, sizeof shown);
    console_print("%s\n", shown);
}

void console_progress_lines(bool on) {
    g_plain.progress_lines = on;
}

void console_progress(double percent) {
    if (g_progress_hook) g_progress_hook(percent);
    if (!g_plain.on || !g_plain.progress_lines || !(percent >= 0)) return;
    int tenth = percent >= 100 ? 10 : int(percent / 10);
    if (tenth <= g_plain.tenth) return;
    g_plain.tenth = tenth;
    console_print("%d%%\n", tenth * 10);
}

int console_check_dir(const char *path) {
    char host[1024];
    if (!console_host_path(path, host, sizeof host)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    // The parents were made (or tried) by the caller; this directory's own
    // attempt says why it is not there.
    if (!DosCreateDir(path)) {
        if (errno == EEXIST) errno = ENOTDIR;
        return 1;
    }
    // A plan tries no write: a directory it would make can be written in,
    // one that is there when its permissions say so.
    struct stat st;
    if (g_dry_dirs && stat(host, &st) != 0) return 0;
    if (g_dry_dirs) return access(host, W_OK | X_OK) == 0 ? 0 : 2;
    // Writing is tried: a file without a name where the file system has
    // them, else a named one, removed at once.
    if (access(host, W_OK | X_OK) != 0) return 2;
    int fd = open(host, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        char probe[1100];
        snprintf(probe, sizeof probe, "%s/.tarvik-probe.%ld", host, long(getpid()));
        fd = open(probe, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) unlink(probe);
    }
    if (fd < 0) return 2;
    close(fd);
    return 0;
}

void console_feed_keys(const char *bytes, size_t n, bool piped) {
    g_keys.skip_lf = false;
    g_keys.fed_piped = piped;
    g_keys.fed = bytes;
    g_keys.fed_len = n;
    g_keys.fed_pos = 0;
}

void console_fail_line(const char *line) {
    snprintf(g_fail_line, sizeof g_fail_line, "%s", line);
    console_exit(1);
}

void console_fail(const char *fmt, ...) {
    char message[sizeof g_fail_line - 16];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    snprintf(g_fail_line, sizeof g_fail_line, "tarvik-install: %s", message);
    console_exit(1);
}
