// Host files named on the command line.
#include "console/host_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
