// Variable table and substitution: the values the user typed, by name, and
// their replacement into text lines and the closing install-directory text.
#pragma once

#include <cstddef>

constexpr int VAR_LIMIT = 20;        // records in the table
constexpr size_t NAME_SIZE = 20;     // name: at most 19 characters
constexpr size_t VALUE_SIZE = 100;   // value: at most 99 characters

// Variable: one named value.  The name is one word of a script line; the
// value is what the user typed, a trailing backslash removed.
struct Variable {
    char name[NAME_SIZE];
    char value[VALUE_SIZE];
};

// VariableTable: the records in the order they were defined; count of them
// filled.  Never shrunk, reordered or cleared during a run.
struct VariableTable {
    Variable records[VAR_LIMIT];
    int count;
};
extern VariableTable g_vars;

enum SubstResult {
    SUBST_NONE,     // the name does not occur
    SUBST_DONE,     // at least one occurrence replaced
    SUBST_NO_ROOM,  // a replacement would not fit; the line is as far as it got
};

void variables_reset();
// Replaces every occurrence of name in line (a NUL-terminated text in a
// buffer of room bytes), searching again after each replacement so that
// occurrences formed by a replacement are replaced too.
SubstResult substitute(char *line, size_t room, const char *name, const char *value);
// Applies every record, in table order.  False when a replacement did not fit
// or would never end; the line must then not be used.
bool substitute_all(char *line, size_t room);

// NameScan: the table's names sorted by their first byte, for finding in bulk
// where a name may occur in a long text.  Made from the table as it stands
// (name_scan_prepare) and valid until the table changes.
struct NameScan {
    unsigned char starts[VAR_LIMIT];  // distinct first bytes of the names
    int start_count;
    bool is_start[256];
    bool newline_start;               // a name begins with LF
    size_t lens[VAR_LIMIT];           // each record's name length
    bool line_end[VAR_LIMIT];         // each record's name holds a CR or an LF
};
void name_scan_prepare(NameScan *scan);
// The first position in [from, end) where a name of the table may occur:
// where one occurs in the bytes as they stand, or where one that holds a CR
// or an LF begins with its first byte (a line's end is rewritten before it is
// substituted, so such a name is left to the line's own substitution).  end
// when there is none; a name counts only where it lies wholly before end.
const char *name_scan_next(const NameScan &scan, const char *from, const char *end);
