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
#include "console/targets.h"
#include "core/ahead.h"
#include "core/atomic.h"
#include "core/block.h"
#include "core/plan.h"

// How the open target takes its bytes, chosen when it opens and changed only
// where a comparison meets the first byte that differs, so no step of a copy
// asks which: bytes given (put) and a binary entry's step from the archive
// (copy), written or compared.
struct TargetWriter {
    bool (*put)(TargetFile &target, const void *data, size_t len);
    ReaderCopy (*copy)(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved);
};

namespace {

bool put_written(TargetFile &target, const void *data, size_t len);
bool put_compared(TargetFile &target, const void *data, size_t len);
bool put_planned(TargetFile &target, const void *data, size_t len);
ReaderCopy copy_written(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved);
ReaderCopy copy_compared(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved);
ReaderCopy copy_planned(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved);
constexpr TargetWriter WRITTEN{put_written, copy_written};
constexpr TargetWriter COMPARED{put_compared, copy_compared};
// A plan's target once it is known not to hold the bytes: they go nowhere.
constexpr TargetWriter PLANNED{put_planned, copy_planned};

// The permissions a new target with mode gets: those the umask leaves.
mode_t new_file_mode(const TargetFile &target, unsigned mode) {
    return mode_t(mode) & ~mode_t(target.umask);
}

// Creates the file that takes a target's bytes: the target itself (what is
// there replaced), or, in an atomic install, its temporary name.
int create_target(TargetFile &target, const char *path, unsigned mode) {
    if (!target.atomic) return console_create_file(path, mode, true);
    char temp[sizeof target.path + sizeof ATOMIC_TEMP_SUFFIX];
    return atomic_temp(*target.atomic, path, temp, sizeof temp) ? console_create_file(temp, mode, true) : -1;
}

// Whether a file there (st) may hold exactly the bytes an entry makes (size
// of them, or TARGET_SIZE_UNKNOWN) with the mode a new one gets: it is then
// compared rather than written.
bool may_hold(const TargetFile &target, const struct stat &st, uint64_t size, unsigned mode) {
    return S_ISREG(st.st_mode) && (st.st_mode & 07777) == new_file_mode(target, mode) &&
           (size == TARGET_SIZE_UNKNOWN || uint64_t(st.st_size) == size);
}

// The bytes differ from the old file's: the target is created anew and the
// part that agreed copied over from the old file (a plan only notes that the
// file would be written).  False (errno set) when that fails.
bool stop_comparing(TargetFile &target) {
    int old = target.old_fd;
    target.comparing = false;
    if (target.plan) {
        close(old);
        target.writer = &PLANNED;
        return true;
    }
    target.writer = &WRITTEN;
    target.fd = create_target(target, target.path, target.mode);
    bool ok = target.fd >= 0;
    for (uint64_t done = 0; ok && done < target.same;) {
        size_t n = target.same - done < sizeof target.old_bytes ? size_t(target.same - done) : sizeof target.old_bytes;
        ssize_t got = pread(old, target.old_bytes, n, off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the old file shrank meanwhile
            ok = false;
            break;
        }
        size_t written;
        ok = host_write_all(target.fd, target.old_bytes, size_t(got), &written);
        done += uint64_t(got);
    }
    int saved = errno;
    close(old);
    errno = saved;
    return ok;
}

bool put_written(TargetFile &target, const void *data, size_t len) {
    size_t written;
    bool ok = host_write_all(target.fd, data, len, &written);
    tap_give(target.watch.written, data, written);
    return ok;
}

// Compares the bytes with the old file's from where they agreed so far; at
// the first difference the target is made and the rest written.
bool put_compared(TargetFile &target, const void *data, size_t len) {
    const char *bytes = static_cast<const char *>(data);
    tap_give(target.watch.written, bytes, len);
    while (len > 0) {
        size_t n = len < sizeof target.old_bytes ? len : sizeof target.old_bytes;
        if (target.same + n > target.old_size) break;
        if (target.same + n <= target.pre_len) {  // read ahead
            if (memcmp(target.pre + target.same, bytes, n) != 0) break;
        } else {
            ssize_t got = pread(target.old_fd, target.old_bytes, n, off_t(target.same));
            if (got < 0 && errno == EINTR) continue;
            if (got != ssize_t(n) || memcmp(target.old_bytes, bytes, n) != 0) break;
        }
        target.same += n;
        bytes += n;
        len -= n;
    }
    if (len == 0) return true;
    if (!stop_comparing(target)) return false;
    size_t written;
    return target.fd < 0 || host_write_all(target.fd, bytes, len, &written);  // a plan writes nothing
}

bool put_planned(TargetFile &, const void *, size_t) {
    return true;
}

ReaderCopy copy_written(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved) {
    return reader_copy(archive, target.fd, n, moved, target.watch.written);
}

// A step compared goes through the block buffer (free while a binary entry
// is copied).
ReaderCopy copy_compared(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved) {
    *moved = reader_read(archive, g_block.data, n < BLOCK_SIZE ? n : BLOCK_SIZE);
    if (*moved == 0) return COPY_END;
    return put_compared(target, g_block.data, *moved) ? COPY_MOVED : COPY_WRITE_FAILED;
}

ReaderCopy copy_planned(TargetFile &, ArchiveStream *archive, size_t n, size_t *moved) {
    *moved = reader_read(archive, g_block.data, n < BLOCK_SIZE ? n : BLOCK_SIZE);
    return *moved == 0 ? COPY_END : COPY_MOVED;
}

// The file there (old, opened for reading; st) may hold the entry's bytes:
// the target is compared with it.  False (nothing changed) when it cannot.
bool start_comparing(TargetFile &target, int old, const struct stat &st, uint64_t size, unsigned mode) {
    if (old < 0 || !may_hold(target, st, size, mode)) return false;
    target.comparing = true;
    target.writer = &COMPARED;
    target.old_fd = old;
    target.old_size = uint64_t(st.st_size);
    target.same = 0;
    return true;
}

// A file found unchanged: closed later, with the others held (nothing more
// is read from it).
void hold_unchanged(TargetFile &target, int fd) {
    constexpr uint32_t room = sizeof target.unchanged_fds / sizeof target.unchanged_fds[0];
    if (target.unchanged_open == room) {
        host_close_each(target.unchanged_fds, room);
        target.unchanged_open = 0;
    }
    target.unchanged_fds[target.unchanged_open++] = fd;
}

// A plan's target: what is there is looked at, and compared with when it may
// hold the bytes; nothing is created.
void open_planned(TargetFile &target, const char *path, uint64_t size, unsigned mode) {
    struct stat st;
    int old;
    plan_target(*target.plan, path, &st, &old);
    target.writer = &PLANNED;
    if (!start_comparing(target, old, st, size, mode) && old >= 0) close(old);
    target.open = true;
}

// A plan's target closed: unchanged when it held every byte, else as planned.
TargetEnd close_planned(TargetFile &target) {
    target.open = false;
    bool unchanged = target.comparing && target.same == target.old_size;
    if (target.comparing) close(target.old_fd);
    target.comparing = false;
    target.writer = &WRITTEN;
    plan_target_done(*target.plan, target.path, unchanged);
    return TARGET_CLOSED;
}

}  // namespace

