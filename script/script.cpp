// Install script interpreter.
//
// Each line is a command letter followed by its argument text.  Numbers are
// scanned like "%i" (optional sign; hexadecimal after 0x, octal after a
// leading 0, decimal otherwise), words like "%s"; scanning stops at the first
// conversion that fails and earlier fields keep their new values.
#include "script/script.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "script/lines.h"
#include "screen/overlay.h"
#include "screen/screen.h"
#include "screen/widgets.h"
#include "script/answers.h"
#include "script/variables.h"

ScriptArgs g_args;
char g_base_dir[PATH_SIZE];

// Record that takes a 21st or later input: it still reads its value and creates
// its directory, but it is never part of the table.
static Variable g_spare;
// The answer as given, before its trailing backslash is removed.
static char g_raw_answer[VALUE_SIZE];

// The default answers the script gave so far (a later one for the same name
// replaces the earlier).
static struct {
    Variable records[DEFAULTS_MAX];
    int count;
} g_defaults;

void script_reset() {
    memset(&g_args, 0, sizeof g_args);
    memset(g_base_dir, 0, sizeof g_base_dir);
    g_defaults.count = 0;
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "%i": a number beyond 32 bits is held at the nearest 32-bit limit.
bool scan_int(const char **text, int32_t *out) {
    const char *p = *text;
    while (is_blank(*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    const char *digits = p;
    for (;; p++) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        if (d >= base) break;
        if (value <= (uint64_t(1) << 32)) value = value * uint64_t(base) + uint64_t(d);
    }
    if (p == digits) return false;
    if (negative) *out = value >= uint64_t(1) << 31 ? INT32_MIN : -int32_t(value);
    else *out = value > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(value);
    *text = p;
    return true;
}

// "%s": one word; a word longer than the field keeps its first size-1 bytes.
bool scan_word(const char **text, char *out, size_t size) {
    const char *p = *text;
    while (is_blank(*p)) p++;
    if (*p == '\0') return false;
    size_t n = 0;
    for (; *p != '\0' && !is_blank(*p); p++)
        if (n + 1 < size) out[n++] = *p;
    out[n] = '\0';
    *text = p;
    return true;
}

void make_path(const char *path) {
    char part[PATH_SIZE];
    size_t len = strlen(path);
    if (len >= sizeof part) return;
    for (size_t i = 1; i < len; i++) {
        if (path[i] != '\\' && path[i] != '/') continue;
        memcpy(part, path, i);
        part[i] = '\0';
        DosCreateDir(part);
    }
    DosCreateDir(path);
}

bool script_default_line(const char *line, char *name, size_t name_size, const char **value, bool *malformed) {
    static const char KEYWORD[] = "#default";
    *malformed = false;
    if (strncmp(line, KEYWORD, sizeof KEYWORD - 1) != 0) return false;
    const char *p = line + sizeof KEYWORD - 1;
    if (*p != '\0' && *p != ' ' && *p != '\t') return false;  // another word: a comment
    if (!scan_word(&p, name, name_size)) {
        *malformed = true;
        return true;
    }
    while (*p == ' ' || *p == '\t') p++;
    *value = p;
    *malformed = *p == '\0';
    return true;
}

const char *script_default(const char *name) {
    if (name[0] == '\0') return nullptr;
    for (int i = 0; i < g_defaults.count; i++)
        if (strcmp(g_defaults.records[i].name, name) == 0) return g_defaults.records[i].value;
    return nullptr;
}

void script_keep_default(const char *line) {
    char name[NAME_SIZE];
    const char *value;
    bool malformed;
    if (!script_default_line(line, name, sizeof name, &value, &malformed) || malformed) return;
    int i = 0;
    while (i < g_defaults.count && strcmp(g_defaults.records[i].name, name) != 0) i++;
    if (i == DEFAULTS_MAX) return;
    if (i == g_defaults.count) g_defaults.count++;
    snprintf(g_defaults.records[i].name, NAME_SIZE, "%s", name);
    snprintf(g_defaults.records[i].value, VALUE_SIZE, "%s", value);
}

// Writes the "INPUT" marker (or its eraser) at column 74 of row 25, leaving
// the cursor and the attribute as they were.
static void input_marker(const char *text) {
    int32_t col = g_screen.cursor_col, row = g_screen.cursor_row;
    uint8_t attr = g_screen.attr;
    g_screen.attr = MARKER_ATTR;
    screen_goto(MARKER_COL, MARKER_ROW);
    screen_write(text);
    screen_goto(col, row);
    g_screen.attr = attr;
}

// '<', '$' and '@': read a value into the next record (its name and the
// maximum length already scanned).
static void input_command(AnswerTable &answers, char command, const char *name) {
    if (g_overlay.active) {
        // With answers by name the prompt does not wait: it shows and goes.
        if (answers_by_name(answers)) {
            input_marker("ENTER");
            input_marker("     ");
        } else {
            wait_enter();
        }
        overlay_remove();
    }
    input_marker("INPUT");

    bool recorded = g_vars.count < VAR_LIMIT;
    Variable *var = recorded ? &g_vars.records[g_vars.count] : &g_spare;
    if (!recorded) memset(&g_spare, 0, sizeof g_spare);
    memcpy(var->name, name, sizeof var->name);
    int32_t max = script_input_max(command, g_args.arg_x);
    // The install directory is never empty (that would be the root of the
    // whole system) and is one the install can create and write in.  An
    // answer a person gives is asked again on the same field.
    // A default fills the field the first time it is asked.
    const char *initial = script_default(var->name);
    size_t len;
    for (;;) {
        int32_t col = g_screen.cursor_col, row = g_screen.cursor_row;
        bool typed = answer_question(answers, command, var->name, max, var->value, initial);
        initial = nullptr;
        memcpy(g_raw_answer, var->value, sizeof g_raw_answer);
        len = strlen(var->value);
        if (len > 0 && var->value[len - 1] == '\\') var->value[--len] = '\0';
        if (command != '@') break;
        if (len == 0) {
            install_dir_refused(answers, typed && max > 0, col, row, strlen(g_raw_answer), nullptr);
            continue;
        }
        make_path(var->value);
        int unusable = console_check_dir(var->value);
        if (unusable == 0) break;
        char reason[PATH_SIZE + 160];
        snprintf(reason, sizeof reason, "cannot %s %s: %s", unusable == 1 ? "create" : "write in", var->value,
                 strerror(errno));
        install_dir_refused(answers, typed && max > 0, col, row, strlen(g_raw_answer), reason);
    }
    install_dir_accepted(answers);
    answer_record(answers, var->name, g_raw_answer);
    if (command == '$') make_path(var->value);
    if (command == '@') {
        memcpy(g_base_dir, var->value, len);
        g_base_dir[len] = '\\';
        g_base_dir[len + 1] = '\0';
    }
    if (recorded) g_vars.count++;

    input_marker("     ");
}

void script_scan(const char *line, ScriptArgs &a, ProgressArea &p, char *name, size_t name_size) {
    const char *args = line + 1;
    switch (line[0]) {
    case 'i':
        scan_int(&args, &p.x) && scan_int(&args, &p.y) && scan_int(&args, &p.width);
        break;
    case 'l':
        scan_int(&args, &a.arg_x) && scan_int(&args, &a.arg_y) && scan_int(&args, &a.arg_width) &&
            scan_int(&args, &a.arg_height);
        break;
    case 'b':
        scan_int(&args, &a.arg_fore) && scan_int(&args, &a.arg_x) && scan_int(&args, &a.arg_y) &&
            scan_int(&args, &a.arg_width) && scan_int(&args, &a.arg_height) &&
            scan_word(&args, a.arg_title, sizeof a.arg_title);
        break;
    case 'c':
        scan_int(&args, &a.arg_fore) && scan_int(&args, &a.arg_back);
        break;
    case 'x':
        scan_int(&args, &a.arg_x) && scan_int(&args, &a.arg_y);
        break;
    case '<':
    case '$':
    case '@':
        if (scan_int(&args, &a.arg_x)) scan_word(&args, name, name_size);
        break;
    default:
        break;
    }
}

int32_t script_input_max(char command, int32_t arg_x) {
    // The value has room for 99 characters; the install directory for 98, so
    // that BaseDir with its backslash still fits in 99.
    int32_t room = command == '@' ? int32_t(PATH_SIZE) - 2 : int32_t(VALUE_SIZE) - 1;
    return arg_x < room ? arg_x : room;
}

void script_line(AnswerTable &answers, const char *line) {
    ScriptArgs &a = g_args;
    char name[NAME_SIZE] = "";
    script_scan(line, a, g_progress, name, sizeof name);
    switch (line[0]) {
    case 'l':
        clear_area(a.arg_x, a.arg_y, a.arg_width, a.arg_height);
        break;
    case 'b':
        if (a.arg_fore != 0) clear_area(a.arg_x, a.arg_y, a.arg_width, a.arg_height);
        draw_box(a.arg_x, a.arg_y, a.arg_width, a.arg_height, a.arg_title);
        break;
    case 'c':
        g_screen.attr = uint8_t(((uint32_t(a.arg_back) * 16) & 0xF0) | uint32_t(a.arg_fore));
        break;
    case 'x':
        screen_goto(a.arg_x, a.arg_y);
        break;
    case '>':
        if (g_screen.cursor_row < INT32_MAX) g_screen.cursor_row++;
        g_screen.cursor_col = 1;
        screen_write(line + 1);
        break;
    case '|':
        screen_write(line + 1);
        break;
    case '<':
    case '$':
    case '@':
        input_command(answers, line[0], name);
        break;
    case '#':
        script_keep_default(line);
        break;
    default:  // 'i' only sets the progress area; 'r' and every other first byte do nothing
        break;
    }
}

void run_script(AnswerTable &answers) {
    while (next_line(LINE_SCRIPT)) script_line(answers, g_line);
}
