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

namespace {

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
void remove_emptied(UpgradeRun &upgrade, char *path) {
    static char escaped[PATH_MAX * 4];
    for (char *slash = strrchr(path, '/'); slash && slash != path; slash = strrchr(path, '/')) {
        *slash = '\0';
        install_log_escape(path, escaped, sizeof escaped);
        const char *name;
        if (!find(upgrade.files, "dir", escaped)) return;
        int dir = host_open_parent(path, &name);
        if (dir < 0) return;
        bool removed = host_remove(dir, name, true);
        close(dir);
        if (!removed) return;
        report("removed", path, nullptr);
    }
}

}  // namespace

void upgrade_reset(UpgradeRun &upgrade) {
    if (upgrade.earlier >= 0) close(upgrade.earlier);
    upgrade.earlier = -1;
}

bool upgrade_begin(UpgradeRun &upgrade, const char *log_path) {
    int fd = open(log_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);  // a FIFO never waits
    if (fd < 0) return false;
    char first[sizeof INSTALL_LOG_MAGIC + 1] = {};
    ssize_t got = pread(fd, first, sizeof first - 1, 0);
    if (got != ssize_t(sizeof first - 1) || memcmp(first, INSTALL_LOG_MAGIC, sizeof INSTALL_LOG_MAGIC - 1) != 0 ||
        first[sizeof INSTALL_LOG_MAGIC - 1] != '\n') {
        close(fd);
        return false;
    }
    // The earlier log names files for removal: only a log nobody else could
    // have written is acted on.
    char why[160];
    if (!install_log_trusted(fd, why, sizeof why)) {
        close(fd);
        console_fail("install log %s: %s", log_path, why);
    }
    upgrade.earlier = fd;
    log_reader_start(upgrade.files.reader, fd);
    return true;
}

bool upgrade_edited(UpgradeRun &upgrade, const char *path) {
    if (upgrade.earlier < 0) return false;
    char host[PATH_MAX], escaped[PATH_MAX * 4];
    if (!console_host_path(path, host, sizeof host)) return false;
    install_log_path(host, escaped, sizeof escaped);
    if (!find(upgrade.files, "file", escaped)) return false;
    uint64_t size;
    unsigned char digest[16];
    int mode;
    char *logged;
    if (!install_log_file_line(upgrade.files.line, &size, digest, &mode, &logged)) return false;
    const char *name;
    int dir = host_open_parent(logged, &name);
    if (dir < 0) return false;
    HostFileState state = host_check_file(dir, name, size, digest);
    close(dir);
    if (state != HOST_FILE_CHANGED) return false;
    char why[PATH_MAX * 4 + 128];
    snprintf(why, sizeof why, "changed since the earlier install; the new version is %s%s", escaped, UPGRADE_NEW_SUFFIX);
    report("kept", logged, why);
    return true;
}

namespace {

// Each file the earlier install wrote that this one does not (shipped says
// which it does, by the path escaped as the log writes it), with its state on
// disk and its directory open: act does what is to be done with it.
template <typename Shipped, typename Act>
void each_dropped(UpgradeRun &upgrade, Shipped shipped, Act act) {
    static LogReader earlier;
    static char line[UPGRADE_LINE_SIZE];
    static char escaped[UPGRADE_LINE_SIZE];
    log_reader_start(earlier, upgrade.earlier);
    while (log_reader_next(earlier, line, sizeof line)) {
        uint64_t size;
        unsigned char digest[16];
        int mode;
        char *path;
        if (!install_log_file_line(line, &size, digest, &mode, &path)) continue;
        install_log_escape(path, escaped, sizeof escaped);
        if (shipped(escaped)) continue;  // this install's too
        const char *name;
        int dir = host_open_parent(path, &name);
        if (dir < 0) continue;
        act(path, dir, name, host_check_file(dir, name, size, digest));
    }
}

}  // namespace

uint32_t upgrade_finish(UpgradeRun &upgrade, const char *fresh_log) {
    if (upgrade.earlier < 0) return 0;
    int fresh = open(fresh_log, O_RDONLY | O_CLOEXEC);
    if (fresh < 0) return 0;
    uint32_t kept = 0;
    log_reader_start(upgrade.fresh.reader, fresh);
    each_dropped(
        upgrade, [&](const char *escaped) { return find(upgrade.fresh, "file", escaped); },
        [&](char *path, int dir, const char *name, HostFileState state) {
            if (state == HOST_FILE_MATCHES && host_remove(dir, name, false)) {
                close(dir);
                report("removed", path, nullptr);
                remove_emptied(upgrade, path);
                return;
            }
            close(dir);
            if (state == HOST_FILE_CHANGED) {
                kept++;
                report("kept", path, "changed since the earlier install, and no longer part of it");
            }
        });
    close(fresh);
    return kept;
}

void upgrade_dropped(UpgradeRun &upgrade, bool (*ships)(void *context, const char *escaped),
                     void (*dropped)(void *context, const char *path, bool changed), void *context) {
    if (upgrade.earlier < 0) return;
    each_dropped(
        upgrade, [&](const char *escaped) { return ships(context, escaped); },
        [&](const char *path, int dir, const char *, HostFileState state) {
            close(dir);
            if (state == HOST_FILE_MATCHES || state == HOST_FILE_CHANGED)
                dropped(context, path, state == HOST_FILE_CHANGED);
        });
}
