// Text entries' data into their target.
#include "core/text.h"

#include <cstring>

#include "core/block.h"
#include "core/target.h"
#include "script/variables.h"

TextResult text_put_block() {
    NameScan scan;
    name_scan_prepare(&scan);
    const char *data = g_block.data;
    const char *p = data + g_block.read_pos;
    const char *end = p + strlen(p);  // the text ends at its first NUL
    // The next place a name may occur: looked for in bulk, again only once
    // the lines have passed it.
    const char *name_at = name_scan_next(scan, p, end);
    while (p < end) {
        // One line as the cutter makes it: up to an LF (an LF right after
        // LINE_LIMIT characters still ends it), or LINE_LIMIT characters.
        size_t left = size_t(end - p);
        const char *lf = static_cast<const char *>(memchr(p, '\n', left < LINE_LIMIT + 1 ? left : LINE_LIMIT + 1));
        const char *stop = lf ? lf : p + (left < LINE_LIMIT ? left : LINE_LIMIT);
        if (name_at < stop || (lf && scan.newline_start)) {
            // A line a name may change: cut, substituted and written as such.
            g_block.read_pos = size_t(p - data);
            next_line(LINE_TEXT);
            if (!substitute_all(g_line, sizeof g_line)) return TEXT_NO_ROOM;
            if (!target_put_text(g_line, strlen(g_line))) return TEXT_WRITE_FAILED;
            p = data + g_block.read_pos;
            if (name_at < p) name_at = name_scan_next(scan, p, end);
            continue;
        }
        // A line no name occurs in comes out as it stands, with CR LF.
        if (!target_put_line(p, size_t(stop - p), lf != nullptr)) return TEXT_WRITE_FAILED;
        p = lf ? lf + 1 : stop;
    }
    g_block.read_pos = size_t(p - data);
    return TEXT_DONE;
}
