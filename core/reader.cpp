// Archive reader.
//
// Every byte handed out of the reader, read or copied, passes reader_consumed
// once, in archive order: that is where the consumed tap (the running digest of
// an archive that streams in, a pipe) takes its bytes.  copy_file_range is the
// one way bytes go past it, straight from the archive file to a target; it is
// used only when reader_plan_copies found no tap that wants the bytes.
#include "core/reader.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_io.h"
#include "core/unzstd.h"

// How old the length taken may get: one frame of the terminal's mirror
// (about 30 a second), the shortest time in which a user sees a change.
constexpr int64_t LENGTH_MAX_AGE_NS = 33000000;
// Below this many bytes a buffer fill and a write cost less than setting up
// an in-kernel copy, and a fill also brings the following entry headers in.
constexpr size_t COPY_RANGE_MIN = 64 * 1024;

static int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Takes the length from st (the archive's fstat), or from a new fstat.
static void reader_measure(ArchiveStream *archive, const struct stat *known) {
    struct stat st;
    if (!known && fstat(archive->fd, &st) != 0) return;
    uint64_t size = uint64_t((known ? *known : st).st_size);
    uint64_t held = size > archive->base ? size - archive->base : 0;
    archive->length = held < archive->limit ? held : archive->limit;
    archive->measured_ns = now_ns();
}

static void reader_sniff(ArchiveStream *archive);
static size_t raw_fill(ArchiveStream *archive, uint8_t *dst, size_t n);
static size_t raw_source(void *archive, uint8_t *dst, size_t n);

ArchiveStream *reader_attach(ArchiveReader &r, int fd, uint64_t base, uint64_t limit) {
    r.fd = fd;
    r.base = base;
    r.limit = limit;
    r.position = r.fetched = r.produced = 0;
    r.bound = UINT64_MAX;
    r.at_end = r.file_end = r.read_failed = r.kernel_copy = r.beyond = false;
    r.consumed = ByteTap{};
    r.buf_pos = r.buf_len = 0;
    r.length = 0;
    r.compressed = r.rewindable = false;
    unzstd_stop(r.unzstd);
    struct stat st;
    r.seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, off_t(base), SEEK_SET) == off_t(base);
    if (r.seekable) reader_measure(&r, &st);
    reader_sniff(&r);
    return &r;
}

void reader_bound(ArchiveStream *archive, uint64_t bound) {
    archive->bound = bound;
    if (archive->seekable && archive->length > bound) archive->length = bound;
    if (archive->produced <= bound) return;
    uint64_t excess = archive->produced - bound;
    size_t buffered = archive->buf_len - archive->buf_pos;
    size_t drop = excess < buffered ? size_t(excess) : buffered;
    archive->buf_len -= drop;
    archive->produced -= drop;
    archive->beyond = true;
}

bool reader_beyond_bound(ArchiveStream *archive) {
    if (archive->beyond || archive->produced < archive->bound || archive->seekable || archive->read_failed)
        return archive->beyond;
    uint8_t probe;
    archive->beyond = (archive->compressed ? unzstd_read(archive->unzstd, &probe, 1, raw_source, archive)
                                           : raw_fill(archive, &probe, 1)) > 0;
    return archive->beyond;
}

void reader_tap(ArchiveStream *archive, ByteTap tap) {
    archive->consumed = tap;
}

void reader_tap_taken(ArchiveReader &reader, ByteTap tap) {
    reader.taken = tap;
}

void reader_plan_copies(ArchiveStream *archive, bool written_tapped) {
    archive->kernel_copy = archive->seekable && !archive->consumed.take && !archive->taken.take && !written_tapped;
}

bool reader_rewind(ArchiveStream *archive) {
    if (!archive->rewindable || lseek(archive->fd, off_t(archive->base), SEEK_SET) != off_t(archive->base))
        return false;
    archive->position = archive->fetched = archive->produced = 0;
    archive->at_end = archive->file_end = archive->read_failed = archive->beyond = false;
    archive->buf_pos = archive->buf_len = 0;
    reader_sniff(archive);
    return archive->compressed;
}

