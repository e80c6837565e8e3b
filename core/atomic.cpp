// Atomic installs: temporary names, the journal, commit and rollback.
#include "core/atomic.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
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
    int staged;    // staged directories put in place (after commit)
    int removed;   // temporary files removed (before commit)
    int dirs;      // directories removed
    int failed;    // renames that failed
    char failure[HOST_PATH * 4 + 128];
};

bool is_temp(const char *path) {
    size_t len = strlen(path), suffix = sizeof ATOMIC_TEMP_SUFFIX - 1;
    return len > suffix && strcmp(path + len - suffix, ATOMIC_TEMP_SUFFIX) == 0;
}

// PATH.tarvik-tmp of a staged directory's PATH.  False when it does not fit.
bool staged_name(const char *path, char *out, size_t size) {
    return snprintf(out, size, "%s%s", path, ATOMIC_TEMP_SUFFIX) < int(size);
}

// Removes a staged directory that was not put in place: the regular files
// in it, then it.  Never follows a link; anything else in it stays, and so
// does the directory then.
void remove_staged(const char *staged) {
    int fd = open(staged, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    // Files leave as they are met; passes go on while any is removed.
    for (bool removed = true; removed;) {
        removed = false;
        rewinddir(dir);
        while (const dirent *e = readdir(dir)) {
            struct stat st;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                unlinkat(fd, e->d_name, 0) == 0)
                removed = true;
        }
    }
    closedir(dir);
    rmdir(staged);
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
        if (strncmp(line, "stage ", 6) == 0) {
            char *path = line + 6;
            char staged[HOST_PATH * 4 + 16];
            struct stat st;
            if (!install_log_unescape(path) || path[0] != '/' || !staged_name(path, staged, sizeof staged) ||
                lstat(staged, &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (!committed) {
                remove_staged(staged);
                result.dirs++;
            } else if (renameat2(AT_FDCWD, staged, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
                result.staged++;
            } else {
                if (result.failed++ == 0)
                    snprintf(result.failure, sizeof result.failure, "cannot put %s in place: %s", path,
                             strerror(errno));
                remove_staged(staged);
            }
            continue;
        }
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

// Closes the staged directories' descriptors and forgets them.
static void forget_staged(AtomicRun &atomic) {
    for (int i = 0; i < atomic.staged_count; i++)
        if (atomic.staged[i].fd >= 0) close(atomic.staged[i].fd);
    atomic.staged_count = 0;
    atomic.staged_last = 0;
    atomic.staged_open = 0;
    atomic.staged_close = 0;
}

void atomic_reset(AtomicRun &atomic) {
    forget_staged(atomic);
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

namespace {

// Keeps the staged directories held open under ATOMIC_STAGED_OPEN: closes
// one other than the last a file went to.
void make_room(AtomicRun &atomic) {
    if (atomic.staged_open < ATOMIC_STAGED_OPEN) return;
    for (int k = 0; k < atomic.staged_count; k++) {
        int i = (atomic.staged_close + k) % atomic.staged_count;
        AtomicStage &stage = atomic.staged[i];
        if (stage.fd < 0 || i == atomic.staged_last) continue;
        close(stage.fd);
        stage.fd = -1;
        atomic.staged_open--;
        atomic.staged_close = (i + 1) % atomic.staged_count;
        return;
    }
}

// The descriptor of a staged directory, opened again when it was closed;
// ends the run when it cannot be, or when what is at its name now is not
// the directory the run made.
int stage_fd(AtomicRun &atomic, AtomicStage &stage) {
    if (stage.fd >= 0) return stage.fd;
    char host[HOST_PATH], full[HOST_PATH], staged[HOST_PATH + sizeof ATOMIC_TEMP_SUFFIX];
    if (!console_host_path(stage.path, host, sizeof host) || !absolute(host, full, sizeof full) ||
        !staged_name(full, staged, sizeof staged))
        console_fail("%s: the path is too long", stage.path);
    make_room(atomic);
    int fd = open(staged, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) console_fail("cannot open %s: %s", staged, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != stage.dev || st.st_ino != stage.ino) {
        close(fd);
        console_fail("%s: no longer the directory this install made", staged);
    }
    stage.fd = fd;
    atomic.staged_open++;
    return fd;
}

// The staged directory whose installer path is dir[0..len), or -1.  Files
// mostly follow the last one's, so the search starts there.
int find_staged(const AtomicRun &atomic, const char *dir, size_t len) {
    int n = atomic.staged_count;
    for (int k = 0; k < n; k++) {
        int i = (atomic.staged_last + k) % n;
        const AtomicStage &stage = atomic.staged[i];
        if (stage.len == len && memcmp(stage.path, dir, len) == 0) return i;
    }
    return -1;
}

}  // namespace

AtomicStaged atomic_stage_dir(AtomicRun &atomic, const char *dir, char *host, size_t size) {
    size_t len = strlen(dir);
    if (find_staged(atomic, dir, len) >= 0) return STAGE_KNOWN;
    if (!atomic.on || atomic.journal < 0 || atomic.staged_count == ATOMIC_STAGED || len >= sizeof atomic.staged[0].path)
        return STAGE_NONE;
    char full[HOST_PATH], staged[HOST_PATH + sizeof ATOMIC_TEMP_SUFFIX];
    struct stat st;
    if (!console_host_path(dir, host, size) || !absolute(host, full, sizeof full) ||
        !staged_name(full, staged, sizeof staged) || lstat(full, &st) == 0 || errno != ENOENT)
        return STAGE_NONE;
    // Named in the journal before it exists.
    if (!journal_line(atomic.journal, "stage", full))
        console_fail("cannot write %s: %s", atomic.journal_path, strerror(errno));
    if (mkdir(staged, 0777) != 0) return STAGE_NONE;
    make_room(atomic);
    int fd = open(staged, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        rmdir(staged);
        return STAGE_NONE;
    }
    AtomicStage &stage = atomic.staged[atomic.staged_count];
    memcpy(stage.path, dir, len + 1);
    stage.len = unsigned(len);
    stage.fd = fd;
    stage.dev = st.st_dev;
    stage.ino = st.st_ino;
    atomic.staged_last = atomic.staged_count++;
    atomic.staged_open++;
    return STAGE_MADE;
}

namespace {

// Turns staged directory i into an ordinary one: each file in it gets its
// temporary name (named in the journal first), then the directory takes
// its own (named as a directory the run made).  Ends the run when a step
// fails.
void unstage(AtomicRun &atomic, int i) {
    AtomicStage &stage = atomic.staged[i];
    char host[HOST_PATH], full[HOST_PATH], staged[HOST_PATH + sizeof ATOMIC_TEMP_SUFFIX];
    if (!console_host_path(stage.path, host, sizeof host) || !absolute(host, full, sizeof full) ||
        !staged_name(full, staged, sizeof staged))
        console_fail("%s: the path is too long", stage.path);
    int fd = openat(stage_fd(atomic, stage), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) console_fail("cannot read %s: %s", staged, strerror(errno));
    // No file in a staged directory has a name ending in the suffix until
    // here (atomic_staged sees to it), so those met are done.
    for (bool renamed = true; renamed;) {
        renamed = false;
        rewinddir(dir);
        while (const dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || is_temp(e->d_name)) continue;
            char temp[NAME_MAX + sizeof ATOMIC_TEMP_SUFFIX], named[HOST_PATH * 2];
            snprintf(temp, sizeof temp, "%s%s", e->d_name, ATOMIC_TEMP_SUFFIX);
            if (snprintf(named, sizeof named, "%s/%s", full, temp) >= int(sizeof named) ||
                !journal_line(atomic.journal, "tmp", named) || renameat(fd, e->d_name, fd, temp) != 0)
                console_fail("cannot rename %s/%s: %s", staged, e->d_name, strerror(errno));
            renamed = true;
        }
    }
    closedir(dir);
    if (!journal_line(atomic.journal, "dir", full) || renameat2(AT_FDCWD, staged, AT_FDCWD, full, RENAME_NOREPLACE) != 0)
        console_fail("cannot rename %s to %s: %s", staged, full, strerror(errno));
    close(stage.fd);
    atomic.staged_open--;
    stage = atomic.staged[--atomic.staged_count];
    atomic.staged_last = 0;
    atomic.staged_close = 0;
}

}  // namespace

int atomic_staged(AtomicRun &atomic, const char *path, const char **rest) {
    int n = atomic.staged_count;
    for (int k = 0; k < n; k++) {
        int i = (atomic.staged_last + k) % n;
        const AtomicStage &stage = atomic.staged[i];
        if (strncmp(path, stage.path, stage.len) != 0 || (path[stage.len] != '\\' && path[stage.len] != '/')) continue;
        if (is_temp(path)) {
            unstage(atomic, i);
            return -1;
        }
        atomic.staged_last = i;
        *rest = path + stage.len + 1;
        return stage_fd(atomic, atomic.staged[i]);
    }
    return -1;
}

void atomic_unstage(AtomicRun &atomic) {
    while (atomic.staged_count > 0) unstage(atomic, atomic.staged_count - 1);
}

void atomic_commit(AtomicRun &atomic) {
    if (!atomic.on) return;
    atomic.early_count = 0;  // made and kept
    forget_staged(atomic);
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
    forget_staged(atomic);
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
    if (done.renamed || done.staged || done.failed)
        printf("%s: finished an interrupted install: %d files and %d directories put in place\n", dir, done.renamed,
               done.staged);
    else
        printf("%s: undid an interrupted install: %d temporary files and %d directories removed\n", dir, done.removed,
               done.dirs);
    if (done.failed) fprintf(stderr, "tarvik-install: %s\n", done.failure);
    return done.failed ? 1 : 0;
}
