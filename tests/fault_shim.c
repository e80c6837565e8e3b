/* Fault-injection shim, loaded with LD_PRELOAD into the installer: a disk
 * that fills up.
 *
 *   TARVIK_FAULT_DIR    files created for writing below this directory (the
 *                       path as given to open) go through the shim
 *   TARVIK_FAULT_BYTES  bytes that fit, over all those files together; a
 *                       write beyond them stores what still fits and fails
 *                       with ENOSPC (unset: no limit)
 *   TARVIK_FAULT_CLOSE  "1": closing such a file fails with ENOSPC after the
 *                       file is closed (a deferred write error)
 *   TARVIK_FAULT_NO_OPENAT2  "1": the openat2 system call fails with ENOSYS,
 *                       as on a kernel that lacks it
 *   TARVIK_FAULT_SHORT  a write stores at most this many bytes (a short write)
 *   TARVIK_FAULT_EINTR  "1": every other write fails with EINTR, storing nothing
 *   TARVIK_FAULT_ZERO   "1": a write stores nothing and returns 0
 *   TARVIK_FAULT_UNREADABLE  a file name: opening a file of that name below
 *                       the fault dir for reading (open/openat) fails with EIO
 *
 * The shim marks the descriptors that open/openat/openat2 hand out for such
 * files (a name relative to a directory descriptor is resolved through /proc);
 * write(), copy_file_range() into and close() of a marked descriptor see the
 * limit.  The C library's
 * streams write through internal calls that a preloaded write() never sees,
 * so fopen and fdopen on such files give streams of the shim's own
 * (fopencookie) whose every write, buffered or not, reaches the same check.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 4096
static unsigned char g_marked[MAX_FDS]; /* descriptors of files below the fault dir */
static long long g_left = -1;           /* bytes that still fit; -1: no limit */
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

static int marked(int fd) { return fd >= 0 && fd < MAX_FDS && g_marked[fd]; }

