// Upgrades from an earlier install's log.
#include "core/upgrade.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_files.h"
#include "core/install_log.h"

namespace {

void report(const char *what, const char *path, const char *why) {
    if (console_has_terminal()) return;  // the screen shows the counts
    char shown[PATH_MAX * 4];
    install_log_escape(path, shown, sizeof shown);
    console_print("%s %s%s%s\n", what, shown, why ? ": " : "", why ? why : "");
}

// Removes the directories above a removed file that the earlier log lists
// (made by the product, still the same directory) and that are empty now,
// deepest first.
void remove_emptied(UpgradeRun &upgrade, char *path) {
    for (char *slash = strrchr(path, '/'); slash && slash != path; slash = strrchr(path, '/')) {
        *slash = '\0';
        if (!log_read_find(upgrade.files, LOG_DIR, path, upgrade.line)) return;
        const char *name;
        int dir = host_dirs_parent(upgrade.dirs, path, &name);
        if (dir < 0) return;
        struct stat st;
        bool same = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                    (!upgrade.line.has_id ||
                     (uint64_t(st.st_dev) == upgrade.line.dev && uint64_t(st.st_ino) == upgrade.line.ino));
        if (!same || !host_remove(dir, name, true)) return;
        host_dirs_forget(upgrade.dirs, path);
        report("removed", path, nullptr);
    }
}

}  // namespace

void upgrade_reset(UpgradeRun &upgrade) {
    if (upgrade.earlier >= 0) close(upgrade.earlier);
    upgrade.earlier = -1;
    host_dirs_close(upgrade.dirs);
}

bool upgrade_begin(UpgradeRun &upgrade, const char *log_path) {
    int fd = open(log_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);  // a FIFO never waits
    if (fd < 0) return false;
    // Anything but an install log at the name is replaced by the new log.
    constexpr size_t prefix = sizeof INSTALL_LOG_MAGIC - 2;  // "tarvik-install log "
    char first[prefix] = {};
    if (pread(fd, first, prefix, 0) != ssize_t(prefix) || memcmp(first, INSTALL_LOG_MAGIC, prefix) != 0) {
        close(fd);
        return false;
    }
    // The earlier log names files for removal: only a log nobody else could
    // have written, and that reads whole as an install log, is acted on.
    char why[PATH_MAX + 160];
    if (!install_log_trusted(fd, why, sizeof why)) {
        close(fd);
        console_fail("install log %s: %s", log_path, why);
    }
    if (!log_read_check(upgrade.files, fd, log_path, why, sizeof why)) {
        close(fd);
        console_fail("%s", why);
    }
    upgrade.walk = upgrade.files;
    upgrade.earlier = fd;
    return true;
}

bool upgrade_edited(UpgradeRun &upgrade, const char *path) {
    if (upgrade.earlier < 0) return false;
    char host[PATH_MAX], logged[PATH_MAX];
    if (!console_host_path(path, host, sizeof host)) return false;
    install_log_canonical(host, logged, sizeof logged);
    LogLine &line = upgrade.line;
    if (!log_read_find(upgrade.files, LOG_FILE, logged, line)) return false;
    const char *name;
    int dir = host_dirs_parent(upgrade.dirs, logged, &name);
    // Nothing there (or a link on the way, which the install refuses): no
    // edit to keep.  A file that cannot be looked at may hold one: the run
    // ends (an upgrade puts nothing in place then) rather than replace it.
    HostFileState state = dir < 0 ? (errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? HOST_FILE_GONE
                                                                                           : HOST_FILE_ERROR)
                                  : host_check_file(dir, name, line.size, line.digest);
    if (state == HOST_FILE_ERROR) {
        int err = errno;
        char shown[PATH_MAX * 4];
        install_log_escape(logged, shown, sizeof shown);
        console_fail("cannot tell whether %s changed since the earlier install (%s): nothing is replaced", shown,
                     strerror(err));
    }
    if (state != HOST_FILE_CHANGED) return false;
    char escaped[PATH_MAX * 4];
    install_log_escape(logged, escaped, sizeof escaped);
    char why[PATH_MAX * 4 + 128];
    snprintf(why, sizeof why, "changed since the earlier install; the new version is %s%s", escaped, UPGRADE_NEW_SUFFIX);
    report("kept", logged, why);
    return true;
}

namespace {

// Each file the earlier install wrote that this one does not (shipped says
// which it does, by the path escaped as the log writes it), with its state on
// disk and its directory open (the table's: not closed by act): act does what
// is to be done with it.
template <typename Shipped, typename Act>
void each_dropped(UpgradeRun &upgrade, Shipped shipped, Act act) {
    static LogLine line;
    static char escaped[PATH_MAX * 4];
    log_read_rewind(upgrade.walk);
    while (log_read_forward(upgrade.walk, line)) {
        if (line.kind != LOG_FILE) continue;
        install_log_escape(line.path, escaped, sizeof escaped);
        if (shipped(escaped, line.path)) continue;  // this install's too
        const char *name;
        int dir = host_dirs_parent(upgrade.dirs, line.path, &name);
        if (dir < 0) continue;
        act(line.path, dir, name, host_check_file(dir, name, line.size, line.digest));
    }
}

}  // namespace

uint32_t upgrade_finish(UpgradeRun &upgrade, const char *fresh_log) {
    if (upgrade.earlier < 0) return 0;
    int fresh = open(fresh_log, O_RDONLY | O_CLOEXEC);
    if (fresh < 0) return 0;
    char why[PATH_MAX + 160];
    if (!log_read_check(upgrade.fresh, fresh, fresh_log, why, sizeof why)) {
        close(fresh);
        console_fail("%s", why);
    }
    uint32_t kept = 0;
    static LogLine found;
    each_dropped(
        upgrade, [&](const char *, const char *path) { return log_read_find(upgrade.fresh, LOG_FILE, path, found); },
        [&](char *path, int dir, const char *name, HostFileState state) {
            if (state == HOST_FILE_MATCHES && host_remove(dir, name, false)) {
                report("removed", path, nullptr);
                remove_emptied(upgrade, path);
                return;
            }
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
        upgrade, [&](const char *escaped, const char *) { return ships(context, escaped); },
        [&](const char *path, int, const char *, HostFileState state) {
            if (state == HOST_FILE_MATCHES || state == HOST_FILE_CHANGED)
                dropped(context, path, state == HOST_FILE_CHANGED);
        });
}
