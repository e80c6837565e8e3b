// Target files.
#include "core/target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/console.h"
#include "console/host_io.h"
#include "core/atomic.h"
#include "core/block.h"

// Zero at start (no target open): its buffer takes no room in the program file.
TargetFile g_target;
TargetTally g_tally;

namespace {

// The old file's bytes, read for a comparison (untouched by a run that
// compares nothing).
char g_old_bytes[64 * 1024];

// How the open target takes its bytes, chosen when it opens and changed only
// where a comparison meets the first byte that differs, so no step of a copy
// asks which: bytes given (put) and a binary entry's step from the archive
// (copy), written or compared.
struct TargetWriter {
    bool (*put)(const void *data, size_t len);
    ReaderCopy (*copy)(ArchiveStream *archive, size_t n, size_t *moved);
};
bool put_written(const void *data, size_t len);
bool put_compared(const void *data, size_t len);
ReaderCopy copy_written(ArchiveStream *archive, size_t n, size_t *moved);
ReaderCopy copy_compared(ArchiveStream *archive, size_t n, size_t *moved);
constexpr TargetWriter WRITTEN{put_written, copy_written};
constexpr TargetWriter COMPARED{put_compared, copy_compared};
const TargetWriter *g_writer = &WRITTEN;

// The permissions a new target with mode gets: those the umask leaves.
mode_t new_file_mode(unsigned mode) {
    mode_t mask = umask(0);
    umask(mask);
    return mode_t(mode) & ~mask;
}

// Creates the file that takes a target's bytes: the target itself (what is
// there replaced), or, in an atomic install, its temporary name.
int create_target(const char *path, unsigned mode) {
    if (!atomic_on()) return console_create_file(path, mode, true);
    char temp[sizeof g_target.path + sizeof ATOMIC_TEMP_SUFFIX];
    return atomic_temp(path, temp, sizeof temp) ? console_create_file(temp, mode, true) : -1;
}

// The bytes differ from the old file's: the target is created anew and the
// part that agreed copied over from the old file.  False (errno set) when
// that fails.
bool stop_comparing() {
    int old = g_target.old_fd;
    g_target.comparing = false;
    g_writer = &WRITTEN;
    g_target.fd = create_target(g_target.path, g_target.mode);
    bool ok = g_target.fd >= 0;
    for (uint64_t done = 0; ok && done < g_target.same;) {
        size_t n = g_target.same - done < sizeof g_old_bytes ? size_t(g_target.same - done) : sizeof g_old_bytes;
        ssize_t got = pread(old, g_old_bytes, n, off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the old file shrank meanwhile
            ok = false;
            break;
        }
        size_t written;
        ok = host_write_all(g_target.fd, g_old_bytes, size_t(got), &written);
        done += uint64_t(got);
    }
    int saved = errno;
    close(old);
    errno = saved;
    return ok;
}

bool put_written(const void *data, size_t len) {
    size_t written;
    bool ok = host_write_all(g_target.fd, data, len, &written);
    tap_give(g_target.watch.written, data, written);
    return ok;
}

// Compares the bytes with the old file's from where they agreed so far; at
// the first difference the target is made and the rest written.
bool put_compared(const void *data, size_t len) {
    const char *bytes = static_cast<const char *>(data);
    tap_give(g_target.watch.written, bytes, len);
    while (len > 0) {
        size_t n = len < sizeof g_old_bytes ? len : sizeof g_old_bytes;
        if (g_target.same + n > g_target.old_size) break;
        ssize_t got = pread(g_target.old_fd, g_old_bytes, n, off_t(g_target.same));
        if (got < 0 && errno == EINTR) continue;
        if (got != ssize_t(n) || memcmp(g_old_bytes, bytes, n) != 0) break;
        g_target.same += n;
        bytes += n;
        len -= n;
    }
    if (len == 0) return true;
    size_t written;
    return stop_comparing() && host_write_all(g_target.fd, bytes, len, &written);
}

ReaderCopy copy_written(ArchiveStream *archive, size_t n, size_t *moved) {
    return reader_copy(archive, g_target.fd, n, moved, g_target.watch.written);
}

// A step compared goes through the block buffer (free while a binary entry
// is copied).
ReaderCopy copy_compared(ArchiveStream *archive, size_t n, size_t *moved) {
    *moved = reader_read(archive, g_block.data, n < BLOCK_SIZE ? n : BLOCK_SIZE);
    if (*moved == 0) return COPY_END;
    return put_compared(g_block.data, *moved) ? COPY_MOVED : COPY_WRITE_FAILED;
}

}  // namespace

bool target_open(const char *path, uint64_t size, unsigned mode) {
    g_target.len = 0;
    g_target.comparing = false;
    g_writer = &WRITTEN;
    g_target.mode = mode;
    snprintf(g_target.path, sizeof g_target.path, "%s", path);
    // A new file costs one call; an atomic install never creates the target's
    // own name.
    g_target.fd = atomic_on() ? -1 : console_create_file(path, mode, false);
    if (g_target.fd < 0 && (atomic_on() || errno == EEXIST)) {
        struct stat st;
        int old = console_open_existing(path, &st);
        if (old >= 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == new_file_mode(mode) &&
            (size == TARGET_SIZE_UNKNOWN || uint64_t(st.st_size) == size)) {
            g_target.comparing = true;
            g_writer = &COMPARED;
            g_target.old_fd = old;
            g_target.old_size = uint64_t(st.st_size);
            g_target.same = 0;
        } else if (old < 0 && errno == ETXTBSY) {
            return false;  // the archive being read is never replaced
        } else {
            if (old >= 0) close(old);
            g_target.fd = create_target(path, mode);
        }
    }
    g_target.open = g_target.fd >= 0 || g_target.comparing;
    const TargetWatch &w = g_target.watch;
    if (g_target.open && w.opened) w.opened(w.context, path, mode);
    return g_target.open;
}