const char *reader_damage(const ArchiveStream *archive) {
    return archive->compressed ? archive->unzstd.damage : nullptr;
}

bool reader_progress(ArchiveStream *archive, double *percent) {
    uint64_t length = reader_length(archive);
    if (length == 0) return false;
    *percent = double(archive->compressed ? archive->fetched : archive->position) / double(length) * 100.0;
    if (*percent > 100.0) *percent = 100.0;
    return true;
}

void reader_close(ArchiveStream *archive) {
    if (archive->fd >= 0) close(archive->fd);
    archive->fd = -1;
    archive->buf_pos = archive->buf_len = 0;
    archive->taken = ByteTap{};
    archive->consumed = ByteTap{};  // whoever it fed may be gone
}

void reader_state_length(ArchiveStream *archive, uint64_t length) {
    if (!archive->seekable) archive->length = length;
}

uint64_t reader_length(ArchiveStream *archive) {
    // A pipe: the length its digest states, or 0.
    if (!archive->seekable && !archive->rewindable) return archive->length;
    if (archive->fetched > archive->length || now_ns() - archive->measured_ns >= LENGTH_MAX_AGE_NS)
        reader_measure(archive, nullptr);
    return archive->length;
}

// Reads the next bytes of the file into dst, at most n, within the archive's
// limit.  Returns the count; 0 at the file's end or on a read error (both end
// the file; the archive ends when reader_fill finds nothing more, which for a
// compressed one is after the decoder has handed out what it holds).  A read
// cut short by a signal acts on the signal (which may end the run) and goes on.
static size_t raw_fill(ArchiveStream *archive, uint8_t *dst, size_t n) {
    if (archive->file_end) return 0;
    uint64_t left = archive->limit - archive->fetched;
    if (n > left) n = size_t(left);
    for (;;) {
        ssize_t got = n > 0 ? read(archive->fd, dst, n) : 0;
        if (got > 0) {
            archive->fetched += uint64_t(got);
            tap_give(archive->taken, dst, size_t(got));
            return size_t(got);
        }
        if (got < 0 && errno == EINTR) {
            console_tick();
            continue;
        }
        archive->file_end = true;
        archive->read_failed = got < 0;
        return 0;
    }
}

static size_t raw_source(void *archive, uint8_t *dst, size_t n) {
    return raw_fill(static_cast<ArchiveStream *>(archive), dst, n);
}

// The next bytes of the archive into dst, at most n and not past its bound:
// the file's own, or decoded from it when it is compressed.  0 at the
// archive's end, which the bound is too.
static size_t reader_fill(ArchiveStream *archive, uint8_t *dst, size_t n) {
    uint64_t room = archive->bound - archive->produced;
    if (n > room) n = size_t(room);
    size_t got = n == 0                ? 0
                 : archive->compressed ? unzstd_read(archive->unzstd, dst, n, raw_source, archive)
                                       : raw_fill(archive, dst, n);
    if (got == 0) archive->at_end = true;
    archive->produced += got;
    return got;
}

// Looks at the file's first bytes: a zstd frame's magic number turns the
// decoder on (it takes the bytes read), anything else stays in the buffer as
// the archive's first bytes.
static void reader_sniff(ArchiveStream *archive) {
    size_t got = 0;
    while (got < 4 && !archive->file_end) got += raw_fill(archive, archive->buf + got, READ_BUFFER_SIZE - got);
    if (!unzstd_magic(archive->buf, got)) {
        archive->buf_len = got;
        archive->produced = got;
        return;
    }
    archive->compressed = true;
    if (archive->seekable) archive->rewindable = true;
    archive->seekable = false;  // its positions are no longer the file's
    unzstd_start(archive->unzstd, archive->buf, got);
}

// Counts n bytes at bytes as consumed: the one place every byte handed out
// passes.
static void reader_consumed(ArchiveStream *archive, const uint8_t *bytes, size_t n) {
    archive->position += n;
    tap_give(archive->consumed, bytes, n);
}

