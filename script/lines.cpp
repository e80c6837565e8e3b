// Entry blocks and the line cutter.
#include "script/lines.h"

#include <cstring>

BlockBuffer g_block;
LineBuffer g_line;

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
