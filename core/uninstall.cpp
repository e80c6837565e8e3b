// Uninstall from an install log.
#include "core/uninstall.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "console/host_files.h"
#include "core/archive.h"
#include "core/install_log.h"
#include "screen/screen.h"
#include "screen/widgets.h"

UninstallTally g_uninstall;

namespace {

// UninstallRun: the log's text (one allocation for the run), its line count
// for the progress bar, and the report kept for after the screen is gone.
struct UninstallRun {
    const char *log_path;
    char *text;
    size_t len;
    int lines;
    int done;
    bool screen;
    char *report;
    size_t report_len;
    size_t report_size;
};
UninstallRun g_run;

// Undoes the log's escapes in place; false for a malformed escape.
bool unescape(char *path) {
    char *out = path;
    for (char *p = path; *p; p++) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        if (p[1] == '\\') {
            *out++ = '\\';
            p++;
        } else if (p[1] == 'x' && isxdigit(static_cast<unsigned char>(p[2])) &&
                   isxdigit(static_cast<unsigned char>(p[3]))) {
            char hex[3] = {p[2], p[3], '\0'};
            *out++ = char(strtol(hex, nullptr, 16));
            p += 3;
        } else {
            return false;
        }
    }
    *out = '\0';
    return true;
}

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
    } else {
        return false;
    }
    if (strlen(path) >= sizeof out->path) return false;
    strcpy(out->path, path);
    return unescape(out->path) && (out->kind == LINE_OTHER || out->path[0] == '/');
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
    if (g_run.report_len + size_t(n) < g_run.report_size) {
        memcpy(g_run.report + g_run.report_len, line, size_t(n));
        g_run.report_len += size_t(n);
    }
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
    g_uninstall.kept++;
    report("kept", path, why);
}

void undo_file(const LogLine &line) {
    progress(line.path);
    const char *name;
    int dir = host_open_parent(line.path, &name);
    if (dir < 0) {
        if (errno == ENOENT) g_uninstall.gone++;
        else if (errno == ELOOP || errno == ENOTDIR) keep(line.path, "a directory on its path is a symbolic link or no directory now");
        else keep(line.path, strerror(errno));
        return;
    }
    switch (host_check_file(dir, name, line.size, line.digest)) {
    case HOST_FILE_MATCHES:
        if (host_remove(dir, name, false)) {
            g_uninstall.removed++;
            report("removed", line.path, nullptr);
        } else {
            keep(line.path, strerror(errno));
        }
        break;
    case HOST_FILE_CHANGED: keep(line.path, "changed since the install"); break;
    case HOST_FILE_GONE: g_uninstall.gone++; break;
    case HOST_FILE_LINK: keep(line.path, "a symbolic link now"); break;
    case HOST_FILE_OTHER: keep(line.path, "no regular file now"); break;
    case HOST_FILE_ERROR: keep(line.path, strerror(errno)); break;
    }
    close(dir);
}

void undo_dir(const LogLine &line) {
    progress(line.path);
    const char *name;
    int dir = host_open_parent(line.path, &name);
    if (dir < 0) {
        if (errno == ENOENT) g_uninstall.gone++;
        else keep(line.path, "a directory on its path is a symbolic link or no directory now");
        return;
    }
    if (host_remove(dir, name, true)) {
        g_uninstall.removed++;
        report("removed", line.path, nullptr);
    } else if (errno == ENOENT) {
        g_uninstall.gone++;
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
        keep(line.path, "not empty");
    } else {
        keep(line.path, errno == ENOTDIR ? "no directory now" : strerror(errno));
    }
    close(dir);
}

// Calls fn for each line of kind, last line first.
void each_line_backwards(LineKind kind, void (*fn)(const LogLine &)) {
    static LogLine line;
    size_t end = g_run.len;
    while (end > 0) {
        size_t start = end - 1;  // end is just past a line's LF (or the text's end)
        while (start > 0 && g_run.text[start - 1] != '\0') start--;
        if (parse(g_run.text + start, &line) && line.kind == kind) fn(line);
        end = start;
    }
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
    g_uninstall = UninstallTally{};
    g_run = UninstallRun{};
    g_run.log_path = log_path;
    int status = 0;
    console_open(mode);
    screen_reset();
    progress_reset();
    try {
        // The whole log, its LFs turned into NULs.
        FILE *file = fopen(log_path, "rb");
        if (!file) console_fail("cannot read install log %s: %s", log_path, strerror(errno));
        fseek(file, 0, SEEK_END);
        long size = ftell(file);
        rewind(file);
        g_run.text = static_cast<char *>(malloc(size_t(size > 0 ? size : 0) + 1));
        g_run.len = g_run.text ? fread(g_run.text, 1, size_t(size > 0 ? size : 0), file) : 0;
        fclose(file);
        if (!g_run.text) console_fail("install log %s is too large", log_path);
        g_run.text[g_run.len] = '\0';
        bool complete = false;
        static LogLine line;
        for (size_t i = 0, number = 1; i < g_run.len; number++) {
            char *lf = static_cast<char *>(memchr(g_run.text + i, '\n', g_run.len - i));
            if (!lf) console_fail("%s:%zu: the last line is cut", log_path, number);
            *lf = '\0';
            const char *text = g_run.text + i;
            bool ok = number == 1 ? strcmp(text, INSTALL_LOG_MAGIC) == 0 : parse(text, &line);
            if (!ok) console_fail("%s:%zu: not a line of an install log", log_path, number);
            if (number > 1 && line.kind != LINE_OTHER) g_run.lines++;
            complete = strcmp(text, "end") == 0;
            i = size_t(lf - g_run.text) + 1;
        }
        if (g_run.len == 0) console_fail("%s is not an install log", log_path);
        g_run.screen = console_has_terminal();
        if (g_run.screen) {
            g_run.report_size = g_run.len + size_t(g_run.lines) * 96 + 1;
            g_run.report = static_cast<char *>(malloc(g_run.report_size));
            if (!g_run.report) g_run.screen = false;
            else draw_screen();
        }
        if (!complete) report("note", log_path, "the log has no end line: the install did not complete");
        each_line_backwards(LINE_FILE, undo_file);
        each_line_backwards(LINE_DIR, undo_dir);

        char summary[160];
        snprintf(summary, sizeof summary, "%s: %d removed, %d already gone, %d kept",
                 g_uninstall.kept ? "Uninstall incomplete" : "Uninstall completed", g_uninstall.removed,
                 g_uninstall.gone, g_uninstall.kept);
        if (g_run.screen) {
            screen_goto(g_progress.x, g_progress.y);
            char line_text[64];
            snprintf(line_text, sizeof line_text, "%-54.54s", summary);
            screen_write(line_text);
            screen_goto(1, 24);
        } else {
            console_print("%s\n", summary);
        }
        status = g_uninstall.kept ? 1 : 0;
    } catch (const ConsoleExit &exit) {
        status = exit.status;
        if (status > 1) screen_goto(1, 24);
    }
    console_close();
    if (g_run.report) {
        fwrite(g_run.report, 1, g_run.report_len, stdout);
        if (status <= 1)
            printf("%d removed, %d already gone, %d kept\n", g_uninstall.removed, g_uninstall.gone, g_uninstall.kept);
        fflush(stdout);
    }
    free(g_run.text);
    free(g_run.report);
    g_run.text = g_run.report = nullptr;
    return status;
}
