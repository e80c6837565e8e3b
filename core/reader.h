// The archive's bytes as the installer sees them.  Every read after the
// header goes through archive_read, which keeps to the archive embedded in a
// self-extracting installer and adds the bytes to the running digest; the
// position and length of the archive count from its own first byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block.h"

// ArchiveReader: bytes consumed from the archive's first byte (its header
// included), for the embedded archive's end.
struct ArchiveReader {
    uint64_t consumed;
};
extern ArchiveReader g_reader;

// Opens the archive at path for binary reading, positioned at its first byte:
// the start of the file, or the embedded archive's start when the run installs
// the archive its executable carries (path is that executable then).  Null when it cannot be opened.
ArchiveStream *archive_open(const char *path);
// Reads up to n bytes; fewer only at the archive's end or on an error.
size_t archive_read(void *bytes, size_t n, ArchiveStream *archive);
// Where the archive stands: bytes consumed and its length now.  False for an
// archive that has neither (a pipe).
bool archive_progress(ArchiveStream *archive, uint64_t *position, uint64_t *length);
// The archive's length when it is a regular file (embedded or not); false
// for a pipe.
bool archive_file_length(ArchiveStream *archive, uint64_t *length);
