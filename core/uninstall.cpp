// Uninstall from an install log.
#include "core/uninstall.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/host_files.h"
#include "core/archive.h"
#include "core/install_log.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace {

// Room for one line of the log: the longest a log's writer makes (an escaped
// path of PATH_MAX bytes and the file line's fields) fits with room to spare.
constexpr size_t LOG_WINDOW = 64 * 1024;

// LogLines: the log read through one fixed window, front to back (the check)
// or back to front (the actions); a line is handed out NUL-terminated in it.
struct LogLines {
    int fd;
    uint64_t length;     // bytes of the log the check found whole (every line ends in LF)
    uint64_t win_start;  // file offset of buf[0]
    size_t win_len;      // bytes in buf
    uint64_t next;       // forward: offset of the next line; backward: offset just past the next line
    char buf[LOG_WINDOW + 1];
};
LogLines g_log;

// UninstallRun: the log's line count for the progress bar, what was done with
// each path, and the report kept for after the screen is gone (in a
// temporary file: it is as long as the log, whatever that is).
struct UninstallRun {
    const char *log_path;
    UninstallTally tally;
    int lines;
    int done;
    bool screen;
    FILE *report;
};
UninstallRun g_run;

bool hex_digest(const char *text, unsigned char *digest) {
    for (int i = 0; i < 16; i++) {
        if (!isxdigit(static_cast<unsigned char>(text[2 * i])) || !isxdigit(static_cast<unsigned char>(text[2 * i + 1])))
            return false;
        char hex[3] = {text[2 * i], text[2 * i + 1], '\0'};
        digest[i] = static_cast<unsigned char>(strtol(hex, nullptr, 16));
    }
    return text[32] == ' ';
}

// One parsed line of the log.
enum LineKind { LINE_OTHER, LINE_DIR, LINE_FILE };
struct LogLine {
    LineKind kind;
    unsigned long long size;
    unsigned char digest[16];
    int mode;  // permission bits as installed; -1 when the log does not say
    char path[PATH_MAX];
};

// Parses a line (without its LF); false when it is no line of an install log.
bool parse(const char *line, LogLine *out) {
    out->kind = LINE_OTHER;
    if (strcmp(line, "end") == 0) return true;
    const char *path;
    if (strncmp(line, "archive ", 8) == 0) {
        path = line + 8;
    } else if (strncmp(line, "dir ", 4) == 0) {
        out->kind = LINE_DIR;
        path = line + 4;
    } else if (strncmp(line, "file ", 5) == 0) {
        out->kind = LINE_FILE;
        char *end;
        errno = 0;
        out->size = strtoull(line + 5, &end, 10);
        if (end == line + 5 || *end != ' ' || errno) return false;
        if (!hex_digest(end + 1, out->digest)) return false;
        path = end + 34;
        // The mode, four octal digits, in logs that record it.
        out->mode = -1;
        if (strspn(path, "01234567") == 4 && path[4] == ' ') {
            out->mode = int(strtol(path, nullptr, 8));
            path += 5;
        }
    } else {
        return false;
    }
    if (strlen(path) >= sizeof out->path) return false;
    strcpy(out->path, path);
    return install_log_unescape(out->path) && (out->kind == LINE_OTHER || out->path[0] == '/');
}

