// Entry blocks filled from the archive.
#include "core/block.h"

#include "console/console.h"
#include "core/reader.h"

// Terminates at got rather than size, so a block cut short by the archive's end holds no stale
// bytes after it; read_pos restarts reading at the block's start.
size_t read_block(ArchiveStream *archive, uint32_t size) {
    if (size > BLOCK_SIZE) {
        console_print("--- internal error #BA [%i]\n", int32_t(size));
        console_fail("BA: an entry of %u bytes is larger than 50000 bytes", unsigned(size));
    }
    size_t got = reader_read(archive, g_block.data, size);
    g_block.data[got] = '\0';
    g_block.read_pos = 0;
    return got;
}