void target_reset(TargetFile &target) {
    target.open = false;
    target.fd = -1;
    target.len = 0;
    target.watch = TargetWatch{};
    target.writer = &WRITTEN;
    target.comparing = false;
    target.old_fd = -1;
    target.atomic = nullptr;
    target.plan = nullptr;
    target.ahead = nullptr;
    target.pre = nullptr;
    target.pre_len = 0;
    target.tally = TargetTally{};
    target.last_there = false;
    target.unchanged_open = 0;
    mode_t mask = umask(0);  // read, and put back at once
    umask(mask);
    target.umask = unsigned(mask);
}

bool target_open(TargetFile &target, const char *path, uint64_t size, unsigned mode) {
    target.len = 0;
    target.comparing = false;
    target.writer = &WRITTEN;
    target.mode = mode;
    target.pre = nullptr;
    target.pre_len = 0;
    snprintf(target.path, sizeof target.path, "%s", path);
    if (target.plan) {
        open_planned(target, path, size, mode);
        return true;
    }
    const TargetWatch &w = target.watch;
    if (w.creating) w.creating(w.context, path);
    // A file in a directory an atomic install stages is created under its
    // own name there: nothing can be at it but an earlier entry's file.
    const char *rest;
    int staged = target.atomic ? atomic_staged(*target.atomic, path, &rest) : -1;
    if (staged >= 0) {
        target.fd = console_create_below(staged, rest, mode);
        target.open = target.fd >= 0;
        if (target.open && w.opened) w.opened(w.context, path, mode);
        return target.open;
    }
    // A new file costs one call, and so does opening a file there: after a
    // target whose name was taken the next is looked for first (a repeat
    // install), after a new one it is created first.  An atomic install
    // never creates the target's own name.
    struct stat st;
    int old = -1;
    bool opened = target.atomic || target.last_there;  // looked for first
    bool there = false;                                 // something holds the name
    target.fd = -1;
    if (opened) {
        AheadFound found;
        if (target.ahead && ahead_take(*target.ahead, path, &found) && found.fd >= 0) {
            old = found.fd;
            st = found.st;
            target.pre = found.bytes;
            target.pre_len = found.got;
            if (console_protected(st)) {
                close(old);
                old = -1;
                errno = ETXTBSY;
            }
        } else {
            old = console_open_existing(path, &st);  // nothing (or no file) found ahead: looked at again
        }
        if (old < 0 && errno == ETXTBSY) return false;  // the archive being read is never replaced
        there = old >= 0;
    }
    if (old < 0 && !target.atomic) {
        target.fd = console_create_file(path, mode, false);
        there = target.fd < 0 && errno == EEXIST;
        if (there && !opened) {
            old = console_open_existing(path, &st);
            if (old < 0 && errno == ETXTBSY) return false;
        }
    }
    target.last_there = there;
    if (target.fd < 0 && (target.atomic || there) && !start_comparing(target, old, st, size, mode)) {
        if (old >= 0) close(old);
        target.fd = create_target(target, path, mode);
    }
    target.open = target.fd >= 0 || target.comparing;
    if (target.open && w.opened) w.opened(w.context, path, mode);
    return target.open;
}