// Fills the window with the log's bytes from offset start on (at most LOG_WINDOW
// and not past limit).  A read error ends the bytes there, as the end of the
// file does.
void fill_window(uint64_t start, uint64_t limit) {
    size_t want = limit - start < LOG_WINDOW ? size_t(limit - start) : LOG_WINDOW;
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(g_log.fd, g_log.buf + got, want - got, off_t(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    g_log.win_start = start;
    g_log.win_len = got;
}

enum NextLine { LOG_LINE, LOG_END, LOG_CUT, LOG_LONG };

// The next line front to back (its LF a NUL) at *line.  LOG_CUT: the file
// ends inside a line; LOG_LONG: a line longer than the window.
NextLine next_line_forward(char **line) {
    uint64_t at = g_log.next;
    if (at < g_log.win_start || at >= g_log.win_start + g_log.win_len) {
        fill_window(at, UINT64_MAX);
        if (g_log.win_len == 0) return LOG_END;
    }
    size_t from = size_t(at - g_log.win_start);
    char *lf = static_cast<char *>(memchr(g_log.buf + from, '\n', g_log.win_len - from));
    if (!lf) {
        if (from > 0) {  // the line starts inside the window: read again from its start
            fill_window(at, UINT64_MAX);
            return next_line_forward(line);
        }
        return g_log.win_len < LOG_WINDOW ? LOG_CUT : LOG_LONG;
    }
    *lf = '\0';
    *line = g_log.buf + from;
    g_log.next = g_log.win_start + uint64_t(lf - g_log.buf) + 1;
    return LOG_LINE;
}

// The next line back to front, within the length the check found whole;
// false when none is left (or the log can no longer be read).
bool next_line_backward(char **line) {
    if (g_log.next == 0) return false;
    uint64_t lf_at = g_log.next - 1;  // the line's LF
    for (int attempt = 0; attempt < 2; attempt++) {
        if (lf_at >= g_log.win_start && lf_at < g_log.win_start + g_log.win_len) {
            size_t end = size_t(lf_at - g_log.win_start);
            size_t start = end;
            while (start > 0 && g_log.buf[start - 1] != '\n') start--;
            if (start > 0 || g_log.win_start == 0) {
                g_log.buf[end] = '\0';
                *line = g_log.buf + start;
                g_log.next = g_log.win_start + start;
                return true;
            }
        }
        // A window that ends with the line's LF.
        uint64_t from = lf_at + 1 > LOG_WINDOW ? lf_at + 1 - LOG_WINDOW : 0;
        fill_window(from, lf_at + 1);
        if (g_log.win_len != size_t(lf_at + 1 - from)) return false;  // the log shrank
    }
    return false;  // longer than the window: the check refused such a log
}

void report(const char *what, const char *path, const char *why) {
    char shown[PATH_MAX * 4];
    install_log_escape(path, shown, sizeof shown);
    char line[PATH_MAX * 4 + 128];
    int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, shown, why ? ": " : "", why ? why : "");
    if (n < 0) return;
    if (!g_run.screen) {
        console_print("%s", line);
        return;
    }
    fputs(line, g_run.report);
}

void progress(const char *path) {
    g_run.done++;
    if (!g_run.screen) return;
    size_t len = strlen(path);
    const char *tail = len > 40 ? path + len - 40 : path;
    status_line("removing ", tail, strlen(tail));
    draw_progress(g_run.lines ? 100.0 * g_run.done / g_run.lines : 100.0);
    console_tick();
}

void keep(const char *path, const char *why) {
    g_run.tally.kept++;
    report("kept", path, why);
}

// Opens the directory that holds a listed path, *name its last part; -1
// (tallied and reported) when it is gone or cannot be opened.
int open_parent(const LogLine &line, const char **name) {
    progress(line.path);
    int dir = host_open_parent(line.path, name);
    if (dir >= 0) return dir;
    if (errno == ENOENT) g_run.tally.gone++;
    else if (errno == ELOOP || errno == ENOTDIR) keep(line.path, "a directory on its path is a symbolic link or no directory now");
    else keep(line.path, strerror(errno));
    return -1;
}

// While a large file is hashed: Ctrl+C ends the run, Ctrl+Z stops it.
void hashing(uint64_t, uint64_t) {
    console_tick();
}

void undo_file(const LogLine &line) {
    const char *name;
    int dir = open_parent(line, &name);
    if (dir < 0) return;
    switch (host_check_file(dir, name, line.size, line.digest, hashing)) {
    case HOST_FILE_MATCHES:
        if (host_remove(dir, name, false)) {
            g_run.tally.removed++;
            report("removed", line.path, nullptr);
        } else {
            keep(line.path, strerror(errno));
        }
        break;
    case HOST_FILE_CHANGED: keep(line.path, "changed since the install"); break;
    case HOST_FILE_GONE: g_run.tally.gone++; break;
    case HOST_FILE_LINK: keep(line.path, "a symbolic link now"); break;
    case HOST_FILE_OTHER: keep(line.path, "no regular file now"); break;
    case HOST_FILE_ERROR: keep(line.path, strerror(errno)); break;
    }
    close(dir);
}

void undo_dir(const LogLine &line) {
    const char *name;
    int dir = open_parent(line, &name);
    if (dir < 0) return;
    if (host_remove(dir, name, true)) {
        g_run.tally.removed++;
        report("removed", line.path, nullptr);
    } else if (errno == ENOENT) {
        g_run.tally.gone++;
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
        keep(line.path, "not empty");
    } else {
        keep(line.path, errno == ENOTDIR ? "no directory now" : strerror(errno));
    }
    close(dir);
}

// Calls fn for each line of kind, last line first: the lines the check read,
// parsed by the same parser.
void each_line_backwards(LineKind kind, void (*fn)(const LogLine &)) {
    static LogLine line;
    g_log.next = g_log.length;
    g_log.win_start = g_log.win_len = 0;
    char *text;
    while (next_line_backward(&text))
        if (parse(text, &line) && line.kind == kind) fn(line);
}

// Reads the whole log front to back: every line must be one of an install
// log, the first its magic.  Ends the run otherwise.  Counts the lines that
// name a path; true when the last line is "end".
bool check_log(const char *log_path) {
    static LogLine line;
    bool complete = false;
    g_log.next = 0;
    g_log.win_start = g_log.win_len = 0;
    char *text;
    for (size_t number = 1;; number++) {
        NextLine got = next_line_forward(&text);
        if (got == LOG_END) {
            if (number == 1) console_fail("%s is not an install log", log_path);
            break;
        }
        if (got == LOG_CUT) console_fail("%s:%zu: the last line is cut", log_path, number);
        bool ok = got == LOG_LINE && (number == 1 ? strcmp(text, INSTALL_LOG_MAGIC) == 0 : parse(text, &line));
        if (!ok) console_fail("%s:%zu: not a line of an install log", log_path, number);
        if (number > 1 && line.kind != LINE_OTHER) g_run.lines++;
        complete = strcmp(text, "end") == 0;
    }
    g_log.length = g_log.next;
    return complete;
}

void draw_screen() {
    g_screen.attr = 0x1F;
    clear_area(1, 1, 79, 24);
    draw_box(10, 4, 60, 8, "Uninstall");
    screen_goto(13, 6);
    screen_write("Removing what the install log lists");
    g_progress = ProgressArea{13, 9, 54};
}

}  // namespace

