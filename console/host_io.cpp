// The host's file I/O.
#include "console/host_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "console/hash.h"

bool host_write_all(int fd, const void *data, size_t len, size_t *written) {
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    bool ok = true;
    while (done < len) {
        ssize_t n = write(fd, bytes + done, len - done);
        // A write interrupted by a signal before it moved any bytes is simply retried at the same
        // offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;  // a disk that takes nothing is full
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // The count is reported even on failure, so a caller can tell how much of data reached fd.
    if (written) *written = done;
    return ok;
}

void host_close_each(int *fds, size_t n) {
    // Insertion sort into ascending order, so that consecutive descriptor numbers end up next to
    // each other.
    for (size_t i = 1; i < n; i++) {  // a few dozen at most, nearly in order already
        int fd = fds[i];
        size_t j = i;
        for (; j > 0 && fds[j - 1] > fd; j--) fds[j] = fds[j - 1];
        fds[j] = fd;
    }
    // Remembered across calls, so that once the kernel reports ENOSYS, later calls go straight to
    // close.
    static bool no_close_range = false;
    for (size_t i = 0; i < n;) {
        size_t end = i + 1;
        while (end < n && fds[end] == fds[end - 1] + 1) end++;
        bool closed = false;
        if (end - i > 1 && !no_close_range) {
            // close_range closes both ends inclusive. For fds 9, 3, 5, 4 the sort gives 3, 4, 5,
            // 9: one close_range(3, 5), then close(9).
            closed = syscall(SYS_close_range, unsigned(fds[i]), unsigned(fds[end - 1]), 0u) == 0;
            if (!closed && errno == ENOSYS) no_close_range = true;
        }
        // Covers single descriptors and any run that close_range did not close.
        for (size_t k = i; !closed && k < end; k++) close(fds[k]);
        i = end;
    }
}

long host_read_file(const char *path, char *buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = 0;
    for (;;) {
        // The buffer is full with room left for the NUL. One more byte read tells a file of
        // exactly size - 1 bytes (EOF) from a larger one (-2).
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

int host_replace_open(HostReplace *r, int dir, const char *name, mode_t mode) {
    r->dir = dir;
    r->fd = -1;
    r->temp[0] = '\0';
    size_t n = strlen(name);
    // The temporary's name is name plus a dot, six letters and a NUL, so name must leave room for
    // them under PATH_MAX.
    if (n >= sizeof r->name || n + 8 > PATH_MAX) return ENAMETOOLONG;
    memcpy(r->name, name, n + 1);
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char noise[6];
        if (getrandom(noise, sizeof noise, GRND_NONBLOCK) != ssize_t(sizeof noise)) {
            // Used only when getrandom cannot fill the six bytes. The attempt number varies the
            // mix so that retries try different names.
            unsigned long mix = (unsigned long)(getpid()) * 2654435761u + (unsigned long)(time(nullptr)) + unsigned(attempt) * 40503u;
            for (unsigned char &b : noise) b = (unsigned char)(mix >>= 5);
        }
        // The remaining seven bytes start at zero, so suffix[7] ends the string.
        char suffix[8] = {'.'};
        // The modulus leaves out the terminator, giving 62 letters. A noise byte of 200 picks
        // index 200 % 62 = 14, 'O'.
        for (size_t i = 0; i < sizeof noise; i++) suffix[i + 1] = LETTERS[noise[i] % (sizeof LETTERS - 1)];
        snprintf(r->temp, sizeof r->temp, "%s%s", name, suffix);
        // Created 0600 so nobody else can read it while it is written. The fchmod below then sets
        // mode without the umask applied.
        r->fd = openat(dir, r->temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (r->fd >= 0) break;
        // Only a name clash is worth another try; any other error ends the loop.
        if (errno != EEXIST) break;
    }
    if (r->fd < 0) {
        int err = errno;
        // Cleared so that no later abandon unlinks a name this call did not create.
        r->temp[0] = '\0';
        return err;
    }
    if (fchmod(r->fd, mode) != 0) {
        int err = errno;
        host_replace_abandon(r);
        return err;
    }
    return 0;
}

int host_replace_close(HostReplace *r) {
    if (r->fd < 0) return 0;
    // fsync runs before the rename in commit, so the new name never points at unflushed data. The
    // first error is the one returned.
    int err = fsync(r->fd) == 0 ? 0 : errno;
    if (close(r->fd) != 0 && err == 0) err = errno;
    r->fd = -1;
    return err;
}

int host_replace_commit(HostReplace *r) {
    int err = host_replace_close(r);
    if (err == 0 && renameat(r->dir, r->temp, r->dir, r->name) != 0) err = errno;
    // After a failure, abandon removes the temporary; fd is already -1, so it is not closed twice.
    if (err != 0) host_replace_abandon(r);
    r->temp[0] = '\0';
    return err;
}

void host_replace_abandon(HostReplace *r) {
    // Saved and restored so that close and unlinkat do not overwrite the errno the caller is about
    // to report.
    int err = errno;
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    if (r->temp[0]) unlinkat(r->dir, r->temp, 0);
    r->temp[0] = '\0';
    errno = err;
}

int host_replace_file(const char *path, const void *data, size_t len, mode_t mode) {
    // Each call starts by resetting it through host_replace_open.
    static HostReplace r;
    int err = host_replace_open(&r, AT_FDCWD, path, mode);
    if (err != 0) return err;
    if (!host_write_all(r.fd, data, len)) {
        err = errno;
        host_replace_abandon(&r);
        return err;
    }
    return host_replace_commit(&r);
}

HostHashResult host_hash_file(int fd, uint64_t offset, uint64_t length, unsigned char digest[16],
                              HostHashProgress progress) {
    // Reset on every call, so nothing carries over from an earlier hash.
    static XXH3_state_t state;
    // Bytes read per call: large enough that the system calls cost little
    // next to hashing, small enough to stay in the CPU's cache and to keep the
    // installer's resident memory within 2 MiB.
    static unsigned char block[64 * 1024];
    hash_reset(state);
    uint64_t done = 0;
    while (done < length) {
        uint64_t left = length - done;
        // For a length of 100000, the first read asks for 65536 bytes and the second for 34464.
        size_t want = left < sizeof block ? size_t(left) : sizeof block;
        // pread leaves fd's file offset where it was.
        ssize_t got = pread(fd, block, want, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return HOST_HASH_READ_FAILED;
        if (got == 0) return HOST_HASH_SHORT;  // the file shrank while it was read
        hash_update(state, block, size_t(got));
        done += uint64_t(got);
        if (progress) progress(done, length);
    }
    hash_digest(state, digest);
    return HOST_HASH_OK;
}

int utf8_decode_one(const unsigned char *p, size_t n, uint32_t *cp) {
    if (n == 0) return 0;
    unsigned char lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t len;
    uint32_t value;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range: no overlong form, surrogate or > U+10FFFF
    // C0 and C1 could only encode overlong forms of ASCII, so they are rejected as lead bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        value = lead & 0x0F;
        // E0 needs A0 or more to avoid an overlong form. ED stops at 9F, which keeps out
        // surrogates D800..DFFF.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        value = lead & 0x07;
        // F0 needs 90 or more to avoid an overlong form. F4 stops at 8F, which caps code points at
        // U+10FFFF.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (size_t i = 1; i < len; i++) {
        // Checked before reading p[i], so a sequence cut off by n returns 0 without reading past
        // it.
        if (i == n) return 0;
        unsigned char b = p[i];
        // Only the bytes before the bad one are counted, since that byte may start the next
        // character. E2 41 gives -1.
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return -int(i);
        value = (value << 6) | (b & 0x3F);
    }
    *cp = value;
    return int(len);
}
