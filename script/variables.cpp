// Variable table and substitution.
#include "script/variables.h"

#include <cstring>

VariableTable g_vars;

void variables_reset() {
    memset(&g_vars, 0, sizeof g_vars);
}

SubstResult substitute(char *line, size_t room, const char *name, const char *value) {
    size_t ln = strlen(name), lv = strlen(value);
    // An empty name matches everywhere and would never stop: it takes no part.
    if (ln == 0) return SUBST_NONE;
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
    size_t from = 0;
    SubstResult result = SUBST_NONE;
    for (;;) {
        char *hit = strstr(line + from, name);
        if (!hit) return result;
        if (passes_left-- == 0) return SUBST_NO_ROOM;
        size_t p = size_t(hit - line);
        if (lv > ln && len + (lv - ln) + 1 > room) return SUBST_NO_ROOM;
        memmove(line + p + lv, line + p + ln, len - (p + ln) + 1);
        memcpy(line + p, value, lv);
        len = len + lv - ln;
        result = SUBST_DONE;
        from = resume_behind ? p + lv : (p + 1 >= ln ? p + 1 - ln : 0);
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