/* The path a name relative to dir stands for ("" when it cannot be told). */
static void resolve_at(int dir, const char *path, char *out, size_t size) {
    out[0] = '\0';
    if (!path) return;
    if (path[0] == '/' ) {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[4096];
    if (dir == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
        ssize_t n = readlink(link, base, sizeof base - 1);
        if (n < 0) return;
        base[n] = '\0';
    }
    snprintf(out, size, "%s/%s", base, path);
}

static int mark_at(int fd, int dir, const char *path, int flags) {
    load_limit();
    if (fd < 0 || fd >= MAX_FDS) return fd;
    char full[8192];
    resolve_at(dir, path, full, sizeof full);
    g_marked[fd] = (flags & (O_WRONLY | O_RDWR)) && under_fault_dir(full);
    return fd;
}

static int mark(int fd, const char *path, int flags) { return mark_at(fd, AT_FDCWD, path, flags); }

static ssize_t limited_write(int fd, const void *buf, size_t size) {
    size_t allowed = size;
    if (g_left >= 0 && (long long)allowed > g_left) allowed = (size_t)g_left;
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = syscall(SYS_write, fd, (const char *)buf + done, allowed - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += (size_t)n;
    }
    if (g_left >= 0) g_left -= (long long)done;
    if (done < size && done == allowed) {
        errno = ENOSPC;
        if (done == 0) return -1;
    }
    return (ssize_t)done;
}

static int limited_close(int fd) {
    g_marked[fd] = 0;
    int result = (int)syscall(SYS_close, fd);
    const char *fail = getenv("TARVIK_FAULT_CLOSE");
    if (result == 0 && fail && strcmp(fail, "1") == 0) {
        errno = ENOSPC;
        return -1;
    }
    return result;
}

ssize_t copy_file_range(int in, loff_t *in_off, int out, loff_t *out_off, size_t size, unsigned flags) {
    if (!marked(out)) return syscall(SYS_copy_file_range, in, in_off, out, out_off, size, flags);
    size_t allowed = size;
    if (g_left >= 0 && (long long)allowed > g_left) allowed = (size_t)g_left;
    if (allowed == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    ssize_t n = syscall(SYS_copy_file_range, in, in_off, out, out_off, allowed, flags);
    if (n > 0 && g_left >= 0) g_left -= n;
    return n;
}

static int env_on(const char *name) {
    const char *value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

/* A write as an unkind kernel may answer it: interrupted, short or empty. */
static ssize_t unkind_write(int fd, const void *buf, size_t size) {
    static int interrupted;
    if (env_on("TARVIK_FAULT_EINTR") && size > 0 && !interrupted) {
        interrupted = 1;
        errno = EINTR;
        return -1;
    }
    interrupted = 0;
    if (env_on("TARVIK_FAULT_ZERO") && size > 0) return 0;
    const char *shorter = getenv("TARVIK_FAULT_SHORT");
    if (shorter && *shorter && atoll(shorter) > 0 && size > (size_t)atoll(shorter)) size = (size_t)atoll(shorter);
    return limited_write(fd, buf, size);
}

ssize_t write(int fd, const void *buf, size_t size) {
    if (marked(fd)) return unkind_write(fd, buf, size);
    return syscall(SYS_write, fd, buf, size);
}

int close(int fd) {
    if (marked(fd)) return limited_close(fd);
    return (int)syscall(SYS_close, fd);
}

static ssize_t cookie_write(void *cookie, const char *buf, size_t size) {
    return limited_write((int)(long)cookie, buf, size);
}

static int cookie_close(void *cookie) { return limited_close((int)(long)cookie); }

static FILE *cookie_stream(int fd, const char *mode) {
    cookie_io_functions_t io = {NULL, cookie_write, NULL, cookie_close};
    return fopencookie((void *)(long)fd, mode, io);
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef FILE *(*fopen_fn)(const char *, const char *);
typedef FILE *(*fdopen_fn)(int, const char *);

#define OPEN_MODE(flags, mode)                          \
    mode_t mode = 0;                                    \
    if ((flags) & (O_CREAT | O_TMPFILE)) {              \
        va_list args;                                   \
        va_start(args, flags);                          \
        mode = va_arg(args, mode_t);                    \
        va_end(args);                                   \
    }

int open(const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return mark(((open_fn)dlsym(RTLD_NEXT, "open"))(path, flags, mode), path, flags);
}

int open64(const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return mark(((open_fn)dlsym(RTLD_NEXT, "open64"))(path, flags, mode), path, flags);
}

/* True when opening path (relative to dir) for reading is to fail. */
static int unreadable(int dir, const char *path, int flags) {
    const char *name = getenv("TARVIK_FAULT_UNREADABLE");
    if (!name || !*name || (flags & (O_WRONLY | O_RDWR | O_DIRECTORY | O_PATH))) return 0;
    char full[8192];
    resolve_at(dir, path, full, sizeof full);
    const char *slash = strrchr(full, '/');
    return under_fault_dir(full) && slash && strcmp(slash + 1, name) == 0;
}

int openat(int dir, const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    if (unreadable(dir, path, flags)) {
        errno = EIO;
        return -1;
    }
    return mark_at(((openat_fn)dlsym(RTLD_NEXT, "openat"))(dir, path, flags, mode), dir, path, flags);
}

int openat64(int dir, const char *path, int flags, ...) {
    OPEN_MODE(flags, mode);
    return mark_at(((openat_fn)dlsym(RTLD_NEXT, "openat64"))(dir, path, flags, mode), dir, path, flags);
}

/* The C library has no openat2 wrapper: the installer calls it through
 * syscall(), which the shim passes on, marking what openat2 opens. */
typedef long (*syscall_fn)(long, ...);

long syscall(long number, ...) {
    static syscall_fn real;
    if (!real) real = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; i++) a[i] = va_arg(args, long);
    va_end(args);
#ifdef SYS_openat2
    if (number == SYS_openat2) {
        const char *off = getenv("TARVIK_FAULT_NO_OPENAT2");
        if (off && strcmp(off, "1") == 0) {
            errno = ENOSYS;
            return -1;
        }
        long fd = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
        const unsigned long long *how = (const unsigned long long *)a[2]; /* struct open_how: flags first */
        return mark_at((int)fd, (int)a[0], (const char *)a[1], how ? (int)how[0] : 0);
    }
#endif
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

FILE *fdopen(int fd, const char *mode) {
    if (marked(fd)) return cookie_stream(fd, mode);
    return ((fdopen_fn)dlsym(RTLD_NEXT, "fdopen"))(fd, mode);
}

static FILE *shim_fopen(const char *symbol, const char *path, const char *mode) {
    if (mode && mode[0] == 'w' && under_fault_dir(path)) {
        load_limit();
        int fd = ((open_fn)dlsym(RTLD_NEXT, "open"))(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return NULL;
        g_marked[fd] = 1;
        FILE *file = cookie_stream(fd, mode);
        if (!file) limited_close(fd);
        return file;
    }
    return ((fopen_fn)dlsym(RTLD_NEXT, symbol))(path, mode);
}

FILE *fopen(const char *path, const char *mode) { return shim_fopen("fopen", path, mode); }
FILE *fopen64(const char *path, const char *mode) { return shim_fopen("fopen64", path, mode); }