void target_set_watch(const TargetWatch &watch) {
    g_target.watch = watch;
}

ByteTap target_tap() {
    return g_target.watch.written;
}

void target_whole_file(const char *installer_path, const void *data, size_t len) {
    const TargetWatch &w = g_target.watch;
    if (w.opened) w.opened(w.context, installer_path, 0644);
    tap_give(w.written, data, len);
    if (w.done) w.done(w.context);
}

bool target_put(const void *data, size_t len) {
    return g_writer->put(data, len);
}

ReaderCopy target_copy(ArchiveStream *archive, size_t n, size_t *moved) {
    return g_writer->copy(archive, n, moved);
}

// Writes the buffer out; false (errno set) when a write fails.
static bool target_flush() {
    bool ok = target_put(g_target.buf, g_target.len);
    g_target.len = 0;
    return ok;
}

bool target_put_text(const char *text, size_t len, LineEnds ends) {
    const char *end = text + len;
    while (ends == ENDS_LF && text < end) {
        if (g_target.len == TARGET_BUFFER_SIZE && !target_flush()) return false;
        size_t n = TARGET_BUFFER_SIZE - g_target.len;
        if (n > size_t(end - text)) n = size_t(end - text);
        memcpy(g_target.buf + g_target.len, text, n);
        g_target.len += n;
        text += n;
    }
    while (text < end) {
        // Room for the worst case of this step: every byte an LF.
        if (TARGET_BUFFER_SIZE - g_target.len < 2 && !target_flush()) return false;
        size_t room = (TARGET_BUFFER_SIZE - g_target.len) / 2;
        size_t n = size_t(end - text) < room ? size_t(end - text) : room;
        char *out = g_target.buf + g_target.len;
        const char *stop = text + n;
        while (text < stop) {
            const char *lf = static_cast<const char *>(memchr(text, '\n', size_t(stop - text)));
            size_t run = lf ? size_t(lf - text) : size_t(stop - text);
            memcpy(out, text, run);
            out += run;
            text += run;
            if (!lf) break;
            *out++ = '\r';
            *out++ = '\n';
            text++;
        }
        g_target.len = size_t(out - g_target.buf);
    }
    return true;
}

bool target_put_crlf(const char *text, size_t len, char before) {
    const char *s = text;
    const char *end = text + len;
    while (s < end) {
        // Room for the worst case (every byte an LF) and one vector store.
        if (TARGET_BUFFER_SIZE - g_target.len < 64 && !target_flush()) return false;
        size_t half = (TARGET_BUFFER_SIZE - g_target.len - 16) / 2;
        const char *stop = size_t(end - s) < half ? end : s + half;
        char *out = g_target.buf + g_target.len;
#if defined(__SSE2__)
        // Sixteen bytes at a time; a piece with an LF is stored up to it,
        // and the next piece starts after it.
        const __m128i lf = _mm_set1_epi8('\n');
        while (stop - s >= 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
            if (mask == 0) {
                s += 16;
                out += 16;
                continue;
            }
            int i = __builtin_ctz(mask);
            out += i;
            s += i;
            if ((s == text ? before : s[-1]) != '\r') *out++ = '\r';
            *out++ = '\n';
            s++;
        }
#endif
        for (; s < stop; s++) {
            if (*s == '\n' && (s == text ? before : s[-1]) != '\r') *out++ = '\r';
            *out++ = *s;
        }
        g_target.len = size_t(out - g_target.buf);
    }
    return true;
}

bool target_put_lf(const char *text, size_t len) {
    const char *s = text;
    const char *end = text + len;
    while (s < end) {
        if (g_target.len == TARGET_BUFFER_SIZE && !target_flush()) return false;
        size_t room = TARGET_BUFFER_SIZE - g_target.len;
        size_t n = size_t(end - s) < room ? size_t(end - s) : room;
        const char *cr = static_cast<const char *>(memchr(s, '\r', n));
        size_t run = cr ? size_t(cr - s) : n;
        memcpy(g_target.buf + g_target.len, s, run);
        g_target.len += run;
        s += run;
        if (!cr) continue;
        // A CR that ends a line goes; any other stays (there is room: run < n).
        if (s + 1 == end || s[1] != '\n') g_target.buf[g_target.len++] = '\r';
        s++;
    }
    return true;
}

TargetEnd target_close() {
    bool written = target_flush();
    g_target.open = false;
    const TargetWatch &w = g_target.watch;
    if (written && g_target.comparing) {
        if (g_target.same == g_target.old_size) {  // the file holds these bytes already
            close(g_target.old_fd);
            g_target.comparing = false;
            g_writer = &WRITTEN;
            g_tally.unchanged++;
            if (w.done) w.done(w.context);
            return TARGET_CLOSED;
        }
        written = stop_comparing();  // the old file is longer
    }
    if (g_target.comparing) {  // a failed comparison: nothing was created
        close(g_target.old_fd);
        g_target.comparing = false;
        g_writer = &WRITTEN;
        return TARGET_WRITE_FAILED;
    }
    bool closed = g_target.fd < 0 || close(g_target.fd) == 0;
    if (!written) return TARGET_WRITE_FAILED;
    if (!closed) return TARGET_CLOSE_FAILED;
    g_tally.written++;
    if (w.done) w.done(w.context);  // the one place a whole file is known written
    return TARGET_CLOSED;
}

void target_abandon() {
    if (!g_target.open) return;
    target_close();
}
