// Text entries' data into their target.
#include "core/text.h"

#include <cstring>

#include "core/block.h"
#include "core/target.h"
#include "script/variables.h"

namespace {

// The byte before p in the block, NUL at its start.
char before(const char *p) {
    return p > g_block.data ? p[-1] : '\0';
}

// Writes the lines of len bytes at p as they stand, with the line ends asked for.
bool put_lines(TargetFile &target, const char *p, size_t len, LineEnds ends) {
    return ends == ENDS_LF ? target_put_lf(target, p, len) : target_put_crlf(target, p, len, before(p));
}

// Cuts, substitutes and writes the one line (piece) at p the way the line
// cutter makes it; returns where the next begins, or null on a failure
// (*result says which).
const char *put_substituted(TargetFile &target, const char *p, LineEnds ends, TextResult *result) {
    g_block.read_pos = size_t(p - g_block.data);
    next_line(LINE_TEXT);
    if (!substitute_all(g_line, sizeof g_line)) {
        *result = TEXT_NO_ROOM;
        return nullptr;
    }
    if (!target_put_text(target, g_line, strlen(g_line), ends)) {
        *result = TEXT_WRITE_FAILED;
        return nullptr;
    }
    return g_block.data + g_block.read_pos;
}

}  // namespace

TextResult text_put_block(TargetFile &target, LineEnds ends) {
    NameScan scan;
    name_scan_prepare(&scan);
    const char *data = g_block.data;
    const char *p = data + g_block.read_pos;
    const char *end = p + strlen(p);  // the text ends at its first NUL
    TextResult result = TEXT_DONE;
    if (scan.newline_start) {
        // A name that begins with LF can match any line's end: every line
        // goes through the line buffer.
        while (p < end)
            if (!(p = put_substituted(target, p, ends, &result))) return result;
        g_block.read_pos = size_t(p - data);
        return TEXT_DONE;
    }
    // p is always where a line, or a piece of a long line, begins.
    while (p < end) {
        const char *name_at = name_scan_next(scan, p, end);
        if (name_at == end) {
            if (!put_lines(target, p, size_t(end - p), ends)) return TEXT_WRITE_FAILED;
            p = end;
            break;
        }
        // The piece that holds the name: pieces of LINE_LIMIT characters run
        // from the line's start (or from p, where a piece began).
        const char *lf = static_cast<const char *>(memrchr(p, '\n', size_t(name_at - p)));
        const char *line = lf ? lf + 1 : p;
        const char *piece = line + (size_t(name_at - line) / LINE_LIMIT) * LINE_LIMIT;
        // Every line before it is written as it stands, with its line end.
        if (!put_lines(target, p, size_t(piece - p), ends)) return TEXT_WRITE_FAILED;
        if (!(p = put_substituted(target, piece, ends, &result))) return result;
    }
    g_block.read_pos = size_t(p - data);
    return TEXT_DONE;
}
