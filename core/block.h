// Entry blocks filled from the archive.  The block and line records and the
// line cutter are script/lines.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/reader.h"
#include "script/lines.h"

// Loads size bytes of entry data into the block (ends the run with "--- internal
// error #BA" when size exceeds BLOCK_SIZE).  Returns the bytes actually read:
// fewer than size only where the archive ends early.
size_t read_block(ArchiveStream *archive, uint32_t size);
