// Upgrades from an earlier install's log.
#include "core/upgrade.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_files.h"
#include "core/install_log.h"
#include "core/target.h"

namespace {

constexpr size_t LINE_SIZE = PATH_MAX * 4 + 64;

// LogCursor: a log searched for a path from where the last search stopped:
// the earlier and the new log list the files in much the same order, so a
// search mostly looks at the next line.
struct LogCursor {
    LogReader reader;
    char line[LINE_SIZE];
};

// UpgradeRun: the baseline and the cursors into it and into the new log.
struct UpgradeRun {
    int earlier;        // the earlier log; -1 when the run is no upgrade
    LogCursor files;    // searches of the earlier log
    LogCursor fresh;    // searches of the new log
};
UpgradeRun g_upgrade = {-1, {}, {}};

// Searches the log for a line "KIND ... PATH" (escaped path, ending the
// line) from the cursor on, wrapping round once.  The line is left in
// cursor.line.
bool find(LogCursor &cursor, const char *kind, const char *path) {
    size_t kind_len = strlen(kind), path_len = strlen(path);
    uint64_t start = log_reader_tell(cursor.reader);
    for (int round = 0; round < 2; round++) {
        for (;;) {
            uint64_t at = log_reader_tell(cursor.reader);
            if (round == 1 && at >= start) return false;
            if (!log_reader_next(cursor.reader, cursor.line, sizeof cursor.line)) break;
            size_t len = strlen(cursor.line);
            if (strncmp(cursor.line, kind, kind_len) == 0 && cursor.line[kind_len] == ' ' && len > path_len &&
                strcmp(cursor.line + len - path_len, path) == 0 && cursor.line[len - path_len - 1] == ' ')
                return true;
        }
        log_reader_start(cursor.reader, cursor.reader.fd);
    }
    return false;
}

void report(const char *what, const char *path, const char *why) {
    if (console_has_terminal()) return;  // the screen shows the counts
    char shown[PATH_MAX * 4];
    install_log_escape(path, shown, sizeof shown);
    console_print("%s %s%s%s\n", what, shown, why ? ": " : "", why ? why : "");
}

// Removes the directories above a removed file that the earlier install made
// and that are empty now, deepest first.
void remove_emptied(char *path) {
    static char escaped[PATH_MAX * 4];
    for (char *slash = strrchr(path, '/'); slash && slash != path; slash = strrchr(path, '/')) {
        *slash = '\0';
        install_log_escape(path, escaped, sizeof escaped);
        const char *name;
        if (!find(g_upgrade.files, "dir", escaped)) return;
        int dir = host_open_parent(path, &name);
        if (dir < 0) return;
        bool removed = host_remove(dir, name, true);
        close(dir);
        if (!removed) return;
        report("removed", path, nullptr);
    }
}

}  // namespace

void upgrade_reset() {
    if (g_upgrade.earlier >= 0) close(g_upgrade.earlier);
    g_upgrade.earlier = -1;
}

bool upgrade_begin(const char *log_path) {
    int fd = open(log_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char first[sizeof INSTALL_LOG_MAGIC + 1] = {};
    ssize_t got = pread(fd, first, sizeof first - 1, 0);
    if (got != ssize_t(sizeof first - 1) || memcmp(first, INSTALL_LOG_MAGIC, sizeof INSTALL_LOG_MAGIC - 1) != 0 ||
        first[sizeof INSTALL_LOG_MAGIC - 1] != '\n') {
        close(fd);
        return false;
    }
    g_upgrade.earlier = fd;
    log_reader_start(g_upgrade.files.reader, fd);
    return true;
}

bool upgrade_edited(const char *path) {
    if (g_upgrade.earlier < 0) return false;
    char host[PATH_MAX], escaped[PATH_MAX * 4];
    if (!console_host_path(path, host, sizeof host)) return false;
    install_log_path(host, escaped, sizeof escaped);
    if (!find(g_upgrade.files, "file", escaped)) return false;
    uint64_t size;
    unsigned char digest[16];
    int mode;
    char *logged;
    if (!install_log_file_line(g_upgrade.files.line, &size, digest, &mode, &logged)) return false;
    const char *name;
    int dir = host_open_parent(logged, &name);
    if (dir < 0) return false;
    HostFileState state = host_check_file(dir, name, size, digest);
    close(dir);
    if (state != HOST_FILE_CHANGED) return false;
    g_tally.kept++;
    install_log_also(path);  // the product's still, as the new version
    char why[PATH_MAX * 4 + 128];
    snprintf(why, sizeof why, "changed since the earlier install; the new version is %s%s", escaped, UPGRADE_NEW_SUFFIX);
    report("kept", logged, why);
    return true;
}

void upgrade_finish(const char *fresh_log) {
    if (g_upgrade.earlier < 0) return;
    int fresh = open(fresh_log, O_RDONLY | O_CLOEXEC);
    if (fresh < 0) return;
    log_reader_start(g_upgrade.fresh.reader, fresh);
    static LogReader earlier;
    static char line[LINE_SIZE];
    static char escaped[LINE_SIZE];
    log_reader_start(earlier, g_upgrade.earlier);
    while (log_reader_next(earlier, line, sizeof line)) {
        uint64_t size;
        unsigned char digest[16];
        int mode;
        char *path;
        if (!install_log_file_line(line, &size, digest, &mode, &path)) continue;
        install_log_escape(path, escaped, sizeof escaped);
        if (find(g_upgrade.fresh, "file", escaped)) continue;  // this install's too
        const char *name;
        int dir = host_open_parent(path, &name);
        if (dir < 0) continue;
        HostFileState state = host_check_file(dir, name, size, digest);
        if (state == HOST_FILE_MATCHES && host_remove(dir, name, false)) {
            close(dir);
            report("removed", path, nullptr);
            remove_emptied(path);
            continue;
        }
        close(dir);
        if (state == HOST_FILE_CHANGED) {
            g_tally.kept++;
            report("kept", path, "changed since the earlier install, and no longer part of it");
        }
    }
    close(fresh);
}
