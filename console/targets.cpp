// Files the install writes: entry targets below the install directory, and
// whole small files (continue.cmd) renamed into place.
//
// The install directory is held open as a descriptor and every target is
// created relative to it, exclusively and without following links:
//
//   a name of one part     openat(O_CREAT | O_EXCL | O_NOFOLLOW)
//   a name with directories openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or,
//                           where the kernel lacks openat2, one O_NOFOLLOW
//                           directory open per part
//
// so a new file costs one system call.  When the name exists (a file, a link,
// a FIFO...), it is unlinked and created again once.  O_EXCL never opens what
// is there, so no link is followed and no FIFO or device is opened; O_NONBLOCK
// is a second guard that no open waits.
#include "console/targets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "console/host_paths.h"
#include "console/host_io.h"

namespace {

constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// What is there is opened to be read: never through a link, never waiting (a FIFO).
constexpr int OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t CREATE_MODE = 0644;  // less the umask: a file that is no program

// TargetDir: the install directory as given (installer text) and held open,
// and the file that no target may replace.
struct TargetDir {
    char dir[256];        // the installer path the descriptor belongs to
    bool dir_set;         // dir names the directory to open (else: not set yet)
    int fd;               // the directory, O_PATH; -1 when not open
    bool archive_known;   // archive_dev and archive_ino are set
    dev_t archive_dev;
    ino_t archive_ino;
    bool no_openat2;      // the kernel has no openat2: walk the parts
};
TargetDir g_dirs = {{0}, false, -1, false, 0, 0, false};

void close_dir() {
    if (g_dirs.fd >= 0) close(g_dirs.fd);
    g_dirs.fd = -1;
}

// The install directory's descriptor, opened on first use: the user's own
// path, so links in it are followed as the user typed them.
int install_dir_fd() {
    if (g_dirs.fd >= 0) return g_dirs.fd;
    char host[1024];
    if (!console_host_path(g_dirs.dir, host, sizeof host)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    g_dirs.fd = open(host, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return g_dirs.fd;
}

// Opens the directory that holds the last part of name (relative to dirfd,
// '/' separators) without following any link: dirfd itself for a name of one
// part.  *leaf points at the last part.  A link among the directory parts
// gives ELOOP.
int walk_to_parent(int dirfd, char *name, const char **leaf) {
    char *slash = strrchr(name, '/');
    if (!slash) {
        *leaf = name;
        return dirfd;
    }
    *slash = '\0';
    *leaf = slash + 1;
    int fd = -1;
    if (!g_dirs.no_openat2) {
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        fd = int(syscall(SYS_openat2, dirfd, name, &how, sizeof how));
        if (fd < 0 && errno == ENOSYS) g_dirs.no_openat2 = true;
        if (fd < 0 && errno == EXDEV) errno = ELOOP;
    }
    if (g_dirs.no_openat2) {
        fd = dirfd;
        for (char *part = name; part;) {
            char *next = strchr(part, '/');
            if (next) *next = '\0';
            int sub = openat(fd, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            if (sub < 0 && errno == ENOTDIR && fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                errno = ELOOP;
            if (next) *next = '/';
            int saved = errno;
            if (fd != dirfd) close(fd);
            errno = saved;
            fd = sub;
            if (fd < 0) break;
            part = next ? next + 1 : nullptr;
        }
    }
    *slash = '/';
    return fd;
}

// Creates name below dirfd exclusively; one system call while the kernel has
// openat2 or the name has one part.
int create_new(int dirfd, char *name, mode_t mode) {
    if (!g_dirs.no_openat2 && strchr(name, '/')) {
        struct open_how how = {};
        how.flags = CREATE_FLAGS;
        how.mode = mode;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        int fd = int(syscall(SYS_openat2, dirfd, name, &how, sizeof how));
        if (fd >= 0 || errno != ENOSYS) {
            if (fd < 0 && errno == EXDEV) errno = ELOOP;
            return fd;
        }
        g_dirs.no_openat2 = true;
    }
    const char *leaf;
    int parent = walk_to_parent(dirfd, name, &leaf);
    if (parent < 0) return -1;
    int fd = openat(parent, leaf, CREATE_FLAGS, mode);
    int saved = errno;
    if (parent != dirfd) close(parent);
    errno = saved;
    return fd;
}

// Unlinks what is at name (anything but a directory), unless it is the
// protected file.
bool remove_existing(int dirfd, char *name) {
    const char *leaf;
    int parent = walk_to_parent(dirfd, name, &leaf);
    if (parent < 0) return false;
    struct stat st;
    bool ok = fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (ok && g_dirs.archive_known && st.st_dev == g_dirs.archive_dev && st.st_ino == g_dirs.archive_ino) {
        errno = ETXTBSY;
        ok = false;
    }
    ok = ok && unlinkat(parent, leaf, 0) == 0;
    int saved = errno;
    if (parent != dirfd) close(parent);
    errno = saved;
    return ok;
}

}  // namespace

void targets_forget() {
    close_dir();
    g_dirs.dir_set = false;
    g_dirs.archive_known = false;
}

void console_set_install_dir(const char *dir) {
    if (g_dirs.dir_set && strcmp(dir, g_dirs.dir) == 0) return;
    close_dir();
    snprintf(g_dirs.dir, sizeof g_dirs.dir, "%s", dir);
    g_dirs.dir_set = true;
}

void console_protect_file(int fd) {
    struct stat st;
    g_dirs.archive_known = fd >= 0 && fstat(fd, &st) == 0;
    if (!g_dirs.archive_known) return;
    g_dirs.archive_dev = st.st_dev;
    g_dirs.archive_ino = st.st_ino;
}

// The install directory's descriptor and the host name below it of an
// installer path (in name, room 1024); -1 with errno set.
static int target_name(const char *path, char *name) {
    if (!g_dirs.dir_set) console_set_install_dir("");
    size_t base = strlen(g_dirs.dir);
    if (strncmp(path, g_dirs.dir, base) != 0) {  // not below it: below the current directory
        console_set_install_dir("");
        base = 0;
    }
    if (!console_host_name(path + base, name, 1024)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return install_dir_fd();
}

int console_create_file(const char *path, unsigned mode, bool replace) {
    char name[1024];
    int dirfd = target_name(path, name);
    if (dirfd < 0) return -1;
    int fd = create_new(dirfd, name, mode_t(mode));
    if (fd < 0 && errno == EEXIST && replace && remove_existing(dirfd, name))
        fd = create_new(dirfd, name, mode_t(mode));
    return fd;
}

int console_create_below(int dirfd, const char *name, unsigned mode) {
    char host[1024];
    if (!console_host_name(name, host, sizeof host)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = create_new(dirfd, host, mode_t(mode));
    if (fd < 0 && errno == EEXIST && remove_existing(dirfd, host)) fd = create_new(dirfd, host, mode_t(mode));
    return fd;
}

int console_open_existing(const char *path, struct stat *st) {
    char name[1024];
    int dirfd = target_name(path, name);
    if (dirfd < 0) return -1;
    int fd = g_dirs.no_openat2 ? -1 : console_open_below(dirfd, name, st);
    if (fd < 0 && errno == ENOSYS) g_dirs.no_openat2 = true;
    if (fd < 0 && !g_dirs.no_openat2) return -1;
    if (fd < 0) {
        const char *leaf;
        int parent = walk_to_parent(dirfd, name, &leaf);
        if (parent < 0) return -1;
        fd = console_open_below(parent, leaf, st);  // a name of one part
        int saved = errno;
        if (parent != dirfd) close(parent);
        errno = saved;
        if (fd < 0) return -1;
    }
    if (console_protected(*st)) {
        close(fd);
        errno = ETXTBSY;
        return -1;
    }
    return fd;
}

int console_target_dir(const char *path, char *name, size_t room) {
    char host[1024];
    int dirfd = target_name(path, host);
    if (dirfd < 0) return -1;
    if (strlen(host) >= room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(name, host, strlen(host) + 1);
    return dirfd;
}

int console_open_below(int dirfd, const char *name, struct stat *st) {
    int fd;
    if (strchr(name, '/')) {
        // One system call: no link followed, the last part included.
        struct open_how how = {};
        how.flags = OPEN_FLAGS;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        fd = int(syscall(SYS_openat2, dirfd, name, &how, sizeof how));
        if (fd < 0 && errno == EXDEV) errno = ELOOP;
    } else {
        fd = openat(dirfd, name, OPEN_FLAGS);
    }
    if (fd >= 0 && fstat(fd, st) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool console_protected(const struct stat &st) {
    return g_dirs.archive_known && st.st_dev == g_dirs.archive_dev && st.st_ino == g_dirs.archive_ino;
}

TargetProbe console_probe_target(const char *path, struct stat *st, int *fd, bool *writable) {
    *fd = -1;
    *writable = false;
    char name[1024];
    int dirfd = target_name(path, name);
    if (dirfd < 0) return errno == ENOENT || errno == ENOTDIR ? PROBE_NO_DIR : PROBE_ERROR;
    const char *leaf;
    int parent = walk_to_parent(dirfd, name, &leaf);
    if (parent < 0) return errno == ELOOP ? PROBE_LINK_DIR : errno == ENOENT || errno == ENOTDIR ? PROBE_NO_DIR : PROBE_ERROR;
    TargetProbe probe = PROBE_NONE;
    *writable = faccessat(parent, ".", W_OK | X_OK, AT_EACCESS) == 0;
    if (fstatat(parent, leaf, st, AT_SYMLINK_NOFOLLOW) != 0) {
        probe = errno == ENOENT ? PROBE_NONE : PROBE_ERROR;
    } else if (console_protected(*st)) {
        probe = PROBE_ARCHIVE;
    } else if (S_ISREG(st->st_mode)) {
        *fd = openat(parent, leaf, OPEN_FLAGS);
        // A file that cannot be read is replaced, as one of another kind is.
        probe = *fd >= 0 && fstat(*fd, st) == 0 && S_ISREG(st->st_mode) ? PROBE_FILE : PROBE_OTHER;
        if (probe == PROBE_OTHER && *fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    } else {
        probe = PROBE_OTHER;
    }
    int saved = errno;
    if (parent != dirfd) close(parent);
    errno = saved;
    return probe;
}

bool console_write_file(const char *path, const char *data, size_t len) {
    char host[1024];
    if (!console_host_path(path, host, sizeof host)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The directory is the user's; the new file and its temporary are below it.
    char *slash = strrchr(host, '/');
    const char *leaf = slash ? slash + 1 : host;
    int dirfd = AT_FDCWD;
    if (slash) {
        *slash = '\0';
        dirfd = open(host[0] ? host : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    static HostReplace file;
    int err = host_replace_open(&file, dirfd, leaf, CREATE_MODE & ~mask);
    if (err == 0 && !host_write_all(file.fd, data, len)) {
        err = errno;
        host_replace_abandon(&file);
    } else if (err == 0) {
        err = host_replace_commit(&file);
    }
    bool ok = err == 0;
    int saved = err;
    if (dirfd != AT_FDCWD) close(dirfd);
    errno = saved;
    return ok;
}

bool console_file_holds(const char *path, const char *data, size_t len) {
    char host[1024];
    if (!console_host_path(path, host, sizeof host)) return false;
    int fd = open(host, OPEN_FLAGS);
    if (fd < 0) return false;
    struct stat st;
    mode_t mask = umask(0);
    umask(mask);
    char old[4096];
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == (CREATE_MODE & ~mask) &&
                uint64_t(st.st_size) == len && len <= sizeof old && pread(fd, old, len, 0) == ssize_t(len) &&
                memcmp(old, data, len) == 0;
    close(fd);
    return same;
}
