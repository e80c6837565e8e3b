// Entry blocks and the line cutter.
#include "core/block.h"

#include <cstring>

#include "console/console.h"
#include "core/reader.h"

BlockBuffer g_block;
LineBuffer g_line;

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

bool next_line(LineMode mode) {
    const char *p = g_block.data + g_block.read_pos;
    if (*p == '\0') return false;
    // Up to the first LF or NUL (one vectorised scan), at most LINE_LIMIT.
    size_t n = strcspn(p, "\n");
    if (n > LINE_LIMIT) n = LINE_LIMIT;
    memcpy(g_line, p, n);
    bool at_lf = p[n] == '\n';
    size_t len = n;
    if (at_lf && len > 0 && g_line[len - 1] == '\r') len--;
    if (at_lf && mode == LINE_TEXT) g_line[len++] = '\n';
    g_line[len] = '\0';
    g_block.read_pos += n + (at_lf ? 1 : 0);
    return true;
}
