// Self-extracting installers: an installer executable followed by an install
// archive and a trailer that locates it.  A run with no archive argument looks
// for the trailer at the end of its own executable and installs the archive
// found there; everything the installer reports (progress, digest, --list
// offsets) is relative to that embedded archive.
// The trailer's bytes are core/format.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/format.h"
#include "core/trust.h"

// SfxRecord: the archive embedded in this executable, once found (main's).
struct SfxRecord {
    bool embedded;     // the run installs the archive it carries
    uint64_t offset;   // where it starts in the executable
    uint64_t length;   // its length
    char path[4096];   // the executable, for opening and messages
    char damage[160];  // why bytes after the program locate no archive ("" when none)
};

// Looks for an archive appended to this program's own executable and fills
// sfx.  Returns the executable's path (sfx.path, sfx.embedded set) when there
// is one, else null; then sfx.damage says why, when the executable carries
// bytes after the program that no well-formed trailer locates (a
// self-extracting installer cut short or damaged).
const char *sfx_find_self(SfxRecord &sfx);
// Where the program image of an ELF file of file_size bytes ends (its headers,
// segments and section table); 0 when the file is no ELF file this reads.
uint64_t sfx_program_end(int fd, uint64_t file_size);
// The signature this executable carries after its archive (unchecked: its
// key id and trusted comment).  False when it carries none or it does not
// parse.
bool sfx_signature(SignatureCheck *check);
