// Host files named on the command line.
#include "console/host_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

// host_replace_file returns an error number, 0 on success; it is copied into errno so callers get
// a bool and errno.
bool host_write_private(const char *path, const char *data, size_t len) {
    int err = host_replace_file(path, data, len, 0600);
    errno = err;
    return err == 0;
}

bool host_canonical(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    char dir[PATH_MAX];
    const char *last = path;
    if (!slash) {
        snprintf(dir, sizeof dir, ".");
    } else {
        // A slash at index 0 makes the directory "/" (n 1): "/x" splits into "/" and "x", "a/b/c"
        // into "a/b" and "c". Without a slash the directory is ".".
        size_t n = slash == path ? 1 : size_t(slash - path);
        if (n >= sizeof dir) return false;
        memcpy(dir, path, n);
        dir[n] = '\0';
        last = slash + 1;
    }
    char real[PATH_MAX];
    // Only the directory part must exist; the last component is appended unresolved, so a file not
    // yet made still has a canonical name.
    if (!realpath(dir, real)) return false;
    bool root = strcmp(real, "/") == 0;
    // Keeps "/x" from becoming "//x", and a path ending in '/' (empty last) gives just the
    // resolved directory.
    int n = *last ? snprintf(out, size, "%s%s%s", real, root ? "" : "/", last) : snprintf(out, size, "%s", real);
    return n >= 0 && size_t(n) < size;
}

bool host_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    // stat follows links, so two names of one file match; when either is missing, the link-free
    // paths are compared instead.
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    char ca[PATH_MAX], cb[PATH_MAX];
    return host_canonical(a, ca, sizeof ca) && host_canonical(b, cb, sizeof cb) && strcmp(ca, cb) == 0;
}

uint32_t host_path_hash(const char *path, size_t n) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // FNV-1a offset basis and prime, over the first n bytes only, so a directory prefix of a
    // longer path can be hashed in place.
    for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<unsigned char>(path[i])) * 16777619u;
    return hash;
}