size_t reader_read(ArchiveStream *archive, void *dst, size_t n) {
    uint8_t *out = static_cast<uint8_t *>(dst);
    size_t done = 0;
    while (done < n) {
        size_t buffered = archive->buf_len - archive->buf_pos;
        if (buffered == 0) {
            if (archive->at_end) break;
            // A request as large as the buffer goes straight to its place.
            if (n - done >= READ_BUFFER_SIZE) {
                size_t got = reader_fill(archive, out + done, n - done);
                reader_consumed(archive, out + done, got);
                done += got;
                continue;
            }
            archive->buf_pos = 0;
            archive->buf_len = reader_fill(archive, archive->buf, READ_BUFFER_SIZE);
            continue;
        }
        size_t take = buffered < n - done ? buffered : n - done;
        memcpy(out + done, archive->buf + archive->buf_pos, take);
        reader_consumed(archive, archive->buf + archive->buf_pos, take);
        archive->buf_pos += take;
        done += take;
    }
    return done;
}

const uint8_t *reader_buffered(const ArchiveStream *archive, uint64_t at, size_t n) {
    size_t buffered = archive->buf_len - archive->buf_pos;
    if (at < archive->position || at - archive->position > buffered || n > buffered - (at - archive->position))
        return nullptr;
    return archive->buf + archive->buf_pos + (at - archive->position);
}

bool reader_at_end(const ArchiveStream *archive) {
    return archive->at_end && archive->buf_pos == archive->buf_len;
}

// copy_file_range from the archive's file position; false when the call is
// refused for this pair of files (then it is not tried again).
static bool copy_range(ArchiveStream *archive, int out, size_t n, ReaderCopy *result, size_t *moved) {
    uint64_t left = archive->limit - archive->fetched;
    if (n > left) n = size_t(left);
    if (n > archive->bound - archive->produced) n = size_t(archive->bound - archive->produced);
    for (;;) {
        ssize_t got = n > 0 ? copy_file_range(archive->fd, nullptr, out, nullptr, n, 0) : 0;
        if (got > 0) {
            archive->fetched += uint64_t(got);
            archive->produced += uint64_t(got);
            archive->position += uint64_t(got);
            *moved = size_t(got);
            *result = COPY_MOVED;
            return true;
        }
        if (got == 0) {
            archive->at_end = archive->file_end = true;
            *result = COPY_END;
            return true;
        }
        if (errno == EINTR) {
            console_tick();
            continue;
        }
        // Not possible between these two files (other file systems on an old
        // kernel, special files, a sandbox that forbids the call): the buffer
        // does it.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == EPERM) {
            archive->kernel_copy = false;
            return false;
        }
        *result = COPY_WRITE_FAILED;
        return true;
    }
}

ReaderCopy reader_copy(ArchiveStream *archive, int out, size_t n, size_t *moved, ByteTap written) {
    *moved = 0;
    if (archive->buf_pos == archive->buf_len) {
        ReaderCopy result;
        if (archive->kernel_copy && !archive->at_end && n >= COPY_RANGE_MIN &&
            copy_range(archive, out, n, &result, moved))
            return result;
        if (archive->at_end) return COPY_END;
        archive->buf_pos = 0;
        archive->buf_len = reader_fill(archive, archive->buf, READ_BUFFER_SIZE);
        if (archive->buf_len == 0) return COPY_END;
    }
    size_t buffered = archive->buf_len - archive->buf_pos;
    size_t take = buffered < n ? buffered : n;
    // The bytes count as consumed whether or not the write takes them all.
    const uint8_t *bytes = archive->buf + archive->buf_pos;
    archive->buf_pos += take;
    reader_consumed(archive, bytes, take);
    bool ok = host_write_all(out, bytes, take, moved);
    tap_give(written, bytes, *moved);
    return ok ? COPY_MOVED : COPY_WRITE_FAILED;
}
