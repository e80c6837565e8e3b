// Variable table and substitution.
#include "script/variables.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

VariableTable g_vars;

void variables_reset() {
    memset(&g_vars, 0, sizeof g_vars);
}

SubstResult substitute(char *line, size_t room, const char *name, const char *value) {
    // An empty name matches everywhere and would never stop: it takes no part.
    char *hit = name[0] != '\0' ? strstr(line, name) : nullptr;
    if (!hit) return SUBST_NONE;
    size_t ln = strlen(name), lv = strlen(value);
    // A value that holds its own name would be found again inside itself for
    // ever, so after such a value the search resumes behind it.  Otherwise an
    // occurrence can only newly form across the start of the inserted value,
    // so the search resumes ln - 1 characters before it, which finds exactly
    // what a search from the start of the line would.
    bool resume_behind = strstr(value, name) != nullptr;
    // With a value as long as the name the line never grows or shrinks, so
    // only a bound on the passes can stop a rewrite that keeps forming new
    // occurrences; no real line comes anywhere near it.
    size_t passes_left = 64 * room;
    size_t len = strlen(line);
    SubstResult result = SUBST_NONE;
    for (;;) {
        if (passes_left-- == 0) return SUBST_NO_ROOM;
        size_t p = size_t(hit - line);
        if (lv > ln && len + (lv - ln) + 1 > room) return SUBST_NO_ROOM;
        memmove(line + p + lv, line + p + ln, len - (p + ln) + 1);
        memcpy(line + p, value, lv);
        len = len + lv - ln;
        result = SUBST_DONE;
        size_t from = resume_behind ? p + lv : (p + 1 >= ln ? p + 1 - ln : 0);
        hit = strstr(line + from, name);
        if (!hit) return result;
    }
}

// True when the name of some record occurs in line.  Most lines of a text hold
// no name at all: one pass over the line, stopping only at bytes that begin a
// name, shows it, where applying the records would search it once per record.
static bool any_name_occurs(const char *line) {
    char starts[VAR_LIMIT + 1];
    size_t lens[VAR_LIMIT];
    size_t n = 0;
    for (int i = 0; i < g_vars.count; i++) {
        const char *name = g_vars.records[i].name;
        lens[i] = strlen(name);
        if (lens[i] > 0 && !memchr(starts, name[0], n)) starts[n++] = name[0];
    }
    starts[n] = '\0';
    if (n == 0) return false;
    for (const char *p = line + strcspn(line, starts); *p != '\0'; p += 1 + strcspn(p + 1, starts))
        for (int i = 0; i < g_vars.count; i++)
            if (lens[i] > 0 && g_vars.records[i].name[0] == *p && strncmp(p, g_vars.records[i].name, lens[i]) == 0)
                return true;
    return false;
}

bool substitute_all(char *line, size_t room) {
    // A line that holds no name comes out of every record unchanged.
    if (!any_name_occurs(line)) return true;
    for (int i = 0; i < g_vars.count; i++)
        if (substitute(line, room, g_vars.records[i].name, g_vars.records[i].value) == SUBST_NO_ROOM) return false;
    return true;
}

void name_scan_prepare(NameScan *scan) {
    memset(scan, 0, sizeof *scan);
    for (int i = 0; i < g_vars.count; i++) {
        scan->lens[i] = strlen(g_vars.records[i].name);
        scan->line_end[i] = strpbrk(g_vars.records[i].name, "\r\n") != nullptr;
        unsigned char first = static_cast<unsigned char>(g_vars.records[i].name[0]);
        if (first == 0 || scan->is_start[first]) continue;  // an empty name takes no part
        scan->is_start[first] = true;
        scan->starts[scan->start_count++] = first;
    }
    scan->newline_start = scan->is_start[static_cast<unsigned char>('\n')];
}

// The first byte in [p, end) that begins a name, or end.
static const char *next_start(const NameScan &scan, const char *p, const char *end) {
    if (scan.start_count == 0) return end;
    if (scan.start_count == 1) {
        const void *hit = memchr(p, scan.starts[0], size_t(end - p));
        return hit ? static_cast<const char *>(hit) : end;
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time against each first byte.
    __m128i wanted[VAR_LIMIT];
    for (int i = 0; i < scan.start_count; i++) wanted[i] = _mm_set1_epi8(char(scan.starts[i]));
    for (; end - p >= 16; p += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i any = _mm_cmpeq_epi8(bytes, wanted[0]);
        for (int i = 1; i < scan.start_count; i++) any = _mm_or_si128(any, _mm_cmpeq_epi8(bytes, wanted[i]));
        unsigned mask = unsigned(_mm_movemask_epi8(any));
        if (mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && !scan.is_start[static_cast<unsigned char>(*p)]) p++;
    return p;
}

const char *name_scan_next(const NameScan &scan, const char *from, const char *end) {
    for (const char *p = next_start(scan, from, end); p < end; p = next_start(scan, p + 1, end)) {
        for (int i = 0; i < g_vars.count; i++) {
            const char *name = g_vars.records[i].name;
            if (name[0] != *p) continue;
            if (scan.line_end[i]) return p;
            size_t len = scan.lens[i];
            if (size_t(end - p) >= len && memcmp(p, name, len) == 0) return p;
        }
    }
    return end;
}
