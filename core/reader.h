// Archive reader: the install archive open for reading.  Every byte of the
// archive (its header, entry headers, entry data, binary copies) passes
// through the functions here, front to back, exactly once; nothing else
// reads the archive's descriptor.  Positions and the length count from the
// archive's own first byte: the start of the file, or, for the archive a
// self-extracting installer carries, its offset inside the executable (the
// archive then ends where the trailer begins).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/tap.h"
#include "core/unzstd.h"

// Bytes the reader asks of the system at a time.  Entry headers and small
// entries come out of one buffer fill (20,000 entries of 1 KiB are 1.1 MB of
// archive: some nine reads), a whole text or script entry (at most 50000
// bytes) fits in one fill, and a pipe delivers at most 64 KiB per read anyway.
constexpr size_t READ_BUFFER_SIZE = 128 * 1024;

// ArchiveReader: the archive's descriptor and what the reader knows of it.
struct ArchiveReader {
    int fd;              // the archive once attached; -1 after reader_close
    bool seekable;       // a plain archive in a regular file: positions are file offsets from base
    bool compressed;     // a zstd frame: the bytes handed out are decoded (core/unzstd.h)
    bool rewindable;     // compressed, in a regular file: reader_rewind can start it again
    uint64_t base;       // file offset of the archive's first byte
    uint64_t limit;      // archive bytes the file holds for it; UINT64_MAX: up to the file's end
    uint64_t length;     // bytes the file holds for the archive (compressed ones when compressed); 0 when unknown
    int64_t measured_ns; // monotonic time at which length was last taken
    uint64_t position;   // archive bytes consumed so far (handed out or copied)
    uint64_t produced;   // archive bytes taken so far (consumed or buffered; decoded ones when compressed)
    uint64_t bound;      // archive bytes never to be read past (reader_bound); UINT64_MAX: none
    bool beyond;         // bytes past the bound were found
    uint64_t fetched;    // bytes taken from the file so far (consumed or buffered; compressed ones when compressed)
    bool at_end;         // a read found the end of the archive
    bool file_end;       // a read of the file found its end (or failed); a compressed
                         // archive's decoder may still hold bytes to hand out then
    bool read_failed;    // that end was a read error
    bool kernel_copy;    // binary copies may go by copy_file_range (off once it is refused)
    ByteTap consumed;    // also given every byte consumed (the running digest), or none
    ByteTap taken;       // also given every byte taken from the file, as stored (a piped archive's
                         // signature check), or none; kept by reader_attach, so it sees the first
    size_t buf_pos;      // next unconsumed byte of buf
    size_t buf_len;      // bytes of buf filled
    UnzstdState unzstd;  // the decoder of a compressed archive
    uint8_t buf[READ_BUFFER_SIZE];
};

// ArchiveStream: the archive as the installer's operations take it.
using ArchiveStream = ArchiveReader;

// Takes over an open descriptor as the archive read through reader: limit
// bytes from file offset base (UINT64_MAX: to the file's end).  (archive_open,
// core/format.h, opens an archive by its path.)  The length is taken here,
// once.  Returns &reader.  The record is the caller's: the installer's run
// record holds one, --list, --check and tarvik-pack check each their own.
// It is large (its buffers): keep it static, never on the stack.
ArchiveStream *reader_attach(ArchiveReader &reader, int fd, uint64_t base, uint64_t limit);
// Reads no further than bound archive bytes from its first byte (the length
// its digest states): bytes past it are never handed out, and a pipe is not
// read past it.  Bytes past it already buffered are dropped, and
// reader_beyond_bound says so.
void reader_bound(ArchiveStream *archive, uint64_t bound);
// True when bytes follow the bound: found buffered when it was set, or, once
// the archive was read up to the bound, by reading one byte further from a
// pipe (or a compressed archive's decoder).  That byte is not handed out.  A
// plain file is not read further (its length was checked).
bool reader_beyond_bound(ArchiveStream *archive);
// Gives every byte consumed from here on to tap as well.
void reader_tap(ArchiveStream *archive, ByteTap tap);
// Gives every byte the reader takes from the file from here on, as the file
// stores it (compressed ones when compressed), to tap as well; set before
// the archive is opened to see all of them.
void reader_tap_taken(ArchiveReader &reader, ByteTap tap);
// Decided once, before the first entry: whether binary copies may move bytes
// inside the kernel, past this process.  Only when no tap wants them: neither
// the reader's (consumed) nor the target's (written).
void reader_plan_copies(ArchiveStream *archive, bool written_tapped);
// A compressed archive in a regular file back at its first byte, to be read
// again from the start (the decoder too).  False for any other archive.
bool reader_rewind(ArchiveStream *archive);
// Why decoding a compressed archive stopped before its end (a damaged, cut or
// oversized frame), or null.  The archive ends there as if cut.
const char *reader_damage(const ArchiveStream *archive);
// How far the reading is, in percent of the file's bytes (the compressed
// ones for a compressed archive): false when there is no figure (a pipe).
bool reader_progress(ArchiveStream *archive, double *percent);
// Closes the archive's descriptor (safe when none is open).
void reader_close(ArchiveStream *archive);
// Copies up to n bytes of the archive into dst; fewer only where the archive
// ends (a pipe is read until n bytes arrived or it ends).  Returns the bytes
// copied.
size_t reader_read(ArchiveStream *archive, void *dst, size_t n);
// The n bytes at archive position at (at or after position), when they are
// all in the buffer already: a look ahead that reads nothing and consumes
// nothing (no tap sees them until they are consumed).  Null otherwise.
const uint8_t *reader_buffered(const ArchiveStream *archive, uint64_t at, size_t n);
// True when a read has found the end of the archive and nothing buffered is
// left.
bool reader_at_end(const ArchiveStream *archive);
// The archive's length for the progress figure.  Taken once when the archive
// is opened; a file that grows while the installer runs (still being copied
// or downloaded) is measured again when the position has passed the length
// taken, and otherwise at most once a frame interval, so every figure a user
// can see is the one the file's size at that moment gives.  For a pipe, the
// length the archive states (reader_state_length), else 0.
uint64_t reader_length(ArchiveStream *archive);
// A pipe's length as the archive's own header states it (its digest field);
// ignored for a file, whose length is measured.
void reader_state_length(ArchiveStream *archive, uint64_t length);

enum ReaderCopy {
    COPY_MOVED,         // *moved bytes (at least one) reached the target
    COPY_END,           // the archive ended: nothing moved
    COPY_WRITE_FAILED,  // writing the target failed (errno set); *moved bytes reached it before
};
// Moves up to n bytes of the archive to the file descriptor out, as one step
// of a binary entry's copy; every byte written is also given to written.
// Bytes already buffered are written from the buffer; where reader_plan_copies
// allowed it, a regular-file archive otherwise goes by copy_file_range, which
// never passes the bytes through this process; a pipe, or a file system that
// refuses the call, goes through the buffer.
ReaderCopy reader_copy(ArchiveStream *archive, int out, size_t n, size_t *moved, ByteTap written);