namespace {

// Opens the directory that holds the absolute path's last component, walking
// from "/" one component at a time without following symbolic links.
// Returns its descriptor and points *last at the last component, or -1 with
// errno set (ELOOP or ENOTDIR when a component is a link or no directory).
int open_parent_walking(const char *path, const char **last) {
    if (path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char *p = path;
    for (;;) {
        while (*p == '/') p++;
        const char *slash = strchr(p, '/');
        // No further slash: what is left is the last component, empty when the path ends in '/'.
        if (!slash) break;
        char part[NAME_MAX + 1];
        size_t n = size_t(slash - p);
        if (n > NAME_MAX) {
            close(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(part, p, n);
        part[n] = '\0';
        // With O_NOFOLLOW and O_DIRECTORY a link fails with ELOOP and a non-directory with
        // ENOTDIR; errno is saved because close may change it.
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(dir);
        if (next < 0) {
            errno = err;
            return -1;
        }
        // Each parent is closed once its child is open, so the walk holds one descriptor at a
        // time.
        dir = next;
        p = slash;
    }
    *last = p;
    return dir;
}

}  // namespace

int host_open_dir(const char *path) {
    // Set after the first ENOSYS, so later calls go straight to the walk.
    static bool no_openat2;  // the kernel lacks it: walk the parts
    if (path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (!no_openat2) {
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        // RESOLVE_NO_SYMLINKS refuses a link in any part of the path with ELOOP; the O_PATH
        // descriptor serves as the base of the *at calls.
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd = int(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
        // Any failure other than ENOSYS is the answer and is returned as it is.
        if (fd >= 0 || errno != ENOSYS) return fd;
        no_openat2 = true;
    }
    // With a closing '/', the walk opens the last part too.
    char dir[PATH_MAX];
    // "/usr/lib" becomes "/usr/lib/", so the walk opens "usr" and then "lib" and leaves an empty
    // last component.
    int n = snprintf(dir, sizeof dir, "%s/", path);
    if (n < 0 || size_t(n) >= sizeof dir) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char *last;
    return open_parent_walking(dir, &last);
}

int host_dirs_open(HostDirs &dirs, const char *path, size_t n) {
    uint32_t hash = host_path_hash(path, n);
    for (int i = 0; i < dirs.used; i++) {
        const HostDir &dir = dirs.dir[i];
        // The hash is compared first, then length and bytes; forgotten entries have length
        // UINT32_MAX and never match.
        if (dir.hash == hash && dir.len == n && memcmp(dir.path, path, n) == 0) return dir.fd;
    }
    char name[PATH_MAX];
    if (n + 1 >= sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(name, path, n);
    name[n] = '\0';
    // A zero length is the root: "/x" has the parent path[0..0).
    if (n == 0) memcpy(name, "/", 2);
    int fd = host_open_dir(name);
    if (fd < 0) return -1;
    // A path too long for a slot is not kept in the table: it takes the spare, whose previous
    // descriptor is closed, so a caller holds such a descriptor only until the next long path.
    if (n >= sizeof dirs.dir[0].path) {
        if (dirs.spare >= 0) close(dirs.spare);
        dirs.spare = fd;
        return fd;
    }
    // next is the oldest slot once all 64 are used: the 65th directory replaces slot 0 and closes
    // its descriptor, so a descriptor handed out earlier stays valid only until its slot comes
    // round again.
    HostDir &dir = dirs.dir[dirs.next];
    if (dirs.used < HOST_DIRS_OPEN) dirs.used++;
    else if (dir.fd >= 0) close(dir.fd);
    dirs.next = (dirs.next + 1) % HOST_DIRS_OPEN;
    dir.fd = fd;
    dir.hash = hash;
    dir.len = uint32_t(n);
    // Stored without a NUL; len marks its end.
    memcpy(dir.path, path, n);
    return fd;
}

int host_dirs_parent(HostDirs &dirs, const char *path, const char **last) {
    const char *slash = strrchr(path, '/');
    if (!slash) {
        errno = EINVAL;
        return -1;
    }
    *last = slash + 1;
    // "/a/b/c" opens "/a/b" and points *last at "c".
    return host_dirs_open(dirs, path, size_t(slash - path));
}

void host_dirs_forget(HostDirs &dirs, const char *path) {
    size_t n = strlen(path);
    for (int i = 0; i < dirs.used; i++) {
        HostDir &dir = dirs.dir[i];
        // The whole stored path must equal path; every entry that matches and is still open is
        // closed.
        if (dir.len != n || memcmp(dir.path, path, n) != 0 || dir.fd < 0) continue;
        close(dir.fd);
        dir.fd = -1;  // never matched again: no path opens as -1
        dir.len = UINT32_MAX;
    }
}

void host_dirs_close(HostDirs &dirs) {
    for (int i = 0; i < dirs.used; i++)
        if (dirs.dir[i].fd >= 0) close(dirs.dir[i].fd);
    if (dirs.spare >= 0) close(dirs.spare);
    // Empty again: the next open starts filling at slot 0.
    dirs.used = dirs.next = 0;
    dirs.spare = -1;
}

HostFileState host_check_file(int dir, const char *name, uint64_t size, const unsigned char *digest,
                              HostHashProgress progress) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? HOST_FILE_GONE : HOST_FILE_ERROR;
    if (S_ISLNK(st.st_mode)) return HOST_FILE_LINK;
    if (!S_ISREG(st.st_mode)) return HOST_FILE_OTHER;
    // A size that differs settles it without reading the file.
    if (uint64_t(st.st_size) != size) return HOST_FILE_CHANGED;
    // The name may change between fstatat and this open: O_NOFOLLOW reports a link put there as
    // ELOOP, and O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? HOST_FILE_LINK : HOST_FILE_ERROR;
    unsigned char now[16];
    HostHashResult hashed = host_hash_file(fd, 0, size, now, progress);
    char more;
    // A byte past the expected size means the file grew after fstatat, so the bytes hashed are not
    // the whole file and it counts as changed.
    bool grew = hashed == HOST_HASH_OK && pread(fd, &more, 1, off_t(size)) > 0;
    int err = errno;
    close(fd);
    // Only a read failure is an error; any other unfinished hash counts as changed.
    if (hashed == HOST_HASH_READ_FAILED) {
        errno = err;
        return HOST_FILE_ERROR;
    }
    return hashed == HOST_HASH_OK && !grew && memcmp(now, digest, sizeof now) == 0 ? HOST_FILE_MATCHES
                                                                                  : HOST_FILE_CHANGED;
}

bool host_remove(int dir, const char *name, bool directory) {
    // AT_REMOVEDIR removes a directory, which must be empty; without it a file is unlinked.
    return unlinkat(dir, name, directory ? AT_REMOVEDIR : 0) == 0;
}
