// The host's file I/O, shared by the installer and the authoring tool: write
// everything, read a whole file, replace a file, hash a file, and decode one
// UTF-8 character.  Every write loop, atomic replacement and whole-file hash
// in the system goes through here, so they cannot disagree.  (The terminal's
// own writer is the one exception: it gives up on a terminal that stalls.)
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Writes the whole of data to fd, again after EINTR and on after a short
// write.  A write that takes no bytes fails with ENOSPC.  False with errno set
// on failure; *written (when given) receives the bytes that went out either way.
bool host_write_all(int fd, const void *data, size_t len, size_t *written = nullptr);

// Closes n descriptors (in any order; fds is sorted in place) with one
// close_range call for each run of consecutive numbers among them, close
// where the kernel lacks it.  Descriptors that are not in fds stay open,
// however their numbers lie.
void host_close_each(int *fds, size_t n);

// Reads the whole file into buf (at most size - 1 bytes, NUL-terminated).
// Returns its length, -1 with errno set when it cannot be read, or -2 when
// it is larger than the buffer.
long host_read_file(const char *path, char *buf, size_t size);

// A file being replaced: a new temporary file beside it, named after it, that
// takes its place only when it is whole.
struct HostReplace {
    int dir = -1;                // directory the names are relative to (AT_FDCWD for a path)
    int fd = -1;                 // the temporary, while open
    char name[PATH_MAX] = {};    // the file to replace
    char temp[PATH_MAX + 8] = {};  // the temporary ("" when there is none)
};
// Creates the temporary beside name (relative to dir, AT_FDCWD for a plain
// path) with O_EXCL and O_NOFOLLOW, open for reading too (a writer may read
// back what it wrote), and gives it exactly mode.  0 or an errno.
int host_replace_open(HostReplace *r, int dir, const char *name, mode_t mode);
// Flushes the temporary to the disk and closes it (once).  0 or an errno.
int host_replace_close(HostReplace *r);
// Closes the temporary (see host_replace_close) and renames it over the file.
// 0, or an errno with the temporary removed and the file as it was.
int host_replace_commit(HostReplace *r);
// Closes and removes the temporary, leaving the file as it was.
void host_replace_abandon(HostReplace *r);
// Replaces the file at path with data, a new file of exactly mode: written to
// a temporary beside it, flushed to the disk and renamed over it.  0, or an
// errno with the old file intact and no temporary left behind.
int host_replace_file(const char *path, const void *data, size_t len, mode_t mode);

// The XXH3-128 digest (16 bytes, canonical) of length bytes of fd from
// offset, read through a fixed buffer; progress (when given) hears of every
// piece.  HOST_HASH_SHORT when the file ends before that.
enum HostHashResult { HOST_HASH_OK, HOST_HASH_READ_FAILED, HOST_HASH_SHORT };
using HostHashProgress = void (*)(uint64_t done, uint64_t total);
HostHashResult host_hash_file(int fd, uint64_t offset, uint64_t length, unsigned char digest[16],
                              HostHashProgress progress = nullptr);

// Decodes the UTF-8 character at p[0..n).  Returns its length (1 to 4) with
// *cp set; 0 when the bytes there begin a character that n cuts off; or minus
// the number of bytes that belong to no character (overlong forms,
// surrogates and code points past U+10FFFF count as malformed).  Never reads
// past the first byte that does not continue a character.
int utf8_decode_one(const unsigned char *p, size_t n, uint32_t *cp);