void target_set_watch(TargetFile &target, const TargetWatch &watch) {
    target.watch = watch;
}

ByteTap target_tap(const TargetFile &target) {
    return target.watch.written;
}

void target_whole_file(const TargetFile &target, const char *installer_path, const void *data, size_t len) {
    const TargetWatch &w = target.watch;
    if (w.opened) w.opened(w.context, installer_path, 0644);
    tap_give(w.written, data, len);
    if (w.done) w.done(w.context);
}

bool target_put(TargetFile &target, const void *data, size_t len) {
    return target.writer->put(target, data, len);
}

ReaderCopy target_copy(TargetFile &target, ArchiveStream *archive, size_t n, size_t *moved) {
    return target.writer->copy(target, archive, n, moved);
}

// Writes the buffer out; false (errno set) when a write fails.
static bool target_flush(TargetFile &target) {
    bool ok = target_put(target, target.buf, target.len);
    target.len = 0;
    return ok;
}

bool target_put_text(TargetFile &target, const char *text, size_t len, LineEnds ends) {
    const char *end = text + len;
    while (ends == ENDS_LF && text < end) {
        if (target.len == TARGET_BUFFER_SIZE && !target_flush(target)) return false;
        size_t n = TARGET_BUFFER_SIZE - target.len;
        if (n > size_t(end - text)) n = size_t(end - text);
        memcpy(target.buf + target.len, text, n);
        target.len += n;
        text += n;
    }
    while (text < end) {
        // Room for the worst case of this step: every byte an LF.
        if (TARGET_BUFFER_SIZE - target.len < 2 && !target_flush(target)) return false;
        size_t room = (TARGET_BUFFER_SIZE - target.len) / 2;
        size_t n = size_t(end - text) < room ? size_t(end - text) : room;
        char *out = target.buf + target.len;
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
        target.len = size_t(out - target.buf);
    }
    return true;
}

bool target_put_crlf(TargetFile &target, const char *text, size_t len, char before) {
    const char *s = text;
    const char *end = text + len;
    while (s < end) {
        // Room for the worst case (every byte an LF) and one vector store.
        if (TARGET_BUFFER_SIZE - target.len < 64 && !target_flush(target)) return false;
        size_t half = (TARGET_BUFFER_SIZE - target.len - 16) / 2;
        const char *stop = size_t(end - s) < half ? end : s + half;
        char *out = target.buf + target.len;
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
        target.len = size_t(out - target.buf);
    }
    return true;
}

bool target_put_lf(TargetFile &target, const char *text, size_t len) {
    const char *s = text;
    const char *end = text + len;
    while (s < end) {
        if (target.len == TARGET_BUFFER_SIZE && !target_flush(target)) return false;
        size_t room = TARGET_BUFFER_SIZE - target.len;
        size_t n = size_t(end - s) < room ? size_t(end - s) : room;
        const char *cr = static_cast<const char *>(memchr(s, '\r', n));
        size_t run = cr ? size_t(cr - s) : n;
        memcpy(target.buf + target.len, s, run);
        target.len += run;
        s += run;
        if (!cr) continue;
        // A CR that ends a line goes; any other stays (there is room: run < n).
        if (s + 1 == end || s[1] != '\n') target.buf[target.len++] = '\r';
        s++;
    }
    return true;
}

TargetEnd target_close(TargetFile &target) {
    bool written = target_flush(target);
    if (target.plan) return close_planned(target);
    target.open = false;
    const TargetWatch &w = target.watch;
    if (written && target.comparing) {
        if (target.same == target.old_size) {  // the file holds these bytes already
            hold_unchanged(target, target.old_fd);
            target.comparing = false;
            target.writer = &WRITTEN;
            target.tally.unchanged++;
            if (w.done) w.done(w.context);
            return TARGET_CLOSED;
        }
        written = stop_comparing(target);  // the old file is longer
    }
    // A file written: what was looked at ahead may be stale (the same name
    // may come again further on).
    if (target.ahead) ahead_drop(*target.ahead);
    if (target.comparing) {  // a failed comparison: nothing was created
        close(target.old_fd);
        target.comparing = false;
        target.writer = &WRITTEN;
        return TARGET_WRITE_FAILED;
    }
    bool closed = target.fd < 0 || close(target.fd) == 0;
    if (!written) return TARGET_WRITE_FAILED;
    if (!closed) return TARGET_CLOSE_FAILED;
    target.tally.written++;
    if (w.done) w.done(w.context);  // the one place a whole file is known written
    return TARGET_CLOSED;
}

void target_abandon(TargetFile &target) {
    if (target.open) target_close(target);
    if (target.ahead) ahead_drop(*target.ahead);
    host_close_each(target.unchanged_fds, target.unchanged_open);
    target.unchanged_open = 0;
}
