// Uninstall from an install log.
#include "core/uninstall.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "console/host_files.h"
#include "core/install_log.h"
#include "core/log_read.h"
#include "screen/screen.h"
#include "screen/widgets.h"

namespace {

// The log, read by the one log parser: checked whole first, then acted on
// back to front.
LogRead g_log;

// UninstallRun: the log's line count for the progress bar, what was done with
// each path, and the report kept for after the screen is gone (in a
// temporary file: it is as long as the log, whatever that is).
struct UninstallRun {
    const char *log_path;
    UninstallTally tally;
    size_t lines;
    size_t done;
    bool screen;
    bool json;
    bool json_open;          // the document's head and "paths" array are out
    bool json_first;         // no path in the array yet
    uid_t owner;             // the log's owner: the user the install ran as
    FILE *report;
    HostDirs dirs;   // directories of the paths acted on, kept open
    char out[4096];  // report lines not yet printed (without a screen)
    size_t out_len;
    char last_file[PATH_MAX];  // going back: the path of the file line after the current line
    char message[PATH_MAX + 200];
};
UninstallRun g_run;

std::string json_text(const nlohmann::json &value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Prints the report lines held in g_run.out.
void print_held() {
    if (g_run.out_len) console_print("%.*s", int(g_run.out_len), g_run.out);
    g_run.out_len = 0;
}

// A line of the report: on standard output, a buffer at a time; with a
// screen, into the report kept for after it.
void report_line(const char *line, size_t n) {
    if (g_run.screen) {
        fputs(line, g_run.report);
        return;
    }
    if (g_run.out_len + n > sizeof g_run.out) print_held();
    if (n >= sizeof g_run.out) {
        console_print("%s", line);
        return;
    }
    memcpy(g_run.out + g_run.out_len, line, n);
    g_run.out_len += n;
}

// One path's outcome: a line (removed and kept), or a JSON item (also missing).
void report_outcome(const char *kind, const char *state, const char *path, const char *why) {
    if (g_run.json) {
        nlohmann::json item = {{"path", path}, {"kind", kind}, {"state", state}, {"reason", nullptr}};
        if (why) item["reason"] = why;
        printf("%s%s", g_run.json_first ? "" : ",", json_text(item).c_str());
        g_run.json_first = false;
        return;
    }
    if (strcmp(state, "missing") == 0) return;
    char shown[PATH_MAX * 4];
    install_log_escape(path, shown, sizeof shown);
    char line[PATH_MAX * 4 + 160];
    int n = snprintf(line, sizeof line, "%s %s%s%s\n", state, shown, why ? ": " : "", why ? why : "");
    if (n < 0) return;
    report_line(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

// A note on the log itself (not a path of it).
void report_note(const char *why) {
    if (g_run.json) return;  // the document's notes say it
    char line[PATH_MAX + 200];
    int n = snprintf(line, sizeof line, "note %s: %s\n", g_run.log_path, why);
    if (n > 0) report_line(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

void removal_progress(const char *path) {
    g_run.done++;
    if (!g_run.screen) return;
    size_t len = strlen(path);
    const char *tail = len > 40 ? path + len - 40 : path;
    status_line("removing ", tail, strlen(tail));
    draw_progress(g_run.lines ? 100.0 * double(g_run.done) / double(g_run.lines) : 100.0);
    console_tick();
}

void removed_path(const char *kind, const char *path, const char *why) {
    g_run.tally.removed++;
    report_outcome(kind, "removed", path, why);
}

void kept_path(const char *kind, const char *path, const char *why) {
    g_run.tally.kept++;
    report_outcome(kind, "kept", path, why);
}

void missing_path(const char *kind, const char *path) {
    g_run.tally.gone++;
    report_outcome(kind, "missing", path, nullptr);
}

// The directory that holds a listed path (kept open: not closed by the
// caller), *name its last part; -1 (tallied and reported) when it is gone or
// cannot be opened.
int open_parent(const char *kind, const LogLine &line, const char **name) {
    removal_progress(line.path);
    int dir = host_dirs_parent(g_run.dirs, line.path, name);
    if (dir >= 0) return dir;
    if (errno == ENOENT) missing_path(kind, line.path);
    else if (errno == ELOOP || errno == ENOTDIR)
        kept_path(kind, line.path, "a directory on its path is a symbolic link or no directory now");
    else kept_path(kind, line.path, strerror(errno));
    return -1;
}

// While a large file is hashed: Ctrl+C ends the run, Ctrl+Z stops it.
void hashing_tick(uint64_t, uint64_t) {
    console_tick();
}

bool before(int64_t sec, long nsec, const struct timespec &t) {
    return t.tv_sec < sec || (t.tv_sec == sec && t.tv_nsec < nsec);
}

// A file the run was about to create when its log ends, or whose close
// failed: no size or digest is known.  It is still what the run left when it
// is a regular file with one link, owned by the user the install ran as (the
// log's owner), and created (its birth time, where the file system keeps
// one) and last modified no earlier than the moment the log says the run was
// about to create it.  A file there before (a compared one) or made again
// since by someone else is kept.
void undo_leftover(const LogLine &line) {
    const char *name;
    int dir = open_parent("leftover", line, &name);
    if (dir < 0) return;
    struct statx st;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        if (errno == ENOENT) missing_path("leftover", line.path);
        else kept_path("leftover", line.path, strerror(errno));
    } else if (S_ISLNK(st.stx_mode)) {
        kept_path("leftover", line.path, "a symbolic link now");
    } else if (!S_ISREG(st.stx_mode)) {
        kept_path("leftover", line.path, "no regular file now");
    } else {
        struct timespec born = {st.stx_btime.tv_sec, long(st.stx_btime.tv_nsec)};
        struct timespec changed = {st.stx_mtime.tv_sec, long(st.stx_mtime.tv_nsec)};
        bool young = !before(line.sec, line.nsec, changed) &&
                     (!(st.stx_mask & STATX_BTIME) || !before(line.sec, line.nsec, born));
        if (st.stx_nlink != 1 || st.stx_uid != g_run.owner || !young)
            kept_path("leftover", line.path, "left unfinished by the install, but not as the install left it");
        else if (host_remove(dir, name, false)) removed_path("leftover", line.path, "left unfinished by the install");
        else kept_path("leftover", line.path, strerror(errno));
    }
}

void undo_file(const LogLine &line) {
    if (line.kind == LOG_NEW) {
        // Its file line follows it when the file was written whole.
        bool whole = strcmp(line.path, g_run.last_file) == 0;
        g_run.last_file[0] = '\0';
        if (!whole) undo_leftover(line);
        return;
    }
    snprintf(g_run.last_file, sizeof g_run.last_file, "%s", line.path);
    const char *name;
    int dir = open_parent("file", line, &name);
    if (dir < 0) return;
    switch (host_check_file(dir, name, line.size, line.digest, hashing_tick)) {
    case HOST_FILE_MATCHES:
        if (host_remove(dir, name, false)) removed_path("file", line.path, nullptr);
        else kept_path("file", line.path, strerror(errno));
        break;
    case HOST_FILE_CHANGED: kept_path("file", line.path, "changed since the install"); break;
    case HOST_FILE_GONE: missing_path("file", line.path); break;
    case HOST_FILE_LINK: kept_path("file", line.path, "a symbolic link now"); break;
    case HOST_FILE_OTHER: kept_path("file", line.path, "no regular file now"); break;
    case HOST_FILE_ERROR: kept_path("file", line.path, strerror(errno)); break;
    }
}

// Removes a directory the product made: when the log records its device and
// inode, only that same directory; and only when it is empty.
void undo_dir(const LogLine &line) {
    const char *name;
    int dir = open_parent("dir", line, &name);
    if (dir < 0) return;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) missing_path("dir", line.path);
        else kept_path("dir", line.path, strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
        kept_path("dir", line.path, "no directory now");
    } else if (line.has_id && (uint64_t(st.st_dev) != line.dev || uint64_t(st.st_ino) != line.ino)) {
        kept_path("dir", line.path, "not the directory the install made");
    } else if (host_remove(dir, name, true)) {
        host_dirs_forget(g_run.dirs, line.path);
        removed_path("dir", line.path, nullptr);
    } else if (errno == ENOENT) {
        missing_path("dir", line.path);
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
        kept_path("dir", line.path, "not empty");
    } else {
        kept_path("dir", line.path, strerror(errno));
    }
}

// Ends the run over an unusable log: the reason on standard error (and in
// the JSON document).
[[noreturn]] void refuse_log() {
    console_fail("%s", g_run.message);
}

void draw_screen() {
    g_screen.attr = 0x1F;
    clear_area(1, 1, 79, 24);
    draw_box(10, 4, 60, 8, "Uninstall");
    screen_goto(13, 6);
    screen_write("Removing what the install log lists");
    g_progress = ProgressArea{13, 9, 54};
}

void json_head(bool complete) {
    nlohmann::json notes = nlohmann::json::array();
    if (g_log.version == 1) notes.push_back("format-1");
    if (g_log.cut_line) notes.push_back("cut-line");
    if (!complete) notes.push_back("incomplete");
    printf("{\"command\":\"uninstall\",\"log\":%s,\"format\":%d,\"notes\":%s,\"paths\":[",
           json_text(g_run.log_path).c_str(), g_log.version, json_text(notes).c_str());
    g_run.json_open = true;
    g_run.json_first = true;
}

void json_tail(int status) {
    const char *state = status == 0 ? "ok" : status == 1 ? (g_run.json_open ? "kept" : "error") : "interrupted";
    const char *code = status == 0 ? nullptr : status == 1 ? (g_run.json_open ? "kept" : "log") : "interrupted";
    if (!g_run.json_open) {
        nlohmann::json doc = {{"command", "uninstall"}, {"log", g_run.log_path}, {"status", state},
                              {"code", code},           {"message", g_run.message}, {"exit", status}};
        printf("%s\n", json_text(doc).c_str());
        return;
    }
    nlohmann::json tail = {{"removed", g_run.tally.removed}, {"missing", g_run.tally.gone},
                           {"kept", g_run.tally.kept},       {"status", state},
                           {"code", code ? nlohmann::json(code) : nlohmann::json()},
                           {"exit", status}};
    std::string text = json_text(tail);  // {"...":...}: its members follow the array
    printf("],%s\n", text.c_str() + 1);
}

}  // namespace

int uninstall_run(const char *log_path, ConsoleMode mode, bool json) {
    g_run = UninstallRun{};
    g_run.log_path = log_path;
    g_run.json = json;
    int fd = -1;
    int status = 0;
    console_open(json ? CONSOLE_HEADLESS : mode);
    if (json) console_set_quiet(true);
    screen_reset();
    progress_reset();
    try {
        // Never waits on a FIFO; what it is is checked on the descriptor.
        fd = open(log_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        char *message = g_run.message;
        size_t room = sizeof g_run.message;
        if (fd < 0) {
            snprintf(message, room, "cannot read install log %s: %s", log_path, strerror(errno));
            refuse_log();
        }
        char why[PATH_MAX + 160];
        if (!install_log_trusted(fd, why, sizeof why)) {
            snprintf(message, room, "install log %s: %s", log_path, why);
            refuse_log();
        }
        struct stat st;
        if (fstat(fd, &st) == 0) g_run.owner = st.st_uid;
        if (!log_read_check(g_log, fd, log_path, message, room)) refuse_log();
        g_run.lines = g_log.lines;
        g_run.screen = !json && console_has_terminal();
        if (g_run.screen) {
            g_run.report = tmpfile();
            if (!g_run.report) g_run.screen = false;
            else draw_screen();
        }
        if (json) json_head(g_log.complete);
        if (g_log.version == 1)
            report_note("an install log of format 1: no roots and no directory identities recorded; its "
                        "directories are removed when empty");
        if (g_log.cut_line) {
            char cut[96];
            snprintf(cut, sizeof cut, "line %zu is cut short; it is skipped and the lines before it are undone",
                     g_log.cut_line);
            report_note(cut);
        }
        if (!g_log.complete) report_note("the log has no end line of a completed install: the install did not complete");
        static LogLine line;
        log_read_from_end(g_log);
        while (log_read_backward(g_log, line))
            if (line.kind == LOG_FILE || line.kind == LOG_NEW) undo_file(line);
        log_read_from_end(g_log);
        while (log_read_backward(g_log, line))
            if (line.kind == LOG_DIR) undo_dir(line);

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
        } else if (!json) {
            print_held();
            console_print("%s\n", summary);
        }
        status = g_run.tally.kept ? 1 : 0;
    } catch (const ConsoleExit &exit) {
        status = exit.status;
        if (status > 1) screen_goto(1, 24);
    }
    host_dirs_close(g_run.dirs);
    print_held();
    console_close();
    if (fd >= 0) close(fd);
    if (json) json_tail(status);
    if (g_run.report) {
        rewind(g_run.report);
        size_t n;
        while ((n = fread(g_log.buf, 1, sizeof g_log.buf, g_run.report)) > 0) fwrite(g_log.buf, 1, n, stdout);
        if (status <= 1)
            printf("%d removed, %d already gone, %d kept\n", g_run.tally.removed, g_run.tally.gone, g_run.tally.kept);
        fflush(stdout);
        fclose(g_run.report);
    }
    g_run.report = nullptr;
    fflush(stdout);
    return status;
}
