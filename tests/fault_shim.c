/* Fault-injection shim, loaded with LD_PRELOAD into the installer: a disk
 * that fills up.
 *
 *   TARVIK_FAULT_DIR    files opened for writing below this directory (the
 *                       path as given to fopen) go through the shim
 *   TARVIK_FAULT_BYTES  bytes that fit, over all those files together; a
 *                       write beyond them stores what still fits and fails
 *                       with ENOSPC (unset: no limit)
 *   TARVIK_FAULT_CLOSE  "1": closing such a file fails with ENOSPC after the
 *                       file is closed (a deferred write error)
 *
 * The C library's streams write through internal calls that a preloaded
 * write() never sees, so the shim hands out streams of its own
 * (fopencookie) whose every write, buffered or not, reaches the limit check;
 * putc, fwrite, fflush and fclose behave as on a real full disk.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long long g_left = -1; /* bytes that still fit; -1: no limit */
static int g_loaded = 0;

static void load_limit(void) {
    if (g_loaded) return;
    g_loaded = 1;
    const char *bytes = getenv("TARVIK_FAULT_BYTES");
    if (bytes && *bytes) g_left = atoll(bytes);
}

static int under_fault_dir(const char *path) {
    const char *dir = getenv("TARVIK_FAULT_DIR");
    if (!dir || !*dir || !path) return 0;
    size_t n = strlen(dir);
    return strncmp(path, dir, n) == 0 && path[n] == '/';
}

static ssize_t shim_write(void *cookie, const char *buf, size_t size) {
    int fd = (int)(long)cookie;
    size_t allowed = size;
    if (g_left >= 0 && (long long)allowed > g_left) allowed = (size_t)g_left;
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = write(fd, buf + done, allowed - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += (size_t)n;
    }
    if (g_left >= 0) g_left -= (long long)done;
    if (done < size && done == allowed) errno = ENOSPC;
    return (ssize_t)done;
}

static int shim_close(void *cookie) {
    int fd = (int)(long)cookie;
    int result = close(fd);
    const char *fail = getenv("TARVIK_FAULT_CLOSE");
    if (result == 0 && fail && strcmp(fail, "1") == 0) {
        errno = ENOSPC;
        return -1;
    }
    return result;
}

static FILE *shim_open(const char *path, const char *mode) {
    load_limit();
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return NULL;
    cookie_io_functions_t io = {NULL, shim_write, NULL, shim_close};
    FILE *file = fopencookie((void *)(long)fd, mode, io);
    if (!file) close(fd);
    return file;
}

typedef FILE *(*fopen_fn)(const char *, const char *);

static FILE *next_fopen(const char *symbol, const char *path, const char *mode) {
    fopen_fn real = (fopen_fn)dlsym(RTLD_NEXT, symbol);
    return real(path, mode);
}

FILE *fopen(const char *path, const char *mode) {
    if (mode && mode[0] == 'w' && under_fault_dir(path)) return shim_open(path, mode);
    return next_fopen("fopen", path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    if (mode && mode[0] == 'w' && under_fault_dir(path)) return shim_open(path, mode);
    return next_fopen("fopen64", path, mode);
}