int uninstall_run(const char *log_path, ConsoleMode mode) {
    g_run = UninstallRun{};
    g_run.log_path = log_path;
    g_log.fd = -1;
    int status = 0;
    console_open(mode);
    screen_reset();
    progress_reset();
    try {
        // Never waits on a FIFO; what it is is checked on the descriptor.
        g_log.fd = open(log_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (g_log.fd < 0) console_fail("cannot read install log %s: %s", log_path, strerror(errno));
        char why[160];
        if (!install_log_trusted(g_log.fd, why, sizeof why)) console_fail("install log %s: %s", log_path, why);
        bool complete = check_log(log_path);
        g_run.screen = console_has_terminal();
        if (g_run.screen) {
            g_run.report = tmpfile();
            if (!g_run.report) g_run.screen = false;
            else draw_screen();
        }
        if (!complete) report("note", log_path, "the log has no end line: the install did not complete");
        each_line_backwards(LINE_FILE, undo_file);
        each_line_backwards(LINE_DIR, undo_dir);

        char summary[160];
        snprintf(summary, sizeof summary, "%s: %d removed, %d already gone, %d kept",
                 g_run.tally.kept ? "Uninstall incomplete" : "Uninstall completed", g_run.tally.removed,
                 g_run.tally.gone, g_run.tally.kept);
        if (g_run.screen) {
            screen_goto(g_progress.x, g_progress.y);
            char line_text[64];
            snprintf(line_text, sizeof line_text, "%-54.54s", summary);
            screen_write(line_text);
            screen_goto(1, 24);
        } else {
            console_print("%s\n", summary);
        }
        status = g_run.tally.kept ? 1 : 0;
    } catch (const ConsoleExit &exit) {
        status = exit.status;
        if (status > 1) screen_goto(1, 24);
    }
    console_close();
    if (g_log.fd >= 0) close(g_log.fd);
    g_log.fd = -1;
    if (g_run.report) {
        rewind(g_run.report);
        size_t n;
        while ((n = fread(g_log.buf, 1, LOG_WINDOW, g_run.report)) > 0) fwrite(g_log.buf, 1, n, stdout);
        if (status <= 1)
            printf("%d removed, %d already gone, %d kept\n", g_run.tally.removed, g_run.tally.gone, g_run.tally.kept);
        fflush(stdout);
        fclose(g_run.report);
    }
    g_run.report = nullptr;
    return status;
}
