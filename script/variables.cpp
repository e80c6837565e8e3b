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

bool substitute_all(char *line, size_t room) {
    for (int i = 0; i < g_vars.count; i++)
        if (substitute(line, room, g_vars.records[i].name, g_vars.records[i].value) == SUBST_NO_ROOM) return false;
    return true;
}
