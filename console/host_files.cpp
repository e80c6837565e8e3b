// Host files named on the command line.
#include "console/host_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t as a plain record
#include <xxhash.h>

long host_read_file(const char *path, char *buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = 0;
    for (;;) {
        if (len + 1 >= size) {
            char probe;
            ssize_t more = read(fd, &probe, 1);
            close(fd);
            if (more > 0) return -2;
            break;
        }
        ssize_t got = read(fd, buf + len, size - 1 - len);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        if (got == 0) {
            close(fd);
            break;
        }
        len += size_t(got);
    }
    buf[len] = '\0';
    return long(len);
}

bool host_write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t put = write(fd, data, len);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        len -= size_t(put);
    }
    return true;
}

bool host_write_private(const char *path, const char *data, size_t len) {
    char temp[PATH_MAX];
    if (snprintf(temp, sizeof temp, "%s.XXXXXX", path) >= int(sizeof temp)) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = mkstemp(temp);  // mode 0600
    if (fd < 0) return false;
    bool ok = host_write_all(fd, data, len) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp, path) == 0) return true;
    if (ok) err = errno;
    unlink(temp);
    errno = err;
    return false;
}

int host_create_log(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

bool host_canonical(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    char dir[PATH_MAX];
    const char *last = path;
    if (!slash) {
        snprintf(dir, sizeof dir, ".");
    } else {
        size_t n = slash == path ? 1 : size_t(slash - path);
        if (n >= sizeof dir) return false;
        memcpy(dir, path, n);
        dir[n] = '\0';
        last = slash + 1;
    }
    char real[PATH_MAX];
    if (!realpath(dir, real)) return false;
    bool root = strcmp(real, "/") == 0;
    int n = *last ? snprintf(out, size, "%s%s%s", real, root ? "" : "/", last) : snprintf(out, size, "%s", real);
    return n >= 0 && size_t(n) < size;
}

int host_open_parent(const char *path, const char **last) {
    if (path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char *p = path;
    for (;;) {
        while (*p == '/') p++;
        const char *slash = strchr(p, '/');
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
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(dir);
        if (next < 0) {
            errno = err;
            return -1;
        }
        dir = next;
        p = slash;
    }
    *last = p;
    return dir;
}

HostFileState host_check_file(int dir, const char *name, uint64_t size, const unsigned char *digest) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? HOST_FILE_GONE : HOST_FILE_ERROR;
    if (S_ISLNK(st.st_mode)) return HOST_FILE_LINK;
    if (!S_ISREG(st.st_mode)) return HOST_FILE_OTHER;
    if (uint64_t(st.st_size) != size) return HOST_FILE_CHANGED;
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? HOST_FILE_LINK : HOST_FILE_ERROR;
    static XXH3_state_t state;
    XXH3_128bits_reset(&state);
    static unsigned char buf[64 * 1024];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return HOST_FILE_ERROR;
        }
        if (got == 0) break;
        XXH3_128bits_update(&state, buf, size_t(got));
    }
    close(fd);
    XXH128_canonical_t now;
    XXH128_canonicalFromHash(&now, XXH3_128bits_digest(&state));
    return memcmp(now.digest, digest, sizeof now.digest) == 0 ? HOST_FILE_MATCHES : HOST_FILE_CHANGED;
}

bool host_remove(int dir, const char *name, bool directory) {
    return unlinkat(dir, name, directory ? AT_REMOVEDIR : 0) == 0;
}
