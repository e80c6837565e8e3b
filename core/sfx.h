// Self-extracting installers: an installer executable followed by an install
// archive and a trailer that locates it.  A run with no archive argument looks
// for the trailer at the end of its own executable and installs the archive
// found there; everything the installer reports (progress, digest, --list
// offsets) is relative to that embedded archive.
//
// Trailer layout (the file's last 32 bytes; numbers little-endian):
//   0  8  offset of the archive's first byte from the start of the file
//   8  8  length of the archive in bytes
//  16  8  zero
//  24  8  magic "TRVSFX01"
// The archive ends where the trailer begins: offset + length + 32 is the
// size of the file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SFX_TRAILER_SIZE = 32;
constexpr char SFX_MAGIC[] = "TRVSFX01";

// SfxRecord: the archive embedded in this executable, once found.
struct SfxRecord {
    bool embedded;     // the run installs the archive it carries
    uint64_t offset;   // where it starts in the executable
    uint64_t length;   // its length
    char path[4096];   // the executable, for opening and messages
};
extern SfxRecord g_sfx;

// Reads the trailer of an open file of file_size bytes.  True with offset
// and length when it holds a well-formed one.
bool sfx_locate(int fd, uint64_t file_size, uint64_t *offset, uint64_t *length);
// Looks for an archive appended to this program's own executable.  Returns
// the executable's path (g_sfx.path, g_sfx.embedded set) when there is one,
// else null.
const char *sfx_find_self();
// Writes the 32-byte trailer for an archive of length bytes at offset.
void sfx_trailer(unsigned char (&out)[SFX_TRAILER_SIZE], uint64_t offset, uint64_t length);
// Back to no embedded archive.
void sfx_reset();
