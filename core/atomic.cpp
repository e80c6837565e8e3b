// Atomic installs: temporary names, the journal, commit and rollback.
#include "core/atomic.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_files.h"
#include "core/install_log.h"
#include "core/log_read.h"

namespace {

constexpr size_t HOST_PATH = ATOMIC_HOST_PATH;

constexpr char JOURNAL_MAGIC[] = "tarvik-journal 1";
// The absolute form of a host path (the current directory put before a
// relative one).  False when it does not fit.
bool absolute(const char *host, char *out, size_t size) {
    if (host[0] == '/') return snprintf(out, size, "%s", host) < int(size);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    return snprintf(out, size, "%s/%s", cwd, host) < int(size);
}

bool journal_line(int fd, const char *kind, const char *path) {
    char line[HOST_PATH * 4 + 16];
    size_t n = size_t(snprintf(line, sizeof line, "%s ", kind));
    n += install_log_escape(path, line + n, sizeof line - n - 1);
    line[n++] = '\n';
    return host_write_all(fd, line, n);
}

// Outcome of replaying a journal.
struct Replay {
    int renamed;   // temporary files put in place (after commit)
    int removed;   // temporary files removed (before commit)
    int dirs;      // directories removed
    int failed;    // renames that failed
    char failure[HOST_PATH * 4 + 128];
};

bool is_temp(const char *path) {
    size_t len = strlen(path), suffix = sizeof ATOMIC_TEMP_SUFFIX - 1;
    return len > suffix && strcmp(path + len - suffix, ATOMIC_TEMP_SUFFIX) == 0;
}

// Finishes (after its commit line) or undoes (before it) what the journal
// records, removes the journal and closes fd.  undo forces undoing.
Replay replay(int fd, const char *journal, bool undo) {
    static LogReader reader;
    static char line[HOST_PATH * 4 + 16];
    Replay result = {};
    bool committed = false;
    log_reader_start(reader, fd);
    while (!undo && log_reader_next(reader, line, sizeof line))
        if (strcmp(line, "commit") == 0) committed = true;
    log_reader_start(reader, fd);
    while (log_reader_next(reader, line, sizeof line)) {
        if (strncmp(line, "tmp ", 4) != 0) continue;
        char *path = line + 4;
        struct stat st;
        if (!install_log_unescape(path) || path[0] != '/' || !is_temp(path) || lstat(path, &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (!committed) {
            if (unlink(path) == 0) result.removed++;
            continue;
        }
        char target[HOST_PATH * 4];
        snprintf(target, sizeof target, "%.*s", int(strlen(path) - (sizeof ATOMIC_TEMP_SUFFIX - 1)), path);
        if (rename(path, target) == 0) {
            result.renamed++;
        } else {
            if (result.failed++ == 0)
                snprintf(result.failure, sizeof result.failure, "cannot put %s in place: %s", target, strerror(errno));
            unlink(path);
        }
    }
    unlink(journal);
    // Directories, deepest first: a pass removes those already empty, and
    // passes go on while they remove any.
    for (bool progress = !committed; progress;) {
        progress = false;
        log_reader_start(reader, fd);
        while (log_reader_next(reader, line, sizeof line)) {
            if (strncmp(line, "dir ", 4) != 0) continue;
            char *path = line + 4;
            if (install_log_unescape(path) && path[0] == '/' && rmdir(path) == 0) {
                result.dirs++;
                progress = true;
            }
        }
    }
    close(fd);
    return result;
}

// Deals with a journal a killed run left at path: false when another run
// holds it.
bool recover_journal(const char *path, Replay *result) {
    *result = Replay{};
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    *result = replay(fd, path, false);
    return true;
}

}  // namespace

void atomic_reset(AtomicRun &atomic) {
    if (atomic.journal >= 0) close(atomic.journal);
    atomic.on = false;
    atomic.journal = -1;
    atomic.checked_set = false;
    atomic.early_count = 0;
}

void atomic_begin(AtomicRun &atomic) {
    atomic.on = true;
}

void atomic_dir_created(AtomicRun &atomic, const char *host) {
    if (!atomic.on) return;
    char path[ATOMIC_HOST_PATH];
    if (!absolute(host, path, sizeof path)) return;
    if (atomic.journal >= 0) {
        if (!journal_line(atomic.journal, "dir", path))
            console_fail("cannot write %s: %s", atomic.journal_path, strerror(errno));
        return;
    }
    if (atomic.early_count < ATOMIC_EARLY_DIRS) memcpy(atomic.early[atomic.early_count++], path, sizeof path);
}

void atomic_before_target(AtomicRun &atomic, const char *dir) {
    if (atomic.checked_set && strcmp(dir, atomic.checked) == 0) return;
    snprintf(atomic.checked, sizeof atomic.checked, "%s", dir);
    atomic.checked_set = true;
    char host[HOST_PATH], path[HOST_PATH];
    if (!console_host_path(dir, host, sizeof host) || !absolute(host, path, sizeof path)) return;
    size_t n = strlen(path);
    if (n + sizeof ATOMIC_JOURNAL_NAME + 1 > sizeof path) return;
    snprintf(path + n, sizeof path - n, "/%s", ATOMIC_JOURNAL_NAME);
    if (atomic.journal >= 0 && strcmp(path, atomic.journal_path) == 0) return;
    Replay left;
    if (!recover_journal(path, &left)) console_fail("another install is running in %.*s", int(n), path);
    if (!atomic.on || atomic.journal >= 0) return;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) console_fail("cannot create %s: %s", path, strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        console_fail("another install is running in %.*s", int(n), path);
    }
    atomic.journal = fd;
    memcpy(atomic.journal_path, path, sizeof path);
    bool ok = host_write_all(fd, JOURNAL_MAGIC, strlen(JOURNAL_MAGIC)) && host_write_all(fd, "\n", 1);
    for (int i = 0; ok && i < atomic.early_count; i++) ok = journal_line(fd, "dir", atomic.early[i]);
    atomic.early_count = 0;
    if (!ok) console_fail("cannot write %s: %s", path, strerror(errno));
}

bool atomic_temp(AtomicRun &atomic, const char *path, char *temp, size_t size) {
    if (snprintf(temp, size, "%s%s", path, ATOMIC_TEMP_SUFFIX) >= int(size)) {
        errno = ENAMETOOLONG;
        return false;
    }
    char host[HOST_PATH], full[HOST_PATH];
    if (!console_host_path(temp, host, sizeof host) || !absolute(host, full, sizeof full)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return atomic.journal >= 0 && journal_line(atomic.journal, "tmp", full);
}

void atomic_commit(AtomicRun &atomic) {
    if (!atomic.on) return;
    atomic.early_count = 0;  // made and kept
    int fd = atomic.journal;
    if (fd < 0) return;
    atomic.journal = -1;
    if (!host_write_all(fd, "commit\n", 7) || fdatasync(fd) != 0) {
        int err = errno;
        replay(fd, atomic.journal_path, true);
        console_fail("cannot write %s: %s", atomic.journal_path, strerror(err));
    }
    Replay done = replay(fd, atomic.journal_path, false);
    if (done.failed) console_fail("%s", done.failure);
}

void atomic_abort(AtomicRun &atomic) {
    if (atomic.journal >= 0) {
        int fd = atomic.journal;
        atomic.journal = -1;
        replay(fd, atomic.journal_path, true);
    }
    for (int i = atomic.early_count - 1; i >= 0; i--) rmdir(atomic.early[i]);
    atomic.early_count = 0;
}

int atomic_recover(const char *dir) {
    char path[HOST_PATH];
    if (snprintf(path, sizeof path, "%s/%s", dir, ATOMIC_JOURNAL_NAME) >= int(sizeof path)) {
        fprintf(stderr, "tarvik-install: %s: the path is too long\n", dir);
        return 1;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        printf("%s: nothing to recover\n", dir);
        return 0;
    }
    Replay done;
    if (!recover_journal(path, &done)) {
        fprintf(stderr, "tarvik-install: another install is running in %s\n", dir);
        return 1;
    }
    if (done.renamed || done.failed)
        printf("%s: finished an interrupted install: %d files put in place\n", dir, done.renamed);
    else
        printf("%s: undid an interrupted install: %d temporary files and %d directories removed\n", dir, done.removed,
               done.dirs);
    if (done.failed) fprintf(stderr, "tarvik-install: %s\n", done.failure);
    return done.failed ? 1 : 0;
}
